"""Signature lines of the generated docstrings name Python types, never C++ ones."""

import re
import types

import pytest

SUBMODULES = ["meas", "meas.stop", "control", "calibration", "xml"]


def _is_bound_function(obj):
    # Functions and methods of the extension are builtin functions (pybind11's cpp_function).
    return isinstance(obj, types.BuiltinFunctionType)


def _functions_of_class(cls, path):
    for name, value in vars(cls).items():
        if isinstance(value, property):
            for part, accessor in (("fget", value.fget), ("fset", value.fset)):
                if accessor is not None:
                    yield f"{path}.{name}.{part}", accessor
        elif isinstance(value, (staticmethod, classmethod)):
            yield f"{path}.{name}", value.__func__
        elif isinstance(value, type):
            yield from _functions_of_class(value, f"{path}.{name}")
        elif hasattr(value, "__func__"):
            yield f"{path}.{name}", value.__func__
        else:
            yield f"{path}.{name}", value


def _all_functions(ql):
    modules = [("_quavel_link", ql)]
    for sub in SUBMODULES:
        module = ql
        for part in sub.split("."):
            module = getattr(module, part)
        modules.append((module.__name__, module))
    for module_name, module in modules:
        for name, value in vars(module).items():
            if isinstance(value, type):
                yield from _functions_of_class(value, f"{module_name}.{name}")
            elif _is_bound_function(value):
                yield f"{module_name}.{name}", value


def _signature_lines(doc):
    lines = doc.splitlines()
    if not lines:
        return []
    if lines[0].endswith("(*args, **kwargs)") and len(lines) > 1 and lines[1] == "Overloaded function.":
        return [line for line in lines[2:] if re.match(r"^\d+\. \w*\(", line)]
    return [lines[0]]


def _signatures(ql):
    found = {}
    for path, function in _all_functions(ql):
        if not _is_bound_function(function) or not isinstance(function.__doc__, str):
            continue
        for line in _signature_lines(function.__doc__):
            found.setdefault(path, []).append(line)
    return found


def test_walk_reaches_every_part_of_the_module(ql):
    found = _signatures(ql)
    assert "_quavel_link.add" in found
    for sub in SUBMODULES:
        assert any(path.startswith(f"_quavel_link.{sub}.") for path in found), sub
    assert "_quavel_link.QuavelLinkEventHandler.make_job_done_event_handler" in found
    assert "_quavel_link.meas.CvJob.parameters.fget" in found
    assert len(found["_quavel_link.meas.EisFrequencyTableJob.__init__"]) == 3
    assert sum(len(lines) for lines in found.values()) > 500


def test_no_signature_names_a_cpp_type(ql):
    offenders = [f"{path}: {line}" for path, lines in _signatures(ql).items() for line in lines if "::" in line]
    assert not offenders, f"{len(offenders)} signature lines name C++ types, first:\n" + "\n".join(offenders[:10])


def _strip_module_paths(line):
    # Classes are shown with their module path; the documentation names them bare.
    return re.sub(r"\b_quavel_link\.(?:(?:meas\.stop|meas|control|calibration|xml)\.)?", "", line)


def _signature(ql, dotted):
    obj = ql
    for part in dotted.split("."):
        obj = getattr(obj, part)
    return _signature_lines(obj.__doc__)


LINK = "self: QuavelLink"

SIGNATURES = [
    # The link's union results.
    ("QuavelLink.get_job_info_list", 0,
     f"get_job_info_list({LINK}, exclude_finished_jobs: bool = False) -> list[JobInfo] | ErrorObject"),
    ("QuavelLink.get_job_result_data", 0,
     f"get_job_result_data({LINK}, job: AbstractMeasurementJob) -> DataSet | ErrorObject"),
    ("QuavelLink.create_resource", 0,
     f"create_resource({LINK}, type: ResourceTypeEnum, resource_name: str) -> Resource | ErrorObject"),
    ("QuavelLink.get_ecw_connection_list", 0,
     f"get_ecw_connection_list({LINK}) -> list[WebsocketConnectionInfo] | ErrorObject"),
    # Job arguments.
    ("QuavelLink.do_job", 0, f"do_job({LINK}, job: AbstractMeasurementJob) -> ErrorObject"),
    ("QuavelLinkExc.get_job_info", 0,
     "get_job_info(self: QuavelLinkExc, job: AbstractMeasurementJob) -> JobInfo"),
    # Dataset getters.
    ("DataSet.get_job_info", 0, "get_job_info(self: DataSet) -> JobInfo"),
    ("LiveDataHeader.get_columns", 0, "get_columns(self: LiveDataHeader) -> list[ColumnHeader]"),
    ("PathDataHeader.get_polynomial", 0, "get_polynomial(self: PathDataHeader) -> UserPolynomial"),
    # Callbacks.
    ("QuavelLink.set_connection_status_callback", 0,
     f"set_connection_status_callback({LINK}, callback: collections.abc.Callable[[QuavelLinkConnectionStatusEnum], "
     "None] | None) -> None"),
    ("QuavelLinkEventHandler.make_job_status_update_event_handler", 0,
     "make_job_status_update_event_handler(callback: collections.abc.Callable[[JobStatusEnum, JobInfo], None]) "
     "-> QuavelLinkEventHandler"),
    ("QuavelLinkEventHandler.make_live_data_rows_event_handler", 0,
     "make_live_data_rows_event_handler(callback: collections.abc.Callable[[list[list[float]]], None]) "
     "-> QuavelLinkEventHandler"),
    # Durations.
    ("QuavelLink.set_request_timeout", 0, f"set_request_timeout({LINK}, arg0: datetime.timedelta) -> None"),
    ("QuavelLink.id", 0,
     f"id({LINK}, timeout: datetime.timedelta = datetime.timedelta(0)) -> WorkstationInfo | ErrorObject"),
]


@pytest.mark.parametrize("dotted, index, expected", SIGNATURES, ids=[entry[0] for entry in SIGNATURES])
def test_signature_line(ql, dotted, index, expected):
    assert _strip_module_paths(_signature(ql, dotted)[index]) == expected


def test_signature_lines_keep_the_module_path(ql):
    assert _signature(ql, "QuavelLink.do_job")[0] == (
        "do_job(self: _quavel_link.QuavelLink, job: _quavel_link.AbstractMeasurementJob) -> _quavel_link.ErrorObject")
    assert _signature(ql, "meas.RampJob.__init__")[0].endswith(
        "stop_conditions: collections.abc.Sequence[_quavel_link.meas.stop.AbstractStopCondition] = []) -> None")


def test_geis_generate_job_has_the_text_of_the_eis_generate_job(ql):
    def before_params(doc):
        text = doc.split("\n\n", 1)[1]
        return text[:text.index("    :param ")]

    geis = ql.meas.GeisVaGenerateJob.__init__.__doc__
    eis = ql.meas.EisGenerateJob.__init__.__doc__
    assert before_params(geis) == before_params(eis)
    assert before_params(geis).startswith("\n    Electrochemical Impedance Spectroscopy job\n\n")
    assert "Galvanostatic" not in geis
    assert ":param bias: DC current bias for defining the operating point of the object\n" in geis
    assert ":param amplitude: corresponding AC voltage peak amplitude\n" in geis
    for name in ("minimum_current_amplitude", "maximum_current_amplitude"):
        assert f":param {name}: " in geis
