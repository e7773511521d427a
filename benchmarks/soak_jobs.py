"""Resident memory over many jobs on one connection.

One link runs CV jobs of 200 live rows against the simulated workstation (its own process),
downloads each job's result (200 rows) and deletes the result on the workstation, as a
long-running script would (--keep-results leaves them, so that the list the download looks
its result up in grows with every job). Every --every jobs it prints the job count, the resident set and
the heap in use. A job or download that fails ends the run.

    PYTHONPATH=build/python:python python3 benchmarks/soak_jobs.py [--jobs N] [--every N]
"""

from __future__ import annotations

import argparse
import ctypes
import ctypes.util
import json
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
ROWS = 200
ROWS_PER_EVENT = 20
COLUMNS = [["time", "s"], ["potential", "V"], ["current", "A"]]


class Workstation:
    """`python -m sim` in a process of its own, so that its memory and lock are not this one's."""

    def __init__(self) -> None:
        self.proc = subprocess.Popen(
            [sys.executable, "-m", "sim", "--http-port", "0", "--udp-port", "0"],
            cwd=ROOT, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
        )
        self.ports = json.loads(self.proc.stdout.readline())

    def command(self, cmd: dict) -> dict:
        self.proc.stdin.write(json.dumps(cmd) + "\n")
        self.proc.stdin.flush()
        answer = json.loads(self.proc.stdout.readline())
        if "error" in answer:
            raise RuntimeError(answer["error"])
        return answer

    def close(self) -> None:
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=10)


def rows() -> list[list[float]]:
    return [[i * 0.01, 0.5 - i * 0.005, 1.25e-6 * (i - 100)] for i in range(ROWS)]


def job_script() -> dict:
    data = rows()
    events = [{"type": "LIVE_DATA_ROWS", "data": data[i:i + ROWS_PER_EVENT]} for i in range(0, ROWS, ROWS_PER_EVENT)]
    measurement = {"kind": "DC", "measurement_type": "cv", "measurement_type_short": "CV",
                   "columns": COLUMNS, "rows": data}
    return {"job_script": {"events": events, "result_measurement": measurement}}


def resident_kib() -> int:
    with open("/proc/self/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class _MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                 "keepcost")]


def heap_in_use_kib() -> int | None:
    """glibc's count of bytes handed out (all arenas), or None elsewhere."""
    try:
        libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6")
        mallinfo2 = libc.mallinfo2
    except (OSError, AttributeError):
        return None
    mallinfo2.restype = _MallInfo2
    info = mallinfo2()
    return (info.uordblks + info.hblkhd) // 1024


def delete_results(ql, link) -> bool:
    listed = link.get_available_resources(ql.ResourceTypeEnum.JOB_RESULT)
    if isinstance(listed, ql.ErrorObject):
        return False
    return not any(link.delete_resource(resource) for resource in listed)


def run(ws: Workstation, jobs: int, every: int, keep_results: bool) -> int:
    import _quavel_link as ql

    ws.command(job_script())
    link = ql.QuavelLink("127.0.0.1", str(ws.ports["ws_port"]))
    link.set_request_timeout(20.0)
    error = link.connect()
    if error:
        raise RuntimeError(f"connect: {error}")
    job = ql.meas.CvJob(0.0, 1.0, -1.0, 0.0, 0.1, 25.0, 1.0, True, 0.01, False, 0.01, -0.01, 0.0, 0.0)
    failures = 0
    started = time.monotonic()
    print(f"{'jobs':>6} {'seconds':>8} {'RSS KiB':>9} {'heap KiB':>9}", flush=True)
    print(f"{0:>6} {0.0:>8.1f} {resident_kib():>9} {heap_in_use_kib() or 0:>9}", flush=True)
    try:
        for n in range(1, jobs + 1):
            error = link.do_job(job)
            if error:
                failures += 1
                print(f"job {n}: {error}", flush=True)
                break
            dataset = link.get_job_result_data(job)
            if isinstance(dataset, ql.ErrorObject) or dataset.get_row_count() != ROWS:
                failures += 1
                print(f"job {n}: result {dataset}", flush=True)
                break
            del dataset
            if not keep_results and not delete_results(ql, link):
                failures += 1
                print(f"job {n}: the result could not be deleted", flush=True)
                break
            if n % every == 0:
                print(f"{n:>6} {time.monotonic() - started:>8.1f} {resident_kib():>9} {heap_in_use_kib() or 0:>9}",
                      flush=True)
    finally:
        link.disconnect()
    print(f"after disconnect: RSS {resident_kib()} KiB, heap {heap_in_use_kib() or 0} KiB; failed jobs: {failures}")
    return failures


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--jobs", type=int, default=3000)
    parser.add_argument("--every", type=int, default=500)
    parser.add_argument("--keep-results", action="store_true",
                        help="leave every result on the workstation, so that its result list grows")
    args = parser.parse_args()
    ws = Workstation()
    try:
        failures = run(ws, args.jobs, args.every, args.keep_results)
    finally:
        ws.close()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
