"""The impedance jobs as the simulated workstation runs them when no script says otherwise.

A started "eis", "eis_table", "geis_va", "geis_va_table", "eis_multisine" or
"eis_multisine_table" job measures a Randles cell (R_S in series with R_CT parallel to C_DL):
one LIVE_DATA_HEADER_EIS event, then per frequency point the preview fragments of a new wave
(LIVE_DATA_WAVES) and one LIVE_DATA_ROW_EIS event, then LIVE_DATA_FINISHED, the job-done
message, and a JOB_RESULT measurement (see `sim.job_results`) with the same rows.

Two impedances ("cell" = voltage/current, and current/voltage without a name), two synchronous
paths with waves, one asynchronous path and two potentiostats. The points of one multisine share
one wave: the first row carries it, the later rows reference it with empty wave lists; when the
parameters say "multisine_wave_in_result": false they carry wave id -1 and no wave at all.
Devices of protocol versions 1 to 9 send no wave id and wave size columns.

`randles(f)` is the model, so tests can check what they receive against it.
"""

from __future__ import annotations

import cmath
import math
from typing import Any

JOB_TYPES = ("eis", "eis_table", "geis_va", "geis_va_table", "eis_multisine", "eis_multisine_table")

R_S, R_CT, C_DL = 10.0, 100.0, 1e-5
WAVE_SAMPLES = 32
MAX_POINTS = 120

VOLTAGE_URI = "MAIN:1:POT:U~VEX:1:VEX_U"
CURRENT_URI = "MAIN:1:POT:I~VEX:1:VEX_I"
TEMPERATURE_URI = "MAIN:1:TEMP"
POTENTIOSTATS = ("MAIN:1:POT", "VEX4:1:POT")


def randles(frequency: float) -> complex:
    omega = 2 * math.pi * frequency
    return R_S + R_CT / (1 + 1j * omega * R_CT * C_DL)


def _count(value: Any, default: int = 1) -> int:
    try:
        return max(int(value), 0)
    except (TypeError, ValueError):
        return default


def _num(value: Any, default: float = 0.0) -> float:
    try:
        result = float(value)
    except (TypeError, ValueError):
        return default
    return result if math.isfinite(result) else default


def _sweep(rng: dict, lowest: float) -> list[float]:
    """start up to max, then down from below start to lowest; density per decade by 66 Hz."""
    start, top = _num(rng.get("start_frequency")), _num(rng.get("max_frequency"))
    upper = max(_count(rng.get("points_per_decade_upper")), 1)
    lower = max(_count(rng.get("points_per_decade_lower")), 1)
    if start <= 0 or top <= 0:
        return []
    points, f = [], start
    while f <= top * (1 + 1e-9) and len(points) < MAX_POINTS:
        points.append(top if abs(f - top) <= 1e-9 * top else f)
        f *= 10 ** (1 / (upper if f >= 66 else lower))
    f = start
    while lowest > 0 and f > lowest * (1 + 1e-9) and len(points) < MAX_POINTS:
        # The last step lands on the minimum itself.
        f = max(f / 10 ** (1 / (upper if f > 66 else lower)), lowest)
        points.append(lowest if abs(f - lowest) <= 1e-9 * lowest else f)
    return points


def _points(job_type: str, p: dict) -> list[tuple[float, float, int, str]]:
    """(frequency, amplitude, measured periods, group) per row; rows of one multisine share a group."""
    rng = p.get("frequency_range") if isinstance(p.get("frequency_range"), dict) else {}
    amplitude = _num(rng.get("amplitude"), 0.01)
    rows: list[tuple[float, float, int, str]] = []
    if job_type in ("eis", "geis_va"):
        waves = max(_count(rng.get("meas_waves")), 1)
        rows = [(f, amplitude, waves, f"s{k}") for k, f in enumerate(_sweep(rng, _num(rng.get("min_frequency"))))]
    elif job_type in ("eis_table", "geis_va_table"):
        for k, point in enumerate(rng.get("spectrum") or []):
            if isinstance(point, dict):
                rows.append((_num(point.get("frequency")), _num(point.get("amplitude")),
                             max(_count(point.get("meas_waves")), 1), f"s{k}"))
    elif job_type == "eis_multisine":
        low = _num(rng.get("min_frequency"))
        decades = _count(rng.get("multisine_decades"), 0)
        edge = low * 10 ** decades
        waves = max(_count(rng.get("meas_waves")), 1)
        rows = [(f, amplitude, waves, f"s{k}") for k, f in enumerate(_sweep(rng, edge if decades else low))
                if not decades or f > edge * (1 + 1e-9)]
        if decades and low > 0:
            periods = max(_count(rng.get("multisine_meas_waves")), 1)
            bins = [low * 10 ** (k / 8) for k in range(8 * decades)]
            rows += [(f, amplitude, periods, "multisine") for f in reversed(bins)]
    elif job_type == "eis_multisine_table":
        fundamental = _num(rng.get("fundamental_frequency"))
        periods = max(_count(rng.get("meas_waves")), 1)
        for h in rng.get("harmonics") or []:
            if isinstance(h, dict):
                rows.append((fundamental * _count(h.get("harmonic"), 0), amplitude, periods, "multisine"))
    return rows[:MAX_POINTS]


def _columns(*dims: tuple[str, str]) -> dict:
    return {"dimensions": [d for d, _ in dims], "units": [u for _, u in dims], "urns": ["" for _ in dims]}


def _wave(frequency: float, amplitude: float, z: complex, current: bool, seed: int) -> list[float]:
    phase = -cmath.phase(z) if current else 0.0
    scale = amplitude / abs(z) if current and abs(z) > 0 else amplitude
    return [round(scale * math.sin(2 * math.pi * k / WAVE_SAMPLES + phase) + 1e-6 * seed, 12)
            for k in range(WAVE_SAMPLES)]


def job_script(job_type: str, parameters: dict, protocol_version: int) -> dict | None:
    """The job script of an impedance job; None for other job types."""
    if job_type not in JOB_TYPES:
        return None
    p = parameters if isinstance(parameters, dict) else {}
    keep_multisine_wave = p.get("multisine_wave_in_result") is not False
    legacy = 1 <= protocol_version <= 9
    meta = [("frequency", "Hz"), ("periods", ""), ("time", "s")]
    if not legacy:
        meta += [("wave_id", ""), ("wave_size", "")]
    imp_cols = [("|impedance|", "\u2126"), ("phase", "rad")]
    path_cols = [("dc", ""), ("amplitude", "")]
    pot_cols = [("voltage", "V"), ("current", "A")]
    short = "GEIS" if job_type.startswith("geis") else "EIS"
    header = {
        "measurement_type": job_type,
        "measurement_type_short": short,
        "meta": _columns(*meta),
        "impedances": [
            {"impedance_name": "cell", "paths": {"numerator": VOLTAGE_URI, "denominator": CURRENT_URI},
             **_columns(*imp_cols)},
            {"impedance_name": "", "paths": {"numerator": CURRENT_URI, "denominator": VOLTAGE_URI},
             **_columns(*imp_cols)},
        ],
        "paths": [{"name": "voltage", "uri": VOLTAGE_URI, **_columns(*path_cols)},
                  {"name": "current", "uri": CURRENT_URI, **_columns(*path_cols)}],
        "async_paths": [{"name": "temperature", "uri": TEMPERATURE_URI, **_columns(("dc", "K"))}],
        "potentiostats": [{"uri": uri, **_columns(*pot_cols)} for uri in POTENTIOSTATS],
    }

    bias = _num(p.get("bias"))
    events: list[dict] = [{"type": "LIVE_DATA_HEADER_EIS", "header": header}]
    result_rows, imp_rows, path_rows, async_rows, pot_rows = [], [[], []], [[], []], [[]], [[], []]
    waves: list[list[list[float]]] = [[], []]  # per sync path, by wave id
    group_ids: dict[str, int] = {}
    t = 0.0
    for k, (f, amplitude, periods, group) in enumerate(_points(job_type, p)):
        z = randles(f)
        multisine = group == "multisine"
        if legacy:
            # Older devices keep one wave per row, all of one length.
            wave_id, carries = k, True
            for i in range(2):
                waves[i].append(_wave(f, amplitude, z, i == 1, k))
        elif multisine and not keep_multisine_wave:
            wave_id, carries = -1, False
        else:
            carries = group not in group_ids
            if carries:
                group_ids[group] = len(waves[0])
                for i in range(2):
                    waves[i].append(_wave(f, amplitude, z, i == 1, k))
            wave_id = group_ids[group]
        if carries:
            half = WAVE_SAMPLES // 2
            for offset in (0, half):
                events.append({"type": "LIVE_DATA_WAVES", "offset": offset, "full_wave_size": WAVE_SAMPLES,
                               "paths_waves": [waves[i][wave_id][offset:offset + half] for i in range(2)]})
        size = WAVE_SAMPLES if wave_id >= 0 else 0
        meta_values = [f, float(periods), round(t, 9)] + ([] if legacy else [float(wave_id), float(size)])
        imps = [[abs(z), cmath.phase(z)], [1 / abs(z) if abs(z) else 0.0, -cmath.phase(z)]]
        paths = [[bias, amplitude], [bias / R_S, amplitude / abs(z) if abs(z) else 0.0]]
        asyncs = [[298.15 + 0.01 * k]]
        pots = [[bias, bias / R_S], [0.0, 0.0]]
        events.append({"type": "LIVE_DATA_ROW_EIS", "impedances": imps, "paths": paths,
                       "paths_waves": [waves[i][wave_id] if carries else [] for i in range(2)],
                       "async_paths": asyncs, "potentiostats": pots, "meta": meta_values})
        result_rows.append(meta_values)
        for i in range(2):
            imp_rows[i].append(imps[i])
            path_rows[i].append(paths[i])
            pot_rows[i].append(pots[i])
        async_rows[0].append(asyncs[0])
        t += periods / f if f > 0 else 0.0
    events.append({"type": "LIVE_DATA_FINISHED"})

    measurement = {
        "kind": "EIS", "measurement_type": job_type, "measurement_type_short": short,
        "meta": [list(c) for c in meta], "rows": result_rows,
        "impedances": [{"impedance_name": h["impedance_name"], "numerator": h["paths"]["numerator"],
                        "denominator": h["paths"]["denominator"], "columns": [list(c) for c in imp_cols],
                        "rows": imp_rows[i]} for i, h in enumerate(header["impedances"])],
        "paths": [{"name": h["name"], "uri": h["uri"], "columns": [list(c) for c in path_cols],
                   "rows": path_rows[i], "waves": waves[i]} for i, h in enumerate(header["paths"])],
        "async_paths": [{"name": "temperature", "uri": TEMPERATURE_URI, "columns": [["dc", "K"]],
                         "rows": async_rows[0]}],
        "potentiostats": [{"uri": uri, "columns": [list(c) for c in pot_cols], "rows": pot_rows[i]}
                          for i, uri in enumerate(POTENTIOSTATS)],
    }
    return {"events": events, "result_measurement": measurement}
