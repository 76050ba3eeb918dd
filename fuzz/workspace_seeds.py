#!/usr/bin/python3
"""Seed inputs of fuzz_workspace from request files.

    workspace_seeds.py OUTDIR REQUEST.json...

For each request of topo, qorg or sizorg (either build) with the function's
own argument count writes one input that
stores every argument as a workspace variable, calls the function with all of
them by reference and names every result, then removes the first argument and
calls again (which the host refuses: a variable is missing). A topo request
has its cycle count cut to 4, so that it fits the target's small stack. Values
are in the encoding of fuzz/plugin_input.h (plugin_seeds.py writes them).
"""
import json
import os
import sys

from plugin_seeds import value

FUNCTIONS = ['topo', 'qorg', 'sizorg']
STORE, REMOVE, CALL = 0, 3, 4


def name(text):
    raw = text.encode('utf-8')
    return bytes([0xF0 | len(raw)]) + raw


def call(function, windows, count, results):
    out = bytearray([CALL, (FUNCTIONS.index(function) << 1) | windows, 0])
    for k in range(count):
        out += bytes([0]) + name('a%d' % k)   # by reference
    for k in range(results):
        out += bytes([1]) + name('r%d' % k)
    return bytes(out)


def seed(function, windows, args):
    results = {'topo': 4, 'qorg': 3, 'sizorg': 8}[function]
    out = bytearray()
    for k, arg in enumerate(args):
        out += bytes([STORE]) + name('a%d' % k) + value(arg)
    out += call(function, windows, len(args), results)
    out += bytes([REMOVE]) + name('a0')
    out += call(function, windows, len(args), results)
    return bytes(out)


def main():
    out_dir, files = sys.argv[1], sys.argv[2:]
    os.makedirs(out_dir, exist_ok=True)
    for path in files:
        try:
            with open(path, encoding='utf-8') as f:
                request = json.load(f)
        except (OSError, ValueError):
            continue
        if not isinstance(request, dict) or request.get('function') not in FUNCTIONS:
            continue
        args = [dict(a) for a in request.get('args', []) if isinstance(a, dict)]
        if any('dims' not in a and 'text' not in a for a in args):
            continue
        if request['function'] == 'topo' and args and args[0].get('data'):
            args[0] = {'dims': [1, 1], 'data': [min(4, float(args[0]['data'][0]))]}
        windows = 1 if request.get('build') == 'windows' else 0
        counts = {'topo': 19, 'qorg': 11, 'sizorg': 22 if windows else 20}
        if len(args) != counts[request['function']]:
            continue  # the target calls with the function's own count
        stem = os.path.splitext(os.path.basename(path))[0]
        with open(os.path.join(out_dir, stem), 'wb') as f:
            f.write(seed(request['function'], windows, args))


if __name__ == '__main__':
    main()
