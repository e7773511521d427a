"""Live-data rows through the Python bindings, next to a pure-Python WebSocket client.

The simulated workstation (its own process) streams LIVE_DATA_ROWS events of one row each as
fast as the client takes them. Both clients hand every event's rows to the same callback, which
appends each row to a list; the figure is rows per second from the stream command to the last row.

    PYTHONPATH=build/python:python python3 benchmarks/python_rows_benchmark.py [--count N]
"""

from __future__ import annotations

import argparse
import json
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
EVENT = {"type": "EVENT", "event": {"type": "LIVE_DATA_ROWS", "data": [[0.001, 0.25, 1.5e-6]]}}
TIMEOUT_S = 300.0


class Workstation:
    """`python -m sim` in a process of its own, so that it does not compete for this interpreter's lock."""

    def __init__(self) -> None:
        self.proc = subprocess.Popen(
            [sys.executable, "-m", "sim", "--http-port", "0", "--udp-port", "0"],
            cwd=ROOT, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
        )
        self.ports = json.loads(self.proc.stdout.readline())

    def command(self, cmd: dict) -> dict:
        self.proc.stdin.write(json.dumps(cmd) + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def close(self) -> None:
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


def make_callback(rows: list):
    def on_rows(event_rows):
        for row in event_rows:
            rows.append(row)

    return on_rows


def wait_for(rows: list, count: int, deadline: float) -> None:
    while len(rows) < count:
        if time.monotonic() > deadline:
            raise TimeoutError(f"{len(rows)} of {count} rows")
        time.sleep(0.002)


def run_bindings(ws: Workstation, count: int) -> float:
    import _quavel_link as ql

    rows: list = []
    link = ql.QuavelLink("127.0.0.1", str(ws.ports["ws_port"]))
    link.set_event_handler(ql.QuavelLinkEventHandler.make_live_data_rows_event_handler(make_callback(rows)))
    error = link.connect()
    if error:
        raise RuntimeError(str(error))
    link.get_workstation_status()  # the device has registered the connection
    started = time.perf_counter()
    ws.command({"stream": {"message": EVENT, "count": count}})
    wait_for(rows, count, time.monotonic() + TIMEOUT_S)
    elapsed = time.perf_counter() - started
    link.disconnect()
    return count / elapsed


def run_pure_python(ws: Workstation, count: int) -> float:
    import threading

    from websockets.sync.client import connect

    rows: list = []
    callback = make_callback(rows)
    with connect(f"ws://127.0.0.1:{ws.ports['ws_port']}/default", max_size=None) as conn:
        conn.send(json.dumps({"do": "/status", "request_id": "00000000-0000-4000-8000-000000000000"}))
        json.loads(conn.recv(timeout=10))
        # The stream command blocks until everything is sent, which needs this client to read.
        sender = threading.Thread(target=ws.command, args=({"stream": {"message": EVENT, "count": count}},))
        started = time.perf_counter()
        sender.start()
        while len(rows) < count:
            message = json.loads(conn.recv(timeout=TIMEOUT_S))
            if message.get("type") == "EVENT" and message["event"].get("type") == "LIVE_DATA_ROWS":
                callback(message["event"]["data"])
        elapsed = time.perf_counter() - started
        sender.join()
    return count / elapsed


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", type=int, default=100_000)
    args = parser.parse_args()
    ws = Workstation()
    try:
        bindings = run_bindings(ws, args.count)
        pure = run_pure_python(ws, args.count)
    finally:
        ws.close()
    print(f"{args.count} LIVE_DATA_ROWS events, one row each, to a Python callback")
    print(f"  _quavel_link bindings:            {bindings:12,.0f} rows/s")
    print(f"  pure Python (websockets + json):  {pure:12,.0f} rows/s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
