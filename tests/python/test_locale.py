"""A script may switch the process to a locale with a decimal comma; nothing the library writes
or reads as text may change with it."""

import json
import locale

import pytest

from test_dc_jobs import JOBS, build, check_run, collect_live_data, request, run_script


@pytest.fixture
def german():
    saved = locale.setlocale(locale.LC_ALL)
    for name in ("de_DE.UTF-8", "de_DE.utf8"):
        try:
            locale.setlocale(locale.LC_ALL, name)
            break
        except locale.Error:
            continue
    else:
        pytest.skip("no German locale is installed")
    assert locale.localeconv()["decimal_point"] == ","
    yield
    locale.setlocale(locale.LC_ALL, saved)


def test_error_texts_keep_the_decimal_point(ql, testing, german):
    error = testing.make_error(0x2000, "{0} {1:.2f} {2}", [0.1, 1.0 / 3.0, 1234567])
    assert error.get_message_formatted() == "0.1 0.33 1234567"
    assert ql.ErrorParameter.__str__(0.5) == "0.500000"
    assert json.loads(testing.error_to_json(error))["message_parameters"] == [0.1, 1.0 / 3.0, 1234567]


def test_job_runs_unchanged_under_a_decimal_comma(ql, testing, link, workstation, watchdog, german):
    name, _, wire, fields, _ = next(job for job in JOBS if job[0] == "CvJob")
    stop = ql.meas.stop
    job = build(ql, name, fields, stop_conditions=[stop.MaxLimitStopCondition("current", 0.1)])
    assert request(testing, job)["job"]["parameters"] == dict(fields)

    workstation.load_script(run_script(wire))
    got = collect_live_data(ql, link)
    with watchdog():
        sent = check_run(ql, link, workstation, job, got, wire)
    assert sent["job"]["parameters"] == dict(fields)
    assert sent["job"]["stop_conditions"] == [
        {"type": "max", "parameters": {"for_dimension": "current", "maximum": 0.1}}]
