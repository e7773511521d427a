import importlib.util
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


def run_demo(folder, extra_path=None):
    env = dict(os.environ)
    if extra_path is not None:
        env["PYTHONPATH"] = os.pathsep.join([str(extra_path), env.get("PYTHONPATH", "")])
    done = subprocess.run([sys.executable, str(ROOT / "examples" / "demo.py"), str(folder)], env=env, cwd=ROOT,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_demo_without_matplotlib(tmp_path):
    # A stand-in that fails to import, as an interpreter without matplotlib does.
    blocker = tmp_path / "blocker"
    (blocker / "matplotlib").mkdir(parents=True)
    (blocker / "matplotlib" / "__init__.py").write_text("raise ImportError('no matplotlib here')\n")
    out = run_demo(tmp_path / "plots", blocker)
    assert "result: DcDataset" in out and "result: EisDataset" in out
    assert "live data: eis" in out and "charge transfer resistance about 100 Ohm" in out
    assert "format version 4, comment 'demo cell'" in out and "(identical)" in out
    assert "ran the saved CvJob again (+0.0 V to +0.6 V to -0.2 V at 0.1 V/s): ok | 321 rows" in out
    assert "matplotlib is not installed" in out
    assert not (tmp_path / "plots").exists()


@pytest.mark.skipif(importlib.util.find_spec("matplotlib") is None, reason="matplotlib is not installed")
def test_demo_saves_the_plots(tmp_path):
    out = run_demo(tmp_path)
    for name in ("voltammogram.png", "nyquist.png", "bode.png"):
        path = tmp_path / name
        assert f"saved {path}" in out
        assert path.read_bytes().startswith(b"\x89PNG")


def test_default_plot_folder_is_ignored_by_git():
    git = shutil.which("git")
    if git is None or not (ROOT / ".git").exists():
        pytest.skip("not in a git checkout")
    spec = importlib.util.spec_from_file_location("demo", ROOT / "examples" / "demo.py")
    demo = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(demo)
    # Run without a folder, the demo must not leave its pictures for `git status` to show.
    for name in ("voltammogram.png", "nyquist.png", "bode.png"):
        checked = subprocess.run([git, "-C", str(ROOT), "check-ignore", "-q", str(demo.OUTPUT / name)],
                                 timeout=30)
        assert checked.returncode == 0, demo.OUTPUT / name
