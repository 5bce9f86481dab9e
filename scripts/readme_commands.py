#!/usr/bin/env python3
"""Runs the strelo-sim and strelo-live commands of a README as they are written, small.

    readme_commands.py [--sim STRELO_SIM] [--live STRELO_LIVE] --root REPO README.md ...
    readme_commands.py --list README.md ...

Every line of a ```sh block whose program is strelo-sim or strelo-live (by that name or a path
ending in it) is a command; `make`, `cmake` and the rest are listed as skipped. The commands of
one README run in order in one scratch folder, in which `examples` leads to the repository's
examples (so `--geometry examples/masks/duct.png` reads as from the repository's root), and a
command may use what an earlier one wrote (a checkpoint); out/ is removed before each
strelo-sim command that writes there (one without --out).

strelo-sim runs at a hundredth of its steps: --steps, --every, --checkpoint-every,
--forces-every, --probe-every and the STEP of --resize-at and --edit-at are divided by 100
(rounded up), a command without --steps gets --steps 100, and --quiet is added. It must exit
with status 0. strelo-live is started with --port 0 and --paused added; it must print its URL,
and is then ended with SIGINT and must exit with status 0.

Ends with a line "N passed, M failed"; exit status 1 when a command failed, 2 for bad usage.
"""
import argparse
import math
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile

SCALE = 100
SCALED_STEPS = {"--steps", "--every", "--checkpoint-every", "--forces-every", "--probe-every"}
SCALED_STEP_PREFIX = {"--resize-at", "--edit-at"}


def commands(readme):
    """(line number, words) of every command line in the README's sh blocks."""
    found = []
    in_block = False
    with open(readme, encoding="utf-8") as text:
        for number, line in enumerate(text, 1):
            stripped = line.strip()
            if stripped.startswith("```"):
                in_block = not in_block and stripped in ("```sh", "```bash", "```shell")
                continue
            if not in_block or not stripped or stripped.startswith("#"):
                continue
            found.append((number, shlex.split(stripped, comments=True)))
    return found


def program(words):
    name = os.path.basename(words[0]) if words else ""
    return name if name in ("strelo-sim", "strelo-live") else None


def scaled(value):
    return str(max(1, math.ceil(int(value) / SCALE)))


def small_sim_arguments(arguments):
    out = []
    i = 0
    while i < len(arguments):
        word = arguments[i]
        name, equals, inline = word.partition("=")
        takes = name in SCALED_STEPS or name in SCALED_STEP_PREFIX
        if takes:
            value = inline if equals else arguments[i + 1]
            if name in SCALED_STEPS:
                value = scaled(value)
            else:
                step, colon, rest = value.partition(":")
                value = scaled(step) + colon + rest
            out += [name, value]
            i += 1 if equals else 2
            continue
        out.append(word)
        i += 1
    given = {word.partition("=")[0] for word in arguments}
    if "--steps" not in given:
        out += ["--steps", str(SCALE)]
    if "--quiet" not in given and "--help" not in given and "--version" not in given:
        out.append("--quiet")
    return out


def run_sim(binary, arguments, folder):
    # The commands without --out all write to out/, which a run refuses to share with an earlier
    # one: each starts from a folder without it, as a reader trying them one at a time does.
    if "--out" not in {word.partition("=")[0] for word in arguments}:
        shutil.rmtree(os.path.join(folder, "out"), ignore_errors=True)
    result = subprocess.run([binary] + small_sim_arguments(arguments), cwd=folder, stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        return "exit status %d: %s" % (result.returncode, (result.stderr or result.stdout).strip())
    return None


def run_live(binary, arguments, folder):
    given = {word.partition("=")[0] for word in arguments}
    extra = ([] if "--port" in given else ["--port", "0"]) + ([] if "--paused" in given else ["--paused"])
    process = subprocess.Popen([binary] + arguments + extra, cwd=folder, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        url = None
        for line in process.stdout:
            if re.match(r"http://127\.0\.0\.1:\d+/\?token=", line):
                url = line.strip()
                break
        if url is None:
            process.wait(timeout=30)
            return "exit status %d without a URL: %s" % (process.returncode, process.stderr.read().strip())
        process.send_signal(signal.SIGINT)
        status = process.wait(timeout=30)
        if status != 0:
            return "exit status %d after SIGINT: %s" % (status, process.stderr.read().strip())
        return None
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sim", help="the strelo-sim program")
    parser.add_argument("--live", help="the strelo-live program")
    parser.add_argument("--root", help="the repository's root (its examples/ folder)")
    parser.add_argument("--list", action="store_true", help="only list the commands")
    parser.add_argument("readmes", nargs="+")
    options = parser.parse_args()
    if not options.list and not options.root:
        parser.error("--root is needed to run the commands")

    passed = failed = 0
    for readme in options.readmes:
        with tempfile.TemporaryDirectory(prefix="strelo-readme-") as folder:
            if not options.list:
                os.symlink(os.path.join(os.path.abspath(options.root), "examples"), os.path.join(folder, "examples"))
            for number, words in commands(readme):
                where = "%s:%d: %s" % (readme, number, shlex.join(words))
                kind = program(words)
                binary = {"strelo-sim": options.sim, "strelo-live": options.live}.get(kind)
                binary = os.path.abspath(binary) if binary else None
                if options.list or kind is None or binary is None:
                    print(("command " if kind else "skipped ") + where)
                    continue
                runner = run_sim if kind == "strelo-sim" else run_live
                try:
                    error = runner(binary, words[1:], folder)
                except subprocess.TimeoutExpired:
                    error = "did not end in time"
                if error:
                    failed += 1
                    print("FAILED " + where + "\n    " + error)
                else:
                    passed += 1
                    print("ok " + where)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
