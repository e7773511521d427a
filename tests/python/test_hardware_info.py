"""The device tree from Python: its classes, the urn/url lookups and its list attributes."""

import gc
from pathlib import Path

import pytest

FIXTURES = Path(__file__).resolve().parents[1] / "fixtures" / "measurement_files"
CLASSES = ["BandwidthRange", "CurrentRange", "VoltageRange", "ComplianceRange", "GainRange", "FilterRange",
           "PathInfo", "PotentiostatInfo", "CardInfo", "HardwareInfo"]


@pytest.fixture
def from_file(ql):
    result = ql.xml.QXmlImporter().import_from_file_as_measurement(FIXTURES / "version4.xml")
    assert not isinstance(result, ql.ErrorObject), str(result)
    return result.object.get_hardware_info()


@pytest.fixture
def from_device(ql, link, watchdog):
    job = ql.control.GetHardwareInfoJob()
    with watchdog():
        error = link.do_job(job)
    assert not error, str(error)
    return job.get_job_result()


def test_device_tree_of_the_workstation(ql, from_device):
    info = from_device
    assert type(info) is ql.HardwareInfo
    assert type(info.workstation) is ql.WorkstationInfo and info.workstation.serial_number == "TQ8-SIM-0001"

    paths = info.paths
    assert [type(p) for p in paths] == [ql.PathInfo] * 5
    assert [p.url for p in paths][:2] == ["MAIN:1:POT:U~VEX:1:VEX_U", "MAIN:1:POT:I~VEX:1:VEX_I"]
    first = paths[0]
    assert (first.urn, first.sampling, first.source, first.relevance) == ("354530:U", "sync", "MAIN:1:POT", 1.0)
    assert [(type(g), g.index, g.enabled, g.nominal_gain) for g in first.gain_ranges] == [
        (ql.GainRange, 0, True, 1.0), (ql.GainRange, 1, True, 10.0), (ql.GainRange, 2, True, 100.0)]
    assert [(type(f), f.index, f.enabled, f.frequency) for f in first.filter_ranges] == [
        (ql.FilterRange, 0, True, 10.0), (ql.FilterRange, 1, True, 1e3), (ql.FilterRange, 2, True, 1e5)]

    pots = info.potentiostats
    assert [(p.url, p.urn, p.identifier, p.serialnumber) for p in pots] == [
        ("MAIN:1:POT", "354530:POT", "TQ8 main", "354530"), ("KRT:1:EXT2:POT", "354531:POT", "KN2x2", "354531")]
    main = pots[0]
    assert (main.software, main.has_calibration_data, main.dac_resolution) == ("3.2.1", True, 24)
    currents = main.current_ranges
    assert all(type(c) is ql.CurrentRange for c in currents) and len(currents) == 10
    assert (currents[3].index, currents[3].current, currents[3].resistance) == (3, 1e-6, 1e6)
    assert [(type(v), v.index, v.voltage) for v in main.voltage_ranges] == [
        (ql.VoltageRange, 0, 1.0), (ql.VoltageRange, 1, 4.0), (ql.VoltageRange, 2, 10.0)]
    assert [(type(c), c.index, c.compliance) for c in main.compliance_ranges] == [
        (ql.ComplianceRange, 0, 10.0), (ql.ComplianceRange, 1, 30.0)]
    bandwidths = main.bandwidth_ranges
    assert [(type(b), b.index) for b in bandwidths] == [(ql.BandwidthRange, i) for i in range(4)]
    # The records' enabled flags of these two range kinds stay on the C++ side.
    for hidden in (bandwidths[0], currents[0]):
        with pytest.raises(AttributeError):
            hidden.enabled

    assert [(c.name, c.symbol, c.serialnumber, c.firmware, c.hardware) for c in info.cards] == [
        ("KRT", "KRT:1", "77001", "1.4", "B"), ("VEX4", "VEX4:1", "77002", "2.0", "A")]
    assert all(type(c) is ql.CardInfo for c in info.cards)

    assert info.convert_urn_to_url("354531:POT") == "KRT:1:EXT2:POT"
    assert info.convert_url_to_urn("VEX4:1:CH2~VEX4:1:ADC2") == "VEX4-1-CH2"
    assert info.constains_urn(urn="354530:I") and info.constains_url(url="MAIN:1:POT")
    assert not info.constains_url("main:1:pot") and info.convert_url_to_urn("MAIN:1:POT ") == ""


def test_device_tree_of_a_measurement_file(ql, from_file):
    info = from_file
    assert (info.workstation.serial_number, info.workstation.model_name) == ("SN", "TQ8")
    [path] = info.paths
    assert (path.url, path.urn, path.sampling, path.source, path.relevance) == ("/a", "a", "s", "x", 0.1)
    [gain] = path.gain_ranges
    assert (gain.index, gain.enabled, gain.nominal_gain) == (1, True, 10.0)
    assert path.filter_ranges == [] and info.potentiostats == []
    [card] = info.cards
    assert (card.name, card.symbol, card.serialnumber, card.firmware, card.hardware) == ("n", "s", "1", "f", "h")
    assert info.constains_urn("a") and info.convert_urn_to_url("a") == "/a" and info.convert_url_to_urn("/a") == "a"
    # Cards and the workstation are never searched.
    assert not info.constains_urn("n") and not info.constains_url("s") and info.convert_urn_to_url("SN") == ""


def test_classes_have_no_constructor(ql):
    for name in CLASSES:
        with pytest.raises(TypeError, match="No constructor defined!$"):
            getattr(ql, name)()


def make_path(template, url, urn):
    # Items are views; assigning them to a list stores copies, so one template serves many paths.
    template.url, template.urn = url, urn
    return template


def test_lookup_order_and_edge_cases(ql, from_device):
    info = from_device
    paths = info.paths
    pots = info.potentiostats
    # A urn that a path and a potentiostat both hold resolves to the path; two equal urls to the
    # first path.
    paths[3].urn = "354530:POT"
    paths[1].url = paths[0].url
    assert info.convert_urn_to_url("354530:POT") == "VEX4:1:CH1~VEX4:1:ADC1"
    assert info.convert_url_to_urn("MAIN:1:POT:U~VEX:1:VEX_U") == "354530:U"
    # An empty text matches an empty notation, a path's before a potentiostat's.
    assert not info.constains_urn("") and info.convert_urn_to_url("") == ""
    pots[1].urn = ""
    assert info.constains_urn("") and info.convert_urn_to_url("") == "KRT:1:EXT2:POT"
    paths[4].urn = ""
    assert info.convert_urn_to_url("") == "VEX4:1:CH2~VEX4:1:ADC2"
    for method in (info.constains_urn, info.constains_url, info.convert_urn_to_url, info.convert_url_to_urn):
        with pytest.raises(TypeError):
            method(5)
        with pytest.raises(TypeError):
            method()

    info.paths = []
    info.potentiostats = ()
    for text in ("", "354530:POT", "MAIN:1:POT"):
        assert not info.constains_urn(text) and not info.constains_url(text)
        assert info.convert_urn_to_url(text) == "" and info.convert_url_to_urn(text) == ""
    assert len(info.cards) == 2


def test_list_items_are_references_and_assignments_copies(ql, from_file):
    info = from_file
    item = info.paths[0]
    item.urn = "renamed"
    assert info.constains_urn("renamed") and info.paths[0].urn == "renamed"
    item.gain_ranges[0].nominal_gain = 20.0
    assert info.paths[0].gain_ranges[0].nominal_gain == 20.0

    # Changing the returned list changes nothing; assigning it stores copies of its items.
    listed = info.paths
    listed.append(listed[0])
    assert len(info.paths) == 1
    info.paths = listed
    assert len(info.paths) == 2
    # The items of the assigned list were views of the replaced path: they keep it, detached.
    listed[1].url = "/b"
    assert [p.url for p in info.paths] == ["/a", "/a"] and listed[0].url == "/b"
    stored = info.paths
    stored[0].url = "/b"
    stored[1].url = "/c"
    assert [p.url for p in info.paths] == ["/b", "/c"]

    # Items taken before a replacement stay usable and keep their values.
    gain = stored[0].gain_ranges[0]
    path = stored[0]
    info.paths = [stored[1]]
    gc.collect()
    assert [p.url for p in info.paths] == ["/c"]
    assert path.url == "/b" and gain.nominal_gain == 20.0
    path.gain_ranges = []
    assert gain.nominal_gain == 20.0 and path.gain_ranges == []
    gain.index = 7
    assert info.paths[0].gain_ranges[0].index == 1


def test_items_keep_their_owner_alive(ql):
    def first_gain():
        result = ql.xml.QXmlImporter().import_from_file_as_measurement(FIXTURES / "version4.xml")
        return result.object.get_hardware_info().paths[0].gain_ranges[0], result.object.get_hardware_info().workstation

    gain, workstation = first_gain()
    gc.collect()
    assert gain.nominal_gain == 10.0 and workstation.serial_number == "SN"


def test_assignment_rules(ql, from_file, from_device):
    info = from_file
    card = info.cards[0]
    for value in (2**31, -2**31 - 1, 1.5, "1"):
        with pytest.raises(TypeError):
            info.paths[0].gain_ranges[0].index = value
    info.paths[0].gain_ranges[0].index = 2**31 - 1
    assert info.paths[0].gain_ranges[0].index == 2**31 - 1
    with pytest.raises(TypeError):
        card.name = 5

    # A list is stored whole or not at all; texts are not sequences of items.
    for value in ([card, 5], "ab", b"ab", [info.paths[0]], None):
        with pytest.raises(TypeError):
            info.cards = value
    assert [c.name for c in info.cards] == ["n"]
    info.cards = (card, from_device.cards[1])
    assert [c.name for c in info.cards] == ["n", "VEX4"]

    # workstation is a view; assigning one copies it into the stored record.
    before = info.workstation
    again = info.workstation
    assert (before.serial_number, again.serial_number) == ("SN", "SN")
    info.workstation = from_device.workstation
    assert before.serial_number == "TQ8-SIM-0001" and info.workstation.serial_number == "TQ8-SIM-0001"
    with pytest.raises(TypeError):
        info.workstation = card


def test_docstrings(ql):
    assert ql.FilterRange.frequency.__doc__ == "maximum impedance frequnecy"
    assert ql.PathInfo.sampling.__doc__.startswith("\n    Sampling type of the path:\n")
    assert ql.PathInfo.gain_ranges.__doc__.rstrip().endswith(
        "    The user does not have to adjust anything on the gains.")
    assert ql.HardwareInfo.paths.__doc__ == "list of :class:`quavel_link.PathInfo` objects"
    assert "\n    Verify that the object contains the urn.\n" in ql.HardwareInfo.constains_urn.__doc__
