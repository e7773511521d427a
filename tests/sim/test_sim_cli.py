"""`python -m sim` as a subprocess, the way a non-Python test drives it."""

import json
import os
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest
from websockets.exceptions import ConnectionClosed, InvalidStatus

from sim_testing import ask, connect, discover, http_get, request

ROOT = Path(__file__).resolve().parents[2]


class SimProcess:
    def __init__(self, *args: str) -> None:
        self.proc = subprocess.Popen(
            [sys.executable, "-m", "sim", *args],
            cwd=ROOT,
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        self.ports = self.read_line(timeout=20)
        self.ws_port = self.ports["ws_port"]

    def read_line(self, timeout: float = 5.0) -> dict:
        result: list[str] = []
        reader = threading.Thread(target=lambda: result.append(self.proc.stdout.readline()), daemon=True)
        reader.start()
        reader.join(timeout)
        if not result or not result[0]:
            self.proc.kill()
            raise AssertionError(f"no line from the simulator; stderr: {self.proc.stderr.read()}")
        return json.loads(result[0])

    def command(self, cmd: dict) -> dict:
        self.proc.stdin.write(json.dumps(cmd) + "\n")
        self.proc.stdin.flush()
        return self.read_line()

    def wait_for_connections(self, count: int = 1, timeout: float = 30.0) -> None:
        """The simulator registers a connection a moment after the client has seen the handshake;
        a push or stream before that reaches nobody."""
        deadline = time.monotonic() + timeout
        while self.command({"connections": True})["open"] < count:
            if time.monotonic() > deadline:
                raise TimeoutError(f"fewer than {count} connections within {timeout} s")
            time.sleep(0.01)

    def finish(self, timeout: float = 10.0) -> int:
        try:
            return self.proc.wait(timeout)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            stream.close()


def test_cli_serves_script_and_commands_until_stdin_closes(tmp_path):
    event = {"type": "EVENT", "event": {"type": "MESSAGE_FROM_SERVER", "message": "hello"}}
    script = {
        "replies": {"/status": {"status": "FAILED", "error": {"number": 1}}, "/silent": None},
        "on_connect": [event],
        "malformed_on_connect": ["{not json"],
    }
    script_file = tmp_path / "script.json"
    script_file.write_text(json.dumps(script))
    record = tmp_path / "record.jsonl"
    with SimProcess("--script", str(script_file), "--record", str(record)) as sim:
        assert set(sim.ports) == {"ws_port", "http_port", "udp_port"}
        assert all(isinstance(p, int) and p > 0 for p in sim.ports.values())
        with connect(sim) as ws:
            assert json.loads(ws.recv(timeout=5)) == event
            assert ws.recv(timeout=5) == "{not json"
            req = request("/status")
            assert ask(ws, req) == {"type": "REPLY", "request_id": req["request_id"], **script["replies"]["/status"]}
            assert sim.command({"push": {"type": "JOB_DONE", "request_id": "x"}}) == {"ok": True, "sent": 1}
            assert json.loads(ws.recv(timeout=5))["type"] == "JOB_DONE"
            assert "error" in sim.command({"bogus": 1})
        sim.proc.stdin.close()
        assert sim.finish() == 0
    kinds = [json.loads(line)["kind"] for line in record.read_text().splitlines()]
    assert "handshake" in kinds and kinds.count("request") == 1


def test_cli_drop_after_requests_and_delays(tmp_path):
    script_file = tmp_path / "script.json"
    script_file.write_text(json.dumps({"delays_ms": {"/id": 300}, "drop_after_requests": 2}))
    with SimProcess("--script", str(script_file)) as sim:
        with connect(sim) as ws:
            assert ask(ws, request("/id"))["status"] == "SUCCESS"
            ws.send(json.dumps(request("/status")))
            with pytest.raises(ConnectionClosed):
                ws.recv(timeout=5)
        sim.proc.stdin.close()
        assert sim.finish() == 0


def test_cli_tls_credentials_and_protocol_version(certs):
    import ssl

    args = [
        "--tls-cert", str(certs.chain_cert), "--tls-key", str(certs.chain_key),
        "--user", "op", "--password", "pw", "--protocol-version", "13",
    ]
    client_ctx = ssl.create_default_context(cafile=str(certs.ca_cert))
    auth = {"Authorization": "Basic b3A6cHc="}  # op:pw
    with SimProcess(*args) as sim:
        with pytest.raises(InvalidStatus) as info:
            connect(sim, scheme="wss", host="localhost", ssl=client_ctx, headers={**auth, "Q-Supported-Protocol-Version": "12"})
        assert info.value.response.status_code == 409
        with pytest.raises(InvalidStatus) as info:
            connect(sim, scheme="wss", host="localhost", ssl=client_ctx, headers={})
        assert info.value.response.status_code == 401
        with connect(sim, scheme="wss", host="localhost", ssl=client_ctx, headers={**auth, "Q-Supported-Protocol-Version": "13"}) as ws:
            assert ask(ws, request("/id"))["workstation"]["protocol_version"] == 13
        sim.proc.send_signal(signal.SIGTERM)
        assert sim.finish() == 0


@pytest.mark.skipif(os.name != "posix", reason="signals")
def test_cli_exits_on_sigterm_with_open_connection():
    with SimProcess() as sim:
        with connect(sim) as ws:
            assert ask(ws, request("/id"))["status"] == "SUCCESS"
            sim.proc.send_signal(signal.SIGTERM)
            assert sim.finish() == 0


def test_load_script_applies_every_key():
    from sim import SimulatedWorkstation

    script = {
        "replies": {"/status": {"status": "SUCCESS", "x": 1}},
        "delays_ms": {"/id": 50},
        "workstation": {"serial_number": "SN-7"},
        "settings": {"only": 1},
        "jobs": [{"job_id": "job-1", "status": "RUNNING"}],
        "recovery_mode": True,
        "http": {"/id": {"status": 404, "reason": "Not Found"}, "/hang": None},
        "discovery_reply_hex": "ca07",
    }
    with SimulatedWorkstation() as sim:
        sim.load_script(script)
        assert sim.reply_delays == {"/id": 0.05}
        with connect(sim) as ws:
            assert ask(ws, request("/status"))["x"] == 1
            assert ask(ws, request("/id"))["workstation"]["serial_number"] == "SN-7"
            assert ask(ws, request("/settings/get"))["settings"] == {"only": 1}
            assert [j["job_id"] for j in ask(ws, request("/job/list", exclude_finished=True))["jobs"]] == ["job-1"]
        assert http_get(sim.http_port, "/id") == ("HTTP/1.1 404 Not Found", b"")
        assert discover(sim.udp_port) == b"\xca\x07"
        sim.discovery_reply = None
        assert discover(sim.udp_port)[2] == 1  # recovery flag


def test_cli_measures_unscripted_dc_jobs_on_its_cell():
    cv = {"start_value": 0.0, "first_vertex": 0.1, "second_vertex": 0.0, "end_value": 0.0, "scan_rate": 1.0,
          "output_data_rate": 100.0, "num_cycles": 1.0, "autorange": True, "current_range": 1e-3,
          "turn_limit_check": False, "upper_turn_boundary": 0.0, "lower_turn_boundary": 0.0, "step_height": 0.0,
          "ir_drop": 0.0}
    with SimProcess() as sim:
        with connect(sim) as ws:
            start = request("/job/start", job={"type": "cv", "parameters": cv, "stop_conditions": [], "job_meta": {}})
            assert ask(ws, start)["status"] == "SUCCESS"
            rows = 0
            while (message := json.loads(ws.recv(timeout=20)))["type"] != "JOB_DONE":
                if message["event"]["type"] == "LIVE_DATA_ROWS":
                    rows += len(message["event"]["data"])
            (result,) = ask(ws, request("/JOB_RESULT/list"))["resources"]
        assert rows == 21 and result["header"]["number_of_rows"] == 21
        sim.proc.stdin.close()
        assert sim.finish() == 0
