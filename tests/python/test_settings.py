import copy
import decimal
import gc

import pytest


def test_default_setting(ql):
    s = ql.Setting()
    assert s.get_type() is ql.SettingType.UNINITIALIZED
    assert s.get_bool_value() is False
    assert s.as_string() == "false" == str(s)
    with pytest.raises(RuntimeError, match="bad variant access"):
        s.get_int_value()
    assert s.successfully_updated() is False
    reason = s.get_update_failure_reason()
    assert reason.get_error_code_enum() is ql.ErrorCodeEnum.NONE
    assert reason.get_message_format_string() == "no error occoured"


@pytest.mark.parametrize(
    "value, kind, getter, text",
    [
        (True, "BOOL", "get_bool_value", "true"),
        (1, "INT", "get_int_value", "1"),
        (-2147483648, "INT", "get_int_value", "-2147483648"),
        (1.0, "DOUBLE", "get_double_value", "1"),
        ("1", "STRING", "get_string_value", "1"),
        (b"raw", "STRING", "get_string_value", "raw"),
        (2**31, "BOOL", "get_bool_value", "true"),  # no exact overload: the truth value
    ],
)
def test_constructor_overloads(ql, value, kind, getter, text):
    s = ql.Setting(value)
    assert s.get_type() is getattr(ql.SettingType, kind)
    assert str(getattr(s, getter)()) == str(value if kind != "BOOL" else bool(value)) or kind == "STRING"
    assert s.as_string() == text


def test_setting_none_is_refused(ql):
    with pytest.raises(TypeError):
        ql.Setting(None)
    with pytest.raises(TypeError):
        ql.Setting([1])


@pytest.mark.parametrize(
    "value, text",
    [(0.1, "0.1"), (3.14159265, "3.14159"), (1234567.0, "1.23457e+06"), (100.0, "100"), (0.00001, "1e-05"),
     (-2.5, "-2.5")],
)
def test_double_text(ql, value, text):
    assert ql.Setting(value).as_string() == text


def test_assignment_keeps_the_object_and_the_outcome(ql, testing):
    sset = testing.settings_from_json('{"name": "x"}')
    testing.apply_settings_reply(
        sset, '{"settings": {"name": {"status": "FAILED", "error": {"number": 8192, "code": "JSON_MALFORMED",'
              ' "message": "json malformed: {0}", "message_parameters": ["y"]}}}}')
    s = sset["name"]
    assert s.get_type() is ql.SettingType.STRING
    assert s.assign_int(7) is s
    assert s.get_type() is ql.SettingType.INT and s.get_int_value() == 7 and s.as_string() == "7"
    assert s.successfully_updated() is False
    assert str(s.get_update_failure_reason()) == "json malformed: y"
    assert s.assign_bool(True) is s and s.get_bool_value() is True
    assert s.assign_double(0.5) is s and s.get_double_value() == 0.5
    assert s.assign_string("z") is s and s.get_string_value() == "z"
    with pytest.raises(RuntimeError, match="bad variant access"):
        s.get_double_value()


def test_copies_are_independent(ql):
    s = ql.Setting(3)
    for c in (copy.copy(s), copy.deepcopy(s), s.__deepcopy__({})):
        assert c is not s
        c.assign_int(4)
        assert s.get_int_value() == 3
    with pytest.raises(TypeError):
        s.__deepcopy__([])


def test_indexing_inserts_a_default_entry(ql):
    sset = ql.SettingsSet()
    assert sset["x"].get_type() is ql.SettingType.UNINITIALIZED
    assert len(sset) == 1 == sset.size()
    assert sset.keys() == ["x"]


def test_assignment_with_type_detection(ql):
    sset = ql.SettingsSet()
    sset["b"] = True
    sset["i"] = 5
    sset["d"] = 2.5
    sset["s"] = "abc"
    sset["l"] = [1, 2]
    sset["n"] = None
    sset["m"] = decimal.Decimal("1.5")
    kinds = {k: s.get_type().name for k, s in sset}
    assert kinds == {"b": "BOOL", "i": "INT", "d": "DOUBLE", "s": "STRING", "l": "STRING", "n": "STRING", "m": "STRING"}
    assert sset["l"].get_string_value() == "[1, 2]"
    assert sset["n"].get_string_value() == "None"
    assert sset["m"].get_string_value() == "1.5"
    sset["max"] = 2147483647
    assert sset["max"].get_int_value() == 2147483647


def test_out_of_range_int_leaves_the_set_unchanged(ql):
    sset = ql.SettingsSet()
    with pytest.raises(RuntimeError, match="int"):
        sset["big"] = 2147483648
    assert sset.keys() == []


def test_failing_str_propagates(ql):
    class Broken:
        def __str__(self):
            raise ZeroDivisionError

    sset = ql.SettingsSet()
    with pytest.raises(ZeroDivisionError):
        sset["x"] = Broken()
    assert len(sset) == 0


def test_views_and_stored_copies(ql):
    sset = ql.SettingsSet()
    sset["a"] = 1
    view = sset["a"]
    view.assign_bool(True)
    assert sset["a"].get_bool_value() is True
    stored = ql.Setting(5)
    sset["c"] = stored
    stored.assign_int(6)
    assert sset["c"].get_int_value() == 5


def test_view_keeps_the_set_alive(ql):
    sset = ql.SettingsSet([("a", 1)])
    view = sset["a"]
    del sset
    gc.collect()
    assert view.get_int_value() == 1
    view.assign_int(2)
    assert view.as_string() == "2"


def test_setitem_with_setting_copies_the_outcome(ql, testing):
    source = testing.settings_from_json('{"k": 1}')
    testing.apply_settings_reply(source, '{"settings": {"k": {"status": "SUCCESS"}}}')
    assert source.all_successfully_updated()
    target = ql.SettingsSet()
    target["k"] = source["k"]
    assert target["k"].successfully_updated() is True
    assert target.all_successfully_updated() is True


def test_constructors(ql):
    assert len(ql.SettingsSet()) == 0
    first = ql.SettingsSet([("a", 1), ("a", 2)])
    assert first.keys() == ["a"] and first["a"].get_int_value() == 1
    from_settings = ql.SettingsSet([("a", ql.Setting(1.5)), ("b", ql.Setting("t"))])
    assert from_settings["a"].get_double_value() == 1.5 and from_settings["b"].get_string_value() == "t"
    mixed = ql.SettingsSet((("a", ql.Setting(2)), ("b", True)))
    assert mixed["a"].get_type() is ql.SettingType.STRING and mixed["a"].get_string_value() == "2"
    assert mixed["b"].get_type() is ql.SettingType.BOOL
    # Any iterable in the conversion pass; a generator must reach it unconsumed.
    generated = ql.SettingsSet(pair for pair in [("g", 1), ("h", ql.Setting(2.5))])
    assert generated["g"].get_int_value() == 1 and generated["h"].get_string_value() == "2.5"
    assert len(generated) == 2
    with pytest.raises(TypeError):
        ql.SettingsSet([("a", 1, 2)])
    with pytest.raises(TypeError):
        ql.SettingsSet([(1, 1)])
    with pytest.raises(TypeError):
        ql.SettingsSet()[1]


def test_all_successfully_updated(ql, testing):
    assert ql.SettingsSet().all_successfully_updated() is True
    assert ql.SettingsSet([("a", 1)]).all_successfully_updated() is False
    sset = testing.settings_from_json('{"a": 1, "b": "x"}')
    testing.apply_settings_reply(sset, '{"error": {"number": 4096, "code": "CONNECTION_NOT_ESTABLISHED",'
                                       ' "message": "no network connection has been established yet"}}')
    assert sset.all_successfully_updated() is False
    for _, s in sset:
        assert s.get_update_failure_reason().get_error_code_enum() is ql.ErrorCodeEnum.CONNECTION_NOT_ESTABLISHED


def test_iteration(ql):
    sset = ql.SettingsSet([("a", 1), ("b", 2), ("c", 3)])
    it = iter(sset)
    assert iter(it) is it
    pairs = list(it)
    assert [k for k, _ in pairs] == sset.keys()
    for _ in range(3):
        with pytest.raises(StopIteration):
            next(it)
    for key, s in sset:
        s.assign_int(10)
    assert all(s.get_int_value() == 10 for _, s in sset)


def test_iterator_keeps_the_set_alive(ql):
    it = iter(ql.SettingsSet([("a", 1)]))
    gc.collect()
    key, s = next(it)
    assert (key, s.get_int_value()) == ("a", 1)


def test_adding_keys_while_iterating_is_safe(ql):
    sset = ql.SettingsSet([(f"k{i}", i) for i in range(8)])
    seen = []
    for key, s in sset:
        seen.append((key, s.get_int_value()))
        # enough new keys to force the map to rehash several times
        for j in range(50):
            sset[f"{key}-{j}"] = j
        sset[f"{key}-index"]
    assert sorted(seen) == sorted((f"k{i}", i) for i in range(8))
    assert len(sset) == 8 + 8 * 51


def test_set_copies_are_independent(ql):
    sset = ql.SettingsSet([("a", 1)])
    for c in (copy.copy(sset), copy.deepcopy(sset)):
        c["a"].assign_int(9)
        c["new"] = 1
        assert sset["a"].get_int_value() == 1
        assert sset.keys() == ["a"]


def test_docstrings(ql):
    assert (
        "\n    Get the type of the setting\n    \n    :returns: :class:`quavel_link.SettingType` enum value\n"
        in ql.Setting.get_type.__doc__
    )
    doc = ql.Setting.__init__.__doc__
    assert ":param value: C string value to store" in doc
    assert "can store boolean, integer, \n    double or string values" in doc
    assert "collections.abc.Iterator[tuple[str, _quavel_link.Setting]]" in ql.SettingsSet.__iter__.__doc__
    assert "\n    Get number of settings\n    \n    :returns: Number of settings in the set\n" in ql.SettingsSet.size.__doc__
    assert "value: typing.SupportsFloat" in doc


def test_update_settings_while_another_thread_uses_the_set(ql):
    # update_settings runs without the interpreter lock; the caller's set must stay consistent
    # while another Python thread replaces and reads its entries meanwhile.
    import sys
    import threading
    import time

    link = ql.QuavelLink("127.0.0.1", "1")  # never connected: every setting gets the no-connection error
    previous = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        deadline = time.monotonic() + 2.0
        while time.monotonic() < deadline:
            settings = ql.SettingsSet([(f"k{i}", i) for i in range(50)])
            views = [settings[f"k{i}"] for i in range(50)]
            stop = threading.Event()

            def updater():
                while not stop.is_set():
                    link.update_settings(settings)

            worker = threading.Thread(target=updater)
            worker.start()
            for j in range(500):
                settings[f"k{j % 50}"] = "x" * (j % 300)
                views[j % 50].get_update_failure_reason()
            stop.set()
            worker.join()
    finally:
        sys.setswitchinterval(previous)
    link.update_settings(settings)
    assert not settings.all_successfully_updated()
    assert all(not settings[f"k{i}"].successfully_updated() for i in range(50))
    assert settings["k0"].get_update_failure_reason().get_error_code_enum() == ql.ErrorCodeEnum.CONNECTION_NOT_ESTABLISHED


def test_numeric_signatures(ql):
    setting = "_quavel_link.Setting"
    assert ql.Setting.assign_int.__doc__.splitlines()[0] == (
        f"assign_int(self: {setting}, value: typing.SupportsInt) -> {setting}")
    assert ql.Setting.assign_double.__doc__.splitlines()[0] == (
        f"assign_double(self: {setting}, value: typing.SupportsFloat) -> {setting}")
    overloads = [line for line in ql.Setting.__init__.__doc__.splitlines() if line.startswith(("5. ", "6. "))]
    assert overloads == [f"5. __init__(self: {setting}, value: typing.SupportsInt) -> None",
                         f"6. __init__(self: {setting}, value: typing.SupportsFloat) -> None"]
