"""The simulator's control, query and calibration jobs: parameter checks, results and state."""

import base64
import json

import pytest
from websockets.exceptions import ConnectionClosed

from sim_testing import ask, connect, request

TOOL = "\U0001F6E0\uFE0F/"


def run(ws, job_type: str, parameters: dict, timeout: float = 5.0) -> tuple[dict, dict | None]:
    job = {"type": job_type, "parameters": parameters, "stop_conditions": [], "job_meta": {}}
    reply = ask(ws, request("/job/start", job=job), timeout)
    if reply["status"] != "SUCCESS":
        return reply, None
    return reply, json.loads(ws.recv(timeout=timeout))


@pytest.mark.parametrize(
    "job_type, parameters, code",
    [
        ("switch_on", {"potentiostat": "MAIN:1:POT", "coupling": "POTENTIOSTATIC", "bias": 0.0,
                       "voltage_range_index": 0}, "PARAMETER_MISSING"),
        ("switch_on", {"potentiostat": "MAIN:1:POT", "coupling": "potentiostatic", "bias": 0.0,
                       "voltage_range_index": 0, "compliance_range_index": 0}, "PARAMETER_FORMAT_INVALID"),
        ("set_led_color", {"red": 256, "green": 0, "blue": 0}, "PARAMETER_VALUE_TOO_HIGH"),
        ("set_active_gains", {"adc": "a", "indexes": [-1]}, "PARAMETER_FORMAT_INVALID"),
        ("sleep", {"duration": "1"}, "PARAMETER_FORMAT_INVALID"),
        ("calibrate", {"calibration_type": "DC", "calibration_path": "", "indexes": [], "paths": []},
         "PARAMETER_FORMAT_INVALID"),
        (TOOL + "set_calibration_data", {"calibration_type": "dc", "calibration_path": "", "indexes": [],
                                         "data": {"type": "float", "value": "1"}}, "PARAMETER_FORMAT_INVALID"),
    ],
)
def test_wrong_parameters_refuse_the_start(sim, job_type, parameters, code):
    with connect(sim) as ws:
        reply, _ = run(ws, job_type, parameters)
        assert reply["status"] == "FAILED" and reply["error"]["code"] == code


def test_state_follows_the_actions(sim):
    with connect(sim) as ws:
        _, done = run(ws, "switch_on", {"potentiostat": "KRT:1:EXT2:POT", "coupling": "GALVANOSTATIC", "bias": 1e-3,
                                        "voltage_range_index": 1, "compliance_range_index": 0})
        assert done["result"]["applied_bias"] == 1e-3
        _, done = run(ws, "get_potentiostat_state", {"potentiostat": "KRT:1:EXT2:POT"})
        assert done["result"]["switched_on"] is True and done["result"]["coupling"] == "GALVANOSTATIC"
        run(ws, "switch_all_off", {})
        _, done = run(ws, "get_potentiostat_state", {"potentiostat": "KRT:1:EXT2:POT"})
        assert done["result"]["switched_on"] is False
        _, done = run(ws, "get_hardware_info", {})
        assert {p["url"] for p in done["result"]["potentiostats"]} == {"MAIN:1:POT", "KRT:1:EXT2:POT"}
        assert any(p["url"].startswith("VEX4:") for p in done["result"]["paths"])
        data = {"type": "spectra", "value": {"1.000000000000000e+03": {"real": 1.0, "imag": -1.0}}}
        run(ws, TOOL + "set_calibration_data", {"calibration_type": "filter", "calibration_path": "VEX4:1",
                                                "indexes": [1], "data": data})
        _, done = run(ws, TOOL + "get_calibration_data", {"calibration_type": "filter",
                                                          "calibration_path": "VEX4:1", "indexes": [1]})
        assert done["result"]["data"] == data
        _, done = run(ws, TOOL + "get_mesh_json_file", {})
        assert json.loads(base64.b64decode(done["result"]["file"]["content"]))["version"] == 2


def test_scripted_result_wins(sim):
    sim.job_runner.load_script({"job_scripts": [{"result": {"applied_bias": "x"}}]})
    with connect(sim) as ws:
        _, done = run(ws, "switch_on", {"potentiostat": "MAIN:1:POT", "coupling": "POTENTIOSTATIC", "bias": 0.0,
                                        "voltage_range_index": 0, "compliance_range_index": 0})
        assert done["result"] == {"applied_bias": "x"}


def test_reboot_drops_the_connection_after_the_job(sim):
    sim.control_jobs.reboot_drop_ms = 200
    with connect(sim) as ws:
        _, done = run(ws, "reboot", {})
        assert done["job_info"]["status"] == "FINISHED" and "result" not in done
        with pytest.raises(ConnectionClosed):
            ws.recv(timeout=5.0)
