import base64
import json

import pytest

TOOL = "\U0001F6E0\uFE0F/"


def sent(testing, job):
    return json.loads(testing.job_start_request(job))


@pytest.mark.parametrize("name, params_name, wire, fields, doc", [
    ("GetFilterUsageMatrixJob", "GetFilterUsageMatrixParametersPy", "get_filter_usage_matrix",
     [("vex4_path", "VEX4:1")], "GetFilterUsageMatrixJob job - No customer should call this job"),
    ("GetMeshJsonFileJob", None, "get_mesh_json_file", [], "GetMeshJsonFileJob job - No customer should call this job"),
    ("SetMeshJsonFileJob", "SetMeshJsonFileParametersPy", "set_mesh_json_file", [("resource_id", "abc")],
     "SetMeshJsonFileJob - No customer should call this job"),
])
def test_construction_request_and_docstring(ql, testing, name, params_name, wire, fields, doc):
    cls = getattr(ql.calibration, name)
    assert issubclass(cls, ql.AbstractMeasurementJob)
    for job in (cls(*[v for _, v in fields]), cls(**dict(fields))):
        request = sent(testing, job)
        assert request["job"]["type"] == TOOL + wire
        assert request["job"]["parameters"] == dict(fields)
        if params_name is None:
            assert not hasattr(job, "parameters")
        else:
            assert type(job.parameters) is getattr(ql.calibration, params_name)
            assert cls.parameters.__doc__.endswith(f":class:`quavel_link.calibration.{params_name}`")
    text = cls.__init__.__doc__
    assert f"\n\n    {doc}\n" in text and "JSON" not in text
    with pytest.raises(TypeError):
        cls(*[v for _, v in fields], 1)
    if params_name:
        with pytest.raises(TypeError, match="No constructor defined"):
            getattr(ql.calibration, params_name)()


def test_filter_usage_matrix(ql, link, workstation, watchdog):
    c = ql.calibration
    matrix = c.FilterUsageMatrix()
    assert matrix.matrix == []
    matrix.matrix = [[1, 2], (3, 4)]
    assert matrix.matrix == [(1, 2), (3, 4)]
    for bad in ([(1, 2, 3)], [(-1, 2)], [(1.0, 2)], ["ab"]):
        with pytest.raises(TypeError):
            matrix.matrix = bad
    assert matrix.matrix == [(1, 2), (3, 4)]
    job = c.GetFilterUsageMatrixJob("VEX4:1")
    assert job.get_job_result().matrix == []
    with watchdog():
        assert not link.do_job(job)
    result = job.get_job_result()
    assert result.matrix == [(0, 1), (1, 2), (2, 2), (3, 0)]
    result.matrix = []
    assert job.get_job_result().matrix == [(0, 1), (1, 2), (2, 2), (3, 0)]
    workstation.load_script({"job_script": {"result": {"matrix": [[0, 1, 2]]}}})
    with watchdog():
        with pytest.raises(RuntimeError):
            link.do_job(job)
    assert job.get_job_result().matrix == [(0, 1), (1, 2), (2, 2), (3, 0)]


def test_mesh_file(ql, testing, link, workstation, watchdog):
    c = ql.calibration
    job = c.GetMeshJsonFileJob()
    assert job.get_job_result() == b""
    workstation.load_script({"job_script": {"result": {"file": {"content": base64.b64encode(b"abc").decode()}}}})
    with watchdog():
        assert not link.do_job(job)
    assert job.get_job_result() == b"abc"
    for result in ({"file": {}}, {"content": "YWJj"}):
        workstation.load_script({"job_script": {"result": result}})
        with watchdog():
            with pytest.raises(RuntimeError, match="^Failed to decode file content: "):
                link.do_job(job)
        assert job.get_job_result() == b"abc"
    setter = c.SetMeshJsonFileJob("")
    assert sent(testing, setter)["job"]["parameters"] == {"resource_id": ""}
    setter.parameters.resource_id = "mesh-resource"
    workstation.load_script({"job_script": {}})
    with watchdog():
        assert not link.do_job(setter)
    starts = [r for r in workstation.requests if r.get("do") == "/job/start"]
    assert starts[-1]["job"] == {"type": TOOL + "set_mesh_json_file", "parameters": {"resource_id": "mesh-resource"},
                                 "stop_conditions": [], "job_meta": {}}



def test_calibrate_overloads(ql, testing):
    c = ql.calibration
    E = ql.CalibrationTypesEnum
    expected = {"calibration_type": "dc", "calibration_path": "", "indexes": [], "paths": []}
    for job in (c.CalibrateJob(), c.CalibrateJob("dc"), c.CalibrateJob(E.DC), c.CalibrateJob(calibration_type=E.DC)):
        request = sent(testing, job)
        assert request["job"]["type"] == "calibrate"
        assert list(request["job"]["parameters"]) == list(expected)
        assert request["job"]["parameters"] == expected
        assert type(job.parameters) is c.CalibrateParametersStringPy
        assert job.parameters.calibration_type == "dc"
    job = c.CalibrateJob(E.VEX4_DC_GAIN, "VEX4:1", (3, 1, 2), ["a", "b"])
    assert job.parameters.calibration_type == "vex4_dc_gain"
    assert job.parameters.indexes == [3, 1, 2]
    assert not hasattr(job.parameters, "paths")
    assert sent(testing, job)["job"]["parameters"] == {
        "calibration_type": "vex4_dc_gain", "calibration_path": "VEX4:1", "indexes": [3, 1, 2], "paths": ["a", "b"]}
    assert sent(testing, c.CalibrateJob("not_a_type"))["job"]["parameters"]["calibration_type"] == "not_a_type"
    for bad in ((2,), (None,), ("dc", "", [-1]), ("dc", "", [1.5]), ("dc", "", "12"), ("dc", "", [], [1])):
        with pytest.raises(TypeError):
            c.CalibrateJob(*bad)
    other = c.CalibrateJob()
    other.parameters = job.parameters
    assert sent(testing, other)["job"]["parameters"]["paths"] == ["a", "b"]
    listed = other.parameters.indexes
    listed.append(9)
    assert other.parameters.indexes == [3, 1, 2]
    with pytest.raises(TypeError):
        other.parameters.calibration_type = E.DC
    for cls in (c.CalibrateParametersStringPy, c.CalibrateParametersPy):
        with pytest.raises(TypeError, match="No constructor defined"):
            cls()
    docs = c.CalibrateJob.__init__.__doc__
    assert "    Calibrate job\n\n    This job starts a calibration of the passed type.\n" in docs
    assert "only CalibrationTypesEnum.DC available" in docs
    block = docs[docs.index("          {\n"):]
    example = json.loads(block[:block.index("\n          }\n") + 12])
    assert example == {"do": "/job/start", "job": {"type": "calibrate", "parameters": {"calibration_type": "dc"}},
                       "request_id": "calibrate-job-uuid-example"}


def test_calibrate_runs(ql, link, workstation, watchdog):
    job = ql.calibration.CalibrateJob(ql.CalibrationTypesEnum.DC, "MAIN:1:POT")
    with watchdog():
        error = link.do_job(job)
        assert not error, str(error)
        request = workstation.wait_for_request("/job/start")
    assert request["job"]["parameters"]["calibration_path"] == "MAIN:1:POT"
    assert job.was_successful()


def test_get_calibration_data_construction(ql, testing):
    import math

    c = ql.calibration
    E = ql.CalibrationTypesEnum
    job = c.GetCalibrationDataJob("dc")
    assert job.get_calibration_data_type() == ql.CalibrationDataTypeEnum.UNDEFINED
    assert math.isnan(job.get_float_data())
    assert job.get_float_vector_data() == [] and job.get_spectra_data() == {} and job.get_string_data() == ""
    with pytest.raises(RuntimeError, match="^Unknown calibration data type$"):
        job.get_data()
    assert sent(testing, job)["job"] == {
        "type": TOOL + "get_calibration_data",
        "parameters": {"calibration_type": "dc", "calibration_path": "", "indexes": []},
        "stop_conditions": [], "job_meta": {}}
    typed = c.GetCalibrationDataJob(E.SHUNT_OPEN, calibration_path="MAIN:1:POT", indexes=(2, 1))
    assert typed.parameters.calibration_type == "shunt_open" and typed.parameters.indexes == [2, 1]
    for bad in ((), (2,), (None,), ("dc", "", [-1]), ("dc", "", "1")):
        with pytest.raises(TypeError):
            c.GetCalibrationDataJob(*bad)
    assert "No customer should call this job" in c.GetCalibrationDataJob.__init__.__doc__


def test_get_calibration_data_runs(ql, link, workstation, watchdog):
    c = ql.calibration
    D = ql.CalibrationDataTypeEnum
    job = c.GetCalibrationDataJob("dc", "MAIN:1:POT", [0])
    with watchdog():
        assert not link.do_job(job)
    assert job.get_calibration_data_type() == D.FLOAT and job.get_data() == 1.0000125
    job.parameters.calibration_type = "gain"
    job.parameters.indexes = [0, 1]
    with watchdog():
        assert not link.do_job(job)
    assert job.get_data() == [1.0, 0.99987, 1.00021]
    listed = job.get_float_vector_data()
    listed.append(5.0)
    assert job.get_float_vector_data() == [1.0, 0.99987, 1.00021]
    spectrum = {"1000": {"real": 1.0, "imag": -0.5}, "10": {"real": 2.0, "imag": 0.0}}
    workstation.load_script({"job_script": {"result": {"data": {"type": "spectra", "value": spectrum}}}})
    with watchdog():
        assert not link.do_job(job)
    data = job.get_data()
    assert list(data) == [10.0, 1000.0] and data[1000.0] == complex(1.0, -0.5)
    for result in ({"data": {"type": "string", "value": "calibrated"}}, {"data": {"type": "FLOAT", "value": 2.0}}):
        workstation.load_script({"job_script": {"result": result}})
        with watchdog():
            assert not link.do_job(job)
        assert job.get_calibration_data_type() == D.STRING and job.get_data() == "calibrated"
    assert job.get_float_data() == 1.0000125
    workstation.load_script({"job_script": {"result": {"data": {"type": "float", "value": "x"}}}})
    with watchdog():
        with pytest.raises(Exception):
            link.do_job(job)
    assert job.get_float_data() == 1.0000125


def test_set_calibration_data(ql, testing, link, workstation, watchdog):
    c = ql.calibration
    E = ql.CalibrationTypesEnum
    job = c.SetCalibrationDataJob("dc")
    p = job.parameters
    assert (p.calibration_type, p.calibration_path, p.indexes, p.data_type, p.float_data, p.float_vector_data,
            p.spectra_data, p.string_data) == ("dc", "", [], "", 0.0, [], {}, "")
    assert type(p.float_data) is float
    assert sent(testing, job)["job"]["parameters"] == {
        "calibration_type": "dc", "calibration_path": "", "indexes": [], "data": {"type": ""}}
    assert sent(testing, c.SetCalibrationDataJob(E.DC))["job"]["parameters"] == sent(testing, job)["job"]["parameters"]
    assert c.SetCalibrationDataJob(E.SHUNT_OPEN).parameters.calibration_type == "shunt_open"
    spectra = c.SetCalibrationDataJob("filter", "VEX4:1", [2], "spectra", spectra_data={1000.0: 1 + 2j, 10.0: 3j})
    request = sent(testing, spectra)
    assert request["job"]["type"] == TOOL + "set_calibration_data"
    value = request["job"]["parameters"]["data"]["value"]
    assert list(value.items()) == [("1.000000000000000e+01", {"real": 0.0, "imag": 3.0}),
                                   ("1.000000000000000e+03", {"real": 1.0, "imag": 2.0})]
    assert c.SetCalibrationDataJob("x", spectra_data={1000: 1}).parameters.spectra_data == {1000.0: 1 + 0j}
    assert sent(testing, c.SetCalibrationDataJob("dc", data_type="float"))["job"]["parameters"]["data"] == {
        "type": "float", "value": 0.0}
    assert sent(testing, c.SetCalibrationDataJob("dc", data_type="FLOAT"))["job"]["parameters"]["data"] == {
        "type": "FLOAT"}
    for bad in ((2,), (None,), ("dc", "", [1.5]), ("dc", "", [], "", 0.0, ["a"]), ("dc", "", [], "", 0.0, [], [1])):
        with pytest.raises(TypeError):
            c.SetCalibrationDataJob(*bad)
    # NaN keys would corrupt the ordered spectrum.
    with pytest.raises(ValueError):
        c.SetCalibrationDataJob("dc", spectra_data={float("nan"): 1j, 1.0: 2j})
    with pytest.raises(ValueError):
        spectra.parameters.spectra_data = {1.0: 1j, float("nan"): 1j}
    assert spectra.parameters.spectra_data == {10.0: 3j, 1000.0: 1 + 2j}
    with pytest.raises((TypeError, RuntimeError)):
        spectra.parameters = None
    with watchdog():
        error = link.do_job(spectra)
        assert not error, str(error)
        reading = c.GetCalibrationDataJob("filter", "VEX4:1", [2])
        assert not link.do_job(reading)
    assert reading.get_data() == {10.0: 3j, 1000.0: 1 + 2j}
