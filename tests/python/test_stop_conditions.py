import gc
import json

import pytest


@pytest.fixture(scope="module")
def stop(ql):
    return ql.meas.stop


def request(testing, job):
    return json.loads(testing.job_start_request(job))


def ocv(ql, **kwargs):
    return ql.meas.OcvJob(10.0, 1.0, **kwargs)


CONDITIONS = [
    ("MinLimitStopCondition", "min", ("for_dimension", "minimum"), ("voltage", -1.0)),
    ("MaxLimitStopCondition", "max", ("for_dimension", "maximum"), ("current", 0.1)),
    ("MinMaxLimitStopCondition", "min_max", ("for_dimension", "minimum", "maximum"), ("voltage", -1.0, 1.0)),
    ("IntegratingLimitStopCondition", "integrating", ("for_dimension", "over_dimension", "maximum"),
     ("current", "time", 10.0)),
    ("StabilityToleranceLimitStopCondition", "stability_tolerance",
     ("for_dimension", "stability_tolerance", "minimum_duration"), ("current", 0.001, 5.0)),
    ("InRangeStopCondition", "in_range", ("for_dimension", "minimum", "maximum"), ("voltage", 0.5, 0.1)),
]


def test_registration_order_and_bases(stop):
    names = [name for name in vars(stop) if not name.startswith("_")]
    assert names == ["AbstractStopCondition"] + [c[0] for c in CONDITIONS]
    for name, *_ in CONDITIONS:
        cls = getattr(stop, name)
        assert cls.__bases__ == (stop.AbstractStopCondition,)
        assert cls.__doc__ is None


def test_base_class(stop):
    assert stop.AbstractStopCondition.__doc__ == "\n        Abstract base class for stop conditions.\n"
    assert len(stop.AbstractStopCondition.__doc__) == 50
    with pytest.raises(TypeError, match="No constructor defined"):
        stop.AbstractStopCondition()


def test_stop_submodule_doc_is_that_of_meas(ql, stop):
    assert stop.__doc__ == ql.meas.__doc__


@pytest.mark.parametrize("name, wire, keywords, values", CONDITIONS)
def test_each_condition_on_the_wire(ql, testing, stop, name, wire, keywords, values):
    cls = getattr(stop, name)
    for condition in (cls(*values), cls(**dict(zip(keywords, values)))):
        sent = request(testing, ocv(ql, stop_conditions=[condition]))["job"]["stop_conditions"]
        assert sent == [{"type": wire, "parameters": dict(zip(keywords, values))}]
        # key order is the field order
        assert list(sent[0]["parameters"]) == list(keywords)


@pytest.mark.parametrize("name, wire, keywords, values", CONDITIONS)
def test_each_condition_docstring(stop, name, wire, keywords, values):
    doc = getattr(stop, name).__init__.__doc__
    for keyword in keywords:
        assert f":param {keyword}:" in doc
    assert "WebSocket JSON Example" in doc
    assert f'"type": "{wire}"' in doc


@pytest.mark.parametrize("name, wire, keywords, values", CONDITIONS)
def test_each_condition_refuses_bad_arguments(stop, name, wire, keywords, values):
    cls = getattr(stop, name)
    with pytest.raises(TypeError):
        cls(*values[:-1])
    with pytest.raises(TypeError):
        cls(*values, 1.0)
    with pytest.raises(TypeError):
        cls(1.5, *values[1:])  # a float for a dimension
    with pytest.raises(TypeError):
        cls(*values[:-1], "x")  # a string for a number
    with pytest.raises(TypeError):
        cls(*values, unknown=1)


def test_int_converts_to_double(ql, testing, stop):
    condition = stop.MinLimitStopCondition("voltage", 1)
    sent = request(testing, ocv(ql, stop_conditions=[condition]))["job"]["stop_conditions"]
    assert sent == [{"type": "min", "parameters": {"for_dimension": "voltage", "minimum": 1.0}}]


def test_bytes_dimension(ql, testing, stop):
    condition = stop.MaxLimitStopCondition(bytearray(b"current"), 2.0)
    sent = request(testing, ocv(ql, stop_conditions=[condition]))["job"]["stop_conditions"]
    assert sent[0]["parameters"]["for_dimension"] == "current"


def test_parameters_are_not_readable(stop):
    condition = stop.MinLimitStopCondition("voltage", 1.0)
    with pytest.raises(AttributeError):
        condition.minimum
    with pytest.raises(AttributeError):
        condition.minimum = 2.0


def test_list_order_and_repetition(ql, testing, stop):
    maximum = stop.MaxLimitStopCondition("current", 0.1)
    minimum = stop.MinLimitStopCondition("voltage", -1.0)
    sent = request(testing, ocv(ql, stop_conditions=[maximum, minimum, maximum]))["job"]["stop_conditions"]
    assert [c["type"] for c in sent] == ["max", "min", "max"]


def test_none_entries_are_left_out(ql, testing, stop):
    assert request(testing, ocv(ql, stop_conditions=[None]))["job"]["stop_conditions"] == []
    minimum = stop.MinLimitStopCondition("voltage", -1.0)
    sent = request(testing, ocv(ql, stop_conditions=[None, minimum, None]))["job"]["stop_conditions"]
    assert [c["type"] for c in sent] == ["min"]


def test_shared_between_jobs_and_kept_alive(ql, testing, stop):
    condition = stop.InRangeStopCondition("voltage", 0.1, 0.5)
    conditions = [condition]
    first = ocv(ql, stop_conditions=conditions)
    second = ocv(ql, stop_conditions=conditions)
    conditions.clear()  # the jobs hold their own vectors
    del condition
    gc.collect()
    for job in (first, second):
        sent = request(testing, job)["job"]["stop_conditions"]
        assert sent == [{"type": "in_range", "parameters": {"for_dimension": "voltage", "minimum": 0.1, "maximum": 0.5}}]


def test_tuple_of_conditions_and_wrong_elements(ql, stop):
    ocv(ql, stop_conditions=(stop.MinLimitStopCondition("voltage", 0.0),))
    with pytest.raises(TypeError):
        ocv(ql, stop_conditions=[1])
    with pytest.raises(TypeError):
        ocv(ql, stop_conditions=stop.MinLimitStopCondition("voltage", 0.0))
