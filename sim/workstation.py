"""A simulated TQ8 workstation: WebSocket JSON service, HTTP identification and UDP discovery.

The simulator runs its own asyncio loop on a background thread so that blocking client code
(the C++ library, a synchronous Python client) can talk to it from the test's thread. Everything
it receives is recorded for the test to inspect; replies can be scripted per request path.
"""

from __future__ import annotations

import asyncio
import base64
import binascii
import concurrent.futures
import datetime
import http
import inspect
import json
import ssl
import struct
import sys
import threading
import time
import uuid
from dataclasses import dataclass, field
from typing import Any, Awaitable, Callable

from websockets.asyncio.server import ServerConnection, serve
from websockets.datastructures import Headers
from websockets.exceptions import ConnectionClosed
from websockets.frames import Frame, Opcode

from . import faults as F
from . import protocol as P
from .control_jobs import ControlJobs
from .jobs import JobRunner
from .resources import ResourceStore

Handler = Callable[[dict], Any]
Message = dict | str | bytes


@dataclass
class Handshake:
    """One WebSocket opening handshake as the simulator saw and answered it."""

    path: str
    headers: Headers
    status: int = 0  # 101 when accepted


@dataclass
class ReceivedFrame:
    opcode: str  # "TEXT", "BINARY", "CONT", "PING", "PONG", "CLOSE"
    fin: bool
    data: bytes


@dataclass
class Violation:
    """Something the client sent that the protocol does not allow."""

    reason: str
    frame: str | bytes

    def __str__(self) -> str:
        return f"{self.reason}: {self.frame!r}"


@dataclass
class HttpRequest:
    method: str
    target: str
    version: str
    headers: list[tuple[str, str]]

    def header(self, name: str) -> str | None:
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None


@dataclass
class HttpReply:
    status: int = 200
    reason: str | None = None  # None: the standard phrase for the status
    body: str | bytes = b""
    content_type: str = "application/json"


@dataclass
class ConnectionRecord:
    """The device's view of one open WebSocket connection."""

    connection_id: str
    connected_since: str
    remote_addr: str
    remote_port: int
    target: str
    user_agent: str
    using_tls: bool
    connection: ServerConnection = field(repr=False, compare=False)
    requests: int = 0

    def to_json(self) -> dict:
        return {
            "connection_id": self.connection_id,
            "connected_since": self.connected_since,
            "remote_addr": self.remote_addr,
            "remote_port": self.remote_port,
            "target": self.target,
            "user_agent": self.user_agent,
            "using_tls": self.using_tls,
        }


def _utc_text(ts: float | None = None) -> str:
    t = datetime.datetime.fromtimestamp(ts if ts is not None else time.time(), datetime.timezone.utc)
    return t.strftime("%Y-%m-%dT%H:%M:%SZ")


def _json_kind(value: Any) -> str:
    # bool before int: in Python a bool is an int.
    if isinstance(value, bool):
        return "bool"
    if isinstance(value, int):
        return "int"
    if isinstance(value, float):
        return "double"
    if isinstance(value, str):
        return "string"
    return "other"


class SimulatedWorkstation:
    """A scriptable stand-in for the workstation, reachable on 127.0.0.1.

    A port of None disables that service; 0 lets the OS choose. Discovery listens on
    ``udp_host`` (default: ``host``); broadcasts only reach a socket bound to 0.0.0.0.
    With ``dc_cell`` unscripted DC measurement jobs measure a simulated cell (see `sim.dc_jobs`);
    without it they end at once without data.
    """

    def __init__(
        self,
        *,
        host: str = "127.0.0.1",
        ws_port: int = 0,
        http_port: int | None = 0,
        udp_port: int | None = 0,
        udp_host: str | None = None,
        tls: ssl.SSLContext | None = None,
        user: str | None = None,
        password: str | None = None,
        protocol_version: int = P.PROTOCOL_VERSION,
        target: str = P.DEFAULT_TARGET,
        workstation_info: dict | None = None,
        recovery_mode: bool = False,
        settings: dict | None = None,
        dc_cell: bool = False,
    ) -> None:
        self.host = host
        self.udp_host = udp_host if udp_host is not None else host
        self.tls = tls
        self.user = user
        self.password = password
        self.protocol_version = protocol_version
        self.target = target
        self.recovery_mode = recovery_mode
        self.dc_cell = dc_cell
        self.workstation_info = {
            "protocol_version": protocol_version,
            "serial_number": "TQ8-SIM-0001",
            "model_name": "TQ8",
            "firmware_version": "0.0.0-sim",
            "firmware_build_id": "sim",
            "cpu_card_uuid": "00000000-0000-4000-8000-000000000001",
            "system_mac": "02:00:00:00:00:01",
            "system_name": "tq8-sim",
            "mode": "RECOVERY" if recovery_mode else "NORMAL",
        }
        self.workstation_info.update(workstation_info or {})
        # The device's own settings; "/settings/set" only accepts known keys of the same kind.
        self.settings: dict[str, Any] = (
            dict(settings)
            if settings is not None
            else {
                "system_name": "tq8-sim",
                "auto_power_off": False,
                "led_brightness": 50,
                "mains_frequency": 50.0,
            }
        )
        self.jobs: dict[str, dict] = {}  # job_id -> job information, in creation order
        self.busy: bool | None = None  # None: busy while a job is PENDING or RUNNING
        self.last_dc_calibration = "2024-01-01T00:00:00Z"

        self._requested_ports = {"ws": ws_port, "http": http_port, "udp": udp_port}
        self.ws_port: int | None = None
        self.http_port: int | None = None
        self.udp_port: int | None = None
        # Port announced in discovery answers; None: the WebSocket port.
        self.announced_port: int | None = None
        # Sent verbatim instead of the normal discovery answer when set.
        self.discovery_reply: bytes | None = None

        # Recorded traffic. Appended on the loop thread, read by the test's thread.
        self.requests: list[dict] = []
        self.handshakes: list[Handshake] = []
        self.handshake_headers: list[Headers] = []
        self.pings: list[bytes] = []
        self.frames: list[ReceivedFrame] = []
        self.violations: list[Violation] = []
        self.handler_errors: list[str] = []
        self.http_requests: list[HttpRequest] = []
        self.discovery_requests: list[tuple[bytes, tuple[str, int]]] = []
        # Called on the loop thread with (kind, json-able dict) for every recorded item.
        self.listeners: list[Callable[[str, dict], None]] = []

        # path -> bound method(request, connection record); the device's built-in endpoints.
        self.routes: dict[str, Callable[[dict, ConnectionRecord], Any]] = {
            "/settings/get": self._do_settings_get,
            "/settings/set": self._do_settings_set,
            "/job/list": self._do_job_list,
            "/job/info": self._do_job_info,
            "/id": self._do_id,
            "/status": self._do_status,
            "/connection/id": self._do_connection_id,
            "/connection/list": self._do_connection_list,
            "/connection/drop": self._do_connection_drop,
            "/stop": self._do_stop,
        }
        # In-memory resources behind "/<TYPE>/<operation>" (see `sim.resources`).
        self.resource_store = ResourceStore()
        self.resource_store.protocol_version = lambda: int(self.workstation_info.get("protocol_version", 0))
        self.routes.update(self.resource_store.routes())
        # "/job/start" and "/job/check_parameters", with scripted job runs (see `sim.jobs`).
        self.job_runner = JobRunner(self)
        self.control_jobs = ControlJobs(self)
        self.routes.update(self.job_runner.routes())
        self._handlers: dict[str, Handler] = {}  # per-test overrides of routes
        self.reply_delays: dict[str, float] = {}
        self.http_handlers: dict[str, Callable[[HttpRequest], Any]] = {}
        self.on_connect_messages: list[Message] = []
        # Abort the connection carrying the Nth well-formed request (1-based, all connections
        # counted) without answering it; applies once.
        self.drop_after_requests: int | None = None
        # One armed misbehaviour on the wire (see `sim.faults`).
        self.faults = F.FaultPlan()

        self._cond = threading.Condition()
        self._consumed: set[int] = set()
        self._request_count = 0
        self._connections: dict[ServerConnection, ConnectionRecord] = {}
        self._loop: asyncio.AbstractEventLoop | None = None
        self._thread: threading.Thread | None = None
        self._ws_server = None
        self._http_server: asyncio.base_events.Server | None = None
        self._udp_transport: asyncio.DatagramTransport | None = None
        self._tasks: set[asyncio.Task] = set()
        self._unstalled: asyncio.Event | None = None
        self._stalled = False
        self._started_at = time.monotonic()

    # ------------------------------------------------------------------ lifecycle

    def start(self) -> "SimulatedWorkstation":
        if self._thread is not None:
            return self
        loop = asyncio.new_event_loop()
        ready: concurrent.futures.Future = concurrent.futures.Future()
        thread = threading.Thread(target=self._run, args=(loop, ready), name="sim-workstation", daemon=True)
        self._loop, self._thread = loop, thread
        thread.start()
        try:
            ready.result(timeout=10)
        except BaseException:
            thread.join(timeout=5)
            self._loop = self._thread = None
            raise
        self._started_at = time.monotonic()
        return self

    def stop(self) -> None:
        loop, thread = self._loop, self._thread
        if thread is None or loop is None:
            return
        try:
            asyncio.run_coroutine_threadsafe(self._shutdown(), loop).result(timeout=10)
        except Exception as exc:  # a stuck shutdown must not hang the test run
            print(f"sim: shutdown incomplete: {exc!r}", file=sys.stderr)
        loop.call_soon_threadsafe(loop.stop)
        thread.join(timeout=10)
        self._loop = self._thread = None

    def __enter__(self) -> "SimulatedWorkstation":
        return self.start()

    def __exit__(self, *exc: object) -> None:
        self.stop()

    @property
    def running(self) -> bool:
        return self._thread is not None

    def _run(self, loop: asyncio.AbstractEventLoop, ready: concurrent.futures.Future) -> None:
        asyncio.set_event_loop(loop)
        try:
            loop.run_until_complete(self._startup())
        except BaseException as exc:
            ready.set_exception(exc)
            loop.run_until_complete(self._shutdown())
            loop.close()
            return
        ready.set_result(None)
        try:
            loop.run_forever()
        finally:
            loop.run_until_complete(loop.shutdown_asyncgens())
            loop.close()

    async def _startup(self) -> None:
        self._unstalled = asyncio.Event()
        self._unstalled.set()
        sim = self

        class RecordingConnection(ServerConnection):
            def process_event(self, event):  # noqa: D401 - websockets hook
                if self.request is not None and isinstance(event, Frame):
                    sim._record_frame(event)
                super().process_event(event)

        self._ws_server = await serve(
            self._ws_handler,
            self.host,
            self._requested_ports["ws"],
            ssl=self.tls,
            process_request=self._process_handshake,
            create_connection=RecordingConnection,
            compression=None,  # the client never offers permessage-deflate
            ping_interval=None,  # keep-alive is the client's business
            close_timeout=2,
            max_size=None,
            server_header="tq8-sim",
        )
        self.ws_port = self._ws_server.sockets[0].getsockname()[1]
        if self._requested_ports["http"] is not None:
            self._http_server = await asyncio.start_server(
                self._http_client, self.host, self._requested_ports["http"]
            )
            self.http_port = self._http_server.sockets[0].getsockname()[1]
        if self._requested_ports["udp"] is not None:
            loop = asyncio.get_running_loop()
            transport, _ = await loop.create_datagram_endpoint(
                lambda: _DiscoveryProtocol(self),
                local_addr=(self.udp_host, self._requested_ports["udp"]),
                allow_broadcast=True,
            )
            self._udp_transport = transport
            self.udp_port = transport.get_extra_info("sockname")[1]

    async def _shutdown(self) -> None:
        # Connections silenced by a fault would answer no closing handshake.
        self.faults.abort_silenced()
        if self._unstalled is not None:
            self._stalled = False
            self._unstalled.set()
        for conn in list(self._connections):
            conn.transport.resume_reading()
        if self._udp_transport is not None:
            self._udp_transport.close()
            self._udp_transport = None
        if self._http_server is not None:
            self._http_server.close()
            self._http_server = None
        if self._ws_server is not None:
            server, self._ws_server = self._ws_server, None
            server.close()  # closes open connections with 1001
            try:
                await asyncio.wait_for(server.wait_closed(), 4)
            except asyncio.TimeoutError:
                for conn in list(self._connections):
                    conn.transport.abort()
        for task in list(self._tasks):
            task.cancel()
        if self._tasks:
            await asyncio.wait(self._tasks, timeout=2)

    # ------------------------------------------------------------------ scripting API

    def on(self, path: str, handler: Handler | dict | str | bytes | None, *, delay: float | None = None) -> None:
        """Answer requests for path with handler(request).

        The handler returns a reply dict (the simulator adds "type": "REPLY" and the request's
        "request_id" unless present), a str/bytes sent verbatim as a text/binary frame, a list of
        such items sent in order (dicts without "type" become replies), or None for no reply; it may be a coroutine function. A non-callable is used as the fixed answer.
        """
        if not callable(handler):
            fixed = handler
            handler = lambda _request: fixed  # noqa: E731
        self._handlers[path] = handler
        if delay is not None:
            self.set_reply_delay(path, delay)

    def remove_handler(self, path: str) -> None:
        self._handlers.pop(path, None)

    def set_reply_delay(self, path: str, seconds: float) -> None:
        self.reply_delays[path] = seconds

    def push(self, message: Message, *, timeout: float = 5.0) -> int:
        """Send a dict (as JSON text), str (text frame) or bytes (binary frame) to every open
        connection; returns how many connections it was sent to."""
        return self._call(self._push_async(message), timeout)

    def drop_connections(self, *, timeout: float = 5.0) -> int:
        """Break every open connection at the TCP level, without a close frame."""
        return self._call(self._drop_async(), timeout)

    def close_connections(self, code: int = 1000, reason: str = "", *, timeout: float = 5.0) -> int:
        """Close every open connection with a close frame carrying code and reason."""
        return self._call(self._close_async(code, reason), timeout)

    def set_stall(self, stalled: bool) -> None:
        """While stalled the device reads nothing from its WebSocket connections (so sends no
        pongs either), answers no request or HTTP query and ignores discovery datagrams."""
        self._call(self._set_stall_async(stalled), 5.0)

    def stream(self, message: Message, count: int, *, timeout: float = 300.0) -> dict:
        """Send message count times to every open connection as fast as the connection takes it.
        The message is serialised once. Returns {"sent": frames sent, "seconds": send time}."""
        return self._call(self._stream_async(message, count), timeout)

    def ping_clients(self, payload: bytes = b"", *, timeout: float = 5.0) -> int:
        return self._call(self._ping_async(payload), timeout)

    def add_job(self, job_info: dict) -> str:
        """Make a job known to "/job/list" and "/job/info"; returns its identifier."""
        info = dict(job_info)
        info.setdefault("job_id", str(uuid.uuid4()))
        info.setdefault("status", "FINISHED")
        info.setdefault("status_detail", "RUN_TO_COMPLETION")
        info.setdefault("error", P.error("NONE", "no error occoured"))
        self.jobs[info["job_id"]] = info
        return info["job_id"]

    def finish_job(self, job_id: str, final: dict | None = None, *, timeout: float = 5.0) -> int:
        """End a job added with `add_job` (or any known job): merge final into its information
        (default FINISHED, RUN_TO_COMPLETION) and push a "JOB_DONE" for it to every connection."""
        info = self.jobs[job_id]
        info.update({"status": "FINISHED", "status_detail": "RUN_TO_COMPLETION", "ended": _utc_text()})
        info.update(final or {})
        return self.push(P.job_done(str(uuid.uuid4()), dict(info)), timeout=timeout)

    def load_script(self, script: dict) -> None:
        """Apply a script in the format documented in `sim.__main__`."""
        for path, reply in script.get("replies", {}).items():
            self.on(path, reply)
        for path, ms in script.get("delays_ms", {}).items():
            self.set_reply_delay(path, ms / 1000.0)
        self.on_connect_messages.extend(script.get("on_connect", []))
        self.on_connect_messages.extend(script.get("malformed_on_connect", []))
        if "drop_after_requests" in script:
            self.drop_after_requests = script["drop_after_requests"]
        if "workstation" in script:
            self.workstation_info.update(script["workstation"])
        if "settings" in script:
            self.settings = dict(script["settings"])
        for job in script.get("jobs", []):
            self.add_job(job)
        if "recovery_mode" in script:
            self.recovery_mode = bool(script["recovery_mode"])
        for path, spec in script.get("http", {}).items():
            if spec is None:
                self.http_handlers[path] = lambda _r: None
            else:
                body = spec.get("body", "")
                reply = HttpReply(
                    status=spec.get("status", 200),
                    reason=spec.get("reason"),
                    body=body if isinstance(body, str) else json.dumps(body),
                )
                self.http_handlers[path] = lambda _r, reply=reply: reply
        if "discovery_reply_hex" in script:
            self.discovery_reply = binascii.unhexlify(script["discovery_reply_hex"])
        self.resource_store.load_script(script)
        self.job_runner.load_script(script)
        self.control_jobs.load_script(script)

    # ------------------------------------------------------------------ inspection API

    def wait_for_request(self, path: str | None = None, timeout: float = 5.0) -> dict:
        """First not yet consumed request whose "do" is path (any request for None);
        marks it consumed. Raises TimeoutError."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for i, req in enumerate(self.requests):
                    if i not in self._consumed and (path is None or req.get("do") == path):
                        self._consumed.add(i)
                        return req
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise TimeoutError(f"no request for {path!r} within {timeout} s")
                self._cond.wait(remaining)

    def wait_for(self, predicate: Callable[[], bool], timeout: float = 5.0) -> None:
        """Wait until predicate() holds; it is re-checked whenever something is recorded."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while not predicate():
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise TimeoutError(f"condition not met within {timeout} s")
                self._cond.wait(min(remaining, 0.1))

    def wait_for_connections(self, count: int = 1, timeout: float = 5.0) -> None:
        self.wait_for(lambda: len(self.connections) >= count, timeout)

    @property
    def connections(self) -> list[ConnectionRecord]:
        with self._cond:
            return list(self._connections.values())

    # ------------------------------------------------------------------ internals: plumbing

    def _call(self, coro: Awaitable, timeout: float):
        if self._loop is None:
            coro.close()  # type: ignore[union-attr]
            raise RuntimeError("simulated workstation is not running")
        return asyncio.run_coroutine_threadsafe(coro, self._loop).result(timeout)

    def _record(self, kind: str, items: list, item: Any, as_json: dict) -> None:
        with self._cond:
            items.append(item)
            self._cond.notify_all()
        for listener in list(self.listeners):
            try:
                listener(kind, as_json)
            except Exception as exc:
                print(f"sim: listener failed: {exc!r}", file=sys.stderr)

    def _record_frame(self, frame: Frame) -> None:
        data = bytes(frame.data)
        self._record(
            "frame",
            self.frames,
            ReceivedFrame(frame.opcode.name, frame.fin, data),
            {"opcode": frame.opcode.name, "fin": frame.fin, "size": len(data)},
        )
        if frame.opcode is Opcode.PING:
            self._record("ping", self.pings, data, {"payload": data.decode("latin-1")})

    def _violation(self, reason: str, frame: str | bytes) -> None:
        shown = frame if isinstance(frame, str) else base64.b64encode(frame).decode()
        self._record("violation", self.violations, Violation(reason, frame), {"reason": reason, "frame": shown})

    def _spawn(self, coro: Awaitable) -> asyncio.Task:
        task = asyncio.get_running_loop().create_task(coro)
        self._tasks.add(task)
        task.add_done_callback(self._tasks.discard)
        return task

    # ------------------------------------------------------------------ internals: WebSocket

    def _process_handshake(self, conn: ServerConnection, request):
        headers = Headers(request.headers)
        shake = Handshake(request.path, headers)
        shake.status = self._handshake_status(request.path, headers)
        with self._cond:
            self.handshake_headers.append(headers)
        self._record(
            "handshake",
            self.handshakes,
            shake,
            {"path": shake.path, "status": shake.status, "headers": [list(h) for h in headers.raw_items()]},
        )
        mode = self.faults.take("handshake")
        if mode is not None:
            self.faults.inject(conn.transport, mode, F.HANDSHAKE_ANSWER)
            return self._hold_handshake(conn)
        if shake.status == 101:
            return None
        status = http.HTTPStatus(shake.status)
        response = conn.respond(status, f"{status.phrase}\n")
        if status == http.HTTPStatus.UNAUTHORIZED:
            response.headers["WWW-Authenticate"] = 'Basic realm="tq8", charset="UTF-8"'
        return response

    def _handshake_status(self, path: str, headers: Headers) -> int:
        if path != self.target:
            return 404
        if self.user is not None or self.password is not None:
            expected = f"{self.user or ''}:{self.password or ''}"
            values = headers.get_all("Authorization")
            if len(values) != 1 or self._basic_credentials(values[0]) != expected:
                return 401
        # A client that ignores mismatches sends no version at all; only a differing one is refused.
        versions = headers.get_all(P.PROTOCOL_VERSION_HEADER)
        if versions:
            if len(versions) != 1 or versions[0].strip() != str(self.protocol_version):
                return 409
        return 101

    @staticmethod
    def _basic_credentials(value: str) -> str | None:
        scheme, _, token = value.strip().partition(" ")
        if scheme.lower() != "basic":
            return None
        try:
            return base64.b64decode(token.strip(), validate=True).decode("utf-8")
        except (binascii.Error, UnicodeDecodeError):
            return None

    async def _ws_handler(self, conn: ServerConnection) -> None:
        remote = conn.remote_address or ("", 0)
        record = ConnectionRecord(
            connection_id=str(uuid.uuid4()),
            connected_since=_utc_text(),
            remote_addr=str(remote[0]),
            remote_port=int(remote[1]),
            target=conn.request.path if conn.request else "",
            user_agent=", ".join(conn.request.headers.get_all("User-Agent")) if conn.request else "",
            using_tls=self.tls is not None,
            connection=conn,
        )
        with self._cond:
            self._connections[conn] = record
            self._cond.notify_all()
        try:
            if self._stalled:
                conn.transport.pause_reading()
            for message in list(self.on_connect_messages):
                await self._send(conn, message)
            while True:
                await self._unstalled.wait()
                try:
                    data = await conn.recv()
                except ConnectionClosed:
                    break
                await self._unstalled.wait()
                await self._dispatch(record, data)
        finally:
            with self._cond:
                self._connections.pop(conn, None)
                self._cond.notify_all()

    async def _hold_handshake(self, conn: ServerConnection):
        """Keeps a faulted handshake from being answered until the connection is gone (or the
        server's opening time-out ends it)."""
        while not conn.transport.is_closing():
            await asyncio.sleep(0.05)
        return conn.respond(http.HTTPStatus.SERVICE_UNAVAILABLE, "")

    def _request_path(self, request_id: str) -> str | None:
        with self._cond:
            for request in reversed(self.requests):
                if request.get("request_id") == request_id:
                    path = request.get("do")
                    return path if isinstance(path, str) else None
        return None

    async def _send(self, conn: ServerConnection, message: Message) -> bool:
        if self.faults.silenced(conn.transport):
            return False
        payload = message if isinstance(message, (str, bytes)) else json.dumps(message)
        if self.faults.armed:
            mode = self.faults.take(F.step_of(message, self._request_path))
            if mode is not None:
                self.faults.inject(conn.transport, mode, F.server_frame(payload))
                return False
        try:
            await conn.send(payload)
            return True
        except ConnectionClosed:
            return False

    async def _dispatch(self, record: ConnectionRecord, data: str | bytes) -> None:
        conn = record.connection
        if isinstance(data, bytes):
            self._violation("binary frame from client", data)
            return
        try:
            request = json.loads(data)
        except ValueError as exc:
            self._violation("unparsable JSON", data)
            await self._send(conn, self._reply(P.failed("JSON_MALFORMED", "json malformed: {0}", str(exc)), {}))
            return
        if not isinstance(request, dict):
            self._violation("request is not a JSON object", data)
            await self._send(conn, self._reply(P.failed("JSON_OBJECT_EXPECTED", "json object expected"), {}))
            return
        problem = self._check_request(request)
        self._record("request", self.requests, request, request)
        if problem is not None:
            self._violation(problem[0], data)
            await self._send(conn, self._reply(problem[1], request))
            return
        self._request_count += 1
        record.requests += 1
        if self.drop_after_requests is not None and self._request_count >= self.drop_after_requests:
            self.drop_after_requests = None
            conn.transport.abort()
            return
        path = request["do"]
        delay = self.reply_delays.get(path, 0.0)
        user_handler = self._handlers.get(path)
        if delay > 0 or (user_handler is not None and inspect.iscoroutinefunction(user_handler)):
            # Slow answers must not hold up the requests behind them.
            self._spawn(self._answer(record, request, delay))
        else:
            await self._answer(record, request, 0.0)

    @staticmethod
    def _check_request(request: dict) -> tuple[str, dict] | None:
        path = request.get("do")
        if not isinstance(path, str):
            return "request without string 'do'", P.failed("PARAMETER_MISSING", "parameter '{0}' missing", "do")
        if path == "/stop":
            return None  # stop frames carry no request identifier
        rid = request.get("request_id")
        if not isinstance(rid, str):
            return (
                "request without string 'request_id'",
                P.failed("PARAMETER_MISSING", "parameter '{0}' missing", "request_id"),
            )
        if not P.REQUEST_ID_PATTERN.match(rid):
            return (
                "request_id is not a lower-case version-4 UUID",
                P.failed("PARAMETER_FORMAT_INVALID", "parameter '{0}' has an invalid format", "request_id"),
            )
        return None

    @staticmethod
    def _reply(body: dict, request: dict) -> dict:
        reply = {"type": "REPLY"}
        if isinstance(request.get("request_id"), str):
            reply["request_id"] = request["request_id"]
        reply.update(body)
        return reply

    async def _answer(self, record: ConnectionRecord, request: dict, delay: float) -> None:
        if delay > 0:
            await asyncio.sleep(delay)
        await self._unstalled.wait()
        path = request["do"]
        try:
            user_handler = self._handlers.get(path)
            if user_handler is not None:
                result = user_handler(request)
            elif path in self.routes:
                result = self.routes[path](request, record)
            else:
                result = P.failed("ENDPOINT_NOT_FOUND", "endpoint '{0}' not found", path)
            if inspect.isawaitable(result):
                result = await result
        except Exception as exc:
            self.handler_errors.append(f"{path}: {exc!r}")
            print(f"sim: handler for {path} failed: {exc!r}", file=sys.stderr)
            result = P.failed("UNEXPECTED_EXCEPTION", "an unexpected exception occured: {0}", str(exc))
        if result is None:
            return
        if isinstance(result, (str, bytes)):
            await self._send(record.connection, result)
            return
        if isinstance(result, list):
            # Several frames in order, such as events before the reply; objects without
            # "type" are replies and get the request's identifier.
            for item in result:
                if isinstance(item, dict) and "type" not in item:
                    item = {**self._reply({}, request), **item}
                await self._send(record.connection, item)
            return
        # The handler's own "type"/"request_id" win; defaults go first for readable frames.
        await self._send(record.connection, {**self._reply({}, request), **result})

    async def _push_async(self, message: Message) -> int:
        sent = 0
        for conn in list(self._connections):
            sent += await self._send(conn, message)
        return sent

    async def _stream_async(self, message: Message, count: int) -> dict:
        payload = message if isinstance(message, (str, bytes)) else json.dumps(message)
        sent = 0
        started = time.perf_counter()
        for conn in list(self._connections):
            try:
                for _ in range(count):
                    await conn.send(payload)
                    sent += 1
            except ConnectionClosed:
                pass
        return {"sent": sent, "seconds": time.perf_counter() - started}

    async def _drop_async(self) -> int:
        conns = list(self._connections)
        for conn in conns:
            conn.transport.abort()
        return len(conns)

    async def _close_async(self, code: int, reason: str) -> int:
        conns = list(self._connections)
        for conn in conns:
            conn.transport.resume_reading()  # the closing handshake needs the client's close frame
        await asyncio.gather(*(c.close(code, reason) for c in conns), return_exceptions=True)
        return len(conns)

    async def _set_stall_async(self, stalled: bool) -> None:
        self._stalled = stalled
        for conn in list(self._connections):
            if stalled:
                conn.transport.pause_reading()
            else:
                conn.transport.resume_reading()
        if stalled:
            self._unstalled.clear()
        else:
            self._unstalled.set()

    async def _ping_async(self, payload: bytes) -> int:
        conns = list(self._connections)
        for conn in conns:
            try:
                await conn.ping(payload)
            except ConnectionClosed:
                pass
        return len(conns)

    # ------------------------------------------------------------------ built-in endpoints

    @staticmethod
    def _require(request: dict, name: str, kind: type | tuple[type, ...]) -> dict | None:
        """The failed reply for a missing or mistyped request member, or None when it is fine."""
        if name not in request:
            return P.failed("PARAMETER_MISSING", "parameter '{0}' missing", name)
        value = request[name]
        if not isinstance(value, kind) or (kind is not bool and isinstance(value, bool)):
            return P.failed("PARAMETER_FORMAT_INVALID", "parameter '{0}' has an invalid format", name)
        return None

    def _do_settings_get(self, request: dict, record: ConnectionRecord) -> dict:
        return P.success(settings=dict(self.settings))

    def _do_settings_set(self, request: dict, record: ConnectionRecord) -> dict:
        bad = self._require(request, "settings", dict)
        if bad:
            return bad
        results = {}
        for key, value in request["settings"].items():
            if key not in self.settings:
                results[key] = P.failed("SETTINGS_NOT_APPLIED", "setting '{0}' not applied: {1}", key, "unknown setting")
            elif _json_kind(value) != _json_kind(self.settings[key]):
                results[key] = P.failed(
                    "SETTINGS_NOT_APPLIED", "setting '{0}' not applied: {1}", key, "wrong value type"
                )
            else:
                self.settings[key] = value
                results[key] = P.success()
        return P.success(settings=results)

    def _listed_job(self, info: dict) -> dict:
        return dict(info)

    def _do_job_list(self, request: dict, record: ConnectionRecord) -> dict:
        bad = self._require(request, "exclude_finished", bool)
        if bad:
            return bad
        jobs = [
            self._listed_job(info)
            for info in self.jobs.values()
            if not (request["exclude_finished"] and info.get("status") in P.ENDED_JOB_STATUSES)
        ]
        return P.success(jobs=jobs)

    def _do_job_info(self, request: dict, record: ConnectionRecord) -> dict:
        bad = self._require(request, "job_id", str)
        if bad:
            return bad
        info = self.jobs.get(request["job_id"])
        if info is None:
            return P.failed("ID_NOT_FOUND", "could not find {0} with {1} '{2}'", "job", "job_id", request["job_id"])
        return P.success(job_info=self._listed_job(info))

    def _do_id(self, request: dict, record: ConnectionRecord) -> dict:
        return P.success(workstation=dict(self.workstation_info))

    def _do_status(self, request: dict, record: ConnectionRecord) -> dict:
        busy = self.busy
        if busy is None:
            busy = any(info.get("status") in ("PENDING", "RUNNING") for info in self.jobs.values())
        return P.success(
            workstation_status={
                "uptime": int(time.monotonic() - self._started_at),
                "busy": busy,
                "last_dc_calibration": self.last_dc_calibration,
            }
        )

    def _do_connection_id(self, request: dict, record: ConnectionRecord) -> dict:
        return P.success(connection=record.to_json())

    def _do_connection_list(self, request: dict, record: ConnectionRecord) -> dict:
        return P.success(connections=[r.to_json() for r in self._connections.values()])

    async def _do_connection_drop(self, request: dict, record: ConnectionRecord) -> dict | None:
        bad = self._require(request, "connection_id", str)
        if bad:
            return bad
        wanted = request["connection_id"]
        victim = next((r for r in self._connections.values() if r.connection_id == wanted), None)
        if victim is None:
            return P.failed(
                "ID_NOT_FOUND", "could not find {0} with {1} '{2}'", "connection", "connection_id", wanted
            )
        # Answer first: the dropped connection may be the requester's own.
        await self._send(record.connection, self._reply(P.success(), request))
        self._spawn(victim.connection.close(1000, ""))
        return None

    def _do_stop(self, request: dict, record: ConnectionRecord) -> None:
        if "queue" in request and request["queue"] not in ("flush", "continue"):
            self._violation("'/stop' with unknown queue mode", json.dumps(request))
        self.job_runner.stop(request.get("queue"))
        return None  # stop frames get no reply

    # ------------------------------------------------------------------ internals: HTTP and UDP

    async def _http_client(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
        task = asyncio.current_task()
        if task is not None:
            self._tasks.add(task)
            task.add_done_callback(self._tasks.discard)
        try:
            try:
                head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 10)
            except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, asyncio.TimeoutError, ConnectionError):
                return
            lines = head.decode("latin-1").split("\r\n")
            parts = lines[0].split(" ")
            if len(parts) != 3:
                writer.write(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                await writer.drain()
                return
            headers = []
            for line in lines[1:]:
                if line:
                    name, _, value = line.partition(":")
                    headers.append((name.strip(), value.strip()))
            request = HttpRequest(parts[0], parts[1], parts[2], headers)
            self._record(
                "http",
                self.http_requests,
                request,
                {"method": request.method, "target": request.target, "version": request.version, "headers": headers},
            )
            await self._unstalled.wait()
            handler = self.http_handlers.get(request.target)
            if handler is not None:
                result = handler(request)
                if inspect.isawaitable(result):
                    result = await result
            elif request.method == "GET" and request.target == "/id":
                result = HttpReply(body=json.dumps(P.success(workstation=dict(self.workstation_info))))
            else:
                result = HttpReply(404, body=b"", content_type="text/plain")
            if result is None:
                # Accept and never answer: wait until the client gives up or the device stops.
                await reader.read()
                return
            writer.write(result if isinstance(result, bytes) else self._http_bytes(result))
            await writer.drain()
        finally:
            writer.close()

    @staticmethod
    def _http_bytes(reply: HttpReply) -> bytes:
        body = reply.body.encode() if isinstance(reply.body, str) else reply.body
        reason = reply.reason
        if reason is None:
            try:
                reason = http.HTTPStatus(reply.status).phrase
            except ValueError:
                reason = ""
        head = (
            f"HTTP/1.1 {reply.status} {reason}\r\n"
            f"Content-Type: {reply.content_type}\r\n"
            f"Content-Length: {len(body)}\r\n"
            "Connection: close\r\n\r\n"
        )
        return head.encode("latin-1") + body

    def _on_datagram(self, data: bytes, addr: tuple[str, int], transport: asyncio.DatagramTransport) -> None:
        self._record(
            "discovery", self.discovery_requests, (data, addr), {"data": data.hex(), "from": [addr[0], addr[1]]}
        )
        if data != P.DISCOVERY_REQUEST or self._stalled:
            return
        if self.discovery_reply is not None:
            answer = self.discovery_reply
        else:
            port = self.announced_port if self.announced_port is not None else self.ws_port
            answer = struct.pack("<HB", port, 1 if self.recovery_mode else 0)
        transport.sendto(answer, addr)


class _DiscoveryProtocol(asyncio.DatagramProtocol):
    def __init__(self, sim: SimulatedWorkstation) -> None:
        self.sim = sim
        self.transport: asyncio.DatagramTransport | None = None

    def connection_made(self, transport) -> None:
        self.transport = transport

    def datagram_received(self, data: bytes, addr) -> None:
        if self.transport is not None:
            self.sim._on_datagram(data, addr, self.transport)
