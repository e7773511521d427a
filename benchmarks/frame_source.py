"""A WebSocket peer that is not the bottleneck: it encodes its LIVE_DATA_ROWS events once, before
anyone connects, and writes them to every client in large batches right after the opening
handshake. It answers nothing but the handshake, pings and the close frame.

    python3 benchmarks/frame_source.py [--count N] [--rows R] [--columns C]

Prints one JSON line {"port": P, "count": N, "bytes": B} once the frames are ready and it listens;
runs until stdin reaches EOF. Each client gets the same N events of R rows each.
"""

from __future__ import annotations

import argparse
import json
import random
import socket
import sys
import threading

from ws_peer import accept_websocket, frame, read_client_frame, read_request_head

BATCH = 1 << 20  # bytes per write: whole frames up to about this size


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


def handshake(conn: socket.socket) -> bool:
    request = read_request_head(conn)
    return bool(request) and accept_websocket(conn, request)


def answer_client(conn: socket.socket, lock: threading.Lock) -> None:
    """Pongs for pings and a close frame for a close frame; everything else is dropped."""
    try:
        while True:
            opcode, payload = read_client_frame(conn)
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
