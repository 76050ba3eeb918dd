"""Benchmarks of the Python package, printed beside the C++ figures of the
same run.

    /usr/bin/python3 python/bench/bench.py [--build build/release] [--quick]

1. Python's overhead: a topo call at N = 20, P = 6, S = 3 and the whole
   simulation of the realistic plant, against BM_TopoCall/20 and
   BM_WholeSimulation of the C++ benchmark programs, run in the same process
   tree one after the other.
2. One core, the realistic plant at N = 20 calibrated in amount and size
   parameters: evaluations/s with topology reuse against a whole simulation
   per evaluation, measured in turns.
3. One core, the same plant's objectives in turns: an organ table of 200
   rows and the kind totals (the misfit computed in C++ from the host's
   arrays) against qorg and sizorg alone (a simulation that keeps no
   result), each with topology reuse.
4. Calibration throughput at 2, 4, 8 and every core on the package's pool
   and on a Dask LocalCluster (one thread per worker process), for the N = 8
   evaluation (a whole simulation) and the N = 20 one with topology reuse,
   against the ceiling measured in the same run: as many independent
   processes evaluating in a loop. With the executors' task cost, the batch
   chosen from it and the share of time the workers spent evaluating.
"""

import argparse
import concurrent.futures
import json
import os
import statistics
import subprocess
import sys
import time

import numpy as np


def timed(fn, repeat):
    """Median and best wall time of fn() over repeat runs (one warm-up first)."""
    fn()
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times), min(times)


def cxx_benchmark(program, name, repetitions):
    """The median real time of one Google Benchmark, in seconds, with its counters."""
    out = subprocess.run([program, f"--benchmark_filter=^{name}$", "--benchmark_format=json",
                          f"--benchmark_repetitions={repetitions}",
                          "--benchmark_report_aggregates_only=true"],
                         capture_output=True, text=True, check=True).stdout
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
            return b["real_time"] * scale, b
    raise RuntimeError(f"{program}: no median for {name}")


def overhead(pk, build_dir, rounds):
    """Python and C++ measured in turns, round after round, so that both see
    the same load on a shared machine; the figures are medians over rounds."""
    plant = pk.Plant()
    args = plant.topo_args()
    ws = pk.workspace
    names = ["bench.U", "bench.V", "bench.W", "bench.O"]

    def kept():
        ws.call("topo", *args, results=names)
        ws.remove(*names)

    topo_bench = os.path.join(build_dir, "benchmarks/topo/topo_benchmark")
    sim_bench = os.path.join(build_dir, "benchmarks/simulation/simulation_bench")
    cases = [
        ("topo, results kept in the host (workspace)", kept, topo_bench, "BM_TopoCall/20/real_time"),
        ("topo, results copied into NumPy arrays (call)", lambda: pk.call("topo", *args),
         topo_bench, "BM_TopoCall/20/real_time"),
        ("whole simulation (simulate)", lambda: pk.simulate(plant), sim_bench,
         "BM_WholeSimulation/real_time"),
    ]
    print(f"1. Python's overhead at N = 20, P = 6, S = 3: {rounds} rounds of C++ then Python")
    print(f"   {'':48} {'Python ms':>10} {'C++ ms':>8} {'ratio':>6}  (ratio per round)")
    for label, fn, program, name in cases:
        py, cxx, ratios = [], [], []
        for _ in range(rounds):
            c, _ = cxx_benchmark(program, name, 3)
            p, _ = timed(fn, 5)
            py.append(p)
            cxx.append(c)
            ratios.append(p / c)
        print(f"   {label:48} {statistics.median(py) * 1e3:10.2f}"
              f" {statistics.median(cxx) * 1e3:8.2f} {statistics.median(ratios):6.2f}"
              f"  ({', '.join(f'{r:.2f}' for r in ratios)})")
    print("   C++: BM_TopoCall/20 (topo through the host, results as views) and"
          " BM_WholeSimulation (the workspace), medians of 3 Google Benchmark repetitions;"
          " Python: median of 5 runs")


CEILING_SCRIPT = r"""
import os, pickle, sys, time
sys.path[:0] = sys.argv[3].split(os.pathsep)
import phytokern
objective, x = pickle.load(open(sys.argv[1], "rb"))
objective(x)
begin = float(sys.argv[2])
while time.time() < begin:
    time.sleep(0.001)
n, end = 0, begin + float(sys.argv[4])
while time.time() < end:
    objective(x)
    n += 1
print(n / (time.time() - begin))
"""


def ceiling(objective, x, processes, seconds):
    """Evaluations/s of that many independent processes evaluating in a loop."""
    import pickle
    import tempfile
    with tempfile.NamedTemporaryFile(suffix=".pkl", delete=False) as f:
        pickle.dump((objective, x), f)
    begin = time.time() + 1.5 + 0.05 * processes
    procs = [subprocess.Popen([sys.executable, "-c", CEILING_SCRIPT, f.name, str(begin),
                               os.pathsep.join(sys.path), str(seconds)], stdout=subprocess.PIPE, text=True)
             for _ in range(processes)]
    rates = [float(p.communicate()[0]) for p in procs]
    os.unlink(f.name)
    return sum(rates)


def evaluations(pk, cycles, reuse):
    plant = pk.Plant().with_cycles(cycles)
    paths = ["amounts.lambda", "amounts.strength[0][0]", "sizes.e1[0]", "sizes.r0[0]"]
    truth = [0.3, 1.0, 0.2, 0.05]
    observed = pk.simulate(plant.with_values(dict(zip(paths, truth)))).kind_totals
    bounds = {"amounts.lambda": (0.1, 0.6), "amounts.strength[0][0]": (0.5, 2.0),
              "sizes.e1[0]": (0.1, 0.4), "sizes.r0[0]": (0.02, 0.1)}
    return pk.PlantObjective(plant, paths, observed, reuse_topology=reuse), bounds, truth


def one_core(pk, rounds):
    """Topology reuse against a whole simulation, one process, rounds in turn."""
    whole, _, x = evaluations(pk, 20, False)
    reused, _, _ = evaluations(pk, 20, True)
    assert whole(x) == reused(x)
    r_whole, r_reused = [], []
    for _ in range(rounds):
        for objective, rates in ((whole, r_whole), (reused, r_reused)):
            n, t0 = 0, time.perf_counter()
            while time.perf_counter() - t0 < 0.5:
                objective(x)
                n += 1
            rates.append(n / (time.perf_counter() - t0))
    w, r = statistics.median(r_whole), statistics.median(r_reused)
    print(f"\n2. One core, the realistic plant at N = 20, four amount and size parameters"
          f" (load {os.getloadavg()[0]:.1f}):")
    print(f"   whole simulation per evaluation  {w:8.1f} evaluations/s")
    print(f"   topology reused                  {r:8.1f} evaluations/s   {r / w:5.1f}x"
          f"  (ratio per round: {', '.join(f'{b / a:.1f}' for a, b in zip(r_whole, r_reused))})")


def organ_table(pk, plant):
    """200 rows at four harvests: every variable, at ranks and ages spread
    over the plant (the rows of benchmarks/observations), observed 5 % off."""
    variables = ["count", "amount", "amount", "Y0", "Y1", "Z1", "Y2", "Z2", "Y3", "Y4"]
    kinds = {"Y0": 0, "Y1": 1, "Z1": 1, "Y2": 2, "Z2": 2, "Y3": 3, "Y4": 4}
    lines = ["cycle,kind,age,rank,variable,value"]
    for k in range(200):
        cycle, v = 5 * (1 + k % 4), variables[k % 10]
        kind = kinds.get(v, k % 7)
        age = "" if k % 3 == 0 else (k // 3) % 6
        whole = v == "count" or (v == "amount" and k % 20 == 1)
        rank = "" if whole else 1 + (k // 7) % (cycle - 1)
        lines.append(f"{cycle},{kind},{age},{rank},{v},1")
    template = pk.Observations.from_text("\n".join(lines) + "\n")
    model = pk.PlantObjective(plant, [], template).predicted(pk.simulate(plant))
    rows = [line.rsplit(",", 1)[0] + f",{m * 1.05 + 0.01!r}" for line, m in zip(lines[1:], model)]
    return pk.Observations.from_text("\n".join(lines[:1] + rows) + "\n")


def objectives(pk, rounds):
    """Evaluations/s of the organ-table and kind-totals objectives against
    qorg and sizorg alone, one process, in turns."""
    plant = pk.Plant()
    paths = ["amounts.lambda", "amounts.strength[0][0]", "sizes.e1[0]", "sizes.r0[0]"]
    x = [0.3, 1.0, 0.2, 0.05]
    table = organ_table(pk, plant)
    organs = pk.PlantObjective(plant, paths, table)
    totals = pk.PlantObjective(plant, paths, pk.simulate(plant).kind_totals * 1.05)

    def alone(position):
        pk.simulate(organs.plant_at(position), results=[], reuse_topology=True)

    cases = [("qorg + sizorg alone", alone), ("kind totals (140 rows)", totals),
             (f"organ table ({len(table)} rows)", organs)]
    rates = {label: [] for label, _ in cases}
    for _ in range(rounds):
        for label, fn in cases:
            fn(x)
            n, t0 = 0, time.perf_counter()
            while time.perf_counter() - t0 < 0.5:
                fn(x)
                n += 1
            rates[label].append(n / (time.perf_counter() - t0))
    base = statistics.median(rates[cases[0][0]])
    print(f"\n3. One core, the realistic plant at N = 20, objectives with topology reuse"
          f" (load {os.getloadavg()[0]:.1f}):")
    for label, _ in cases:
        r = statistics.median(rates[label])
        print(f"   {label:28} {r:8.1f} evaluations/s   {base / r:5.3f}x the time of qorg + sizorg")


def throughput(pk, cores, quick):
    counts = sorted({c for c in (2, 4, 8, cores) if c <= cores})
    try:
        import distributed  # noqa: F401
        have_dask = True
    except ImportError:
        have_dask = False
    seconds = 1.5 if quick else 3.0
    print("\n4. Calibration throughput against the machine's ceiling (the same number of"
          " independent processes evaluating in a loop), in evaluations/s")
    print(f"   {'evaluation':28} {'cores':>5} {'load':>5} {'ceiling':>8} {'pool':>8} {'share':>6}"
          f" {'batch':>5} {'task ms':>7} {'busy':>5} {'dask':>8} {'share':>6} {'batch':>5}"
          f" {'task ms':>7} {'busy':>5}")
    timelines = []
    for label, cycles, reuse in (("N = 8, whole simulation", 8, False),
                                 ("N = 20, topology reused", 20, True)):
        objective, bounds, x = evaluations(pk, cycles, reuse)
        one = objective(x)
        t0 = time.perf_counter()
        for _ in range(20):
            objective(x)
        per_eval = (time.perf_counter() - t0) / 20
        del one
        for workers in counts:
            load = os.getloadavg()[0]
            top = ceiling(objective, x, workers, seconds)
            # Enough starts and iterations for the run to last about `seconds`.
            starts = 4 * workers
            particles = 30
            iterations = max(5, int(seconds * top / (starts * particles)))

            def run(executor):
                pk.calibrate(objective, bounds, particles=particles, iterations=2, starts=starts,
                             seed=1, executor=executor)  # workers warm, objective sent
                return pk.calibrate(objective, bounds, particles=particles, iterations=iterations,
                                    starts=starts, seed=1, executor=executor, trace=True)

            local = run(workers)
            row = (f"   {label:28} {workers:5d} {load:5.1f} {top:8.0f}"
                   f" {local.nfev / local.seconds:8.0f} {local.nfev / local.seconds / top:6.0%}"
                   f" {local.batch:5d} {local.task_cost * 1e3:7.2f} {local.busy:5.0%}")
            if have_dask:
                with pk.dask_client(workers) as client:
                    remote = run(client)
                same = all((a.x == b.x).all() for a, b in zip(local.starts, remote.starts))
                row += (f" {remote.nfev / remote.seconds:8.0f}"
                        f" {remote.nfev / remote.seconds / top:6.0%} {remote.batch:5d}"
                        f" {remote.task_cost * 1e3:7.2f} {remote.busy:5.0%}"
                        f"  {remote.nfev / remote.batch / remote.seconds:5.0f} tasks/s of"
                        f" {1 / remote.task_cost:4.0f}, round trip {remote.task_latency * 1e3:.1f} ms"
                        + ("" if same else "  DIFFERENT RESULT"))
            print(row, flush=True)
            if workers == cores:
                timelines.append((label, workers, top, local, remote if have_dask else None))
        print(f"   ({label}: {per_eval * 1e3:.2f} ms per evaluation in this process;"
              f" 4 starts per worker, 30 particles each)")
    pk.close_default_pool()
    print("\n5. Timelines at every core: the share of each run's time with n tasks evaluating"
          " at once (from the workers' own clocks) and the mean")
    for label, workers, top, *results in timelines:
        for result in results:
            if result is None:
                continue
            tl = np.array(result.timeline)
            start, end = tl[:, 0].min(), tl[:, 1].max()
            grid = np.linspace(start, end, 2000)
            running = ((tl[:, 0][None, :] <= grid[:, None]) & (tl[:, 1][None, :] > grid[:, None])).sum(1)
            shares = np.bincount(running, minlength=workers + 1) / grid.size
            print(f"   {label}, {result.executor} of {workers}: mean {running.mean():.1f} running,"
                  f" {len(tl)} tasks of {np.mean(tl[:, 2]):.0f} particles, evaluating"
                  f" {end - start:.2f} s of the call's {result.seconds:.2f} s")
            print("     n running: " + " ".join(f"{n}:{v:.0%}" for n, v in enumerate(shares) if v >= 0.005))
    print("\n   share: of the ceiling; batch: particles per task, chosen from the task's cost;"
          " task ms: the executor's measured time per empty task with many in flight (the"
          " driver's and scheduler's cost of a task); busy: the workers' time spent evaluating,"
          " of the run's wall time; tasks/s: Dask's rate against 1 / task cost")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "release"))
    parser.add_argument("--quick", action="store_true", help="fewer repetitions")
    parser.add_argument("--cores", type=int, default=os.cpu_count())
    parser.add_argument("--skip-overhead", action="store_true",
                        help="leave out the Python overhead figures")
    args = parser.parse_args()
    build_dir = os.path.abspath(args.build)
    sys.path.insert(0, os.path.join(build_dir, "python"))
    import phytokern as pk
    print(f"{os.cpu_count()} cores; load average {os.getloadavg()} at the start")
    if not args.skip_overhead:
        overhead(pk, build_dir, 3 if args.quick else 7)
    one_core(pk, 3 if args.quick else 7)
    objectives(pk, 3 if args.quick else 7)
    throughput(pk, args.cores, args.quick)


if __name__ == "__main__":
    main()
