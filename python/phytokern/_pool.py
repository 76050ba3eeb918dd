"""Where a calibration's evaluations run: the package's own pool of worker
processes, any concurrent.futures executor, or a dask.distributed Client,
behind one small interface (submit a batch, collect what finished, cancel).

Every task evaluates a batch of positions with the objective that the
worker already holds. The objective travels as bytes of cloudpickle, which
sends by value what the workers cannot import (functions and classes of the
caller's script or notebook, closures, lambdas): the pool sends them to each
worker process once, Dask scatters them once per client and objective, other
executors carry them in every task; each worker loads them once.

The pool's workers are separate interpreters (started once, reused by later
calibrations) that talk to the driver over two pipes each. They ignore
SIGINT, so that Ctrl-C reaches the driver alone, which ends them; they also
end as soon as the driver goes away, even inside an evaluation (a thread of
each watches a third pipe, which only the driver holds open, and whose
child it still is).
"""

from __future__ import annotations

import collections
import concurrent.futures
import hashlib
import os
import pickle
import select
import signal
import struct
import subprocess
import sys
import threading
import time
import traceback
from multiprocessing.connection import wait as _wait_readable

import numpy as np

_HEADER = struct.Struct("<Q")


# -- evaluating a batch (in any worker) ---------------------------------------

def _refusal_types():
    from ._core import RefusedError
    from .plant import PlantError
    return RefusedError, PlantError


def evaluate_batch(objective, X):
    """Evaluates the columns of X (D x b) in order.

    Returns (values, refused, error, seconds): refused lists (column, message)
    of the evaluations that the model refused (their values are +inf); error
    is None or (column, type name, message, traceback text) of the first
    other exception, after which nothing more is evaluated."""
    refusals = _refusal_types()
    count = X.shape[1]
    values = np.full(count, np.inf)
    refused, error = [], None
    started = time.perf_counter()
    for j in range(count):
        try:
            values[j] = float(objective(X[:, j].copy()))
        except refusals as e:
            refused.append((j, f"{type(e).__name__}: {e}"))
        except Exception as e:  # reported with the particle's position
            error = (j, type(e).__name__, str(e), traceback.format_exc())
            break
    return values, refused, error, time.perf_counter() - started


_held = collections.OrderedDict()  # token -> objective, in a worker of another executor
_held_lock = threading.Lock()  # a Dask worker may run tasks on several threads


def _load(payload):
    """The objective from its bytes; ObjectiveLoadError when this process
    cannot load it."""
    try:
        return pickle.loads(payload)
    except Exception as e:
        raise ObjectiveLoadError(f"{type(e).__name__}: {e}") from None


def _held_objective(token, payload):
    with _held_lock:
        objective = _held.get(token)
        if objective is not None:
            _held.move_to_end(token)
            return objective
    objective = _load(payload)
    with _held_lock:
        _held[token] = objective
        while len(_held) > 4:
            _held.popitem(last=False)
    return objective


def _run_pickled(token, payload, X):
    """A task of a process executor or of Dask, with when it ran (the
    worker's time.perf_counter: the machine's monotonic clock)."""
    t0 = time.perf_counter()
    out = evaluate_batch(_held_objective(token, payload), X)
    return out, t0, time.perf_counter()


def _run_object(objective, X):
    """A task of a thread pool (the objective is the caller's own)."""
    t0 = time.perf_counter()
    out = evaluate_batch(objective, X)
    return out, t0, time.perf_counter()


def pack(objective):
    """(bytes, token) of an objective: its cloudpickle bytes, and a digest
    of them that is the same in every process for the same objective.

    Raises what cloudpickle raises when it cannot pickle the objective."""
    import cloudpickle
    payload = cloudpickle.dumps(objective, protocol=pickle.HIGHEST_PROTOCOL)
    # A class sent by value carries an id drawn at random once per process:
    # left out of the digest, so that a checkpoint knows the objective again
    # when the script runs anew.
    named = payload
    trackers = getattr(getattr(cloudpickle, "cloudpickle", None),
                       "_DYNAMIC_CLASS_TRACKER_BY_CLASS", {})
    for tracker in list(trackers.values()):
        mark = tracker.encode()
        if mark in named:
            named = named.replace(mark, b"0" * len(mark))
    return payload, hashlib.sha1(named).hexdigest()


# -- the package's own pool ---------------------------------------------------

def _send(fd, message):
    data = pickle.dumps(message, protocol=pickle.HIGHEST_PROTOCOL)
    view = memoryview(_HEADER.pack(len(data)) + data)
    while view:
        view = view[os.write(fd, view):]


def _receive(fd):
    """A message, or None at the end of the pipe."""
    def exactly(n):
        parts, left = [], n
        while left:
            chunk = os.read(fd, left)
            if not chunk:
                return None
            parts.append(chunk)
            left -= len(chunk)
        return b"".join(parts)
    head = exactly(_HEADER.size)
    if head is None:
        return None
    body = exactly(_HEADER.unpack(head)[0])
    return None if body is None else pickle.loads(body)


def _watch_driver(lifeline_fd, driver):
    """Ends this process when its driver has gone: the lifeline's write end,
    which the driver alone holds, closes with it (for a driver killed by any
    signal), and a worker whose driver ended is another process's child
    (for a write end that a fork of the driver still holds)."""
    watch = select.poll()  # not select(): the fd keeps the driver's number, which may pass 1023
    watch.register(lifeline_fd, select.POLLIN | select.POLLHUP)
    while True:
        ready = watch.poll(500)
        if (ready and not os.read(lifeline_fd, 1)) or os.getppid() != driver:
            os._exit(1)


def worker_main(read_fd, write_fd, lifeline_fd=None, driver=None):
    """A pool worker: evaluates batches until its pipe closes, or at once
    when its driver ends."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    # Not PR_SET_PDEATHSIG: it fires when the driver's thread that started
    # the worker ends, and any of its threads may start the shared pool.
    if lifeline_fd is not None:
        threading.Thread(target=_watch_driver, args=(lifeline_fd, driver), daemon=True,
                         name="phytokern-driver-watch").start()
    # What objectives print goes to stderr: stdout is not the driver's.
    sys.stdout = sys.stderr
    objective = token = unloadable = None
    _send(write_fd, ("ready", os.getpid()))
    while True:
        message = _receive(read_fd)
        if message is None:
            return
        kind = message[0]
        if kind == "path":
            sys.path[:] = message[1]
        elif kind == "objective":
            token, objective, unloadable = message[1], None, None
            try:
                objective = _load(message[2])
            except ObjectiveLoadError as e:
                unloadable = str(e)
        elif kind == "run":
            _, task, want, X = message
            if unloadable is not None:
                _send(write_fd, ("unloadable", unloadable))
                continue
            if want != token or objective is None:
                _send(write_fd, ("broken", "the worker holds no objective for this task"))
                continue
            t0 = time.perf_counter()
            out = evaluate_batch(objective, X)
            _send(write_fd, ("done", task, out, t0, time.perf_counter()))
        elif kind == "ping":
            _send(write_fd, ("done", message[1], (np.empty(0), [], None, 0.0),
                             time.perf_counter(), time.perf_counter()))


class _Worker:
    def __init__(self, package_parent):
        to_worker_r, to_worker_w = os.pipe()
        from_worker_r, from_worker_w = os.pipe()
        lifeline_r, lifeline_w = os.pipe()
        code = (f"import sys; sys.path.insert(0, {package_parent!r}); "
                "from phytokern import _pool; "
                f"_pool.worker_main({to_worker_r}, {from_worker_w}, {lifeline_r}, {os.getpid()})")
        try:
            self.process = subprocess.Popen([sys.executable, "-c", code],
                                            pass_fds=(to_worker_r, from_worker_w, lifeline_r),
                                            stdin=subprocess.DEVNULL, close_fds=True)
        except BaseException:
            for fd in (to_worker_w, from_worker_r, lifeline_w):
                os.close(fd)
            raise
        finally:
            for fd in (to_worker_r, from_worker_w, lifeline_r):
                os.close(fd)
        self.write_fd, self.read_fd = to_worker_w, from_worker_r
        # Never written: the worker ends when it closes.
        self.lifeline_fd = lifeline_w
        self.token = None
        self.tasks = collections.deque()  # sent to it, in order: it runs the first
        self.ready = False

    def fileno(self):
        return self.read_fd

    def close_pipes(self):
        for fd in (self.write_fd, self.read_fd):
            if fd >= 0:
                try:
                    os.close(fd)
                except OSError:
                    pass
        self.write_fd = self.read_fd = -1

    def close_lifeline(self):
        if self.lifeline_fd >= 0:
            try:
                os.close(self.lifeline_fd)
            except OSError:
                pass
        self.lifeline_fd = -1


class WorkerLost(RuntimeError):
    """A worker process ended while it held a task."""


class ObjectiveLoadError(WorkerLost):
    """A worker could not load the objective from its bytes (a module it
    names is not there, or its own loading code failed): the message is the
    worker's error."""


class Pool:
    """Worker processes of this package, started once and reused."""

    kind = "local pool"
    depth = 2

    def __init__(self, workers: int):
        import phytokern
        parent = os.path.dirname(os.path.dirname(os.path.abspath(phytokern.__file__)))
        self.workers = workers
        self._all = []
        try:
            for _ in range(workers):
                self._all.append(_Worker(parent))
            for w in self._all:
                message = _receive(w.read_fd)
                if message is None or message[0] != "ready":
                    raise RuntimeError("a calibration worker process did not start"
                                       " (its error is on stderr above)")
                w.ready = True
            for w in self._all:
                _send(w.write_fd, ("path", list(sys.path)))
        except BaseException:
            self.terminate()
            raise
        self._queue = collections.deque()  # tasks waiting for an idle worker
        self._payloads = {}
        self._next = 0
        self.task_cost = None

    @property
    def alive(self):
        return bool(self._all) and all(w.process.poll() is None for w in self._all)

    def pids(self):
        return [w.process.pid for w in self._all]

    # The driver's side ------------------------------------------------------

    def prepare(self, payload, token, objective=None):
        self._payloads = {token: payload}
        self._token = token

    def _start(self, w, task, X):
        if w.token != self._token:
            _send(w.write_fd, ("objective", self._token, self._payloads[self._token]))
            w.token = self._token
        w.tasks.append(task)
        if X is None:
            _send(w.write_fd, ("ping", task))
        else:
            _send(w.write_fd, ("run", task, self._token, X))

    def submit(self, X):
        """Queues a batch; returns its task number."""
        self._next += 1
        task = self._next
        # A worker holds its next task while it runs one: no wait between them.
        idle = min(self._all, key=lambda w: len(w.tasks))
        if len(idle.tasks) < 2:
            self._start(idle, task, X)
        else:
            self._queue.append((task, X))
        return task

    def collect(self, timeout):
        """[(task, (values, refused, error, seconds), t0, t1)] of the tasks
        that finished, waiting at most timeout seconds for the first."""
        busy = [w for w in self._all if w.tasks]
        if not busy:
            return []
        done = []
        for w in _wait_readable(busy, timeout):
            message = _receive(w.read_fd)
            if message is not None and message[0] == "unloadable":
                raise ObjectiveLoadError(message[1])
            if message is None or message[0] == "broken":
                why = ("ended with status " + str(w.process.wait(timeout=5))
                       if message is None else message[1])
                raise WorkerLost(f"a calibration worker process (pid {w.process.pid}) {why}")
            _, task, out, t0, t1 = message
            w.tasks.popleft()
            done.append((task, out, t0, t1))
            if self._queue:
                self._start(w, *self._queue.popleft())
        return done

    def cancel(self):
        """Drops the queued tasks and waits (a second at most) for the
        running ones; False when they did not end."""
        self._queue.clear()
        deadline = time.monotonic() + 1.0
        try:
            while any(w.tasks for w in self._all):
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.collect(min(left, 0.1))
        except WorkerLost:
            return False
        return True

    def measure_task_cost(self, rounds=5):
        """(the median round trip of an empty task, one at a time; the
        driver's time per empty task when many are in flight), in seconds."""
        if self.task_cost is None:
            def ping(w):
                self._next += 1
                w.tasks.append(self._next)
                _send(w.write_fd, ("ping", self._next))
            times = []
            for k in range(rounds + 1):
                t = time.perf_counter()
                ping(self._all[k % len(self._all)])
                while not self.collect(1.0):
                    pass
                times.append(time.perf_counter() - t)
            count = 0
            t = time.perf_counter()
            for _ in range(4):
                for w in self._all:
                    ping(w)
                    count += 1
            while any(w.tasks for w in self._all):
                self.collect(1.0)
            self.task_cost = (float(np.median(times[1:])), (time.perf_counter() - t) / count)
        return self.task_cost

    def terminate(self):
        """Ends every worker now (SIGTERM, then SIGKILL after 0.3 s) and waits for them."""
        for w in self._all:
            w.close_pipes()
            w.close_lifeline()
            if w.process.poll() is None:
                try:
                    w.process.terminate()
                except OSError:
                    pass
        deadline = time.monotonic() + 0.3
        for w in self._all:
            try:
                w.process.wait(timeout=max(0.0, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                w.process.kill()
                w.process.wait()
        self._all = []

    def close(self):
        """Ends the workers as their pipes close (they finish their task first)."""
        for w in self._all:
            w.close_pipes()
        for w in self._all:
            try:
                w.process.wait(timeout=2)
            except subprocess.TimeoutExpired:
                w.process.kill()
                w.process.wait()
            w.close_lifeline()
        self._all = []


# -- other executors ----------------------------------------------------------

class Futures:
    """A concurrent.futures executor of the caller's."""

    def __init__(self, executor):
        self.executor = executor
        self.threads = isinstance(executor, concurrent.futures.ThreadPoolExecutor)
        self.depth = 2
        self.kind = "thread pool" if self.threads else type(executor).__name__
        self.workers = getattr(executor, "_max_workers", None) or os.cpu_count() or 1
        self._running = {}
        self._next = 0
        self.task_cost = None

    def prepare(self, payload, token, objective=None):
        self._payload, self._token, self._objective = payload, token, objective

    def _submit(self, X):
        if self.threads:
            return self.executor.submit(_run_object, self._objective, X)
        return self.executor.submit(_run_pickled, self._token, self._payload, X)

    def submit(self, X):
        self._next += 1
        f = self._submit(X)
        self._running[f] = self._next
        return self._next

    def collect(self, timeout):
        if not self._running:
            return []
        done, _ = concurrent.futures.wait(list(self._running), timeout=timeout,
                                          return_when=concurrent.futures.FIRST_COMPLETED)
        out = []
        for f in done:
            task = self._running.pop(f)
            out.append((task, *f.result()))
        return out

    def cancel(self):
        for f in self._running:
            f.cancel()
        concurrent.futures.wait(list(self._running), timeout=1.0)
        self._running.clear()
        return True

    def measure_task_cost(self, rounds=5):
        if self.task_cost is None:
            times = []
            empty = np.empty((1, 0))
            for _ in range(rounds + 1):
                t = time.perf_counter()
                self._submit(empty).result()
                times.append(time.perf_counter() - t)
            count = 4 * self.workers
            t = time.perf_counter()
            concurrent.futures.wait([self._submit(empty) for _ in range(count)])
            self.task_cost = (float(np.median(times[1:])), (time.perf_counter() - t) / count)
        return self.task_cost


_scattered = {}  # (client id, token) -> the objective's future on that cluster

# Client.submit reads the source of the function that called it, for the
# dashboard, on every call: this one is short (the driver's loop, as the
# caller, took a third of its time).
def _dask_submit(client, *args, **kwargs):
    return client.submit(*args, **kwargs)


class Dask:
    """A dask.distributed Client: the objective's bytes are scattered to
    every worker once per client and objective."""

    kind = "Dask"
    depth = 1  # tasks per worker kept in flight before part batches are sent

    def __init__(self, client):
        import queue
        self.client = client
        self.workers = max(1, sum(client.nthreads().values()))
        self._running = {}
        self._next = 0
        # Futures that ended, put there by the client's own thread.
        self._finished = queue.Queue()
        self._empty = queue.Empty
        self.task_cost = None

    def prepare(self, payload, token, objective=None):
        key = (self.client.id, token)
        future = _scattered.get(key)
        if future is None or future.status != "finished":
            future = self.client.scatter(payload, broadcast=True, hash=False)
            _scattered[key] = future
        self._token, self._payload = token, future

    def submit(self, X):
        self._next += 1
        f = _dask_submit(self.client, _run_pickled, self._token, self._payload, X, pure=False)
        self._running[f.key] = (self._next, f)
        f.add_done_callback(self._finished.put)
        return self._next

    def collect(self, timeout):
        if not self._running:
            return []
        try:
            done = [self._finished.get(timeout=timeout)]
        except self._empty:
            return []
        while True:
            try:
                done.append(self._finished.get_nowait())
            except self._empty:
                break
        done = [f for f in done if f.key in self._running]
        for f in done:
            if f.status == "error":
                raise f.exception()
        # The results of every task that ended, in one round trip.
        results = self.client.gather(done)
        out = []
        for f, result in zip(done, results):
            task, _ = self._running.pop(f.key)
            out.append((task, *result))
        return out

    def cancel(self):
        futures = [f for _, f in self._running.values()]
        if futures:
            self.client.cancel(futures)
        self._running.clear()
        return True

    def measure_task_cost(self, rounds=5):
        if self.task_cost is None:
            times = []
            empty = np.empty((1, 0))
            for _ in range(rounds + 1):
                t = time.perf_counter()
                self.client.submit(_run_pickled, self._token, self._payload, empty,
                                   pure=False).result()
                times.append(time.perf_counter() - t)
            count = 4 * self.workers
            t = time.perf_counter()
            self.client.gather([self.client.submit(_run_pickled, self._token, self._payload, empty,
                                                   pure=False) for _ in range(count)])
            self.task_cost = (float(np.median(times[1:])), (time.perf_counter() - t) / count)
        return self.task_cost
