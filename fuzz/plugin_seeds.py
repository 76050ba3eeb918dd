#!/usr/bin/python3
"""Seed inputs of the plug-in fuzz targets from request files.

    plugin_seeds.py OUTDIR FUNCTION REQUEST.json...

Writes one input per request of FUNCTION (either build) into OUTDIR, in the
encoding that fuzz/plugin_input.h decodes; requests of other functions, and
files that are not requests, are skipped. A topo request is also written
with its cycle count cut to 4, so that the seed runs to the end within the
fuzz targets' small stack.
"""
import json
import math
import os
import struct
import sys

SPECIAL = [
    0.0, -0.0, 1.0, 0.5, 2.0, 1.5, 0.7, 0.25, 0.75, 0.3, -1.0, -0.5, -0.6, 3.0, 6.0, 8.0,
    7.0, 9.0, 98.0, 99.0, 100.0, 101.0, 20.0, 30.0, 40.0, -30.0, 1.25, 2.5, 4.5, 1e-3, 1e3,
    1e6]


def real(v):
    if isinstance(v, str):
        v = float(v)
    v = float(v)
    if math.isnan(v):
        return bytes([32])
    if v == math.inf:
        return bytes([34])
    if v == -math.inf:
        return bytes([35])
    if v == 0.0:
        return bytes([1 if math.copysign(1.0, v) < 0 else 0])
    if v in SPECIAL:
        return bytes([SPECIAL.index(v)])
    if v == int(v) and -64 <= v <= 63:
        return bytes([int(v) + 128])
    q = (v + 4.0) * 4.0
    if q == int(q) and 0 <= q < 63:
        return bytes([192 + int(q)])
    return bytes([255]) + struct.pack('<d', v)


def value(arg):
    if 'text' in arg:
        text = arg['text'].encode('utf-8')[:255]
        return bytes([6, len(text)]) + text
    dims = arg['dims']
    out = bytearray([0, (len(dims) - 2) % 7])
    for d in dims:
        out += bytes([d]) if d < 255 else bytes([255]) + struct.pack('<I', d)
    for x in arg['data']:
        out += real(x)
    return bytes(out)


def encode(args):
    return bytes([0]) + b''.join(value(a) for a in args)


def main():
    out_dir, function, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    os.makedirs(out_dir, exist_ok=True)
    for path in files:
        try:
            with open(path, encoding='utf-8') as f:
                request = json.load(f)
        except (OSError, ValueError):
            continue
        if not isinstance(request, dict) or request.get('function') != function:
            continue
        args = request.get('args', [])
        name = os.path.splitext(os.path.basename(path))[0]
        with open(os.path.join(out_dir, name), 'wb') as f:
            f.write(encode(args))
        if function == 'topo' and args and 'data' in args[0] and args[0]['data']:
            short = [dict(a) for a in args]
            short[0] = {'dims': [1, 1], 'data': [min(4, float(args[0]['data'][0]))]}
            with open(os.path.join(out_dir, name + '-short'), 'wb') as f:
                f.write(encode(short))


if __name__ == '__main__':
    main()
