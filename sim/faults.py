"""Misbehaviour on the wire: one fault, armed ahead, hits the next matching message.

A fault is {"at": STEP, "mode": MODE}. STEP names the message it replaces:
    "handshake"   the answer to the WebSocket opening handshake
    "live_data"   an EVENT whose event type is one of the live-data types
    "job_done"    a "JOB_DONE" message
    "binary"      a binary frame (a download's content)
    "/some/path"  the reply to a request for that path (such as "/job/start" or "/id")
MODE says what goes on the wire instead:
    "drop"              the connection is aborted, nothing is sent
    "garbage"           64 bytes that are no valid frame, then silence
    "truncated_close"   the first half of the frame, then the connection is closed
    "truncated_silent"  the first half of the frame, then silence
    "oversized"         a frame header announcing 2**40 payload bytes, then silence
Silence: the connection stays open, but the device neither reads (so never answers a ping)
nor writes anything more on it. A fault fires once; arming another replaces a pending one.
"""

from __future__ import annotations

import json
import struct
import threading
from typing import Any, Callable

STEPS_FIXED = ("handshake", "live_data", "job_done", "binary")
MODES = ("drop", "garbage", "truncated_close", "truncated_silent", "oversized")

LIVE_DATA_EVENTS = frozenset(
    {
        "LIVE_DATA_HEADER",
        "LIVE_DATA_HEADER_EIS",
        "LIVE_DATA_ROWS",
        "LIVE_DATA_ROW_EIS",
        "LIVE_DATA_WAVES",
        "LIVE_DATA_FINISHED",
    }
)

# Every byte has FIN and all three reserved bits set with a reserved opcode: whatever a client
# makes of the first one, it is a protocol violation, not the start of a long frame to wait for.
GARBAGE = bytes(0xF3 + (i % 12) for i in range(64))
# A binary frame announcing 2**40 payload bytes, far beyond any read limit.
OVERSIZED_HEADER = b"\x82\x7f" + struct.pack(">Q", 1 << 40)
# The start of an answer to the opening handshake, for the handshake's truncated modes.
HANDSHAKE_ANSWER = b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"


def server_frame(payload: str | bytes) -> bytes:
    """One unmasked, unfragmented text (str) or binary (bytes) frame."""
    data = payload.encode("utf-8") if isinstance(payload, str) else payload
    head = 0x81 if isinstance(payload, str) else 0x82
    n = len(data)
    if n < 126:
        header = struct.pack(">BB", head, n)
    elif n < 1 << 16:
        header = struct.pack(">BBH", head, 126, n)
    else:
        header = struct.pack(">BBQ", head, 127, n)
    return header + data


def validate(spec: Any) -> dict:
    if not isinstance(spec, dict):
        raise ValueError("a fault is an object with 'at' and 'mode'")
    at, mode = spec.get("at"), spec.get("mode")
    if not isinstance(at, str) or not (at in STEPS_FIXED or at.startswith("/")):
        raise ValueError(f"unknown fault step {at!r}")
    if mode not in MODES:
        raise ValueError(f"unknown fault mode {mode!r}")
    return {"at": at, "mode": mode}


class FaultPlan:
    """The pending fault and the connections silenced by earlier ones. Armed from any thread,
    taken on the simulator's loop thread."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._pending: dict | None = None
        self._silenced: list[Any] = []  # transports, kept (and compared) by identity
        self.fired: list[dict] = []

    @property
    def armed(self) -> bool:
        with self._lock:
            return self._pending is not None

    def arm(self, spec: Any) -> None:
        fault = validate(spec)
        with self._lock:
            self._pending = fault

    def take(self, step: str | None) -> str | None:
        """The mode of the pending fault when it is meant for step (it is then used up)."""
        if step is None:
            return None
        with self._lock:
            if self._pending is None or self._pending["at"] != step:
                return None
            fault, self._pending = self._pending, None
            self.fired.append(fault)
            return fault["mode"]

    def silenced(self, transport: Any) -> bool:
        with self._lock:
            return any(t is transport for t in self._silenced)

    def abort_silenced(self) -> None:
        with self._lock:
            silenced, self._silenced = self._silenced, []
        for transport in silenced:
            transport.abort()

    def inject(self, transport: Any, mode: str, frame: bytes) -> None:
        """Puts the fault of mode on the wire in place of frame."""
        if mode == "drop":
            transport.abort()
            return
        if mode == "truncated_close":
            transport.write(frame[: max(1, len(frame) // 2)])
            transport.close()
            return
        if mode == "garbage":
            transport.write(GARBAGE)
        elif mode == "oversized":
            transport.write(OVERSIZED_HEADER)
        else:  # truncated_silent
            transport.write(frame[: max(1, len(frame) // 2)])
        transport.pause_reading()
        with self._lock:
            self._silenced.append(transport)


def step_of(message: Any, path_of: Callable[[str], str | None]) -> str | None:
    """The fault step a message to the client belongs to; path_of gives the path of the
    request with the given identifier."""
    if isinstance(message, bytes):
        return "binary"
    if isinstance(message, str):
        try:
            message = json.loads(message)
        except ValueError:
            return None
    if not isinstance(message, dict):
        return None
    kind = message.get("type")
    if kind == "JOB_DONE":
        return "job_done"
    if kind == "EVENT":
        event = message.get("event")
        if isinstance(event, dict) and event.get("type") in LIVE_DATA_EVENTS:
            return "live_data"
        return None
    if kind == "REPLY":
        return path_of(str(message.get("request_id")))
    return None
