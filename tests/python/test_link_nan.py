"""NaN, Infinity and -Infinity from the workstation reach the Python callbacks and error objects as
floats, wherever they stand; Python's json module, which reads these literals, is the reference."""

import json
import math
import struct

import pytest

from test_link import wait_until

ROWS_HEAD = '{"type":"EVENT","event":{"type":"LIVE_DATA_ROWS","data":'

# As a workstation writes them: compact (the two that were lost), spaced, and the other literals.
EVENTS = [
    ROWS_HEAD + "[[0.0,0.1,NaN]]}}",
    ROWS_HEAD + "[[0.5,0.25,1e-6],[0.04,0.2,NaN]]}}",
    '{"type": "EVENT", "event": {"type": "LIVE_DATA_ROWS", "data": [[0.0, 0.1, NaN]]}}',
    '{"type": "EVENT", "event": {"type": "LIVE_DATA_ROWS", "data": [[0.5, 0.25, 1e-6], [0.04, 0.2, NaN]]}}',
    ROWS_HEAD + "[[NaN,0.1,0.2],[0.3,NaN,0.4]]}}",
    ROWS_HEAD + "[[Infinity,-Infinity,NaN],[-Infinity]]}}",
    '{"type": "EVENT", "event": {"data": [[1.5, Infinity], [NaN]], "type": "LIVE_DATA_ROWS"}}',
]


def bits(value):
    return struct.pack("<d", value)


def same_rows(got, expected):
    """Row for row, float for float; every NaN alike, the infinities by sign."""
    if len(got) != len(expected) or any(len(a) != len(b) for a, b in zip(got, expected)):
        return False
    return all(
        type(x) is float and (math.isnan(x) if math.isnan(y) else bits(x) == bits(y))
        for a, b in zip(got, expected)
        for x, y in zip(a, b)
    )


def scripted_job(workstation, texts):
    """/job/start answers success, sends texts verbatim and ends the job, all in that order."""

    def start(request):
        info = {"job_id": "job-nan", "status": "RUNNING", "status_detail": "NOT_FINISHED", "type": "ocv"}
        done = {**info, "status": "FINISHED", "status_detail": "RUN_TO_COMPLETION"}
        return [
            {"status": "SUCCESS", "job_info": info},
            *texts,
            json.dumps({"type": "JOB_DONE", "request_id": request["request_id"], "job_info": done}),
        ]

    workstation.on("/job/start", start)


def test_do_job_delivers_every_live_row_in_order(ql, link, workstation, make_job):
    scripted_job(workstation, EVENTS)
    rows = []
    link.set_event_handler(ql.QuavelLinkEventHandler.make_live_data_rows_event_handler(rows.append))
    job = make_job()
    error = link.do_job(job)
    assert not error, str(error)
    assert job.was_successful()
    expected = [json.loads(text)["event"]["data"] for text in EVENTS]
    assert wait_until(lambda: len(rows) >= len(expected)), rows
    assert len(rows) == len(expected)
    for got, want, text in zip(rows, expected, EVENTS):
        assert same_rows(got, want), (text, got)


def test_job_script_rows_with_nan(ql, link, workstation, make_job):
    # The simulator writes its events with Python's json module.
    events = [{"type": "LIVE_DATA_ROWS", "data": [[0.0, 0.1, math.nan]]},
              {"type": "LIVE_DATA_ROWS", "data": [[0.5, 0.25, 1e-6], [0.04, 0.2, math.nan]]},
              {"type": "LIVE_DATA_ROWS", "data": [[math.inf, -math.inf, 2.5]]}]
    workstation.load_script({"job_script": {"events": events}})
    rows = []
    link.set_event_handler(ql.QuavelLinkEventHandler.make_live_data_rows_event_handler(rows.append))
    assert not link.do_job(make_job())
    assert wait_until(lambda: len(rows) >= len(events))
    assert len(rows) == len(events)
    for got, event in zip(rows, events):
        assert same_rows(got, event["data"]), got


@pytest.mark.parametrize("parameters, formatted", [("[NaN]", "v=nan"), ("[NaN, 1.5]", "v=nan"), ("[1.5,NaN]", "v=1.5"),
                                                   ("[Infinity]", "v=inf"), ('[-Infinity,NaN,"NaN"]', "v=-inf")])
def test_error_reply_parameters(ql, link, workstation, make_job, parameters, formatted):
    def refuse(request):
        return (
            '{"type":"REPLY","request_id":"%s","status":"FAILED","error":{"number":16384,'
            '"code":"PARAMETER_MISSING","message":"v={0}","message_parameters":%s}}'
            % (request["request_id"], parameters)
        )

    workstation.on("/job/start", refuse)
    error = link.do_job(make_job())
    assert error.get_error_code_enum() == ql.ErrorCodeEnum.PARAMETER_MISSING
    got = error.get_message_parameters()
    expected = json.loads(parameters)
    assert len(got) == len(expected)
    for x, y in zip(got, expected):
        assert type(x) is type(y)
        if isinstance(y, float):
            assert math.isnan(x) if math.isnan(y) else x == y
        else:
            assert x == y
    assert str(error) == formatted
    assert (error == error) is not any(isinstance(y, float) and math.isnan(y) for y in expected)
