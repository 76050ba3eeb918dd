"""Benchmarks of the Python package, printed beside the C++ figures of the
same run.

    /usr/bin/python3 python/bench/bench.py [--build build/release] [--quick]

1. Python's overhead: a topo call at N = 20, P = 6, S = 3 and the whole
   simulation of the realistic plant, against BM_TopoCall/20 and
   BM_WholeSimulation of the C++ benchmark programs, run in the same process
   tree one after the other.
2. Calibration throughput, in model evaluations per second, on a local
   process pool of 1, 2 and every core, and on a Dask LocalCluster of 2 and
   every core; scaling efficiency = rate / (workers x rate with 1 worker).
"""

import argparse
import concurrent.futures
import json
import os
import statistics
import subprocess
import sys
import time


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


def throughput(pk, cores, quick, cycles):
    # One evaluation is a whole simulation of the realistic plant over fewer
    # cycles: its arrays stay within a core's caches, so that evaluations on
    # several cores do not wait for memory, and a chunk of them per worker
    # and iteration is long beside the pool's messages.
    plant = pk.Plant().with_cycles(cycles)
    paths = ["amounts.strength[0][0]", "amounts.strength[2][1]"]
    truth = [1.1, 0.45]
    observed = pk.simulate(plant.with_values(dict(zip(paths, truth)))).kind_totals
    objective = pk.PlantObjective(plant, paths, observed)
    one, _ = timed(lambda: objective(truth), 20)
    particles = 16 * cores
    iterations = 2 if quick else 4
    print(f"\n2. Calibration throughput: {particles} particles x {iterations} iterations,"
          f" one evaluation = one simulation of the realistic plant over N = {cycles} cycles"
          f" ({one * 1e3:.2f} ms in this process); {cores} cores, load average"
          f" {os.getloadavg()[0]:.1f} before the runs")
    print(f"   {'executor':34} {'workers':>7} {'evals/s':>9} {'efficiency':>10}   (best of 3 runs)")

    def measure(executor, runs=1):
        """The best rate of some runs: the one least disturbed by the machine's other work."""
        best = None
        for _ in range(runs):
            result = pk.calibrate(objective, [0.1, 0.05], [3.0, 2.0], particles=particles,
                                  iterations=iterations, seed=5, executor=executor)
            rate = result.evaluations / result.seconds
            best = max(best or (0, None), (rate, result), key=lambda b: b[0])
        return best

    base = None
    reference = None
    for workers in sorted({1, 2, cores}):
        with concurrent.futures.ProcessPoolExecutor(max_workers=workers) as pool:
            measure(pool)  # the workers start and load the plug-in
            rate, result = measure(pool, 3)
        base = base or rate
        reference = reference or result
        print(f"   {'local process pool':34} {workers:7d} {rate:9.1f} {rate / (workers * base):10.0%}")
    try:
        import distributed
    except ImportError:
        print("   (dask.distributed is not installed: no cluster figures)")
        return
    for workers in sorted({2, cores}):
        with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                      dashboard_address=None) as cluster, \
                distributed.Client(cluster) as client:
            measure(client)
            rate, result = measure(client, 3)
        same = "same result" if (result.history == reference.history).all() else "DIFFERENT"
        print(f"   {'Dask LocalCluster (processes)':34} {workers:7d} {rate:9.1f}"
              f" {rate / (workers * base):10.0%}   {same} as the local pool")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "release"))
    parser.add_argument("--quick", action="store_true", help="fewer repetitions")
    parser.add_argument("--cores", type=int, default=os.cpu_count())
    parser.add_argument("--cycles", type=int, default=8,
                        help="cycles of the plant simulated by one evaluation")
    args = parser.parse_args()
    build_dir = os.path.abspath(args.build)
    sys.path.insert(0, os.path.join(build_dir, "python"))
    import phytokern as pk
    overhead(pk, build_dir, 3 if args.quick else 7)
    throughput(pk, args.cores, args.quick, args.cycles)


if __name__ == "__main__":
    main()
