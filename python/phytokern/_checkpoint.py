"""A calibration's checkpoint file: the run's settings, counts and every
start's swarm, written whole after each iteration and read back only once
verified.

The file is a NumPy .npz archive (a zip of .npy members, stored): "settings"
and "counts" (JSON texts), "start{k}.{name}" for each start's state, and
"checksum", the SHA-256 of the others. A reader bounds every size before it
reads it (the archive's directory by the members any run writes, each
member by what the run's settings give it), checks the checksum, then each value's
type, shape and range and the relations between them. Whatever is wrong, it
raises CheckpointError saying what.
"""

from __future__ import annotations

import hashlib
import io
import json
import math
import os
import stat
import struct
import zipfile

import numpy as np

from .study import write_whole

#: Checkpoint files say which layout they have.
FORMAT = "phytokern-calibration-2"
#: The layout before the checksum: refused, as nothing verifies it.
_UNVERIFIED = {"phytokern-calibration-1"}
#: What each start keeps, in the order it is written.
STATE = ("clock", "X", "V", "B", "fb", "g", "it", "history", "best_positions")
#: The most iterations (and the longest horizon) a run may have.
MOST_ITERATIONS = 10**7
#: calibrate's most starts.
MOST_STARTS = 10**4

_SETTINGS = {"format", "dimensions", "particles", "iterations", "horizon", "starts", "seed",
             "velocity", "lower", "upper", "objective", "extended"}
_COUNTS = {"nrefused", "refusal", "refusal_key", "nonfinite"}
# Room for an .npy header (a short dict padded to 64 bytes) and a directory
# entry (46 bytes, a short name, a zip64 field).
_HEADER_ROOM = 1024
_ENTRY_ROOM = 256
# A refusal's message, as the model words it (with the position), in characters.
_MOST_REFUSAL = 1 << 20


class CheckpointError(ValueError):
    """The resume file is not a checkpoint of this run: it cannot be read,
    is of another version, is damaged, or was written by a run of other
    settings. The message says which, and why."""


class _Bad(Exception):
    """A reason to refuse the file, turned into CheckpointError by read."""


class _Unreadable(Exception):
    """The file cannot be opened: the system's reason."""


# -- writing -------------------------------------------------------------------

def _npy(value) -> bytes:
    buffer = io.BytesIO()
    np.lib.format.write_array(buffer, np.asarray(value), allow_pickle=False)
    return buffer.getvalue()


def _digest(members) -> str:
    h = hashlib.sha256()
    for name, data in members:
        h.update(f"{name}\0{len(data)}\0".encode())
        h.update(data)
    return h.hexdigest()


def write(path, settings, counts, states) -> None:
    """Writes a checkpoint of the run: settings and counts (JSON values), and
    each start's state (a dict of STATE's arrays and numbers). A temporary
    file of its own in the same folder, renamed over the old one: the last
    checkpoint stays whole, whatever else writes beside it."""
    members = [("settings", _npy(json.dumps(settings))), ("counts", _npy(json.dumps(counts)))]
    for k, state in enumerate(states):
        members += [(f"start{k}.{name}", _npy(state[name])) for name in STATE]
    members.append(("checksum", _npy(_digest(members))))
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_STORED) as archive:
        for member, data in members:
            archive.writestr(member + ".npy", data)
    # Interrupted (or the disk full), the last checkpoint stays.
    write_whole(path, buffer.getbuffer())


# -- reading -------------------------------------------------------------------

def _directory_size(f, size):
    """(entries, bytes) of the archive's directory as its end record declares
    them, read as zipfile finds it (the last record, or its zip64 one)."""
    tail = min(size, 22 + 65535)
    f.seek(size - tail)
    data = f.read(tail)
    at = len(data) - 22 if data[-22:-18] == b"PK\x05\x06" else data.rfind(b"PK\x05\x06")
    if at < 0 or len(data) - at < 22:
        raise _Bad("it is not a zip archive (no end record)")
    entries, directory = struct.unpack("<10xHL6x", data[at:at + 22])
    if entries == 0xFFFF or directory == 0xFFFFFFFF:
        start = size - tail + at - 20 - 56
        if start < 0:
            raise _Bad("its zip64 end record is missing")
        f.seek(start)
        record = f.read(56)
        if len(record) != 56 or record[:4] != b"PK\x06\x06":
            raise _Bad("its zip64 end record is missing")
        entries, directory = struct.unpack("<32xQQ8x", record)
    return entries, directory


def _array(data, what, dtype, shape):
    """The array of an .npy member's bytes, of exactly that dtype ("U": a
    text of any length) and shape."""
    f = io.BytesIO(data)
    try:
        version = np.lib.format.read_magic(f)
        if version == (1, 0):
            found, fortran, kind = np.lib.format.read_array_header_1_0(f)
        elif version == (2, 0):
            found, fortran, kind = np.lib.format.read_array_header_2_0(f)
        else:
            raise _Bad(f"{what} is an .npy array of version {version}")
    except _Bad:
        raise
    except MemoryError:
        raise
    except Exception as e:  # whatever the header's text makes NumPy raise
        raise _Bad(f"{what} is not an .npy array ({type(e).__name__}: {str(e)[:80]})") from None
    if dtype == "U":
        same = kind.kind == "U" and kind.byteorder in "<=|" and kind.itemsize > 0
        expected = "a text"
    else:
        same = kind == np.dtype(dtype)
        expected = np.dtype(dtype).str
    if not same or found != shape:
        raise _Bad(f"{what} is {kind.str} of shape {found}, not {expected} of shape {shape}")
    body = data[f.tell():]
    if len(body) != kind.itemsize * math.prod(shape):
        raise _Bad(f"{what} holds {len(body)} bytes of data for its shape {shape}")
    return np.frombuffer(body, dtype=kind).reshape(shape, order="F" if fortran else "C").copy()


def _text(data, what):
    return str(_array(data, what, "U", ())[()])


def _whole_number(value, what, low, high):
    if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
        raise _Bad(f"{what} is {value!r}, not a whole number from {low} to {high}")
    return value


def _hex_real(value, what):
    try:
        x = float.fromhex(value)
    except (TypeError, ValueError, OverflowError):
        raise _Bad(f"{what} is {value!r}, not a real") from None
    if not math.isfinite(x):
        raise _Bad(f"{what} is not finite")
    return x


def _settings(text):
    """The settings member, of this version, with the shape, iterations,
    horizon and seed that the rest is read and checked by."""
    try:
        s = json.loads(text)
    except (ValueError, RecursionError) as e:
        raise _Bad(f"its settings are not JSON ({type(e).__name__})") from None
    if not isinstance(s, dict):
        raise _Bad("its settings are not an object")
    version = s.get("format")
    if version in _UNVERIFIED:
        raise CheckpointError(f"it was written by an earlier version ({version}), which kept no"
                              " checksum to verify it by: run the calibration again to write a"
                              " checkpoint this one can resume")
    if version != FORMAT:
        raise _Bad(f"its format is {str(version)[:40]!r}, not {FORMAT!r}")
    if set(s) != _SETTINGS:
        raise _Bad(f"its settings hold {sorted(map(str, s))[:20]}, not {sorted(_SETTINGS)}")
    for key in ("dimensions", "particles", "starts"):
        _whole_number(s[key], f"its setting {key}", 1, 2**62)
    _whole_number(s["iterations"], "its setting iterations", 1, MOST_ITERATIONS)
    _whole_number(s["horizon"], "its setting horizon", s["iterations"], MOST_ITERATIONS)
    seed = s["seed"]
    if not (isinstance(seed, str) and seed.isascii() and seed.isdigit() and len(seed) <= 20
            and int(seed) < 2**64):
        raise _Bad(f"its seed is {str(seed)[:40]!r}, not a whole number from 0 to 2**64 - 1")
    return s


def _settings_values(s, D):
    """(lower, upper, velocity) of verified settings, their other values checked."""
    velocity = _hex_real(s["velocity"], "its velocity")
    if not 0 < velocity <= 1:
        raise _Bad(f"its velocity is {velocity!r}, not in (0, 1]")
    for key in ("lower", "upper"):
        if not isinstance(s[key], list) or len(s[key]) != D:
            raise _Bad(f"its {key} bounds are not {D} reals")
    lower = np.array([_hex_real(v, "a lower bound") for v in s["lower"]])
    upper = np.array([_hex_real(v, "an upper bound") for v in s["upper"]])
    if not np.all(lower < upper):
        raise _Bad("a lower bound is not below its upper bound")
    if not isinstance(s["objective"], str) or len(s["objective"]) > 64:
        raise _Bad("its objective is not a digest")
    if not isinstance(s["extended"], bool):
        raise _Bad("its extended flag is not true or false")
    return lower, upper, velocity


def _counts(text, K, S, horizon):
    try:
        c = json.loads(text)
    except (ValueError, RecursionError) as e:
        raise _Bad(f"its counts are not JSON ({type(e).__name__})") from None
    if not isinstance(c, dict) or set(c) != _COUNTS:
        raise _Bad("its counts are not those of a run")
    most = K * S * (horizon + 1)
    _whole_number(c["nrefused"], "its count of refusals", 0, most)
    _whole_number(c["nonfinite"], "its count of values not finite", 0, most)
    key, refusal = c["refusal_key"], c["refusal"]
    if (c["nrefused"] == 0) != (key is None) or (key is None) != (refusal is None):
        raise _Bad("its first refusal does not match its count of refusals")
    if key is not None:
        if not isinstance(key, list) or len(key) != 3:
            raise _Bad("its first refusal's place is not (start, iteration, particle)")
        _whole_number(key[0], "its first refusal's start", 0, K - 1)
        _whole_number(key[1], "its first refusal's iteration", 1, horizon)
        _whole_number(key[2], "its first refusal's particle", 0, S - 1)
        if not isinstance(refusal, str):
            raise _Bad("its first refusal's message is not a text")
    return c


def _within(values, lower, upper, initial):
    """Whether every value lies in its row's bounds, or is one of the row's
    initial positions (which the draws may round past an upper bound)."""
    inside = (values >= lower[:, None]) & (values <= upper[:, None])
    if inside.all():
        return True
    rows = np.nonzero(~inside)[0]
    return all(np.isin(values[i][~inside[i]], initial[i]).all() for i in np.unique(rows))


def _state(get, k, D, S, horizon, lower, upper, vmax, start):
    """Start k's state, checked against what a swarm of these settings can
    hold: start = (its clock, its initial positions) from the seed."""
    what = f"start {k}'s"
    number = lambda name: int(get(name, "<i8", ())[()])
    clock, it, g = number("clock"), number("it"), number("g")
    if clock != start[0]:
        raise _Bad(f"{what} clock is not the one its seed gives")
    if not 1 <= it <= horizon:
        raise _Bad(f"{what} iteration is {it}, not from 1 to the horizon {horizon}")
    if not 0 <= g < S:
        raise _Bad(f"{what} best particle is {g}, not from 0 to {S - 1}")
    X, V, B = (get(name, "<f8", (D, S)) for name in ("X", "V", "B"))
    fb = get("fb", "<f8", (1, S))
    history = get("history", "<f8", (it,))
    best = get("best_positions", "<f8", (it, D))
    initial = start[1]
    for name, value in (("positions", X), ("best positions", B), ("velocities", V),
                        ("history of best positions", best)):
        if not np.all(np.isfinite(value)):
            raise _Bad(f"{what} {name} are not all finite")
    if not (_within(X, lower, upper, initial) and _within(B, lower, upper, initial)
            and _within(best.T, lower, upper, initial)):
        raise _Bad(f"{what} positions are not all within the bounds")
    if not np.all(np.abs(V) <= vmax[:, None]):
        raise _Bad(f"{what} velocities are not all within the largest step")
    for name, value in (("best values", fb), ("history", history)):
        if np.any(np.isnan(value)) or np.any(value == -np.inf):
            raise _Bad(f"{what} {name} hold NaN or -inf")
    if fb[0, g] != fb.min():
        raise _Bad(f"{what} best particle does not hold its best value")
    if np.any(np.diff(history) > 0) or history[-1] != fb[0, g]:
        raise _Bad(f"{what} history is not its best value after each iteration")
    if not np.array_equal(best[-1], B[:, g]):
        raise _Bad(f"{what} last best position is not its best particle's")
    return {"clock": clock, "X": X, "V": V, "B": B, "fb": fb, "g": g, "it": it,
            "history": history, "best_positions": best}


def read(path, D, S, K, initial):
    """(settings, counts, states) of the checkpoint at path, for a run of D
    parameters, S particles and K starts; initial(seed, lower, upper,
    velocity) gives the (clock, initial positions) of each start of such a
    run. When the checkpoint's run had another D, S or K, counts and states
    are None (the caller names what differs, among the other settings).

    Raises CheckpointError for anything else: a file that cannot be read,
    one of another version or another run's shape, a damaged one, or one
    whose values no run of its settings writes."""
    try:
        return _read(path, D, S, K, initial)
    except CheckpointError as e:
        raise CheckpointError(f"resume: {path} is not a checkpoint of this run: {e}") from None
    except _Bad as e:
        raise CheckpointError(f"resume: {path} is not a checkpoint of this run: {e}") from None
    except _Unreadable as e:
        raise CheckpointError(f"resume: cannot read {path} ({e})") from None
    except MemoryError:
        raise
    except Exception as e:  # what zipfile, zlib, NumPy or a read raise on damaged bytes
        raise CheckpointError(f"resume: {path} is not a checkpoint of this run: its archive is"
                              f" damaged ({type(e).__name__}: {str(e)[:200]})") from None


def _read(path, D, S, K, initial):
    names = ["settings", "counts"] + [f"start{k}.{n}" for k in range(K) for n in STATE]
    # A FIFO or a device is not waited for.
    try:
        fd = os.open(path, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0))
    except OSError as e:
        raise _Unreadable(e.strerror or str(e)) from None
    with os.fdopen(fd, "rb") as f:
        info = os.fstat(f.fileno())
        if not stat.S_ISREG(info.st_mode):
            raise _Bad("it is not a regular file")
        # Any run's members, so that one of other starts is named as such.
        most = 3 + len(STATE) * MOST_STARTS
        entries, directory = _directory_size(f, info.st_size)
        if entries > most or directory > most * _ENTRY_ROOM:
            raise _Bad(f"its archive declares {entries} members in {directory} bytes, more than"
                       f" a run writes")
        f.seek(0)
        with zipfile.ZipFile(f) as archive:
            members = {}
            for m in archive.infolist():
                if m.filename in members:
                    raise _Bad(f"its archive holds {m.filename!r} twice")
                members[m.filename] = m

            def member(name, most):
                m = members.get(name + ".npy")
                if m is None:
                    raise _Bad(f"its archive holds no {name}")
                if m.flag_bits & 0x1:
                    raise _Bad(f"its member {name} is encrypted")
                if m.compress_type not in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
                    raise _Bad(f"its member {name} is compressed by method {m.compress_type}")
                if m.file_size > most:
                    raise _Bad(f"its member {name} declares {m.file_size} bytes, more than the"
                               f" {most} a run of these settings writes")
                return archive.read(m)

            text_room = lambda chars: 4 * chars + _HEADER_ROOM
            raw = {"settings": member("settings", text_room(4096 + 64 * D))}
            settings = _settings(_text(raw["settings"], "its settings"))
            if (settings["dimensions"], settings["particles"], settings["starts"]) != (D, S, K):
                return settings, None, None
            if set(members) != {n + ".npy" for n in names + ["checksum"]}:
                extra = sorted(set(members) - {n + ".npy" for n in names + ["checksum"]})
                raise _Bad(f"its archive holds {extra[0]!r}" if extra else
                           "its archive lacks members a run writes")
            horizon = settings["horizon"]
            reals = lambda count: 8 * count + _HEADER_ROOM
            room = {"clock": reals(1), "g": reals(1), "it": reals(1), "X": reals(D * S),
                    "V": reals(D * S), "B": reals(D * S), "fb": reals(S),
                    "history": reals(horizon), "best_positions": reals(horizon * D)}
            raw["counts"] = member("counts", text_room(_MOST_REFUSAL + 64 * D))
            for k in range(K):
                for n in STATE:
                    raw[f"start{k}.{n}"] = member(f"start{k}.{n}", room[n])
            checksum = _text(member("checksum", text_room(64)), "its checksum")
        if checksum != _digest([(n, raw[n]) for n in names]):
            raise _Bad("its checksum does not match its contents (the file is damaged)")
    lower, upper, velocity = _settings_values(settings, D)
    counts = _counts(_text(raw["counts"], "its counts"), K, S, horizon)
    starts = initial(int(settings["seed"]), lower, upper, velocity)
    vmax = velocity * (upper - lower)
    states = []
    for k in range(K):
        get = lambda n, dtype, shape: _array(raw[f"start{k}.{n}"], f"start {k}'s {n}", dtype, shape)
        states.append(_state(get, k, D, S, horizon, lower, upper, vmax, starts[k]))
    # Evaluations counted so far: every iteration's, and those of the next in flight.
    most = sum(s["it"] + 1 for s in states) * S
    if counts["nrefused"] + counts["nonfinite"] > most:
        raise _Bad(f"it counts more refused and non-finite values than the {most} evaluations"
                   " its swarms made")
    return settings, counts, states
