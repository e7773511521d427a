"""LIVE_DATA_ROWS events into a Python callback: the bindings next to pure-Python clients and the
C++ session alone, all fed by the same pre-encoding frame source (benchmarks/frame_source.py),
which is not the bottleneck. One run, so the ratios compare like with like on a busy machine.

For 1, 4 and 16 rows per event (six columns each), every client receives the same N events and
hands each one to a callback that keeps what it got (the bindings' list of rows, the pure
clients' decoded "data"). The figure is rows per second from the start of the connection to the
last event, the median [min-max] of --repeat runs taken in turns (so that every client sees the
same load of the machine); the ratios are against the pure-Python asyncio client of the same
turn, and are given as the median [min-max] of the turns.

    PYTHONPATH=build-bench/python:python python3 benchmarks/python_rows_benchmark.py [--count N]
        [--rows 1,4,16] [--repeat 5] [--module-dir OTHER/build-bench/python ...]
        [--session-binary build-bench/session_rows_benchmark ...]

Each --module-dir adds a row for the bindings built there (run in a process of their own), each
--session-binary (the same program, built from other commits too) a row of C++ session figures.
"""

from __future__ import annotations

import argparse
import asyncio
import json
import os
import subprocess
import sys
import time
from pathlib import Path

from spread import ratios, text

ROOT = Path(__file__).resolve().parents[1]
TIMEOUT_S = 300.0


class FrameSource:
    def __init__(self, count: int, rows: int) -> None:
        self.proc = subprocess.Popen(
            [sys.executable, str(ROOT / "benchmarks" / "frame_source.py"), "--count", str(count), "--rows", str(rows)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
        )
        self.port = json.loads(self.proc.stdout.readline())["port"]

    def close(self) -> None:
        self.proc.stdin.close()
        self.proc.wait(timeout=15)


def keeper(kept: list):
    """The callback of every client: a Python function, as an application's would be."""

    def callback(rows: list) -> None:
        kept.append(rows)

    return callback


def is_rows(event: dict) -> bool:
    return event.get("type") == "EVENT" and event["event"].get("type") == "LIVE_DATA_ROWS"


def run_bindings(port: int, count: int) -> float:
    import _quavel_link as ql

    kept: list = []
    link = ql.QuavelLink("127.0.0.1", str(port))
    link.set_event_handler(ql.QuavelLinkEventHandler.make_live_data_rows_event_handler(keeper(kept)))
    started = time.perf_counter()
    error = link.connect()
    if error:
        raise RuntimeError(str(error))
    deadline = time.monotonic() + TIMEOUT_S
    while len(kept) < count:
        if time.monotonic() > deadline:
            raise TimeoutError(f"{len(kept)} of {count} events")
        time.sleep(0.001)
    elapsed = time.perf_counter() - started
    link.disconnect()
    return sum(len(rows) for rows in kept) / elapsed


def run_sync(port: int, count: int) -> float:
    from websockets.sync.client import connect

    kept: list = []
    keep = keeper(kept)
    started = time.perf_counter()
    with connect(f"ws://127.0.0.1:{port}/default", max_size=None, compression=None) as conn:
        while len(kept) < count:
            incoming = json.loads(conn.recv(timeout=TIMEOUT_S))
            if is_rows(incoming):
                keep(incoming["event"]["data"])
        elapsed = time.perf_counter() - started
    return sum(len(rows) for rows in kept) / elapsed


def run_asyncio(port: int, count: int) -> float:
    from websockets.asyncio.client import connect

    async def receive() -> float:
        kept: list = []
        keep = keeper(kept)
        started = time.perf_counter()
        async with connect(f"ws://127.0.0.1:{port}/default", max_size=None, compression=None) as conn:
            async for message in conn:
                incoming = json.loads(message)
                if is_rows(incoming):
                    keep(incoming["event"]["data"])
                    if len(kept) == count:
                        break
            elapsed = time.perf_counter() - started
        return sum(len(rows) for rows in kept) / elapsed

    return asyncio.run(asyncio.wait_for(receive(), TIMEOUT_S))


def run_bindings_elsewhere(module_dir: str, port: int, count: int) -> float:
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([module_dir, str(ROOT / "python")]))
    done = subprocess.run([sys.executable, __file__, "--bindings-child", str(port), str(count)], env=env,
                          capture_output=True, text=True, timeout=TIMEOUT_S, check=True)
    return float(done.stdout.strip())


def run_session(binary: str, port: int, count: int, rows: int) -> float:
    done = subprocess.run([binary, str(count), str(rows), str(port)], cwd=ROOT, capture_output=True, text=True,
                          timeout=TIMEOUT_S, check=True)
    return json.loads(done.stdout.splitlines()[0])["events_per_s"] * rows


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", type=int, default=200_000, help="events per client and row count")
    parser.add_argument("--rows", default="1,4,16")
    parser.add_argument("--repeat", type=int, default=5, help="runs per client, taken in turns")
    parser.add_argument("--module-dir", action="append", default=[])
    parser.add_argument("--session-binary", action="append", default=[])
    parser.add_argument("--bindings-child", nargs=2, type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.bindings_child:
        print(run_bindings(*args.bindings_child))
        return 0
    clients = [("_quavel_link bindings", lambda port, rows: run_bindings(port, args.count)),
               ("pure Python asyncio (websockets)", lambda port, rows: run_asyncio(port, args.count)),
               ("pure Python sync (websockets)", lambda port, rows: run_sync(port, args.count))]
    clients += [(f"_quavel_link from {path}", lambda port, rows, path=path: run_bindings_elsewhere(path, port, args.count))
                for path in args.module_dir]
    clients += [(f"C++ session {binary}", lambda port, rows, binary=binary: run_session(binary, port, args.count, rows))
                for binary in args.session_binary]
    for rows in (int(r) for r in args.rows.split(",")):
        source = FrameSource(args.count, rows)
        runs: list[list[float]] = [[] for _ in clients]
        try:
            for _ in range(max(1, args.repeat)):
                for i, (_, run) in enumerate(clients):
                    runs[i].append(run(source.port, rows))
        finally:
            source.close()
        reference = runs[1]
        print(f"{args.count} LIVE_DATA_ROWS events of {rows} row(s) x 6 columns into a callback, "
              f"median [min-max] of {max(1, args.repeat)} runs")
        for (name, _), rates in zip(clients, runs):
            print(f"  {name:58s} {text(rates, ',.0f'):>31} rows/s  {text(ratios(rates, reference)):>17} x asyncio")
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
