"""Unscripted DC measurement jobs: the simulated cell, the potential programs, stop conditions,
and what a run sends and keeps."""

import json
import math
import struct

import pytest

from sim import SimulatedWorkstation
from sim import dc_jobs
from sim_testing import ask, connect, request

CV = {"start_value": 0.0, "first_vertex": 0.6, "second_vertex": -0.2, "end_value": 0.0, "scan_rate": 0.1,
      "output_data_rate": 20.0, "num_cycles": 1.0, "autorange": True, "current_range": 1e-3,
      "turn_limit_check": False, "upper_turn_boundary": 0.0, "lower_turn_boundary": 0.0, "step_height": 0.001,
      "ir_drop": 0.0}
# Short enough for a test run: 0.2 s out and back, 21 rows.
FAST_CV = {**CV, "first_vertex": 0.1, "second_vertex": 0.0, "scan_rate": 1.0, "output_data_rate": 100.0}


def doubles(data: bytes) -> list[float]:
    return list(struct.unpack(f"<{len(data) // 8}d", data))


def potentials(job_type, parameters, resources=None):
    rows, stopped_by = dc_jobs.run(job_type, parameters, [], resources)
    assert stopped_by is None
    return [round(r[1], 9) for r in rows]


# ---------------------------------------------------------------------- the cell


@pytest.mark.parametrize("dt", [1e-4, 0.01, 1.0])
def test_potential_step_gives_the_cottrell_current(dt):
    currents = dc_jobs.cell_currents([1.0] * 300, dt)
    for k, current in enumerate(currents):
        # The mean over each interval of COTTRELL / sqrt(t).
        exact = dc_jobs.COTTRELL * 2 / dt * (math.sqrt((k + 1) * dt) - math.sqrt(k * dt))
        assert current == pytest.approx(exact, rel=2e-3)


def test_cv_peaks_where_a_reversible_couple_does():
    rows, _ = dc_jobs.run("cv", CV)
    t, voltage, current = max(rows, key=lambda r: r[2])
    # Randles-Sevcik for the anodic peak, plus the double layer's charging current.
    peak = 0.4463 * dc_jobs.FARADAY * dc_jobs.AREA * dc_jobs.CONCENTRATION * math.sqrt(
        dc_jobs.F_RT * CV["scan_rate"] * dc_jobs.DIFFUSION)
    assert current == pytest.approx(peak + dc_jobs.C_DL * CV["scan_rate"], rel=0.03)
    assert voltage == pytest.approx(dc_jobs.E0 + 1.109 / dc_jobs.F_RT, abs=0.006)
    assert min(r[2] for r in rows) < -0.5 * current  # the reduction on the way back


# ---------------------------------------------------------------------- potential programs


def test_cv_follows_vertices_scan_rate_and_output_data_rate():
    rows, _ = dc_jobs.run("cv", CV)
    # 1.6 V of path at 0.1 V/s, sampled at 20 Hz, both ends included.
    assert len(rows) == 321
    assert [r[0] for r in rows[:3]] == [0.0, 0.05, 0.1] and rows[-1][0] == 16.0
    voltages = [round(r[1], 9) for r in rows]
    assert (max(voltages), min(voltages), voltages[0], voltages[-1]) == (0.6, -0.2, 0.0, 0.0)
    assert voltages.index(0.6) == 120 and voltages.index(-0.2) == 280


@pytest.mark.parametrize("cycles, vertices", [(2.0, [0.1, 0.0, 0.1, 0.0]), (1.5, [0.1, 0.0, 0.1]), (0.5, [0.1])])
def test_cv_cycles(cycles, vertices):
    volts = potentials("cv", {**FAST_CV, "num_cycles": cycles, "end_value": 0.05})
    turns = [v for a, v, b in zip(volts, volts[1:], volts[2:]) if (v - a) * (b - v) < 0]
    assert turns == vertices and volts[-1] == 0.05


@pytest.mark.parametrize("job_type, parameters, expected", [
    ("ramp", {"output_data_rate": 10.0, "current_range": 1e-3, "start_value": 0.2, "end_value": 0.0,
              "scan_rate": 0.5, "step_height": 0.0, "autorange": True},
     [0.2, 0.15, 0.1, 0.05, 0.0]),
    ("poga", {"bias": 0.3, "duration": 0.3, "output_data_rate": 10.0, "autorange": True, "current_range": 1e-3},
     [0.3, 0.3, 0.3, 0.3]),
    ("fast_cycling", {"first_step": 0.5, "second_step": -0.5, "end_value": 0.0, "step_time": 0.2,
                      "output_data_rate": 10.0, "num_cycles": 1.0, "autorange": True, "current_range": 1e-3,
                      "turn_limit_check": False, "upper_turn_boundary": 0.0, "lower_turn_boundary": 0.0},
     [0.5, 0.5, -0.5, -0.5, 0.0, 0.0, 0.0]),
    # Per step: the base for step_time - pulse_time, then the pulse.
    ("dpv", {"output_data_rate": 10.0, "current_range": 1e-3, "start_value": 0.0, "step_value": 0.1,
             "pulse_value": 0.05, "invert_pulse": False, "end_value": 0.2, "step_time": 0.3, "pulse_time": 0.1},
     [0.0, 0.0, 0.05, 0.1, 0.1, 0.15, 0.2, 0.2, 0.25, 0.25]),
    ("dpv", {"output_data_rate": 10.0, "current_range": 1e-3, "start_value": 0.1, "step_value": 0.1,
             "pulse_value": 0.05, "invert_pulse": True, "end_value": 0.0, "step_time": 0.2, "pulse_time": 0.1},
     [0.1, 0.05, 0.0, -0.05, -0.05]),
    ("npv", {"output_data_rate": 10.0, "current_range": 1e-3, "base_value": -0.1, "start_value": 0.0,
             "step_value": 0.2, "end_value": 0.2, "step_time": 0.2, "pulse_time": 0.1},
     [-0.1, 0.0, -0.1, 0.2, 0.2]),
    ("swv", {"output_data_rate": 10.0, "current_range": 1e-3, "start_value": 0.0, "step_value": 0.1,
             "amplitude": 0.05, "end_value": 0.1, "period": 0.2},
     [0.05, -0.05, 0.15, 0.05, 0.05]),
    ("wave", {"output_data_rate": 10.0, "value_rate": 5.0, "repetitions": 2, "current_range": 1e-3,
              "values": [0.1, 0.2], "bias": 0.01},
     [0.11, 0.11, 0.21, 0.21, 0.11, 0.11, 0.21, 0.21, 0.21]),
])
def test_potential_programs(job_type, parameters, expected):
    assert potentials(job_type, parameters) == pytest.approx(expected)


def test_many_cycles_cost_no_more_than_their_rows():
    # 100 000 vertices, 1 s at 20 Hz.
    volts = potentials("cv", {**CV, "first_vertex": 0.001, "second_vertex": 0.0, "num_cycles": 50000.0,
                              "scan_rate": 100.0})
    assert len(volts) == 21 and all(0.0 <= v <= 0.001 for v in volts)


def test_ocv_reads_a_rest_potential_without_current():
    rows, _ = dc_jobs.run("ocv", {"duration": 1.0, "output_data_rate": 4.0})
    assert len(rows) == 5 and all(r[2] == 0.0 for r in rows)
    assert all(0.0 < r[1] < dc_jobs.E0 for r in rows)


def test_wave_file_plays_the_resource():
    with SimulatedWorkstation() as sim:
        rid = sim.resource_store.add("WAVE", "w", struct.pack("<3d", 0.1, 0.2, 0.3))
        parameters = {"output_data_rate": 2.0, "value_rate": 2.0, "repetitions": 1, "current_range": 1e-3,
                      "resource_id": rid, "bias": 0.0}
        assert potentials("wave_file", parameters, sim.resource_store) == pytest.approx([0.1, 0.2, 0.3, 0.3])


def test_steady_stairs_ends_a_settled_step_early():
    parameters = {"start_value": 0.0, "end_value": 0.4, "step_time": 2.0, "step_height": 0.4, "hold_time": 0.5,
                  "stability_tolerance": 0.0, "output_data_rate": 10.0, "autorange": True, "current_range": 1e-3}
    # A zero tolerance never settles: both steps last step_time.
    assert potentials("steady_stairs", parameters) == [0.0] * 20 + [0.4] * 20
    # At 0 V nothing flows: settled at the row at hold_time. At 0.4 V the diffusion current still
    # falls faster than the tolerance when step_time ends.
    quick = potentials("steady_stairs", {**parameters, "stability_tolerance": 1e-6})
    assert quick == [0.0] * 6 + [0.4] * 20


# ---------------------------------------------------------------------- refusals


def stop(kind, **parameters):
    return {"type": kind, "parameters": parameters}


@pytest.mark.parametrize("job_type, parameters, stops, code, parameter", [
    ("cv", {k: v for k, v in CV.items() if k != "scan_rate"}, [], "PARAMETER_MISSING", "scan_rate"),
    ("cv", {**CV, "autorange": 1}, [], "PARAMETER_FORMAT_INVALID", "autorange"),
    ("cv", {**CV, "scan_rate": 0.0}, [], "PARAMETER_VALUE_TOO_LOW", "scan_rate"),
    ("cv", {**CV, "output_data_rate": -1.0}, [], "PARAMETER_VALUE_TOO_LOW", "output_data_rate"),
    ("cv", {**CV, "output_data_rate": 1e5}, [], "PARAMETER_VALUE_TOO_HIGH", "output_data_rate"),
    ("cv", CV, [stop("max", for_dimension="potential", maximum=1.0)], "STOP_CONDITION_MISCONFIGURED", "max"),
    ("cv", CV, [stop("upper", for_dimension="current", maximum=1.0)], "STOP_CONDITION_MISCONFIGURED", "upper"),
    ("cv", CV, [stop("min_max", for_dimension="current", minimum=0.0)], "STOP_CONDITION_MISCONFIGURED", "min_max"),
    ("dpv", {"output_data_rate": 10.0, "current_range": 1e-3, "start_value": 0.0, "step_value": 0.0,
             "pulse_value": 0.05, "invert_pulse": False, "end_value": 0.2, "step_time": 0.3, "pulse_time": 0.1},
     [], "PARAMETER_VALUE_TOO_LOW", "step_value"),
    ("dpv", {"output_data_rate": 10.0, "current_range": 1e-3, "start_value": 0.0, "step_value": 0.1,
             "pulse_value": 0.05, "invert_pulse": False, "end_value": 0.2, "step_time": 0.1, "pulse_time": 0.1},
     [], "PARAMETER_RELATIVE_CONSTRAINT_VIOLATED", "pulse_time"),
    ("wave", {"output_data_rate": 10.0, "value_rate": 5.0, "repetitions": 0, "current_range": 1e-3,
              "values": [0.1], "bias": 0.0}, [], "PARAMETER_VALUE_TOO_LOW", "repetitions"),
    ("wave_file", {"output_data_rate": 10.0, "value_rate": 5.0, "repetitions": 1, "current_range": 1e-3,
                   "resource_id": "nowhere", "bias": 0.0}, [], "ID_NOT_FOUND", "resource"),
    ("wave", {"output_data_rate": 10.0, "value_rate": 5.0, "repetitions": 1, "current_range": 1e-3,
              "values": [0.1, float("inf")], "bias": 0.0}, [], "PARAMETER_IS_NOT_A_NUMBER", "values"),
    ("cv", {**CV, "scan_rate": float("nan")}, [], "PARAMETER_IS_NOT_A_NUMBER", "scan_rate"),
    ("cv", {**CV, "end_value": 10 ** 400}, [], "PARAMETER_IS_NOT_A_NUMBER", "end_value"),
])
def test_refusals(job_type, parameters, stops, code, parameter):
    with SimulatedWorkstation() as sim:
        error = dc_jobs.refusal(job_type, parameters, stops, sim.resource_store)
        assert error["code"] == code and error["message_parameters"][0] == parameter
        assert dc_jobs.job_script(job_type, parameters, stops, sim.resource_store) == {"refuse": error}


def test_other_job_types_are_not_dc_jobs():
    assert dc_jobs.job_script("eis", {}) is None and dc_jobs.job_script("sleep", {"duration": 1.0}) is None


# ---------------------------------------------------------------------- stop conditions


@pytest.mark.parametrize("condition, meets", [
    (stop("max", for_dimension="current", maximum=1e-5), lambda t, v, i: i > 1e-5),
    (stop("max", for_dimension="voltage", maximum=0.3), lambda t, v, i: v > 0.3),
    (stop("min", for_dimension="current", minimum=-5e-6), lambda t, v, i: i < -5e-6),
    (stop("min_max", for_dimension="voltage", minimum=-0.1, maximum=0.55), lambda t, v, i: not -0.1 <= v <= 0.55),
    (stop("min_max", for_dimension="time", minimum=-1.0, maximum=2.0), lambda t, v, i: t > 2.0),
    (stop("in_range", for_dimension="voltage", minimum=0.25, maximum=0.5), lambda t, v, i: 0.25 <= v <= 0.5),
    (stop("integrating", for_dimension="current", over_dimension="time", maximum=1e-5), None),
    (stop("stability_tolerance", for_dimension="voltage", stability_tolerance=1.0, minimum_duration=0.5), None),
])
def test_stop_conditions_end_the_run_on_the_first_row_that_meets_them(condition, meets):
    full, _ = dc_jobs.run("cv", CV)
    rows, stopped_by = dc_jobs.run("cv", CV, [condition])
    assert stopped_by == condition["type"] and rows == full[:len(rows)] and len(rows) < len(full)
    if meets is not None:
        assert meets(*rows[-1]) and not any(meets(*row) for row in rows[:-1])
    elif condition["type"] == "integrating":
        charge = [sum((abs(a[2]) + abs(b[2])) / 2 * (b[0] - a[0]) for a, b in zip(rows[:n], rows[1:n]))
                  for n in (len(rows), len(rows) - 1)]
        assert charge[0] > 1e-5 >= charge[1]
    else:
        # 0.1 V/s is below the tolerance at once; minimum_duration holds the check off.
        assert rows[-1][0] == 0.5


def test_stop_condition_never_met_lets_the_run_end():
    full, _ = dc_jobs.run("cv", CV)
    assert dc_jobs.run("cv", CV, [stop("max", for_dimension="current", maximum=1.0)]) == (full, None)


# ---------------------------------------------------------------------- over the wire


def start(ws, job_type, parameters, stops=(), **options):
    return ask(ws, request("/job/start", job={"type": job_type, "parameters": parameters,
                                              "stop_conditions": list(stops), "job_meta": {}}, **options))


def run_to_done(ws):
    """The events up to the job-done message, and that message."""
    events = []
    while True:
        message = json.loads(ws.recv(timeout=20))
        if message["type"] == "JOB_DONE":
            return events, message
        events.append(message["event"])


def kept_rows(sim, job_id):
    (entry,) = [e for e in sim.resource_store.resources.values() if e["info"]["job_id"] == job_id]
    header = entry["info"]["header"]
    values = doubles(bytes(entry["data"]))
    n = header["number_of_rows"]
    return header, [list(r) for r in zip(values[:n], values[n:2 * n], values[2 * n:])]


def test_header_rows_job_done_and_result_agree():
    with SimulatedWorkstation(dc_cell=True) as sim, connect(sim) as ws:
        reply = start(ws, "cv", FAST_CV)
        assert reply["status"] == "SUCCESS"
        events, done = run_to_done(ws)
        kinds = [e["type"] for e in events]
        assert kinds[:2] == ["JOB_STATUS_UPDATE", "LIVE_DATA_HEADER"]
        assert kinds[-2:] == ["LIVE_DATA_FINISHED", "JOB_STATUS_UPDATE"]
        live = [row for e in events if e["type"] == "LIVE_DATA_ROWS" for row in e["data"]]
        assert live == dc_jobs.run("cv", FAST_CV)[0] and len(live) == 21
        # About a tenth of a second of rows per event.
        assert {len(e["data"]) for e in events if e["type"] == "LIVE_DATA_ROWS"} == {10, 1}
        header = events[1]["header"]
        assert header["columns"]["dimensions"] == ["time", "voltage", "current"]
        assert header["columns"]["units"] == ["s", "V", "A"]
        info = done["job_info"]
        assert (info["status"], info["status_detail"], info["error"]["code"]) == ("FINISHED", "RUN_TO_COMPLETION", "NONE")
        assert info["job_id"] == reply["job_info"]["job_id"] and info["parameters"] == FAST_CV
        result_header, rows = kept_rows(sim, info["job_id"])
        assert rows == live
        assert result_header["job_data_header"] == {"measurement_type": header["measurement_type"],
                                                     "measurement_type_short": header["measurement_type_short"],
                                                     "columns": header["columns"]}
        assert result_header["job_info"]["status_detail"] == "RUN_TO_COMPLETION"
    assert sim.violations == [] and sim.handler_errors == []


def test_runs_in_real_time_and_stop_keeps_the_rows_sent():
    slow = {**CV, "scan_rate": 0.05, "output_data_rate": 50.0}  # 32 s
    with SimulatedWorkstation(dc_cell=True) as sim, connect(sim) as ws:
        start(ws, "cv", slow)
        received = 0
        while received < 20:
            event = json.loads(ws.recv(timeout=20))["event"]
            received += len(event.get("data", [])) if event["type"] == "LIVE_DATA_ROWS" else 0
        ws.send(json.dumps({"do": "/stop", "queue": "flush"}))
        events, done = run_to_done(ws)
        received += sum(len(e["data"]) for e in events if e["type"] == "LIVE_DATA_ROWS")
        info = done["job_info"]
        assert (info["status"], info["status_detail"], info["error"]["code"]) == (
            "FAILED", "STOPPED_BY_USER", "STOPPED_MANUALLY")
        header, rows = kept_rows(sim, info["job_id"])
        assert len(rows) == received < 100 and header["job_info"]["status_detail"] == "STOPPED_BY_USER"


def test_stop_condition_ends_the_job_as_finished_with_its_reason():
    condition = stop("max", for_dimension="current", maximum=2e-5)
    fast = {**CV, "scan_rate": 1.0, "output_data_rate": 100.0}
    with SimulatedWorkstation(dc_cell=True) as sim, connect(sim) as ws:
        start(ws, "cv", fast, [condition])
        events, done = run_to_done(ws)
        info = done["job_info"]
        assert (info["status"], info["status_detail"]) == ("FINISHED", "FUNCTIONAL_LIMIT_OCCURRED")
        assert info["error"]["code"] == "STOP_CONDITION_TRIGGERED" and info["error"]["message_parameters"] == ["max"]
        assert info["stop_conditions"] == [condition]
        live = [row for e in events if e["type"] == "LIVE_DATA_ROWS" for row in e["data"]]
        assert live[-1][2] > 2e-5 and all(r[2] <= 2e-5 for r in live[:-1])
        header, rows = kept_rows(sim, info["job_id"])
        assert rows == live and header["job_info"]["error"]["code"] == "STOP_CONDITION_TRIGGERED"


def test_refused_start_and_parameter_check():
    with SimulatedWorkstation(dc_cell=True) as sim, connect(sim) as ws:
        refused = start(ws, "cv", {**CV, "scan_rate": 0.0})
        assert refused["status"] == "FAILED" and refused["error"]["code"] == "PARAMETER_VALUE_TOO_LOW"
        check = ask(ws, request("/job/check_parameters", job={"type": "cv", "parameters": CV, "job_meta": {},
                                                              "stop_conditions": [stop("max", for_dimension="x",
                                                                                       maximum=1.0)]}))
        assert check["status"] == "FAILED" and check["error"]["code"] == "STOP_CONDITION_MISCONFIGURED"
        good = ask(ws, request("/job/check_parameters", job={"type": "cv", "parameters": CV, "job_meta": {},
                                                             "stop_conditions": []}))
        assert good["status"] == "SUCCESS"
        assert sim.jobs == {}


@pytest.mark.parametrize("dc_cell, script", [(False, None), (True, {"events": [], "run_ms": 0, "final": {}}),
                                              (True, {"result_measurement": {"kind": "DC", "columns": ["t"],
                                                                             "rows": [[1.0]]}})])
def test_scripts_and_plain_workstations_keep_their_jobs(dc_cell, script):
    """The cell answers only unscripted starts, and only where it is asked for."""
    with SimulatedWorkstation(dc_cell=dc_cell) as sim, connect(sim) as ws:
        if script is not None:
            sim.job_runner.load_script({"job_script": script})
        start(ws, "cv", CV)
        events, done = run_to_done(ws)
        assert events == [] and done["job_info"]["status_detail"] == "RUN_TO_COMPLETION"
        results = ask(ws, request("/JOB_RESULT/list"))["resources"]
        assert len(results) == (1 if script and "result_measurement" in script else 0)
