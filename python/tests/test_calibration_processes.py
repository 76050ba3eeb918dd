"""The driver and its workers: workers end with their driver however it ends,
even inside an evaluation; SIGTERM stops a run as SIGINT does; calls on the
package's pool from several threads take turns and each gives its own bits."""

import json
import os
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import phytokern as pk

HERE = os.path.dirname(os.path.abspath(__file__))


def alive(pid):
    """Whether a process of that pid runs (a zombie is done)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


# Workers that hang inside their evaluation: each says where it is first.
HANGING_SCRIPT = textwrap.dedent("""
    import os, sys, time
    import phytokern as pk
    folder = sys.argv[1]
    def hangs(x):
        open(os.path.join(folder, str(os.getpid())), "w").close()
        time.sleep(600)
        return 0.0
    pk.calibrate(hangs, [(0.0, 1.0)], particles=4, iterations=3, seed=1, executor=2,
                 screen=False, batch=1)
""")


@pytest.mark.parametrize("signum", [signal.SIGKILL, signal.SIGTERM])
def test_workers_end_with_their_driver_even_inside_an_evaluation(tmp_path, signum):
    driver = subprocess.Popen([sys.executable, "-c", HANGING_SCRIPT, str(tmp_path)],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert wait_for(lambda: len(os.listdir(tmp_path)) == 2, 60), "the workers did not start"
        workers = [int(name) for name in os.listdir(tmp_path)]
        driver.send_signal(signum)
        driver.wait(timeout=30)
        assert wait_for(lambda: not any(alive(pid) for pid in workers), 5), \
            f"workers {[pid for pid in workers if alive(pid)]} outlived their driver"
        if signum == signal.SIGTERM:
            # Stopped as by Ctrl-C: the run's own error, not the signal's default.
            assert "phytokern.calibration.Terminated" in driver.stderr.read()
    finally:
        driver.kill()
        driver.wait()
        for name in os.listdir(tmp_path):
            try:
                os.kill(int(name), signal.SIGKILL)
            except ProcessLookupError:
                pass


SIGTERM_SCRIPT = textwrap.dedent("""
    import json, os, signal, sys
    sys.path.insert(0, {here!r})
    import phytokern as pk
    from test_calibration_processes import slow_sphere, RUN
    stop_after, path = int(sys.argv[1]), sys.argv[2]
    def stop(intermediate):
        if intermediate.nit == stop_after:
            print(json.dumps({{"pids": pk.calibration._default_pool.pids()}}), flush=True)
            os.kill(os.getpid(), signal.SIGTERM)
    try:
        pk.calibrate(slow_sphere, **RUN, executor=3, callback=stop, checkpoint=path)
    except pk.calibration.Terminated:
        print(json.dumps({{"terminated": True}}), flush=True)
""")

RUN = dict(bounds=[(-1.0, 1.0)] * 2, particles=8, iterations=8, starts=2, seed=5, tol=0)


def slow_sphere(x):
    time.sleep(0.002)
    return float(np.sum((x - 0.3) ** 2))


@pytest.mark.parametrize("stop_after", [1, 5])
def test_sigterm_stops_a_run_as_sigint_does_and_its_checkpoint_resumes(tmp_path, stop_after):
    path = tmp_path / "run.ckpt"
    done = subprocess.run([sys.executable, "-c", SIGTERM_SCRIPT.format(here=HERE),
                           str(stop_after), str(path)], capture_output=True, text=True,
                          timeout=120, cwd=HERE)
    assert done.returncode == 0, done.stderr
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    assert len(lines) == 2 and lines[1] == {"terminated": True}, done.stdout
    assert wait_for(lambda: not any(alive(pid) for pid in lines[0]["pids"]), 5)
    whole = pk.calibrate(slow_sphere, **RUN, executor=2)
    resumed = pk.calibrate(slow_sphere, **RUN, executor=2, resume=path)
    assert resumed.x.tobytes() == whole.x.tobytes()
    assert resumed.history.tobytes() == whole.history.tobytes()


# Two threads' calls on the package's pool, at once: the code before broke
# each other's (a KeyError, "Invalid file descriptor", a hang).
THREADS_SCRIPT = textwrap.dedent("""
    import sys, threading
    sys.path.insert(0, {here!r})
    import phytokern as pk
    from test_calibration_processes import slow_sphere, RUN
    settings = [dict(RUN, seed=seed, executor=workers) for seed, workers in ((1, 2), (2, 3))]
    alone = [pk.calibrate(slow_sphere, **s) for s in settings]
    together, errors = [None, None], []
    def run(k):
        try:
            together[k] = pk.calibrate(slow_sphere, **settings[k])
        except BaseException as e:
            errors.append(repr(e))
    for attempt in range(3):
        threads = [threading.Thread(target=run, args=(k,)) for k in (0, 1)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert not errors, errors
        for a, b in zip(alone, together):
            assert a.x.tobytes() == b.x.tobytes() and a.history.tobytes() == b.history.tobytes()
    print("same bits", flush=True)
""")


def test_threads_calling_on_the_shared_pool_take_turns_and_keep_their_bits():
    done = subprocess.run([sys.executable, "-c", THREADS_SCRIPT.format(here=HERE)],
                          capture_output=True, text=True, timeout=300, cwd=HERE)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "same bits\n"


def test_a_run_on_the_shared_pool_inside_another_ones_callback_is_refused():
    def nested(intermediate):
        pk.calibrate(slow_sphere, **RUN, executor=2)

    with pytest.raises(RuntimeError, match="calibrate: called inside another run on the"
                                           " package's pool"):
        pk.calibrate(slow_sphere, **RUN, executor=2, callback=nested)
    # The pool still serves the next run.
    assert pk.calibrate(slow_sphere, **RUN, executor=2).nit == RUN["iterations"]
