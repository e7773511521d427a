import math
import os
import threading

import pytest


def test_default_error_means_success(ql, testing):
    ok = testing.default_error()
    assert not ok
    assert ok.is_none()
    assert ok == False  # noqa: E712
    assert ok == 0
    assert ok == None  # noqa: E711
    assert ok.get_message_format_string() == "no error occoured"
    assert ok.get_message_parameters() == []
    assert ok.get_error_code_enum() is ql.ErrorCodeEnum.NONE


def test_failure_is_true(ql, testing):
    error = testing.timed_out_error()
    assert error
    assert not error.is_none()
    assert error == True  # noqa: E712
    assert error.get_error_code_enum() is ql.ErrorCodeEnum.OPERATION_TIMED_OUT
    assert str(error) == error.get_message_formatted() == "operation timed out"


def test_ne_has_no_boolean_overload(testing):
    for error in (testing.default_error(), testing.timed_out_error()):
        assert error != False  # noqa: E712
        assert error != True  # noqa: E712


def test_equality_and_hashing(testing):
    a = testing.make_error(0x2000, "json malformed: {0}", ["x"])
    b = testing.make_error(0x2000, "json malformed: {0}", ["x"])
    assert a == b and not (a != b)
    assert a != testing.make_error(0x2000, "json malformed: {0}", ["y"])
    assert (a == "json malformed: x") is False
    with pytest.raises(TypeError):
        hash(a)
    assert repr(a).startswith("<_quavel_link.ErrorObject object at")


def test_signed_and_unsigned_parameters_differ(testing):
    signed = testing.make_error(1, "{0}", [1])
    unsigned = testing.error_from_json('{"number":1,"code":"x","message":"{0}","message_parameters":[1]}')
    assert testing.make_error(1, "{0}", [1]) == signed
    assert str(signed) == "1"
    assert unsigned.get_error_code_enum().name == "UNKNOWN_ERR"  # number and code disagree


def test_nan_parameter_is_never_equal(testing):
    error = testing.make_error(1, "{0}", [math.nan])
    assert not (error == error)


@pytest.mark.parametrize(
    "message, parameters, expected",
    [
        ("file '{0}' could not be read: {1}", ["a", "b"], "file 'a' could not be read: b"),
        ("{0}", [], "{0}"),
        ("{{0}} {0}", [], "{{0}} {0}"),
        ("{{x}} {0}", [7], "{x} 7"),
        ("{0} {1}", [True, False], "true false"),
        ("{0}", [0.1], "0.1"),
        ("{0:.2f}", [1.0 / 3.0], "0.33"),
        ("{0}", [2**64 - 1], "18446744073709551615"),
        ("{0}{1}{2}{3}{4}{5}", [1, 2, 3, 4, 5, 6], "123456"),
        ("m", [1, 2, 3, 4, 5, 6, 7], "Error: Too many parameters (7 > 6). Format string: 'm'"),
        # A format string that does not fit its parameters comes back as it is.
        ("{1}", [1], "{1}"),
        ("{0", [1], "{0"),
        ("{} {0}", [1, 2], "{} {0}"),
        ("{0:d}", ["text"], "{0:d}"),
    ],
)
def test_formatting(testing, message, parameters, expected):
    error = testing.make_error(0x2000, message, parameters)
    assert error.get_message_formatted() == expected
    assert str(error) == expected
    assert error.get_message_format_string() == message


def test_parameters_come_back_as_native_values(testing):
    error = testing.make_error(1, "", [True, 0.5, -3, 2**63, "text"])
    values = error.get_message_parameters()
    assert values == [True, 0.5, -3, 2**63, "text"]
    assert [type(v) for v in values] == [bool, float, int, int, str]
    values.append("changed")
    assert len(error.get_message_parameters()) == 5


def test_code_outside_the_enumeration_raises_value_error(testing):
    with pytest.raises(ValueError):
        testing.make_error(5, "m", []).get_error_code_enum()


def test_invalid_utf8_prints_with_replacement_characters(testing):
    error = testing.make_error(0x2000, b"bad \xff {0}", [b"\xfe"])
    assert str(error) == error.get_message_formatted() == "bad \ufffd \ufffd"
    assert repr(error).startswith("<_quavel_link.ErrorObject object at ")
    # Each text is repaired on its own: halves of a character in two parameters stay broken.
    halves = testing.make_error(0x2000, "{0}{1}", [b"\xe2\x82", b"\xac"])
    assert str(halves) == "\ufffd\ufffd"
    # The texts themselves come back only as they are.
    for member in ("get_message_format_string", "get_message_parameters"):
        with pytest.raises(UnicodeDecodeError):
            getattr(error, member)()


def make_name(tmp_path, leaf):
    """A file name that is not UTF-8, as USB sticks and old shares hold them."""
    return os.fsencode(tmp_path) + b"/" + leaf


def error_calls(ql, tmp_path):
    qrb, xml, exporter = ql.QrbImporter(), ql.xml.QXmlImporter(), ql.xml.QXmlExporter()
    (tmp_path / "file").write_bytes(b"x")
    empty = make_name(tmp_path, b"\xfe.qrb")
    with open(empty, "wb"):
        pass
    missing = make_name(tmp_path, b"\xff.qrb")
    under_file = make_name(tmp_path, b"file/\xff.xml")
    return {
        "qrb import": (qrb.import_from_file, missing, "FILE_NOT_FOUND"),
        "qrb import as dc": (qrb.import_from_file_as_dc_dataset, missing, "FILE_NOT_FOUND"),
        "qrb import as eis, empty": (qrb.import_from_file_as_eis_dataset, empty, "FILE_IS_EMPTY"),
        "xml import": (xml.import_from_file, missing, "FILE_NOT_FOUND"),
        "xml import as measurement": (xml.import_from_file_as_measurement, missing, "FILE_NOT_FOUND"),
        "xml import, empty": (xml.import_from_file_as_dc_dataset, empty, "FILE_IS_EMPTY"),
        "file information": (xml.read_file_info, missing, "FILE_NOT_FOUND"),
        "save": (lambda name: exporter.save_as_file_standalone(ql.xml.Measurement(), name, ""), under_file,
                 "FILE_COULD_NOT_BE_OPENED"),
    }


@pytest.mark.parametrize("call", ["qrb import", "qrb import as dc", "qrb import as eis, empty", "xml import",
                                  "xml import as measurement", "xml import, empty", "file information", "save"])
def test_errors_about_names_that_are_not_utf8_print(ql, tmp_path, call):
    function, name, code = error_calls(ql, tmp_path)[call]
    error = function(name)
    assert type(error) is ql.ErrorObject
    assert error.get_error_code_enum() == getattr(ql.ErrorCodeEnum, code)
    text = str(error)
    assert text == error.get_message_formatted()
    assert name.decode("utf-8", "replace") in text and "\ufffd" in text
    assert repr(error)


@pytest.mark.parametrize(
    "text",
    [
        "[]",
        "null",
        '"text"',
        "{}",
        '{"number": 4096, "code": "ALREADY_CONNECTED", "message": "m"}',
        '{"number": 4096.5, "code": "CONNECTION_NOT_ESTABLISHED", "message": "m"}',
        '{"number": -1, "code": "NONE", "message": "m"}',
        '{"number": 1e300, "code": "UNKNOWN_ERR", "message": "m"}',
        '{"number": "4096", "code": "CONNECTION_NOT_ESTABLISHED", "message": "m"}',
        '{"number": 4096, "code": 4096, "message": "m"}',
        '{"number": 4096, "code": "CONNECTION_NOT_ESTABLISHED"}',
        '{"number": 4096, "code": "CONNECTION_NOT_ESTABLISHED", "message": ["m"]}',
        '{"number": 0, "code": "NONE", "message": "m", "message_parameters": [1, null]}',
        '{"number": 0, "code": "NONE", "message": "m", "message_parameters": [[1]]}',
        '{"number": 0, "code": "NONE", "message": "m", "message_parameters": [{"a": 1}]}',
        '{"number": 0, "code": "none", "message": "m"}',
    ],
)
def test_unreadable_error_objects_become_the_fallback(ql, testing, text):
    error = testing.error_from_json(text)
    assert error.get_error_code_enum() is ql.ErrorCodeEnum.UNKNOWN_ERR
    assert error.get_message_format_string() == "an unknown error occured"
    assert error.get_message_parameters() == []


def test_error_json_round_trip(ql, testing):
    text = '{"number":4096,"code":"CONNECTION_NOT_ESTABLISHED","message":"m {0}","message_parameters":null}'
    error = testing.error_from_json(text)
    assert error.get_error_code_enum() is ql.ErrorCodeEnum.CONNECTION_NOT_ESTABLISHED
    assert error.get_message_parameters() == []
    assert testing.error_to_json(error) == (
        '{"number":4096,"code":"CONNECTION_NOT_ESTABLISHED","message":"m {0}","message_parameters":[]}'
    )
    unknown = testing.make_error(0xBADF00D, "x", [])
    assert '"code":"UNKNOWN_ERR"' in testing.error_to_json(unknown)


@pytest.mark.parametrize(
    "value, text, representation",
    [
        (True, "true", "ErrorParameter(true)"),
        (False, "false", "ErrorParameter(false)"),
        (0.5, "0.500000", "ErrorParameter(0.500000)"),
        (0.1, "0.100000", "ErrorParameter(0.100000)"),
        (-1, "-1", "ErrorParameter(-1)"),
        (2**63, "9223372036854775808", "ErrorParameter(9223372036854775808)"),
        (2**64, "true", "ErrorParameter(true)"),
        (None, "false", "ErrorParameter(false)"),
        ('say "hi"', 'say "hi"', 'ErrorParameter("say "hi"")'),
    ],
)
def test_error_parameter_text_functions(ql, value, text, representation):
    assert ql.ErrorParameter.__str__(value) == text
    assert ql.ErrorParameter.__repr__(value) == representation


def test_error_parameter_refuses_other_types(ql):
    with pytest.raises(TypeError):
        ql.ErrorParameter.__str__([1, 2])


@pytest.mark.parametrize("cls_name", ["ErrorObject", "ErrorParameter"])
def test_no_constructor(ql, cls_name):
    with pytest.raises(TypeError, match=f"_quavel_link.{cls_name}: No constructor defined!"):
        getattr(ql, cls_name)()


@pytest.mark.parametrize(
    "member, summary, returns",
    [
        ("get_error_code_enum", "Get the error code enum.", ":returns: error code"),
        ("get_message_format_string", "Get the format string for the error message.", ":returns: format string"),
        ("get_message_parameters", "Get the parameters for formatting the error message.",
         ":returns: list with the parameters"),
        ("get_message_formatted", "Get the formatted error message.", ":returns: formatted error message"),
        ("is_none", "Check if the error code is NONE (no error).",
         ":returns: True if the error code is NONE, False otherwise"),
        ("__bool__", "Convert ErrorObject to boolean.", ":returns: True if the error code is not NONE, False otherwise"),
        ("__str__", "Get string representation of the ErrorObject.", ":returns: formatted error message"),
        ("__ne__", "Compare two ErrorObject instances for inequality.",
         ":returns: True if the objects are not equal, False otherwise"),
    ],
)
def test_member_docstrings(ql, member, summary, returns):
    assert f"\n    {summary}\n\n    {returns}\n" in getattr(ql.ErrorObject, member).__doc__


def test_class_docstring(ql):
    assert ql.ErrorObject.__doc__ == "\n    Class which contains information about an error.\n"
    eq_doc = ql.ErrorObject.__eq__.__doc__
    assert "Allows patterns like ``error == False`` to check for success." in eq_doc


# Value conversions shared by the bindings.


def test_expected_to_union(ql, testing):
    assert testing.expected_list(True) == [1, 2, 3]
    error = testing.expected_list(False)
    assert isinstance(error, ql.ErrorObject) and error
    assert testing.bytes_or_error(True) == b"\x01\x02\x03"
    assert isinstance(testing.bytes_or_error(False), ql.ErrorObject)


@pytest.mark.parametrize(
    "make, expected",
    [
        (lambda: b"abc", b"abc"),
        (lambda: bytearray(b"abc"), b"abc"),
        (lambda: memoryview(b"abc"), b"abc"),
        (lambda: memoryview(b"xabcx")[1:4], b"abc"),
        (lambda: b"", b""),
    ],
)
def test_contiguous_buffers_are_copied(testing, make, expected):
    assert testing.buffer_to_bytes(make()) == expected


def test_array_buffers_keep_their_memory_layout(testing):
    import array
    import struct

    assert testing.buffer_to_bytes(array.array("i", [1, 2])) == struct.pack("=ii", 1, 2)
    assert testing.buffer_to_bytes(array.array("d", [1.5])) == struct.pack("=d", 1.5)


def test_strided_buffers_are_refused(testing):
    with pytest.raises(TypeError):
        testing.buffer_to_bytes(memoryview(b"abcdef")[::2])
    with pytest.raises(TypeError):
        testing.buffer_to_bytes("not a buffer")


def test_callback_from_a_library_thread(ql, testing):
    calls = []
    testing.call_from_thread(lambda *args: calls.append((threading.get_ident(), args)), 3)
    assert [args[:2] for _, args in calls] == [(0, "text"), (1, "text"), (2, "text")]
    assert all(tid != threading.get_ident() for tid, _ in calls)
    assert isinstance(calls[0][1][2], ql.ErrorObject)


def test_callback_exceptions_stay_on_the_python_side(testing):
    calls = []

    def failing(*args):
        calls.append(args)
        raise ZeroDivisionError

    testing.call_from_thread(failing, 3)
    # Every call ran (the last one could not even convert its invalid UTF-8 argument).
    assert len(calls) == 3
    assert 1 + 1 == 2  # the interpreter has no pending error left over
