"""The simulator's resource store: create, append, get, download, delete, list, info, faults."""

import base64
import json

import pytest

from sim import SimulatedWorkstation
from sim.resources import DATA_CHUNK_SIZE_LIMIT, RESOURCE_TYPES, pattern_bytes
from sim_testing import ask, connect, request


def recv_json(ws) -> dict:
    message = ws.recv(timeout=5)
    assert isinstance(message, str), "expected a text frame"
    return json.loads(message)


def test_create_append_get_round_trip(sim):
    content = pattern_bytes(1000)
    with connect(sim) as ws:
        created = ask(ws, request("/WAVE/create", name="w1"))
        assert created["status"] == "SUCCESS"
        resource = created["resource"]
        assert (resource["type"], resource["name"], resource["size"]) == ("WAVE", "w1", 0)
        rid = resource["resource_id"]
        for part in (content[:600], content[600:]):
            reply = ask(ws, request("/WAVE/append", resource_id=rid, data=base64.b64encode(part).decode()))
            assert reply["status"] == "SUCCESS"
        got = ask(ws, request("/WAVE/get", resource_id=rid, offset=100, limit=50))
        assert base64.b64decode(got["data"]) == content[100:150]
        assert got["resource_total_size"] == 1000
        info = ask(ws, request("/WAVE/info", resource_id=rid))["resource"]
        assert info["size"] == 1000
        listed = ask(ws, request("/WAVE/list"))["resources"]
        assert [r["resource_id"] for r in listed] == [rid]
        assert ask(ws, request("/JOB_RESULT/list"))["resources"] == []
    assert sim.violations == []


def test_download_sends_the_reply_then_one_binary_frame(sim):
    rid = sim.resource_store.add("JOB_RESULT", "r", pattern_bytes(70000), job_id="job-1", sub_type="DATASET_DC")
    with connect(sim) as ws:
        req = request("/JOB_RESULT/download", resource_id=rid)
        ws.send(json.dumps(req))
        reply = recv_json(ws)
        assert (reply["status"], reply["request_id"]) == ("SUCCESS", req["request_id"])
        assert ws.recv(timeout=5) == pattern_bytes(70000)


@pytest.mark.parametrize(
    "fault, expected",
    [
        ("short", ["SUCCESS", 69999]),
        ("frame_first", [70000, "SUCCESS"]),
        ("missing", ["SUCCESS"]),
        ("refuse", ["FAILED"]),
    ],
)
def test_download_faults(sim, fault, expected):
    def summary(message):
        return len(message) if isinstance(message, bytes) else json.loads(message)["status"]

    rid = sim.resource_store.add("JOB_RESULT", "r", pattern_bytes(70000))
    sim.resource_store.set_faults({"download": fault})
    with connect(sim) as ws:
        ws.send(json.dumps(request("/JOB_RESULT/download", resource_id=rid)))
        # Each expected frame may take its time; only the silence after them is bounded.
        frames = [summary(ws.recv(timeout=5)) for _ in expected]
        try:
            frames.append(summary(ws.recv(timeout=0.5)))
        except TimeoutError:
            pass
    assert frames == expected


@pytest.mark.parametrize("fault, data", [("empty", ""), ("invalid_base64", None)])
def test_get_faults(sim, fault, data):
    rid = sim.resource_store.add("WAVE", "w", pattern_bytes(30))
    sim.resource_store.set_faults({"get": fault})
    with connect(sim) as ws:
        reply = ask(ws, request("/WAVE/get", resource_id=rid, offset=0, limit=30))
    assert reply["status"] == "SUCCESS"
    if data is not None:
        assert reply["data"] == data
    else:
        assert "$" in reply["data"]
    sim.resource_store.set_faults({"get": None})
    assert sim.resource_store.faults == {}


@pytest.mark.parametrize(
    "path, members, code",
    [
        ("/WAVE/info", {"resource_id": "nope"}, "ID_NOT_FOUND"),
        ("/WAVE/delete", {}, "PARAMETER_MISSING"),
        ("/WAVE/append", {"resource_id": "RID", "data": "Zm9v$"}, "PARAMETER_FORMAT_INVALID"),
        ("/WAVE/append", {"resource_id": "RID", "data": base64.b64encode(bytes(DATA_CHUNK_SIZE_LIMIT + 1)).decode()},
         "PARAMETER_VALUE_TOO_HIGH"),
        ("/WAVE/get", {"resource_id": "RID", "offset": 0, "limit": DATA_CHUNK_SIZE_LIMIT + 1},
         "PARAMETER_VALUE_TOO_HIGH"),
        ("/WAVE/get", {"resource_id": "RID", "offset": "0", "limit": 1}, "PARAMETER_FORMAT_INVALID"),
        ("/DEBUG_INFO/info", {"resource_id": "RID"}, "ID_NOT_FOUND"),  # another type's resource
        ("/WAVE/create", {}, "PARAMETER_MISSING"),
    ],
)
def test_refusals(sim, path, members, code):
    rid = sim.resource_store.add("WAVE", "w", b"abc")
    members = {k: (rid if v == "RID" else v) for k, v in members.items()}
    with connect(sim) as ws:
        reply = ask(ws, request(path, **members))
    assert reply["status"] == "FAILED"
    assert reply["error"]["code"] == code


def test_delete_removes_and_every_type_has_its_paths(sim):
    rid = sim.resource_store.add("CALIB_MESH", "m", b"x")
    with connect(sim) as ws:
        assert ask(ws, request("/CALIB_MESH/delete", resource_id=rid))["status"] == "SUCCESS"
        assert ask(ws, request("/CALIB_MESH/info", resource_id=rid))["error"]["code"] == "ID_NOT_FOUND"
        for type_name in RESOURCE_TYPES:
            assert ask(ws, request(f"/{type_name}/list"))["status"] == "SUCCESS"


def test_script_and_commands_seed_resources():
    with SimulatedWorkstation() as sim:
        sim.load_script(
            {
                "resources": [
                    {"type": "JOB_RESULT", "name": "a", "size": 300, "resource_id": "r-1", "header": {"k": 1}},
                    {"type": "WAVE", "name": "b", "data_hex": "0001ff"},
                ],
                "resource_faults": {"download": "short"},
            }
        )
        store = sim.resource_store
        assert bytes(store.resources["r-1"]["data"]) == pattern_bytes(300)
        assert store.resources["r-1"]["info"]["header"] == {"k": 1}
        assert [bytes(e["data"]) for e in store.resources.values()][1] == b"\x00\x01\xff"
        assert store.faults == {"download": "short"}


def test_cli_commands_add_resources_and_set_faults():
    from test_sim_cli import SimProcess

    proc = SimProcess()
    try:
        added = proc.command({"resource_add": {"type": "WAVE", "name": "w", "size": 10}})
        assert added["ok"] is True
        rid = added["resource_id"]
        assert proc.command({"resource_faults": {"get": "empty"}}) == {"ok": True}
        with connect(proc) as ws:
            info = ask(ws, request("/WAVE/info", resource_id=rid))["resource"]
            got = ask(ws, request("/WAVE/get", resource_id=rid, offset=0, limit=10))
        assert info["size"] == 10
        assert got["data"] == ""
        assert "error" in proc.command({"resource_add": {"type": "NOPE"}})
    finally:
        proc.proc.stdin.close()
        proc.finish()
