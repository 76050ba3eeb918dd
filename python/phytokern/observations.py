"""Organ-level observation tables: what a modeller measured of a plant's
blades, internodes and fruits, by cycle, physiological age and rank, with
gaps, and the model's values at the same rows.

A table is long-format CSV, one observation a row; its header names the
columns, in any order:

========  ==========================================================
cycle     the cycle number, 1..N
kind      an organ kind 0..7, or an organ name of the plant's geometry
          ("leaf", "internode"; "fruit" when one kind only is a fruit);
          empty: the kind of the row's size
age       optional: the physiological age, 0..P-1
rank      optional: the unit age, 0 for the organs of the newest unit
unit      optional, instead of rank: the cycle that made the unit
variable  count, amount, or a size Y0, Y1, Z1, Y2, Z2, Y3, Y4
value     the observation; empty, nan or NA: a gap, left out and counted
sigma     optional: its standard deviation (the row weighs 1/sigma^2)
weight    optional, instead of sigma: the row's weight (default 1)
========  ==========================================================

The model value of a row is topo's organ count (count), the kind's total
amount (amount without a rank), or one organ's amount or size (amount with a
rank, a size), averaged over the physiological ages weighted by the organ
counts when no age is given. The model client reads the tables, so Python
and Scilab read them alike and give the same messages.
"""

from __future__ import annotations

import json
import os
from typing import Any, Mapping, Optional, Union

import numpy as np

from . import _core

__all__ = ["Observations", "COLUMNS"]

#: The columns of Observations.rows and to_dataframe, in order.
COLUMNS = ("cycle", "kind", "age", "rank", "variable", "value", "weight")


def _geometry_text(geometry: Optional[Mapping[str, Any]]) -> Optional[str]:
    if geometry is None:
        return None
    if not isinstance(geometry, Mapping):
        raise TypeError(f"geometry: a parameter file's geometry section (a dict) or None expected,"
                        f" not {type(geometry).__name__}")
    return json.dumps(geometry)


class Observations:
    """An observation table, read by the model client.

    Make one with `read_csv`, `from_text`, `from_dataframe` or `kind_totals`.

    Attributes
    ----------
    gaps : int
        Rows left out for want of a value.

    Notes
    -----
    ``len(table)`` counts the rows with a value. Picklable (through its
    text), so that worker processes get it.
    """

    __slots__ = ("_table",)

    def __init__(self, table: Optional[_core.Observations] = None):
        self._table = _core.Observations() if table is None else table

    @classmethod
    def read_csv(cls, path: Union[str, os.PathLike],
                 geometry: Optional[Mapping[str, Any]] = None) -> "Observations":
        """Reads a table file.

        Parameters
        ----------
        path : str or os.PathLike
        geometry : dict, optional
            A parameter file's "geometry" section, for the organ names; the
            default geometry when None.

        Raises
        ------
        ValueError
            Naming the file, the line and the column that is wrong.
        """
        return cls(_core.Observations.read(os.fspath(path), _geometry_text(geometry)))

    @classmethod
    def from_text(cls, text: str, geometry: Optional[Mapping[str, Any]] = None) -> "Observations":
        """Reads a table's CSV text (see `read_csv`)."""
        return cls(_core.Observations.parse(text, _geometry_text(geometry)))

    @classmethod
    def from_dataframe(cls, df, geometry: Optional[Mapping[str, Any]] = None) -> "Observations":
        """Reads a pandas DataFrame with a table's columns (its index is not
        read; NaN and empty cells are empty). A message's line L is the
        frame's row L - 2, counted from 0."""
        return cls.from_text(df.to_csv(index=False, lineterminator="\n"), geometry)

    @classmethod
    def kind_totals(cls, totals) -> "Observations":
        """The table of kind totals: a SimulationResult's ``kind_totals`` or an
        [N, 7] array of them (cycles, organ kinds 0..6); a row ``amount``
        without age or rank per cycle and kind, cycle-major; NaN is a gap."""
        from .simulation import SimulationResult
        if isinstance(totals, SimulationResult):
            totals = totals.kind_totals
        a = np.asarray(totals, dtype=np.float64)
        return cls(_core.Observations.kind_totals(a))

    def __len__(self) -> int:
        return len(self._table)

    @property
    def gaps(self) -> int:
        """Rows left out for want of a value."""
        return self._table.gaps

    @property
    def rows(self) -> dict:
        """The rows by column (COLUMNS, then "line": the table's line, 0 for
        kind totals) as NumPy arrays; age and rank are -1 where not given."""
        columns = self._table.columns()
        columns["variable"] = np.array(columns["variable"], dtype=str)
        return columns

    def to_dataframe(self):
        """The table as a pandas DataFrame (COLUMNS; age and rank are NA where
        not given): the rows, then the gaps with a NaN value;
        `from_dataframe` reads it back."""
        import pandas as pd
        rows, gaps = self._table.columns(), self._table.gap_columns()
        data = {}
        for c in COLUMNS:
            column = list(rows[c]) + list(gaps[c])
            if c in ("age", "rank"):
                data[c] = pd.array([None if v < 0 else int(v) for v in column], dtype="Int64")
            elif c == "variable":
                data[c] = np.array(column, dtype=str)
            else:
                data[c] = np.array(column)
        return pd.DataFrame(data)

    def text(self) -> str:
        """The table as CSV (kinds as numbers, weights, gaps last with an empty
        value); `from_text` reads back the same rows bit for bit."""
        return self._table.text()

    def predicted(self, result) -> np.ndarray:
        """The model values at the rows, read from a SimulationResult's arrays
        (totals, amounts and the sizes; topo's organ counts from the result
        when it kept them, from its plant's topology otherwise)."""
        from .simulation import SIZE_NAMES, topology
        names = result.names
        missing = [n for n in ("totals", "amounts") + SIZE_NAMES if n not in names]
        if missing:
            raise ValueError(f"predicted: the result has no {missing[0]}; simulate with the default"
                             f" results or results=\"all\"")
        organs = result["organs"] if "organs" in names else topology(result.plant).O
        plant = result.plant
        return _core.predict_arrays(self._table, plant.N, plant.P, organs, result["amounts"],
                                    result["totals"], [result[n] for n in SIZE_NAMES])

    def misfit(self, model, form: str = "squares") -> float:
        """The misfit of model values given in row order (the rule of
        PlantObjective)."""
        return self._table.misfit_of(np.asarray(model, dtype=np.float64), form)

    def __eq__(self, other):
        if not isinstance(other, Observations):
            return NotImplemented
        return self.text() == other.text()

    def __reduce__(self):
        return (_from_text, (self.text(),))

    def __repr__(self):
        return f"Observations({len(self)} rows, {self.gaps} gaps)"


def _from_text(text: str) -> Observations:
    return Observations.from_text(text)
