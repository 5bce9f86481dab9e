#!/usr/bin/env python3
"""No program includes another program's header: the programs (apps/strelo-sim, apps/strelo-live,
apps/strelo-validate, python/src, bench) include their own headers by name and the host library's
(apps/host) and the libraries' by path from the repository root; the host library includes no
program's header. Prints each include that breaks this and exits 1; 0 when there is none."""

import argparse
import re
import sys
from pathlib import Path

PROGRAMS = ["apps/strelo-sim", "apps/strelo-live", "apps/strelo-validate", "python/src", "bench"]
HOST = "apps/host"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def owner(path):
    """The program or the host folder a repository path lies in, None for any other."""
    for folder in PROGRAMS + [HOST]:
        if path == folder or path.startswith(folder + "/"):
            return folder
    return None


def faults(root):
    for folder in PROGRAMS + [HOST]:
        for source in sorted((root / folder).rglob("*")):
            if source.suffix not in (".h", ".cpp", ".inc"):
                continue
            here = source.relative_to(root).as_posix()
            for name in INCLUDE.findall(source.read_text(encoding="utf-8", errors="replace")):
                beside = source.parent / name
                if beside.exists():
                    target = beside.relative_to(root).as_posix()
                elif (root / name).exists():
                    target = name
                else:
                    # By name from another folder, or a header of the build tree (none of ours).
                    others = [f for f in PROGRAMS + [HOST] if f != folder and (root / f / name).exists()]
                    if not others:
                        continue
                    target = f"{others[0]}/{name}"
                where = owner(target)
                if where is None or where == folder:
                    continue
                if folder == HOST:
                    yield f"{here}: includes {target}, {where}'s header; expected none of a program's in the host library"
                elif where == HOST:
                    if target != name:
                        yield f"{here}: includes {name} by name; expected the host's path \"{target}\""
                else:
                    yield f"{here}: includes {target}, {where}'s header; expected only its own and the host's"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=Path, default=Path(__file__).resolve().parents[1])
    args = parser.parse_args()
    found = list(faults(args.root))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
