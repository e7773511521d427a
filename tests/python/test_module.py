import importlib
import math
import shutil
import subprocess
import sys
import time

import pytest


def test_module_documentation(ql):
    assert ql.__doc__ == "quavel_link library enabling programmatic control of Quavel TQ8 potentiostats"
    assert len(ql.__doc__) == 77
    assert not hasattr(ql, "__version__")


def test_package_reexports_module(ql):
    import quavel_link

    assert quavel_link.__version__ == "26.40.0+23251aaf"
    assert quavel_link.__doc__ == ql.__doc__
    for name in ("add", "factorial", "ErrorObject", "ErrorCodeEnum", "TrackNames", "meas", "xml", "calibration"):
        assert getattr(quavel_link, name) is getattr(ql, name)


def test_package_help_lists_what_it_exports(ql):
    import pydoc

    import quavel_link

    public = {name for name in vars(ql) if not name.startswith("_")}
    star = {}
    exec("from quavel_link import *", star)
    del star["__builtins__"]
    assert set(star) == public
    assert {name for name in dir(quavel_link) if not name.startswith("_")} == public

    # What help(quavel_link) and `pydoc quavel_link` print.
    text = pydoc.render_doc(quavel_link, renderer=pydoc.plaintext)
    classes = text.partition("\nCLASSES")[2].partition("\nFUNCTIONS")[0]
    functions = text.partition("\nFUNCTIONS")[2].partition("\nDATA")[0]
    for name in sorted(public):
        value = getattr(ql, name)
        if isinstance(value, type):
            assert f"\n    class {name}(" in classes, name
        elif callable(value):
            assert f"\n    {name}(" in functions, name


@pytest.mark.parametrize("name, signature", [
    ("add", "add(arg0: typing.SupportsInt, arg1: typing.SupportsInt) -> int"),
    ("factorial", "factorial(arg0: typing.SupportsFloat) -> float"),
])
def test_signature_lines(ql, name, signature):
    assert getattr(ql, name).__doc__.splitlines()[0] == signature


@pytest.mark.parametrize(
    "args, expected",
    [
        ((2, 3), 5),
        ((2147483647, 1), -2147483648),
        ((-2147483648, -1), 2147483647),
        ((-5, 5), 0),
    ],
)
def test_add_wraps_in_32_bits(ql, args, expected):
    assert ql.add(*args) == expected


@pytest.mark.parametrize("args", [(2**31, 0), (1.5, 1), ("1", 2)])
def test_add_refuses_what_does_not_fit(ql, args):
    with pytest.raises(TypeError):
        ql.add(*args)


def test_add_is_positional_only(ql):
    with pytest.raises(TypeError):
        ql.add(arg0=1, arg1=2)
    assert ql.add.__doc__.startswith("add(arg0:")
    assert "Add function for testing the binding between the library and Python." in ql.add.__doc__


def sequential_product(x):
    result, i = 1.0, 2.0
    while i <= x:
        result *= i
        i += 1.0
    return result


@pytest.mark.parametrize(
    "x, expected",
    [
        (5.0, 120.0),
        (5.9, 120.0),
        (5, 120.0),
        (2.0, 2.0),
        (1.999, 1.0),
        (-4.0, 1.0),
        (20.0, sequential_product(20.0)),
        (170.0, sequential_product(170.0)),
        (171.0, math.inf),
    ],
)
def test_factorial_values(ql, x, expected):
    assert ql.factorial(x) == expected


def test_factorial_of_nan_is_one(ql):
    assert ql.factorial(math.nan) == 1.0


@pytest.mark.parametrize("x", [1e300, 2.0**53, 2.0**60, math.inf])
def test_factorial_ends_for_huge_arguments(ql, x):
    started = time.monotonic()
    assert ql.factorial(x) == math.inf
    assert time.monotonic() - started < 1.0


def test_factorial_is_computed_once(ql):
    started = time.monotonic()
    for _ in range(1000):
        ql.factorial(170.0)
    assert time.monotonic() - started < 1.0


SUBMODULES = [
    ("xml", "Submodule with xml utilities."),
    ("control", "Submodule with control jobs."),
    ("meas", "Submodule with measurement jobs."),
    ("calibration", "Submodule with calibration jobs."),
]


@pytest.mark.parametrize("name, doc", SUBMODULES)
def test_submodules(ql, name, doc):
    sub = getattr(ql, name)
    assert sub.__doc__ == doc
    assert sub.__name__ == f"_quavel_link.{name}"
    assert sub.__file__ == ql.__file__
    assert sys.modules[f"_quavel_link.{name}"] is sub


def test_stop_submodule_of_meas(ql):
    assert ql.meas.stop.__name__ == "_quavel_link.meas.stop"
    assert ql.meas.stop.__doc__ == ql.meas.__doc__
    assert ql.meas.stop.__file__ == ql.__file__


@pytest.mark.parametrize("name", ["xml", "control", "meas", "meas.stop", "calibration"])
def test_package_submodules_import_by_name(ql, name):
    import quavel_link

    expected = ql
    for part in name.split("."):
        expected = getattr(expected, part)
    assert importlib.import_module(f"quavel_link.{name}") is expected
    assert getattr(quavel_link, name.split(".")[0]) is getattr(ql, name.split(".")[0])


def test_from_package_submodule_import(ql):
    from quavel_link.meas import CvJob
    from quavel_link.meas.stop import AbstractStopCondition

    assert CvJob is ql.meas.CvJob
    assert AbstractStopCondition is ql.meas.stop.AbstractStopCondition
    with pytest.raises(ModuleNotFoundError):
        importlib.import_module("quavel_link.no_such_submodule")


def test_reload_registers_nothing_again(ql):
    enum_before = ql.ErrorCodeEnum
    reloaded = importlib.reload(ql)
    assert reloaded.ErrorCodeEnum is enum_before


def test_extension_exports_only_its_entry_point(ql):
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    listed = subprocess.run([nm, "-D", "--defined-only", ql.__file__], capture_output=True, text=True, timeout=60,
                            check=True).stdout
    assert [line.split()[-1] for line in listed.splitlines() if line.strip()] == ["PyInit__quavel_link"]
