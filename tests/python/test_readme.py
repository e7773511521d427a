"""The README's Python snippets run as written against `python -m sim` on loopback.

The snippets are one script; the README tells the reader to connect to "127.0.0.1" and, when the
simulator is not on port 1994, to add the port it printed. The test does just that and nothing
else, so a snippet that drifts from the library fails here.
"""

import json
import re
import subprocess
import sys
import threading
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
ADDRESS = re.compile(r'QuavelLink(Exc)?\("127\.0\.0\.1"\)')
SNIPPET = re.compile(r"^```python\n(.*?)^```", re.S | re.M)


def snippets() -> list[str]:
    return SNIPPET.findall((ROOT / "README.md").read_text(encoding="utf-8"))


def test_snippets_connect_as_the_readme_says_and_check_errors_without_assert():
    blocks = snippets()
    assert len(blocks) >= 5, "the README's ```python snippets are gone"
    assert ADDRESS.search(blocks[0]), 'the first snippet no longer connects with ql.QuavelLink("127.0.0.1")'
    text = "".join(blocks)
    # Every link the snippets make is one the test can point at the simulator.
    assert len(re.findall(r"QuavelLink(?:Exc)?\(", text)) == len(ADDRESS.findall(text))
    # Asserts vanish under python -O; the snippets check errors themselves.
    assert not re.search(r"^\s*assert\b", text, re.M)


class Simulator:
    """`python -m sim` as the README starts it, on a port the OS gives."""

    def __init__(self) -> None:
        self.proc = subprocess.Popen([sys.executable, "-m", "sim"], cwd=ROOT, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line: list[str] = []
        reader = threading.Thread(target=lambda: line.append(self.proc.stdout.readline()), daemon=True)
        reader.start()
        reader.join(30)
        if not line or not line[0]:
            self.close()
            raise AssertionError(f"the simulator reported no ports; stderr: {self.proc.stderr.read()}")
        self.ws_port = json.loads(line[0])["ws_port"]

    def close(self) -> None:
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            if not stream.closed:
                stream.close()


@pytest.fixture
def simulator():
    sim = Simulator()
    yield sim
    sim.close()


def test_snippets_run_against_the_simulator(ql, simulator, tmp_path):
    port = simulator.ws_port
    parts = []
    for number, block in enumerate(snippets(), 1):
        parts.append(f"print('--- README snippet {number}', flush=True)\n")
        parts.append(ADDRESS.sub(lambda m: f'QuavelLink{m[1] or ""}("127.0.0.1", "{port}")', block))
    script = tmp_path / "readme_snippets.py"
    script.write_text("".join(parts), encoding="utf-8")
    # Run where files may be written: the snippets save into results/ below the working folder.
    try:
        run = subprocess.run([sys.executable, str(script)], cwd=tmp_path, capture_output=True, text=True,
                             timeout=180)
    except subprocess.TimeoutExpired as expired:
        pytest.fail(f"the README snippets did not end within 180 s; output:\n{expired.stdout}")
    started = re.findall(r"^--- README snippet (\d+)$", run.stdout, re.M)
    assert run.returncode == 0, (f"README snippet {started[-1] if started else '?'} failed:\n"
                                 f"{run.stdout}\n{run.stderr}")
    assert len(started) == len(snippets())
    assert (tmp_path / "results" / "cv.xml").stat().st_size > 0
    # What the README says the runs show.
    assert "'cell': voltage / current" in run.stdout
    assert "True FINISHED FUNCTIONAL_LIMIT_OCCURRED stop condition 'max' triggered" in run.stdout
    assert "STOPPED_MANUALLY STOPPED_BY_USER" in run.stdout
