"""phytokern.call against phytokern-call: the same results bit for bit on
every shipped request of both builds, the same refusals with the host's
messages, and the argument layouts a NumPy caller may hand in."""

import glob
import json

import numpy as np
import pytest

import phytokern as pk
from conftest import (assert_bits_equal, decode_value, load_request, run_json, source_path)

REQUEST_FOLDERS = ("tests/requests", "examples/params")
REQUESTS = sorted(p for folder in REQUEST_FOLDERS
                  for p in glob.glob(source_path(folder, "*.json")))


def call_request(request):
    args = [decode_value(v) for v in request["args"]]
    return pk.call(request["function"], *args, build=request["build"],
                   seed=request.get("seed"), results=request.get("results"))


def test_requests_are_found():
    folders = {p.split("/")[-2] for p in REQUESTS}
    assert len(REQUESTS) >= 25 and {"requests", "params"} <= folders


@pytest.mark.parametrize("path", REQUESTS, ids=lambda p: "/".join(p.split("/")[-2:]))
def test_call_matches_phytokern_call(path, phytokern_call):
    request = load_request(path)
    with open(path, encoding="utf-8") as f:
        status, out, err = run_json([phytokern_call], f.read())
    if status == 2:
        # A request phytokern-call finds malformed is refused before the host runs.
        with pytest.raises((ValueError, TypeError)):
            call_request(request)
        return
    if status == 1:
        message = err.strip().removeprefix("phytokern-call: ")
        with pytest.raises(pk.RefusedError) as refused:
            call_request(request)
        assert str(refused.value).replace("\n", " ") == message
        return
    assert status == 0, err
    expected = [decode_value(v) for v in json.loads(out)["results"]]
    results = call_request(request)
    assert isinstance(results, tuple) and len(results) == len(expected)
    for k, (a, e) in enumerate(zip(results, expected)):
        assert_bits_equal(a, e, f"result {k + 1}")
        assert a.flags.f_contiguous


def small_topo_args():
    return pk.Plant.load(source_path("examples", "simulation", "small-plant.json")).topo_args()


def test_orders_and_shapes_of_arguments():
    args = small_topo_args()
    reference = pk.call("topo", *args)
    # C-ordered and strided copies of the same arrays, numbers as 1 x 1
    # arrays, and ints, give the same results.
    variants = [
        [np.ascontiguousarray(a) if isinstance(a, np.ndarray) else a for a in args],
        [np.array(a, order="C")[::1] if isinstance(a, np.ndarray) else np.array([[a]]) for a in args],
        [np.asarray(a).astype(np.int64) if np.all(np.asarray(a) == np.round(a)) else a
         for a in args],
    ]
    strided = list(args)
    wide = np.zeros((strided[16].shape[0] * 2,) + strided[16].shape[1:])
    wide[::2] = strided[16]
    strided[16] = wide[::2]
    assert not strided[16].flags.f_contiguous
    variants.append(strided)
    for variant in variants:
        for a, b in zip(pk.call("topo", *variant), reference):
            assert_bits_equal(a, b, "topo result")
    # A vector is the column it is.
    row = [a.ravel() if isinstance(a, np.ndarray) and a.shape[0] == 1 else a for a in args]
    for a, b in zip(pk.call("topo", *row), reference):
        assert_bits_equal(a, b, "topo result from vectors")


def test_results_keep_trailing_singleton_dimensions():
    plant = pk.Plant.load(source_path("examples", "simulation", "small-plant.json"))
    plant.topo.N = 1
    plant.amounts.q = plant.amounts.q[:1]
    U, V, W, O = pk.call("topo", *plant.topo_args())
    P = plant.P
    assert U.shape == (P, 1, 1, 1, P, 1)
    assert V.shape == (P, 1, 1, 1, 1)
    assert W.shape == (P, 1, 1, 1)
    assert O.shape == (8, P, 1, 1, 1, P, 1)
    # Results read back in as arguments keep their layout.
    T = np.zeros((7, P, 1, 1), order="F")
    again = pk.call("qorg", 1.0, float(P), 0.3, np.ones((1, 1)), O, plant.weights(),
                    V[..., 0], W[..., 0], T, np.zeros((P, 1, 1, 1)), np.zeros((7, P, 1)))
    assert [a.shape for a in again] == [(7, P, 1, 1), (P, 1, 1, 1), (7, P, 1)]


def test_arguments_are_not_changed():
    args = small_topo_args()
    copies = [np.array(a, copy=True) for a in args]
    Q = np.ones((7, 2, 6, 6), order="F")
    before = Q.copy()
    U, V, W, O = pk.call("topo", *args)
    pk.call("qorg", 2.0, 2.0, 0.3, np.ones((1, 6)), O, np.ones((8, 2, 6, 6)), V[..., 0],
            W[..., 0], Q, np.zeros((2, 6, 6, 6)), np.zeros((7, 2, 6)))
    assert np.array_equal(Q, before)
    for a, c in zip(args, copies):
        assert np.array_equal(np.asarray(a), c)


@pytest.mark.parametrize("function, args, build, message", [
    ("topo", (1.0,), "linux", "topo: wrong number of input arguments: 19 expected, 1 given"),
    ("sizorg", (0.0,) * 21, "linux", None),
    ("sizorg", (0.0,) * 21, "windows", None),
    ("qorg", (0.0,) * 11, "linux", None),
])
def test_refusals_carry_the_host_message(function, args, build, message, phytokern_call):
    with pytest.raises(pk.RefusedError) as refused:
        pk.call(function, *args, build=build)
    request = {"function": function, "build": build,
               "args": [{"dims": [1, 1], "data": [a]} for a in args]}
    status, _, err = run_json([phytokern_call], json.dumps(request))
    assert status == 1
    assert str(refused.value) == err.strip().removeprefix("phytokern-call: ")
    if message:
        assert str(refused.value) == message


def test_text_where_a_real_is_fetched_is_refused():
    args = small_topo_args()
    args[4] = "twelve"
    with pytest.raises(pk.RefusedError, match="argument 5"):
        pk.call("topo", *args)


def test_a_refused_call_leaves_the_next_one_unharmed():
    args = small_topo_args()
    reference = pk.call("topo", *args)
    with pytest.raises(pk.RefusedError):
        pk.call("topo", *args[:18])
    with pytest.raises(pk.RefusedError):
        pk.call("topo", *args, results=3)
    for a, b in zip(pk.call("topo", *args), reference):
        assert_bits_equal(a, b, "topo after refusals")


@pytest.mark.parametrize("function, args, kwargs, error, match", [
    ("PSO_fit", (), {"build": "linux"}, ValueError, "linux build has no function \"PSO_fit\""),
    ("topo", (), {"build": "macos"}, ValueError, "unknown build"),
    ("fit", (), {}, ValueError, "no function"),
    ("topo", (np.ones(3, dtype=complex),), {}, TypeError, "argument 1"),
    ("topo", (1.0, object()), {}, TypeError, "argument 2"),
    ("topo", (1.0, [1, "a"]), {}, TypeError, "argument 2"),
    ("topo", (), {"results": -1}, ValueError, "results"),
])
def test_malformed_calls_raise_before_the_host_runs(function, args, kwargs, error, match):
    with pytest.raises(error, match=match):
        pk.call(function, *args, **kwargs)
