"""The plant's parameters: the named arguments of topo, qorg and sizorg.

A `Plant` holds three groups, each read and written as the members of the
same name in a parameter file (the format of examples/simulation):

- ``plant.topo``: topo's arguments (the plant's architecture),
- ``plant.amounts``: qorg's parameters (allocation of the biomass produced),
- ``plant.sizes``: sizorg's parameters (organ sizes from organ amounts),

and ``plant.build``, the plug-in build that runs it ("linux" or "windows").
A new Plant holds the realistic plant of examples/simulation
(N = 20 cycles, P = 6 physiological ages, S = 3 orders).

Vectors hold one value per physiological age j = 0..P-1 unless said
otherwise; arrays are NumPy float64 arrays. `Plant.validate()` checks every
field and names the first one that is wrong.
"""

import copy
import json
import math
import os

import numpy as np

__all__ = ["Plant", "PlantError", "Topology", "Amounts", "Sizes"]

ORGAN_KINDS = 8   # kinds counted by topo
AMOUNT_KINDS = 7  # kinds carried by qorg (0..6)


class PlantError(ValueError):
    """A parameter set that cannot be simulated; the message names the field."""


class _Field:
    def __init__(self, key, shape, doc, unit, whole=None, attr=None):
        self.key = key            # name in the JSON file
        self.attr = attr or key   # attribute name
        self.shape = shape        # tuple of ints and "N" / "P"
        self.doc = doc
        self.unit = unit
        self.whole = whole        # (lo, hi) for whole numbers, else None

    def expected(self, counts):
        return tuple(counts[d] if isinstance(d, str) else d for d in self.shape)


def _property(field):
    def get(self):
        return self._values[field.attr]

    def set_(self, value):
        self._values[field.attr] = _as_array(value, f"{self.NAME}.{field.key}")

    shape = " x ".join(str(d) for d in field.shape) if field.shape else "scalar"
    unit = f" [{field.unit}]" if field.unit else ""
    return property(get, set_, doc=f"{field.doc}{unit}. Shape: {shape}.")


def _as_array(value, where):
    try:
        return np.array(value, dtype=np.float64)
    except (TypeError, ValueError):
        raise PlantError(f"{where}: numbers in nested lists of equal lengths expected") from None


class _Group:
    """A group of named parameters; subclasses list them in FIELDS."""

    FIELDS = ()
    NAME = ""

    def __init__(self, **values):
        self._values = {}
        for f in self.FIELDS:
            self._values[f.attr] = None
        for name, value in values.items():
            if name not in self._values:
                raise TypeError(f"{self.NAME}: no parameter {name!r}")
            setattr(self, name, value)

    def __init_subclass__(cls, **kw):
        super().__init_subclass__(**kw)
        for f in cls.FIELDS:
            setattr(cls, f.attr, _property(f))
        lines = [cls.__doc__ or "", "", "Parameters:"]
        for f in cls.FIELDS:
            unit = f" [{f.unit}]" if f.unit else ""
            lines.append(f"    {f.attr}: {f.doc}{unit}")
        cls.__doc__ = "\n".join(lines)

    def __eq__(self, other):
        if type(self) is not type(other):
            return NotImplemented
        return all(_same(self._values[f.attr], other._values[f.attr]) for f in self.FIELDS)

    def __repr__(self):
        inner = ", ".join(f"{f.attr}={_short(self._values[f.attr])}" for f in self.FIELDS)
        return f"{type(self).__name__}({inner})"

    def _check(self, counts):
        for f in self.FIELDS:
            value = self._values[f.attr]
            where = f"{self.NAME}.{f.key}"
            if value is None:
                raise PlantError(f"{where}: missing")
            want = f.expected(counts)
            if value.shape != want:
                raise PlantError(f"{where}: shape {_dims(want)} expected"
                                 f"{_meaning(f.shape, counts)}, got {_dims(value.shape)}")
            if not np.all(np.isfinite(value)):
                raise PlantError(f"{where}: finite numbers expected")
            if f.whole:
                lo, hi = f.whole
                if np.any(value != np.floor(value)) or np.any(value < lo) or np.any(value > hi):
                    raise PlantError(f"{where}: a whole number from {lo} to {hi} expected")


def _same(a, b):
    if a is None or b is None:
        return a is b
    return a.shape == b.shape and np.array_equal(a, b)


def _short(v):
    if v is None:
        return "None"
    return repr(float(v)) if v.ndim == 0 else f"<{_dims(v.shape)} array>"


def _dims(shape):
    return "()" if not shape else " x ".join(str(d) for d in shape)


def _meaning(shape, counts):
    names = [d for d in shape if isinstance(d, str)]
    if not names:
        return ""
    return " (" + ", ".join(f"{n} = {counts[n]}" for n in dict.fromkeys(names)) + ")"


class Topology(_Group):
    """topo's arguments: the plant's architecture."""

    NAME = "topo"
    FIELDS = (
        _Field("N", (), "number of growth cycles simulated", "cycles", whole=(1, 60)),
        _Field("P", (), "number of physiological ages", "", whole=(1, 6)),
        _Field("S", (), "number of orders (branching levels)", "", whole=(1, 100)),
        _Field("T", ("P",), "duration of physiological age j", "cycles"),
        _Field("X", ("P",), "the physiological age that follows age j, counted from 1", ""),
        _Field("G", ("P",), "number of orders through which age j reiterates", "orders"),
        _Field("phi", ("P",), "delay-rule flag of a bearer of age j (0 or 1)", ""),
        _Field("psi", ("P",), "age-cap flag for the reiteration of age j (1 = on)", ""),
        _Field("omega", ("P",), "life-limit flag of the laterals of age j (1 = on)", ""),
        _Field("tau", ("P",), "life extension used by the life-limit test", "cycles"),
        _Field("E", ("P", 6), "size of zone l of a growth unit of age j, row j", "metamers"),
        _Field("delta0", ("P",), "delay intercept of the laterals of age j", "cycles"),
        _Field("delta1", ("P",), "delay slope of the laterals of age j", "cycles per order"),
        _Field("rho", ("P",), "development rate of age j", "growth units per cycle"),
        _Field("Q", ("P", 4, 6), "organ numbers per zone, Q[j][y][l]: rows y = organs of kinds"
               " 0 and 1, of kind 3, of kind 4, buds; zones l = 0..5", "organs per metamer"),
        _Field("R", ("P", ORGAN_KINDS, 3), "organ timing R[j][k] of kind k at age j:"
               " lifespan, onset, cutoff", "cycles"),
        _Field("L", ("P", 4, 99), "presence patterns L[j][y][x] by creation step x"
               " (1 = present, 0 = absent); rows y as in Q", ""),
    )


class Amounts(_Group):
    """qorg's parameters: the biomass of each cycle and its share per organ."""

    NAME = "amounts"
    FIELDS = (
        _Field("lambda", (), "share of the kind-5 total spread in proportion to the"
               " leaf key (the rest evenly over the kind-2 organs)", "", attr="lam"),
        _Field("q", ("N",), "biomass produced in cycle t, shared out by the weights",
               "amount units per cycle"),
        _Field("strength", (AMOUNT_KINDS, "P"), "sink strength strength[k][j] of one organ"
               " of kind k at age j while it expands", "relative weight"),
        _Field("expansion", (AMOUNT_KINDS,), "expansion time of kind k: the organ ages"
               " (0 .. expansion-1) that draw on the biomass", "cycles"),
    )


class Sizes(_Group):
    """sizorg's parameters: organ sizes from organ amounts."""

    NAME = "sizes"
    FIELDS = (
        _Field("r0", ("P",), "divisor of the kind-0 amount (its density)", "amount per size unit"),
        _Field("r2", ("P",), "divisor of the kind-2 amount", "amount per size unit"),
        _Field("r3", ("P",), "divisor of the kind-3 amount", "amount per size unit"),
        _Field("r4", ("P",), "divisor of the kind-4 amount", "amount per size unit"),
        _Field("e1", ("P",), "allometric exponent of kind 1", ""),
        _Field("c1", ("P",), "allometric coefficient of kind 1 (positive)", ""),
        _Field("e2", ("P",), "allometric exponent of kind 2", ""),
        _Field("c2", ("P",), "allometric coefficient of kind 2 (positive)", ""),
        _Field("theta", (), "Windows build: last appearance cycle of the early kind-2 rule",
               "cycles"),
        _Field("phi", (), "Windows build: factor of the exponent and coefficient of"
               " kind 2 for organs that appeared up to cycle theta", ""),
    )


_DEFAULTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "realistic-plant.json")


class Plant:
    """A plant's parameters for topo, qorg and sizorg.

    Plant() is the realistic plant of examples/simulation; Plant.load(path)
    reads a parameter file, plant.save(path) writes one. Fields are set by
    attribute, ``plant.amounts.q = [...]``, or by path,
    ``plant.set("amounts.strength[0][1]", 0.9)``; `validate` checks them.
    """

    BUILDS = ("linux", "windows")

    def __init__(self, build=None, topo=None, amounts=None, sizes=None):
        if topo is None or amounts is None or sizes is None:
            base = Plant.load(_DEFAULTS)
            topo = topo or base.topo
            amounts = amounts or base.amounts
            sizes = sizes or base.sizes
            build = build or base.build
        self.build = build or "linux"
        self.topo = topo
        self.amounts = amounts
        self.sizes = sizes

    # -- counts -----------------------------------------------------------

    @property
    def N(self):
        """Number of growth cycles (topo.N) as an int."""
        return int(self.topo.N)

    @property
    def P(self):
        """Number of physiological ages (topo.P) as an int."""
        return int(self.topo.P)

    @property
    def S(self):
        """Number of orders (topo.S) as an int."""
        return int(self.topo.S)

    def validate(self):
        """Raises PlantError naming the first field that is wrong; returns self."""
        if self.build not in self.BUILDS:
            raise PlantError(f"build: \"linux\" or \"windows\" expected, got {self.build!r}")
        for group in (self.topo, self.amounts, self.sizes):
            if not isinstance(group, _Group):
                raise PlantError("topo, amounts and sizes must be parameter groups")
        t = self.topo
        # The counts first: every other shape depends on them.
        t._check_counts()
        counts = {"N": self.N, "P": self.P}
        t._check(counts)
        if np.any((t.L != 0) & (t.L != 1)):
            raise PlantError("topo.L: presence values of 0 or 1 expected")
        self.amounts._check(counts)
        e = self.amounts.expansion
        if np.any(e < 0) or np.any(e != np.floor(e)):
            raise PlantError("amounts.expansion: whole numbers of cycles, 0 or more, expected")
        self.sizes._check(counts)
        return self

    # -- access by path -----------------------------------------------------

    def get(self, path):
        """The value at a path such as "amounts.lambda" or "sizes.c2[0]"."""
        group, field, index = self._resolve(path)
        value = group._values[field.attr]
        if not index:
            return value
        try:
            return float(value[index])
        except (IndexError, TypeError):
            raise PlantError(f"{path}: index outside {_dims(np.shape(value))}") from None

    def set(self, path, value):
        """Sets the value at a path (see `get`); a copy is not made of the plant."""
        group, field, index = self._resolve(path)
        if index:
            target = group._values[field.attr]
            try:
                target[index] = value
            except (IndexError, TypeError):
                raise PlantError(f"{path}: index outside {_dims(np.shape(target))}") from None
            except ValueError:
                raise PlantError(f"{path}: a number expected") from None
        else:
            group._values[field.attr] = _as_array(value, path)

    def with_values(self, values):
        """A copy with the values of a {path: value} mapping set."""
        out = copy.deepcopy(self)
        for path, value in values.items():
            out.set(path, value)
        return out

    def _resolve(self, path):
        head, _, rest = path.partition(".")
        groups = {"topo": self.topo, "amounts": self.amounts, "sizes": self.sizes}
        if head not in groups or not rest:
            raise PlantError(f"{path}: a path starts with topo., amounts. or sizes.")
        group = groups[head]
        name, bracket, tail = rest.partition("[")
        field = next((f for f in group.FIELDS if f.key == name), None)
        if field is None:
            raise PlantError(f"{path}: {head} has no parameter {name!r}")
        index = ()
        if bracket:
            try:
                index = tuple(int(i) for i in ("[" + tail).replace("][", ",")
                              .strip("[]").split(","))
            except ValueError:
                raise PlantError(f"{path}: indices in brackets expected") from None
        return group, field, index

    # -- files ----------------------------------------------------------------

    @classmethod
    def load(cls, path):
        """Reads a parameter file; topo's arguments may be given as a request file."""
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        except OSError as e:
            raise PlantError(f"{path}: cannot read ({e.strerror})") from None
        try:
            return cls.from_json(text, base_dir=os.path.dirname(os.path.abspath(path)))
        except PlantError as e:
            raise PlantError(f"{path}: {e}") from None

    @classmethod
    def from_json(cls, text, base_dir="."):
        """Reads the JSON text of a parameter file."""
        try:
            data = json.loads(text)
        except json.JSONDecodeError as e:
            raise PlantError(f"not JSON: {e}") from None
        return cls.from_dict(data, base_dir)

    @classmethod
    def from_dict(cls, data, base_dir="."):
        if not isinstance(data, dict):
            raise PlantError("parameters: an object expected")
        build = data.get("build", "linux")
        topo_json = _member(data, "topo", "parameters")
        if isinstance(topo_json, dict) and "request" in topo_json:
            topo = _topology_from_request(topo_json["request"], base_dir)
        else:
            topo = _topology_from_json(topo_json)
        a = _member(data, "amounts", "parameters")
        w = _member(a, "weights", "amounts")
        amounts = Amounts(lam=_number(_member(a, "lambda", "amounts"), "amounts.lambda"),
                          q=_numbers(_member(a, "q", "amounts"), "amounts.q"),
                          strength=_numbers(_member(w, "strength", "amounts.weights"),
                                            "amounts.weights.strength"),
                          expansion=_numbers(_member(w, "expansion", "amounts.weights"),
                                             "amounts.weights.expansion"))
        s = _member(data, "sizes", "parameters")
        if not isinstance(s, dict):
            raise PlantError("sizes: an object expected")
        values = {}
        for f in Sizes.FIELDS:
            if f.key in ("theta", "phi"):
                default = 0.0 if f.key == "theta" else 1.0
                values[f.attr] = _number(s.get(f.key, default), f"sizes.{f.key}")
            else:
                values[f.attr] = _numbers(_member(s, f.key, "sizes"), f"sizes.{f.key}")
        plant = cls(build=build, topo=topo, amounts=amounts, sizes=Sizes(**values))
        return plant.validate()

    def to_dict(self):
        """The parameter file's content as plain Python values."""
        self.validate()
        t = self.topo
        topo = {f.key: _plain(getattr(t, f.attr)) for f in Topology.FIELDS if f.key != "L"}
        # A presence row is written up to its last change; the reader repeats it.
        rows = []
        for j in range(self.P):
            rows.append([_trimmed(t.L[j, y]) for y in range(4)])
        topo["L"] = rows
        amounts = {"lambda": _plain(self.amounts.lam), "q": _plain(self.amounts.q),
                   "weights": {"strength": _plain(self.amounts.strength),
                               "expansion": _plain(self.amounts.expansion)}}
        sizes = {f.key: _plain(getattr(self.sizes, f.attr)) for f in Sizes.FIELDS}
        return {"build": self.build, "topo": topo, "amounts": amounts, "sizes": sizes}

    def to_json(self):
        """The parameter file's text: one line per list of numbers."""
        return _format(self.to_dict(), "")

    def save(self, path):
        """Writes the parameter file; Plant.load reads it back unchanged."""
        text = self.to_json()
        with open(path, "w", encoding="utf-8") as f:
            f.write(text + "\n")

    # -- arguments of the host functions ------------------------------------

    def topo_args(self):
        """topo's 19 arguments, as the host lays them out."""
        return self.validate()._topo_args()

    def _topo_args(self):
        t, P = self.topo, self.P
        row = lambda v: np.asfortranarray(np.asarray(v, dtype=np.float64).reshape(1, -1))
        args = [float(self.N), float(P), float(self.S), 0.0]
        args += [row(getattr(t, k)) for k in ("T", "X", "G", "phi", "psi", "omega", "tau")]
        args.append(0.0)
        args.append(np.asfortranarray(t.E))
        args += [row(getattr(t, k)) for k in ("delta0", "delta1", "rho")]
        args.append(np.asfortranarray(t.Q.transpose(1, 0, 2)))
        R = np.zeros((ORGAN_KINDS, 5, P), order="F")
        R[:, :3, :] = t.R.transpose(1, 2, 0)
        args.append(R)
        args.append(np.asfortranarray(t.L.transpose(1, 2, 0)))
        return args

    def weights(self):
        """qorg's organ weights D(k, b, a, t), [8, P, N, N]: the strength of kind k
        at age b for the organ ages below its expansion time, in every cycle."""
        N, P = self.N, self.P
        D = np.zeros((ORGAN_KINDS, P, N, N), order="F")
        for k in range(AMOUNT_KINDS):
            ages = min(N, int(math.ceil(self.amounts.expansion[k])))
            D[k, :, :ages, :] = self.amounts.strength[k][:, None, None]
        return D

    def __eq__(self, other):
        if not isinstance(other, Plant):
            return NotImplemented
        return (self.build == other.build and self.topo == other.topo
                and self.amounts == other.amounts and self.sizes == other.sizes)

    def __repr__(self):
        return (f"Plant(build={self.build!r}, N={int(self.topo.N)}, P={int(self.topo.P)},"
                f" S={int(self.topo.S)})")


def _check_counts(self):
    for f in Topology.FIELDS[:3]:
        value = self._values[f.attr]
        where = f"topo.{f.key}"
        if value is None:
            raise PlantError(f"{where}: missing")
        lo, hi = f.whole
        if value.shape != () or not np.isfinite(value) or value != math.floor(value) \
                or not lo <= value <= hi:
            raise PlantError(f"{where}: a whole number from {lo} to {hi} expected")


Topology._check_counts = _check_counts


def _member(obj, key, where):
    if not isinstance(obj, dict) or key not in obj:
        raise PlantError(f"{where}: missing \"{key}\"")
    return obj[key]


def _number(value, where):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise PlantError(f"{where}: a number expected")
    return float(value)


def _numbers(value, where):
    try:
        a = np.array(value, dtype=np.float64)
    except (TypeError, ValueError):
        raise PlantError(f"{where}: numbers in nested lists of equal lengths expected") from None
    if a.ndim == 0:
        raise PlantError(f"{where}: a list of numbers expected")
    return a


def _plain(a):
    a = np.asarray(a)
    if a.ndim == 0:
        v = float(a)
        return int(v) if v.is_integer() and abs(v) < 2 ** 53 else v
    return [_plain(x) for x in a]


def _format(value, indent):
    inner = indent + "  "
    if isinstance(value, dict):
        items = [f"{inner}{json.dumps(k)}: {_format(v, inner)}" for k, v in value.items()]
        return "{\n" + ",\n".join(items) + "\n" + indent + "}"
    if isinstance(value, list) and any(isinstance(v, (list, dict)) for v in value):
        return "[\n" + ",\n".join(inner + _format(v, inner) for v in value) + "\n" + indent + "]"
    return json.dumps(value)


def _trimmed(row):
    n = len(row)
    while n > 1 and row[n - 1] == row[n - 2]:
        n -= 1
    return _plain(row[:n])


def _topology_from_json(t):
    if not isinstance(t, dict):
        raise PlantError("topo: an object expected")
    values = {}
    for f in Topology.FIELDS:
        if f.key == "L":
            continue
        raw = _member(t, f.key, "topo")
        values[f.attr] = (_number(raw, f"topo.{f.key}") if not f.shape
                          else _numbers(raw, f"topo.{f.key}"))
    topo = Topology(**values)
    topo._check_counts()
    P = int(topo.P)
    L = np.ones((P, 4, 99))
    if "L" in t:
        rows = t["L"]
        if not isinstance(rows, list) or len(rows) != P:
            raise PlantError("topo.L: 4 rows per age expected")
        for j, age in enumerate(rows):
            if not isinstance(age, list) or len(age) != 4:
                raise PlantError(f"topo.L[{j}]: 4 rows expected")
            for y, row in enumerate(age):
                where = f"topo.L[{j}][{y}]"
                if not isinstance(row, list) or not 1 <= len(row) <= 99:
                    raise PlantError(f"{where}: 1 to 99 presence values expected")
                values_row = [_number(v, where) for v in row]
                L[j, y, :len(values_row)] = values_row
                L[j, y, len(values_row):] = values_row[-1]
    topo.L = L
    return topo


_REAL_TEXTS = {"nan": math.nan, "inf": math.inf, "-inf": -math.inf}


def _topology_from_request(path, base_dir):
    if not isinstance(path, str):
        raise PlantError("topo.request: a path expected")
    if not os.path.isabs(path):
        path = os.path.join(base_dir, path)
    try:
        with open(path, encoding="utf-8") as f:
            request = json.load(f)
    except (OSError, json.JSONDecodeError) as e:
        raise PlantError(f"topo.request: cannot read {path} ({e})") from None
    args = request.get("args") if isinstance(request, dict) else None
    if request.get("function") != "topo" or not isinstance(args, list) or len(args) != 19:
        raise PlantError(f"{path}: a topo request with 19 arguments expected")
    arrays = []
    for k, a in enumerate(args):
        where = f"{path}: argument {k + 1}"
        if not isinstance(a, dict) or "dims" not in a or "data" not in a:
            raise PlantError(f"{where}: dims and data expected")
        try:
            data = [_REAL_TEXTS[v] if isinstance(v, str) else v for v in a["data"]]
            arrays.append(np.array(data, dtype=np.float64).reshape(a["dims"], order="F"))
        except (KeyError, ValueError, TypeError):
            raise PlantError(f"{where}: dims do not match the data") from None
    N, P, S = (int(arrays[k].ravel(order="F")[0]) for k in range(3))
    topo = Topology(N=N, P=P, S=S)
    topo._check_counts()
    vec = lambda k: arrays[k].ravel(order="F")
    for key, k in (("T", 4), ("X", 5), ("G", 6), ("phi", 7), ("psi", 8), ("omega", 9),
                   ("tau", 10), ("delta0", 13), ("delta1", 14), ("rho", 15)):
        setattr(topo, key, vec(k))
    expect = {12: (P, 6), 16: (4, P, 6), 17: (ORGAN_KINDS, 5, P), 18: (4, 99, P)}
    for k, shape in expect.items():
        if arrays[k].shape != shape:
            raise PlantError(f"{path}: argument {k + 1}: dims {list(shape)} expected")
    topo.E = arrays[12]
    topo.Q = arrays[16].transpose(1, 0, 2)
    topo.R = arrays[17][:, :3, :].transpose(2, 0, 1)
    topo.L = arrays[18].transpose(2, 0, 1)
    return topo
