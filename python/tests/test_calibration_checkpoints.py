"""Checkpoints read back only when verified: a damaged, crafted, foreign or
hostile file is refused with CheckpointError naming why, in bounded memory
and time, and runs writing one path leave it whole."""

import concurrent.futures
import io
import json
import os
import subprocess
import sys
import textwrap
import threading
import zipfile
import zlib

import numpy as np
import pytest

import checkpoint_fuzz as fuzz
from phytokern import _checkpoint, calibration
from phytokern.calibration import CheckpointError

HERE = os.path.dirname(os.path.abspath(__file__))
BOX = [(-1.0, 1.0)] * fuzz.D


def resume(path, **options):
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        return calibration.calibrate(fuzz.sphere, BOX, executor=pool, resume=path,
                                     **{**fuzz.RUN, **options})


@pytest.fixture(scope="module")
def original(tmp_path_factory):
    """(path, bytes, what it reads as) of a checkpoint after the third of six iterations."""
    path = str(tmp_path_factory.mktemp("original") / "run.ckpt")
    fuzz.write_original(path)
    with open(path, "rb") as f:
        data = f.read()
    return path, data, fuzz.read(path)


def crafted(original, path, edit):
    """The original's content edited, written with its checksum made right."""
    settings, counts, states = original[2]
    settings, counts = json.loads(json.dumps(settings)), json.loads(json.dumps(counts))
    states = [{name: np.copy(value) for name, value in s.items()} for s in states]
    edit(settings, counts, states)
    _checkpoint.write(path, settings, counts, states)
    return path


def at(k, name, change):
    """An edit of start k's value `name`: change(value) gives the new one."""
    def edit(settings, counts, states):
        states[k][name] = change(states[k][name])
    return edit


def put(index, value):
    def change(a):
        a = np.array(a, dtype=np.float64)
        a[index] = value
        return a
    return change


def setting(key, value, where=None):
    def edit(settings, counts, states):
        if where is None:
            settings[key] = value
        else:
            settings[key][where] = value
    return edit


def count(key, value):
    def edit(settings, counts, states):
        counts[key] = value
    return edit


# Files whose checksum holds but whose values no run of the settings writes:
# each resumed before (to another result, reported as success) or raised
# IndexError.
@pytest.mark.parametrize("edit, reason", [
    (at(0, "X", put((0, 0), np.nan)), "start 0's positions are not all finite"),
    (at(1, "X", put((1, 2), 1.5)), "start 1's positions are not all within the bounds"),
    (at(0, "best_positions", put((0, 1), -7.0)), "start 0's positions are not all within"),
    (at(0, "V", put((0, 0), 0.5)), "start 0's velocities are not all within the largest step"),
    (at(0, "it", lambda it: -1), "start 0's iteration is -1, not from 1 to the horizon 6"),
    (at(1, "it", lambda it: 7), "start 1's iteration is 7, not from 1 to the horizon 6"),
    (at(0, "X", lambda X: X[:, :4]), "start 0's X is <f8 of shape (2, 4), not <f8 of shape (2, 5)"),
    (at(1, "history", lambda h: h.astype(np.float32)), "start 1's history is <f4 of shape (3,)"),
    (at(0, "g", lambda g: 5), "start 0's best particle is 5, not from 0 to 4"),
    (at(0, "clock", lambda c: c + 1), "start 0's clock is not the one its seed gives"),
    (at(0, "history", lambda h: np.array([h[-1] - 1, *h[1:]])),
     "start 0's history is not its best value after each iteration"),
    (at(1, "fb", put((0, 3), np.nan)), "start 1's best values hold NaN or -inf"),
    (count("nrefused", -1), "its count of refusals is -1, not a whole number from 0"),
    (count("nonfinite", 10**6), "its count of values not finite is 1000000, not a whole number"),
    (setting("iterations", 0), "its setting iterations is 0, not a whole number from 1"),
    (setting("lower", "x", 0), "a lower bound is 'x', not a real"),
    (setting("seed", "-3"), "its seed is '-3', not a whole number from 0 to 2**64 - 1"),
])
def test_a_crafted_checkpoint_is_refused_naming_what_no_run_writes(original, tmp_path, edit,
                                                                   reason):
    path = crafted(original, str(tmp_path / "crafted.ckpt"), edit)
    with pytest.raises(CheckpointError) as refused:
        resume(path)
    assert str(refused.value).startswith(f"resume: {path} is not a checkpoint of this run: ")
    assert reason in str(refused.value)


def rebuilt(original, edit):
    members = fuzz.entries(original[1])
    edit(members)
    return fuzz.build(members)


def named(members, name):
    return next(m for m in members if m.name == name + ".npy")


def swap_data(a, b):
    def edit(members):
        x, y = named(members, a), named(members, b)
        x.name, y.name = y.name, x.name
    return edit


def declared(name, size):
    def edit(members):
        named(members, name).size = size
    return edit


def flip_in(name):
    def edit(members):
        m = named(members, name)
        m.raw = m.raw[:-3] + bytes([m.raw[-3] ^ 4]) + m.raw[-2:]
    return edit


def old_version(original):
    """What the code before the checksum wrote: np.savez, format 1, no checksum."""
    settings, counts, states = original[2]
    arrays = {"settings": np.array(json.dumps({**settings, "format": "phytokern-calibration-1"})),
              "counts": np.array(json.dumps(counts))}
    for k, s in enumerate(states):
        arrays.update({f"start{k}.{n}": np.asarray(v) for n, v in s.items()})
    buffer = io.BytesIO()
    np.savez(buffer, **arrays)
    return buffer.getvalue()


# Damaged and foreign files: each gave a raw BadZipFile or resumed before.
@pytest.mark.parametrize("make, reason", [
    (lambda o: o[1][:len(o[1]) // 2], "not a zip archive"),
    (lambda o: o[1][:-1], "not a zip archive"),
    (lambda o: b"not a checkpoint\n", "not a zip archive"),
    (lambda o: rebuilt(o, flip_in("start0.X")), "Bad CRC-32 for file 'start0.X.npy'"),
    (lambda o: rebuilt(o, swap_data("start0.X", "start0.V")),
     "its checksum does not match its contents"),
    (lambda o: rebuilt(o, declared("start1.history", 12)), "its archive is damaged"),
    (lambda o: rebuilt(o, declared("start1.history", 1 << 30)),
     "its member start1.history declares 1073741824 bytes, more than the 1072 a run of these"
     " settings writes"),
    (lambda o: rebuilt(o, lambda ms: ms.append(ms[0])), "its archive holds 'settings.npy' twice"),
    (lambda o: rebuilt(o, lambda ms: ms.pop(5)), "its archive lacks members a run writes"),
    (old_version, "it was written by an earlier version (phytokern-calibration-1), which kept no"
                  " checksum to verify it by: run the calibration again"),
])
def test_a_damaged_or_foreign_file_is_refused(original, tmp_path, make, reason):
    path = str(tmp_path / "bad.ckpt")
    with open(path, "wb") as f:
        f.write(make(original))
    with pytest.raises(CheckpointError, match="not a checkpoint of this run") as refused:
        resume(path)
    assert reason in str(refused.value)


def test_a_checkpoint_read_back_resumes_where_it_stopped(original, tmp_path):
    # The members' order is not part of the content.
    path = str(tmp_path / "reordered.ckpt")
    with open(path, "wb") as f:
        f.write(rebuilt(original, lambda ms: ms.reverse()))
    assert fuzz.same(fuzz.read(path), original[2])
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        whole = calibration.calibrate(fuzz.sphere, BOX, executor=pool, **fuzz.RUN)
    again = resume(path)
    assert again.x.tobytes() == whole.x.tobytes() and again.history.tobytes() == \
        whole.history.tobytes()


HOSTILE_SCRIPT = textwrap.dedent("""
    import resource, sys
    sys.path.insert(0, {here!r})
    limit = {limit}
    if limit:
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    import checkpoint_fuzz as fuzz
    from phytokern.calibration import CheckpointError
    from test_calibration_checkpoints import resume
    try:
        resume(sys.argv[1])
    except CheckpointError as e:
        print(e)
""")


def hostile(original, tmp_path, kind):
    path = str(tmp_path / f"{kind}.ckpt")
    if kind == "fifo":
        os.mkfifo(path)
        return path
    members = fuzz.entries(original[1])
    history = named(members, "start0.history")
    # 4 MB that inflate to 4 GiB, behind a header that declares them: the
    # code before inflated them whole before it compared any setting.
    size = (1 << 32) - (1 << 20)
    header = b"\x93NUMPY\x01\x00" + b"v\x00" + \
        f"{{'descr': '<f8', 'fortran_order': False, 'shape': ({(size - 128) // 8},), }}" \
        .encode().ljust(117) + b"\n"
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    history.raw = c.compress(header) + c.flush(zlib.Z_FULL_FLUSH) + fuzz.bomb(size)
    history.method, history.size, history.crc = zipfile.ZIP_DEFLATED, size + len(header), 0
    with open(path, "wb") as f:
        f.write(fuzz.build(members))
    assert os.path.getsize(path) < 8 << 20
    return path


# In a child process of bounded memory and time: the code before was killed
# by the limit (MemoryError) on the bomb and waited for ever on the FIFO.
@pytest.mark.parametrize("kind, reason", [
    ("bomb", "its member start0.history declares 4293918848 bytes, more than the 1072 a run of"
             " these settings writes"),
    ("fifo", "it is not a regular file"),
])
def test_a_hostile_file_is_refused_within_bounded_memory_and_time(original, tmp_path, kind,
                                                                  reason):
    path = hostile(original, tmp_path, kind)
    # The host's stack takes 1 GiB of address space from the start. The
    # sanitizers' runtimes reserve far more address space than they use, so
    # there only the time is bounded.
    sanitized = "libasan" in os.environ.get("LD_PRELOAD", "")
    script = HOSTILE_SCRIPT.format(here=HERE, limit=None if sanitized else 2 << 30)
    done = subprocess.run([sys.executable, "-c", script, path], capture_output=True, text=True,
                          timeout=60, cwd=HERE)
    assert done.returncode == 0, done.stderr
    assert f"resume: {path} is not a checkpoint of this run: {reason}" in done.stdout


def test_mutated_checkpoints_are_refused_or_read_back_whole(original, tmp_path):
    refused, same, resumed, faults = fuzz.run(2000, 20240601, original[1], str(tmp_path))
    assert not faults, list(faults)
    # Every end of the oracle was met.
    assert refused > 1000 and same > 50 and resumed > 5, (refused, same, resumed)


def test_runs_writing_one_checkpoint_leave_it_whole(tmp_path):
    path = str(tmp_path / "shared.ckpt")
    results, errors = {}, []

    def run(seed):
        try:
            with concurrent.futures.ThreadPoolExecutor(1) as pool:
                results[seed] = calibration.calibrate(
                    fuzz.sphere, BOX, executor=pool, checkpoint=path,
                    **{**fuzz.RUN, "iterations": 60, "seed": seed})
        except Exception as e:
            errors.append(e)

    threads = [threading.Thread(target=run, args=(seed,)) for seed in (1, 2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors
    assert os.listdir(tmp_path) == ["shared.ckpt"]
    # The last writer's checkpoint, whole: it resumes to that run's result.
    seed = int(fuzz.read(path)[0]["seed"])
    again = resume(path, iterations=60, seed=seed)
    assert again.x.tobytes() == results[seed].x.tobytes()
