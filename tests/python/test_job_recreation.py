"""Rebuilding the job behind a dataset, from a downloaded job result and from a measurement file."""

import json

import pytest

from test_dc_jobs import JOBS as DC_JOBS
from test_dc_jobs import run_script
from test_eis_jobs import _kw as eis_jobs

EIS_TYPES = ["eis_table", "eis", "eis_multisine_table", "eis_multisine", "geis_va", "geis_va_table"]
DC_TYPES = [wire for _, _, wire, _, _ in DC_JOBS]
META = {"operator": "me", "cell": "A1"}


def make_job(ql, link, wire):
    """The job of one type with metadata, a DC job also with stop conditions."""
    if wire in EIS_TYPES:
        name, fields, _ = eis_jobs(ql)[wire]
        return getattr(ql.meas, name)(*[v for _, v in fields], meta_data=META)
    name, _, _, fields, _ = next(job for job in DC_JOBS if job[2] == wire)
    if wire == "wave_file":
        resource = link.create_resource(ql.ResourceTypeEnum.WAVE, "wave")
        assert not link.append_to_resource(resource, b"0.0\n0.5\n1.0\n")
        fields = [(f, resource.get_id() if f == "resource_id" else v) for f, v in fields]
    stop = ql.meas.stop
    conditions = [stop.MaxLimitStopCondition("current", 0.1), stop.MinLimitStopCondition("voltage", -1)]
    return getattr(ql.meas, name)(*[v for _, v in fields], meta_data=META, stop_conditions=conditions)


def sent_jobs(workstation):
    return [r["job"] for r in workstation.requests if r.get("do") == "/job/start"]


@pytest.mark.parametrize("wire", DC_TYPES + EIS_TYPES)
def test_recreated_from_result_and_from_file(ql, link, workstation, watchdog, tmp_path, wire):
    # The workstation describes a job in its job information with the parameters and stop
    # conditions it was started with; impedance jobs measure the simulator's own cell.
    script = {} if wire in EIS_TYPES else dict(run_script(wire)["job_script"])
    workstation.load_script({"job_script": dict(script, echo_job=True)})
    original = make_job(ql, link, wire)
    with watchdog():
        assert not link.do_job(original)
        dataset = link.get_job_result_data(original)
        assert isinstance(dataset, ql.EisDataset if wire in EIS_TYPES else ql.DcDataset), dataset

        recreated = dataset.recreate_original_job()
        assert type(recreated) is type(original)
        assert recreated.get_last_job_info().get_job_id() == ""
        options = recreated.get_job_options()
        assert (options.bypass_queue, options.discard_result_data) == (False, False)
        assert not link.do_job(recreated)

        path = tmp_path / "result.xml"
        assert not ql.xml.QXmlExporter().save_as_file_standalone(dataset, path)
        imported = ql.xml.QXmlImporter().import_from_file(path)
        assert not isinstance(imported, ql.ErrorObject), str(imported)
        from_file = imported.object.recreate_original_job()
        if wire == "wave":
            # Files keep the values of a wave job but do not read them back: nothing to rebuild from.
            assert from_file is None
        else:
            assert type(from_file) is type(original)
            assert not link.do_job(from_file)

    first, *again = sent_jobs(workstation)
    assert first["type"] == wire and first["job_meta"] == META
    assert len(first["stop_conditions"]) == (0 if wire in EIS_TYPES else 2)
    assert again == [first] * (1 if wire == "wave" else 2)


def test_two_calls_give_independent_jobs(ql, link, workstation, watchdog):
    workstation.load_script({"job_script": dict(run_script("cv")["job_script"], echo_job=True)})
    job = make_job(ql, link, "cv")
    with watchdog():
        assert not link.do_job(job)
        dataset = link.get_job_result_data(job)
    first, second = dataset.recreate_original_job(), dataset.recreate_original_job()
    assert first is not second
    first.parameters.scan_rate = 0.5
    assert second.parameters.scan_rate == 0.1
    assert dataset.recreate_original_job().parameters.scan_rate == 0.1
    del dataset
    assert first.parameters.scan_rate == 0.5 and second.parameters.start_value == 0.0


def job_info_json(testing, job):
    """The job information a workstation would report for the job."""
    sent = json.loads(testing.job_start_request(job))["job"]
    return json.dumps({"job_id": "b3c1", "status": "FINISHED", **sent})


def test_unknown_names_and_mismatches_give_none(ql, testing):
    link = None  # no wave-file job here
    assert ql.DcDataset().recreate_original_job() is None
    assert ql.EisDataset().recreate_original_job() is None

    cv = job_info_json(testing, make_job(ql, link, "cv"))
    eis = job_info_json(testing, make_job(ql, link, "eis"))
    eis_table = job_info_json(testing, make_job(ql, link, "eis_table"))
    # The names alone decide the family and are compared exactly.
    assert type(testing.dataset_with_job_info(False, cv, "cv").recreate_original_job()).__name__ == "CvJob"
    assert type(testing.dataset_with_job_info(True, eis, "eis").recreate_original_job()).__name__ == "EisGenerateJob"
    for impedance, info, name in [(False, cv, "ac_cv"), (False, cv, "CV"), (False, cv, "cv "), (False, cv, ""),
                                  (False, eis, "eis"), (True, cv, "cv"), (True, eis, "ac_cv")]:
        assert testing.dataset_with_job_info(impedance, info, name).recreate_original_job() is None, (info, name)
    # A known name over another job's parameters: no other row is tried.
    for impedance, info, name in [(False, cv, "ramp"), (False, cv, "ocv"), (True, eis, "eis_table"),
                                  (True, eis_table, "eis"), (True, eis, "geis_va")]:
        assert testing.dataset_with_job_info(impedance, info, name).recreate_original_job() is None, name
    # Without parameters.
    bare = json.dumps({"job_id": "b3c1", "type": "cv", "job_meta": META})
    assert testing.dataset_with_job_info(False, bare, "cv").recreate_original_job() is None


def test_method_and_docstrings(ql):
    for cls, middle in [(ql.DcDataset, "the corresponding job object with the original parameters, metadata, and "
                                       "stop conditions."),
                        (ql.EisDataset, "the corresponding job object with the original parameters and metadata.")]:
        doc = cls.recreate_original_job.__doc__
        assert "Recreate the original job that produced this dataset." in doc
        assert middle in doc
        assert doc.rstrip().endswith(":returns: the recreated job object, or None if the job type is unknown or "
                                     "parameters are missing")
        assert "-> object" in doc
    with pytest.raises(TypeError):
        ql.DcDataset.recreate_original_job(ql.EisDataset())
