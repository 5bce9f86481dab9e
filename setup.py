"""Builds the compiled part of the package strelo with the project's CMake.

pip runs this through pyproject.toml. The module is configured for the interpreter that runs
pip (a venv's python included) in a Release tree under build/pip/cmake, or, when
STRELO_CMAKE_BUILD_DIR names a configured build tree, built there instead (the test suite's
install test reuses its own tree that way).
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
PIP_TREE = ROOT / "build" / "pip"


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    found = re.search(r"project\(Strelo VERSION (\d+\.\d+\.\d+)", text)
    if not found:
        raise RuntimeError("CMakeLists.txt: no 'project(Strelo VERSION X.Y.Z' line to take the version from")
    return found.group(1)


class CMakeBuild(build_ext):
    """Builds strelo._strelo with CMake and puts it where setuptools packs the extension."""

    def build_extension(self, ext):
        tree = os.environ.get("STRELO_CMAKE_BUILD_DIR")
        if tree:
            tree = Path(tree).resolve()
            if not (tree / "CMakeCache.txt").is_file():
                raise RuntimeError(f"STRELO_CMAKE_BUILD_DIR={tree}: not a configured CMake build tree "
                                   "(no CMakeCache.txt); configure it first, or unset the variable")
        else:
            tree = PIP_TREE / "cmake"
            subprocess.run(["cmake", "-S", str(ROOT), "-B", str(tree), "-DCMAKE_BUILD_TYPE=Release",
                            "-DSTRELO_BUILD_TESTS=OFF", "-DSTRELO_BUILD_BENCH=OFF", "-DSTRELO_BUILD_PYTHON=ON",
                            f"-DPython_EXECUTABLE={sys.executable}"], check=True)
        jobs = str(len(os.sched_getaffinity(0)))
        subprocess.run(["cmake", "--build", str(tree), "--target", "strelo_python", "-j", jobs], check=True)

        built = sorted((tree / "python" / "strelo").glob("_strelo*.so"))
        if len(built) != 1:
            raise RuntimeError(f"{tree}/python/strelo: expected one compiled module _strelo*.so, found "
                               f"{[p.name for p in built] or 'none'}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


PIP_TREE.mkdir(parents=True, exist_ok=True)
setup(
    version=project_version(),
    ext_modules=[Extension("strelo._strelo", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": str(PIP_TREE / "setuptools")}, "egg_info": {"egg_base": str(PIP_TREE)}},
)
