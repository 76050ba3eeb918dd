"""Mutations of a valid calibration checkpoint, and the oracle they must meet:
the reader refuses each with CheckpointError, or reads exactly what the
original holds (a mutation of what the checksum leaves out: a date, an
extra field). Any other exception is a fault.

    python3 checkpoint_fuzz.py COUNT [JOBS] [SEED]

runs COUNT mutated inputs on JOBS processes and prints what they gave.
"""

import io
import os
import random
import struct
import sys
import tempfile
import zipfile
import zlib

import numpy as np

from phytokern import calibration

# The run whose checkpoint is mutated: small, two starts.
D, S, K = 2, 5, 2
RUN = dict(particles=S, starts=K, iterations=6, seed=11, tol=0, screen=False)


def sphere(x):
    return float(np.sum((x - 0.25) ** 2))


def write_original(path):
    """A checkpoint written by a real run, after its third iteration."""
    import concurrent.futures
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        calibration.calibrate(sphere, [(-1.0, 1.0)] * D, executor=pool, checkpoint=path,
                              callback=lambda r: r.nit == 3, **RUN)


def read(path):
    return calibration._read_checkpoint(path, D, S, K)


def same(a, b):
    """Whether two reads hold the same settings, counts and arrays, bit for bit."""
    (sa, ca, ta), (sb, cb, tb) = a, b
    if sa != sb or ca != cb or len(ta) != len(tb):
        return False
    for x, y in zip(ta, tb):
        for name in x:
            u, v = np.asarray(x[name]), np.asarray(y[name])
            if u.dtype != v.dtype or u.shape != v.shape or u.tobytes() != v.tobytes():
                return False
    return True


# -- a zip of raw members, for mutations that zipfile will not write ----------

class Entry:
    def __init__(self, name, raw, method, crc, size):
        self.name, self.raw, self.method, self.crc, self.size = name, raw, method, crc, size
        self.flags = 0


def entries(data):
    """The members of a zip's bytes, as raw (compressed) data."""
    out = []
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        for info in z.infolist():
            start = info.header_offset
            name_length, extra_length = struct.unpack("<HH", data[start + 26:start + 30])
            at = start + 30 + name_length + extra_length
            out.append(Entry(info.filename, data[at:at + info.compress_size], info.compress_type,
                             info.CRC, info.file_size))
    return out


def build(members, comment=b""):
    """Zip bytes of the entries, sizes and CRCs as each declares them."""
    body, directory = io.BytesIO(), io.BytesIO()
    for e in members:
        offset = body.tell()
        name = e.name.encode()
        body.write(struct.pack("<4sHHHHHLLLHH", b"PK\x03\x04", 20, e.flags, e.method, 0, 0x21,
                               e.crc & 0xFFFFFFFF, len(e.raw), e.size & 0xFFFFFFFF,
                               len(name), 0))
        body.write(name + e.raw)
        directory.write(struct.pack("<4sHHHHHHLLLHHHHHLL", b"PK\x01\x02", 20, 20, e.flags,
                                    e.method, 0, 0x21, e.crc & 0xFFFFFFFF, len(e.raw),
                                    e.size & 0xFFFFFFFF, len(name), 0, 0, 0, 0, 0, offset))
        directory.write(name)
    d = directory.getvalue()
    end = struct.pack("<4sHHHHLLH", b"PK\x05\x06", 0, 0, len(members), len(members), len(d),
                      body.tell(), len(comment))
    return body.getvalue() + d + end + comment


def deflated(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def bomb(size):
    """Raw deflate data that inflates to `size` zero bytes, made of one
    flushed block repeated (each block stands alone after a full flush)."""
    block = 1 << 20
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    c.compress(bytes(block))
    first = c.flush(zlib.Z_FULL_FLUSH)
    c.compress(bytes(block))
    again = c.flush(zlib.Z_FULL_FLUSH)
    return first + again * (size // block - 1) + c.flush()


# -- mutations -----------------------------------------------------------------

def _flip(rng, data):
    data = bytearray(data)
    for _ in range(rng.choice((1, 1, 2, 8))):
        i = rng.randrange(len(data))
        data[i] ^= 1 << rng.randrange(8)
    return bytes(data)


def _overwrite(rng, data):
    data = bytearray(data)
    i = rng.randrange(len(data))
    n = rng.randint(1, 16)
    data[i:i + n] = bytes(rng.randrange(256) for _ in range(n))
    return bytes(data)


def _truncate(rng, data):
    return data[:rng.randrange(len(data))]


def _insert(rng, data):
    i = rng.randrange(len(data) + 1)
    return data[:i] + bytes(rng.randrange(256) for _ in range(rng.randint(1, 32))) + data[i:]


def _member_edit(edit):
    def mutate(rng, data):
        members = entries(data)
        edit(rng, members)
        return build(members)
    return mutate


def _swap(rng, members):
    a, b = rng.sample(range(len(members)), 2)
    if rng.random() < 0.5:
        members[a].name, members[b].name = members[b].name, members[a].name
    else:
        members[a], members[b] = members[b], members[a]


def _size_lie(rng, members):
    e = rng.choice(members)
    e.size = rng.choice((0, 1, e.size - 1, e.size + 1, 2 * e.size, 1 << 31, 0xFFFFFFFF))


def _recompress(rng, members):
    e = rng.choice(members)
    if e.method == zipfile.ZIP_STORED:
        e.raw, e.method = deflated(e.raw), zipfile.ZIP_DEFLATED


def _bomb(rng, members):
    e = rng.choice(members)
    e.raw, e.method = bomb(1 << rng.randint(21, 24)), zipfile.ZIP_DEFLATED
    e.size = rng.choice((e.size, 1 << 24, 0xFFFFFFFF))


def _duplicate(rng, members):
    members.insert(rng.randrange(len(members) + 1), rng.choice(members))


def _drop(rng, members):
    members.pop(rng.randrange(len(members)))


def _rename(rng, members):
    e = rng.choice(members)
    e.name = rng.choice(("settings.npy", "start9.X.npy", "x" * 300, "start0.X", e.name + "\0"))


def _method(rng, members):
    rng.choice(members).method = rng.choice((1, 9, 12, 14, 99))


def _encrypted(rng, members):
    rng.choice(members).flags |= 1


def _member_bytes(rng, members):
    e = rng.choice([m for m in members if m.method == zipfile.ZIP_STORED] or members)
    e.raw = rng.choice((_flip, _overwrite, _truncate, _insert))(rng, e.raw or b"\0")
    if rng.random() < 0.5:  # the CRC made right: only the checksum can tell
        e.crc, e.size = zlib.crc32(e.raw), len(e.raw)


def _rechecksummed(rng, members):
    # A member's bytes changed and the checksum made right again: what a
    # crafted file is, for the checks of each value.
    from phytokern import _checkpoint
    by_name = {e.name: e for e in members}
    e = rng.choice([m for m in members if m.name != "checksum.npy"])
    raw = e.raw if e.method == zipfile.ZIP_STORED else zlib.decompress(e.raw, -15)
    if rng.random() < 0.3:
        other = rng.choice(members)
        raw = other.raw if other.method == zipfile.ZIP_STORED else raw
    else:
        raw = rng.choice((_flip, _flip, _overwrite, _truncate, _insert))(rng, raw or b"\0")
    e.raw, e.method, e.crc, e.size = raw, zipfile.ZIP_STORED, zlib.crc32(raw), len(raw)
    names = ["settings", "counts"] + [f"start{k}.{n}" for k in range(K)
                                      for n in _checkpoint.STATE]
    digest = _checkpoint._npy(_checkpoint._digest([(n, by_name[n + ".npy"].raw) for n in names]))
    c = by_name["checksum.npy"]
    c.raw, c.method, c.crc, c.size = digest, zipfile.ZIP_STORED, zlib.crc32(digest), len(digest)


def _unchanged_content(rng, members):
    # What the checksum leaves out: the order of the members.
    rng.shuffle(members)


MUTATIONS = [_flip, _overwrite, _truncate, _insert] + [
    _member_edit(m) for m in (_swap, _size_lie, _recompress, _bomb, _duplicate, _drop, _rename,
                              _method, _encrypted, _member_bytes, _unchanged_content,
                              _rechecksummed, _rechecksummed)]


def mutate(rng, data):
    """One to three mutations of the bytes."""
    for _ in range(rng.choice((1, 1, 1, 2, 3))):
        try:
            data = rng.choice(MUTATIONS)(rng, data)
        except Exception:  # no longer a zip to edit member by member
            data = _flip(rng, data)
        if not data:
            data = b"\0"
    return data


def resumes(path):
    """Whether a run resumed from the checkpoint ends without an error."""
    import concurrent.futures
    import warnings
    with concurrent.futures.ThreadPoolExecutor(1) as pool, warnings.catch_warnings():
        warnings.simplefilter("ignore")
        result = calibration.calibrate(sphere, [(-1.0, 1.0)] * D, executor=pool, resume=path,
                                       **RUN)
    return result.nit == RUN["iterations"]


def run(count, seed, original_bytes, folder):
    """Mutates the original count times; returns (refused, read back the
    same, read back another state that resumed, {fault: first example})
    where a fault is anything else: another exception, or a read that a
    resume cannot go on from (a state other than the original's must be one
    its swarms could be in, which a crafted checksum can give)."""
    rng = random.Random(seed)
    original_path = os.path.join(folder, f"original{seed}.ckpt")
    with open(original_path, "wb") as f:
        f.write(original_bytes)
    expected = read(original_path)
    path = os.path.join(folder, f"mutated{seed}.ckpt")
    refused = same_state = other_state = 0
    faults = {}
    for _ in range(count):
        data = mutate(rng, original_bytes)
        with open(path, "wb") as f:
            f.write(data)
        try:
            got = read(path)
        except calibration.CheckpointError:
            refused += 1
            continue
        except Exception as e:  # the fault this looks for
            faults.setdefault(f"{type(e).__name__}: {e}"[:200], data)
            continue
        if same(got, expected):
            same_state += 1
            continue
        try:
            if resumes(path):
                other_state += 1
                continue
            faults.setdefault("a resume from it stopped short", data)
        except calibration.CheckpointError:
            # Another run's settings, told by the comparison with this run's.
            refused += 1
        except Exception as e:
            faults.setdefault(f"resumed: {type(e).__name__}: {e}"[:200], data)
    return refused, same_state, other_state, faults


def _job(args):
    # The original written here: its objective's digest is this process's
    # (the script's functions are another module's in a spawned process).
    count, seed = args
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "run.ckpt")
        write_original(path)
        with open(path, "rb") as f:
            return run(count, seed, f.read(), folder)


def main(argv):
    import multiprocessing
    import time
    count = int(argv[1])
    jobs = int(argv[2]) if len(argv) > 2 else os.cpu_count()
    seed = int(argv[3]) if len(argv) > 3 else 1
    started = time.perf_counter()
    share = [(count // jobs + (k < count % jobs), seed * 1000 + k) for k in range(jobs)]
    with multiprocessing.get_context("spawn").Pool(jobs) as pool:
        results = pool.map(_job, share)
    refused, same_state, other_state = (sum(r[i] for r in results) for i in range(3))
    faults = {}
    for r in results:
        for k, v in r[3].items():
            faults.setdefault(k, v)
    print(f"{count} mutated checkpoints on {jobs} processes in {time.perf_counter() - started:.0f} s:"
          f" {refused} refused, {same_state} read back the same, {other_state} another state"
          f" that resumed, {len(faults)} fault(s)")
    for k in faults:
        print("  fault:", k)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
