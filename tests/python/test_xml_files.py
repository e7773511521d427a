"""Measurement files from Python: file information, measurements, the exporter and the importer."""

import gc
import math
import os
from pathlib import Path

import pytest

from test_datasets import CURRENT, TIME, VOLTAGE, header_json

FIXTURES = Path(__file__).resolve().parents[1] / "fixtures" / "measurement_files"
CV_PARAMETERS = dict(start_value=0.0, first_vertex=0.6, second_vertex=-0.2, end_value=0.0, scan_rate=0.1,
                     output_data_rate=20.0, num_cycles=1.0, autorange=True, current_range=1e-3,
                     turn_limit_check=False, upper_turn_boundary=0.0, lower_turn_boundary=0.0, step_height=0.001,
                     ir_drop=0.0)
SWEEP = dict(bias=0.0, min_frequency=100.0, max_frequency=100000.0, start_frequency=10000.0,
             points_per_decade_upper=3, points_per_decade_lower=2, pre_duration=0.0, pre_waves=0,
             meas_duration=0.0, meas_waves=2, amplitude=0.01)


@pytest.fixture(scope="module")
def xml(ql):
    return ql.xml


def imported(ql, result, cls):
    assert not isinstance(result, ql.ErrorObject), str(result)
    assert type(result.object).__name__ == cls
    return result.object


def same(a, b):
    return len(a) == len(b) and all(x == y or (math.isnan(x) and math.isnan(y)) for x, y in zip(a, b))


def fixture_with_version(tmp_path, version):
    text = (FIXTURES / "version4.xml").read_text(encoding="utf-8")
    path = tmp_path / f"version{version}.xml"
    path.write_text(text.replace("<file-version>4</file-version>", f"<file-version>{version}</file-version>"),
                    encoding="utf-8")
    return path


@pytest.fixture
def fixture_measurement(ql, xml):
    return imported(ql, xml.QXmlImporter().import_from_file_as_measurement(FIXTURES / "version4.xml"), "Measurement")


@pytest.fixture
def dc(testing):
    import struct

    tracks = [[0.0, 0.5, 1.0], [0.1, 0.2, 0.3], [1e-6, -2e-6, 3e-6]]
    values = [v for t in tracks for v in t]
    return testing.dc_dataset_from_payload(header_json([TIME, VOLTAGE, CURRENT]),
                                           struct.pack("<%dd" % len(values), *values), '{"job_id": "dc-1"}')


@pytest.fixture
def eis(ql, xml):
    measurement = imported(ql, xml.QXmlImporter().import_from_file(FIXTURES / "version3.xml"), "Measurement")
    dataset, = measurement.get_datasets()
    assert type(dataset).__name__ == "EisDataset"
    return dataset


# ---------------------------------------------------------------- classes


def test_classes_constants_and_defaults(ql, xml):
    info = xml.QuavelFileInfo()
    assert info.file_version == xml.QuavelFileInfo.INVALID_FILE_VERSION == 0
    assert xml.QuavelFileInfo.XML_ELEMENT_NAME == "quavel-fileinfo" == info.XML_ELEMENT_NAME
    assert [info.type, info.creation_timestamp, info.generator, info.generator_version, info.comment] == [""] * 5
    with pytest.raises(TypeError):
        info.file_version = -1
    with pytest.raises(TypeError):
        info.file_version = 1.5
    info.file_version, info.comment = 2**64 - 1, "é"
    assert (info.file_version, info.comment) == (2**64 - 1, "é")

    measurement = xml.Measurement()
    assert measurement.get_datasets() == [] and measurement.get_hardware_info() is None
    assert isinstance(measurement, xml.XmlSerializable) and isinstance(info, xml.XmlSerializable)
    for cls in (xml.ImportedFile, ql.HardwareInfo):
        with pytest.raises(TypeError, match="No constructor defined!$"):
            cls()
    assert xml.ImportedFile.__doc__.startswith("\n    An object read from a Quavel XML file")
    assert "Returned by every :class:`quavel_link.xml.QXmlImporter` import method." in xml.ImportedFile.__doc__

    options = xml.ExportOptions()
    assert (options.generator, options.generator_version, options.compact_xml) == ("lib_quavel_link", "0.1", False)
    with pytest.raises(TypeError):
        xml.ExportOptions("x")
    assert xml.QXmlExporter.get_file_version() == 4 == xml.XmlFormatVersion.CURRENT
    assert xml.QXmlExporter.__init__.__doc__.count("Options are per instance - there is no process-wide state")


def test_measurement_constructors_share_and_append_copies(ql, xml, dc, eis, fixture_measurement, testing):
    hardware = fixture_measurement.get_hardware_info()
    assert type(hardware) is ql.HardwareInfo

    for args in ((eis,), (dc,), (hardware, eis), (hardware, dc)):
        kwargs = dict(zip(("hardware_info", "dataset") if len(args) == 2 else ("dataset",), args))
        measurement = xml.Measurement(**kwargs)
        datasets = measurement.get_datasets()
        assert len(datasets) == 1 and datasets[0] is args[-1]
        assert (measurement.get_hardware_info() is None) == (len(args) == 1)
    assert xml.Measurement(hardware_info=hardware).get_datasets() == []

    for bad in (None, testing.job_info_from_json("{}"), "x"):
        with pytest.raises(TypeError):
            xml.Measurement(dataset=bad)
        with pytest.raises(TypeError):
            xml.Measurement().append_dataset(bad)
    with pytest.raises(TypeError):
        xml.Measurement(hardware_info=None)

    shared = xml.Measurement(dataset=dc)
    copied = xml.Measurement()
    copied.append_dataset(dc)
    copied.append_dataset(eis)
    first, second = copied.get_datasets(), copied.get_datasets()
    assert first is not second and first[0] is second[0] and first[0] is not dc
    assert [type(d).__name__ for d in first] == ["DcDataset", "EisDataset"]
    first.pop()
    assert len(copied.get_datasets()) == 2

    assert dc.append(dc) is True
    assert shared.get_datasets()[0].get_row_count() == 6
    assert copied.get_datasets()[0].get_row_count() == 3

    # The hardware information goes in and out as copies.
    exporter = xml.QXmlExporter()
    measurement = xml.Measurement()
    measurement.set_hardware_info(hardware)
    assert "<hardware-info>" in exporter.serialize(measurement)
    assert measurement.get_hardware_info() is not measurement.get_hardware_info()

    # The datasets outlive the measurement that handed them out.
    datasets = copied.get_datasets()
    del copied
    gc.collect()
    assert datasets[0].get_row_count() == 3


# ---------------------------------------------------------------- round trips


def run_job(ql, link, job):
    error = link.do_job(job)
    assert not error, str(error)
    dataset = link.get_job_result_data(job)
    assert not isinstance(dataset, ql.ErrorObject), str(dataset)
    return dataset


def test_round_trips_of_job_results(ql, xml, link, workstation, watchdog, tmp_path):
    rows = [[0.1 * k, math.sin(k) / 3, 1e-6 * k - 2.5e-7] for k in range(40)]
    workstation.load_script({"job_scripts": [{"result_measurement": {
        "kind": "DC", "measurement_type": "cv", "measurement_type_short": "CV",
        "columns": [["time", "s"], ["voltage", "V"], ["current", "A"]], "rows": rows}}]})
    with watchdog():
        cv = run_job(ql, link, ql.meas.CvJob(**CV_PARAMETERS, meta_data={"sample": "xml"}))
        spectrum = run_job(ql, link, ql.meas.EisGenerateJob(**SWEEP))
    assert type(cv).__name__ == "DcDataset" and type(spectrum).__name__ == "EisDataset"

    exporter = xml.QXmlExporter("round trip", "7.1")
    importer = xml.QXmlImporter()
    for dataset, typed in ((cv, importer.import_from_file_as_dc_dataset),
                           (spectrum, importer.import_from_file_as_eis_dataset)):
        path = tmp_path / f"{type(dataset).__name__}.xml"
        assert not exporter.save_as_file_standalone(dataset, path, "from the simulator")
        result = importer.import_from_file(path)
        back = imported(ql, result, type(dataset).__name__)
        assert (result.file_info.generator, result.file_info.generator_version) == ("round trip", "7.1")
        assert (result.file_info.comment, result.file_info.file_version) == ("from the simulator", 4)
        assert exporter.serialize(back) == exporter.serialize(dataset)
        assert back.get_job_info().get_job_id() == dataset.get_job_info().get_job_id()
        assert back.get_row_count() == dataset.get_row_count()
        assert type(typed(path).object) is type(dataset)
        from_memory = importer.import_from_memory(path.read_bytes())
        assert exporter.serialize(from_memory.object) == exporter.serialize(dataset)
    back = importer.import_from_file_as_dc_dataset(tmp_path / "DcDataset.xml").object
    assert back.get_dc_tracks() == cv.get_dc_tracks() and back.get_dc_dimensions() == ["time", "voltage", "current"]
    back = importer.import_from_file_as_eis_dataset(tmp_path / "EisDataset.xml").object
    assert back.get_impedances_names() == spectrum.get_impedances_names()
    for name in spectrum.get_impedances_names():
        assert back.get_impedance_data_by_name(name).get_calculated_spectra() == \
            spectrum.get_impedance_data_by_name(name).get_calculated_spectra()
    assert back.get_wave_for_row("voltage", 1) == spectrum.get_wave_for_row("voltage", 1)

    # Both results and the workstation's description in one file.
    hardware = importer.import_from_file_as_measurement(FIXTURES / "version4.xml").object.get_hardware_info()
    measurement = xml.Measurement(hardware_info=hardware, dataset=cv)
    measurement.append_dataset(spectrum)
    path = tmp_path / "both.xml"
    assert not exporter.save_as_file_standalone(measurement, path)
    back = imported(ql, importer.import_from_file_as_measurement(path), "Measurement")
    assert [type(d).__name__ for d in back.get_datasets()] == ["DcDataset", "EisDataset"]
    assert exporter.serialize(back) == exporter.serialize(measurement)
    text = exporter.serialize(back)
    assert 'serial_number="SN"' in text and "<hardware-info>" in text


def test_fixture_measurement_round_trip(ql, xml, fixture_measurement, tmp_path):
    exporter, importer = xml.QXmlExporter(), xml.QXmlImporter()
    assert fixture_measurement.get_hardware_info() is not None
    assert [type(d).__name__ for d in fixture_measurement.get_datasets()] == ["DcDataset"]
    path = tmp_path / "again.xml"
    assert not exporter.save_as_file_standalone(fixture_measurement, path, "again")
    back = imported(ql, importer.import_from_file(path), "Measurement")
    assert exporter.serialize(back) == exporter.serialize(fixture_measurement)
    for version in (1, 2, 3):
        result = importer.import_from_file(FIXTURES / f"version{version}.xml")
        assert result.file_info.file_version == version and result.object is not None


def test_file_info_of_unsupported_versions(ql, xml, tmp_path):
    importer = xml.QXmlImporter()
    for version in (0, 5):
        path = fixture_with_version(tmp_path, version)
        info = importer.read_file_info(path)
        assert type(info) is xml.QuavelFileInfo
        assert (info.file_version, info.type, info.comment) == (version, "quavel-measurement", "hand made")
        assert not xml.XmlFormatVersion.is_supported(info.file_version)
        calls = [importer.import_from_file, importer.import_from_file_as_measurement,
                 importer.import_from_file_as_dc_dataset, importer.import_from_file_as_eis_dataset]
        results = [call(path) for call in calls]
        results.append(importer.import_from_memory(path.read_bytes()))
        results.append(importer.import_from_memory_as_measurement(path.read_bytes()))
        for result in results:
            assert isinstance(result, ql.ErrorObject)
            assert result.get_error_code_enum() == ql.ErrorCodeEnum.FILE_VERSION_NOT_SUPPORTED
            assert "supported: 1..4" in str(result)
    info = importer.read_file_info(FIXTURES / "version4.xml")
    assert info.file_version == 4 and xml.XmlFormatVersion.is_supported(info.file_version)


def test_import_errors(ql, xml, tmp_path, eis):
    importer, exporter = xml.QXmlImporter(), xml.QXmlExporter()
    path = tmp_path / "eis.xml"
    assert not exporter.save_as_file_standalone(eis, path)
    mismatch = importer.import_from_file_as_dc_dataset(path)
    assert isinstance(mismatch, ql.ErrorObject) and mismatch.get_error_code_enum() == ql.ErrorCodeEnum.RESOURCE_CONTENT_INVALID
    assert "imported object type does not match the requested type" in str(mismatch)
    for result in (importer.import_from_memory_as_measurement(path.read_bytes()),
                   importer.import_from_file_as_measurement(path)):
        assert str(result) == str(mismatch)
    assert type(importer.import_from_file_as_eis_dataset(path).object).__name__ == "EisDataset"

    missing = importer.import_from_file_as_dc_dataset(tmp_path / "missing.xml")
    assert missing.get_error_code_enum() == ql.ErrorCodeEnum.FILE_NOT_FOUND
    assert importer.read_file_info(tmp_path / "missing.xml").get_error_code_enum() == ql.ErrorCodeEnum.FILE_NOT_FOUND
    (tmp_path / "empty.xml").write_bytes(b"")
    assert isinstance(importer.import_from_file(tmp_path / "empty.xml"), ql.ErrorObject)
    for garbage in (b"", b"<quavel-measurement>", b"\x00\xff", b"<unknown/>"):
        assert isinstance(importer.import_from_memory(garbage), ql.ErrorObject)
        assert isinstance(importer.deserialize(garbage), ql.ErrorObject)

    for wrong in (bytearray(path.read_bytes()), path.read_text(encoding="utf-8"), memoryview(path.read_bytes())):
        with pytest.raises(TypeError):
            importer.import_from_memory(wrong)
    with pytest.raises(TypeError):
        importer.import_from_file(3)

    class Subclass(bytes):
        pass

    assert type(importer.import_from_memory(Subclass(path.read_bytes())).object).__name__ == "EisDataset"


def test_imported_file_views(ql, xml, fixture_measurement):
    result = xml.QXmlImporter().import_from_file(FIXTURES / "version4.xml")
    info = result.file_info
    assert info.comment == "hand made" and info.type == "quavel-measurement"
    info.comment = "changed"
    assert result.file_info.comment == "changed"
    with pytest.raises(AttributeError):
        result.file_info = xml.QuavelFileInfo()
    with pytest.raises(AttributeError):
        result.object = None
    assert result.object is result.object
    obj = result.object
    del result
    gc.collect()
    assert info.comment == "changed" and obj.get_datasets()[0].get_row_count() == 3


# ---------------------------------------------------------------- exporter


def test_exporter_options_are_copies(xml):
    options = xml.ExportOptions()
    options.generator, options.generator_version = "app", "2"
    exporter = xml.QXmlExporter(options=options)
    options.compact_xml = True
    assert not exporter.produces_compact_xml()
    exporter.get_options().compact_xml = True
    assert not exporter.produces_compact_xml()
    assert (exporter.get_generator(), exporter.get_generator_version()) == ("app", "2")
    exporter.set_options(options)
    options.generator = "later"
    assert exporter.produces_compact_xml() and exporter.get_generator() == "app"
    exporter.set_compact_xml(False)
    assert not exporter.produces_compact_xml()
    exporter.set_compact_xml()
    assert exporter.produces_compact_xml()
    exporter.set_generator("g")
    exporter.set_generator_version("v")
    assert (exporter.get_options().generator, exporter.get_options().generator_version) == ("g", "v")
    named = xml.QXmlExporter(generator="a", generator_version="b")
    assert not named.produces_compact_xml() and named.get_generator() == "a"
    assert xml.QXmlExporter("a", "b", True).produces_compact_xml()
    default = xml.QXmlExporter()
    assert default.get_generator() == "lib_quavel_link" and default.get_generator_version() == "0.1"


def test_serialized_texts_compact_and_indented(ql, xml, dc):
    indented, compact = xml.QXmlExporter(), xml.QXmlExporter(compact_xml=True, generator="g", generator_version="v")
    element = indented.serialize(dc)
    assert not element.startswith("<?xml") and "quavel-fileinfo" not in element
    assert "\n    " in element
    flat = compact.serialize(dc)
    assert "\n    " not in flat and len(flat) < len(element)
    assert ql.xml.QXmlImporter().deserialize(flat.encode()).get_dc_tracks() == dc.get_dc_tracks()
    back = ql.xml.QXmlImporter().deserialize(element.encode("utf-8"))
    assert type(back).__name__ == "DcDataset" and indented.serialize(back) == element

    document = compact.serialize_as_file_standalone(dc, "a comment ünd more")
    assert document.startswith("<?xml") and "<generator>g</generator>" in document
    assert "<generator-version>v</generator-version>" in document and "a comment ünd more" in document
    assert "<comment></comment>" in compact.serialize_as_file_standalone(dc) or \
        "<comment/>" in compact.serialize_as_file_standalone(dc)
    measurement = xml.Measurement(dataset=dc)
    assert indented.serialize(measurement).count("<dataset") == 1


def test_element_tree(ql, xml, dc):
    exporter = xml.QXmlExporter(generator="tree", generator_version="1")
    root = exporter.get_xml_element_tree(dc, user_comment="c")
    import xml.etree.ElementTree as ET

    assert isinstance(root, ET.Element)
    info = root.find("quavel-fileinfo")
    assert info.find("generator").text == "tree" and info.find("comment").text == "c"
    assert info.find("file-version").text == "4"
    assert root.find("quavel-fileinfo/type").text == root.tag
    measurement_root = exporter.get_xml_element_tree(xml.Measurement(dataset=dc))
    assert measurement_root.tag == "quavel-measurement"


def test_unwritable_objects(ql, xml, testing, tmp_path):
    bad = testing.dc_dataset_from_tracks(header_json([TIME]), [[0.0, 1.0], [2.0, 3.0]])
    exporter = xml.QXmlExporter()
    error = exporter.serialize(bad)
    assert isinstance(error, ql.ErrorObject) and error
    assert isinstance(exporter.serialize_as_file_standalone(bad), ql.ErrorObject)
    with pytest.raises(ValueError) as raised:
        exporter.get_xml_element_tree(bad)
    assert str(raised.value) == str(error)
    for nothing in (None, 1, "x"):
        with pytest.raises((TypeError, RuntimeError)):
            exporter.serialize(nothing)


def test_save_creates_directories_and_takes_any_path(ql, xml, dc, tmp_path):
    exporter = xml.QXmlExporter()
    target = tmp_path / "a" / "b" / "c" / "ümlaut file.xml"
    error = exporter.save_as_file_standalone(dc, target, "first")
    assert type(error) is ql.ErrorObject and not error
    assert xml.QXmlImporter().read_file_info(target).comment == "first"
    for name in (str(target), os.fsencode(target)):
        assert not exporter.save_as_file_standalone(serializable=dc, filename=name, user_comment="again")
        assert xml.QXmlImporter().read_file_info(target).comment == "again"
    assert sorted(p.name for p in target.parent.iterdir()) == ["ümlaut file.xml"]


def test_failed_save_leaves_an_existing_file_untouched(ql, xml, testing, dc, tmp_path):
    exporter = xml.QXmlExporter()
    target = tmp_path / "kept.xml"
    assert not exporter.save_as_file_standalone(dc, target, "original")
    before = target.read_bytes()
    bad = testing.dc_dataset_from_tracks(header_json([TIME]), [[0.0, 1.0], [2.0, 3.0]])
    error = exporter.save_as_file_standalone(bad, target, "replacement")
    assert isinstance(error, ql.ErrorObject) and error
    assert target.read_bytes() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["kept.xml"]

    # A directory in the way of the file, and a file in the way of a directory.
    (tmp_path / "folder").mkdir()
    (tmp_path / "folder" / "inside").write_text("x")
    assert exporter.save_as_file_standalone(dc, tmp_path / "folder")
    assert (tmp_path / "folder" / "inside").read_text() == "x"
    assert exporter.save_as_file_standalone(dc, target / "below.xml")
    assert target.read_bytes() == before



def test_imports_from_several_threads(ql, xml, fixture_measurement, tmp_path):
    # Imports run without the interpreter lock; one importer serves threads side by side.
    import threading

    exporter, importer = xml.QXmlExporter(), xml.QXmlImporter()
    path = tmp_path / "shared.xml"
    assert not exporter.save_as_file_standalone(fixture_measurement, path)
    data = path.read_bytes()
    expected = exporter.serialize(fixture_measurement)
    results, errors = [], []

    def work():
        try:
            for _ in range(20):
                for result in (importer.import_from_file(path), importer.import_from_memory(data)):
                    results.append(exporter.serialize(result.object))
                assert importer.read_file_info(path).file_version == 4
        except Exception as error:  # reported below, on the test's thread
            errors.append(error)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=120)
    assert not any(thread.is_alive() for thread in threads) and errors == []
    assert len(results) == 160 and all(text == expected for text in results)


# ---------------------------------------------------------------- texts and limits


def test_text_that_is_not_utf8_reads_with_replacements(ql, xml, dc):
    # Files of other tools may hold Latin-1, "µA" as the single byte B5: it reads as U+FFFD.
    text = xml.QXmlExporter().serialize_as_file_standalone(dc, "a comment").encode()
    for old, new in ((b"a comment", b"\xb5A comment"), (b'name="voltage"', b'name="volt\xe4ge"'),
                     (b'unit="V"', b'unit="\xb5V"'), (b">dc-1<", b">dc\xff1<")):
        assert old in text, old
        text = text.replace(old, new, 1)
    result = xml.QXmlImporter().import_from_memory(text)
    dataset = imported(ql, result, "DcDataset")
    assert result.file_info.comment == "\ufffdA comment"
    assert dataset.get_dc_dimensions() == ["time", "volt\ufffdge", "current"]
    assert sorted(dataset.get_dc_tracks()) == sorted(["time", "volt\ufffdge", "current"])
    assert dataset.get_header().get_columns()[1].get_unit() == "\ufffdV"
    assert dataset.get_job_info().get_job_id() == "dc\ufffd1"
    # What was read saves and reads back as it was read.
    again = xml.QXmlImporter().import_from_memory(xml.QXmlExporter().serialize_as_file_standalone(dataset, "").encode())
    assert imported(ql, again, "DcDataset").get_header().get_columns()[1].get_unit() == "\ufffdV"


OUT_OF_MEMORY_SCRIPT = r"""
import resource, sys
import quavel_link as ql

def limit(extra):
    with open("/proc/self/statm") as statm:
        used = int(statm.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (used + extra, used + extra))

importer = ql.xml.QXmlImporter()
if sys.argv[1] == "file":
    limit(256 << 20)
    result = importer.import_from_file(sys.argv[2])
else:
    data = b"<dataset>" + b" " * (512 << 20) + b"</dataset>"
    limit(64 << 20)
    result = importer.import_from_memory(data)
print(result.get_error_code_enum().name if isinstance(result, ql.ErrorObject) else type(result).__name__)
"""


@pytest.mark.parametrize("source", ["file", "memory"])
def test_import_that_runs_out_of_memory_is_an_error(ql, tmp_path, source):
    import subprocess
    import sys

    huge = tmp_path / "huge.xml"
    with open(huge, "wb") as f:
        f.write(b'<?xml version="1.0"?><dataset>')
        f.truncate(64 << 30)  # sparse: costs no disk
    completed = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY_SCRIPT, source, str(huge)],
                               capture_output=True, text=True, timeout=120, env=os.environ.copy())
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout.strip() == "OUT_OF_MEMORY"
