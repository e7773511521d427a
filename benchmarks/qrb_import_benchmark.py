"""Importing a large .qrb snapshot from Python, next to reading the file's bytes.

Writes a DC snapshot (four columns) and an impedance snapshot (two paths, one wave per row) of
about --size-mb megabytes each into a temporary directory, then times, in --repeat rounds taken
in turns: reading the whole file into a bytes object (pathlib's read_bytes),
QrbImporter.import_from_file, and QrbImporter.import_from_memory of bytes already read. Each
figure is the median [min-max] of the rounds, each ratio taken within a round. The figure that
matters is the file import beside the plain read; the goal is at most three times the read.

    PYTHONPATH=build-release/python:python python3 benchmarks/qrb_import_benchmark.py [--size-mb N]
        [--repeat N]

Build the module with optimisation (CMAKE_BUILD_TYPE=Release) for meaningful figures.
"""

from __future__ import annotations

import argparse
import array
import gc
import json
import sys
import tempfile
import time
from pathlib import Path

import _quavel_link as ql
from spread import ratios, text


def doubles(values) -> bytes:
    packed = array.array("d", values)
    if sys.byteorder == "big":
        packed.byteswap()
    return packed.tobytes()


def ramp(count: int, start: float, step: float) -> bytes:
    return doubles(start + step * k for k in range(count))


def container(sub_type: str, header: dict, payload: bytes) -> bytes:
    meta = {"resource_id": "0f8fad5b-d9cb-469f-a165-70867728950e", "type": "JOB_RESULT", "sub_type": sub_type,
            "name": "benchmark", "size": len(payload),
            "workstation_info": {"serial_number": "TQ8-0001", "protocol_version": 12}, "header": header}
    return json.dumps(meta).encode() + b"\0" + payload


def columns(names: list[str]) -> dict:
    return {"dimensions": names, "units": [""] * len(names), "urns": [""] * len(names)}


def dc_snapshot(size: int) -> bytes:
    names = ["time", "voltage", "current", "charge"]
    rows = size // (8 * len(names))
    payload = b"".join(ramp(rows, float(k), 1e-3) for k in range(len(names)))
    header = {"job_info": {"job_id": "bench-dc", "type": "cv"}, "number_of_rows": rows,
              "job_data_header": {"measurement_type": "Cyclic Voltammetry", "measurement_type_short": "CV",
                                  "columns": columns(names)}}
    return container("DATASET_DC", header, payload)


def eis_snapshot(size: int) -> bytes:
    rows, paths = 200, 2
    wave = max(1, size // (8 * rows * paths))
    meta = doubles(1e5 / (k + 1) for k in range(rows)) + doubles(range(rows)) + doubles([wave] * rows)
    path_columns = ramp(rows * paths, 0.0, 1.0)
    waves = b"".join(ramp(wave, float(k), 1e-6) for k in range(rows * paths))
    header = {"job_info": {"job_id": "bench-eis", "type": "eis"}, "number_of_rows": rows,
              "job_data_header": {
                  "measurement_type": "EIS", "measurement_type_short": "eis",
                  "meta": columns(["frequency", "wave_id", "wave_size"]), "impedances": [], "async_paths": [],
                  "potentiostats": [],
                  "paths": [{"uri": f"u:{k}", "name": f"P{k}", **columns(["dc"])} for k in range(paths)]}}
    return container("DATASET_AC", header, meta + path_columns + waves)


def timed(action) -> float:
    gc.collect()
    start = time.perf_counter()
    result = action()
    elapsed = time.perf_counter() - start
    if isinstance(result, ql.ErrorObject):
        raise SystemExit(f"import failed: {result}")
    del result
    return elapsed


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mb", type=float, default=100.0)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    size = int(args.size_mb * 1024 * 1024)
    importer = ql.QrbImporter()

    with tempfile.TemporaryDirectory() as directory:
        for kind, make in (("DC", dc_snapshot), ("EIS", eis_snapshot)):
            path = Path(directory) / f"{kind.lower()}.qrb"
            path.write_bytes(make(size))
            data = path.read_bytes()  # warms the page cache for every run below
            read, from_file, from_memory = [], [], []
            for _ in range(max(1, args.repeat)):
                read.append(timed(path.read_bytes))
                from_file.append(timed(lambda: importer.import_from_file(path)))
                from_memory.append(timed(lambda: importer.import_from_memory(data)))
            del data
            megabytes = path.stat().st_size / (1024 * 1024)
            ms = [[t * 1e3 for t in times] for times in (read, from_file, from_memory)]
            print(f"{kind}: {megabytes:.1f} MB, median [min-max] of {max(1, args.repeat)} rounds\n"
                  f"  read_bytes          {text(ms[0], '.1f'):>24} ms\n"
                  f"  import_from_file    {text(ms[1], '.1f'):>24} ms  {text(ratios(from_file, read))} x the read\n"
                  f"  import_from_memory  {text(ms[2], '.1f'):>24} ms  {text(ratios(from_memory, read))} x the read")
            path.unlink()


if __name__ == "__main__":
    main()
