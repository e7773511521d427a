"""The simulator's HTTP identification service and UDP discovery responder."""

import json
import socket
import struct
import time

import pytest

from sim import HttpReply, SimulatedWorkstation
from sim_testing import DISCOVERY_REQUEST, discover, http_get

@pytest.mark.parametrize(
    "target, status_line",
    [("/id", "HTTP/1.1 200 OK"), ("/", "HTTP/1.1 404 Not Found"), ("/id/x", "HTTP/1.1 404 Not Found")],
)
def test_http_paths(sim, target, status_line):
    line, body = http_get(sim.http_port, target)
    assert line == status_line
    if target == "/id":
        doc = json.loads(body)
        assert doc["status"] == "SUCCESS"
        assert doc["workstation"] == sim.workstation_info
    recorded = sim.http_requests[0]
    assert (recorded.method, recorded.target) == ("GET", target)
    assert recorded.header("user-agent") == "quavel_link_lib"
    assert recorded.header("Connection") == "close"


@pytest.mark.parametrize(
    "reply, status_line, body",
    [
        (HttpReply(204), "HTTP/1.1 204 No Content", b""),
        (HttpReply(200, body=""), "HTTP/1.1 200 OK", b""),
        (HttpReply(500, reason="Busy", body="[1]"), "HTTP/1.1 500 Busy", b"[1]"),
        (b"HTTP/1.1 404\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", "HTTP/1.1 404", b""),
    ],
)
def test_http_replies_can_be_scripted(sim, reply, status_line, body):
    sim.http_handlers["/id"] = lambda _req: reply
    assert http_get(sim.http_port, "/id") == (status_line, body)


def test_http_handler_returning_none_never_answers(sim):
    sim.http_handlers["/id"] = lambda _req: None
    with pytest.raises(socket.timeout):
        http_get(sim.http_port, "/id", timeout=0.3)


@pytest.mark.parametrize("recovery, flag", [(False, 0), (True, 1)])
def test_discovery_answer_carries_ws_port_and_recovery_flag(recovery, flag):
    with SimulatedWorkstation(recovery_mode=recovery, http_port=None) as sim:
        answer = discover(sim.udp_port)
        assert answer is not None and len(answer) == 3
        assert struct.unpack("<HB", answer) == (sim.ws_port, flag)
        assert answer[0] == sim.ws_port & 0xFF  # low byte first
        assert sim.discovery_requests[0][0] == DISCOVERY_REQUEST


@pytest.mark.parametrize(
    "payload", [b"", b"\xca\xff", b"\xca\xff\xee\x00", b"\xee\xff\xca"], ids=["empty", "short", "long", "reversed"]
)
def test_other_datagrams_are_not_answered(sim, payload):
    t0 = time.monotonic()
    assert discover(sim.udp_port, payload, timeout=0.2) is None
    assert time.monotonic() - t0 < 2
    # Without an answer nothing tells when the simulator has read the datagram.
    sim.wait_for(lambda: sim.discovery_requests, timeout=30)
    assert sim.discovery_requests[0][0] == payload


def test_discovery_answer_can_be_replaced(sim):
    sim.announced_port = 1994
    assert discover(sim.udp_port) == b"\xca\x07\x00"
    sim.discovery_reply = b"\xca\x07\x03"
    assert discover(sim.udp_port) == b"\xca\x07\x03"
