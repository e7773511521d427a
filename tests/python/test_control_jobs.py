import gc
import json
import re
import threading

import pytest

# Job class, parameter class (None: no `parameters`),
# wire type, constructor fields in order with sample values, keywords left out with their defaults.
JOBS = [
    ("GetHardwareInfoJob", "GetHardwareInfoParametersPy", "get_hardware_info", [], {}),
    ("GetPotentiostatStateJob", "GetPotentiostatStateParametersPy", "get_potentiostat_state",
     [("potentiostat", "MAIN:1:POT")], {}),
    ("GetAdcStateJob", "GetAdcStateParametersPy", "get_adc_state", [("adc", "VEX:1:VEX_U")], {}),
    ("GetHardwareSettingsJob", "GetHardwareSettingsParametersPy", "get_hardware_settings", [], {}),
    ("ReenumerateHardwareJob", None, "reenumerate_hardware", [], {}),
    ("SetFirmwareUpdateJob", "SetFirmwareUpdateParametersPy", "set_firmware_update",
     [("resource_id", "qut-resource-uuid")], {}),
    ("RebootJob", None, "reboot", [], {}),
    ("SetLedColorJob", "SetLedColorParametersPy", "set_led_color", [("red", 255), ("green", 128), ("blue", 0)], {}),
    ("SwitchOnJob", "SwitchOnParametersPy", "switch_on",
     [("potentiostat", "MAIN:1:POT"), ("coupling", "GALVANOSTATIC"), ("bias", 1.5)],
     {"voltage_range_index": 0, "compliance_range_index": 0}),
    ("SwitchOnQuickJob", "SwitchOnQuickParametersPy", "switch_on_quick",
     [("potentiostat", "MAIN:1:POT"), ("coupling", "POTENTIOSTATIC"), ("bias", -0.5), ("voltage_range_index", 2),
      ("compliance_range_index", 1)], {}),
    ("SwitchOffJob", "SwitchOffParametersPy", "switch_off", [("potentiostat", "KRT:1:EXT2:POT")], {}),
    ("SwitchAllOffJob", None, "switch_all_off", [], {}),
    ("SetActiveCurrentRangesJob", "SetActiveCurrentRangesParametersPy", "set_active_current_ranges",
     [("potentiostat", "MAIN:1:POT")], {"indexes": []}),
    ("SetVoltageRangeJob", "SetVoltageRangeParametersPy", "set_voltage_range",
     [("potentiostat", "MAIN:1:POT"), ("index", 3)], {}),
    ("SetActiveGainsJob", "SetActiveGainsParametersPy", "set_active_gains",
     [("adc", "MAIN:1:ADC"), ("indexes", [2, 0, 2])], {}),
    ("SetBiasJob", "SetBiasParametersPy", "set_bias", [("potentiostat", "MAIN:1:POT"), ("bias", 1.5)], {}),
    ("SetCableOptionsJob", "SetCableOptionsParametersPy", "set_cable_options",
     [("potentiostat", "MAIN:1:POT"), ("additional_ce_capacitance", 105e-12)], {}),
    ("MeasureIntegralJob", "MeasureIntegralParametersPy", "measure_integral", [("channel", "MAIN:1:POT:U")],
     {"duration": 0.3}),
    ("BeepJob", "BeepParametersPy", "beep", [("frequency", 1000.0), ("duration", 0.5)], {}),
    ("SleepJob", "SleepParametersPy", "sleep", [("duration", 0.01)], {}),
    ("InitializeRtcJob", None, "initialize_rtc", [], {}),
    ("SetHardwarePropertyJob", "SetHardwarePropertyParametersPy", "set_hardware_property",
     [("uri", "KSEL16:1"), ("key", "MUX_CHANNEL"), ("value", 3)], {}),
    ("GetHardwarePropertyJob", "GetHardwarePropertyParametersPy", "get_hardware_property",
     [("uri", "KSEL16:1"), ("key", "MUX_CHANNEL")], {}),
    ("SetDateTimeJob", "SetDateTimeParametersPy", "set_date_time", [("datetime", "2025-01-01T00:00:00")], {}),
    ("GetDateTimeJob", "GetDateTimeParametersPy", "get_date_time", [], {}),
]
IDS = [j[0] for j in JOBS]

# Jobs that read something, and what `get_job_result` gives on a new job and after a run on the
# simulated workstation.
RESULTS = {
    "GetHardwareInfoJob": lambda r: r.workstation.serial_number,
    "GetPotentiostatStateJob": lambda r: (r.current_range_index, r.active_bandwidth_indexes, r.autocompensation_on),
    "GetAdcStateJob": lambda r: r.active_gain_indexes,
    "GetHardwareSettingsJob": lambda r: ([c.uri for c in r.sync_channels],
                                         [(z.numerator, z.denominator) for z in r.impedance_configurations],
                                         [c.unit for c in r.async_channels], [p.uri for p in r.output_potentiostats]),
    "SwitchOnJob": lambda r: (r.applied_bias, r.voltage, r.current),
    "MeasureIntegralJob": lambda r: r,
    "GetHardwarePropertyJob": lambda r: r,
    "GetDateTimeJob": lambda r: r,
}
FRESH = {
    "GetHardwareInfoJob": "",
    "GetPotentiostatStateJob": (0, [], False),
    "GetAdcStateJob": [],
    "GetHardwareSettingsJob": ([], [], [], []),
    "SwitchOnJob": (0.0, 0.0, 0.0),
    "MeasureIntegralJob": 0.0,
    "GetHardwarePropertyJob": False,
    "GetDateTimeJob": "",
}
AFTER_RUN = {
    "GetHardwareInfoJob": "TQ8-SIM-0001",
    "GetPotentiostatStateJob": (5, [0, 1, 2, 3], True),
    "GetAdcStateJob": [0, 1, 2],
    "GetHardwareSettingsJob": (["MAIN:1:POT:U~VEX:1:VEX_U", "MAIN:1:POT:I~VEX:1:VEX_I"],
                               [("MAIN:1:POT:U~VEX:1:VEX_U", "MAIN:1:POT:I~VEX:1:VEX_I")], ["degC"], ["MAIN:1:POT"]),
    "SwitchOnJob": (1.5, 0.0, 1.5),
    "MeasureIntegralJob": 1.5e-6,
    "GetHardwarePropertyJob": 3,
}


def arguments(ql, fields):
    return [getattr(ql.PotentiostatCoupling, v) if f == "coupling" else v for f, v in fields]


def wire_values(fields, defaults):
    return {**dict(fields), **defaults}


def build(ql, name, fields):
    return getattr(ql.control, name)(*arguments(ql, fields))


def sent(testing, job):
    return json.loads(testing.job_start_request(job))


@pytest.mark.parametrize("name, params_name, wire, fields, defaults", JOBS, ids=IDS)
def test_construction_and_request(ql, testing, name, params_name, wire, fields, defaults):
    cls = getattr(ql.control, name)
    assert issubclass(cls, ql.AbstractMeasurementJob)
    positional = build(ql, name, fields)
    keyword = cls(**dict(reversed(list(zip([f for f, _ in fields], arguments(ql, fields))))))
    expected = wire_values(fields, defaults)
    for job in (positional, keyword):
        request = sent(testing, job)
        assert request["do"] == "/job/start"
        assert request["job"]["type"] == wire
        assert list(request["job"]["parameters"]) == list(expected)
        assert request["job"]["parameters"] == expected
        assert request["job"]["stop_conditions"] == [] and request["job"]["job_meta"] == {}
        if params_name is None:
            assert not hasattr(job, "parameters")
        else:
            parameters = job.parameters
            assert type(parameters) is getattr(ql.control, params_name)
            for field, value in expected.items():
                read = getattr(parameters, field)
                assert (read.name if field == "coupling" else read) == value, field
        assert hasattr(job, "get_job_result") == (name in RESULTS)
    # Control jobs take neither metadata nor stop conditions.
    with pytest.raises(TypeError):
        cls(*arguments(ql, fields), meta_data={})
    if params_name:
        with pytest.raises(TypeError, match="No constructor defined"):
            getattr(ql.control, params_name)()


@pytest.mark.parametrize("name, params_name, wire, fields, defaults", JOBS, ids=IDS)
def test_constructor_docstring(ql, name, params_name, wire, fields, defaults):
    doc = getattr(ql.control, name).__init__.__doc__
    # The text after the signature line; the packed LED colour overload comes after the documented one.
    body = doc[doc.index("\n"):]
    assert re.search(r"\n    \S[^\n]*\n\n", body), body
    keys = re.findall(r"^    :param (\w+): \S", body, re.M)
    assert keys[: len(fields) + len(defaults)] == [f for f, _ in fields] + list(defaults)
    assert "    .. collapse:: WebSocket JSON Example\n\n       .. code-block:: json\n\n          {\n" in body
    start = body.index("          {\n")
    end = body.index("\n          }\n", start) + len("\n          }")
    example = json.loads(body[start:end])
    assert list(example) == ["do", "job", "request_id"]
    assert example["do"] == "/job/start"
    assert example["job"]["type"] == wire
    assert list(example["job"]["parameters"]) == [f for f, _ in fields] + list(defaults)
    stem = "switch_on" if wire == "switch_on_quick" else wire
    assert example["request_id"] == stem.replace("_", "-") + "-job-uuid-example"
    if params_name:
        assert getattr(ql.control, name).parameters.__doc__ == (
            "object with the parameters that were passed to the constructor of type "
            f":class:`quavel_link.control.{params_name}`")


def test_docstring_texts(ql):
    c = ql.control
    assert "\n    Set bias job\n\n    Only the bias is set and possibly ranged.\n" \
           "    Current or voltage are only measured internally for the ranging.\n\n" \
           "    :param potentiostat: url or urn of the desired potentiostat\n" \
           "    :param bias: value in V or A depending on mode\n\n" in c.SetBiasJob.__init__.__doc__
    assert "\n    Reboot the TQ8\n\n    The TQ8 will reboot after 1s after executing this job.\n\n" \
           "    If you do not disconnect quickly enough" in c.RebootJob.__init__.__doc__
    led = c.SetLedColorJob.__init__.__doc__
    assert "    Set LED Colors using red green and blue values\n" in led
    assert "\n    Set LED Color using integer color values\n\n    Color examples:\n    - 0xFF0000 for red\n" \
           "    - 0x00FF00 for green    \n    - 0x0000FF for blue\n    \n" \
           "    :param led: integer color value for lower LED\n" in led
    assert "Get the queried value." in c.MeasureIntegralJob.get_job_result.__doc__
    assert "    :param duration: duration of the sleep in seconds\n" in c.SleepJob.__init__.__doc__
    # The JSON examples show the documented values.
    assert '"additional_ce_capacitance": 105e-12' in c.SetCableOptionsJob.__init__.__doc__
    assert '"parameters": {}' in c.InitializeRtcJob.__init__.__doc__


def test_defaults_and_conversions(ql, testing):
    c = ql.control
    job = c.SwitchOnJob("MAIN:1:POT", ql.PotentiostatCoupling.GALVANOSTATIC, 1)
    assert job.parameters.bias == 1.0 and type(job.parameters.bias) is float
    assert job.parameters.voltage_range_index == 0 and job.parameters.compliance_range_index == 0
    for bad in [("MAIN:1:POT", 0, 1.0), ("MAIN:1:POT", ql.PotentiostatCoupling.POTENTIOSTATIC, 1.0, -1),
                ("MAIN:1:POT", ql.PotentiostatCoupling.POTENTIOSTATIC, 1.0, 2.0)]:
        with pytest.raises(TypeError):
            c.SwitchOnJob(*bad)
    with pytest.raises(TypeError):
        c.SetVoltageRangeJob("MAIN:1:POT", -1)
    with pytest.raises(TypeError):
        c.SetActiveGainsJob("MAIN:1:ADC", "012")
    gains = c.SetActiveGainsJob("MAIN:1:ADC", (2, 0, 2))
    listed = gains.parameters.indexes
    listed.append(9)
    assert gains.parameters.indexes == [2, 0, 2]
    gains.parameters.indexes = [1]
    assert sent(testing, gains)["job"]["parameters"]["indexes"] == [1]
    for bad in ((), (1,), ("x", 1.0, 2)):
        with pytest.raises(TypeError):
            c.RebootJob(*bad) if bad else c.SetBiasJob()
    # Writing through `parameters` changes what the job sends; assigning copies.
    a = c.SetBiasJob("MAIN:1:POT", 1.5)
    b = c.SetBiasJob(potentiostat="KRT:1:EXT2:POT", bias=0.0)
    b.parameters = a.parameters
    a.parameters.bias = 2.0
    assert sent(testing, a)["job"]["parameters"]["bias"] == 2.0
    assert sent(testing, b)["job"]["parameters"] == {"potentiostat": "MAIN:1:POT", "bias": 1.5}
    view = a.parameters
    del a
    assert view.bias == 2.0
    with pytest.raises(TypeError):
        b.parameters = c.SwitchOffJob("MAIN:1:POT").parameters
    with pytest.raises((TypeError, RuntimeError)):
        b.parameters = None
    on = c.SwitchOnJob("MAIN:1:POT", ql.PotentiostatCoupling.POTENTIOSTATIC, 1.0)
    with pytest.raises(TypeError):
        c.SwitchOnQuickJob("MAIN:1:POT", ql.PotentiostatCoupling.POTENTIOSTATIC, 1.0).parameters = on.parameters
    # Dates are sent as given, never parsed.
    assert c.SetDateTimeJob("not a date").parameters.datetime == "not a date"


def test_led_colour(ql, testing):
    c = ql.control
    packed = c.SetLedColorJob(0xFF8000)
    parts = c.SetLedColorJob(255, 128, 0)
    assert sent(testing, packed)["job"]["parameters"] == sent(testing, parts)["job"]["parameters"] == {
        "red": 255, "green": 128, "blue": 0}
    for led, rgb in [(0xAB00FF00, (0, 255, 0)), (0, (0, 0, 0)), (4294967295, (255, 255, 255))]:
        p = c.SetLedColorJob(led=led).parameters
        assert (p.red, p.green, p.blue) == rgb
    for bad in [(256, 0, 0), (-1, 0, 0), (1.0, 0, 0), (-1,), (4294967296,), (1.0,)]:
        with pytest.raises(TypeError):
            c.SetLedColorJob(*bad)
    p = parts.parameters
    p.red = 10
    with pytest.raises(TypeError):
        p.green = 256
    assert sent(testing, parts)["job"]["parameters"] == {"red": 10, "green": 128, "blue": 0}


def test_results_of_new_jobs(ql):
    for name, params_name, wire, fields, defaults in JOBS:
        if name in RESULTS:
            result = build(ql, name, fields).get_job_result()
            assert RESULTS[name](result) == FRESH[name], name
    state = ql.control.PotentiostatState()
    assert state.coupling == ql.PotentiostatCoupling.POTENTIOSTATIC and state.active_current_range_indexes == []
    with pytest.raises(TypeError):
        state.coupling = 7
    state.coupling = ql.PotentiostatCoupling.FRA_PROBE
    info = ql.control.AdcStateInfo()
    info.active_gain_indexes = (1, 2)
    assert info.active_gain_indexes == [1, 2]


@pytest.mark.parametrize("name, params_name, wire, fields, defaults",
                         [j for j in JOBS if j[0] != "RebootJob"], ids=[i for i in IDS if i != "RebootJob"])
def test_run_on_the_workstation(ql, link, workstation, watchdog, name, params_name, wire, fields, defaults):
    job = build(ql, name, fields)
    with watchdog():
        error = link.do_job(job)
        assert not error, str(error)
        assert job.was_successful()
        request = workstation.wait_for_request("/job/start")
    assert request["job"]["type"] == wire
    assert request["job"]["parameters"] == wire_values(fields, defaults)
    if name == "GetDateTimeJob":
        assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d", job.get_job_result())
    elif name in RESULTS:
        assert RESULTS[name](job.get_job_result()) == AFTER_RUN[name]
        # Every call gives a new object.
        if name in ("GetHardwareInfoJob", "GetPotentiostatStateJob", "GetAdcStateJob", "GetHardwareSettingsJob",
                    "SwitchOnJob"):
            assert job.get_job_result() is not job.get_job_result()


@pytest.mark.parametrize("value, expected", [
    (True, True), (7, 7), (7.0, 7), (7.5, 7.5), (3000000000, 3000000000.0), (-2147483648, -2147483648), ("ON", "ON"),
])
def test_hardware_property_values(ql, link, workstation, watchdog, value, expected):
    job = ql.control.GetHardwarePropertyJob("DQX:1", "DIGITAL_OUT")
    workstation.load_script({"job_script": {"result": {"value": value}}})
    with watchdog():
        assert not link.do_job(job)
    result = job.get_job_result()
    assert result == expected and type(result) is type(expected)


@pytest.mark.parametrize("name, fields, result", [
    ("SwitchOnJob", [("potentiostat", "MAIN:1:POT"), ("coupling", "POTENTIOSTATIC"), ("bias", 1.0)],
     {"applied_bias": 1.5, "voltage": 1.5}),
    ("GetHardwareInfoJob", [], {"workstation": {}, "paths": "none"}),
    ("GetPotentiostatStateJob", [("potentiostat", "MAIN:1:POT")], {"switched_on": 1}),
    ("GetAdcStateJob", [("adc", "VEX:1:VEX_U")], {"active_gain_indexes": [2.5]}),
    ("GetHardwareSettingsJob", [], {"sync_channels": [{"uri": 5}]}),
])
def test_malformed_results_raise(ql, link, workstation, watchdog, name, fields, result):
    job = build(ql, name, fields)
    before = RESULTS[name](job.get_job_result())
    workstation.load_script({"job_script": {"result": result}})
    with watchdog():
        with pytest.raises(RuntimeError):
            link.do_job(job)
    assert RESULTS[name](job.get_job_result()) == before


@pytest.mark.parametrize("name, fields, result", [
    ("MeasureIntegralJob", [("channel", "MAIN:1:POT:U")], {"value": "1.0"}),
    ("GetDateTimeJob", [], {"datetime": 5}),
    ("GetHardwareSettingsJob", [], None),
    ("SwitchOnJob", [("potentiostat", "MAIN:1:POT"), ("coupling", "POTENTIOSTATIC"), ("bias", 1.0)], None),
])
def test_results_left_unchanged(ql, link, workstation, watchdog, name, fields, result):
    job = build(ql, name, fields)
    workstation.load_script({"job_script": {"result": result}})
    with watchdog():
        assert not link.do_job(job)
    assert RESULTS[name](job.get_job_result()) == FRESH[name]


def test_parameters_written_while_the_job_runs(ql, link, workstation, watchdog):
    job = ql.control.SleepJob(0.0)
    workstation.load_script({"job_script": {"run_ms": 200}})
    stop = threading.Event()

    def write():
        value = 0.0
        while not stop.is_set():
            value += 1.0
            job.parameters.duration = value
            assert job.parameters.duration >= 0.0

    writer = threading.Thread(target=write)
    writer.start()
    try:
        with watchdog():
            for _ in range(3):
                assert not link.do_job(job)
    finally:
        stop.set()
        writer.join(timeout=30)
    assert not writer.is_alive()


def _numpy():
    return pytest.importorskip("numpy")


@pytest.mark.parametrize("value, expected", [
    (True, True), (False, False), (1, 1), (0, 0), (1.0, 1.0), ("1", "1"), (b"1", "1"),
    (-2147483648, -2147483648), (2147483647, 2147483647),
])
def test_hardware_property_value_kinds(ql, testing, value, expected):
    job = ql.control.SetHardwarePropertyJob("KSEL16:1", "MUX_CHANNEL", value)
    read = job.parameters.value
    assert read == expected and type(read) is type(expected)
    sent_value = sent(testing, job)["job"]["parameters"]["value"]
    assert sent_value == expected and type(sent_value) is type(expected)


def test_hardware_property_value_conversions(ql, testing):
    import decimal

    np = _numpy()
    cases = [
        (np.bool_(True), True), (np.int64(7), 7), (np.uint8(3), 3), (np.float64(2.5), 2.5), (np.float32(2.5), 2.5),
        (decimal.Decimal("0.5"), 0.5), (1 + 2j, True),
    ]
    for value, expected in cases:
        job = ql.control.SetHardwarePropertyJob("DQX:1", "DIGITAL_OUT", value)
        read = job.parameters.value
        assert read == expected and type(read) is type(expected), (value, read)
    for bad in (None, 2147483648, -2147483649, np.int64(2**40), [1], {}, (1,)):
        with pytest.raises(TypeError):
            ql.control.SetHardwarePropertyJob("DQX:1", "DIGITAL_OUT", bad)
    job = ql.control.SetHardwarePropertyJob(uri="DQX:1", key="DIGITAL_OUT", value=True)
    parameters = job.parameters
    with pytest.raises(TypeError):
        parameters.value = None
    assert parameters.value is True
    parameters.value = np.float32(2.5)
    assert sent(testing, job)["job"]["parameters"] == {"uri": "DQX:1", "key": "DIGITAL_OUT", "value": 2.5}
    with pytest.raises(TypeError):
        ql.control.SetHardwarePropertyParametersPy()


def test_hardware_property_set_then_get(ql, link, workstation, watchdog):
    c = ql.control
    doc = c.SetHardwarePropertyJob.__init__.__doc__
    assert "    :param value: Value to set, can be bool, int, double, or string\n" in doc
    block = doc[doc.index("          {\n"):]
    example = json.loads(block[:block.index("\n          }\n") + 12])
    assert example["job"] == {"type": "set_hardware_property",
                              "parameters": {"uri": "KSEL16:1", "key": "MUX_CHANNEL", "value": 3}}
    with watchdog():
        assert not link.do_job(c.SetHardwarePropertyJob("KSEL16:1", "MUX_CHANNEL", 11))
        query = c.GetHardwarePropertyJob("KSEL16:1", "MUX_CHANNEL")
        assert not link.do_job(query)
    assert query.get_job_result() == 11


def test_parameterless_query_parameters(ql):
    c = ql.control
    info, clock = c.GetHardwareInfoJob(), c.GetDateTimeJob()
    assert type(info.parameters) is c.GetHardwareInfoParametersPy
    assert type(clock.parameters) is c.GetDateTimeParametersPy
    info.parameters = c.GetHardwareInfoJob().parameters
    with pytest.raises(TypeError):
        info.parameters = clock.parameters
    for cls in (c.GetHardwareInfoParametersPy, c.GetDateTimeParametersPy):
        with pytest.raises(TypeError, match="No constructor defined"):
            cls()
    import weakref
    import gc

    view = clock.parameters
    ref = weakref.ref(clock) if hasattr(clock, "__weakref__") else None
    del clock
    gc.collect()
    if ref is not None:
        assert ref() is not None
    del view


def test_hardware_settings_result_is_a_copy(ql, link, workstation, watchdog):
    job = ql.control.GetHardwareSettingsJob()
    with watchdog():
        assert not link.do_job(job)
    first = job.get_job_result()
    assert type(first) is ql.HardwareSettings
    assert first.output_potentiostats[0].potentiostatic_polynomial.coefficients == [0.0, 1.0]
    first.sync_channels[0].unit = "mV"
    first.output_potentiostats = []
    second = job.get_job_result()
    assert second.sync_channels[0].unit == "V" and len(second.output_potentiostats) == 1
    assert "This job queries the current signal path measurement settings." in job.__init__.__doc__
    assert '"nc:33000:POT"' in job.__init__.__doc__
    assert "    :returns: object with the settings\n" in job.get_job_result.__doc__


def _settings_lists(ql):
    channels = [ql.Channel("MAIN:1:POT:U~VEX:1:VEX_U", "voltage", "V", ql.UserPolynomial([0.0, 1.0])),
                ql.Channel("MAIN:1:POT:I~VEX:1:VEX_I", "current", "A", ql.UserPolynomial([0.5, 2.0]))]
    impedances = [ql.ImpedanceConfiguration("MAIN:1:POT:U~VEX:1:VEX_U", "MAIN:1:POT:I~VEX:1:VEX_I", "Main cell")]
    return channels, impedances


def test_set_hardware_settings_construction_and_request(ql, testing):
    c = ql.control
    channels, impedances = _settings_lists(ql)
    pots = [ql.PotentiostatConfiguration("MAIN:1:POT", [0.0, 1.0], [0.1, 3.0])]
    expected = {
        "output_potentiostats": [{"uri": "MAIN:1:POT", "potentiostatic_polynomial": [0.0, 1.0],
                                  "galvanostatic_polynomial": [0.1, 3.0]}],
        "channels": [
            {"uri": "MAIN:1:POT:U~VEX:1:VEX_U", "dimension": "voltage", "unit": "V", "polynomial": [0.0, 1.0]},
            {"uri": "MAIN:1:POT:I~VEX:1:VEX_I", "dimension": "current", "unit": "A", "polynomial": [0.5, 2.0]}],
        "impedance_configurations": [{"numerator": "MAIN:1:POT:U~VEX:1:VEX_U",
                                      "denominator": "MAIN:1:POT:I~VEX:1:VEX_I", "impedance_name": "Main cell"}],
    }
    jobs = [c.SetHardwareSettingsJob(channels, impedances, pots),
            c.SetHardwareSettingsJob(output_potentiostats=tuple(pots), impedance_configurations=tuple(impedances),
                                     channels=tuple(channels))]
    named = c.SetHardwareSettingsJob(channels, impedances, ["MAIN:1:POT"])
    # Later changes to the arguments do not reach the jobs.
    channels[0].unit = "mV"
    channels.append(channels[0])
    pots[0].uri = "KRT:1:EXT2:POT"
    for job in jobs:
        assert isinstance(job, ql.AbstractMeasurementJob)
        request = sent(testing, job)
        assert request["do"] == "/job/start" and request["job"]["type"] == "set_hardware_settings"
        assert list(request["job"]["parameters"]) == list(expected)
        assert request["job"]["parameters"] == expected
        assert request["job"]["stop_conditions"] == [] and request["job"]["job_meta"] == {}
    pot = named.parameters.output_potentiostats
    assert len(pot) == 1 and pot[0].uri == "MAIN:1:POT"
    assert pot[0].potentiostatic_polynomial.coefficients == pot[0].galvanostatic_polynomial.coefficients == [0.0, 1.0]
    assert sent(testing, named)["job"]["parameters"]["output_potentiostats"] == [
        {"uri": "MAIN:1:POT", "potentiostatic_polynomial": [0.0, 1.0], "galvanostatic_polynomial": [0.0, 1.0]}]
    # Nothing is checked: empty lists and repeated channels go out as given.
    empty = c.SetHardwareSettingsJob([], [], [])
    assert sent(testing, empty)["job"]["parameters"] == {
        "output_potentiostats": [], "channels": [], "impedance_configurations": []}
    twice = c.SetHardwareSettingsJob([channels[1], channels[1]], [], [])
    assert [ch.uri for ch in twice.parameters.channels] == ["MAIN:1:POT:I~VEX:1:VEX_I"] * 2
    # Built from another job's parameters.
    copied = c.SetHardwareSettingsJob(settings=jobs[0].parameters)
    assert sent(testing, copied)["job"]["parameters"] == expected
    for bad_args, bad_kwargs in [
        ((channels, impedances), {}),
        ((channels, impedances, [pots[0], "MAIN:1:POT"]), {}),
        (("MAIN:1:POT:U", impedances, []), {}),
        ((channels, impedances, "MAIN:1:POT"), {}),
        ((None,), {}),
        ((), {"config": None}),
    ]:
        with pytest.raises(TypeError, match="incompatible constructor arguments"):
            c.SetHardwareSettingsJob(*bad_args, **bad_kwargs)
    with pytest.raises(TypeError, match="No constructor defined"):
        c.SetHardwareSettingsParametersPy()


def test_set_hardware_settings_parameters(ql, testing):
    c = ql.control
    channels, impedances = _settings_lists(ql)
    job = c.SetHardwareSettingsJob(channels, impedances, ["MAIN:1:POT"])
    parameters = job.parameters
    assert type(parameters) is c.SetHardwareSettingsParametersPy
    first, second = parameters.channels, parameters.channels
    assert first is not second and [x.uri for x in first] == [x.uri for x in second]
    first.append(first[0])
    assert len(parameters.channels) == 2
    parameters.channels = (channels[1],)
    parameters.impedance_configurations = []
    with pytest.raises(TypeError):
        parameters.output_potentiostats = ["MAIN:1:POT"]
    with pytest.raises(TypeError):
        parameters.channels = channels[0]
    assert [p.uri for p in parameters.output_potentiostats] == ["MAIN:1:POT"]
    request = sent(testing, job)["job"]["parameters"]
    assert [ch["uri"] for ch in request["channels"]] == ["MAIN:1:POT:I~VEX:1:VEX_I"]
    assert request["impedance_configurations"] == []
    other = c.SetHardwareSettingsJob([], [], [])
    other.parameters = job.parameters
    assert sent(testing, other)["job"]["parameters"] == request
    with pytest.raises(TypeError):
        other.parameters = c.GetHardwareSettingsJob().parameters
    assert c.SetHardwareSettingsJob.parameters.__doc__ == (
        "object with the parameters that were passed to the constructor of type "
        ":class:`quavel_link.control.SetHardwareSettingsParametersPy`")


def test_set_hardware_settings_docstrings(ql):
    doc = ql.control.SetHardwareSettingsJob.__init__.__doc__
    assert doc.count("    Set hardware settings for sampling job.\n") == 4
    assert "    Only the necessary channels should be measured, not simply all of them.\n" \
           "    As the sampling rate decreases slightly with each channel, less averaging can be performed.\n\n" \
           "    This class should be used in combination with the :class:`quavel_link.HardwareSettingsHelper` " \
           "class.\n" in doc
    assert "    :param channels:\n        * channels to be measured during the measurement\n" in doc
    assert "    :param output_potentiostats: potentiostat on which the measurement is to be output\n" in doc
    assert "    :param settings: object with the settings\n" in doc
    assert doc.count(".. collapse:: WebSocket JSON Example") == 1
    block = doc[doc.index("          {\n"):]
    example = json.loads(block[:block.index("\n          }\n") + 12])
    assert example["request_id"] == "set-hardware-settings-job-uuid-example"
    assert example["job"]["type"] == "set_hardware_settings"
    parameters = example["job"]["parameters"]
    assert list(parameters) == ["output_potentiostats", "channels", "impedance_configurations"]
    assert parameters["impedance_configurations"][0]["impedance_name"] == "Main cell"
    assert "[0E0, 1E0]" in block


def test_set_then_get_hardware_settings(ql, link, workstation, watchdog):
    c = ql.control
    channels, impedances = _settings_lists(ql)
    with watchdog():
        assert not link.do_job(c.SetHardwareSettingsJob(channels, impedances, ["KRT:1:EXT2:POT"]))
        request = workstation.wait_for_request("/job/start")
        assert request["job"]["type"] == "set_hardware_settings"
        query = c.GetHardwareSettingsJob()
        assert not link.do_job(query)
    settings = query.get_job_result()
    assert [ch.polynomial.coefficients for ch in settings.sync_channels] == [[0.0, 1.0], [0.5, 2.0]]
    assert [z.impedance_name for z in settings.impedance_configurations] == ["Main cell"]
    assert [p.uri for p in settings.output_potentiostats] == ["KRT:1:EXT2:POT"]


def test_set_hardware_settings_items_refer_to_the_stored_records(ql, link, workstation, watchdog):
    c = ql.control
    channels, impedances = _settings_lists(ql)
    pots = [ql.PotentiostatConfiguration("MAIN:1:POT", [0.0, 1.0], [0.1, 3.0])]
    job = c.SetHardwareSettingsJob(channels, impedances, pots)
    job.parameters.channels[0].unit = "mV"
    job.parameters.channels[1].polynomial.coefficients = [0.25, 4.0]
    job.parameters.impedance_configurations[0].impedance_name = "Cell"
    job.parameters.output_potentiostats[0].galvanostatic_polynomial = ql.UserPolynomial([0.0, 2.0])
    item = job.parameters.channels[1]
    assert item is job.parameters.channels[1] and item.polynomial.coefficients == [0.25, 4.0]
    # The arguments were copied: editing them changes nothing in the job.
    channels[1].unit = "kA"
    with watchdog():
        assert not link.do_job(job)
        sent_parameters = workstation.wait_for_request("/job/start")["job"]["parameters"]
    assert [(ch["unit"], ch["polynomial"]) for ch in sent_parameters["channels"]] == [("mV", [0.0, 1.0]),
                                                                                       ("A", [0.25, 4.0])]
    assert sent_parameters["impedance_configurations"][0]["impedance_name"] == "Cell"
    assert sent_parameters["output_potentiostats"] == [
        {"uri": "MAIN:1:POT", "potentiostatic_polynomial": [0.0, 1.0], "galvanostatic_polynomial": [0.0, 2.0]}]


def test_set_hardware_settings_items_outlive_a_replaced_list(ql, testing):
    c = ql.control
    channels, impedances = _settings_lists(ql)
    job = c.SetHardwareSettingsJob(channels, impedances, ["MAIN:1:POT"])
    item, polynomial = job.parameters.channels[0], job.parameters.channels[1].polynomial
    potentiostat = job.parameters.output_potentiostats[0]
    job.parameters.channels = [channels[1]]
    job.parameters = c.SetHardwareSettingsJob([], [], ["KRT:1:EXT2:POT"]).parameters
    del job
    gc.collect()
    # The items keep the records they showed, which no longer belong to the job.
    item.unit = "mV"
    assert (item.uri, item.unit) == ("MAIN:1:POT:U~VEX:1:VEX_U", "mV")
    assert polynomial.coefficients == [0.5, 2.0]
    assert potentiostat.uri == "MAIN:1:POT"
    job = c.SetHardwareSettingsJob(channels, impedances, ["MAIN:1:POT"])
    kept = job.parameters.channels[0]
    job.parameters.channels = [channels[1]]
    kept.unit = "mV"
    assert [ch["unit"] for ch in sent(testing, job)["job"]["parameters"]["channels"]] == ["A"]


def test_set_hardware_settings_items_edited_while_the_job_runs(ql, link, workstation, watchdog, testing):
    c = ql.control
    channels, impedances = _settings_lists(ql)
    job = c.SetHardwareSettingsJob(channels, impedances, ["MAIN:1:POT"])
    replacement = c.SetHardwareSettingsJob(channels, impedances, ["MAIN:1:POT"]).parameters
    workstation.load_script({"job_script": {"run_ms": 20}})
    stop = threading.Event()
    failures = []

    def edit():
        count = 0
        try:
            while not stop.is_set():
                count += 1
                parameters = job.parameters
                channel = parameters.channels[count % 2]
                channel.unit = "mV" * (count % 50)
                channel.polynomial.coefficients = [float(count)] * (count % 7 + 1)
                parameters.impedance_configurations[0].impedance_name = "cell" * (count % 40)
                parameters.output_potentiostats[0].potentiostatic_polynomial = ql.UserPolynomial([0.0, float(count)])
                if count % 10 == 0:
                    parameters.channels = channels
                if count % 25 == 0:
                    job.parameters = replacement
        except Exception as error:  # reported by the main thread
            failures.append(error)

    def serialize():
        while not stop.is_set():
            testing.job_start_request(job)

    threads = [threading.Thread(target=edit), threading.Thread(target=serialize)]
    for thread in threads:
        thread.start()
    try:
        with watchdog():
            for _ in range(10):
                assert not link.do_job(job)
    finally:
        stop.set()
        for thread in threads:
            thread.join(timeout=30)
    assert not any(thread.is_alive() for thread in threads)
    assert not failures
    units = [ch.unit for ch in job.parameters.channels]
    assert [ch["unit"] for ch in sent(testing, job)["job"]["parameters"]["channels"]] == units
