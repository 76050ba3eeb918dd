"""Observation tables from Python: the client's reader through every way in,
round trips, the misfit against a NumPy evaluation of the documented rule on
the simulation's own arrays, gaps, pickling, and a fit to an organ table."""

import math
import pickle

import numpy as np
import pytest

import phytokern as pk
from conftest import source_path

SMALL = source_path("examples", "simulation", "small-plant.json")

TABLE = """cycle,kind,age,rank,variable,value,sigma
6,leaf,,2,Y1,0.5,0.1
6,internode,0,,count,3,
5,1,1,,amount,0.7,0.5
6,2,,0,Z2,2.5,
4,0,,1,Y0,4,
6,3,1,2,Y3,1.5,
6,7,,,count,9,
5,1,,,amount,,
6,2,0,1,Y2,1.25,2
"""


@pytest.fixture(scope="module")
def small():
    return pk.Plant.load(SMALL)


@pytest.fixture(scope="module")
def table():
    return pk.Observations.from_text(TABLE)


def model_value(row, r):
    """A row's model value read from a simulation's arrays, as its rule says."""
    n, k, b, a, var = row["cycle"] - 1, row["kind"], row["age"], row["rank"], row["variable"]
    ages = range(r.plant.P) if b < 0 else [b]
    O = r.organs

    def count(b, a, n):
        return O[k, 0, a, n, n, b, 0]

    if var == "count":
        ranks = range(n + 1) if a < 0 else [a]
        return sum(count(b, i, n) for b in ages for i in ranks)
    if var == "amount" and a < 0:
        return sum(r.totals[k, b, n] for b in ages)

    def one(b):
        if var == "amount":
            return r.amounts[k, b, a, n]
        if var in ("Y3", "Y4"):
            return r[var][b, a - 1, n - 1]
        if var == "Z2":
            return r.Z2[b, a, n, n]
        return r[var][b, a, n]

    if b >= 0:
        return one(b)
    counts = [count(b, a - 1, n - 1) if k in (3, 4) else count(b, a, n) for b in ages]
    organs = sum(counts)
    return sum(c * one(b) for b, c in zip(ages, counts) if c) / organs if organs else 0.0


def rule(table, result, form):
    rows = table.rows
    total = 0.0
    for i in range(len(table)):
        row = {c: rows[c][i] for c in rows}
        m, o, w = model_value(row, result), row["value"], row["weight"]
        d = {"squares": m - o, "relative": (m - o) / o,
             "log": (math.log(m) - math.log(o)) if m > 0 else math.inf}[form]
        total += w * d * d
    return total


@pytest.mark.parametrize("form", ["squares", "relative", "log"])
def test_the_misfit_is_the_rule_on_the_simulations_arrays(small, table, form):
    x = [0.35, 1.1]
    paths = ["amounts.lambda", "sizes.c2[0]"]
    objective = pk.PlantObjective(small, paths, table, form=form)
    result = pk.simulate(small.with_values(dict(zip(paths, x))), results="all")
    expected = [model_value({c: v[i] for c, v in table.rows.items()}, result)
                for i in range(len(table))]
    assert np.count_nonzero(expected) >= 7
    np.testing.assert_allclose(objective.predicted(x), expected, rtol=1e-14)
    np.testing.assert_array_equal(objective.predicted(result), objective.predicted(x))
    assert objective(x) == pytest.approx(rule(table, result, form), rel=1e-13)
    assert objective(x) == table.misfit(objective.predicted(x), form)
    # Without topo's counts in the result they are read from its topology.
    default = pk.simulate(result.plant)
    np.testing.assert_array_equal(objective.predicted(default), objective.predicted(x))


def test_kind_totals_are_the_old_objective(small):
    observed = pk.simulate(small.with_values({"amounts.lambda": 0.2})).kind_totals * 1.05
    observed[2, 3] = np.nan
    objective = pk.PlantObjective(small, ["amounts.strength[0][0]"], observed)
    assert (len(objective.observations), objective.gaps) == (small.N * 7 - 1, 1)
    model = pk.simulate(small.with_values({"amounts.strength[0][0]": 0.7})).kind_totals
    assert objective([0.7]) == pytest.approx(np.nansum((model - observed) ** 2), rel=1e-13)
    same = pk.Observations.kind_totals(pk.simulate(small))
    assert same == pk.Observations.kind_totals(pk.simulate(small).kind_totals)
    assert pk.PlantObjective(small, [], same)([]) == 0.0
    with pytest.raises(ValueError, match=r"shape \(6, 7\) .* got shape \(5, 7\)"):
        pk.PlantObjective(small, [], observed[:5])
    with pytest.raises(ValueError, match="an infinite value at cycle 2, organ kind 4"):
        pk.Observations.kind_totals(np.where(np.arange(42).reshape(6, 7) == 11, np.inf, observed))


def test_gaps_are_left_out_and_counted(small, table):
    assert (len(table), table.gaps) == (8, 1)
    without = pk.Observations.from_text("\n".join(line for line in TABLE.splitlines()
                                                  if ",amount,," not in line))
    assert without.gaps == 0
    a = pk.PlantObjective(small, ["amounts.lambda"], table)
    b = pk.PlantObjective(small, ["amounts.lambda"], without)
    assert a.gaps == 1 and a([0.25]) == b([0.25])
    every_gap = pk.Observations.from_text("cycle,kind,variable,value\n1,0,count,NA\n")
    with pytest.raises(ValueError, match=r"the table has no observation \(1 gap\)"):
        pk.PlantObjective(small, [], every_gap)


def test_round_trips(tmp_path, table):
    path = tmp_path / "organs.csv"
    path.write_text(TABLE.replace("\n", "\r\n"), encoding="utf-8-sig")
    read = pk.Observations.read_csv(path)
    assert read == table
    rows = read.rows
    assert list(rows["line"]) == [2, 3, 4, 5, 6, 7, 8, 10]
    assert list(rows["variable"]) == ["Y1", "count", "amount", "Z2", "Y0", "Y3", "count", "Y2"]
    np.testing.assert_array_equal(rows["weight"], [1 / (0.1 * 0.1), 1, 4, 1, 1, 1, 1, 0.25])
    assert pk.Observations.from_text(read.text()) == read
    frame = read.to_dataframe()
    assert len(frame) == 9 and np.isnan(frame["value"].iloc[-1])
    back = pk.Observations.from_dataframe(frame)
    assert back == read and back.gaps == 1
    np.testing.assert_array_equal(back.rows["value"], read.rows["value"])
    for copy in (pickle.loads(pickle.dumps(read)),
                 pickle.loads(pickle.dumps(pk.PlantObjective(pk.Plant.load(SMALL), [], read))).observations):
        assert copy == read and copy.gaps == 1


def test_names_come_from_the_geometry():
    text = "cycle,kind,rank,variable,value\n3,fruit,1,Y3,1\n"
    with pytest.raises(ValueError, match=r'line 2, column "kind": "fruit" names kinds 3 and 4'):
        pk.Observations.from_text(text)
    geometry = {"organs": [{"kind": 1, "draw": "leaf"}, {"kind": 3, "draw": "fruit"}]}
    assert pk.Observations.from_text(text, geometry).rows["kind"][0] == 3
    with pytest.raises(ValueError, match=r'"internode" names no organ kind .* or leaf, fruit\)'):
        pk.Observations.from_text("cycle,kind,variable,value\n3,internode,count,1\n", geometry)


@pytest.mark.parametrize("text, match", [
    ("cycle,kind,variable,value,unit,rank\n", r'line 1, column "rank": give rank or unit, not both'),
    ("cycle,kind,variable,value\n\n2,0,count,1x\n", r'line 3, column "value": "1x" is not a finite'),
    ("cycle,kind,variable,value\n2,0,Y0,1\n", r'line 2, column "rank": Y0 is the size of one organ'),
])
def test_refusals_name_the_line_and_the_column(tmp_path, text, match):
    with pytest.raises(ValueError, match=match):
        pk.Observations.from_text(text)
    path = tmp_path / "bad.csv"
    path.write_text(text)
    with pytest.raises(ValueError, match=f"^{path}: {match}"):
        pk.Observations.read_csv(path)


def test_the_table_is_checked_against_the_plant_and_the_form(small, table):
    past = pk.Observations.from_text("cycle,kind,age,variable,value\n1,0,,count,1\n7,0,,count,1\n")
    with pytest.raises(ValueError, match=r'line 3, column "cycle": 7 is past the plant\'s N = 6'):
        pk.PlantObjective(small, [], past)
    old = pk.Observations.from_text("cycle,kind,age,variable,value\n2,0,2,count,1\n")
    with pytest.raises(ValueError, match=r'line 2, column "age": 2 is past the plant\'s P = 2'):
        pk.PlantObjective(small, [], old)
    zero = pk.Observations.from_text("cycle,kind,variable,value\n2,0,count,0\n")
    pk.PlantObjective(small, [], zero)
    with pytest.raises(ValueError, match=r'line 2, column "value": 0 has no logarithm'):
        pk.PlantObjective(small, [], zero, form="log")
    with pytest.raises(ValueError, match="form: .* not 'cubes'"):
        pk.PlantObjective(small, [], table, form="cubes")


# The small plant's organ table, made from the plant itself with two amount
# and two size parameters changed: every blade, internode and kind-0 organ of
# the main stem by rank at three harvests, their masses, sizes and totals,
# with every tenth row a gap.
TRUTH = {"amounts.strength[1][0]": 0.42, "amounts.strength[2][0]": 0.5,
         "sizes.c1[0]": 5.0, "sizes.e2[0]": 0.35}
BOUNDS = {"amounts.strength[1][0]": (0.2, 0.6), "amounts.strength[2][0]": (0.3, 0.9),
          "sizes.c1[0]": (3.0, 7.0), "sizes.e2[0]": (0.2, 0.6)}


def organ_table(plant):
    lines = ["cycle,kind,age,rank,variable,value"]
    for cycle in (2, 4, 6):
        for rank in range(cycle):
            for kind, variable in (("leaf", "amount"), ("leaf", "Y1"), ("leaf", "Z1"),
                                   ("internode", "amount"), ("internode", "Y2"), ("internode", "Z2")):
                lines.append(f"{cycle},{kind},0,{rank},{variable},1")
        lines += [f"{cycle},leaf,,,amount,1", f"{cycle},internode,,,amount,1"]
    template = pk.Observations.from_text("\n".join(lines) + "\n")
    truth = plant.with_values(TRUTH)
    model = pk.PlantObjective(truth, [], template).predicted(pk.simulate(truth))
    out = [lines[0]]
    for i, (line, m) in enumerate(zip(lines[1:], model)):
        out.append(line[:-1] + ("" if i % 10 == 3 else repr(float(m))))
    return pk.Observations.from_text("\n".join(out) + "\n")


def test_a_fit_to_an_organ_table_recovers_the_parameters(small):
    table = organ_table(small)
    assert (len(table), table.gaps) == (70, 8)
    objective = pk.PlantObjective(small, list(TRUTH), table, form="relative")
    assert objective(list(TRUTH.values())) == 0.0
    result = pk.calibrate(objective, BOUNDS, particles=24, iterations=400, seed=11,
                          fun_target=1e-14)
    assert result.success, result.message
    for path, value in TRUTH.items():
        assert result.parameters[path] == pytest.approx(value, rel=1e-3), (path, result.message)
