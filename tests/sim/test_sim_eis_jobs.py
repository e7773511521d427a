"""Unscripted impedance jobs: the simulator's own Randles cell, live events and the kept result."""

import cmath
import json

import pytest

from sim import eis_jobs
from sim_testing import ask, connect, request

SWEEP = {"bias": 0.0, "frequency_range": {"type": "generate", "min_frequency": 10.0, "max_frequency": 1000.0,
                                          "start_frequency": 100.0, "points_per_decade_upper": 2,
                                          "points_per_decade_lower": 1, "pre_duration": 0.0, "pre_waves": 0,
                                          "meas_duration": 0.0, "meas_waves": 2, "amplitude": 0.01}}


def test_sweep_order_and_model():
    script = eis_jobs.job_script("eis", SWEEP, 12)
    rows = [e for e in script["events"] if e["type"] == "LIVE_DATA_ROW_EIS"]
    frequencies = [r["meta"][0] for r in rows]
    # Up from the start to the maximum, then down below the start to the minimum.
    assert frequencies == pytest.approx([100.0, 316.23, 1000.0, 31.623, 10.0], rel=1e-4)
    for row in rows:
        z = eis_jobs.randles(row["meta"][0])
        assert row["impedances"][0] == pytest.approx([abs(z), cmath.phase(z)])
    assert script["events"][0]["type"] == "LIVE_DATA_HEADER_EIS" and script["events"][-1]["type"] == "LIVE_DATA_FINISHED"
    assert eis_jobs.job_script("cv", {}, 12) is None


@pytest.mark.parametrize("keep, version", [(True, 12), (False, 12), (None, 0), (True, 5)])
def test_multisine_waves(keep, version):
    params = {"bias": 0.0, "frequency_range": {"fundamental_frequency": 1.0, "amplitude": 0.1, "meas_waves": 1,
                                               "harmonics": [{"harmonic": 3, "weight": 1.0},
                                                             {"harmonic": 5, "weight": 1.0}]}}
    if keep is not None:
        params["multisine_wave_in_result"] = keep
    script = eis_jobs.job_script("eis_multisine_table", params, version)
    rows = [e for e in script["events"] if e["type"] == "LIVE_DATA_ROW_EIS"]
    fragments = [e for e in script["events"] if e["type"] == "LIVE_DATA_WAVES"]
    sizes = [len(r["paths_waves"][0]) for r in rows]
    if version == 5:
        # No wave columns: one wave per row.
        assert [len(r["meta"]) for r in rows] == [3, 3] and sizes == [32, 32]
    elif keep is False:
        assert [r["meta"][3] for r in rows] == [-1.0, -1.0] and sizes == [0, 0] and fragments == []
    else:
        assert [r["meta"][3] for r in rows] == [0.0, 0.0] and sizes == [32, 0] and len(fragments) == 2
        assert script["result_measurement"]["paths"][0]["waves"] == [rows[0]["paths_waves"][0]]


def test_unscripted_start_runs_the_cell_and_keeps_its_result(sim):
    with connect(sim) as ws:
        start = request("/job/start", job={"type": "geis_va", "parameters": SWEEP, "stop_conditions": [],
                                           "job_meta": {}})
        assert ask(ws, start)["status"] == "SUCCESS"
        kinds = []
        while True:
            message = json.loads(ws.recv(timeout=10))
            if message["type"] == "JOB_DONE":
                break
            kinds.append(message["event"]["type"])
        assert kinds[0] == "LIVE_DATA_HEADER_EIS" and kinds[-1] == "LIVE_DATA_FINISHED"
        assert kinds.count("LIVE_DATA_ROW_EIS") == 5 and kinds.count("LIVE_DATA_WAVES") == 10
        listed = ask(ws, request("/JOB_RESULT/list"))
    (resource,) = listed["resources"]
    header = resource["header"]
    assert header["number_of_rows"] == 5 and header["job_data_header"]["measurement_type_short"] == "GEIS"
