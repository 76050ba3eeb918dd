"""plot_growth: a Figure that leaves the backend alone, files in the format
their names ask for, named kinds with units, gaps where no organ exists
(checked against the client's organ counts at observation rows), and the
observations and a second result drawn."""

import numpy as np
import pytest

matplotlib = pytest.importorskip("matplotlib")
from matplotlib.figure import Figure  # noqa: E402

import phytokern as pk  # noqa: E402


@pytest.fixture(scope="module")
def result():
    return pk.simulate(pk.Plant())


def lines_by_label(axes):
    return {line.get_label(): line for line in axes.get_lines()}


@pytest.mark.parametrize("suffix, magic", [(".pdf", b"%PDF"), (".svg", b"<svg"), (".png", b"\x89PNG")])
def test_writes_the_format_its_name_asks_for_and_keeps_the_backend(result, tmp_path, suffix, magic):
    before = matplotlib.get_backend()
    fig = pk.plot_growth(result, tmp_path / f"growth{suffix}")
    assert isinstance(fig, Figure)
    assert matplotlib.get_backend() == before
    head = (tmp_path / f"growth{suffix}").read_bytes()[:4096]
    assert magic in head


def test_labels_kinds_and_units(result):
    fig = pk.plot_growth(result)
    amounts, sizes = fig.axes[:2]
    assert amounts.get_ylabel().endswith("[amount units]")
    assert sizes.get_ylabel().endswith("[size units]")
    assert amounts.get_xlabel() == sizes.get_xlabel() == "growth cycle [cycles]"
    labels = set(lines_by_label(amounts)) | set(lines_by_label(sizes))
    # The default geometry draws kind 1 as leaves and kind 2 as internodes.
    assert {"kind 1 (leaf)", "kind 2 (internode)", "Y2, kind 2 (internode)"} <= labels
    assert not any("kind 0 (" in label for label in labels)
    ticks = amounts.xaxis.get_major_locator()()
    assert np.all(ticks == np.round(ticks))
    assert fig._suptitle.get_text() == f"{result.plant.build} build, {result.plant.N} cycles, {result.plant.P} ages"


@pytest.mark.parametrize("kinds, expected", [
    ({1: "blade", 3: "berry"}, {"kind 1 (blade)", "kind 2"}),
    ({"organs": [{"kind": 2, "draw": "internode"}, {"kind": 1, "draw": "none"}]},
     {"kind 1", "kind 2 (internode)"}),
])
def test_kind_names_from_a_mapping_or_a_geometry(result, kinds, expected):
    labels = set(lines_by_label(pk.plot_growth(result, kinds=kinds).axes[0]))
    assert expected <= labels


def test_kind_names_of_a_grown_plant_and_bad_kinds():
    grown = pk.grow(pk.Plant())
    assert pk.plotting.kind_names(grown)[1:5] == ["kind 1 (leaf)", "kind 2 (internode)", "kind 3 (fruit)",
                                                  "kind 4 (fruit)"]
    with pytest.raises(ValueError, match="kind 9"):
        pk.plotting.kind_names({9: "root"})


def test_sizes_are_gaps_exactly_where_the_client_counts_no_organ(result):
    N = result.plant.N
    sizes = lines_by_label(pk.plot_growth(result).axes[1])
    saw_gap = saw_value = False
    for name, kind in (("Y0", 0), ("Y1", 1), ("Z1", 1), ("Y2", 2)):
        rows = "cycle,kind,age,rank,variable,value\n" + "".join(
            f"{n},{kind},0,0,count,1\n" for n in range(1, N + 1))
        counts = pk.Observations.from_text(rows).predicted(result)
        line = next(l for label, l in sizes.items() if label.startswith(name + ","))
        y = np.asarray(line.get_ydata(), dtype=float)
        np.testing.assert_array_equal(np.isnan(y), counts == 0)
        np.testing.assert_array_equal(y[counts > 0], result.size(name)[counts > 0, 0, 0])
        saw_gap |= bool(np.any(counts == 0))
        saw_value |= bool(np.any(counts > 0))
    assert saw_gap and saw_value


def test_draws_observations_and_a_compared_result(result):
    N = result.plant.N
    other = pk.simulate(result.plant.with_values({"amounts.q": result.plant.get("amounts.q") * 0.5}))
    text = ("cycle,kind,age,rank,variable,value\n3,1,,,amount,0.5\n5,1,,,amount,0.75\n4,2,,0,Y2,0.25\n"
            "6,2,,,count,7\n7,1,2,,amount,9\n8,2,,1,Y2,0.5\n9,2,1,0,Y2,0.5\n")
    fig = pk.plot_growth(result, observations=pk.Observations.from_text(text), compare=other)
    amounts, sizes = lines_by_label(fig.axes[0]), lines_by_label(fig.axes[1])
    seen = amounts["kind 1 (leaf), observed"]
    np.testing.assert_array_equal(seen.get_xdata(), [3, 5])
    np.testing.assert_array_equal(seen.get_ydata(), [0.5, 0.75])
    np.testing.assert_array_equal(sizes["Y2, observed"].get_xdata(), [4])
    # A count, one age's total and sizes of older or other-aged organs are not drawn.
    assert not any("kind 2 (internode), observed" in label for label in amounts)
    np.testing.assert_array_equal(sizes["Y2, observed"].get_ydata(), [0.25])
    compared = amounts["kind 1 (leaf), compared"]
    assert compared.get_linestyle() == "--"
    np.testing.assert_array_equal(compared.get_ydata(), other.kind_totals[:, 1])


def test_draws_into_given_axes_on_a_log_scale(result):
    fig = Figure()
    ax = fig.subplots()
    assert pk.plot_growth(result, ax=ax, log=True) is fig
    assert ax.get_yscale() == "log"
    y = np.asarray(lines_by_label(ax)["kind 1 (leaf)"].get_ydata(), dtype=float)
    totals = result.kind_totals[:, 1]
    np.testing.assert_array_equal(np.isnan(y), totals <= 0)
    with pytest.raises(ValueError, match="ax: one Axes"):
        pk.plot_growth(result, ax=fig.subplots(1, 3))
