"""The simulator's job runner: start, events, job-done, refusals, queue, stop, check."""

import json

from sim_testing import ask, connect, request


def recv(ws, timeout=5.0) -> dict:
    return json.loads(ws.recv(timeout=timeout))


def job_request(path="/job/start", **options) -> dict:
    job = {"type": "cv", "parameters": {"a": 1.0}, "stop_conditions": [], "job_meta": {"k": "v"}}
    return request(path, job=job, **options)


def test_start_sends_reply_events_and_job_done_in_order(sim):
    sim.job_runner.load_script(
        {
            "job_script": {
                "events": [
                    {"type": "LIVE_DATA_ROWS", "data": [[1.0, 2.0]]},
                    {"type": "MESSAGE_FROM_JOB", "message": {"job_id": "$JOB_ID", "severity": "DEBUG"}},
                ],
                "result": {"value": 3},
            }
        }
    )
    with connect(sim) as ws:
        start = job_request()
        reply = ask(ws, start)
        assert (reply["type"], reply["status"], reply["request_id"]) == ("REPLY", "SUCCESS", start["request_id"])
        job_id = reply["job_info"]["job_id"]
        rows = recv(ws)
        assert rows["type"] == "EVENT" and rows["event"]["data"] == [[1.0, 2.0]]
        assert rows["event"]["job_info"]["job_id"] == job_id
        message = recv(ws)
        assert message["event"]["message"]["job_id"] == job_id
        done = recv(ws)
        assert done["type"] == "JOB_DONE" and done["request_id"] == start["request_id"]
        assert done["job_info"]["status"] == "FINISHED" and done["result"] == {"value": 3}
        listed = ask(ws, request("/job/list", exclude_finished=False))["jobs"]
        assert [j["job_id"] for j in listed] == [job_id]
    assert sim.violations == []


def test_refusal_and_malformed_job_requests_fail(sim):
    sim.job_runner.load_script({"job_scripts": [{"refuse": "PARAMETER_VALUE_TOO_HIGH"}]})
    with connect(sim) as ws:
        refused = ask(ws, job_request())
        assert refused["status"] == "FAILED" and refused["error"]["code"] == "PARAMETER_VALUE_TOO_HIGH"
        missing = ask(ws, request("/job/start", job={"type": "cv"}))
        assert missing["status"] == "FAILED" and missing["error"]["code"] == "PARAMETER_MISSING"
        # The scripted refusal was used once: the next start succeeds.
        assert ask(ws, job_request())["status"] == "SUCCESS"
        assert recv(ws)["type"] == "JOB_DONE"


def test_done_before_reply_and_drop_after_events(sim):
    sim.job_runner.load_script({"job_scripts": [{"done_before_reply": True}, {"drop_after_events": True}]})
    with connect(sim) as ws:
        start = job_request()
        ws.send(json.dumps(start))
        assert recv(ws)["type"] == "JOB_DONE"
        assert recv(ws)["type"] == "REPLY"
        ws.send(json.dumps(job_request()))
        assert recv(ws)["status"] == "SUCCESS"
        try:
            ws.recv(timeout=5)
            raise AssertionError("the connection should have been dropped")
        except Exception as exc:  # noqa: BLE001 - any closed-connection error will do
            assert "timed out" not in str(exc).lower()


def test_queue_runs_in_order_and_stop_flush_cancels_queued(sim):
    sim.job_runner.load_script({"job_script": {"hold": True}})
    with connect(sim) as ws:
        first, second = job_request(), job_request()
        assert ask(ws, first)["status"] == "SUCCESS"
        assert ask(ws, second)["status"] == "SUCCESS"
        ws.send(json.dumps({"do": "/stop", "queue": "flush"}))
        done = [recv(ws), recv(ws)]
        by_request = {d["request_id"]: d["job_info"] for d in done}
        assert by_request[first["request_id"]]["status_detail"] == "STOPPED_BY_USER"
        assert by_request[second["request_id"]]["status_detail"] == "CANCELLED_BEFORE_RUN"
        assert all(d["job_info"]["error"]["code"] == "STOPPED_MANUALLY" for d in done)


def test_stop_continue_lets_the_queue_go_on(sim):
    sim.job_runner.load_script({"job_scripts": [{"hold": True}, {}]})
    with connect(sim) as ws:
        first, second = job_request(), job_request()
        ask(ws, first)
        ask(ws, second)
        ws.send(json.dumps({"do": "/stop", "queue": "continue"}))
        done = {d["request_id"]: d["job_info"] for d in (recv(ws), recv(ws))}
        assert done[first["request_id"]]["status_detail"] == "STOPPED_BY_USER"
        assert done[second["request_id"]]["status"] == "FINISHED"


def test_check_parameters_and_finish_job(sim):
    with connect(sim) as ws:
        assert ask(ws, job_request("/job/check_parameters"))["status"] == "SUCCESS"
        sim.job_runner.load_script({"check_refuse": "PARAMETER_VALUE_TOO_HIGH"})
        assert ask(ws, job_request("/job/check_parameters"))["error"]["code"] == "PARAMETER_VALUE_TOO_HIGH"
        job_id = sim.add_job({"status": "RUNNING", "status_detail": "NOT_FINISHED"})
        assert sim.finish_job(job_id, {"status": "FAILED"}) == 1
        done = recv(ws)
        assert done["type"] == "JOB_DONE" and done["job_info"]["job_id"] == job_id
        assert sim.jobs[job_id]["status"] == "FAILED"


def test_job_information_describes_the_job_unless_told_otherwise(sim):
    stop = {"type": "MAX_LIMIT", "dimension": "current", "value": 5e-3}
    start = job_request()
    start["job"]["stop_conditions"] = [stop]
    sim.job_runner.load_script({"job_scripts": [{}, {"echo_job": False}]})
    with connect(sim) as ws:
        reply = ask(ws, start)
        done = recv(ws)
        for info in (reply["job_info"], done["job_info"]):
            assert info["parameters"] == {"a": 1.0} and info["stop_conditions"] == [stop]
        reply = ask(ws, start)
        done = recv(ws)
        for info in (reply["job_info"], done["job_info"]):
            assert "parameters" not in info and "stop_conditions" not in info
    assert sim.violations == []
