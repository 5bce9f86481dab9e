"""The worker from Python: callbacks, a callback that raises, pause/resume/stop, Ctrl-C, a
resize from a callback, and the engine used from several Python threads while it runs."""

import _thread
import gc
import os
import subprocess
import sys
import threading
import weakref

import numpy as np
import pytest

from conftest import engine
from test_bitwise import assert_same_bits, fine_channel


@pytest.fixture
def sim(channel):
    s = engine(channel, nu=0.05, threads=2)
    yield s
    s.stop()


def test_callbacks_run_every_n_steps_with_the_step_count(sim):
    threes, fives = [], []
    sim.on_steps(threes.append, every=3)
    sim.on_steps(lambda step: fives.append((step, threading.get_ident())), every=5)
    sim.step(30)
    assert threes == list(range(3, 31, 3))
    assert [s for s, _ in fives] == [5, 10, 15, 20, 25, 30]
    assert {t for _, t in fives} != {threading.get_ident()}  # on the worker
    sim.on_steps(None)
    sim.step(6)
    assert threes[-1] == 30


class Boom(Exception):
    pass


def raise_boom(step):
    raise Boom(f"callback failed at step {step}")


# The call that receives the callback's exception: the run is started (or stepped) and the
# callback raises at the first report (interval 5), before any pause can take effect there,
# so each call meets the failure whatever the timing.
@pytest.mark.parametrize(
    "start, receiver",
    [
        (lambda s: s.run(), lambda s: s.stop()),
        (lambda s: s.run(), lambda s: s.pause()),
        (lambda s: None, lambda s: s.step(50)),
    ],
    ids=["run-then-stop", "run-then-pause", "step"],
)
def test_a_callback_that_raises_ends_the_run_and_reaches_the_caller(channel, start, receiver):
    sim = engine(channel, nu=0.05, interval=5)
    sim.on_steps(raise_boom)
    start(sim)
    with pytest.raises(Boom, match="callback failed at step 5"):
        receiver(sim)
    assert (sim.state, sim.steps) == ("ended", 5)
    rho, ux, _ = sim.fields()  # the last state stays readable
    assert rho.shape == (48, 22) and np.isfinite(ux).all()
    sim.stop()  # raised once only
    with pytest.raises(RuntimeError, match="the run has ended"):
        sim.step(5)


@pytest.mark.parametrize(
    "callback, error",
    [
        (lambda s: lambda step: s.step(1), "step: called from an on_steps callback"),
        (lambda s: lambda step: s.resume(), "resume: called from an on_steps callback"),
    ],
)
def test_waiting_calls_are_refused_in_a_callback(sim, callback, error):
    sim.on_steps(callback(sim), every=2)
    with pytest.raises(RuntimeError, match=error):
        sim.step(10)
    assert sim.steps == 2


def test_stop_and_pause_from_a_callback(channel):
    stopping = engine(channel, nu=0.05)
    stopping.on_steps(lambda step: stopping.stop() if step == 8 else None, every=4)
    stopping.step(100)  # returns when the run has ended
    assert (stopping.state, stopping.steps) == ("ended", 8)
    pausing = engine(channel, nu=0.05)
    pausing.on_steps(lambda step: pausing.pause() if step == 6 else None, every=3)
    pausing.step(30)  # returns at the callback's pause
    assert (pausing.state, pausing.steps) == ("paused", 6)
    pausing.step(3)
    assert pausing.steps == 9
    pausing.stop()


def test_resize_from_a_callback_equals_the_engine(channel, reference):
    sim = engine(channel, nu=0.02, collision="mrt")
    fine = fine_channel()
    sim.on_steps(lambda step: sim.update(fine) if step == 20 else None, every=10)
    sim.step(30)
    assert sim.shape == (96, 44)
    assert_same_bits(sim.fields(), reference(channel, 0.02, "mrt", 20, then=(fine, 10))[:3])
    sim.stop()


def test_ctrl_c_pauses_a_long_step(sim):
    sim.on_steps(lambda step: _thread.interrupt_main() if step == 10 else None, every=10)
    with pytest.raises(KeyboardInterrupt):
        sim.step(10_000_000)
    assert sim.state == "paused" and 10 <= sim.steps < 10_000_000
    before = sim.steps
    sim.step(4)
    assert sim.steps == before + 4


@pytest.mark.parametrize(
    "calls, state, error",
    [
        (["pause"], "idle", None),
        (["resume"], "idle", "resume: the run has not started"),
        (["run", "run", "pause"], "paused", None),
        (["run", "step"], "running", "step: the worker runs freely"),
        (["step", "resume", "pause", "resume", "pause"], "paused", None),
        (["stop", "stop"], "ended", None),
        (["stop", "run"], "ended", "run: the run has ended"),
    ],
)
def test_run_control_sequences(sim, calls, state, error):
    try:
        for name in calls:
            getattr(sim, name)(*((2,) if name == "step" else ()))
    except RuntimeError as e:
        assert error is not None and error in str(e)
    else:
        assert error is None
    assert sim.state == state


def test_the_engine_from_several_python_threads_while_it_runs(sim):
    seen = []
    sim.on_steps(seen.append, every=2)
    failures = []

    def reader(call):
        try:
            for _ in range(15):
                call()
        except BaseException as e:  # handed to the test's thread
            failures.append(e)

    def read_fields():
        rho, ux, uy = sim.fields()
        assert rho.shape == (48, 22) and np.isfinite(rho).all() and np.isfinite(ux).all()

    def read_force():
        fx, fy = sim.force()
        assert np.isfinite(fx) and np.isfinite(fy)

    sim.step(2)  # populations exist before force() is read
    sim.run()
    calls = (read_fields, read_force, lambda: sim.paint(width=100))
    threads = [threading.Thread(target=reader, args=(c,)) for c in calls]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    assert not any(t.is_alive() for t in threads)
    sim.pause()
    assert failures == []
    assert seen == list(range(2, sim.steps + 1, 2))
    sim.stop()


def test_a_running_engine_at_interpreter_exit_ends_cleanly():
    script = (
        "import numpy, strelo\n"
        "c = numpy.zeros((40, 20), numpy.int8); c[:, 0] = c[:, -1] = 1\n"
        "e = strelo.Engine(strelo.Geometry(c), nu=0.1)\n"
        "e.on_steps(lambda s: None, every=1)\n"
        "e.run()\n"
        "e.pause(); e.run()\n"
        "print('exiting')\n"
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120, env=os.environ)
    assert (done.returncode, done.stdout) == (0, "exiting\n"), done.stderr


def os_threads():
    return len(os.listdir("/proc/self/task"))


def self_referring(geometry, state):
    """An engine whose callback refers to the engine (a cycle, as in the examples), stepped,
    then left "stopped", "paused" or "running". The callback is never due: a worker inside a
    callback holds it, and the collector then rightly keeps that engine for a later pass."""
    sim = engine(geometry, nu=0.05, threads=3)
    sim.on_steps(lambda step: sim.steps, every=10**12)
    sim.step(3)
    if state == "stopped":
        sim.stop()
    elif state == "running":
        sim.run()
    return sim


def test_stop_releases_the_threads(channel):
    before = os_threads()
    engines = [self_referring(channel, "stopped") for _ in range(5)]
    assert os_threads() == before  # the worker and its helpers have ended
    assert all(sim.state == "ended" and sim.fields()[0].shape == (48, 22) for sim in engines)


@pytest.mark.parametrize("state", ["stopped", "paused", "running"])
def test_an_engine_nothing_refers_to_is_stopped_and_freed(channel, state):
    gc.collect()
    before = os_threads()
    refs = [weakref.ref(self_referring(channel, state)) for _ in range(5)]
    gc.collect()
    assert [r() for r in refs] == [None] * 5
    assert os_threads() == before


def test_the_engine_s_error_messages_are_english_and_reach_the_caller():
    # The stepper's column buffers of a 2 x 200000 grid need about 190 MB more address space
    # than the engine's construction left: its first step fails on the worker.
    script = (
        "import resource, numpy, strelo\n"
        "sim = strelo.Engine(strelo.Geometry(numpy.zeros((2, 200000), numpy.int8)), nu=0.1, threads=1)\n"
        "size = [l for l in open('/proc/self/status') if l.startswith('VmSize')][0].split()[1]\n"
        "limit = (int(size) << 10) + (60 << 20)\n"
        "resource.setrlimit(resource.RLIMIT_AS, (limit, limit))\n"
        "try:\n"
        "    sim.step(1)\n"
        "except RuntimeError as error:\n"
        "    print(error)\n"
    )
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120, env=env)
    assert done.returncode == 0, done.stderr
    assert done.stdout == (
        "the engine ended the run by itself after 0 steps (it reports: Error in LBComputation.calculation())\n"
    )
    assert done.stderr == "strelo: the engine reports an error: Error in LBComputation.calculation()\n"


# How an engine loses its last reference inside its own callback, on its own worker. The
# script defines make(), an engine of two threads over a small channel, and leaves `gone`, a
# weak reference to it. Automatic collection is off, so that the worker's gc.collect() meets
# the dict cycle first.
FREED_ON_ITS_WORKER = {
    "a-callback-clears-the-only-list-holding-it": (
        "engines = [make()]\n"
        "gone = weakref.ref(engines[0])\n"
        "engines[0].on_steps(lambda steps: engines.clear(), every=1)\n"
        "engines[0].run()\n"
    ),
    "a-collection-on-the-worker-frees-a-cycle-holding-it": (
        "dropped, collected = threading.Event(), threading.Event()\n"
        "def collect(steps):\n"
        "    if dropped.is_set() and not collected.is_set():\n"
        "        gc.collect()\n"
        "        collected.set()\n"
        "sim = make()\n"
        "gone = weakref.ref(sim)\n"
        "box = {'engine': sim}\n"
        "box['box'] = box\n"
        "sim.on_steps(collect, every=1)\n"
        "sim.run()\n"
        "del sim, box\n"
        "dropped.set()\n"
        "assert collected.wait(60), 'the callback did not collect'\n"
    ),
}


@pytest.mark.parametrize("drop", FREED_ON_ITS_WORKER.values(), ids=FREED_ON_ITS_WORKER.keys())
def test_an_engine_freed_on_its_own_worker_is_stopped_and_freed(drop):
    script = (
        "import gc, os, threading, time, weakref, numpy, strelo\n"
        "gc.disable()\n"
        "isa = {'isa': 'scalar'} if os.environ.get('STRELO_TEST_SIMD') == 'off' else {}\n"
        "c = numpy.zeros((40, 20), numpy.int8); c[:, 0] = c[:, -1] = 1\n"
        "def make():\n"
        "    return strelo.Engine(strelo.Geometry(c), nu=0.1, threads=2, **isa)\n"
        "def tasks():\n"
        "    return len(os.listdir('/proc/self/task'))\n"
        "before = tasks()\n"
        + drop
        + "deadline = time.monotonic() + 60\n"
        "while (gone() is not None or tasks() != before) and time.monotonic() < deadline:\n"
        "    time.sleep(0.01)\n"
        "print('freed' if gone() is None else 'kept', tasks() - before)\n"
    )
    try:
        done = subprocess.run(
            [sys.executable, "-c", script], capture_output=True, text=True, timeout=120, env=os.environ
        )
    except subprocess.TimeoutExpired as hang:
        pytest.fail(f"the process hung: {hang.stderr!r}")
    assert done.returncode == 0, f"the process ended with {done.returncode}: {done.stderr}"
    assert done.stdout == "freed 0\n", done.stderr
