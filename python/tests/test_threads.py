"""Simulations from several threads at once: they share the host's one
stack, so one that does not fit beside those running waits for them, and a
refusal says the stack is shared and how to size it."""

import threading
import time

import numpy as np
import pytest

import phytokern as pk
from phytokern import workspace as ws
from conftest import assert_bits_equal

SHARED = "is shared by the workspace and every running simulation"


@pytest.fixture(autouse=True)
def default_stack():
    ws.clear()
    yield
    ws.clear()
    assert ws.set_stack_bytes(ws.max_stack_bytes())


def run_threads(plant, threads=8, rounds=3):
    """Each thread simulates the plant `rounds` times; returns (results, errors)."""
    results, errors = [], []
    lock = threading.Lock()
    start = threading.Barrier(threads)

    def work():
        start.wait()
        for _ in range(rounds):
            try:
                r = pk.simulate(plant)
            except (pk.RefusedError, pk.PlantError) as e:
                with lock:
                    errors.append(str(e))
            else:
                with lock:
                    results.append(r)

    pool = [threading.Thread(target=work) for _ in range(threads)]
    for t in pool:
        t.start()
    for t in pool:
        t.join(timeout=600)
    assert not any(t.is_alive() for t in pool)
    return results, errors


@pytest.mark.parametrize("room", [None, 2.5], ids=["default-stack", "room-for-two"])
def test_eight_threads_of_three_simulations(room):
    plant = pk.Plant()
    reference = pk.simulate(plant)
    if room:
        assert ws.set_stack_bytes(int(room * plant.stack_bytes))
    results, errors = run_threads(plant)
    for message in errors:
        assert SHARED in message and "set_stack_bytes" in message, message
    assert len(results) + len(errors) == 24
    assert not errors, errors[0]
    for r in results:
        for a, e in zip(r.state(), reference.state()):
            assert_bits_equal(a, e, "a simulation beside others")
    assert ws.names() == [] and pk._core.stack_state()[2] == 0


def test_a_simulation_that_cannot_fit_is_refused_at_once():
    plant = pk.Plant()
    # Below what the plant needs on an empty stack: the plant's own fault.
    assert ws.set_stack_bytes(plant.stack_bytes // 2)
    with pytest.raises(pk.PlantError, match="needs [0-9]+ MB of the host's stack, which holds"):
        pk.simulate(plant)
    # Room enough, but the workspace holds most of it.
    assert ws.set_stack_bytes(plant.stack_bytes * 2)
    ws.store("large", np.zeros((plant.stack_bytes // 8 + 1000, 1)))
    with pytest.raises(pk.RefusedError) as refused:
        pk.simulate(plant)
    assert SHARED in str(refused.value) and "needs" in str(refused.value)
    assert ws.names() == ["large"]
    ws.remove("large")
    pk.simulate(plant)


def test_a_wait_longer_than_its_timeout_is_refused():
    plant = pk.Plant()
    reference = pk.simulate(plant)
    # Room for one simulation: while another thread's runs, a second waits.
    assert ws.set_stack_bytes(int(plant.stack_bytes * 1.5))
    stop = threading.Event()

    def busy():
        while not stop.is_set():
            pk.simulate(plant)

    runner = threading.Thread(target=busy)
    runner.start()
    refused, ran = [], []
    try:
        for _ in range(200):
            while pk._core.stack_state()[2] == 0:
                pass
            try:
                ran.append(pk.simulate(plant, timeout=0.001))
            except pk.RefusedError as e:
                refused.append(str(e))
    finally:
        stop.set()
        runner.join()
    assert refused, "no simulation waited"
    for message in refused:
        assert message.startswith("simulate: waited 0.001") and SHARED in message, message
    for r in ran:
        assert_bits_equal(r.totals, reference.totals, "a simulation after a wait")
    with pytest.raises(ValueError, match="timeout"):
        pk.simulate(plant, timeout=-1)
