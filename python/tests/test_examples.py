"""The examples under examples/python run and give a plausible result."""

import importlib.util
import os
import subprocess
import sys
from pathlib import Path

import pytest

EXAMPLES = Path(os.environ.get("STRELO_SOURCE_DIR", Path(__file__).parents[2])) / "examples" / "python"


def run_example(name, *args, cwd=None):
    done = subprocess.run(
        [sys.executable, str(EXAMPLES / name), *args], capture_output=True, text=True, timeout=240, cwd=cwd
    )
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_strouhal_sweep_finds_the_shedding_at_re_100():
    out = run_example("strouhal_sweep.py", "--re", "100", "--diameter", "16", "--steps", "10000", "--threads", "2")
    assert out.splitlines()[0].endswith("(probe, D = 16 nodes, 2 threads)")
    re, tau, st = out.splitlines()[1].split()
    assert (re, tau) == ("100", "0.5320")  # tau = 3 nu + 1/2, nu = U D / Re with U = 2/3 of 0.1
    assert 0.2 < float(st) < 0.4  # a cylinder between close walls sheds at St about 0.3


def test_strouhal_sweep_tells_a_diverged_run_from_no_shedding():
    # Re 2000 at 16 nodes a diameter: tau = 0.5016, which LBGK does not hold.
    out = run_example("strouhal_sweep.py", "--re", "2000", "--collision", "lbgk", "--steps", "3000")
    re, tau, rest = out.splitlines()[1].split(maxsplit=2)
    assert (re, tau) == ("2000", "0.5016")
    assert rest.startswith("diverged at step ") and rest.endswith("(viscosity)")


@pytest.mark.skipif(importlib.util.find_spec("matplotlib") is None, reason="needs matplotlib (python3-matplotlib)")
def test_cylinder_wake_writes_its_pictures(tmp_path):
    out = run_example("cylinder_wake.py", "--diameter", "8", "--steps", "1000", "--out", str(tmp_path), "--threads", "2")
    assert ", 2 threads\n" in out and "wrote" in out
    for name in ("cylinder_wake.png", "cylinder_wake_engine.png"):
        assert (tmp_path / name).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_a_thread_count_the_engine_refuses_names_it():
    done = subprocess.run([sys.executable, str(EXAMPLES / "strouhal_sweep.py"), "--re", "100", "--steps", "10",
                           "--threads", "0"], capture_output=True, text=True, timeout=60)
    assert done.returncode != 0 and "ValueError: SetThreads: 0 threads; expected at least 1" in done.stderr
