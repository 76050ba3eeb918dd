"""The host's workspace from Python: results kept in the host, arguments by
reference updated in place, copies on request, and the host's refusals."""

import numpy as np
import pytest

import phytokern as pk
from phytokern import Var, workspace as ws
from conftest import assert_bits_equal, source_path

SMALL = source_path("examples", "simulation", "small-plant.json")


@pytest.fixture(autouse=True)
def empty_workspace():
    ws.clear()
    yield
    ws.clear()


def qorg_args(plant, O, V, W, Q, R, T, n=1):
    return [float(n), float(plant.P), 0.3, np.ones((1, plant.N)), O, plant.weights(),
            V, W, Q, R, T]


def test_results_kept_in_the_host_are_the_results_of_call():
    plant = pk.Plant.load(SMALL)
    args = plant.topo_args()
    expected = pk.call("topo", *args)
    ws.call("topo", *args, results=["U", "", "W", "O"])
    assert ws.names() == ["O", "U", "W"]
    for name, e in zip(["U", "W", "O"], [expected[0], expected[2], expected[3]]):
        assert_bits_equal(ws.get(name), e, name)


def test_arguments_by_reference_are_updated_in_place():
    plant = pk.Plant.load(SMALL)
    N, P = plant.N, plant.P
    U, V, W, O = pk.call("topo", *plant.topo_args())
    zeros = [np.zeros((7, P, N, N), order="F"), np.zeros((P, N, N, N)), np.zeros((7, P, N))]
    by_value = pk.call("qorg", *qorg_args(plant, O, V[..., 0], W[..., 0], *zeros))
    for name, value in zip("QRT", zeros):
        ws.store(name, value)
    ws.store("O", O)
    ws.store("Q0", zeros[0])
    # A copy leaves its variable as it was, whatever the call writes.
    ws.call("qorg", *qorg_args(plant, Var("O"), V[..., 0], W[..., 0], Var("Q0", copy=True),
                               Var("R"), Var("T")), results=["", "", ""])
    assert np.array_equal(ws.get("Q0"), zeros[0])
    ws.call("qorg", *qorg_args(plant, Var("O"), V[..., 0], W[..., 0], Var("Q"), Var("R"),
                               Var("T")), results=["Q", "R", "T"])
    for name, e in zip("QRT", by_value):
        assert_bits_equal(ws.get(name), e, name)
    assert not np.any(zeros[0])  # the stored array was copied in


def test_refusals_bind_nothing():
    plant = pk.Plant.load(SMALL)
    args = plant.topo_args()
    with pytest.raises(pk.RefusedError, match="missing"):
        ws.call("topo", *args[:16], Var("missing"), *args[17:], results=["U", "V", "W", "O"])
    with pytest.raises(pk.RefusedError):
        ws.call("topo", *args[:18], results=["U", "V", "W", "O"])
    assert ws.names() == []
    with pytest.raises(KeyError, match="no workspace variable \"U\""):
        ws.get("U")
    with pytest.raises(TypeError, match="workspace_call"):
        pk.call("topo", Var("U"))
    with pytest.raises(TypeError):
        ws.store("x", Var("y"))
    ws.store("x", 1.5)
    ws.store("s", "text")
    assert ws.get("x").shape == (1, 1) and ws.get("s") == "text"
    assert ws.remove("x", "nothing") == 1 and ws.names() == ["s"]


def test_simulate_leaves_the_workspace_as_it_found_it():
    ws.store("mine", np.arange(6.0).reshape(2, 3))
    pk.simulate(pk.Plant.load(SMALL))
    plant = pk.Plant.load(SMALL)
    plant.sizes.r0 = [0.0, 0.0]  # divisions by zero: infinities, not a refusal
    pk.simulate(plant)
    assert ws.names() == ["mine"]
    assert np.array_equal(ws.get("mine"), np.arange(6.0).reshape(2, 3))
