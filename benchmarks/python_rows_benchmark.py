"""Live data through the Python bindings, next to a pure-Python WebSocket client.

The simulated workstation (its own process) streams events as fast as the client takes them:
LIVE_DATA_ROWS events of one DC row each, LIVE_DATA_ROW_EIS events of one impedance point each
(two impedances, two paths, two potentiostats, five meta values, no wave), and LIVE_DATA_WAVES
fragments of two paths. Both clients hand every event to a callback that keeps what it got; the
figures are rows per second and megabytes of wave samples (as doubles) per second, from the stream
command to the last event.

    PYTHONPATH=build/python:python python3 benchmarks/python_rows_benchmark.py [--count N]
        [--eis-count N] [--wave-count N] [--wave-samples N]
"""

from __future__ import annotations

import argparse
import json
import math
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
EVENT = {"type": "EVENT", "event": {"type": "LIVE_DATA_ROWS", "data": [[0.001, 0.25, 1.5e-6]]}}
EIS_ROW = {"type": "EVENT", "event": {
    "type": "LIVE_DATA_ROW_EIS", "impedances": [[110.0, -0.12], [0.0091, 0.12]],
    "paths": [[0.0, 0.01], [0.0, 9.1e-5]], "paths_waves": [[], []], "async_paths": [[298.15]],
    "potentiostats": [[0.0, 0.0], [0.0, 0.0]], "meta": [1000.0, 2.0, 0.25, 3.0, 1024.0]}}


def waves_event(samples: int) -> dict:
    wave = [round(0.01 * math.sin(2 * math.pi * k / samples), 9) for k in range(samples)]
    return {"type": "EVENT", "event": {"type": "LIVE_DATA_WAVES", "offset": 0, "full_wave_size": samples,
                                       "paths_waves": [wave, wave]}}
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


def wait_for(rows: list, count: int, deadline: float) -> None:
    while len(rows) < count:
        if time.monotonic() > deadline:
            raise TimeoutError(f"{len(rows)} of {count} rows")
        time.sleep(0.002)


# Per kind: the handler factory of the bindings, the event type, and what each callback keeps
# (the bindings' record, the pure client's event object); every kept item counts once.
KINDS = {
    "dc": ("make_live_data_rows_event_handler", "LIVE_DATA_ROWS",
           lambda rows: list(rows), lambda event: event["data"]),
    "eis": ("make_live_data_row_eis_event_handler", "LIVE_DATA_ROW_EIS",
            lambda row: [row.get_impedances()], lambda event: [event["impedances"]]),
    "waves": ("make_live_data_wave_event_handler", "LIVE_DATA_WAVES",
              lambda waves: [waves.get_waves()], lambda event: [event["paths_waves"]]),
}


def run_bindings(ws: Workstation, count: int, kind: str = "dc", message: dict = EVENT) -> float:
    import _quavel_link as ql

    factory, _, keep, _ = KINDS[kind]
    rows: list = []
    link = ql.QuavelLink("127.0.0.1", str(ws.ports["ws_port"]))
    link.set_event_handler(getattr(ql.QuavelLinkEventHandler, factory)(lambda record: rows.extend(keep(record))))
    error = link.connect()
    if error:
        raise RuntimeError(str(error))
    link.get_workstation_status()  # the device has registered the connection
    started = time.perf_counter()
    ws.command({"stream": {"message": message, "count": count}})
    wait_for(rows, count, time.monotonic() + TIMEOUT_S)
    elapsed = time.perf_counter() - started
    link.disconnect()
    return count / elapsed


def run_pure_python(ws: Workstation, count: int, kind: str = "dc", message: dict = EVENT) -> float:
    import threading

    from websockets.sync.client import connect

    _, event_type, _, keep = KINDS[kind]
    rows: list = []
    with connect(f"ws://127.0.0.1:{ws.ports['ws_port']}/default", max_size=None) as conn:
        conn.send(json.dumps({"do": "/status", "request_id": "00000000-0000-4000-8000-000000000000"}))
        json.loads(conn.recv(timeout=10))
        # The stream command blocks until everything is sent, which needs this client to read.
        sender = threading.Thread(target=ws.command, args=({"stream": {"message": message, "count": count}},))
        started = time.perf_counter()
        sender.start()
        while len(rows) < count:
            incoming = json.loads(conn.recv(timeout=TIMEOUT_S))
            if incoming.get("type") == "EVENT" and incoming["event"].get("type") == event_type:
                rows.extend(keep(incoming["event"]))
        elapsed = time.perf_counter() - started
        sender.join()
    return count / elapsed


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", type=int, default=100_000)
    parser.add_argument("--eis-count", type=int, default=50_000)
    parser.add_argument("--wave-count", type=int, default=5_000)
    parser.add_argument("--wave-samples", type=int, default=1024)
    args = parser.parse_args()
    waves = waves_event(args.wave_samples)
    megabytes = 2 * args.wave_samples * 8 / 1e6  # per fragment: two paths of doubles
    ws = Workstation()
    try:
        bindings = run_bindings(ws, args.count)
        pure = run_pure_python(ws, args.count)
        eis_bindings = run_bindings(ws, args.eis_count, "eis", EIS_ROW)
        eis_pure = run_pure_python(ws, args.eis_count, "eis", EIS_ROW)
        waves_bindings = run_bindings(ws, args.wave_count, "waves", waves) * megabytes
        waves_pure = run_pure_python(ws, args.wave_count, "waves", waves) * megabytes
    finally:
        ws.close()
    print(f"{args.count} LIVE_DATA_ROWS events, one row each, to a Python callback")
    print(f"  _quavel_link bindings:            {bindings:12,.0f} rows/s")
    print(f"  pure Python (websockets + json):  {pure:12,.0f} rows/s")
    print(f"{args.eis_count} LIVE_DATA_ROW_EIS events, one impedance point each, to a Python callback")
    print(f"  _quavel_link bindings:            {eis_bindings:12,.0f} rows/s")
    print(f"  pure Python (websockets + json):  {eis_pure:12,.0f} rows/s")
    print(f"{args.wave_count} LIVE_DATA_WAVES fragments of 2 x {args.wave_samples} samples to a Python callback")
    print(f"  _quavel_link bindings:            {waves_bindings:12,.1f} MB/s of samples")
    print(f"  pure Python (websockets + json):  {waves_pure:12,.1f} MB/s of samples")
    return 0


if __name__ == "__main__":
    sys.exit(main())
