"""Run the simulated workstation as a process, for tests written in other languages.

    python -m sim [--host H] [--ws-port N] [--http-port N] [--udp-port N] [--udp-host H]
                  [--tls-cert F --tls-key F] [--user U --password P]
                  [--protocol-version N] [--recovery-mode] [--script FILE.json] [--record FILE]

Prints one JSON line {"ws_port": .., "http_port": .., "udp_port": ..} on stdout once every
service listens, then runs until stdin reaches EOF or SIGTERM/SIGINT arrives.

Jobs that no script describes run as on a workstation with a cell attached: the DC measurement
jobs as `sim.dc_jobs` describes, the impedance jobs as `sim.eis_jobs` does, the control and
calibration jobs as `sim.control_jobs` does.

While running, each line on stdin is one JSON command, answered by one JSON line on stdout
({"ok": true, ...} or {"error": "..."}):
    {"push": MESSAGE}      send MESSAGE (object -> JSON text, string -> verbatim text frame)
    {"push_hex": HEX}      send the bytes HEX as one binary frame
    {"drop": true}         break every connection without a close frame
    {"connections": true}  answers {"ok": true, "open": N}: the connections still open
    {"close": CODE}        close every connection with CODE
    {"stall": BOOL}        stop / resume reading and answering
    {"fault": {"at": STEP, "mode": MODE}}  misbehave once on the wire (see `sim.faults`)
    {"replies": {"/path": REPLY}}   answer path with REPLY from now on (as in the script file)
    {"delays_ms": {"/path": MS}}    answer path late from now on
    {"stream": {"message": MESSAGE, "count": N}}  send MESSAGE N times as fast as possible;
                           answers {"ok": true, "sent": N, "seconds": S}
    {"resource_add": SPEC}  store a resource (see "resources" below); answers
                           {"ok": true, "resource_id": ID}
    {"job_script": SPEC}   the script of every job started from now on (see `sim.jobs`)
    {"job_scripts": [SPEC, ...]}  scripts used one per start before the default
    {"check_refuse": ERROR}  "/job/check_parameters" fails with ERROR (null: succeeds)
    {"job_add": JOB_INFO}  make a job known to "/job/list"; answers {"ok": true, "job_id": ID}
    {"job_finish": {"job_id": ID, "final": {...}}}  end that job and push its "JOB_DONE"
    {"resource_faults": {"download": "missing"|"short"|"frame_first"|"refuse"|null,
                         "get": "empty"|"invalid_base64"|null}}   scripted resource faults

--record FILE appends one JSON line per received item as it arrives:
    {"kind": "handshake"|"request"|"ping"|"frame"|"violation"|"http"|"discovery", "data": {...}}

Script file (every key optional):
    {
      "replies":     {"/path": REPLY, ...},  REPLY: object (gets "type" and "request_id"),
                                             string (sent verbatim), null (never answered) or a
                                             list of these sent in order (objects without
                                             "type" become replies)
      "delays_ms":   {"/path": 2000},        answer that path late
      "on_connect":  [MESSAGE, ...],         pushed to every new connection
      "malformed_on_connect": ["{not json"], text frames sent verbatim to every new connection
      "drop_after_requests": N,              abort the connection carrying the Nth request, unanswered
      "workstation": {...},                  fields merged into the "/id" workstation object
      "settings":    {...},                  the device settings
      "jobs":        [JOB_INFO, ...],        jobs known to "/job/list" and "/job/info"
      "recovery_mode": true,                 flag in discovery answers
      "http":        {"/id": {"status": 404, "reason": "Not Found", "body": ""}},  or null: never answer
      "discovery_reply_hex": "ca07"          discovery answer sent verbatim
      "resources":   [{"type": "WAVE", "name": "w", "size": N or "data_hex": HEX, "resource_id",
                       "sub_type", "created_by", "job_id", "header"}, ...],  resources kept in
                                             memory; "size" fills i % 256 at byte i; a
                                             "measurement" makes a JOB_RESULT instead (see
                                             `sim.job_results`)
      "resource_faults": {...}               as the command of the same name
      "job_script", "job_scripts", "check_refuse": as the commands of the same names
    }
"""

from __future__ import annotations

import argparse
import json
import signal
import sys
import threading

from .certs import server_ssl_context
from .workstation import SimulatedWorkstation


def _parse_args(argv: list[str] | None) -> argparse.Namespace:
    ap = argparse.ArgumentParser(prog="python -m sim", description="Simulated TQ8 workstation")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--ws-port", type=int, default=0)
    ap.add_argument("--http-port", type=int, default=0)
    ap.add_argument("--udp-port", type=int, default=0)
    ap.add_argument("--udp-host", default=None)
    ap.add_argument("--tls-cert")
    ap.add_argument("--tls-key")
    ap.add_argument("--user")
    ap.add_argument("--password")
    ap.add_argument("--protocol-version", type=int, default=12)
    ap.add_argument("--recovery-mode", action="store_true")
    ap.add_argument("--script")
    ap.add_argument("--record")
    args = ap.parse_args(argv)
    if bool(args.tls_cert) != bool(args.tls_key):
        ap.error("--tls-cert and --tls-key go together")
    return args


def _command(sim: SimulatedWorkstation, line: str) -> dict:
    try:
        cmd = json.loads(line)
        if not isinstance(cmd, dict):
            raise ValueError("command must be a JSON object")
        if "push" in cmd:
            return {"ok": True, "sent": sim.push(cmd["push"])}
        if "push_hex" in cmd:
            return {"ok": True, "sent": sim.push(bytes.fromhex(cmd["push_hex"]))}
        if "drop" in cmd:
            return {"ok": True, "dropped": sim.drop_connections()}
        if "connections" in cmd:
            return {"ok": True, "open": len(sim.connections)}
        if "close" in cmd:
            return {"ok": True, "closed": sim.close_connections(int(cmd["close"]))}
        if "replies" in cmd:
            for path, reply in cmd["replies"].items():
                sim.on(path, reply)
            return {"ok": True}
        if "delays_ms" in cmd:
            for path, ms in cmd["delays_ms"].items():
                sim.set_reply_delay(path, ms / 1000.0)
            return {"ok": True}
        if "stream" in cmd:
            spec = cmd["stream"]
            return {"ok": True, **sim.stream(spec["message"], int(spec["count"]))}
        if "resource_add" in cmd:
            return {"ok": True, "resource_id": sim.resource_store.add_spec(cmd["resource_add"])}
        if "resource_faults" in cmd:
            sim.resource_store.set_faults(cmd["resource_faults"])
            return {"ok": True}
        if "job_script" in cmd or "job_scripts" in cmd or "check_refuse" in cmd:
            sim.job_runner.load_script(cmd)
            return {"ok": True}
        if "job_add" in cmd:
            return {"ok": True, "job_id": sim.add_job(cmd["job_add"])}
        if "job_finish" in cmd:
            spec = cmd["job_finish"]
            return {"ok": True, "sent": sim.finish_job(spec["job_id"], spec.get("final"))}
        if "fault" in cmd:
            sim.faults.arm(cmd["fault"])
            return {"ok": True}
        if "stall" in cmd:
            sim.set_stall(bool(cmd["stall"]))
            return {"ok": True}
        raise ValueError(f"unknown command {line.strip()!r}")
    except Exception as exc:
        return {"error": str(exc)}


def main(argv: list[str] | None = None) -> int:
    args = _parse_args(argv)
    script = {}
    if args.script:
        with open(args.script, encoding="utf-8") as f:
            script = json.load(f)
    sim = SimulatedWorkstation(
        host=args.host,
        ws_port=args.ws_port,
        http_port=args.http_port,
        udp_port=args.udp_port,
        udp_host=args.udp_host,
        tls=server_ssl_context(args.tls_cert, args.tls_key) if args.tls_cert else None,
        user=args.user,
        password=args.password,
        protocol_version=args.protocol_version,
        recovery_mode=args.recovery_mode,
        dc_cell=True,
    )
    sim.load_script(script)
    out_lock = threading.Lock()

    def emit(obj: dict) -> None:
        with out_lock:
            sys.stdout.write(json.dumps(obj) + "\n")
            sys.stdout.flush()

    record_file = open(args.record, "a", encoding="utf-8") if args.record else None
    if record_file is not None:

        def write_record(kind: str, data: dict) -> None:
            record_file.write(json.dumps({"kind": kind, "data": data}, default=repr) + "\n")
            record_file.flush()

        sim.listeners.append(write_record)

    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())

    sim.start()
    try:
        emit({"ws_port": sim.ws_port, "http_port": sim.http_port, "udp_port": sim.udp_port})

        def read_stdin() -> None:
            for line in sys.stdin:
                if line.strip():
                    emit(_command(sim, line))
            done.set()

        threading.Thread(target=read_stdin, name="sim-stdin", daemon=True).start()
        # Waiting with a timeout keeps the main thread responsive to signals.
        while not done.wait(0.5):
            pass
    finally:
        sim.stop()
        if record_file is not None:
            record_file.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
