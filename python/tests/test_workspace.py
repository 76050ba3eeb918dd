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
    plant.sizes.r0 = [0.0, 0.0]  # divisions by zero: refused before any call
    with pytest.raises(pk.PlantError, match="sizes.r0"):
        pk.simulate(plant)
    assert ws.names() == ["mine"]
    assert np.array_equal(ws.get("mine"), np.arange(6.0).reshape(2, 3))


NOT_STR = [
    (lambda: ws.store(b"\xff", 1.0), "name: a str expected, not bytes"),
    (lambda: ws.store(1, 1.0), "name: a str expected, not int"),
    (lambda: ws.get(b"x"), "name: a str expected"),
    (lambda: ws.remove(b"x"), "name: a str expected"),
    (lambda: Var(b"x"), "name: a str expected"),
    (lambda: ws.call("topo", 1.0, results=[b"U"]), r"results\[0\]: a str expected"),
    (lambda: ws.call("topo", 1.0, results="U"), "results: a list of str expected"),
    (lambda: ws.call(b"topo", 1.0, results=[]), "function: a str expected"),
    (lambda: pk.call(b"topo", 1.0), "function: a str expected"),
    (lambda: pk.call("topo", 1.0, build=b"linux"), "build: a str expected"),
]


@pytest.mark.parametrize("action, message", NOT_STR)
def test_names_are_str_only(action, message):
    with pytest.raises(TypeError, match=message):
        action()
    assert ws.names() == []


def test_names_keep_their_characters_and_simulate_leaves_stray_variables():
    # Names as distinct str, and names a simulation could have picked for its own.
    stray = {"é": 1.0, "ü": 2.0, "Q": 3.0, "T": 4.0, "sim1/Q": 5.0, "O\x00x": 6.0}
    stray.update({f"sim{k}/Q": float(k) for k in range(2, 1000)})
    for name, value in stray.items():
        ws.store(name, value)
    assert ws.names() == sorted(stray, key=lambda n: n.encode())
    reference = pk.simulate(pk.Plant.load(SMALL))
    for _ in range(2):
        again = pk.simulate(pk.Plant.load(SMALL))
        for a, e in zip(again.state(), reference.state()):
            assert_bits_equal(a, e, "simulate beside stray variables")
    assert ws.names() == sorted(stray, key=lambda n: n.encode())
    for name, value in stray.items():
        assert ws.get(name)[0, 0] == value, name


# Views whose data are one real: the host would need their full size.
VIEWS = [
    (np.broadcast_to(np.zeros(1), (1, 2 ** 28)), pk.RefusedError, "stack full"),
    (np.broadcast_to(np.zeros(1), (2 ** 20, 2 ** 20, 2 ** 19)), pk.RefusedError, "stack full"),
    (np.broadcast_to(np.zeros(1), (1, 2 ** 31)), ValueError, "a dimension above 2147483647"),
]


@pytest.mark.parametrize("view, error, match", VIEWS, ids=["2GB", "2**62B", "wide"])
def test_views_too_large_for_the_stack_are_refused_before_a_copy(view, error, match):
    tracemalloc = pytest.importorskip("tracemalloc")
    plant = pk.Plant.load(SMALL)
    args = plant.topo_args()
    attempts = [
        lambda: ws.store("big", view),
        lambda: pk.call("topo", *args[:5], view, *args[6:]),
        lambda: ws.call("topo", *args[:5], view, *args[6:], results=["", "", "", ""]),
    ]
    for attempt in attempts:
        tracemalloc.start()
        try:
            with pytest.raises(error, match=match):
                attempt()
            peak = tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()
        assert peak < 64 << 20, f"{peak} bytes allocated before the refusal"
    assert ws.names() == []
    # A view that fits is copied and stored as the array it shows.
    small = np.broadcast_to(np.arange(3.0), (4, 3))
    ws.store("small", small)
    assert np.array_equal(ws.get("small"), small)
