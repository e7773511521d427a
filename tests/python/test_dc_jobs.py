import gc
import json
import threading

import pytest

# Job class, parameter class, wire type, fields in declaration order with sample values, and the key
# order of "parameters" on the wire where it differs from the declaration order.
JOBS = [
    ("CvJob", "CvParametersPy", "cv",
     [("start_value", 0.0), ("first_vertex", 1.0), ("second_vertex", -1.0), ("end_value", 0.0), ("scan_rate", 0.1),
      ("output_data_rate", 25.0), ("num_cycles", 2.5), ("autorange", True), ("current_range", 0.01),
      ("turn_limit_check", False), ("upper_turn_boundary", 0.01), ("lower_turn_boundary", -0.01),
      ("step_height", 0.0), ("ir_drop", 0.0)], None),
    ("FastCyclingJob", "FastCyclingParametersPy", "fast_cycling",
     [("first_step", 1.0), ("second_step", -1.0), ("end_value", 0.0), ("step_time", 5.0), ("output_data_rate", 10.0),
      ("num_cycles", 0.5), ("autorange", True), ("current_range", 0.01), ("turn_limit_check", True),
      ("upper_turn_boundary", 0.01), ("lower_turn_boundary", -0.01)], None),
    ("OcvJob", "OcvParametersPy", "ocv", [("duration", 60.0), ("output_data_rate", 10.0)], None),
    ("PogaJob", "PogaParametersPy", "poga",
     [("bias", 0.5), ("duration", 60.0), ("output_data_rate", 10.0), ("autorange", True), ("current_range", 0.01)],
     None),
    ("RampJob", "RampParametersPy", "ramp",
     [("start_value", 0.1), ("end_value", 1.0), ("scan_rate", 0.1), ("step_height", 0.001), ("output_data_rate", 25.0),
      ("autorange", True), ("current_range", 0.01)],
     ["output_data_rate", "current_range", "start_value", "end_value", "scan_rate", "step_height", "autorange"]),
    ("SteadyStairsJob", "SteadyStairsParametersPy", "steady_stairs",
     [("start_value", 0.0), ("end_value", 1.0), ("step_time", 10.0), ("step_height", 0.1), ("hold_time", 1.0),
      ("stability_tolerance", 1e-6), ("output_data_rate", 10.0), ("autorange", False), ("current_range", 0.01)], None),
    ("DpvJob", "DpvParametersPy", "dpv",
     [("start_value", 0.0), ("step_value", 0.005), ("pulse_value", 0.025), ("end_value", 0.5), ("step_time", 0.1),
      ("pulse_time", 0.025), ("invert_pulse", True), ("output_data_rate", 200.0), ("current_range", 0.001)],
     ["output_data_rate", "current_range", "start_value", "step_value", "pulse_value", "invert_pulse", "end_value",
      "step_time", "pulse_time"]),
    ("NpvJob", "NpvParametersPy", "npv",
     [("base_value", -0.1), ("start_value", 0.1), ("step_value", 0.01), ("end_value", 0.5), ("step_time", 0.1),
      ("pulse_time", 0.025), ("output_data_rate", 200.0), ("current_range", 0.001)],
     ["output_data_rate", "current_range", "base_value", "start_value", "step_value", "end_value", "step_time",
      "pulse_time"]),
    ("SwvJob", "SwvParametersPy", "swv",
     [("start_value", 0.0), ("step_value", 0.005), ("amplitude", 0.025), ("end_value", 0.5), ("period", 0.04),
      ("output_data_rate", 200.0), ("current_range", 0.001)],
     ["output_data_rate", "current_range", "start_value", "step_value", "amplitude", "end_value", "period"]),
    ("WaveJob", "WaveParametersPy", "wave",
     [("output_data_rate", 1000.0), ("value_rate", 100.0), ("repetitions", 2), ("current_range", 0.01),
      ("values", [0.0, 0.5, 1.0, 0.5, 0.0]), ("bias", 0.25)], None),
    ("WaveFileJob", "WaveFileParametersPy", "wave_file",
     [("output_data_rate", 1000.0), ("value_rate", 100.0), ("repetitions", 3), ("current_range", 0.01),
      ("resource_id", "f81d4fae-7dec-11d0-a765-00a0c91e6bf6"), ("bias", -0.5)], None),
]
IDS = [job[0] for job in JOBS]

# Registration order of the meas units (the impedance units come before them, the stop submodule last).
MEAS_ORDER = ["CvParametersPy", "CvJob", "FastCyclingParametersPy", "FastCyclingJob", "OcvParametersPy", "OcvJob",
              "PogaParametersPy", "PogaJob", "RampParametersPy", "RampJob", "SteadyStairsParametersPy",
              "SteadyStairsJob", "DpvParametersPy", "DpvJob", "NpvParametersPy", "NpvJob", "SwvParametersPy", "SwvJob",
              "WaveParametersPy", "WaveFileParametersPy", "WaveJob", "WaveFileJob"]

TITLES = {
    "CvJob": "Cyclic Voltammetry job",
    "FastCyclingJob": "Fast Cycling job",
    "OcvJob": "Open Circuit Voltage job",
    "PogaJob": "Poga Potentiostatic Galvanostatic Polarization job",
    "RampJob": "Ramp job",
    "SteadyStairsJob": "Steady Stairs Current Voltage Characteristic/Curves job",
    "DpvJob": "Differential Pulse Voltammetry job",
    "NpvJob": "Normal Pulse Voltammetry job",
    "SwvJob": "Square Wave Voltammetry job",
    "WaveJob": "Wave job",
    "WaveFileJob": "WaveFile job",
}


def request(testing, job):
    return json.loads(testing.job_start_request(job))


def build(ql, name, fields, **kwargs):
    return getattr(ql.meas, name)(*[value for _, value in fields], **kwargs)


def test_job_base_cannot_be_created(ql):
    with pytest.raises(TypeError, match="No constructor defined"):
        ql.AbstractMeasurementJob()

    class Sub(ql.AbstractMeasurementJob):
        pass

    with pytest.raises(TypeError):
        Sub()


def test_job_base_docstrings(ql):
    base = ql.AbstractMeasurementJob
    assert base.__doc__.strip().startswith("Abstract base class from which all jobs are derived.\n\n")
    methods = [name for name in vars(base) if not name.startswith("_")]
    assert methods == ["was_successful", "get_last_job_error_message", "get_last_job_status", "get_last_job_info",
                       "get_job_options", "set_job_options"]
    firsts = {
        "was_successful": "Get status if the last job was successful.",
        "get_last_job_error_message": "Get the last job error message when failing.",
        "get_last_job_status": "Get status of the last job.",
        "get_last_job_info": "Get the info of the last job.",
        "get_job_options": "Get the options with which the job is executed.",
        "set_job_options": "Set the options with which the job is executed.",
    }
    for name, first in firsts.items():
        doc = getattr(base, name).__doc__
        assert f"\n    {first}\n" in doc
    assert "job_options: :class:`quavel_link.JobOptions` object" in base.set_job_options.__doc__


def test_meas_registration_order(ql):
    names = [name for name in vars(ql.meas) if name in MEAS_ORDER]
    assert names == MEAS_ORDER


@pytest.mark.parametrize("name, params_name, wire, fields, wire_order", JOBS, ids=IDS)
def test_classes(ql, name, params_name, wire, fields, wire_order):
    job_cls = getattr(ql.meas, name)
    params_cls = getattr(ql.meas, params_name)
    assert job_cls.__bases__ == (ql.AbstractMeasurementJob,)
    assert len(params_cls.__bases__) == 1 and params_cls.__bases__[0].__module__ == "pybind11_builtins"
    assert job_cls.__doc__ is None and params_cls.__doc__ is None
    # attributes in declaration order, without docstrings
    attributes = [key for key, value in vars(params_cls).items() if isinstance(value, property)]
    assert attributes == [field for field, _ in fields]
    assert all(vars(params_cls)[field].__doc__ in (None, "") for field, _ in fields)
    assert vars(job_cls)["parameters"].__doc__ == (
        "object with the parameters that were passed to the constructor of type "
        f":class:`quavel_link.meas.{params_name}`")
    with pytest.raises(TypeError, match="No constructor defined"):
        params_cls()


@pytest.mark.parametrize("name, params_name, wire, fields, wire_order", JOBS, ids=IDS)
def test_constructor_docstring(ql, name, params_name, wire, fields, wire_order):
    doc = getattr(ql.meas, name).__init__.__doc__
    assert f"\n    {TITLES[name]}\n" in doc
    lines = [line.strip() for line in doc.splitlines() if line.strip().startswith(":param")]
    assert [line.split(":")[1][len("param "):] for line in lines] == [f for f, _ in fields] + ["meta_data",
                                                                                              "stop_conditions"]
    assert ":param meta_data: dict[str, str] with user-defined key-value pairs" in doc
    assert ":param stop_conditions: list of stop condition objects from :ref:`python_stopconditions`" in doc
    assert "WebSocket JSON Example" in doc
    block = doc[doc.index("WebSocket JSON Example"):]
    example = json.loads(block[block.index("{"):block.rindex("}") + 1])
    assert example["do"] == "/job/start"
    assert example["job"]["type"] == wire
    # the example lists the keys in declaration order
    assert list(example["job"]["parameters"]) == [f for f, _ in fields]
    assert "stop_conditions" not in example["job"] and "job_meta" not in example["job"]


@pytest.mark.parametrize("name, params_name, wire, fields, wire_order", JOBS, ids=IDS)
def test_positional_and_keyword_construction(ql, testing, name, params_name, wire, fields, wire_order):
    positional = build(ql, name, fields)
    keyword = getattr(ql.meas, name)(**dict(reversed(fields)))
    for job in (positional, keyword):
        parameters = job.parameters
        assert isinstance(parameters, getattr(ql.meas, params_name))
        for field, value in fields:
            read = getattr(parameters, field)
            assert read == value and type(read) is type(value), field
        sent = request(testing, job)
        assert sent["do"] == "/job/start"
        assert sent["job"]["type"] == wire
        assert list(sent["job"]["parameters"]) == (wire_order or [f for f, _ in fields])
        assert sent["job"]["parameters"] == dict(fields)
        assert sent["job"]["stop_conditions"] == []
        assert sent["job"]["job_meta"] == {}


@pytest.mark.parametrize("name, params_name, wire, fields, wire_order", JOBS, ids=IDS)
def test_trailing_positional_meta_data_and_stop_conditions(ql, testing, name, params_name, wire, fields, wire_order):
    condition = ql.meas.stop.MaxLimitStopCondition("current", 0.1)
    values = [value for _, value in fields]
    job = getattr(ql.meas, name)(*values, {"operator": "me", "cell": "A1"}, [condition])
    sent = request(testing, job)["job"]
    assert list(sent["job_meta"].items()) == [("cell", "A1"), ("operator", "me")]  # sorted by key
    assert sent["stop_conditions"] == [{"type": "max", "parameters": {"for_dimension": "current", "maximum": 0.1}}]


@pytest.mark.parametrize("name, params_name, wire, fields, wire_order", JOBS, ids=IDS)
def test_refused_arguments(ql, name, params_name, wire, fields, wire_order):
    cls = getattr(ql.meas, name)
    values = [value for _, value in fields]
    required = values if name not in ("WaveJob", "WaveFileJob") else values[:-1]
    with pytest.raises(TypeError):
        cls(*required[:-1])  # one missing
    with pytest.raises(TypeError):
        cls(*values, unknown=1)
    with pytest.raises(TypeError):
        cls(*values, meta_data=[("a", "b")])  # not a dict
    with pytest.raises(TypeError):
        cls(*values, stop_conditions=[object()])
    with pytest.raises(RuntimeError):
        cls(*values, meta_data={"run": 1})  # a value that is no string
    with pytest.raises(RuntimeError):
        cls(*values, meta_data={1: "x"})
    float_field = next(i for i, (_, v) in enumerate(fields) if type(v) is float)
    with pytest.raises(TypeError):
        cls(*values[:float_field], "text", *values[float_field + 1:])


@pytest.mark.parametrize("name, params_name, wire, fields, wire_order", JOBS, ids=IDS)
def test_parameters_view_and_copy(ql, testing, name, params_name, wire, fields, wire_order):
    job = build(ql, name, fields)
    other = build(ql, name, fields)
    float_field = next(f for f, v in reversed(fields) if type(v) is float)

    view = job.parameters
    setattr(view, float_field, 0.2)
    assert getattr(job.parameters, float_field) == 0.2  # a view, not a copy
    assert request(testing, job)["job"]["parameters"][float_field] == 0.2

    other.parameters = job.parameters  # copies every field
    assert request(testing, other)["job"]["parameters"] == request(testing, job)["job"]["parameters"]
    setattr(job.parameters, float_field, 0.3)
    assert getattr(other.parameters, float_field) == 0.2  # independent after the copy

    job.parameters = job.parameters  # self-assignment keeps the values
    assert getattr(job.parameters, float_field) == 0.3

    with pytest.raises(TypeError):
        job.parameters = object()
    with pytest.raises(RuntimeError):
        job.parameters = None
    assert getattr(job.parameters, float_field) == 0.3

    with pytest.raises(AttributeError):
        view.no_such_field = 1  # no instance dictionary
    with pytest.raises(AttributeError):
        job.no_such_field = 1


@pytest.mark.parametrize("name, params_name, wire, fields, wire_order", JOBS, ids=IDS)
def test_view_keeps_job_alive(ql, testing, name, params_name, wire, fields, wire_order):
    job = build(ql, name, fields)
    view = job.parameters
    del job
    gc.collect()
    field, value = fields[0]
    assert getattr(view, field) == value
    setattr(view, field, 7.0)
    assert getattr(view, field) == 7.0


def test_assigning_parameters_of_another_class(ql):
    cv = build(ql, *[JOBS[0][i] for i in (0, 3)])
    ocv = ql.meas.OcvJob(1.0, 2.0)
    with pytest.raises(TypeError):
        cv.parameters = ocv.parameters


def test_cv_edge_cases(ql, testing):
    job = ql.meas.CvJob(0.0, 1.0, -1.0, 0.0, 0.1, 25.0, 2.5, True, 0.01, False, 0.01, -0.01, 0.0, 0.0)
    assert job.parameters.num_cycles == 2.5
    first, second = job.parameters, job.parameters
    first.scan_rate = 0.2
    assert second.scan_rate == 0.2
    with pytest.raises(TypeError):
        ql.meas.CvJob(*[0.0] * 14, {}, [], 1)


def test_swv_has_no_autorange(ql):
    job = ql.meas.SwvJob(0.0, 0.005, 0.025, 0.5, 0.04, 200.0, 0.001)
    with pytest.raises(AttributeError):
        job.parameters.autorange
    with pytest.raises(TypeError):
        ql.meas.SwvJob(0.0, 0.005, 0.025, 0.5, 0.04, 200.0, 0.001, autorange=True)


def test_bool_and_float_conversions(ql):
    job = ql.meas.PogaJob(1, 2, 3, True, 4)  # ints become floats
    assert job.parameters.bias == 1.0 and type(job.parameters.bias) is float
    job.parameters.bias = 5
    assert job.parameters.bias == 5.0
    with pytest.raises(TypeError):
        job.parameters.bias = "x"
    assert job.parameters.bias == 5.0
    job.parameters.autorange = False
    assert job.parameters.autorange is False


def test_wave_values(ql, testing):
    values = [0.0, 0.5, 1.0, 0.5, 0.0]
    job = ql.meas.WaveJob(1000.0, 100.0, 1, 0.01, values)
    assert job.parameters.bias == 0.0
    values.append(9.0)  # the job holds its own copy
    read = job.parameters.values
    read.append(9.0)  # so does every read
    assert job.parameters.values == [0.0, 0.5, 1.0, 0.5, 0.0]
    assert request(testing, job)["job"]["parameters"]["values"] == [0.0, 0.5, 1.0, 0.5, 0.0]

    job.parameters.values = [1.0, 2.0]
    assert request(testing, job)["job"]["parameters"]["values"] == [1.0, 2.0]
    job.parameters.values = (x for x in (3, 4))  # any iterable of numbers
    assert job.parameters.values == [3.0, 4.0]
    with pytest.raises(TypeError):
        job.parameters.values = "12"
    assert job.parameters.values == [3.0, 4.0]

    assert ql.meas.WaveJob(1.0, 1.0, 1, 0.1, (1, 2)).parameters.values == [1.0, 2.0]
    assert ql.meas.WaveJob(1.0, 1.0, 0, 0.1, []).parameters.values == []
    for bad in ("12", b"12", [1.0, "x"]):
        with pytest.raises(TypeError):
            ql.meas.WaveJob(1.0, 1.0, 1, 0.1, bad)


def test_wave_repetitions(ql):
    for bad in (2.0, -1, 2**64):
        with pytest.raises(TypeError):
            ql.meas.WaveJob(1.0, 1.0, bad, 0.1, [])
    job = ql.meas.WaveJob(1.0, 1.0, 2**64 - 1, 0.1, [])
    assert job.parameters.repetitions == 2**64 - 1
    for bad in (2.0, -1, 2**64):
        with pytest.raises(TypeError):
            job.parameters.repetitions = bad
    assert job.parameters.repetitions == 2**64 - 1


def test_wave_file(ql, testing):
    job = ql.meas.WaveFileJob(1.0, 2.0, 1, 0.1, "", 0.5, {"k": "v"})
    assert request(testing, job)["job"]["parameters"]["resource_id"] == ""
    assert job.parameters.bias == 0.5
    assert request(testing, job)["job"]["job_meta"] == {"k": "v"}
    assert ql.meas.WaveFileJob(1.0, 2.0, 1, 0.1, b"abc").parameters.resource_id == "abc"
    job.parameters.resource_id = bytearray(b"xyz")
    assert job.parameters.resource_id == "xyz"
    with pytest.raises(TypeError):
        ql.meas.WaveFileJob(1.0, 2.0, 1, 0.1, 5)


def test_wave_default_bias_in_signature(ql):
    assert "bias: typing.SupportsFloat = 0.0" in ql.meas.WaveJob.__init__.__doc__


def test_stop_conditions_list_is_copied(ql, testing):
    conditions = [ql.meas.stop.MinLimitStopCondition("voltage", -1.0)]
    job = ql.meas.OcvJob(1.0, 2.0, stop_conditions=conditions)
    conditions.append(ql.meas.stop.MaxLimitStopCondition("voltage", 1.0))
    assert len(request(testing, job)["job"]["stop_conditions"]) == 1
    conditions.clear()
    gc.collect()
    assert request(testing, job)["job"]["stop_conditions"][0]["type"] == "min"


def test_default_objects_are_not_shared_state(ql, testing):
    first = ql.meas.OcvJob(1.0, 2.0)
    second = ql.meas.OcvJob(1.0, 2.0)
    assert request(testing, first)["job"]["job_meta"] == {}
    assert request(testing, second)["job"]["stop_conditions"] == []


def test_job_base_on_a_fresh_job(ql):
    job = ql.meas.OcvJob(1.0, 2.0)
    assert job.was_successful() is False
    assert job.get_last_job_status() == ql.JobStatusEnum.UNKNOWN
    assert job.get_last_job_error_message() == "no error occoured"
    info = job.get_last_job_info()
    assert info.get_status() == ql.JobStatusEnum.UNKNOWN
    del job
    gc.collect()
    assert info.get_job_id() == ""


def test_job_options(ql, testing):
    job = ql.meas.OcvJob(1.0, 2.0)
    job.set_job_options(ql.JobOptions(True, False))
    assert job.get_job_options().bypass_queue is True
    assert job.get_job_options().discard_result_data is False
    options = job.get_job_options()
    options.discard_result_data = True  # writes through to the job
    assert job.get_job_options().discard_result_data is True
    assert request(testing, job)["bypass_queue"] is True
    job.set_job_options(job_options=ql.JobOptions())
    assert options.bypass_queue is False  # the view follows the job
    del job
    gc.collect()
    assert options.discard_result_data is False  # the view keeps the job alive
    with pytest.raises(TypeError):
        ql.meas.OcvJob(1.0, 2.0).set_job_options(1)
    with pytest.raises(RuntimeError):
        ql.meas.OcvJob(1.0, 2.0).set_job_options(None)


@pytest.mark.parametrize("name", IDS)
def test_every_job_is_a_job(ql, name):
    assert issubclass(getattr(ql.meas, name), ql.AbstractMeasurementJob)


def test_parameters_written_while_another_thread_reads(ql, testing):
    # The link reads the parameters without the interpreter lock while a script may replace them.
    # Long lists keep the unlocked reads long enough for the writer to meet them.
    job = ql.meas.WaveJob(1.0, 1.0, 1, 0.1, [0.0] * 1000)
    short, long = [1.0], [2.0] * 100000
    other = ql.meas.WaveJob(1.0, 1.0, 1, 0.1, long)
    stop = threading.Event()

    def writer():
        while not stop.is_set():
            job.parameters.values = short
            job.parameters = other.parameters

    thread = threading.Thread(target=writer)
    thread.start()
    try:
        for _ in range(40):
            values = request(testing, job)["job"]["parameters"]["values"]
            assert values in ([0.0] * 1000, short, long)
    finally:
        stop.set()
        thread.join()


# ---------------------------------------------------------------- through the link, against the simulated workstation

LIVE_HEADER = {
    "measurement_type": "Cyclic Voltammetry",
    "measurement_type_short": "CV",
    "columns": {"dimensions": ["time", "voltage", "current"], "units": ["s", "V", "A"],
                "urns": ["MAIN:1:POT:T", "MAIN:1:POT:U", "MAIN:1:POT:I"]},
}
LIVE_ROWS = [[[0.0, 0.1, 1e-6], [0.1, 0.2, 2e-6]], [[0.2, 0.3, 3e-6]]]
RESULT_ROWS = [[0.0, 0.1, 1e-6], [0.1, 0.2, 2e-6], [0.2, 0.3, 3e-6]]


def run_script(wire):
    events = [{"type": "LIVE_DATA_HEADER", "header": LIVE_HEADER}]
    events += [{"type": "LIVE_DATA_ROWS", "data": rows} for rows in LIVE_ROWS]
    events += [{"type": "LIVE_DATA_FINISHED"}]
    measurement = {"kind": "DC", "measurement_type": wire, "measurement_type_short": wire.upper(),
                   "columns": [["time", "s"], ["voltage", "V"], ["current", "A"]], "rows": RESULT_ROWS}
    return {"job_script": {"events": events, "result_measurement": measurement}}


def collect_live_data(ql, link):
    H = ql.QuavelLinkEventHandler
    got = {"headers": [], "rows": [], "finished": []}
    link.set_event_handler(H.make_live_data_header_event_handler(lambda header, info: got["headers"].append(header)))
    link.set_event_handler(H.make_live_data_rows_event_handler(got["rows"].append))
    link.set_event_handler(H.make_live_data_finished_event_handler(got["finished"].append))
    return got


def check_run(ql, link, workstation, job, got, wire):
    from test_link import wait_until

    error = link.do_job(job)
    assert isinstance(error, ql.ErrorObject) and not error, str(error)
    assert job.was_successful()
    assert job.get_last_job_status() == ql.JobStatusEnum.FINISHED
    assert job.get_last_job_info().get_job_id()
    assert got["rows"] == LIVE_ROWS
    assert wait_until(lambda: len(got["finished"]) == 1)
    (header,) = got["headers"]
    assert header.get_short_type() == "CV" and header.get_number_of_columns() == 3

    dataset = link.get_job_result_data(job)
    assert isinstance(dataset, ql.DcDataset), dataset
    assert dataset.get_row_count() == len(RESULT_ROWS)
    assert dataset.get_dc_dimensions() == ["time", "voltage", "current"]
    return workstation.wait_for_request("/job/start")


@pytest.mark.parametrize("name, params_name, wire, fields, wire_order", JOBS, ids=IDS)
def test_run_on_the_workstation(ql, link, workstation, watchdog, name, params_name, wire, fields, wire_order):
    if name == "WaveFileJob":
        resource = link.create_resource(ql.ResourceTypeEnum.WAVE, "wave")
        assert isinstance(resource, ql.Resource) and resource.is_valid()
        assert not link.append_to_resource(resource, b"0.0\n0.5\n1.0\n")
        fields = [(f, resource.get_id() if f == "resource_id" else v) for f, v in fields]
    workstation.load_script(run_script(wire))
    got = collect_live_data(ql, link)
    stop = ql.meas.stop
    conditions = [stop.MaxLimitStopCondition("current", 0.1), None, stop.MinLimitStopCondition("voltage", -1)]
    job = build(ql, name, fields, meta_data={"operator": "me", "cell": "A1"}, stop_conditions=conditions)
    with watchdog():
        sent = check_run(ql, link, workstation, job, got, wire)

    assert list(sent) == ["do", "job", "request_id"]
    assert sent["do"] == "/job/start"
    assert list(sent["job"]) == ["type", "parameters", "stop_conditions", "job_meta"]
    assert sent["job"]["type"] == wire
    assert list(sent["job"]["parameters"]) == (wire_order or [f for f, _ in fields])
    assert sent["job"]["parameters"] == dict(fields)
    assert sent["job"]["stop_conditions"] == [
        {"type": "max", "parameters": {"for_dimension": "current", "maximum": 0.1}},
        {"type": "min", "parameters": {"for_dimension": "voltage", "minimum": -1.0}},
    ]
    assert list(sent["job"]["job_meta"].items()) == [("cell", "A1"), ("operator", "me")]


def test_parameters_changed_between_runs(ql, link, workstation, watchdog):
    job = ql.meas.RampJob(0.0, 1.0, 0.1, 0.0, 25.0, True, 0.01)
    with watchdog():
        workstation.load_script(run_script("ramp"))
        assert not link.do_job(job)
        job.parameters.scan_rate = 0.05
        job.set_job_options(ql.JobOptions(bypass_queue=True))
        assert not link.do_job(job)
    starts = [r for r in workstation.requests if r.get("do") == "/job/start"]
    assert [s["job"]["parameters"]["scan_rate"] for s in starts] == [0.1, 0.05]
    assert "bypass_queue" not in starts[0] and starts[1]["bypass_queue"] is True
    assert list(starts[1]["job"]["parameters"])[0] == "output_data_rate"


def test_parameters_written_while_the_job_runs(ql, link, workstation, watchdog):
    # do_job reads the job without the interpreter lock; another thread changes and reads it meanwhile.
    workstation.load_script({"job_script": {"events": [{"type": "LIVE_DATA_ROWS", "data": [[1.0]]}] * 50,
                                            "event_delay_ms": 2}})
    job = ql.meas.WaveJob(1.0, 1.0, 1, 0.1, [0.0] * 1000)
    other = ql.meas.WaveJob(2.0, 1.0, 1, 0.1, [2.0] * 100000)
    done = threading.Event()

    def meddle():
        while not done.is_set():
            job.parameters.values = [1.0]
            job.parameters = other.parameters
            job.get_last_job_info()
            job.was_successful()

    thread = threading.Thread(target=meddle)
    thread.start()
    try:
        with watchdog():
            for _ in range(3):
                assert not link.do_job(job)
    finally:
        done.set()
        thread.join()
    for start in (r for r in workstation.requests if r.get("do") == "/job/start"):
        assert start["job"]["parameters"]["values"] in ([0.0] * 1000, [1.0], [2.0] * 100000)


def test_job_sent_for_a_parameter_check(ql, link, workstation):
    job = ql.meas.OcvJob(10.0, 1.0, {"k": "v"})
    assert not link.check_job_parameters(job)
    sent = workstation.wait_for_request("/job/check_parameters")
    assert sent["job"]["type"] == "ocv" and sent["job"]["parameters"] == {"duration": 10.0, "output_data_rate": 1.0}
