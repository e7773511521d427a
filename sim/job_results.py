"""JOB_RESULT resources made from a scripted measurement, as the workstation keeps a finished job.

A result resource carries a header {"job_info", "job_data_header", "number_of_rows"} and, as its
content, the measured values as little-endian doubles, one column after the other. Impedance
results end with the waves of the synchronous paths, laid out by the device's protocol version:
1 to 9 write one wave per row (all of one length), every other version writes each wave id once.

Measurement spec (a JSON object):
    DC:  {"kind": "DC", "measurement_type": "cv", "measurement_type_short": "CV",
          "columns": [COLUMN, ...], "rows": [[v, ...], ...]}
    EIS: {"kind": "EIS", "measurement_type": "eis", "measurement_type_short": "EIS",
          "meta": [COLUMN, ...], "rows": [[meta values], ...],
          "impedances": [{"impedance_name": "", "numerator": "WE", "denominator": "I",
                          "columns": [COLUMN, ...], "rows": [[...], ...]}, ...],
          "paths": [{"name": "WE", "uri": "", "columns": [...], "rows": [...],
                     "waves": [[v, ...], ...]}, ...],        waves indexed by wave id
          "async_paths": [{"name", "uri", "columns", "rows"}, ...],
          "potentiostats": [{"uri", "columns", "rows"}, ...]}
    COLUMN: "dimension" or [dimension, unit] or [dimension, unit, urn].
Every group's "rows" has one list per row, one value per column (rows may be omitted: zeros).
In the legacy layout row j gets the wave of its "wave_id" (or wave j without that column).

Resource spec keys (besides those of `ResourceStore.add`): "measurement", and optionally
"job_info" (object merged over the default one), "header_overrides" (members replacing those of
the made header; null removes one), "truncate_bytes" (bytes cut from the end of the content),
"protocol_version" (wave layout; default: the workstation's).
"""

from __future__ import annotations

import math
import struct
from typing import Any

from . import protocol as P


def _column(spec: Any) -> tuple[str, str, str]:
    if isinstance(spec, str):
        return spec, "", ""
    parts = list(spec) + ["", ""]
    return str(parts[0]), str(parts[1]), str(parts[2])


def _columns_json(columns: list) -> dict:
    cols = [_column(c) for c in columns]
    return {
        "dimensions": [c[0] for c in cols],
        "units": [c[1] for c in cols],
        "urns": [c[2] for c in cols],
    }


def _column_blocks(columns: list, rows: list | None, row_count: int) -> list[list[float]]:
    """Column-major values of one group: len(columns) blocks of row_count values."""
    rows = rows or []
    blocks = []
    for k in range(len(columns)):
        block = []
        for j in range(row_count):
            row = rows[j] if j < len(rows) else []
            block.append(float(row[k]) if k < len(row) else 0.0)
        blocks.append(block)
    return blocks


def _pack(values: list[float]) -> bytes:
    return struct.pack(f"<{len(values)}d", *values)


def _round_half_away(value: float) -> int:
    return int(math.floor(abs(value) + 0.5)) * (1 if value >= 0 else -1)


def _dc(spec: dict) -> tuple[dict, bytes, int]:
    columns = spec.get("columns", [])
    rows = spec.get("rows", [])
    header = {
        "measurement_type": spec.get("measurement_type", "cv"),
        "measurement_type_short": spec.get("measurement_type_short", "CV"),
        "columns": _columns_json(columns),
    }
    data = b"".join(_pack(block) for block in _column_blocks(columns, rows, len(rows)))
    return header, data, len(rows)


def _eis(spec: dict, protocol_version: int) -> tuple[dict, bytes, int]:
    meta = spec.get("meta", [])
    rows = spec.get("rows", [])
    row_count = len(rows)
    impedances = spec.get("impedances", [])
    paths = spec.get("paths", [])
    async_paths = spec.get("async_paths", [])
    potentiostats = spec.get("potentiostats", [])
    header = {
        "measurement_type": spec.get("measurement_type", "eis"),
        "measurement_type_short": spec.get("measurement_type_short", "EIS"),
        "meta": _columns_json(meta),
        "impedances": [
            {
                "impedance_name": imp.get("impedance_name", ""),
                "paths": {"numerator": imp.get("numerator", ""), "denominator": imp.get("denominator", "")},
                **_columns_json(imp.get("columns", [])),
            }
            for imp in impedances
        ],
        "paths": [{"name": p.get("name", ""), "uri": p.get("uri", ""), **_columns_json(p.get("columns", []))} for p in paths],
        "async_paths": [
            {"name": p.get("name", ""), "uri": p.get("uri", ""), **_columns_json(p.get("columns", []))} for p in async_paths
        ],
        "potentiostats": [{"uri": p.get("uri", ""), **_columns_json(p.get("columns", []))} for p in potentiostats],
    }
    blocks = _column_blocks(meta, rows, row_count)
    for group in (impedances, paths, async_paths, potentiostats):
        for element in group:
            blocks += _column_blocks(element.get("columns", []), element.get("rows"), row_count)
    data = b"".join(_pack(block) for block in blocks)

    dimensions = [_column(c)[0] for c in meta]
    wave_ids = None
    if "wave_id" in dimensions:
        k = dimensions.index("wave_id")
        wave_ids = [_round_half_away(float(r[k])) if k < len(r) else 0 for r in rows]
    waves_out: list[float] = []
    if 1 <= protocol_version <= 9:
        # One wave per row, all of the same length (the reader derives it from what is left).
        lengths = set()
        for p in paths:
            waves = p.get("waves", [])
            for j in range(row_count):
                w = wave_ids[j] if wave_ids is not None else j
                wave = [float(v) for v in (waves[w] if 0 <= w < len(waves) else [])]
                lengths.add(len(wave))
                waves_out += wave
        if len(lengths) > 1:
            raise ValueError("the legacy wave layout needs waves of one length")
    elif wave_ids is not None:
        # Each wave id once per path, as long as the longest "wave_size" of its rows says.
        sizes_k = dimensions.index("wave_size") if "wave_size" in dimensions else None
        count = 1 + max([w for w in wave_ids if w >= 0], default=-1)
        sizes = [0] * count
        for j, w in enumerate(wave_ids):
            if w >= 0 and sizes_k is not None and sizes_k < len(rows[j]):
                sizes[w] = max(sizes[w], int(float(rows[j][sizes_k])))
        for p in paths:
            waves = p.get("waves", [])
            for w in range(count):
                wave = [float(v) for v in (waves[w] if w < len(waves) else [])]
                waves_out += (wave + [0.0] * sizes[w])[: sizes[w]]
    data += _pack(waves_out)
    return header, data, row_count


def make_job_result(
    measurement: dict, *, job_id: str, protocol_version: int, job_info: dict | None = None
) -> tuple[str, dict, bytes]:
    """(sub type, header, content) of the result resource of one scripted measurement."""
    kind = measurement.get("kind", "DC")
    if kind == "DC":
        sub_type = "DATASET_DC"
        data_header, data, rows = _dc(measurement)
    elif kind == "EIS":
        sub_type = "DATASET_AC"
        data_header, data, rows = _eis(measurement, protocol_version)
    else:
        raise ValueError(f"unknown measurement kind {kind!r}")
    info = {
        "job_id": job_id,
        "status": "FINISHED",
        "status_detail": "RUN_TO_COMPLETION",
        "type": measurement.get("measurement_type", "cv" if kind == "DC" else "eis"),
        "error": P.error("NONE", "no error occoured"),
    }
    info.update(job_info or {})
    header = {"job_info": info, "job_data_header": data_header, "number_of_rows": rows}
    return sub_type, header, data
