"""The simulator's faults on the wire: each hits the step it was armed for, once."""

import json
import socket
import struct
import time

import pytest

from sim import faults as F
from sim_testing import CLIENT_AGENT, CLIENT_HEADERS, connect, request


@pytest.mark.parametrize(
    ("payload", "head"),
    [
        ("", b"\x81\x00"),
        ("a" * 125, b"\x81\x7d"),
        ("a" * 126, b"\x81\x7e\x00\x7e"),
        (b"b" * 65536, b"\x82\x7f" + struct.pack(">Q", 65536)),
    ],
)
def test_server_frames_are_unmasked_and_whole(payload, head):
    frame = F.server_frame(payload)
    assert frame.startswith(head)
    assert len(frame) == len(head) + len(payload)


def test_faults_are_checked_when_armed():
    plan = F.FaultPlan()
    for bad in ({"at": "nowhere", "mode": "drop"}, {"at": "/id", "mode": "explode"}, "drop"):
        with pytest.raises(ValueError):
            plan.arm(bad)
    plan.arm({"at": "/id", "mode": "drop"})
    assert plan.take("job_done") is None
    assert plan.take("/id") == "drop"
    assert plan.take("/id") is None


def _raw_upgrade(sim) -> socket.socket:
    s = socket.create_connection(("127.0.0.1", sim.ws_port), timeout=5)
    s.sendall(
        b"GET /default HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
        + f"User-Agent: {CLIENT_AGENT}\r\n".encode()
        + b"".join(f"{k}: {v}\r\n".encode() for k, v in CLIENT_HEADERS.items())
        + b"\r\n"
    )
    return s


def _read_until_closed(s: socket.socket, limit: float, want: int | None = None) -> tuple[bytes, bool]:
    """What arrives within limit seconds (or until want bytes are there), and whether the device
    closed the connection."""
    data = b""
    deadline = time.monotonic() + limit
    while (left := deadline - time.monotonic()) > 0 and (want is None or len(data) < want):
        s.settimeout(left)
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            return data, False
        except ConnectionResetError:
            return data, True
        if not chunk:
            return data, True
        data += chunk
    return data, False


MODES = [
    # mode, whether the device closes, what it sends in place of the frame `full`
    ("drop", True, lambda full: b""),
    ("garbage", False, lambda full: F.GARBAGE),
    ("truncated_close", True, lambda full: full[: len(full) // 2]),
    ("truncated_silent", False, lambda full: full[: len(full) // 2]),
    ("oversized", False, lambda full: F.OVERSIZED_HEADER),
]


def _assert_silent_if_open(s: socket.socket, closed: bool) -> None:
    if not closed:
        # Silence: a ping gets no answer, and the connection stays open.
        s.sendall(b"\x89\x80\0\0\0\0")
        assert _read_until_closed(s, 0.3) == (b"", False)


@pytest.mark.parametrize(("mode", "closes", "expected"), MODES)
def test_reply_fault_puts_its_bytes_on_the_wire(sim, mode, closes, expected):
    sim.on("/status", {"status": "SUCCESS", "note": "x" * 40})
    req = request("/status")
    with connect(sim) as ws:
        ws.send(json.dumps(req))
        full = F.server_frame(ws.recv(timeout=5))
    sim.faults.arm({"at": "/status", "mode": mode})
    with _raw_upgrade(sim) as s:
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = s.recv(4096)
            assert chunk, "closed during the upgrade"
            head += chunk
        assert head.startswith(b"HTTP/1.1 101")
        # A masked text frame carrying the same request again.
        body = json.dumps(req).encode()
        s.sendall(struct.pack(">BB", 0x81, 0x80 | len(body)) + b"\0\0\0\0" + body)
        data, closed = _read_until_closed(s, 5.0, None if closes else len(expected(full)))
        assert data == expected(full)
        assert closed == closes
        _assert_silent_if_open(s, closed)
    # Used up: the next connection is answered as usual.
    with connect(sim) as ws:
        ws.send(json.dumps(request("/status")))
        assert json.loads(ws.recv(timeout=5))["note"] == "x" * 40


@pytest.mark.parametrize(("mode", "closes", "expected"), MODES)
def test_handshake_fault_replaces_the_upgrade_answer(sim, mode, closes, expected):
    sim.faults.arm({"at": "handshake", "mode": mode})
    with _raw_upgrade(sim) as s:
        data, closed = _read_until_closed(s, 5.0, None if closes else len(expected(F.HANDSHAKE_ANSWER)))
        assert data == expected(F.HANDSHAKE_ANSWER)
        assert closed == closes
        _assert_silent_if_open(s, closed)
    with connect(sim):
        pass
