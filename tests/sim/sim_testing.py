"""Client-side helpers for the simulator's own tests."""

import json
import socket
import uuid

from websockets.sync.client import connect as ws_connect

DISCOVERY_REQUEST = bytes([0xCA, 0xFF, 0xEE])

# What the library puts into every handshake.
CLIENT_HEADERS = {"Q-Supported-Protocol-Version": "12"}
CLIENT_AGENT = "quavel_link_lib"


def new_request_id() -> str:
    return str(uuid.uuid4())


def request(path: str, **members) -> dict:
    return {"do": path, **members, "request_id": new_request_id()}


def connect(sim, *, headers=None, scheme="ws", host="127.0.0.1", ssl=None, path="/default", **kwargs):
    """A client connection that looks like the library's (use as a context manager)."""
    return ws_connect(
        f"{scheme}://{host}:{sim.ws_port}{path}",
        additional_headers=CLIENT_HEADERS if headers is None else headers,
        user_agent_header=CLIENT_AGENT,
        compression=None,
        ssl=ssl,
        open_timeout=20,  # a loaded machine may take long to start a TLS session
        close_timeout=2,
        **kwargs,
    )


def ask(ws, req: dict, timeout: float = 20.0) -> dict:
    ws.send(json.dumps(req))
    return json.loads(ws.recv(timeout=timeout))


def http_get(port: int, target: str, timeout: float = 5.0) -> tuple[str, bytes]:
    """The identification request as the library sends it; returns (status line, body)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(
            f"GET {target} HTTP/1.1\r\nConnection: close\r\nHost: 127.0.0.1\r\n"
            "User-Agent: quavel_link_lib\r\n\r\n".encode()
        )
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    return head.split(b"\r\n")[0].decode(), body


def discover(port: int, payload: bytes = DISCOVERY_REQUEST, timeout: float = 5.0) -> bytes | None:
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        s.settimeout(timeout)
        s.sendto(payload, ("127.0.0.1", port))
        try:
            return s.recv(1024)
        except socket.timeout:
            return None
