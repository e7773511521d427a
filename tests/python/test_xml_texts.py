"""Texts in measurement files: every text the exporter writes reads back exactly, through the
importer and through any conforming XML reader, or the save is refused and nothing is written."""

import json
import struct
import xml.etree.ElementTree as ET
from collections import namedtuple

import pytest

from test_datasets import TIME, VOLTAGE, header_json

PAYLOAD = struct.pack("<4d", 0.0, 1.0, 0.5, 0.25)  # two columns, two rows, column-major
LIMIT = 65536  # read_file_info looks for the end of the file information within these bytes
CLOSE = b"</quavel-fileinfo>"


def build(ql, testing, comment="c", generator="g", generator_version="1", columns=(TIME, VOLTAGE),
          measurement_type="Cyclic Voltammetry", job=None, compact=False):
    exporter = ql.xml.QXmlExporter(generator, generator_version, compact)
    dataset = testing.dc_dataset_from_payload(header_json(list(columns), measurement_type, "CV"), PAYLOAD,
                                              json.dumps(job if job is not None else {"job_id": "dc-1"}))
    return exporter, dataset, comment


def only(items):
    assert len(items) == 1, items
    return items[0]


def error_job(parameter):
    # The message does not use the parameter, so a refusal names the parameter's own element.
    return {"job_id": "dc-1", "error": {"number": 8192, "code": "JSON_MALFORMED", "message": "json malformed",
                                       "message_parameters": [parameter]}}


def column_with(index, text):
    column = list(VOLTAGE)
    column[index] = text
    return [TIME, tuple(column)]


# scene: build() arguments that put the text into the field; named: how a refusal names the field;
# header: part of the file information; read(file_info, dataset) and tree(root): the text read back.
Field = namedtuple("Field", "scene named header read tree")
ENTRY = "<dataset/sections/section/job-info/meta/entry>"
FIELDS = {
    "comment": Field(lambda t: dict(comment=t), "<quavel-fileinfo/comment>", True,
                     lambda info, _: info.comment, lambda root: root.find("quavel-fileinfo/comment").text),
    "generator": Field(lambda t: dict(generator=t), "<quavel-fileinfo/generator>", True,
                       lambda info, _: info.generator, lambda root: root.find("quavel-fileinfo/generator").text),
    "generator_version": Field(lambda t: dict(generator_version=t), "<quavel-fileinfo/generator-version>", True,
                               lambda info, _: info.generator_version,
                               lambda root: root.find("quavel-fileinfo/generator-version").text),
    "column_name": Field(lambda t: dict(columns=column_with(0, t)),
                         "<dataset/data-structure/column> attribute 'name'", False,
                         lambda _, ds: ds.get_header().get_columns()[1].get_dimension(),
                         lambda root: root.findall("dataset/data-structure/column")[1].get("name")),
    "column_unit": Field(lambda t: dict(columns=column_with(1, t)),
                         "<dataset/data-structure/column> attribute 'unit'", False,
                         lambda _, ds: ds.get_header().get_columns()[1].get_unit(),
                         lambda root: root.findall("dataset/data-structure/column")[1].get("unit")),
    "column_urn": Field(lambda t: dict(columns=column_with(2, t)),
                        "<dataset/data-structure/column> attribute 'urn'", False,
                        lambda _, ds: ds.get_header().get_columns()[1].get_urn(),
                        lambda root: root.findall("dataset/data-structure/column")[1].get("urn")),
    "measurement_type": Field(lambda t: dict(measurement_type=t), "<dataset> attribute 'job-type'", False,
                              lambda _, ds: ds.get_header().get_type(),
                              lambda root: root.find("dataset").get("job-type")),
    "job_id": Field(lambda t: dict(job={"job_id": t}), "<dataset/sections/section/job-info/job-id>", False,
                    lambda _, ds: ds.get_job_info().get_job_id(), lambda root: root.find(".//job-info/job-id").text),
    "metadata_key": Field(lambda t: dict(job={"job_id": "dc-1", "job_meta": {t: "v"}}),
                          f"{ENTRY} attribute 'name'", False,
                          lambda _, ds: only(list(ds.get_job_info().get_user_metadata())),
                          lambda root: only(root.findall(".//job-info/meta/entry")).get("name")),
    "metadata_value": Field(lambda t: dict(job={"job_id": "dc-1", "job_meta": {"k": t}}),
                            f"{ENTRY} attribute 'value'", False,
                            lambda _, ds: ds.get_job_info().get_user_metadata()["k"],
                            lambda root: only(root.findall(".//job-info/meta/entry")).get("value")),
    "error_parameter": Field(lambda t: dict(job=error_job(t)),
                             "<dataset/sections/section/job-info/last-error/message-parameters/parameter>", False,
                             lambda _, ds: only(ds.get_job_info().get_error().get_message_parameters()),
                             lambda root: only(root.findall(".//last-error/message-parameters/parameter")).text),
}

KEPT = {
    "tab": "a\tb",
    "line_feed": "a\nb",
    "crlf": "a\r\nb",
    "cr": "a\rb",
    "spaces_only": "   ",
    "tab_only": "\t",
    "line_feed_only": "\n",
    "blank_mix": " \r\n\t ",
    "padded": "  x  ",
}
REFUSED = {
    "soh": "a\x01b",
    "gs1_separator": "(01)0950\x1d(10)ABC",
    "escape": "\x1b[1mbold",
    "u_fffe": "a\ufffe",
    "u_ffff": "\uffffz",
}


def refusal_message(named, text):
    code = next(ord(c) for c in text if (ord(c) < 0x20 and c not in "\t\n\r") or ord(c) in (0xFFFE, 0xFFFF))
    kind = "the control character" if code < 0x20 else "the noncharacter"
    return f"resource content invalid: the text of {named} holds {kind} U+{code:04X}, which XML 1.0 cannot store"


@pytest.mark.parametrize("compact", [False, True], ids=["indented", "compact"])
@pytest.mark.parametrize("kind", KEPT)
@pytest.mark.parametrize("name", FIELDS)
def test_text_reads_back_exactly(ql, testing, tmp_path, name, kind, compact):
    field, text = FIELDS[name], KEPT[kind]
    exporter, dataset, comment = build(ql, testing, compact=compact, **field.scene(text))
    importer = ql.xml.QXmlImporter()

    document = exporter.serialize_as_file_standalone(dataset, comment)
    assert isinstance(document, str), str(document)
    path = tmp_path / "texts.xml"
    assert not exporter.save_as_file_standalone(dataset, path, comment)
    for result in (importer.import_from_memory(document.encode("utf-8")), importer.import_from_file(path)):
        assert not isinstance(result, ql.ErrorObject), str(result)
        assert field.read(result.file_info, result.object) == text
    if field.header:
        assert field.read(importer.read_file_info(path), None) == text

    # Attribute-value normalisation would turn tab, LF and CR into spaces for any other reader.
    for root in (ET.fromstring(path.read_bytes()), ET.fromstring(document),
                 exporter.get_xml_element_tree(dataset, comment)):
        assert field.tree(root) == text


@pytest.mark.parametrize("kind", REFUSED)
@pytest.mark.parametrize("name", FIELDS)
def test_text_xml_cannot_hold_is_refused(ql, testing, tmp_path, name, kind):
    field, text = FIELDS[name], REFUSED[kind]
    expected = refusal_message(field.named, text)
    exporter, dataset, comment = build(ql, testing, **field.scene(text))

    error = exporter.serialize_as_file_standalone(dataset, comment)
    assert isinstance(error, ql.ErrorObject)
    assert error.get_error_code_enum() == ql.ErrorCodeEnum.RESOURCE_CONTENT_INVALID
    assert str(error) == expected

    kept = tmp_path / "kept.xml"
    clean_exporter, clean, _ = build(ql, testing)
    assert not clean_exporter.save_as_file_standalone(clean, kept, "old")
    before = kept.read_bytes()
    for target in (kept, tmp_path / "missing" / "deeper" / "new.xml"):
        error = exporter.save_as_file_standalone(dataset, target, comment)
        assert error.get_error_code_enum() == ql.ErrorCodeEnum.RESOURCE_CONTENT_INVALID
        assert str(error) == expected
    assert kept.read_bytes() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["kept.xml"]

    with pytest.raises(ValueError) as raised:
        exporter.get_xml_element_tree(dataset, comment)
    assert str(raised.value) == expected


@pytest.mark.parametrize("blank", ["  ", "\t", "\n", "\r\n"])
def test_blank_error_parameter_keeps_its_place(ql, testing, tmp_path, blank):
    error = {"number": 8192, "code": "JSON_MALFORMED", "message": "json malformed: {0}|{1}|{2}",
             "message_parameters": ["a", blank, "b"]}
    job = {"job_id": "dc-1", "error": error}
    exporter, dataset, _ = build(ql, testing, job=job)
    importer = ql.xml.QXmlImporter()
    path = tmp_path / "error.xml"
    assert not exporter.save_as_file_standalone(dataset, path)
    document = exporter.serialize_as_file_standalone(dataset)
    for result in (importer.import_from_memory(document.encode("utf-8")), importer.import_from_file(path)):
        error = result.object.get_job_info().get_error()
        assert error.get_message_parameters() == ["a", blank, "b"]
        assert error.get_message_formatted() == f"json malformed: a|{blank}|b"


def header_end(data):
    return data.index(CLOSE) + len(CLOSE)


def timestamp_length(data):
    # The fraction of a second is left out when it is zero, which makes a header seven bytes shorter.
    opening = b"<creation-timestamp>"
    start = data.index(opening) + len(opening)
    return data.index(b"</creation-timestamp>", start) - start


FULL_TIMESTAMP = len("2026-12-13T06:27:05.123456")


def text_of_bytes(count):
    # Two-byte characters: the limit counts bytes, not characters.
    return "ü" * (count // 2) + "x" * (count % 2)


def too_long(tag, size, end):
    return (f"resource content invalid: the text of <quavel-fileinfo/{tag}> takes {size} bytes in the file, so the "
            f"file information would end at byte {end}, past the first {LIMIT} bytes of the file, where it is looked "
            f"for")


@pytest.mark.parametrize("compact", [False, True], ids=["indented", "compact"])
@pytest.mark.parametrize("name, tag", [("comment", "comment"), ("generator", "generator")])
def test_file_information_must_end_within_the_searched_prefix(ql, testing, tmp_path, name, tag, compact):
    def scene(text):
        return build(ql, testing, compact=compact, **FIELDS[name].scene(text))

    exporter, dataset, comment = scene("x")
    measured = exporter.serialize_as_file_standalone(dataset, comment).encode("utf-8")
    # Reckoned with a full timestamp, whatever the measured one held.
    fitting = LIMIT - (header_end(measured) - timestamp_length(measured) + FULL_TIMESTAMP) + 1
    importer = ql.xml.QXmlImporter()

    text = text_of_bytes(fitting)
    exporter, dataset, comment = scene(text)
    path = tmp_path / "long.xml"
    assert not exporter.save_as_file_standalone(dataset, path, comment)
    before = path.read_bytes()
    assert header_end(before) == LIMIT - FULL_TIMESTAMP + timestamp_length(before)
    assert getattr(importer.read_file_info(path), name) == text
    result = importer.import_from_file(path)
    assert getattr(result.file_info, name) == text and result.object.get_row_count() == 2

    # One byte more is refused; made in a whole second, the same header is shorter and fits.
    text = text_of_bytes(fitting + 1)
    exporter, dataset, comment = scene(text)
    expected = too_long(tag, fitting + 1, LIMIT + 1)
    for attempt in range(3):
        error = exporter.serialize_as_file_standalone(dataset, comment)
        if isinstance(error, ql.ErrorObject):
            break
        assert timestamp_length(error.encode("utf-8")) == FULL_TIMESTAMP - 7
    assert isinstance(error, ql.ErrorObject) and str(error) == expected
    assert error.get_error_code_enum() == ql.ErrorCodeEnum.RESOURCE_CONTENT_INVALID
    # Long enough in any second: a refused save writes nothing.
    exporter, dataset, comment = scene(text_of_bytes(fitting + 8))
    for target in (path, tmp_path / "missing" / "long.xml"):
        refused = exporter.save_as_file_standalone(dataset, target, comment)
        assert refused.get_error_code_enum() == ql.ErrorCodeEnum.RESOURCE_CONTENT_INVALID
        assert f"<quavel-fileinfo/{tag}> takes {fitting + 8} bytes" in str(refused)
    assert path.read_bytes() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["long.xml"]


def test_the_text_taking_the_most_bytes_in_the_file_is_named(ql, testing):
    # "<" is written as "&lt;": the comment is shorter than the generator but takes more bytes.
    exporter, dataset, comment = build(ql, testing, generator="g" * 30000, comment="<" * 25000)
    error = exporter.serialize_as_file_standalone(dataset, comment)
    assert isinstance(error, ql.ErrorObject)
    assert str(error).startswith("resource content invalid: the text of <quavel-fileinfo/comment> takes 100000 bytes")
    with pytest.raises(ValueError):
        exporter.get_xml_element_tree(dataset, comment)
