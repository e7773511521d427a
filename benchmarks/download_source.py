"""A download peer that is not the bottleneck: it builds one binary result frame before anyone
connects and writes it with a single sendall for every "/JOB_RESULT/download" request. It answers
the WebSocket handshake, download requests (a success reply, then the frame), "/JOB_RESULT/list"
(the one result, of job JOB_ID, as a DC dataset of four columns), pings and the close frame;
every other request gets a failure reply.

A client that sends "RAW\\n" instead of a WebSocket handshake gets the payload's bytes as they are,
over plain TCP, and the connection is closed: the plain socket read to compare with.

    python3 benchmarks/download_source.py [--megabytes M]

The payload's byte i is i & 0xFF. Prints one JSON line {"port": P, "bytes": B} once the frame is
ready and it listens; runs until stdin reaches EOF.
"""

from __future__ import annotations

import argparse
import json
import socket
import sys
import threading

from ws_peer import accept_websocket, frame, frame_head, read_client_frame, read_request_head

RESOURCE_ID = "bench-result"
JOB_ID = "bench-job-0001"
COLUMNS = 4


def make_payload(size: int) -> bytes:
    pattern = bytes(range(256))
    return (pattern * (size // 256 + 1))[:size]


def described(size: int) -> dict:
    """The result resource as "/JOB_RESULT/list" describes it."""
    dimensions = ["time", "voltage", "current", "x"][:COLUMNS]
    return {
        "resource_id": RESOURCE_ID, "type": "JOB_RESULT", "sub_type": "DATASET_DC", "created_by": "JOB",
        "job_id": JOB_ID, "name": "result", "created": "", "updated": "", "size": size,
        "header": {
            "job_info": {"job_id": JOB_ID, "status": "FINISHED", "type": "cv"},
            "job_data_header": {"measurement_type": "cv", "measurement_type_short": "CV",
                                "columns": {"dimensions": dimensions, "units": [""] * COLUMNS, "urns": [""] * COLUMNS}},
            "number_of_rows": size // (8 * COLUMNS),
        },
    }


def reply(request: bytes, size: int) -> tuple[bytes, bool]:
    """The reply frame, and whether the download's frame follows it."""
    try:
        message = json.loads(request)
    except ValueError:
        message = {}
    if not isinstance(message, dict):
        message = {}
    body: dict = {"type": "REPLY"}
    if isinstance(message.get("request_id"), str):
        body["request_id"] = message["request_id"]
    path = message.get("do")
    download = path == "/JOB_RESULT/download"
    if download:
        body["status"] = "SUCCESS"
    elif path == "/JOB_RESULT/list":
        body["status"] = "SUCCESS"
        body["resources"] = [described(size)]
    else:
        body["status"] = "FAILED"
        body["error"] = {"number": 2, "message": "not supported by this source"}
    return frame(0x1, json.dumps(body).encode()), download


def answer(conn: socket.socket, head: bytes, payload: memoryview) -> None:
    """Downloads, pongs and the close frame, until the client closes."""
    while True:
        opcode, data = read_client_frame(conn)
        if opcode == 0x9:
            conn.sendall(frame(0xA, data))
        elif opcode == 0x8:
            conn.sendall(frame(0x8, data[:2]))
            return
        elif opcode == 0x1:
            answer_frame, download = reply(data, len(payload))
            conn.sendall(answer_frame)
            if download:
                conn.sendall(head)
                conn.sendall(payload)


def serve(conn: socket.socket, head: bytes, payload: memoryview) -> None:
    with conn:
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn.settimeout(600)
        try:
            request = read_request_head(conn, lambda head: head.startswith(b"RAW\n"))
            if request.startswith(b"RAW\n"):
                conn.sendall(payload)
                return
            if not accept_websocket(conn, request):
                return
            answer(conn, head, payload)
        except (OSError, ValueError):
            return


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--megabytes", type=int, default=100)
    args = parser.parse_args()
    payload = make_payload(args.megabytes * 1024 * 1024)
    head = frame_head(0x2, len(payload))
    view = memoryview(payload)
    listener = socket.create_server(("127.0.0.1", 0))
    print(json.dumps({"port": listener.getsockname()[1], "bytes": len(payload)}), flush=True)

    def accept() -> None:
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=serve, args=(conn, head, view), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    sys.stdin.read()
    listener.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
