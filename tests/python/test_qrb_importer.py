"""QrbImporter: "With Header" snapshots (metadata JSON, one 0x00, the result payload) to datasets."""

import json
import os
import pathlib
import struct

import pytest

from sim.job_results import make_job_result

SEPARATOR_MISSING = "missing metadata/payload separator (0x00): not a valid 'With Header' (.qrb) file"

DC = {"kind": "DC", "measurement_type": "cv", "measurement_type_short": "CV",
      "columns": [["time", "s"], ["voltage", "V"], ["current", "A"]],
      "rows": [[0.0, 0.5, 1e-6], [0.1, 0.0, 2e-6], [0.2, -0.5, 0.0]]}

# Two rows share wave 0 (3 values), a third row has wave 1 (2 values).
EIS = {"kind": "EIS", "measurement_type": "eis", "measurement_type_short": "EIS",
       "meta": [["frequency", "Hz"], "wave_id", "wave_size"],
       "rows": [[1000.0, 0, 3], [100.0, 0, 3], [10.0, 1, 2]],
       "impedances": [{"impedance_name": "cell", "numerator": "u:U", "denominator": "u:I",
                       "columns": ["|impedance|", ["phase", "rad"]],
                       "rows": [[2.0, 0.0], [3.0, 0.1], [4.0, 0.2]]}],
       "paths": [{"name": "U", "uri": "u:U", "columns": [["dc", "V"]], "rows": [[0.1], [0.2], [0.3]],
                  "waves": [[1.0, 2.0, 3.0], [4.0, 5.0]]},
                 {"name": "I", "uri": "u:I", "columns": [["dc", "A"]], "rows": [[1.0], [2.0], [3.0]],
                  "waves": [[-1.0, -2.0, -3.0], [-4.0, -5.0]]}]}

# Two rows sharing one wave: the legacy layout stores it once per row, the current one once.
EIS_SHARED_WAVE = dict(EIS, rows=[[1000.0, 0, 2], [100.0, 0, 2]], impedances=[],
                       paths=[dict(EIS["paths"][0], rows=[[0.1], [0.2]], waves=[[1.0, 2.0]])])


def metadata(sub_type, header, size, protocol_version=12):
    """The resource description the workstation puts in front of a result."""
    return {"resource_id": "0f8fad5b-d9cb-469f-a165-70867728950e", "type": "JOB_RESULT", "sub_type": sub_type,
            "name": "result", "size": size,
            "workstation_info": {"serial_number": "TQ8-0001", "protocol_version": protocol_version},
            "header": header}


def container(meta, payload):
    text = meta if isinstance(meta, (str, bytes)) else json.dumps(meta)
    return (text.encode() if isinstance(text, str) else text) + b"\0" + payload


def snapshot(measurement, protocol_version=12, change=None):
    sub_type, header, payload = make_job_result(measurement, job_id="job-7", protocol_version=protocol_version)
    meta = metadata(sub_type, header, len(payload), protocol_version)
    if change:
        change(meta)
    return container(meta, payload)


@pytest.fixture
def importer(ql):
    return ql.QrbImporter()


def error_of(ql, result):
    assert type(result) is ql.ErrorObject, result
    return result.get_error_code_enum(), result.get_message_formatted()


def test_setting(ql):
    assert ql.QrbImporter().get_ignore_protocol_version_mismatch() is False
    assert ql.QrbImporter(True).get_ignore_protocol_version_mismatch() is True
    importer = ql.QrbImporter(ignore_protocol_version_mismatch=True)
    assert importer.get_ignore_protocol_version_mismatch() is True
    importer.set_ignore_protocol_version_mismatch(False)
    assert importer.get_ignore_protocol_version_mismatch() is False
    importer.set_ignore_protocol_version_mismatch(ignore=True)
    assert importer.get_ignore_protocol_version_mismatch() is True


def test_dc_snapshot(ql, importer):
    data = snapshot(DC)
    # The payload holds 0x00 bytes (the zeros); only the first one of the container separates.
    assert data.count(b"\0") > 1
    ds = importer.import_from_memory(data)
    assert type(ds) is ql.DcDataset
    assert ds.get_row_count() == 3
    assert ds.get_dc_track("voltage") == [0.5, 0.0, -0.5]
    assert ds.get_dc_track("current") == [1e-6, 2e-6, 0.0]
    assert ds.get_job_info().get_job_id() == "job-7"


def test_eis_snapshot(ql, importer):
    ds = importer.import_from_memory(snapshot(EIS))
    assert type(ds) is ql.EisDataset
    assert ds.get_row_count() == 3
    assert ds.get_frequencies() == [1000.0, 100.0, 10.0]
    assert ds.get_wave_for_row(0, 1) == [1.0, 2.0, 3.0]
    assert ds.get_wave_for_row(1, 2) == [-4.0, -5.0]
    assert ds.get_impedance_data().get_track("|impedance|") == [2.0, 3.0, 4.0]
    assert ds.get_job_info().get_job_id() == "job-7"


@pytest.mark.parametrize("ignore", [False, True])
@pytest.mark.parametrize("version", [0, 9, 12, 13])
def test_protocol_versions(ql, version, ignore):
    importer = ql.QrbImporter(ignore)
    # Each snapshot is written in the layout of its version: 9 the legacy one (one wave per row),
    # the others the current one (each wave id once). Read in the other layout, the waves differ.
    ds = importer.import_from_memory(snapshot(EIS_SHARED_WAVE, protocol_version=version))
    if version == 13 and not ignore:
        assert error_of(ql, ds) == (ql.ErrorCodeEnum.PROTOCOL_VERSION_MISMATCH, "protocol version mismatch")
        return
    assert type(ds) is ql.EisDataset
    assert [ds.get_wave_for_row(0, row) for row in range(2)] == [[1.0, 2.0], [1.0, 2.0]]
    stored = next(iter(ds.get_paths_data().values())).get_waves()
    assert stored == ([[1.0, 2.0], [1.0, 2.0]] if version == 9 else [[1.0, 2.0]])


def test_typed_imports(ql, importer):
    dc, eis = snapshot(DC), snapshot(EIS)
    mismatch = (ql.ErrorCodeEnum.RESOURCE_CONTENT_INVALID,
                "resource content invalid: imported dataset type does not match the requested type")
    assert type(importer.import_from_memory_as_dc_dataset(dc)) is ql.DcDataset
    assert type(importer.import_from_memory_as_eis_dataset(eis)) is ql.EisDataset
    assert error_of(ql, importer.import_from_memory_as_dc_dataset(eis)) == mismatch
    assert error_of(ql, importer.import_from_memory_as_eis_dataset(dc)) == mismatch
    # Damaged content keeps its own error.
    code, _ = error_of(ql, importer.import_from_memory_as_eis_dataset(b"{\0"))
    assert code == ql.ErrorCodeEnum.JSON_MALFORMED


def drop(*path):
    def change(meta):
        for key in path[:-1]:
            meta = meta[key]
        del meta[path[-1]]
    return change


def put(value, *path):
    def change(meta):
        for key in path[:-1]:
            meta = meta[key]
        meta[path[-1]] = value
    return change


# (name, container, ignore the version, code name, formatted message)
CHECKS = [
    ("empty", b"", False, "RESOURCE_CONTENT_INVALID", "resource content invalid: " + SEPARATOR_MISSING),
    ("no separator", b'{"sub_type": "DATASET_DC"}', False, "RESOURCE_CONTENT_INVALID",
     "resource content invalid: " + SEPARATOR_MISSING),
    ("only the separator", b"\0", False, "JSON_MALFORMED", "json malformed: incomplete JSON"),
    ("not JSON", b"qrb\0\1\2", False, "JSON_MALFORMED", "json malformed: syntax error"),
    ("not an object", b"[]\0", False, "JSON_OBJECT_EXPECTED", "json object expected"),
    ("size mismatch", container({"size": 100}, bytes(96)), False, "RESOURCE_CONTENT_INVALID",
     "resource content invalid: payload size 96 does not match the declared size 100"),
    ("no workstation_info", b"{}\0", False, "RESOURCE_CONTENT_INVALID",
     "resource content invalid: missing workstation_info: cannot verify the protocol version"),
    ("no header, check off", b"{}\0", True, "JSON_MALFORMED",
     "json malformed: resource metadata 'header' is missing or not an object"),
    ("no protocol_version", snapshot(DC, change=drop("workstation_info", "protocol_version")), False,
     "RESOURCE_CONTENT_INVALID",
     "resource content invalid: missing workstation_info.protocol_version: cannot verify the protocol version"),
    ("newer protocol_version", snapshot(DC, change=put(13, "workstation_info", "protocol_version")), False,
     "PROTOCOL_VERSION_MISMATCH", "protocol version mismatch"),
    ("header not an object", snapshot(DC, change=put("h", "header")), False, "JSON_MALFORMED",
     "json malformed: resource metadata 'header' is missing or not an object"),
    ("no job_data_header", snapshot(DC, change=drop("header", "job_data_header")), False, "JSON_MALFORMED",
     "json malformed: 'job_data_header' is missing or not an object"),
    ("no sub_type", snapshot(DC, change=drop("sub_type")), False, "RESOURCE_CONTENT_INVALID",
     "resource content invalid: 'sub_type' is missing or not a string"),
    ("lower-case sub_type", snapshot(DC, change=put("dataset_dc", "sub_type")), False, "RESOURCE_CONTENT_INVALID",
     "resource content invalid: unsupported dataset sub_type 'dataset_dc'"),
    # Numbers that are no exact non-negative whole value, and values the record readers refuse.
    ("negative size", snapshot(DC, change=put(-1, "size")), False, "RESOURCE_CONTENT_INVALID",
     "resource content invalid: size: not exact"),
    ("fractional protocol_version", snapshot(DC, change=put(1.5, "workstation_info", "protocol_version")), True,
     "RESOURCE_CONTENT_INVALID", "resource content invalid: workstation_info.protocol_version: not exact"),
    ("huge number_of_rows", snapshot(EIS, change=put(1e300, "header", "number_of_rows")), False,
     "RESOURCE_CONTENT_INVALID", "resource content invalid: header.number_of_rows: not exact"),
    ("job_meta value not a string", snapshot(DC, change=put({"k": 1}, "header", "job_info", "job_meta")), False,
     "JSON_MALFORMED", "json malformed: header.job_info: value is not a string"),
]


@pytest.mark.parametrize("name,data,ignore,code,message", CHECKS, ids=[c[0] for c in CHECKS])
def test_checks(ql, name, data, ignore, code, message):
    result = ql.QrbImporter(ignore).import_from_memory(data)
    assert error_of(ql, result) == (ql.ErrorCodeEnum.__members__[code], message)


def test_files(ql, importer, tmp_path):
    dc_file = tmp_path / "dc.qrb"
    dc_file.write_bytes(snapshot(DC))
    eis_file = tmp_path / "eis.qrb"
    eis_file.write_bytes(snapshot(EIS))
    for name in (dc_file, str(dc_file), os.fsencode(dc_file)):
        assert type(importer.import_from_file(name)) is ql.DcDataset, name
        assert type(importer.import_from_file(filename=name)) is ql.DcDataset, name
    assert type(importer.import_from_file(eis_file)) is ql.EisDataset
    assert type(importer.import_from_file_as_dc_dataset(dc_file)) is ql.DcDataset
    assert type(importer.import_from_file_as_eis_dataset(eis_file)) is ql.EisDataset
    code, _ = error_of(ql, importer.import_from_file_as_dc_dataset(eis_file))
    assert code == ql.ErrorCodeEnum.RESOURCE_CONTENT_INVALID
    code, _ = error_of(ql, importer.import_from_file_as_eis_dataset(dc_file))
    assert code == ql.ErrorCodeEnum.RESOURCE_CONTENT_INVALID

    missing = tmp_path / "missing.qrb"
    result = importer.import_from_file(missing)
    assert error_of(ql, result) == (ql.ErrorCodeEnum.FILE_NOT_FOUND, f"file not found: '{missing}'")
    assert [str(p) for p in result.get_message_parameters()] == [str(missing)]
    empty = tmp_path / "empty.qrb"
    empty.write_bytes(b"")
    assert error_of(ql, importer.import_from_file_as_eis_dataset(os.fsencode(empty))) == (
        ql.ErrorCodeEnum.FILE_IS_EMPTY, f"file is empty: '{empty}'")


class Named(os.PathLike):
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


def test_arguments(ql, importer, tmp_path):
    good = snapshot(DC)
    (tmp_path / "s.qrb").write_bytes(good)
    assert type(importer.import_from_file(Named(str(tmp_path / "s.qrb")))) is ql.DcDataset

    class Blob(bytes):
        pass

    assert type(importer.import_from_memory(Blob(good))) is ql.DcDataset
    for data in (bytearray(good), memoryview(good), good.decode("latin-1"), None):
        with pytest.raises(TypeError):
            importer.import_from_memory(data)
    for name in (1, None, 2.5):
        with pytest.raises(TypeError):
            importer.import_from_file(name)


def test_result_outlives_input_and_importer(ql):
    data = bytearray(snapshot(DC))
    ds = ql.QrbImporter().import_from_memory(bytes(data))
    data[:] = b"\xff" * len(data)
    import gc
    gc.collect()
    assert ds.get_dc_track("time") == [0.0, 0.1, 0.2]


def test_imports_from_threads(ql, importer):
    # Imports may run on several threads at once on one importer.
    from concurrent.futures import ThreadPoolExecutor

    data = [snapshot(DC), snapshot(EIS)] * 8
    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(importer.import_from_memory, data, timeout=60))
    assert [type(r).__name__ for r in results] == ["DcDataset", "EisDataset"] * 8
    assert all(r.get_row_count() == 3 for r in results)


def test_docstrings(ql):
    cls = ql.QrbImporter
    assert cls.__doc__.startswith("\n    ")
    assert cls.__doc__.rstrip().endswith(
        "All failures are reported as :class:`quavel_link.ErrorObject`, no exceptions are raised.")
    summaries = {
        "__init__": "Create an importer for ``.qrb`` files.",
        "import_from_memory": "Import a ``.qrb`` snapshot held in memory.",
        "import_from_file": "Import a ``.qrb`` snapshot from a file.",
        "import_from_memory_as_dc_dataset": "Import a ``.qrb`` snapshot held in memory as a :class:`quavel_link.DcDataset`.",
        "import_from_file_as_dc_dataset": "Import a ``.qrb`` snapshot from a file as a :class:`quavel_link.DcDataset`.",
        "import_from_memory_as_eis_dataset":
            "Import a ``.qrb`` snapshot held in memory as an :class:`quavel_link.EisDataset`.",
        "import_from_file_as_eis_dataset": "Import a ``.qrb`` snapshot from a file as an :class:`quavel_link.EisDataset`.",
        "set_ignore_protocol_version_mismatch":
            "Enable or disable rejecting files written by a newer protocol version than the library.",
        "get_ignore_protocol_version_mismatch":
            "Check whether files written by a newer protocol version are imported anyway.",
    }
    for name, summary in summaries.items():
        doc = getattr(cls, name).__doc__
        # pybind11 puts the signature first; the docstring proper follows it.
        assert "\n\n    " + summary + "\n" in doc, name
        if name.startswith("import_"):
            assert "| _quavel_link.ErrorObject" in doc.splitlines()[0], name
