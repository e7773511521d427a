"""JOB_RESULT resources made from a scripted measurement: header, payload layouts, faults."""

import json
import struct

import pytest

from sim import SimulatedWorkstation
from sim.job_results import make_job_result
from sim_testing import ask, connect, request


def doubles(data: bytes) -> list[float]:
    return list(struct.unpack(f"<{len(data) // 8}d", data[: len(data) // 8 * 8]))


DC = {"kind": "DC", "columns": ["time", ["potential", "V", "urn:p"]], "rows": [[0, 10], [1, 11], [2, 12]]}

EIS = {
    "kind": "EIS",
    "meta": ["frequency", "wave_id", "wave_size"],
    "rows": [[100, 0, 2], [10, 0, 2], [1, 1, 2]],
    "impedances": [{"numerator": "WE", "denominator": "I", "columns": ["|impedance|", "phase"], "rows": [[5, 0.1], [6, 0.2], [7, 0.3]]}],
    "paths": [{"name": "WE", "columns": ["dc"], "rows": [[1], [2], [3]], "waves": [[0.5, 0.6], [0.7, 0.8]]}],
    "async_paths": [{"name": "AUX", "columns": ["dc"], "rows": [[9], [9], [9]]}],
    "potentiostats": [{"uri": "pot0", "columns": ["current_range"], "rows": [[4], [4], [4]]}],
}


def test_dc_result_is_column_major_with_its_header():
    sub_type, header, data = make_job_result(DC, job_id="job-1", protocol_version=12)
    assert sub_type == "DATASET_DC"
    assert doubles(data) == [0, 1, 2, 10, 11, 12]
    assert header["number_of_rows"] == 3
    assert header["job_info"]["job_id"] == "job-1"
    assert header["job_data_header"]["columns"] == {
        "dimensions": ["time", "potential"],
        "units": ["", "V"],
        "urns": ["", "urn:p"],
    }


@pytest.mark.parametrize(
    "version, waves",
    [
        (12, [0.5, 0.6, 0.7, 0.8]),  # each wave id once
        (0, [0.5, 0.6, 0.7, 0.8]),
        (10, [0.5, 0.6, 0.7, 0.8]),
        (9, [0.5, 0.6, 0.5, 0.6, 0.7, 0.8]),  # one wave per row
        (1, [0.5, 0.6, 0.5, 0.6, 0.7, 0.8]),
    ],
)
def test_eis_result_groups_then_waves_by_protocol_version(version, waves):
    sub_type, header, data = make_job_result(EIS, job_id="job-2", protocol_version=version)
    assert sub_type == "DATASET_AC"
    columns = [100, 10, 1, 0, 0, 1, 2, 2, 2, 5, 6, 7, 0.1, 0.2, 0.3, 1, 2, 3, 9, 9, 9, 4, 4, 4]
    assert doubles(data) == columns + waves
    h = header["job_data_header"]
    assert h["impedances"][0]["paths"] == {"numerator": "WE", "denominator": "I"}
    assert [p["name"] for p in h["paths"]] == ["WE"]
    assert [p["name"] for p in h["async_paths"]] == ["AUX"]
    assert h["meta"]["dimensions"] == ["frequency", "wave_id", "wave_size"]


def test_legacy_layout_refuses_waves_of_different_lengths():
    spec = dict(EIS, paths=[dict(EIS["paths"][0], waves=[[1.0], [1.0, 2.0]])])
    with pytest.raises(ValueError):
        make_job_result(spec, job_id="j", protocol_version=9)


def test_store_follows_the_workstation_version_and_applies_spec_keys():
    # "/id" says 9 while the handshake still speaks the current version.
    with SimulatedWorkstation(workstation_info={"protocol_version": 9}) as sim:
        legacy = sim.resource_store.add_spec({"measurement": EIS, "job_id": "job-legacy"})
        current = sim.resource_store.add_spec({"measurement": EIS, "job_id": "job-now", "protocol_version": 12})
        odd = sim.resource_store.add_spec(
            {
                "measurement": DC,
                "job_id": "job-odd",
                "header_overrides": {"number_of_rows": None, "job_info": "text"},
                "truncate_bytes": 9,
                "job_info": {"status": "FAILED"},
            }
        )
        store = sim.resource_store.resources
        assert len(store[legacy]["data"]) == 8 * (24 + 6)
        assert len(store[current]["data"]) == 8 * (24 + 4)
        assert len(store[odd]["data"]) == 48 - 9
        assert store[odd]["info"]["header"] == {
            "job_info": "text",
            "job_data_header": make_job_result(DC, job_id="job-odd", protocol_version=12)[1]["job_data_header"],
        }

        with connect(sim) as ws:
            listed = ask(ws, request("/JOB_RESULT/list"))["resources"]
            by_job = {r["job_id"]: r for r in listed}
            assert set(by_job) == {"job-legacy", "job-now", "job-odd"}
            assert by_job["job-now"]["sub_type"] == "DATASET_AC"
            assert by_job["job-now"]["created_by"] == "JOB"
            assert by_job["job-now"]["header"]["number_of_rows"] == 3
            ws.send(json.dumps(request("/JOB_RESULT/download", resource_id=current)))
            assert json.loads(ws.recv(timeout=5))["status"] == "SUCCESS"
            assert ws.recv(timeout=5) == bytes(store[current]["data"])


def test_job_info_merges_over_the_default():
    _, header, _ = make_job_result(DC, job_id="j-3", protocol_version=12, job_info={"status": "FAILED", "job_meta": {"a": "b"}})
    assert header["job_info"]["status"] == "FAILED"
    assert header["job_info"]["job_meta"] == {"a": "b"}
    assert header["job_info"]["job_id"] == "j-3"


@pytest.mark.parametrize("discard", [False, True])
def test_a_finished_job_leaves_its_result_unless_discarded(discard):
    with SimulatedWorkstation() as sim:
        sim.job_runner.load_script({"job_script": {"result_measurement": DC, "final": {"job_meta": {"k": "final"}}}})
        with connect(sim) as ws:
            job = {"type": "cv", "parameters": {}, "stop_conditions": [], "job_meta": {}}
            reply = ask(ws, request("/job/start", job=job, discard_result_data=discard))
            job_id = reply["job_info"]["job_id"]
            done = json.loads(ws.recv(timeout=5))
            assert done["type"] == "JOB_DONE"
            listed = ask(ws, request("/JOB_RESULT/list"))["resources"]
        if discard:
            assert listed == []
            return
        [resource] = listed
        assert (resource["job_id"], resource["sub_type"]) == (job_id, "DATASET_DC")
        assert resource["header"]["job_info"]["status"] == "FINISHED"
        assert resource["header"]["job_info"]["job_meta"] == {"k": "final"}
        assert doubles(bytes(sim.resource_store.resources[resource["resource_id"]]["data"])) == [0, 1, 2, 10, 11, 12]
