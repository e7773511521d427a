"""The simulator's JSON service: built-in replies, request checks, scripting, connection control."""

import asyncio
import json
import threading
import time

import pytest
from websockets.exceptions import ConnectionClosed

from sim import SimulatedWorkstation
from sim.protocol import ERROR_CODES
from sim_testing import ask, connect, new_request_id, request

ERROR_KEYS = ["number", "code", "message", "message_parameters"]


def assert_error(reply: dict, code: str, number: int) -> dict:
    assert reply["type"] == "REPLY"
    assert reply["status"] == "FAILED"
    err = reply["error"]
    assert list(err) == ERROR_KEYS
    assert (err["code"], err["number"]) == (code, number)
    assert isinstance(err["message"], str) and isinstance(err["message_parameters"], list)
    return err


@pytest.mark.parametrize(
    "path, members, answer, kind",
    [
        ("/settings/get", {}, "settings", dict),
        ("/job/list", {"exclude_finished": False}, "jobs", list),
        ("/id", {}, "workstation", dict),
        ("/status", {}, "workstation_status", dict),
        ("/connection/id", {}, "connection", dict),
        ("/connection/list", {}, "connections", list),
    ],
)
def test_default_reply_answers_with_request_id(sim, path, members, answer, kind):
    req = request(path, **members)
    with connect(sim) as ws:
        reply = ask(ws, req)
    assert reply["type"] == "REPLY"
    assert reply["request_id"] == req["request_id"]
    assert reply["status"] == "SUCCESS"
    assert isinstance(reply[answer], kind)
    assert sim.wait_for_request(path, timeout=0) == req
    assert sim.violations == []


def test_status_and_connection_records_have_the_wire_shapes(sim):
    with connect(sim) as ws:
        status = ask(ws, request("/status"))["workstation_status"]
        own = ask(ws, request("/connection/id"))["connection"]
        listed = ask(ws, request("/connection/list"))["connections"]
        local_port = ws.socket.getsockname()[1]
    assert set(status) == {"uptime", "busy", "last_dc_calibration"}
    assert type(status["uptime"]) is int and type(status["busy"]) is bool
    assert list(own) == [
        "connection_id", "connected_since", "remote_addr", "remote_port", "target", "user_agent", "using_tls",
    ]
    assert own["remote_addr"] == "127.0.0.1" and own["remote_port"] == local_port
    assert (own["target"], own["user_agent"], own["using_tls"]) == ("/default", "quavel_link_lib", False)
    assert listed == [own]


def test_workstation_info_overrides_reach_id_reply():
    info = {"serial_number": "SN-42", "mode": "EMULATION"}
    with SimulatedWorkstation(workstation_info=info, protocol_version=13, http_port=None, udp_port=None) as sim:
        with connect(sim, headers={}) as ws:
            ws_info = ask(ws, request("/id"))["workstation"]
    assert ws_info["serial_number"] == "SN-42"
    assert ws_info["mode"] == "EMULATION"
    assert ws_info["protocol_version"] == 13


def test_settings_write_reports_per_setting_and_read_reflects_it(sim):
    sim.settings = {"name": "a", "count": 1, "gain": 1.5, "flag": False}
    with connect(sim) as ws:
        reply = ask(
            ws,
            request(
                "/settings/set",
                settings={"name": "b", "count": 7, "gain": 2, "flag": True, "nope": 1},
            ),
        )
        after = ask(ws, request("/settings/get"))["settings"]
    results = reply["settings"]
    assert {k: v["status"] for k, v in results.items()} == {
        "name": "SUCCESS",
        "count": "SUCCESS",
        "gain": "FAILED",  # an integer is not a double setting
        "flag": "SUCCESS",
        "nope": "FAILED",  # unknown key
    }
    for key in ("gain", "nope"):
        assert results[key]["error"]["code"] == "SETTINGS_NOT_APPLIED"
        assert results[key]["error"]["message_parameters"][0] == key
    assert after == {"name": "b", "count": 7, "gain": 1.5, "flag": True}


def test_job_queries(sim):
    done = sim.add_job({"type": "cv", "status": "FINISHED"})
    running = sim.add_job({"type": "eis", "status": "RUNNING", "status_detail": "NOT_FINISHED"})
    with connect(sim) as ws:
        all_jobs = ask(ws, request("/job/list", exclude_finished=False))["jobs"]
        open_jobs = ask(ws, request("/job/list", exclude_finished=True))["jobs"]
        info = ask(ws, request("/job/info", job_id=running))
        missing = ask(ws, request("/job/info", job_id="no-such-job"))
        busy = ask(ws, request("/status"))["workstation_status"]["busy"]
    assert [j["job_id"] for j in all_jobs] == [done, running]
    assert [j["job_id"] for j in open_jobs] == [running]
    assert info["job_info"]["type"] == "eis"
    assert info["job_info"]["error"]["code"] == "NONE"
    err = assert_error(missing, "ID_NOT_FOUND", 0x4010)
    assert err["message_parameters"] == ["job", "job_id", "no-such-job"]
    assert busy is True


@pytest.mark.parametrize(
    "path, members, code",
    [
        ("/no/such/path", {}, "ENDPOINT_NOT_FOUND"),
        ("/job/start", {"job": {}}, "PARAMETER_MISSING"),  # a job without its members
        ("/job/info", {}, "PARAMETER_MISSING"),
        ("/job/list", {}, "PARAMETER_MISSING"),
        ("/job/list", {"exclude_finished": 1}, "PARAMETER_FORMAT_INVALID"),
        ("/settings/set", {"settings": []}, "PARAMETER_FORMAT_INVALID"),
        ("/connection/drop", {"connection_id": "nobody"}, "ID_NOT_FOUND"),
    ],
)
def test_unusable_requests_get_failed_replies(sim, path, members, code):
    req = request(path, **members)
    with connect(sim) as ws:
        reply = ask(ws, req)
    assert reply["request_id"] == req["request_id"]
    assert_error(reply, code, ERROR_CODES[code])
    assert sim.violations == []  # well-formed requests, merely refused


@pytest.mark.parametrize(
    "frame, reason, code, echoes_id",
    [
        ('{"do": "/id"}', "request_id", "PARAMETER_MISSING", False),
        ('{"do": "/id", "request_id": 5}', "request_id", "PARAMETER_MISSING", False),
        ('{"do": "/id", "request_id": "ABCDEF00-0000-4000-8000-000000000000"}', "UUID", "PARAMETER_FORMAT_INVALID", True),
        ('{"do": "/id", "request_id": "not-a-uuid"}', "UUID", "PARAMETER_FORMAT_INVALID", True),
        ('{"request_id": "%s"}', "'do'", "PARAMETER_MISSING", True),
        ("{not json", "unparsable", "JSON_MALFORMED", False),
        ("[1, 2]", "not a JSON object", "JSON_OBJECT_EXPECTED", False),
    ],
)
def test_protocol_violations_are_recorded_and_refused(sim, frame, reason, code, echoes_id):
    rid = new_request_id()
    frame = frame.replace("%s", rid)
    with connect(sim) as ws:
        ws.send(frame)
        reply = json.loads(ws.recv(timeout=5))
    assert reply["status"] == "FAILED" and reply["error"]["code"] == code
    assert ("request_id" in reply) == echoes_id
    assert len(sim.violations) == 1
    assert reason in sim.violations[0].reason
    assert sim.violations[0].frame == frame


def test_binary_request_frame_is_a_violation(sim):
    with connect(sim) as ws:
        ws.send(b'{"do": "/id"}')
        sim.wait_for(lambda: sim.violations, timeout=5)
        # The connection stays usable afterwards.
        assert ask(ws, request("/id"))["status"] == "SUCCESS"
    assert sim.violations[0].reason == "binary frame from client"


@pytest.mark.parametrize(
    "frame, violation",
    [
        ('{"do":"/stop","queue":"flush"}', False),
        ('{"do":"/stop","queue":"continue"}', False),
        ('{"do":"/stop"}', False),
        ('{"do":"/stop","queue":"later"}', True),
    ],
)
def test_stop_frames_need_no_request_id_and_get_no_reply(sim, frame, violation):
    with connect(sim) as ws:
        ws.send(frame)
        assert sim.wait_for_request("/stop") == json.loads(frame)
        with pytest.raises(TimeoutError):
            ws.recv(timeout=0.2)
    if violation:
        # The handler records it after the request, on the simulator's thread.
        sim.wait_for(lambda: sim.violations, timeout=30)
    assert bool(sim.violations) == violation


class TestScriptedReplies:
    def test_dict_reply_gets_type_and_request_id(self, sim):
        sim.on("/status", lambda req: {"status": "SUCCESS", "workstation_status": {"busy": True}})
        req = request("/status")
        with connect(sim) as ws:
            reply = ask(ws, req)
        assert reply == {
            "type": "REPLY",
            "request_id": req["request_id"],
            "status": "SUCCESS",
            "workstation_status": {"busy": True},
        }

    def test_handler_may_set_its_own_type_and_request_id(self, sim):
        sim.on("/id", lambda req: {"type": "EVENT", "request_id": "other"})
        with connect(sim) as ws:
            assert ask(ws, request("/id")) == {"type": "EVENT", "request_id": "other"}

    @pytest.mark.parametrize("raw", ['{"type": "REPLY", "request_id": 42', b"\x00\x01binary"])
    def test_raw_reply_is_sent_verbatim(self, sim, raw):
        sim.on("/id", raw)
        with connect(sim) as ws:
            ws.send(json.dumps(request("/id")))
            assert ws.recv(timeout=5) == raw

    def test_none_means_no_reply(self, sim):
        sim.on("/id", None)
        with connect(sim) as ws:
            ws.send(json.dumps(request("/id")))
            with pytest.raises(TimeoutError):
                ws.recv(timeout=0.3)
            assert ask(ws, request("/status"))["status"] == "SUCCESS"

    def test_coroutine_handler_and_handler_errors(self, sim):
        async def slow(req):
            await asyncio.sleep(0.05)
            return {"status": "SUCCESS", "echo": req["x"]}

        sim.on("/echo", slow)
        sim.on("/boom", lambda req: 1 / 0)
        with connect(sim) as ws:
            assert ask(ws, request("/echo", x=3))["echo"] == 3
            assert_error(ask(ws, request("/boom")), "UNEXPECTED_EXCEPTION", 0x800000)
        assert len(sim.handler_errors) == 1

    def test_delayed_path_does_not_hold_up_later_requests(self, sim):
        sim.set_reply_delay("/status", 0.5)
        slow, fast = request("/status"), request("/id")
        with connect(sim) as ws:
            t0 = time.monotonic()
            ws.send(json.dumps(slow))
            ws.send(json.dumps(fast))
            first = json.loads(ws.recv(timeout=5))
            second = json.loads(ws.recv(timeout=5))
            elapsed = time.monotonic() - t0
        assert first["request_id"] == fast["request_id"]
        assert second["request_id"] == slow["request_id"]
        assert elapsed >= 0.5

    def test_wait_for_request_consumes_in_order_and_times_out(self, sim):
        a, b = request("/status"), request("/status")
        with connect(sim) as ws:
            ask(ws, a)
            ask(ws, b)
        assert sim.wait_for_request("/status", timeout=0) == a
        assert sim.wait_for_request(None, timeout=0) == b
        t0 = time.monotonic()
        with pytest.raises(TimeoutError):
            sim.wait_for_request("/status", timeout=0.2)
        assert time.monotonic() - t0 < 2

    def test_wait_for_request_wakes_on_arrival(self, sim):
        req = request("/id")
        with connect(sim) as ws:
            threading.Timer(0.1, lambda: ws.send(json.dumps(req))).start()
            assert sim.wait_for_request("/id", timeout=5) == req


class TestConnectionControl:
    def test_push_sends_text_and_binary_frames_to_every_connection(self, sim):
        event = {"type": "EVENT", "event": {"type": "MESSAGE_FROM_SERVER", "message": "hi"}}
        with connect(sim) as a, connect(sim) as b:
            sim.wait_for_connections(2)
            assert sim.push(event) == 2
            assert sim.push(b"\x01\x02") == 2
            assert sim.push("{broken") == 2
            for ws in (a, b):
                assert json.loads(ws.recv(timeout=5)) == event
                assert ws.recv(timeout=5) == b"\x01\x02"
                assert ws.recv(timeout=5) == "{broken"

    def test_on_connect_messages_arrive_first(self, sim):
        sim.on_connect_messages = [{"type": "EVENT", "event": {"type": "UNKNOWN"}}, "{not json"]
        with connect(sim) as ws:
            assert json.loads(ws.recv(timeout=5))["event"]["type"] == "UNKNOWN"
            assert ws.recv(timeout=5) == "{not json"

    def test_drop_breaks_the_connection_without_close_frame(self, sim):
        with connect(sim) as ws:
            sim.wait_for_connections(1)
            assert sim.drop_connections() == 1
            with pytest.raises(ConnectionClosed) as closed:
                ws.recv(timeout=5)
            assert closed.value.rcvd is None
        sim.wait_for(lambda: not sim.connections)

    def test_close_sends_the_close_code(self, sim):
        with connect(sim) as ws:
            sim.wait_for_connections(1)
            assert sim.close_connections(4001, "bye") == 1
            with pytest.raises(ConnectionClosed) as closed:
                ws.recv(timeout=5)
            assert (closed.value.rcvd.code, closed.value.rcvd.reason) == (4001, "bye")

    def test_drop_after_requests_aborts_on_the_nth_request_unanswered(self, sim):
        sim.drop_after_requests = 2
        with connect(sim) as ws:
            assert ask(ws, request("/id"))["status"] == "SUCCESS"
            ws.send(json.dumps(request("/id")))
            with pytest.raises(ConnectionClosed) as closed:
                ws.recv(timeout=5)
            assert closed.value.rcvd is None
        assert len(sim.requests) == 2

    def test_connection_drop_request_closes_another_connection(self, sim):
        with connect(sim) as a, connect(sim) as b:
            b_id = ask(b, request("/connection/id"))["connection"]["connection_id"]
            listed = ask(a, request("/connection/list"))["connections"]
            assert b_id in [c["connection_id"] for c in listed] and len(listed) == 2
            assert ask(a, request("/connection/drop", connection_id=b_id))["status"] == "SUCCESS"
            with pytest.raises(ConnectionClosed) as closed:
                b.recv(timeout=5)
            assert closed.value.rcvd.code == 1000
            assert ask(a, request("/status"))["status"] == "SUCCESS"

    def test_stall_stops_answers_and_pongs_until_released(self, sim):
        req = request("/id")
        with connect(sim) as ws:
            sim.wait_for_connections(1)
            sim.set_stall(True)
            ws.send(json.dumps(req))
            pong = ws.ping(b"qping")
            with pytest.raises(TimeoutError):
                ws.recv(timeout=0.3)
            assert not pong.wait(0.1)
            sim.set_stall(False)
            assert json.loads(ws.recv(timeout=5))["request_id"] == req["request_id"]
            assert pong.wait(5)

    def test_pings_are_recorded_and_answered(self, sim):
        with connect(sim) as ws:
            assert ws.ping(b"qping").wait(5)
        assert sim.pings == [b"qping"]
        assert [f.opcode for f in sim.frames if f.opcode == "PING"] == ["PING"]


def test_start_and_stop_are_idempotent_and_release_the_port():
    sim = SimulatedWorkstation()
    sim.start()
    sim.start()
    port = sim.ws_port
    sim.stop()
    sim.stop()
    assert not sim.running
    with SimulatedWorkstation(ws_port=port, http_port=None, udp_port=None) as again:
        assert again.ws_port == port


def test_stop_closes_open_connections(sim):
    with connect(sim) as ws:
        sim.wait_for_connections(1)
        t0 = time.monotonic()
        sim.stop()
        assert time.monotonic() - t0 < 5
        with pytest.raises(ConnectionClosed) as closed:
            ws.recv(timeout=5)
        assert closed.value.rcvd.code == 1001
