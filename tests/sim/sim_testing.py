"""Client-side helpers for the simulator's own tests."""

import json
import uuid

from websockets.sync.client import connect as ws_connect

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
        open_timeout=5,
        close_timeout=2,
        **kwargs,
    )


def ask(ws, req: dict, timeout: float = 5.0) -> dict:
    ws.send(json.dumps(req))
    return json.loads(ws.recv(timeout=timeout))
