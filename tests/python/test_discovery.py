import datetime
import json
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]


@pytest.fixture
def sim():
    """The simulated workstation answering discovery requests on all addresses, in recovery mode."""
    process = subprocess.Popen(
        [sys.executable, "-m", "sim", "--udp-host", "0.0.0.0", "--recovery-mode"],
        cwd=REPO, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
    )
    try:
        ports = json.loads(process.stdout.readline())
        yield ports
    finally:
        process.stdin.close()
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def has_non_loopback_ipv4():
    import socket

    try:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.connect(("192.0.2.1", 9))
            return not s.getsockname()[0].startswith("127.")
    except OSError:
        return False


@pytest.mark.parametrize(
    "args, milliseconds",
    [
        ((), 3000),
        ((datetime.timedelta(milliseconds=500),), 500),
        ((2.5,), 2500),
        ((0.0019,), 1),
        ((datetime.timedelta(microseconds=1999),), 1),
    ],
)
def test_time_out_conversion(ql, testing, args, milliseconds):
    assert testing.discovery_timeout(ql.AutoDiscovery(*args)) == milliseconds


def test_time_out_by_keyword_and_refused_kinds(ql, testing):
    scanner = ql.AutoDiscovery(discovery_timeout=datetime.timedelta(milliseconds=500))
    assert testing.discovery_timeout(scanner) == 500
    for wrong in (3, "3", None):
        with pytest.raises(TypeError):
            ql.AutoDiscovery(wrong)


def test_discovered_device_has_no_constructor(ql):
    with pytest.raises(TypeError):
        ql.DiscoveredDevice()


def test_docstrings(ql):
    assert ql.DiscoveredDevice.ip_address.__doc__ == "IPv4 address of the device."
    assert ql.DiscoveredDevice.port.__doc__ == "Port the device listens on."
    assert ql.DiscoveredDevice.recovery_mode.__doc__ == "True if the device is in recovery mode."
    assert ql.DiscoveredDevice.url.__doc__ == "\n    Address and port in ``ip:port`` notation.\n"
    assert "    Scan the local network for Quavel devices.\n" in ql.AutoDiscovery.discover.__doc__
    assert ql.AutoDiscovery.discover.__doc__.rstrip().endswith(
        ":returns: list of :class:`quavel_link.DiscoveredDevice` objects found on the network")
    assert ql.AutoDiscovery.__doc__.startswith("\n    Discovers Quavel devices on the local network.\n")


def test_silent_network_gives_an_empty_list_after_the_time_out_without_holding_the_lock(ql, testing):
    import socket

    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as silent:
        silent.bind(("0.0.0.0", 0))
        scanner = testing.aimed_discovery(400, silent.getsockname()[1])
        ticks = []
        stop = threading.Event()

        def ticker():
            while not stop.is_set():
                ticks.append(time.monotonic())
                time.sleep(0.01)

        thread = threading.Thread(target=ticker)
        thread.start()
        start = time.monotonic()
        try:
            devices = scanner.discover()
        finally:
            stop.set()
            thread.join()
        elapsed = time.monotonic() - start
    assert devices == []
    assert isinstance(devices, list)
    if has_non_loopback_ipv4():
        assert elapsed >= 0.35
    assert elapsed < 5
    # The other thread kept running while discover waited.
    assert len([t for t in ticks if start < t < start + elapsed]) >= 5 or elapsed < 0.1


@pytest.mark.skipif(not has_non_loopback_ipv4(), reason="host has no IPv4 address besides loopback")
def test_finds_the_simulated_workstation(ql, testing, sim):
    # The simulator is another process: a loaded machine may take a while to let it answer.
    scanner = testing.aimed_discovery(1500, sim["udp_port"])
    devices = scanner.discover()
    assert len(devices) == 1
    device = devices[0]
    assert isinstance(device, ql.DiscoveredDevice)
    assert device.port == str(sim["ws_port"])
    assert device.recovery_mode is True
    assert device.url == f"{device.ip_address}:{device.port}"
    assert repr(device) == f"DiscoveredDevice(ip_address='{device.ip_address}', port='{device.port}', recovery_mode=True)"
    for name in ("ip_address", "port", "recovery_mode", "url"):
        with pytest.raises(AttributeError):
            setattr(device, name, "x")
    # A scanner can be used again and gives new objects.
    again = scanner.discover()
    assert len(again) == 1 and again[0] is not device
