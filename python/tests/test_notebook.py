"""examples/python/cylinder.ipynb executed by Debian's jupyter-nbconvert with python3-ipykernel:
no error cell, its pictures present (the engine's painting and Matplotlib's plots), and the
Strouhal number it prints at Re 100 inside 0.28 to 0.31. Run as a script with Debian's python3;
it exits with status 77 (skipped) where nbconvert, ipykernel or matplotlib is missing."""

import importlib.util
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

SOURCE = Path(os.environ["STRELO_SOURCE_DIR"])
NOTEBOOK = SOURCE / "examples" / "python" / "cylinder.ipynb"
NEEDED = {"ipykernel": "python3-ipykernel",
          "matplotlib": "python3-matplotlib", "nbformat": "jupyter-nbconvert"}


def missing_packages():
    missing = [] if shutil.which("jupyter-nbconvert") else ["jupyter-nbconvert"]
    missing += [NEEDED[m] for m in ("ipykernel", "matplotlib", "nbformat") if importlib.util.find_spec(m) is None]
    return sorted(set(missing))


def test_the_notebook_runs_paints_and_finds_the_shedding(tmp_path):
    if missing_packages():
        pytest.skip(f"needs {', '.join(missing_packages())} (scripts/setup.sh)")
    import nbformat

    env = dict(os.environ, STRELO_THREADS="2", PYDEVD_DISABLE_FILE_VALIDATION="1")
    subprocess.run(["jupyter-nbconvert", "--to", "notebook", "--execute", "--output-dir", str(tmp_path),
                    "--ExecutePreprocessor.timeout=240", str(NOTEBOOK)],
                   check=True, env=env, capture_output=True, timeout=300)
    notebook = nbformat.read(tmp_path / NOTEBOOK.name, as_version=4)
    outputs = [o for cell in notebook.cells if cell.cell_type == "code" for o in cell.outputs]
    assert not [o for o in outputs if o.output_type == "error"], "a cell raised"
    images = [o for o in outputs if "image/png" in o.get("data", {})]
    assert len(images) == 3, "the painting, the probe and force plot, the sweep's plot"
    painted = [o for o in images if o.output_type == "execute_result"]
    assert len(painted) == 1, "Engine.paint's picture shown inline as the cell's result"
    text = "".join(o.get("text", "") for o in outputs if o.output_type == "stream")
    st = float(re.search(r"St at Re 100: (\d\.\d+)", text).group(1))
    assert 0.28 <= st <= 0.31, st
    sweep = [float(v) for v in re.findall(r"Re +\d+: St (\d\.\d+)", text)]
    assert len(sweep) == 3 and sweep == sorted(sweep), "St rises with Re over the sweep"


if __name__ == "__main__":
    missing = missing_packages()
    if missing:
        print(f"the notebook's test needs {', '.join(missing)} (scripts/setup.sh), missing for {sys.executable}")
        sys.exit(77)
    sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", __file__]))
