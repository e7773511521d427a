"""The workstation's control, query, calibration and utility jobs.

Each "/job/start" of one of these types is checked against the parameters that the type takes
(every key present with the right kind; a missing key refuses the start with PARAMETER_MISSING,
a wrong kind with PARAMETER_FORMAT_INVALID) and then runs with a result that the device's state
gives: a hardware tree with the main potentiostat, a KRT card and VEX4 paths, the hardware
settings last set, potentiostat and converter state, calibration data of each data type, a
filter usage matrix and a base64 mesh file. Switching, setting and calibrating change that state.
A reboot ends the job, then drops the connection about a second later.

A test's job script wins: its "refuse" or "result" replaces what is computed here, so malformed
results can be scripted per case.
"""

from __future__ import annotations

import base64
import copy
import datetime
import json
from typing import Any, Callable

from . import protocol as P

TOOL = "\U0001F6E0\uFE0F/"

STR, NUM, UINT, UINT_LIST, NUM_LIST, LIST, OBJ, SCALAR, COUPLING, BOOL = (
    "string", "number", "unsigned", "unsigned list", "number list", "list", "object", "scalar", "coupling", "bool",
)

# Job type -> its parameter keys and kinds, in the order the client sends them.
PARAMETERS: dict[str, list[tuple[str, str]]] = {
    "sleep": [("duration", NUM)],
    "beep": [("frequency", NUM), ("duration", NUM)],
    "get_adc_state": [("adc", STR)],
    "get_date_time": [],
    "get_hardware_info": [],
    "get_hardware_property": [("uri", STR), ("key", STR)],
    "get_hardware_settings": [],
    "get_potentiostat_state": [("potentiostat", STR)],
    "switch_on": [("potentiostat", STR), ("coupling", COUPLING), ("bias", NUM), ("voltage_range_index", UINT),
                  ("compliance_range_index", UINT)],
    "switch_on_quick": [("potentiostat", STR), ("coupling", COUPLING), ("bias", NUM), ("voltage_range_index", UINT),
                        ("compliance_range_index", UINT)],
    "switch_off": [("potentiostat", STR)],
    "switch_all_off": [],
    "measure_integral": [("channel", STR), ("duration", NUM)],
    "set_bias": [("potentiostat", STR), ("bias", NUM)],
    "set_active_current_ranges": [("potentiostat", STR), ("indexes", UINT_LIST)],
    "set_active_gains": [("adc", STR), ("indexes", UINT_LIST)],
    "set_cable_options": [("potentiostat", STR), ("additional_ce_capacitance", NUM)],
    "set_date_time": [("datetime", STR)],
    "set_led_color": [("red", UINT), ("green", UINT), ("blue", UINT)],
    "set_voltage_range": [("potentiostat", STR), ("index", UINT)],
    "set_hardware_property": [("uri", STR), ("key", STR), ("value", SCALAR)],
    "set_hardware_settings": [("output_potentiostats", LIST), ("channels", LIST), ("impedance_configurations", LIST)],
    "set_firmware_update": [("resource_id", STR)],
    "reboot": [],
    "reenumerate_hardware": [],
    "initialize_rtc": [],
    "calibrate": [("calibration_type", STR), ("calibration_path", STR), ("indexes", UINT_LIST), ("paths", LIST)],
    TOOL + "get_calibration_data": [("calibration_type", STR), ("calibration_path", STR), ("indexes", UINT_LIST)],
    TOOL + "set_calibration_data": [("calibration_type", STR), ("calibration_path", STR), ("indexes", UINT_LIST),
                                    ("data", OBJ)],
    TOOL + "get_filter_usage_matrix": [("vex4_path", STR)],
    TOOL + "get_mesh_json_file": [],
    TOOL + "set_mesh_json_file": [("resource_id", STR)],
}

CALIBRATION_TYPES = {
    "dump", "load", "dc", "main_shunts_dc", "external_potentiostat_dc", "filter", "gain", "vex_filter", "vex_gain",
    "vex4_filter", "vex4_gain", "vex4_dc_gain", "voltage_range", "shunt_open", "shunt_load", "shunt_short",
    "shunt_reference", "main_voltage_range", "main_shunt_open", "main_shunt_load", "main_shunt_short",
    "reference_adc",
}


def _kind_ok(value: Any, kind: str) -> bool:
    is_num = isinstance(value, (int, float)) and not isinstance(value, bool)
    if kind == STR:
        return isinstance(value, str)
    if kind == NUM:
        return is_num
    if kind == UINT:
        return is_num and float(value).is_integer() and value >= 0
    if kind == UINT_LIST:
        return isinstance(value, list) and all(_kind_ok(v, UINT) for v in value)
    if kind == NUM_LIST:
        return isinstance(value, list) and all(_kind_ok(v, NUM) for v in value)
    if kind == LIST:
        return isinstance(value, list)
    if kind == OBJ:
        return isinstance(value, dict)
    if kind == SCALAR:
        return isinstance(value, (bool, int, float, str))
    if kind == COUPLING:
        return value in ("POTENTIOSTATIC", "GALVANOSTATIC", "FRA_PROBE")
    if kind == BOOL:
        return isinstance(value, bool)
    raise ValueError(kind)


def check_kinds(keys: list[tuple[str, str]], parameters: dict) -> dict | None:
    """The refusal of parameters that lack one of these keys or hold it with another kind, else None."""
    for key, kind in keys:
        if key not in parameters:
            return P.error("PARAMETER_MISSING", "parameter '{0}' missing", key)
        if not _kind_ok(parameters[key], kind):
            return P.error("PARAMETER_FORMAT_INVALID", "parameter '{0}' has an invalid format", key)
    return None


def check_parameters(job_type: str, parameters: dict) -> dict | None:
    """The refusal of a start whose parameters this type does not take, else None."""
    refusal = check_kinds(PARAMETERS[job_type], parameters)
    if refusal is not None:
        return refusal
    if job_type == "set_led_color" and any(parameters[c] > 255 for c in ("red", "green", "blue")):
        return P.error("PARAMETER_VALUE_TOO_HIGH", "parameter '{0}' too high", "red")
    if "calibration_type" in parameters and parameters["calibration_type"] not in CALIBRATION_TYPES:
        return P.error("PARAMETER_FORMAT_INVALID", "parameter '{0}' has an invalid format", "calibration_type")
    if job_type == TOOL + "set_calibration_data":
        data = parameters["data"]
        kinds = {"float": NUM, "float_vector": NUM_LIST, "spectra": OBJ, "string": STR}
        if data.get("type") not in kinds or "value" not in data or not _kind_ok(data["value"], kinds[data["type"]]):
            return P.error("PARAMETER_FORMAT_INVALID", "parameter '{0}' has an invalid format", "data")
    return None


def _range_list(name: str, values: list[float], value_key: str, enabled: bool = True) -> list[dict]:
    out = []
    for i, v in enumerate(values):
        entry: dict[str, Any] = {"index": i}
        if name in ("current", "gain", "filter", "bandwidth"):
            entry["enabled"] = enabled
        if value_key:
            entry[value_key] = v
        if name == "current":
            entry["resistance"] = 1.0 / v if v else 0.0
        out.append(entry)
    return out


def _potentiostat(url: str, urn: str, identifier: str, serial: str) -> dict:
    currents = [1e-9, 1e-8, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1.0]
    return {
        "url": url, "urn": urn, "identifier": identifier, "serialnumber": serial, "software": "3.2.1",
        "has_calibration_data": True, "dac_resolution": 24,
        "current_ranges": _range_list("current", currents, "current"),
        "voltage_ranges": _range_list("voltage", [1.0, 4.0, 10.0], "voltage"),
        "bandwidth_ranges": _range_list("bandwidth", [0, 1, 2, 3], ""),
        "compliance_ranges": _range_list("compliance", [10.0, 30.0], "compliance"),
    }


def _path(url: str, urn: str, sampling: str, source: str, relevance: float) -> dict:
    return {
        "url": url, "urn": urn, "sampling": sampling, "source": source, "relevance": relevance,
        "gain_ranges": [{"index": i, "enabled": True, "nominal_gain": g} for i, g in enumerate([1.0, 10.0, 100.0])],
        "filter_ranges": [{"index": i, "enabled": True, "frequency": f} for i, f in enumerate([10.0, 1e3, 1e5])],
    }


def _state(switched_on: bool = False) -> dict:
    return {
        "switched_on": switched_on, "autocompensation_on": True, "bias": 0.0, "coupling": "POTENTIOSTATIC",
        "voltage_range_index": 0, "compliance_range_index": 0, "current_range_index": 5, "bandwidth_index": 2,
        "current_range_integration_time": 0.01, "current_range_relaxation_time": 0.005,
        "active_current_range_indexes": list(range(10)), "active_bandwidth_indexes": [0, 1, 2, 3],
    }


class ControlJobs:
    """Device state behind the control jobs, and the result of each start."""

    def __init__(self, sim: Any) -> None:
        self.sim = sim
        self.reboot_drop_ms = 1000
        self.potentiostats: dict[str, dict] = {}
        self.adc_gains: dict[str, list[int]] = {}
        self.clock_offset = datetime.timedelta(0)
        self.led = (0, 0, 255)
        self.properties: dict[tuple[str, str], Any] = {("DQX:1", "DIGITAL_OUT"): 0, ("KSEL16:1", "MUX_CHANNEL"): 3}
        self.hardware_settings = {
            "sync_channels": [
                {"uri": "MAIN:1:POT:U~VEX:1:VEX_U", "dimension": "voltage", "unit": "V", "polynomial": [0.0, 1.0]},
                {"uri": "MAIN:1:POT:I~VEX:1:VEX_I", "dimension": "current", "unit": "A", "polynomial": [0.0, 1.0]},
            ],
            "impedance_configurations": [
                {"numerator": "MAIN:1:POT:U~VEX:1:VEX_U", "denominator": "MAIN:1:POT:I~VEX:1:VEX_I",
                 "impedance_name": ""},
            ],
            "async_channels": [
                {"uri": "MAIN:1:TEMP", "dimension": "temperature", "unit": "degC", "polynomial": [0.0, 1.0]},
            ],
            "output_potentiostats": [
                {"uri": "MAIN:1:POT", "potentiostatic_polynomial": [0.0, 1.0], "galvanostatic_polynomial": [0.0, 1.0]},
            ],
        }
        # (calibration_type, calibration_path, indexes) -> {"type", "value"}
        self.calibration: dict[tuple, dict] = {
            ("dc", "MAIN:1:POT", (0,)): {"type": "float", "value": 1.0000125},
            ("gain", "MAIN:1:POT", (0, 1)): {"type": "float_vector", "value": [1.0, 0.99987, 1.00021]},
            ("filter", "VEX4:1", (2,)): {
                "type": "spectra",
                "value": {f"{f:.15e}": {"real": 1.0 - f * 1e-7, "imag": -f * 1e-6} for f in (10.0, 1000.0, 100000.0)},
            },
            ("dump", "", ()): {"type": "string", "value": "calibrated 2024-01-01"},
        }
        self.mesh_file = json.dumps({"mesh": [[0, 0], [1, 1]], "version": 2}).encode()

    def load_script(self, script: dict) -> None:
        if "mesh_file_hex" in script:
            self.mesh_file = bytes.fromhex(script["mesh_file_hex"])
        if "reboot_drop_ms" in script:
            self.reboot_drop_ms = script["reboot_drop_ms"]

    def complete(self, job: dict, script: dict) -> dict:
        """The job script with what the device would do for this job type filled in."""
        job_type = job["type"]
        if job_type not in PARAMETERS or "refuse" in script:
            return script
        script = dict(script)
        refusal = check_parameters(job_type, job["parameters"])
        if refusal is not None:
            script["refuse"] = refusal
            return script
        handler: Callable[[dict], Any] | None = getattr(self, "_" + job_type.replace(TOOL, "tool_"), None)
        result = handler(copy.deepcopy(job["parameters"])) if handler else None
        if result is not None and "result" not in script:
            script["result"] = result
        if job_type == "reboot":
            script.setdefault("drop_after_done_ms", self.reboot_drop_ms)
        return script

    # ------------------------------------------------------------------ state helpers

    def _pot(self, locator: str) -> dict:
        return self.potentiostats.setdefault(locator, _state())

    def _now(self) -> datetime.datetime:
        return datetime.datetime.now() + self.clock_offset

    # ------------------------------------------------------------------ queries

    def _get_hardware_info(self, p: dict) -> dict:
        info = self.sim.workstation_info
        return {
            "workstation": dict(info),
            "paths": [
                _path("MAIN:1:POT:U~VEX:1:VEX_U", "354530:U", "sync", "MAIN:1:POT", 1.0),
                _path("MAIN:1:POT:I~VEX:1:VEX_I", "354530:I", "sync", "MAIN:1:POT", 1.0),
                _path("KRT:1:EXT2:POT:U~VEX:1:VEX_U", "354531:U", "sync", "KRT:1:EXT2:POT", 0.8),
                _path("VEX4:1:CH1~VEX4:1:ADC1", "VEX4-1-CH1", "sync", "VEX4:1", 0.5),
                _path("VEX4:1:CH2~VEX4:1:ADC2", "VEX4-1-CH2", "sync", "VEX4:1", 0.5),
            ],
            "potentiostats": [
                _potentiostat("MAIN:1:POT", "354530:POT", "TQ8 main", "354530"),
                _potentiostat("KRT:1:EXT2:POT", "354531:POT", "KN2x2", "354531"),
            ],
            "cards": [
                {"name": "KRT", "symbol": "KRT:1", "serialnumber": "77001", "firmware": "1.4", "hardware": "B"},
                {"name": "VEX4", "symbol": "VEX4:1", "serialnumber": "77002", "firmware": "2.0", "hardware": "A"},
            ],
        }

    def _get_hardware_property(self, p: dict) -> dict:
        return {"value": self.properties.get((p["uri"], p["key"]), False)}

    def _get_hardware_settings(self, p: dict) -> dict:
        return copy.deepcopy(self.hardware_settings)

    def _get_potentiostat_state(self, p: dict) -> dict:
        return copy.deepcopy(self._pot(p["potentiostat"]))

    def _get_adc_state(self, p: dict) -> dict:
        return {"active_gain_indexes": list(self.adc_gains.get(p["adc"], [0, 1, 2]))}

    def _get_date_time(self, p: dict) -> dict:
        return {"datetime": self._now().strftime("%Y-%m-%dT%H:%M:%S")}

    def _measure_integral(self, p: dict) -> dict:
        return {"value": 0.1234 if "I" not in p["channel"] and p["channel"] != "current" else 1.5e-6}

    def _tool_get_calibration_data(self, p: dict) -> dict:
        key = (p["calibration_type"], p["calibration_path"], tuple(p["indexes"]))
        return {"data": copy.deepcopy(self.calibration.get(key, {"type": "float", "value": 1.0}))}

    def _tool_get_filter_usage_matrix(self, p: dict) -> dict:
        return {"matrix": [[0, 1], [1, 2], [2, 2], [3, 0]]}

    def _tool_get_mesh_json_file(self, p: dict) -> dict:
        return {"file": {"name": "mesh.json", "content": base64.b64encode(self.mesh_file).decode()}}

    # ------------------------------------------------------------------ actions

    def _switch_on(self, p: dict) -> dict:
        state = self._pot(p["potentiostat"])
        state.update(switched_on=True, bias=float(p["bias"]), coupling=p["coupling"],
                     voltage_range_index=int(p["voltage_range_index"]),
                     compliance_range_index=int(p["compliance_range_index"]))
        galvanostatic = p["coupling"] == "GALVANOSTATIC"
        return {"applied_bias": float(p["bias"]), "voltage": 0.0 if galvanostatic else float(p["bias"]) + 1e-5,
                "current": float(p["bias"]) if galvanostatic else 2.5e-7}

    def _switch_on_quick(self, p: dict) -> None:
        self._switch_on(p)

    def _switch_off(self, p: dict) -> None:
        self._pot(p["potentiostat"])["switched_on"] = False

    def _switch_all_off(self, p: dict) -> None:
        for state in self.potentiostats.values():
            state["switched_on"] = False

    def _set_bias(self, p: dict) -> None:
        self._pot(p["potentiostat"])["bias"] = float(p["bias"])

    def _set_active_current_ranges(self, p: dict) -> None:
        self._pot(p["potentiostat"])["active_current_range_indexes"] = [int(i) for i in p["indexes"]] or list(range(10))

    def _set_active_gains(self, p: dict) -> None:
        self.adc_gains[p["adc"]] = [int(i) for i in p["indexes"]] or [0, 1, 2]

    def _set_voltage_range(self, p: dict) -> None:
        self._pot(p["potentiostat"])["voltage_range_index"] = int(p["index"])

    def _set_date_time(self, p: dict) -> None:
        try:
            wanted = datetime.datetime.strptime(p["datetime"], "%Y-%m-%dT%H:%M:%S")
        except ValueError:
            return None
        self.clock_offset = wanted - datetime.datetime.now()
        return None

    def _set_led_color(self, p: dict) -> None:
        self.led = (int(p["red"]), int(p["green"]), int(p["blue"]))

    def _set_hardware_property(self, p: dict) -> None:
        self.properties[(p["uri"], p["key"])] = p["value"]

    def _set_hardware_settings(self, p: dict) -> None:
        self.hardware_settings.update(
            sync_channels=p["channels"], impedance_configurations=p["impedance_configurations"],
            output_potentiostats=p["output_potentiostats"],
        )

    def _tool_set_calibration_data(self, p: dict) -> None:
        key = (p["calibration_type"], p["calibration_path"], tuple(p["indexes"]))
        self.calibration[key] = copy.deepcopy(p["data"])
