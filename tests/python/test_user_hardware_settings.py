"""User hardware settings and the helper's ready-made configurations, and sending them."""

import gc

import pytest

IDENTITY = [0.0, 1.0]
MAIN_U, MAIN_I = "MAIN:1:POT:U~VEX:1:VEX_U", "MAIN:1:POT:I~VEX:1:VEX_I"
SER_U, SER_I = "1234:POT:U~VEX:1:VEX_U", "1234:POT:I~VEX:1:VEX_I"
KRT_U, KRT_I = "KRT:1:EXT2:POT:U~VEX:1:VEX_U", "KRT:1:EXT2:POT:I~VEX:1:VEX_I"
CH2, CH3 = "VEX4:1:CH2~VEX4:1:ADC2", "VEX4:1:CH3~VEX4:1:ADC3"


def main_channels(u, i):
    return [(u, "voltage", "V", IDENTITY), (i, "current", "A", IDENTITY)]


def c12(ql):
    return ql.Vex4Connection(1, 2)


def scaled_c12(ql):
    return ql.Vex4Connection(1, 2, ql.UserPolynomial([0.5, 2.0]), unit="mA")


def pair(ql, name=""):
    return ql.Vex4ImpedanceConfiguration(ql.Vex4Connection(1, 3), ql.Vex4Connection(1, 2), name)


def typed_pair(ql):
    return ql.Vex4ImpedanceConfiguration(ql.Vex4Connection(1, 3, dimension="potential", unit="V"),
                                         ql.Vex4Connection(1, 2), "cell A")


# Static method, its arguments, then the channels (uri, dimension, unit, coefficients), the
# impedance configurations (numerator, denominator, name) and the output potentiostats it gives.
CONFIGURATIONS = [
    ("get_config_for_main_potentiostat", lambda ql: (),
     main_channels(MAIN_U, MAIN_I), [(MAIN_U, MAIN_I, "")], ["MAIN:1:POT"]),
    ("get_config_for_potentiostat", lambda ql: ("1234",),
     main_channels(SER_U, SER_I), [(SER_U, SER_I, "")], ["1234:POT"]),
    ("get_config_for_potentiostat", lambda ql: (ql.PotConnection(1, 2),),
     main_channels(KRT_U, KRT_I), [(KRT_U, KRT_I, "")], ["KRT:1:EXT2:POT"]),
    ("get_config_for_main_with_sync_voltage_channel", lambda ql: ([c12(ql)],),
     main_channels(MAIN_U, MAIN_I) + [(CH2, "voltage-VEX4-1-CH2", "V", IDENTITY)],
     [(MAIN_U, MAIN_I, ""), (CH2, MAIN_I, "VEX4-1-CH2")], ["MAIN:1:POT"]),
    # Duplicate connections: the channel once, but an impedance each.
    ("get_config_for_potentiostat_with_sync_voltage_channel", lambda ql: ("1234", [c12(ql), c12(ql)]),
     main_channels(SER_U, SER_I) + [(CH2, "voltage-VEX4-1-CH2", "V", IDENTITY)],
     [(SER_U, SER_I, ""), (CH2, SER_I, "VEX4-1-CH2"), (CH2, SER_I, "VEX4-1-CH2")], ["1234:POT"]),
    # ... except for this form, which keeps the channel twice.
    ("get_config_for_potentiostat_with_sync_voltage_channel",
     lambda ql: (ql.PotConnection(1, 2), (c12(ql), c12(ql))),
     main_channels(KRT_U, KRT_I) + [(CH2, "voltage-VEX4-1-CH2", "V", IDENTITY)] * 2,
     [(KRT_U, KRT_I, ""), (CH2, KRT_I, "VEX4-1-CH2"), (CH2, KRT_I, "VEX4-1-CH2")], ["KRT:1:EXT2:POT"]),
    ("get_config_for_main_with_sync_current_channel", lambda ql: ([scaled_c12(ql)],),
     main_channels(MAIN_U, MAIN_I) + [(CH2, "current-VEX4-1-CH2", "mA", [0.5, 2.0])],
     [(MAIN_U, MAIN_I, ""), (CH2, MAIN_U, "VEX4-1-CH2")], ["MAIN:1:POT"]),
    ("get_config_for_potentiostat_with_sync_current_channel", lambda ql: ("1234", [c12(ql), c12(ql)]),
     main_channels(SER_U, SER_I) + [(CH2, "current-VEX4-1-CH2", "A", IDENTITY)],
     [(SER_U, SER_I, ""), (CH2, SER_U, "VEX4-1-CH2"), (CH2, SER_U, "VEX4-1-CH2")], ["1234:POT"]),
    ("get_config_for_potentiostat_with_sync_current_channel",
     lambda ql: (ql.PotConnection(1, 2), [c12(ql), c12(ql)]),
     main_channels(KRT_U, KRT_I) + [(CH2, "current-VEX4-1-CH2", "A", IDENTITY)],
     [(KRT_U, KRT_I, ""), (CH2, KRT_U, "VEX4-1-CH2"), (CH2, KRT_U, "VEX4-1-CH2")], ["KRT:1:EXT2:POT"]),
    # The channels of the pairs in connection order, the impedances in list order.
    ("get_config_for_main_with_sync_channel_impedance", lambda ql: ([pair(ql)],),
     main_channels(MAIN_U, MAIN_I) + [(CH2, "VEX4-1-CH2", "", IDENTITY), (CH3, "VEX4-1-CH3", "", IDENTITY)],
     [(MAIN_U, MAIN_I, ""), (CH3, CH2, "VEX4-1-CH3/VEX4-1-CH2")], ["MAIN:1:POT"]),
    ("get_config_for_potentiostat_with_sync_channel_impedance", lambda ql: ("1234", [typed_pair(ql), pair(ql)]),
     main_channels(SER_U, SER_I) + [(CH2, "VEX4-1-CH2", "", IDENTITY), (CH3, "VEX4-1-CH3", "", IDENTITY)],
     [(SER_U, SER_I, ""), (CH3, CH2, "cell A"), (CH3, CH2, "VEX4-1-CH3/VEX4-1-CH2")], ["1234:POT"]),
    ("get_config_for_potentiostat_with_sync_channel_impedance",
     lambda ql: (ql.PotConnection(1, 2), [typed_pair(ql)]),
     main_channels(KRT_U, KRT_I) + [(CH2, "VEX4-1-CH2", "", IDENTITY), (CH3, "potential", "V", IDENTITY)],
     [(KRT_U, KRT_I, ""), (CH3, CH2, "cell A")], ["KRT:1:EXT2:POT"]),
]

CONSTANTS = [
    ("CHANNELS", "channels"), ("IMPEDANCE_CONFIGURATIONS", "impedance_configurations"),
    ("OUTPUT_POTENTIOSTATS", "output_potentiostats"), ("MAIN_POT", "MAIN:1:POT"), ("VEX_U", "VEX:1:VEX_U"),
    ("VEX_I", "VEX:1:VEX_I"), ("SEPARATOR", "~"), ("MAIN_POT_U_VEX_U", MAIN_U), ("MAIN_POT_I_VEX_I", MAIN_I),
]


def channels_of(settings):
    return [(c.uri, c.dimension, c.unit, c.polynomial.coefficients) for c in settings.channels]


def impedances_of(settings):
    return [(z.numerator, z.denominator, z.impedance_name) for z in settings.impedance_configurations]


def outputs_of(settings):
    pots = settings.output_potentiostats
    assert all(p.potentiostatic_polynomial.coefficients == p.galvanostatic_polynomial.coefficients == IDENTITY
               for p in pots)
    return [p.uri for p in pots]


@pytest.mark.parametrize("method, args, channels, impedances, outputs", CONFIGURATIONS,
                         ids=[f"{i + 1}-{c[0]}" for i, c in enumerate(CONFIGURATIONS)])
def test_helper_configurations(ql, method, args, channels, impedances, outputs):
    make = getattr(ql.HardwareSettingsHelper, method)
    settings = make(*args(ql))
    assert type(settings) is ql.UserHardwareSettings
    assert channels_of(settings) == channels
    assert impedances_of(settings) == impedances
    assert outputs_of(settings) == outputs
    # Every call builds new settings.
    again = make(*args(ql))
    again.channels[0].unit = "mV"
    assert settings.channels[0].unit != "mV"


def test_helper_class(ql):
    helper = ql.HardwareSettingsHelper
    for name, value in CONSTANTS:
        assert getattr(helper, name) == value
        with pytest.raises(AttributeError):
            setattr(helper, name, "x")
        assert getattr(helper, name) == value
    assert [n for n in vars(helper) if n.isupper()] == [n for n, _ in CONSTANTS]
    with pytest.raises(TypeError, match=": No constructor defined!$"):
        helper()
    # The serial-number overload with the main potentiostat's own path gives the main configuration.
    by_text = helper.get_config_for_potentiostat("MAIN:1:POT")
    main = helper.get_config_for_main_potentiostat()
    assert (channels_of(by_text), impedances_of(by_text)) == (channels_of(main), impedances_of(main))
    for call in (lambda: helper.get_config_for_potentiostat(1234),
                 lambda: helper.get_config_for_potentiostat(),
                 lambda: helper.get_config_for_main_with_sync_voltage_channel([ql.PotConnection(1, 2)]),
                 lambda: helper.get_config_for_main_with_sync_channel_impedance([ql.Vex4Connection(1, 2)]),
                 lambda: helper.get_config_for_potentiostat_with_sync_current_channel("1234", "VEX4"),
                 lambda: helper.get_config_for_potentiostat_with_sync_current_channel(None, [])):
        with pytest.raises(TypeError, match="incompatible function arguments"):
            call()


def test_helper_docstrings(ql):
    helper = ql.HardwareSettingsHelper
    summaries = {
        "get_config_for_main_potentiostat": ["Get the default configuration"],
        "get_config_for_potentiostat": [
            "Get the default configuration for a potentiostat with a specific serialnumber.",
            "Get the default configuration for a potentiostat at a specific KRT slot."],
        "get_config_for_main_with_sync_voltage_channel": [
            "Get the default configuration for the main potentiostat with VEX4 channels."],
        "get_config_for_potentiostat_with_sync_current_channel": [
            "Get the default configuration for a potentiostat with a specific serialnumber and VEX4 channels."] * 2,
        "get_config_for_main_with_sync_channel_impedance": [
            "Get the default configuration for the main potentiostat with impedance between VEX4 channels."],
    }
    for name, lines in summaries.items():
        doc = getattr(helper, name).__doc__
        for line in lines:
            assert f"\n    {line}\n\n" in doc
        assert doc.count("    :returns: object with the settings\n") == len(lines)
        assert doc.count("the impedance is calculated from the two channels") == len(lines)
    doc = helper.get_config_for_potentiostat_with_sync_voltage_channel.__doc__
    assert "    :param pot_serial_number: serialnumber of the potentiostat as a string\n" in doc
    assert "    :param pot_connection: slot of the potentiostat on the KRT card with card index and slot number\n" in doc
    assert "    :param connections: list with VEX4 connections with card index and connector number\n" in doc


def test_user_hardware_settings_construction(ql):
    channels = [ql.Channel(MAIN_U, "voltage", "V", ql.UserPolynomial([0.0, 1.0]))]
    impedances = [ql.ImpedanceConfiguration(MAIN_U, MAIN_I)]
    pots = [ql.PotentiostatConfiguration("MAIN:1:POT")]
    by_position = ql.UserHardwareSettings(channels, impedances, pots)
    by_keyword = ql.UserHardwareSettings(output_potentiostats=tuple(pots), channels=tuple(channels),
                                         impedance_configurations=impedances)
    channels[0].unit = "mV"
    channels.append(channels[0])
    for settings in (by_position, by_keyword):
        assert channels_of(settings) == [(MAIN_U, "voltage", "V", IDENTITY)]
        assert impedances_of(settings) == [(MAIN_U, MAIN_I, "")]
        assert outputs_of(settings) == ["MAIN:1:POT"]
    empty = ql.UserHardwareSettings([], [], [])
    assert (empty.channels, empty.impedance_configurations, empty.output_potentiostats) == ([], [], [])
    for args in [(channels, impedances), (), (channels, impedances, ["MAIN:1:POT"]), (impedances, channels, pots),
                 (MAIN_U, impedances, pots), (channels, impedances, None)]:
        with pytest.raises(TypeError, match="incompatible constructor arguments"):
            ql.UserHardwareSettings(*args)
    assert "\n    Class which contains the information about the sampling configuration to be set\n" in \
           ql.UserHardwareSettings.__init__.__doc__
    assert ql.UserHardwareSettings.channels.__doc__ == (
        "The channels to be measured during the measurement. asynchron and synchron channels together these are "
        "automatically split.")


def test_user_hardware_settings_lists(ql):
    settings = ql.HardwareSettingsHelper.get_config_for_main_potentiostat()
    # Items refer into the settings; the lists themselves are new on every read.
    first, second = settings.channels, settings.channels
    assert first is not second
    first[1].unit = "mA"
    first[1].polynomial.coefficients = [0.0, 2.0]
    settings.output_potentiostats[0].uri = "KRT:1:EXT2:POT"
    first.append(first[0])
    settings.impedance_configurations.clear()
    assert channels_of(settings)[1] == (MAIN_I, "current", "mA", [0.0, 2.0])
    assert len(settings.channels) == 2 and len(settings.impedance_configurations) == 1
    assert settings.output_potentiostats[0].uri == "KRT:1:EXT2:POT"
    # Assigning stores copies.
    replacement = [ql.ImpedanceConfiguration(MAIN_I, MAIN_U, "admittance")]
    settings.impedance_configurations = replacement
    replacement[0].impedance_name = "changed"
    assert impedances_of(settings) == [(MAIN_I, MAIN_U, "admittance")]
    with pytest.raises(TypeError):
        settings.channels = [ql.PotConnection(1, 2)]
    with pytest.raises(TypeError):
        settings.output_potentiostats = "MAIN:1:POT"
    assert len(settings.channels) == 2 and outputs_of(settings) == ["KRT:1:EXT2:POT"]


def test_user_hardware_settings_methods(ql):
    settings = ql.HardwareSettingsHelper.get_config_for_main_potentiostat()
    extra = ql.Channel("MAIN:1:TEMP", "temperature", "degC", ql.UserPolynomial([0.5, 2.0]))
    settings.add_channel(extra)
    settings.add_channel(channel=extra)
    extra.unit = "K"
    settings.channels.append(extra)
    assert [c.unit for c in settings.channels] == ["V", "A", "degC", "degC"]
    settings.add_channel(settings.channels[0])
    settings.remove_duplicates_from_channels()
    assert [c.uri for c in settings.channels] == [MAIN_U, MAIN_I, "MAIN:1:TEMP"]
    assert impedances_of(settings) == [(MAIN_U, MAIN_I, "")]

    settings.add_sync_current_channel([ql.Vex4Connection(2, 1)])
    settings.add_sync_voltage_channel(connections=(ql.Vex4Connection(2, 4, unit="mV"),))
    assert channels_of(settings)[3:] == [("VEX4:2:CH1~VEX4:2:ADC1", "current-VEX4-2-CH1", "A", IDENTITY),
                                         ("VEX4:2:CH4~VEX4:2:ADC4", "voltage-VEX4-2-CH4", "mV", IDENTITY)]
    assert impedances_of(settings)[1:] == [("VEX4:2:CH1~VEX4:2:ADC1", MAIN_U, "VEX4-2-CH1"),
                                           ("VEX4:2:CH4~VEX4:2:ADC4", MAIN_I, "VEX4-2-CH4")]
    # Without a potentiostat channel to pair with, the denominators stay empty.
    bare = ql.UserHardwareSettings([], [], [])
    bare.add_sync_voltage_channel([ql.Vex4Connection(1, 2), ql.Vex4Connection(1, 3)])
    assert [c.uri for c in bare.channels] == [CH2, CH3]
    assert impedances_of(bare) == [(CH2, "", "VEX4-1-CH2"), (CH3, "", "VEX4-1-CH3")]
    for call in (lambda: bare.add_channel(ql.PotConnection(1, 2)), lambda: bare.add_sync_current_channel([1]),
                 lambda: bare.add_sync_voltage_channel(ql.Vex4Connection(1, 2))):
        with pytest.raises(TypeError):
            call()
    assert len(bare.channels) == 2
    doc = ql.UserHardwareSettings.add_channel.__doc__
    assert "    Adding a channel to the configuration.\n" in doc
    assert "    config.channels.append(...) which does not work due to copy semantics.\n" in doc
    assert "With the added channels, an impedance is calculated with the main voltage channel." in \
           ql.UserHardwareSettings.add_sync_current_channel.__doc__


def test_items_survive_changes_of_their_list(ql):
    # Each method rebuilds or grows a list that items read earlier point into.
    settings = ql.HardwareSettingsHelper.get_config_for_main_potentiostat()
    channel, impedance = settings.channels[1], settings.impedance_configurations[0]
    polynomial = channel.polynomial
    # A list that a method leaves as it was keeps its items referring into the settings.
    output = settings.output_potentiostats[0]
    settings.remove_duplicates_from_channels()
    settings.add_channel(ql.Channel("MAIN:1:TEMP", "temperature", "degC", ql.UserPolynomial([1.0])))
    channel.dimension = "I"
    output.uri = "KRT:1:EXT2:POT"
    assert settings.output_potentiostats[0].uri == "KRT:1:EXT2:POT"
    assert settings.channels[1].dimension == "current" and channel.dimension == "I"
    for _ in range(20):
        settings.add_channel(ql.Channel("MAIN:1:TEMP", "temperature", "degC", ql.UserPolynomial([1.0] * 50)))
    settings.add_sync_current_channel([ql.Vex4Connection(1, k) for k in range(20)])
    settings.remove_duplicates_from_channels()
    settings.channels = []
    del settings
    gc.collect()
    assert (channel.uri, channel.dimension, polynomial.coefficients) == (MAIN_I, "I", IDENTITY)
    assert impedance.numerator == MAIN_U
    channel.unit = "mA"
    assert channel.unit == "mA"


def test_set_hardware_settings_job_from_config(ql, testing):
    c = ql.control
    config = ql.HardwareSettingsHelper.get_config_for_potentiostat(ql.PotConnection(1, 2))
    config.add_channel(config.channels[0])
    jobs = [c.SetHardwareSettingsJob(config), c.SetHardwareSettingsJob(config=config)]
    # The job took copies: later changes to the settings do not reach it.
    config.channels[0].unit = "mV"
    config.output_potentiostats = []
    config.add_sync_current_channel([ql.Vex4Connection(1, 2)])
    for job in jobs:
        parameters = job.parameters
        assert [ch.uri for ch in parameters.channels] == [KRT_U, KRT_I, KRT_U]
        assert [ch.unit for ch in parameters.channels] == ["V", "A", "V"]
        assert [(z.numerator, z.denominator) for z in parameters.impedance_configurations] == [(KRT_U, KRT_I)]
        assert [p.uri for p in parameters.output_potentiostats] == ["KRT:1:EXT2:POT"]
    assert testing.job_start_request(jobs[0]) == testing.job_start_request(jobs[1])
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        c.SetHardwareSettingsJob(config=ql.HardwareSettingsHelper)
    doc = c.SetHardwareSettingsJob.__init__.__doc__
    assert ("    The :class:`quavel_link.HardwareSettingsHelper` class returns a :class:`quavel_link.UserHardwareSettings` "
            "object, which can be passed to this class.\n\n    :param config: object with the settings\n") in doc
    assert doc.index(":param config:") > doc.index(":param output_potentiostats:")


def test_send_helper_config_to_the_workstation(ql, link, workstation, watchdog):
    config = ql.HardwareSettingsHelper.get_config_for_main_with_sync_current_channel(
        [ql.Vex4Connection(1, 2, ql.UserPolynomial([0.25, -2.0]), unit="mA")])
    job = ql.control.SetHardwareSettingsJob(config)
    with watchdog():
        error = link.do_job(job)
        assert not error, str(error)
        request = workstation.wait_for_request("/job/start")
        query = ql.control.GetHardwareSettingsJob()
        assert not link.do_job(query)
    identity = [0.0, 1.0]
    assert request["do"] == "/job/start"
    assert request["job"] == {
        "type": "set_hardware_settings",
        "parameters": {
            "output_potentiostats": [{"uri": "MAIN:1:POT", "potentiostatic_polynomial": identity,
                                      "galvanostatic_polynomial": identity}],
            "channels": [
                {"uri": MAIN_U, "dimension": "voltage", "unit": "V", "polynomial": identity},
                {"uri": MAIN_I, "dimension": "current", "unit": "A", "polynomial": identity},
                {"uri": CH2, "dimension": "current-VEX4-1-CH2", "unit": "mA", "polynomial": [0.25, -2.0]}],
            "impedance_configurations": [
                {"numerator": MAIN_U, "denominator": MAIN_I, "impedance_name": ""},
                {"numerator": CH2, "denominator": MAIN_U, "impedance_name": "VEX4-1-CH2"}],
        },
        "stop_conditions": [],
        "job_meta": {},
    }
    assert isinstance(request["request_id"], str) and request["request_id"]
    adopted = query.get_job_result()
    assert [ch.uri for ch in adopted.sync_channels] == [MAIN_U, MAIN_I, CH2]
    assert [z.impedance_name for z in adopted.impedance_configurations] == ["", "VEX4-1-CH2"]
