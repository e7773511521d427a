"""A WebSocket peer that is not the bottleneck: it encodes its LIVE_DATA_ROWS events once, before
anyone connects, and writes them to every client in large batches right after the opening
handshake. It answers nothing but the handshake, pings and the close frame.

    python3 benchmarks/frame_source.py [--count N] [--rows R] [--columns C]

Prints one JSON line {"port": P, "count": N, "bytes": B} once the frames are ready and it listens;
runs until stdin reaches EOF. Each client gets the same N events of R rows each.
"""

from __future__ import annotations

import argparse
import base64
import hashlib
import json
import random
import socket
import struct
import sys
import threading

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
BATCH = 1 << 20  # bytes per write: whole frames up to about this size


def frame(opcode: int, payload: bytes) -> bytes:
    """One unmasked, final server frame."""
    size = len(payload)
    if size < 126:
        head = struct.pack("!BB", 0x80 | opcode, size)
    elif size < 65536:
        head = struct.pack("!BBH", 0x80 | opcode, 126, size)
    else:
        head = struct.pack("!BBQ", 0x80 | opcode, 127, size)
    return head + payload


def encode_events(count: int, rows: int, columns: int) -> list[bytes]:
    """Batches of whole frames; the values differ from row to row, as a device's would."""
    rng = random.Random(15)
    batches: list[bytes] = []
    pending: list[bytes] = []
    size = 0
    for _ in range(count):
        data = [[rng.uniform(-1.0, 1.0) * 10 ** rng.randint(-9, 2) for _ in range(columns)] for _ in range(rows)]
        text = json.dumps({"type": "EVENT", "event": {"type": "LIVE_DATA_ROWS", "data": data}},
                          separators=(",", ":"))
        encoded = frame(0x1, text.encode())
        pending.append(encoded)
        size += len(encoded)
        if size >= BATCH:
            batches.append(b"".join(pending))
            pending, size = [], 0
    if pending:
        batches.append(b"".join(pending))
    return batches


def read_exact(conn: socket.socket, size: int) -> bytes:
    chunks = bytearray()
    while len(chunks) < size:
        chunk = conn.recv(size - len(chunks))
        if not chunk:
            raise ConnectionError("closed")
        chunks += chunk
    return bytes(chunks)


def handshake(conn: socket.socket) -> bool:
    request = b""
    while b"\r\n\r\n" not in request:
        chunk = conn.recv(4096)
        if not chunk or len(request) > 65536:
            return False
        request += chunk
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


def answer_client(conn: socket.socket, lock: threading.Lock) -> None:
    """Pongs for pings and a close frame for a close frame; everything else is dropped."""
    try:
        while True:
            first, second = read_exact(conn, 2)
            size = second & 0x7F
            if size == 126:
                size = struct.unpack("!H", read_exact(conn, 2))[0]
            elif size == 127:
                size = struct.unpack("!Q", read_exact(conn, 8))[0]
            mask = read_exact(conn, 4) if second & 0x80 else b"\0\0\0\0"
            payload = bytes(b ^ mask[i % 4] for i, b in enumerate(read_exact(conn, size)))
            opcode = first & 0x0F
            if opcode == 0x9:
                with lock:
                    conn.sendall(frame(0xA, payload))
            elif opcode == 0x8:
                with lock:
                    conn.sendall(frame(0x8, payload[:2]))
                return
    except OSError:
        return
    except ValueError:
        return


def serve(conn: socket.socket, batches: list[bytes]) -> None:
    with conn:
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn.settimeout(600)
        try:
            if not handshake(conn):
                return
        except OSError:
            return
        lock = threading.Lock()
        reader = threading.Thread(target=answer_client, args=(conn, lock), daemon=True)
        reader.start()
        try:
            for batch in batches:
                with lock:
                    conn.sendall(batch)
        except OSError:
            return
        reader.join()


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", type=int, default=200_000)
    parser.add_argument("--rows", type=int, default=1)
    parser.add_argument("--columns", type=int, default=6)
    args = parser.parse_args()
    batches = encode_events(args.count, args.rows, args.columns)
    listener = socket.create_server(("127.0.0.1", 0))
    print(json.dumps({"port": listener.getsockname()[1], "count": args.count,
                      "bytes": sum(len(b) for b in batches)}), flush=True)

    def accept() -> None:
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=serve, args=(conn, batches), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    sys.stdin.read()
    listener.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
