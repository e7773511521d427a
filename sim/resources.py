"""The workstation's resource store: files kept in memory, reached through "/<TYPE>/<operation>".

Operations: "create" (name), "append" (resource_id, base64 data of at most DATA_CHUNK_SIZE_LIMIT
bytes), "get" (resource_id, offset, limit: base64 data and resource_total_size), "download"
(resource_id: a success reply, then the whole content as one binary frame), "delete", "list"
and "info".

Scripted faults (`ResourceStore.faults`, set with the {"resource_faults": {...}} command or
the script key of the same name; a null value clears one):
    "download": "missing"      the download reply comes, the binary frame never does
                "short"        the binary frame lacks the last byte
                "frame_first"  the binary frame goes out before the reply
                "refuse"       the download request fails
    "get":      "empty"        every chunk carries no data ("" decodes to no bytes)
                "invalid_base64"  the chunk's data carries a character outside the alphabet
"""

from __future__ import annotations

import base64
import binascii
import datetime
import time
import uuid
from typing import Any, Callable

from . import protocol as P
from .job_results import make_job_result

DATA_CHUNK_SIZE_LIMIT = 0x60000

RESOURCE_TYPES = ("UNDEFINED", "FIRMWARE_UPDATE", "WAVE", "CALIB_MESH", "QUAVEL_BINARY", "DEBUG_INFO", "JOB_RESULT")
OPERATIONS = ("create", "append", "get", "download", "delete", "list", "info")


def _now() -> str:
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def pattern_bytes(size: int) -> bytes:
    """size bytes whose i-th byte is i % 256: cheap to make and to check at any size."""
    block = bytes(range(256))
    return (block * (size // 256 + 1))[:size]


def _not_found(resource_id: Any) -> dict:
    return P.failed("ID_NOT_FOUND", "could not find {0} with {1} '{2}'", "resource", "resource_id", str(resource_id))


def _require(request: dict, name: str, kind: type) -> dict | None:
    if name not in request:
        return P.failed("PARAMETER_MISSING", "parameter '{0}' missing", name)
    value = request[name]
    if not isinstance(value, kind) or (kind is not bool and isinstance(value, bool)):
        return P.failed("PARAMETER_FORMAT_INVALID", "parameter '{0}' has an invalid format", name)
    return None


class ResourceStore:
    """Resources by identifier, in creation order; each has its own type."""

    def __init__(self) -> None:
        self.resources: dict[str, dict] = {}  # id -> {"info": description, "data": bytearray}
        self.faults: dict[str, str] = {}
        # The wave layout of impedance results follows the device's protocol version.
        self.protocol_version: Callable[[], int] = lambda: P.PROTOCOL_VERSION

    # ------------------------------------------------------------------ scripting

    def add(
        self,
        type: str = "QUAVEL_BINARY",
        name: str = "",
        data: bytes = b"",
        *,
        resource_id: str | None = None,
        sub_type: str = "DEFAULT",
        created_by: str = "CLIENT",
        job_id: str = "",
        header: Any = None,
    ) -> str:
        """Store a resource as if the device had made it; returns its identifier."""
        if type not in RESOURCE_TYPES:
            raise ValueError(f"unknown resource type {type!r}")
        rid = resource_id or str(uuid.uuid4())
        now = _now()
        info = {
            "resource_id": rid,
            "type": type,
            "sub_type": sub_type,
            "created_by": created_by,
            "job_id": job_id,
            "name": name,
            "created": now,
            "updated": now,
            "size": len(data),
        }
        if header is not None:
            info["header"] = header
        self.resources[rid] = {"info": info, "data": bytearray(data)}
        return rid

    def add_spec(self, spec: dict) -> str:
        """add() from a JSON object: "data_hex" or "size" (pattern_bytes content) give the content,
        or "measurement" a JOB_RESULT made from it (see `sim.job_results`)."""
        spec = dict(spec)
        if "measurement" in spec:
            return self.add_job_result(spec)
        if "data_hex" in spec:
            data = bytes.fromhex(spec.pop("data_hex"))
        else:
            data = pattern_bytes(int(spec.pop("size", 0)))
        return self.add(data=data, **spec)

    def add_job_result(self, spec: dict) -> str:
        """A JOB_RESULT resource made from spec["measurement"]; see `sim.job_results` for the keys."""
        spec = dict(spec)
        measurement = spec.pop("measurement")
        job_info = spec.pop("job_info", None)
        overrides = spec.pop("header_overrides", {})
        truncate = int(spec.pop("truncate_bytes", 0))
        version = spec.pop("protocol_version", None)
        job_id = spec.pop("job_id", "") or str(uuid.uuid4())
        sub_type, header, data = make_job_result(
            measurement,
            job_id=job_id,
            protocol_version=self.protocol_version() if version is None else int(version),
            job_info=job_info,
        )
        for key, value in overrides.items():
            if value is None:
                header.pop(key, None)
            else:
                header[key] = value
        if truncate > 0:
            data = data[: max(0, len(data) - truncate)]
        spec.setdefault("type", "JOB_RESULT")
        spec.setdefault("sub_type", sub_type)
        spec.setdefault("created_by", "JOB")
        spec.setdefault("name", f"result {job_id}")
        spec.setdefault("header", header)
        return self.add(data=data, job_id=job_id, **spec)

    def set_faults(self, faults: dict) -> None:
        for key, value in faults.items():
            if value is None:
                self.faults.pop(key, None)
            else:
                self.faults[key] = str(value)

    def load_script(self, script: dict) -> None:
        for spec in script.get("resources", []):
            self.add_spec(spec)
        self.set_faults(script.get("resource_faults", {}))

    def routes(self) -> dict[str, Callable[[dict, Any], Any]]:
        """path -> handler(request, connection record), for every type and operation."""
        table: dict[str, Callable[[dict, Any], Any]] = {}
        for type_name in RESOURCE_TYPES:
            for op in OPERATIONS:
                method = getattr(self, f"_do_{op}")
                table[f"/{type_name}/{op}"] = lambda request, record, m=method, t=type_name: m(t, request)
        return table

    # ------------------------------------------------------------------ endpoints

    def _find(self, type_name: str, request: dict) -> tuple[dict | None, dict | None]:
        bad = _require(request, "resource_id", str)
        if bad:
            return None, bad
        entry = self.resources.get(request["resource_id"])
        if entry is None or entry["info"]["type"] != type_name:
            return None, _not_found(request["resource_id"])
        return entry, None

    @staticmethod
    def _described(entry: dict) -> dict:
        info = dict(entry["info"])
        info["size"] = len(entry["data"])
        return info

    def _do_create(self, type_name: str, request: dict) -> dict:
        bad = _require(request, "name", str)
        if bad:
            return bad
        rid = self.add(type_name, request["name"])
        return P.success(resource=self._described(self.resources[rid]))

    def _do_append(self, type_name: str, request: dict) -> dict:
        entry, bad = self._find(type_name, request)
        if bad:
            return bad
        bad = _require(request, "data", str)
        if bad:
            return bad
        try:
            chunk = base64.b64decode(request["data"], validate=True)
        except (binascii.Error, ValueError):
            return P.failed("PARAMETER_FORMAT_INVALID", "parameter '{0}' has an invalid format", "data")
        if len(chunk) > DATA_CHUNK_SIZE_LIMIT:
            return P.failed(
                "PARAMETER_VALUE_TOO_HIGH",
                "parameter '{0}' is too high: '{1}' {2} '{3}' must be false",
                "data",
                float(len(chunk)),
                ">",
                float(DATA_CHUNK_SIZE_LIMIT),
            )
        entry["data"].extend(chunk)
        entry["info"]["updated"] = _now()
        return P.success()

    def _do_get(self, type_name: str, request: dict) -> dict:
        entry, bad = self._find(type_name, request)
        if bad:
            return bad
        for name in ("offset", "limit"):
            bad = _require(request, name, int)
            if bad:
                return bad
        offset, limit = request["offset"], request["limit"]
        if offset < 0 or limit < 0:
            return P.failed("PARAMETER_VALUE_TOO_LOW", "parameter '{0}' is too low", "offset" if offset < 0 else "limit")
        if limit > DATA_CHUNK_SIZE_LIMIT:
            return P.failed(
                "PARAMETER_VALUE_TOO_HIGH",
                "parameter '{0}' is too high: '{1}' {2} '{3}' must be false",
                "limit",
                float(limit),
                ">",
                float(DATA_CHUNK_SIZE_LIMIT),
            )
        data = bytes(entry["data"][offset : offset + limit])
        text = base64.b64encode(data).decode("ascii")
        fault = self.faults.get("get")
        if fault == "empty":
            text = ""
        elif fault == "invalid_base64":
            text = text[: len(text) // 2] + "$" + text[len(text) // 2 :]
        return P.success(data=text, resource_total_size=len(entry["data"]))

    def _do_download(self, type_name: str, request: dict) -> Any:
        entry, bad = self._find(type_name, request)
        if bad:
            return bad
        fault = self.faults.get("download")
        if fault == "refuse":
            return P.failed("RESOURCE_NOT_WRITABLE", "resource not writable")
        content = bytes(entry["data"])
        if fault == "missing":
            return P.success()
        if fault == "short":
            return [P.success(), content[:-1]]
        if fault == "frame_first":
            return [content, P.success()]
        return [P.success(), content]

    def _do_delete(self, type_name: str, request: dict) -> dict:
        entry, bad = self._find(type_name, request)
        if bad:
            return bad
        del self.resources[request["resource_id"]]
        return P.success()

    def _do_list(self, type_name: str, request: dict) -> dict:
        listed = [self._described(e) for e in self.resources.values() if e["info"]["type"] == type_name]
        return P.success(resources=listed)

    def _do_info(self, type_name: str, request: dict) -> dict:
        entry, bad = self._find(type_name, request)
        if bad:
            return bad
        return P.success(resource=self._described(entry))
