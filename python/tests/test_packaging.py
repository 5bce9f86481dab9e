"""The package as pip installs it, and its type stubs against the compiled module."""

import ast
import os
import subprocess
import sys
import venv
from pathlib import Path

import strelo

SOURCE = Path(os.environ["STRELO_SOURCE_DIR"])
STUBS = SOURCE / "python" / "strelo" / "__init__.pyi"


def stub_classes():
    tree = ast.parse(STUBS.read_text())
    classes = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            classes[node.name] = {item.name for item in node.body if isinstance(item, ast.FunctionDef)} | {
                item.target.id for item in node.body if isinstance(item, ast.AnnAssign)}
    names = {node.target.id for node in tree.body if isinstance(node, ast.AnnAssign)} | set(classes)
    names |= {alias.asname for node in tree.body if isinstance(node, ast.ImportFrom) and node.module is None
              for alias in node.names if alias.asname}  # "from . import scenarios as scenarios"
    return names, classes


def public(cls):
    return {name for name in dir(cls) if not name.startswith("_")}


def test_the_stubs_name_every_public_name_of_the_module():
    names, classes = stub_classes()
    assert set(strelo.__all__) | {"__version__"} <= names, "package names missing from __init__.pyi"
    for cls in (strelo.Engine, strelo.Geometry):
        assert public(cls) == {n for n in classes[cls.__name__] if not n.startswith("_")}, cls.__name__
    assert {"step", "node", "cause"} <= classes["DivergenceError"]


def test_pip_installs_the_package_into_a_venv_without_downloading(tmp_path):
    env_dir = tmp_path / "venv"
    venv.EnvBuilder(system_site_packages=True, with_pip=False).create(env_dir)
    python = env_dir / "bin" / "python"
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME")}
    env["STRELO_CMAKE_BUILD_DIR"] = os.environ["STRELO_BUILD_DIR"]
    env["PIP_NO_INDEX"] = "1"  # everything it needs is on the machine
    env["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
    # The venv takes Debian's pip from the system site, as `python3 -m venv --system-site-packages` does.
    subprocess.run([str(python), "-m", "pip", "install", "--no-build-isolation", "--quiet", str(SOURCE)],
                   check=True, env=env, cwd=tmp_path)

    check = (
        "import pathlib, numpy, strelo\n"
        "package = pathlib.Path(strelo.__file__).parent\n"
        "print(package)\n"
        "print(strelo.__version__)\n"
        "print(sorted(p.name for p in package.iterdir() if p.suffix in ('.pyi', '.typed')))\n"
        "c = numpy.zeros((6, 5), numpy.int8); c[:, 0] = c[:, -1] = strelo.WALL\n"
        "e = strelo.Engine(strelo.Geometry(c), nu=0.1, threads=1); e.step(3); print(e.steps)\n"
        "print(strelo.scenarios.cavity(resolution=4).geometry.shape)\n"
    )
    out = subprocess.run([str(python), "-c", check], check=True, env=env, cwd=tmp_path,
                         capture_output=True, text=True).stdout.splitlines()
    assert Path(out[0]).is_relative_to(env_dir), f"imported from {out[0]}, not from the venv"
    assert out[1] == strelo.__version__ and out[1].count(".") == 2
    assert out[2] == "['__init__.pyi', 'py.typed']"
    assert out[3] == "3"
    assert out[4] == "(6, 6)", "strelo.scenarios installed with the package"
