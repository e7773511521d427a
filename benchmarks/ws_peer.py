"""The WebSocket server side that the benchmark sources share: frames, the opening handshake and
reading the client's (masked) frames. Only what a source that is not the bottleneck needs."""

from __future__ import annotations

import base64
import hashlib
import socket
import struct

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def frame_head(opcode: int, size: int) -> bytes:
    """The head of one unmasked, final server frame."""
    if size < 126:
        return struct.pack("!BB", 0x80 | opcode, size)
    if size < 65536:
        return struct.pack("!BBH", 0x80 | opcode, 126, size)
    return struct.pack("!BBQ", 0x80 | opcode, 127, size)


def frame(opcode: int, payload: bytes) -> bytes:
    """One unmasked, final server frame."""
    return frame_head(opcode, len(payload)) + payload


def read_exact(conn: socket.socket, size: int) -> bytes:
    chunks = bytearray()
    while len(chunks) < size:
        chunk = conn.recv(size - len(chunks))
        if not chunk:
            raise ConnectionError("closed")
        chunks += chunk
    return bytes(chunks)


def read_request_head(conn: socket.socket, also_ends=None) -> bytes:
    """The HTTP request head, or b"" when the client closes or sends too much; `also_ends`, a
    predicate, may end it early."""
    request = b""
    while b"\r\n\r\n" not in request and not (also_ends and also_ends(request)):
        chunk = conn.recv(4096)
        if not chunk or len(request) > 65536:
            return b""
        request += chunk
    return request


def accept_websocket(conn: socket.socket, request: bytes) -> bool:
    """Answers the opening handshake of `request`; False when it is not one."""
    key = b""
    for line in request.split(b"\r\n"):
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"sec-websocket-key":
            key = value.strip()
    if not key:
        return False
    accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
    conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    return True


def read_client_frame(conn: socket.socket) -> tuple[int, bytes]:
    """The next frame of the client: its opcode and unmasked payload."""
    first, second = read_exact(conn, 2)
    size = second & 0x7F
    if size == 126:
        size = struct.unpack("!H", read_exact(conn, 2))[0]
    elif size == 127:
        size = struct.unpack("!Q", read_exact(conn, 8))[0]
    mask = read_exact(conn, 4) if second & 0x80 else b"\0\0\0\0"
    payload = bytes(b ^ mask[i % 4] for i, b in enumerate(read_exact(conn, size)))
    return first & 0x0F, payload
