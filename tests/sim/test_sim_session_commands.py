"""Run-time scripting commands and reply sequences that the C++ session tests rely on."""

import json

from sim_testing import ask, connect, request
from test_sim_cli import SimProcess


def test_replies_and_delays_commands_change_answers_at_run_time():
    with SimProcess() as sim:
        with connect(sim) as ws:
            assert ask(ws, request("/status"))["status"] == "SUCCESS"
            assert sim.command({"replies": {"/status": {"status": "FAILED", "error": {"number": 8192}}}}) == {"ok": True}
            req = request("/status")
            assert ask(ws, req) == {"type": "REPLY", "request_id": req["request_id"], "status": "FAILED", "error": {"number": 8192}}
            assert sim.command({"delays_ms": {"/id": 200}}) == {"ok": True}
            assert ask(ws, request("/id"))["status"] == "SUCCESS"
        sim.proc.stdin.close()
        assert sim.finish() == 0


def test_list_reply_sends_frames_in_order_and_fills_in_replies():
    event = {"type": "EVENT", "event": {"type": "UNKNOWN"}}
    with SimProcess() as sim:
        assert sim.command({"replies": {"/x": [event, {"status": "SUCCESS"}, "{raw"]}})["ok"]
        with connect(sim) as ws:
            req = request("/x")
            ws.send(json.dumps(req))
            assert json.loads(ws.recv(timeout=5)) == event
            assert json.loads(ws.recv(timeout=5)) == {"type": "REPLY", "request_id": req["request_id"], "status": "SUCCESS"}
            assert ws.recv(timeout=5) == "{raw"
        sim.proc.stdin.close()
        assert sim.finish() == 0


def test_stream_sends_count_frames_and_reports_its_rate():
    message = {"type": "EVENT", "event": {"type": "LIVE_DATA_ROWS", "data": [[1.0, 2.0]]}}
    with SimProcess() as sim:
        with connect(sim) as ws:
            sim.wait_for_connections(1)
            answer = sim.command({"stream": {"message": message, "count": 50}})
            assert answer["ok"] and answer["sent"] == 50 and answer["seconds"] >= 0
            frames = [json.loads(ws.recv(timeout=5)) for _ in range(50)]
            assert frames == [message] * 50
        sim.proc.stdin.close()
        assert sim.finish() == 0
