"""The DC measurement jobs as the simulated workstation runs them when no script says otherwise.

Only a workstation made with ``dc_cell=True`` does this (`python -m sim` is one); elsewhere an
unscripted DC job ends at once without data, as the tests expect.

A started "cv", "ramp", "dpv", "npv", "swv", "fast_cycling", "steady_stairs", "poga", "ocv",
"wave" or "wave_file" job applies the potential program its parameters describe to the simulated
cell, sampled at "output_data_rate", and sends in real time: a LIVE_DATA_HEADER (time, voltage,
current), LIVE_DATA_ROWS events of about a tenth of a second of rows each, LIVE_DATA_FINISHED and
the job-done message; the JOB_RESULT it keeps holds the same rows (see `sim.job_results`). A job
ended with "/stop" keeps the rows sent until then. "ocv" applies nothing: it reads the rest
potential, without current.

The cell: the solution resistance R_S and double layer C_DL of `sim.eis_jobs` in front of a
reversible one-electron couple (E0 = 0.25 V, only the reduced form present, 1 mM, 0.07 cm2,
D = 1e-5 cm2/s, semi-infinite linear diffusion). Each job starts from a rested cell. The potential
holds its value over each sample interval and a row carries the mean current of that interval:
the double layer charges within it (R_S * C_DL is 0.1 ms) and the faradaic current is the
diffusion flux, a sum of Cottrell terms over the potential steps (`cell_currents`). Anodic
current is positive; a CV at 0.1 V/s peaks near 19 uA at about 0.28 V.

Stop conditions ("min", "max", "min_max", "in_range", "integrating", "stability_tolerance") are
checked on every row over the columns "time", "voltage" and "current"; the first row that meets
one ends the job: FINISHED, FUNCTIONAL_LIMIT_OCCURRED, error STOP_CONDITION_TRIGGERED. A stop
condition over another dimension, or of an unknown type, refuses the start with
STOP_CONDITION_MISCONFIGURED. Parameters that are missing or of the wrong kind refuse it as the
control jobs do; values that make no program (a rate or duration that is not positive, steps
that never reach the end) with PARAMETER_VALUE_TOO_LOW, a run of more than MAX_ROWS rows with
PARAMETER_VALUE_TOO_HIGH.
"""

from __future__ import annotations

import bisect
import math
import operator
import struct
from typing import Any, Callable

from . import protocol as P
from .control_jobs import BOOL, NUM, STR, UINT, NUM_LIST, check_kinds
from .eis_jobs import C_DL, CURRENT_URI, VOLTAGE_URI
from .job_results import _columns_json

# Job type -> its parameter keys and kinds.
PARAMETERS: dict[str, list[tuple[str, str]]] = {
    "cv": [("start_value", NUM), ("first_vertex", NUM), ("second_vertex", NUM), ("end_value", NUM),
           ("scan_rate", NUM), ("output_data_rate", NUM), ("num_cycles", NUM), ("autorange", BOOL),
           ("current_range", NUM), ("turn_limit_check", BOOL), ("upper_turn_boundary", NUM),
           ("lower_turn_boundary", NUM), ("step_height", NUM), ("ir_drop", NUM)],
    "fast_cycling": [("first_step", NUM), ("second_step", NUM), ("end_value", NUM), ("step_time", NUM),
                     ("output_data_rate", NUM), ("num_cycles", NUM), ("autorange", BOOL), ("current_range", NUM),
                     ("turn_limit_check", BOOL), ("upper_turn_boundary", NUM), ("lower_turn_boundary", NUM)],
    "dpv": [("output_data_rate", NUM), ("current_range", NUM), ("start_value", NUM), ("step_value", NUM),
            ("pulse_value", NUM), ("invert_pulse", BOOL), ("end_value", NUM), ("step_time", NUM),
            ("pulse_time", NUM)],
    "npv": [("output_data_rate", NUM), ("current_range", NUM), ("base_value", NUM), ("start_value", NUM),
            ("step_value", NUM), ("end_value", NUM), ("step_time", NUM), ("pulse_time", NUM)],
    "swv": [("output_data_rate", NUM), ("current_range", NUM), ("start_value", NUM), ("step_value", NUM),
            ("amplitude", NUM), ("end_value", NUM), ("period", NUM)],
    "ramp": [("output_data_rate", NUM), ("current_range", NUM), ("start_value", NUM), ("end_value", NUM),
             ("scan_rate", NUM), ("step_height", NUM), ("autorange", BOOL)],
    "steady_stairs": [("start_value", NUM), ("end_value", NUM), ("step_time", NUM), ("step_height", NUM),
                      ("hold_time", NUM), ("stability_tolerance", NUM), ("output_data_rate", NUM),
                      ("autorange", BOOL), ("current_range", NUM)],
    "poga": [("bias", NUM), ("duration", NUM), ("output_data_rate", NUM), ("autorange", BOOL),
             ("current_range", NUM)],
    "ocv": [("duration", NUM), ("output_data_rate", NUM)],
    "wave": [("output_data_rate", NUM), ("value_rate", NUM), ("repetitions", UINT), ("current_range", NUM),
             ("values", NUM_LIST), ("bias", NUM)],
    "wave_file": [("output_data_rate", NUM), ("value_rate", NUM), ("repetitions", UINT), ("current_range", NUM),
                  ("resource_id", STR), ("bias", NUM)],
}
JOB_TYPES = tuple(PARAMETERS)

MAX_ROWS = 100_000
SECONDS_PER_EVENT = 0.1

FARADAY, GAS_CONSTANT, TEMPERATURE = 96485.332, 8.314462, 298.15
F_RT = FARADAY / (GAS_CONSTANT * TEMPERATURE)
E0 = 0.25  # V
AREA, CONCENTRATION, DIFFUSION = 0.07, 1e-6, 1e-5  # cm2, mol/cm3, cm2/s
# Faradaic current of a unit step of the surface concentration, times sqrt(time).
COTTRELL = FARADAY * AREA * CONCENTRATION * math.sqrt(DIFFUSION / math.pi)
REST_POTENTIAL = 0.05  # V, where "ocv" settles from

COLUMNS = [["time", "s", ""], ["voltage", "V", VOLTAGE_URI], ["current", "A", CURRENT_URI]]
DIMENSIONS = [c[0] for c in COLUMNS]


def _too_low(name: str) -> dict:
    return P.error("PARAMETER_VALUE_TOO_LOW", "parameter '{0}' too low", name)


def _too_high(name: str) -> dict:
    return P.error("PARAMETER_VALUE_TOO_HIGH", "parameter '{0}' too high", name)


class _Refused(Exception):
    def __init__(self, error: dict) -> None:
        super().__init__(error["code"])
        self.error = error


def _positive(p: dict, *names: str) -> None:
    for name in names:
        if not p[name] > 0 or not math.isfinite(p[name]):
            raise _Refused(_too_low(name))


def _number(value: Any, name: str) -> float:
    """value as a finite float; JSON may carry NaN, infinities and integers beyond any double."""
    try:
        number = float(value)
    except OverflowError:
        number = math.inf
    if not math.isfinite(number):
        raise _Refused(P.error("PARAMETER_IS_NOT_A_NUMBER", "parameter '{0}' is not a number", name))
    return number


def _count(value: float, name: str) -> int:
    if value > MAX_ROWS:
        raise _Refused(_too_high(name))
    return int(value)


# ---------------------------------------------------------------------- potential programs


class Program:
    """A potential over time: `at(t)` for 0 <= t <= duration; "ocv" applies none."""

    open_circuit = False

    def __init__(self, duration: float, at: Callable[[float], float]) -> None:
        self.duration = duration
        self.at = at

    def potential(self, t: float) -> float | None:
        """The potential of the sample at t, or None once the program is over."""
        if t > self.duration * (1 + 1e-12) + 1e-12:
            return None
        return self.at(min(t, self.duration))

    def measured(self, t: float, current: float) -> None:
        """Called with every row; programs that follow the current override it."""


def _ramps(start: float, vertices: list[float], rate: float) -> Program:
    """Straight lines from start through the vertices at rate (V/s)."""
    points = [(0.0, start)]
    for v in vertices:
        t, e = points[-1]
        points.append((t + abs(v - e) / rate, v))

    times = [t for t, _ in points]

    def at(t: float) -> float:
        k = min(max(bisect.bisect_left(times, t), 1), len(points) - 1)
        (t0, e0), (t1, e1) = points[k - 1], points[k]
        return e1 if t1 == t0 else e0 + (e1 - e0) * (t - t0) / (t1 - t0)

    return Program(points[-1][0], at)


def _steps(start: float, end: float, step: float, name: str) -> list[float]:
    """The base values from start towards end in steps of |step|, both ends included."""
    span = end - start
    if span == 0:
        return [start]
    if step == 0 or not math.isfinite(step):
        raise _Refused(_too_low(name))
    n = _count(abs(span) / abs(step) * (1 + 1e-12), name) + 1
    sign = math.copysign(1.0, span)
    return [start + sign * abs(step) * k for k in range(n)]


def _periodic(levels: list[list[tuple[float, float]]]) -> Program:
    """Periods one after another; each a list of (duration, potential) parts."""
    period = sum(d for d, _ in levels[0])
    duration = period * len(levels)

    def at(t: float) -> float:
        k = min(int(t / period + 1e-9), len(levels) - 1)
        local = t - k * period
        elapsed = 0.0
        for d, e in levels[k]:
            elapsed += d
            if local < elapsed - 1e-9 * period:
                return e
        return levels[k][-1][1]

    return Program(duration, at)


def _cv(p: dict) -> Program:
    _positive(p, "scan_rate", "num_cycles")
    cycles = p["num_cycles"]
    whole = _count(cycles, "num_cycles")
    vertices: list[float] = []
    for _ in range(whole):
        vertices += [p["first_vertex"], p["second_vertex"]]
    if cycles - whole >= 0.5 or whole == 0:
        vertices.append(p["first_vertex"])
    return _ramps(p["start_value"], vertices + [p["end_value"]], p["scan_rate"])


def _ramp(p: dict) -> Program:
    _positive(p, "scan_rate")
    return _ramps(p["start_value"], [p["end_value"]], p["scan_rate"])


def _fast_cycling(p: dict) -> Program:
    _positive(p, "step_time", "num_cycles")
    whole = _count(p["num_cycles"], "num_cycles")
    levels = [[(p["step_time"], p["first_step"])], [(p["step_time"], p["second_step"])]] * whole
    if p["num_cycles"] - whole >= 0.5 or whole == 0:
        levels.append([(p["step_time"], p["first_step"])])
    levels.append([(p["step_time"], p["end_value"])])
    return _periodic(levels)


def _pulses(p: dict, pulse_of: Callable[[float], float], base_of: Callable[[float], float]) -> Program:
    _positive(p, "step_time", "pulse_time")
    if p["pulse_time"] >= p["step_time"]:
        raise _Refused(P.error("PARAMETER_RELATIVE_CONSTRAINT_VIOLATED",
                               "parameter '{0}' violates a relative constraint", "pulse_time"))
    rest = p["step_time"] - p["pulse_time"]
    bases = _steps(p["start_value"], p["end_value"], p["step_value"], "step_value")
    return _periodic([[(rest, base_of(b)), (p["pulse_time"], pulse_of(b))] for b in bases])


def _dpv(p: dict) -> Program:
    height = -p["pulse_value"] if p["invert_pulse"] else p["pulse_value"]
    return _pulses(p, lambda b: b + height, lambda b: b)


def _npv(p: dict) -> Program:
    return _pulses(p, lambda b: b, lambda b: p["base_value"])


def _swv(p: dict) -> Program:
    _positive(p, "period")
    half = p["period"] / 2
    bases = _steps(p["start_value"], p["end_value"], p["step_value"], "step_value")
    return _periodic([[(half, b + p["amplitude"]), (half, b - p["amplitude"])] for b in bases])


def _poga(p: dict) -> Program:
    _positive(p, "duration")
    return Program(p["duration"], lambda t: p["bias"])


def _ocv(p: dict) -> Program:
    _positive(p, "duration")
    program = Program(p["duration"], lambda t: REST_POTENTIAL + 0.01 * (1 - math.exp(-t / 30)))
    program.open_circuit = True
    return program


class _SteadyStairs(Program):
    """Steps of at most step_time; after hold_time a step ends as soon as the current changes by
    less than stability_tolerance per second."""

    def __init__(self, p: dict) -> None:
        _positive(p, "step_time", "step_height")
        self.p = p
        self.bases = _steps(p["start_value"], p["end_value"], p["step_height"], "step_height")
        super().__init__(p["step_time"] * len(self.bases), lambda t: self.bases[self.index])
        self.index = 0
        self.step_started = 0.0
        self.last: tuple[float, float] | None = None

    def potential(self, t: float) -> float | None:
        if t - self.step_started >= self.p["step_time"] - 1e-9 * self.p["step_time"]:
            self._next(t)
        return None if self.index >= len(self.bases) else self.bases[self.index]

    def measured(self, t: float, current: float) -> None:
        last, self.last = self.last, (t, current)
        if last is None or t <= last[0] or t - self.step_started < self.p["hold_time"]:
            return
        if abs(current - last[1]) / (t - last[0]) < self.p["stability_tolerance"]:
            self._next(t + (t - last[0]))

    def _next(self, t: float) -> None:
        self.index += 1
        self.step_started = t
        self.last = None


def _wave_values(values: list[float], p: dict) -> Program:
    _positive(p, "value_rate")
    if not values:
        raise _Refused(_too_low("values"))
    if p["repetitions"] < 1:
        raise _Refused(_too_low("repetitions"))
    count = _count(len(values) * p["repetitions"], "repetitions")

    def at(t: float) -> float:
        return p["bias"] + values[min(int(t * p["value_rate"] + 1e-9), count - 1) % len(values)]

    return Program(count / p["value_rate"], at)


def _wave(p: dict, resources: Any) -> Program:
    return _wave_values([_number(v, "values") for v in p["values"]], p)


def _wave_file(p: dict, resources: Any) -> Program:
    # The file holds the values as little-endian doubles.
    entry = resources.resources.get(p["resource_id"]) if resources is not None else None
    if entry is None:
        raise _Refused(P.error("ID_NOT_FOUND", "could not find {0} with {1} '{2}'", "resource", "resource_id",
                               p["resource_id"]))
    data = bytes(entry["data"])
    _count(len(data) / 8, "resource_id")
    values = list(struct.unpack(f"<{len(data) // 8}d", data[: len(data) // 8 * 8]))
    if not data or len(data) % 8 or not all(math.isfinite(v) for v in values):
        raise _Refused(P.error("RESOURCE_CONTENT_INVALID", "resource content invalid"))
    return _wave_values(values, p)


_PROGRAMS: dict[str, Callable[..., Program]] = {
    "cv": _cv, "ramp": _ramp, "fast_cycling": _fast_cycling, "dpv": _dpv, "npv": _npv, "swv": _swv,
    "poga": _poga, "ocv": _ocv, "steady_stairs": _SteadyStairs,
}


def program(job_type: str, parameters: Any, resources: Any = None) -> Program:
    """The potential program of a job; raises _Refused when the device would not start it."""
    p = parameters if isinstance(parameters, dict) else {}
    refused = check_kinds(PARAMETERS[job_type], p)
    if refused is not None:
        raise _Refused(refused)
    p = {key: _number(p[key], key) if kind == NUM else p[key] for key, kind in PARAMETERS[job_type]}
    _positive(p, "output_data_rate")
    if job_type in ("wave", "wave_file"):
        made = (_wave if job_type == "wave" else _wave_file)(p, resources)
    else:
        made = _PROGRAMS[job_type](p)
    _count(made.duration * p["output_data_rate"], "output_data_rate")
    return made


# ---------------------------------------------------------------------- the cell


def _kernel(dt: float, total: float) -> tuple[float, list[tuple[float, float]]]:
    """Exponentials whose sum is 1/sqrt(s), weighted for the mean over one sample interval: the
    weight of those that have died out by the next sample, and (weight, decay per sample) of the
    others. From 1/sqrt(s) = integral of exp(y/2 - exp(y) s) dy / sqrt(pi), by the trapezoid rule
    in y, which converges fast for it."""
    h = 1.0
    y, hi = math.log(1e-6 / max(total, dt)), math.log(1e6 / dt)
    instant, terms = 0.0, []
    while y <= hi:
        x = math.exp(y) * dt
        weight = h * math.exp(y / 2) / math.sqrt(math.pi) * (-math.expm1(-x) / x)
        if x > 40:
            instant += weight
        else:
            terms.append((weight, math.exp(-x)))
        y += h
    return instant, terms


def oxidised_fraction(potential: float) -> float:
    """The surface fraction of the couple in its oxidised form (Nernst), overflow-free."""
    z = F_RT * (potential - E0)
    return 1 / (1 + math.exp(-z)) if z >= 0 else math.exp(z) / (1 + math.exp(z))


class _Cell:
    """Mean currents of the samples of one run, one sample at a time."""

    def __init__(self, dt: float, total: float) -> None:
        self.dt = dt
        self.instant, terms = _kernel(dt, total)
        self.weights = [w for w, _ in terms]
        self.decays = [d for _, d in terms]
        self.sums = [0.0] * len(terms)
        self.fraction = 0.0
        self.previous: float | None = None

    def current(self, potential: float) -> float:
        fraction = oxidised_fraction(potential)
        jump, self.fraction = fraction - self.fraction, fraction
        self.sums = sums = [s * d + jump for s, d in zip(self.sums, self.decays)]
        faradaic = self.instant * jump + sum(map(operator.mul, self.weights, sums))
        charging = 0.0 if self.previous is None else C_DL * (potential - self.previous) / self.dt
        self.previous = potential
        return COTTRELL * faradaic + charging


def cell_currents(potentials: list[float], dt: float) -> list[float]:
    """The mean current of each sample interval of a potential held at the given values."""
    cell = _Cell(dt, dt * max(len(potentials), 1))
    return [cell.current(e) for e in potentials]


# ---------------------------------------------------------------------- stop conditions


def _stop_checks(conditions: Any) -> list[tuple[str, Callable[[list[float], list[float] | None], bool]]]:
    """(type, check(row, previous row)) per stop condition; raises _Refused for one the device
    cannot evaluate."""
    if not isinstance(conditions, list):
        conditions = []
    checks = []
    for condition in conditions:
        kind = condition.get("type") if isinstance(condition, dict) else None
        p = condition.get("parameters") if isinstance(condition, dict) else None
        p = p if isinstance(p, dict) else {}
        dimension = p.get("for_dimension")
        numbers = {k: v for k, v in p.items() if isinstance(v, (int, float)) and not isinstance(v, bool)}
        needs = {"min": ["minimum"], "max": ["maximum"], "min_max": ["minimum", "maximum"],
                 "in_range": ["minimum", "maximum"], "integrating": ["maximum"],
                 "stability_tolerance": ["stability_tolerance", "minimum_duration"]}.get(kind)
        over = p.get("over_dimension") if kind == "integrating" else "time"
        if needs is None or dimension not in DIMENSIONS or over not in DIMENSIONS or any(n not in numbers for n in needs):
            raise _Refused(P.error("STOP_CONDITION_MISCONFIGURED", "stop condition '{0}' misconfigured",
                                   str(kind)))
        k, o = DIMENSIONS.index(dimension), DIMENSIONS.index(over)
        lo, hi = numbers.get("minimum"), numbers.get("maximum")
        if kind == "min":
            check = lambda row, prev, k=k, lo=lo: row[k] < lo  # noqa: E731
        elif kind == "max":
            check = lambda row, prev, k=k, hi=hi: row[k] > hi  # noqa: E731
        elif kind == "min_max":
            check = lambda row, prev, k=k, lo=lo, hi=hi: row[k] < lo or row[k] > hi  # noqa: E731
        elif kind == "in_range":
            check = lambda row, prev, k=k, lo=lo, hi=hi: lo <= row[k] <= hi  # noqa: E731
        elif kind == "integrating":
            total = [0.0]

            def check(row, prev, k=k, o=o, hi=hi, total=total):
                if prev is not None:
                    total[0] += (abs(row[k]) + abs(prev[k])) / 2 * abs(row[o] - prev[o])
                return total[0] > hi
        else:
            tolerance, settle = numbers["stability_tolerance"], numbers["minimum_duration"]

            def check(row, prev, k=k, tolerance=tolerance, settle=settle):
                return (prev is not None and row[0] >= settle and row[0] > prev[0]
                        and abs(row[k] - prev[k]) / (row[0] - prev[0]) < tolerance)
        checks.append((str(kind), check))
    return checks


# ---------------------------------------------------------------------- the job


def refusal(job_type: str, parameters: Any, stop_conditions: Any, resources: Any = None) -> dict | None:
    """The error with which the device refuses this job, or None when it would run it."""
    try:
        program(job_type, parameters, resources)
        _stop_checks(stop_conditions)
    except _Refused as refused:
        return refused.error
    return None


def run(job_type: str, parameters: Any, stop_conditions: Any = None, resources: Any = None) -> tuple[list, str | None]:
    """(rows, the type of the stop condition that ended the run or None) of one run."""
    made = program(job_type, parameters, resources)
    checks = _stop_checks(stop_conditions)
    dt = 1.0 / float(parameters["output_data_rate"])
    cell = _Cell(dt, made.duration + dt)
    rows: list[list[float]] = []
    previous = None
    for k in range(MAX_ROWS + 1):
        t = round(k * dt, 9)
        potential = made.potential(t)
        if potential is None:
            break
        potential = round(potential, 9)  # a DAC's resolution, not float noise, in the rows
        current = 0.0 if made.open_circuit else cell.current(potential)
        row = [t, potential, current]
        rows.append(row)
        made.measured(t, current)
        for kind, check in checks:
            if check(row, previous):
                return rows, kind
        previous = row
    return rows, None


def job_script(job_type: str, parameters: Any, stop_conditions: Any = None, resources: Any = None) -> dict | None:
    """The job script of a DC measurement job; None for other job types."""
    if job_type not in PARAMETERS:
        return None
    try:
        rows, stopped_by = run(job_type, parameters, stop_conditions, resources)
    except _Refused as refused:
        return {"refuse": refused.error}
    rate = float(parameters["output_data_rate"])
    per_event = max(1, round(rate * SECONDS_PER_EVENT))
    short = job_type.upper()
    header = {
        "measurement_type": job_type,
        "measurement_type_short": short,
        "columns": _columns_json(COLUMNS),
    }
    events = [{"type": "LIVE_DATA_HEADER", "header": header}]
    events += [{"type": "LIVE_DATA_ROWS", "data": rows[i:i + per_event]} for i in range(0, len(rows), per_event)]
    events.append({"type": "LIVE_DATA_FINISHED"})
    script: dict = {
        "events": events,
        "event_delay_ms": per_event / rate * 1000.0,
        "status_events": True,
        "result_measurement": {"kind": "DC", "measurement_type": job_type, "measurement_type_short": short,
                               "columns": COLUMNS, "rows": rows},
        "keep_rows_sent": True,
    }
    if stopped_by is not None:
        script["final"] = {
            "status": "FINISHED",
            "status_detail": "FUNCTIONAL_LIMIT_OCCURRED",
            "error": P.error("STOP_CONDITION_TRIGGERED", "stop condition '{0}' triggered", stopped_by),
        }
    return script
