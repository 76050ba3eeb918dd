"""python3 -m phytokern: a simulation or a calibration from a file.

    python3 -m phytokern simulate PARAMS.json [--plot OUT.png]
    python3 -m phytokern calibrate EXAMPLE.json [--starts K] [--checkpoint PATH]
                                   [--resume PATH] [--scheduler ADDRESS] [--workers N]
                                   [--tol TOL] [--patience N] [--horizon N]
    python3 -m phytokern sensitivity EXAMPLE.json [--method sobol|morris] [--samples N]
                                   [--levels P] [--second-order] [--output EXPR] [--seed S]
                                   [--scheduler ADDRESS] [--workers N] [--save PATH] [--plot PNG]
    python3 -m phytokern posterior EXAMPLE.json [--walkers W] [--steps N] [--burn N]
                                   [--sigma S] [--fit] [--checkpoint PATH] [--resume PATH]
                                   [--seed S] [--scheduler ADDRESS] [--workers N]
                                   [--save PATH] [--plot PNG]
    python3 -m phytokern view DIR_OR_FILE [--port N]   (the web viewer, on 127.0.0.1)
    python3 -m phytokern --version

A calibration file names the plant, the parameters fitted with their bounds,
and the observations: an observation table (CSV, see phytokern.Observations),
organ amounts per cycle and kind, or made from the plant with known values
of the fitted parameters ("truth", also reported beside the fit when given):

    {"plant": "plant.json",            (a path beside this file, or the object)
     "fit": {"amounts.strength[0][0]": [0.1, 3.0], ...},
     "observations": "organs.csv",     (or "observed": [[...], ...], or only "truth")
     "truth": {"amounts.strength[0][0]": 1.0, ...},
     "particles": 16, "iterations": 20, "seed": 7}

(particles and iterations scale with the parameters when left out: see
phytokern.calibration.defaults). calibrate exits with 0 when the run
converged, 3 when it ended at its iteration limit first, 1 when it failed
(see `calibrate --help`).
"""

import argparse
import json
import os
import re
import sys
import warnings

import numpy as np

from . import __version__
from .calibration import NOT_FINITE, ObjectiveError, PlantObjective, Terminated, calibrate, defaults
from ._core import RefusedError
from .observations import Observations
from .plant import Plant, PlantError
from .plotting import plot_growth
from .simulation import simulate


class ExampleError(ValueError):
    """A calibration file that cannot be run; the message names the member."""


def load_example(path):
    """Reads a calibration file: returns (objective, lower, upper, settings, truth)."""
    try:
        return _load_example(path)
    except PlantError as e:
        raise ExampleError(f"{path}: {e}") from None


#: A calibration file nests a plant's parameters (16 levels at most) in a few
#: levels of its own.
MAX_DEPTH = 64
# A JSON string (skipped whole) or a bracket.
_STRING_OR_BRACKET = re.compile(r'"[^"\\]*(?:\\.[^"\\]*)*"|[\[\]{}]', re.S)


def _check_depth(text, path):
    """Refuses JSON text nested deeper than MAX_DEPTH, naming where."""
    depth = 0
    for m in _STRING_OR_BRACKET.finditer(text):
        c = m.group()
        if c in "[{":
            depth += 1
            if depth > MAX_DEPTH:
                line = text.count("\n", 0, m.start()) + 1
                column = m.start() - text.rfind("\n", 0, m.start())
                raise ExampleError(f"{path}: nested deeper than {MAX_DEPTH} levels (at line {line},"
                                   f" column {column})")
        elif c in "]}":
            depth -= 1


def _load_example(path):
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        _check_depth(text, path)
        data = json.loads(text)
    except OSError as e:
        raise ExampleError(f"{path}: cannot read ({e.strerror})") from None
    except UnicodeDecodeError as e:
        raise ExampleError(f"{path}: not UTF-8 text ({e.reason} at byte {e.start})") from None
    except json.JSONDecodeError as e:
        raise ExampleError(f"{path}: not JSON: {e}") from None
    if not isinstance(data, dict):
        raise ExampleError(f"{path}: an object expected")
    base = os.path.dirname(os.path.abspath(path))
    plant_ref = data.get("plant")
    if isinstance(plant_ref, str):
        plant = Plant.load(plant_ref if os.path.isabs(plant_ref) else os.path.join(base, plant_ref))
    elif isinstance(plant_ref, dict):
        plant = Plant.from_dict(plant_ref, base)
    else:
        raise ExampleError(f"{path}: plant: a path or a parameter object expected")
    fit = data.get("fit")
    if not isinstance(fit, dict) or not fit:
        raise ExampleError(f"{path}: fit: an object of parameter paths and [lower, upper] expected")
    paths, lower, upper = [], [], []
    for p, bounds in fit.items():
        if (not isinstance(bounds, list) or len(bounds) != 2
                or not all(isinstance(b, (int, float)) and not isinstance(b, bool) for b in bounds)):
            raise ExampleError(f"{path}: fit.{p}: [lower, upper] expected")
        if not bounds[0] < bounds[1]:
            raise ExampleError(f"{path}: fit.{p}: lower < upper expected, got {bounds}")
        plant.get(p)
        paths.append(p)
        lower.append(float(bounds[0]))
        upper.append(float(bounds[1]))
    truth = data.get("truth")
    if truth is not None:
        if not isinstance(truth, dict):
            raise ExampleError(f"{path}: truth: an object of parameter paths and values expected")
        missing = [p for p in paths if p not in truth]
        if missing:
            raise ExampleError(f"{path}: truth: no value for {missing[0]}")
    if sum(key in data for key in ("observations", "observed")) > 1:
        raise ExampleError(f"{path}: \"observations\" or \"observed\", not both")
    if "observations" in data:
        table = data["observations"]
        if not isinstance(table, str) or not table:
            raise ExampleError(f"{path}: observations: the path of an observation table expected")
        try:
            observed = Observations.read_csv(table if os.path.isabs(table)
                                             else os.path.join(base, table))
        except ValueError as e:
            raise ExampleError(f"{path}: observations: {e}") from None
    elif "observed" in data:
        observed = np.array(data["observed"], dtype=np.float64)
    elif truth is not None:
        observed = simulate(plant.with_values(truth)).kind_totals
    else:
        raise ExampleError(f"{path}: \"observations\", \"observed\" or \"truth\" expected")
    settings = {}
    scaled = defaults(len(paths))
    for key, default in (("particles", scaled["particles"]),
                         ("iterations", scaled["iterations"]), ("seed", None)):
        value = data.get(key, default)
        if value is not None and (isinstance(value, bool) or not isinstance(value, int)):
            raise ExampleError(f"{path}: {key}: a whole number expected")
        settings[key] = value
    try:
        objective = PlantObjective(plant, paths, observed)
    except ValueError as e:
        raise ExampleError(f"{path}: {e}") from None
    return objective, np.array(lower), np.array(upper), settings, truth


class ProgressBar:
    """A text progress bar on a stream, redrawn in place."""

    def __init__(self, stream=sys.stderr, width=30):
        self.stream = stream
        self.width = width
        self.open = False

    def __call__(self, it, total, best):
        done = int(self.width * it / total)
        bar = "#" * done + "-" * (self.width - done)
        self.open = it != total
        end = "" if self.open else "\n"
        self.stream.write(f"\r[{bar}] {it}/{total}  best {best:.6g}{end}")
        self.stream.flush()

    def end(self):
        """Ends the bar's line, where the run stopped before its limit."""
        if self.open:
            self.stream.write("\n")
            self.open = False


def _simulate(args):
    plant = Plant.load(args.params)
    result = simulate(plant)
    print(f"Plant {args.params}: N = {plant.N}, P = {plant.P}, S = {plant.S},"
          f" {plant.build} build")
    print("Organ amounts per cycle, by organ kind (all physiological ages):")
    totals = result.kind_totals
    print("  cycle" + "".join(f"{'kind ' + str(k):>12}" for k in range(totals.shape[1])))
    for n, row in zip(result.cycles, totals):
        print(f"  {n:5d}" + "".join(f"{v:12.5g}" for v in row))
    if args.plot:
        plot_growth(result, args.plot, title=os.path.basename(args.params))
        print(f"Plot written to {args.plot}")
    return 0


def _executor(args):
    """(executor, client, where) of --scheduler or --workers; client is the
    Dask client to close, or None."""
    if not args.scheduler:
        return args.workers, None, f"{args.workers or os.cpu_count()} local processes"
    try:
        from distributed import Client
    except ImportError:
        raise ExampleError("--scheduler: dask.distributed is not installed"
                           " (Debian: python3-distributed)") from None
    try:
        client = Client(args.scheduler, timeout=10)
    except (OSError, TimeoutError, ValueError) as e:
        raise ExampleError(f"--scheduler: cannot reach a Dask scheduler at"
                           f" {args.scheduler} ({e})") from None
    return client, client, f"the Dask cluster at {args.scheduler}"


#: calibrate's exit statuses (0: it converged; see CALIBRATE_EXITS).
EXIT_FAILED, EXIT_REFUSED, EXIT_NOT_CONVERGED = 1, 2, 3
EXIT_INTERRUPTED, EXIT_TERMINATED = 128 + 2, 128 + 15
CALIBRATE_EXITS = f"""exit status:
  0    the run converged (its best value settled, or reached the target)
  {EXIT_FAILED}    the run failed: no evaluation gave a finite value (every one refused,
       say), the model refused a step, or the objective raised
  {EXIT_REFUSED}    the calibration file, a checkpoint or an option was refused
  {EXIT_NOT_CONVERGED}    the run ended at the iteration limit before its best value settled
  {EXIT_INTERRUPTED}  interrupted by SIGINT (Ctrl-C): the checkpoint holds the last whole
       iteration
  {EXIT_TERMINATED}  stopped by SIGTERM, as by SIGINT
"""


def _calibrate(args):
    objective, lower, upper, settings, truth = load_example(args.example)
    executor, client, where = _executor(args)
    print(f"Fitting {', '.join(objective.paths)} with {args.starts} start(s) of"
          f" {settings['particles']} particles, {settings['iterations']} iterations, on {where}",
          file=sys.stderr)
    bounds = dict(zip(objective.paths, zip(lower, upper)))
    bar = ProgressBar()
    # calibrate's own defaults for what the command line leaves out.
    stopping = {k: v for k, v in (("tol", args.tol), ("patience", args.patience),
                                  ("horizon", args.horizon)) if v is not None}
    try:
        result = calibrate(objective, bounds, particles=settings["particles"],
                           iterations=settings["iterations"], seed=settings["seed"],
                           starts=args.starts, executor=executor, checkpoint=args.checkpoint,
                           resume=args.resume, progress=bar, **stopping)
    except KeyboardInterrupt as e:
        bar.end()
        kept = f"; the checkpoint {args.checkpoint} holds the last iteration" if args.checkpoint else ""
        stopped = isinstance(e, Terminated)
        print(f"phytokern: {'terminated' if stopped else 'interrupted'}{kept}", file=sys.stderr)
        return EXIT_TERMINATED if stopped else EXIT_INTERRUPTED
    finally:
        if client is not None:
            client.close()
    bar.end()
    print(f"Best value {result.fun:.6g} after {result.nit} iterations, {result.nfev} evaluations"
          f" in {result.seconds:.2f} s")
    print(f"Success: {'yes' if result.success else 'no'} ({result.message})")
    for k, p in enumerate(objective.paths):
        known = f"   (true {float(truth[p]):.6g})" if truth else ""
        print(f"  {p} = {result.x[k]:.6g}{known}")
    rate = result.nfev / result.seconds if result.seconds > 0 else float("inf")
    print(f"Throughput: {rate:.0f} evaluations/s on {result.workers} workers ({result.executor}),"
          f" {result.batch} particles per task, a task's cost {result.task_cost * 1e3:.2f} ms,"
          f" an evaluation {result.evaluation_time * 1e3:.2f} ms" if result.evaluation_time else
          f"Throughput: {rate:.0f} evaluations/s on {result.workers} workers")
    if result.success:
        return 0
    return EXIT_FAILED if result.status == NOT_FINITE else EXIT_NOT_CONVERGED


def _bounds_of(objective, lower, upper):
    return dict(zip(objective.paths, zip(lower.tolist(), upper.tolist())))


def _sensitivity(args):
    from .sensitivity import Output, sensitivity
    objective, lower, upper, settings, truth = load_example(args.example)
    target = objective
    if args.output:
        try:
            target = Output(objective, args.output)
        except ValueError as e:
            raise ExampleError(f"--output: {e}") from None
    seed = settings["seed"] if args.seed is None else args.seed
    executor, client, where = _executor(args)
    what = f"the output {args.output}" if args.output else "the misfit"
    print(f"Sensitivity ({args.method}) of {what} to {', '.join(objective.paths)} on {where}",
          file=sys.stderr)
    options = {k: v for k, v in (("samples", args.samples), ("levels", args.levels))
               if v is not None}
    try:
        result = sensitivity(target, _bounds_of(objective, lower, upper), args.method, seed=seed,
                             executor=executor, second_order=args.second_order, **options)
    except KeyboardInterrupt:
        print("phytokern: interrupted", file=sys.stderr)
        return 130
    finally:
        if client is not None:
            client.close()
    print(f"{result.method} indices from {result.samples}"
          f" {'base samples' if result.method == 'sobol' else 'trajectories'},"
          f" {result.nfev} evaluations in {result.seconds:.2f} s, seed {result.seed}:")
    print(result.to_dataframe().to_string())
    if result.S2 is not None:
        print(result.to_dataframe(order=2).to_string(index=False))
    if result.nrefused or result.nonfinite:
        print(f"{result.nrefused} evaluation(s) refused, {result.nonfinite} not finite, left out"
              f" (the first refusal: {result.refusal})")
    _written(result, args)
    return 0


def _posterior(args):
    from .calibration import calibrate
    from .posterior import sample_posterior
    objective, lower, upper, settings, truth = load_example(args.example)
    bounds = _bounds_of(objective, lower, upper)
    seed = settings["seed"] if args.seed is None else args.seed
    executor, client, where = _executor(args)
    options = {k: v for k, v in (("walkers", args.walkers), ("burn", args.burn),
                                 ("sigma", args.sigma)) if v is not None}
    try:
        start = None
        if args.fit:
            print(f"Fitting {', '.join(objective.paths)} first, on {where}", file=sys.stderr)
            fit = calibrate(objective, bounds, particles=settings["particles"],
                            iterations=settings["iterations"], seed=seed, executor=executor)
            print(f"Best value {fit.fun:.6g} ({fit.message})", file=sys.stderr)
            start = fit.x
        print(f"Sampling the posterior of {', '.join(objective.paths)}, {args.steps} steps, on"
              f" {where}", file=sys.stderr)
        with warnings.catch_warnings():
            # The short chain's warning is in the message printed below.
            warnings.simplefilter("ignore", RuntimeWarning)
            result = sample_posterior(objective, bounds, steps=args.steps, seed=seed,
                                      executor=executor, start=start, checkpoint=args.checkpoint,
                                      resume=args.resume, **options)
    except KeyboardInterrupt:
        kept = f"; the checkpoint {args.checkpoint} holds the last step" if args.checkpoint else ""
        print(f"phytokern: interrupted{kept}", file=sys.stderr)
        return 130
    finally:
        if client is not None:
            client.close()
    print(f"{result.message}; {result.nfev} evaluations in {result.seconds:.2f} s, seed"
          f" {result.seed}")
    interval = result.interval(0.9)
    print(f"  {'parameter':28} {'mean':>11} {'std':>10} {'5 %':>11} {'95 %':>11} {'tau':>7}"
          + ("  true" if truth else ""))
    for p in objective.paths:
        known = f"  {float(truth[p]):.6g}" if truth else ""
        print(f"  {p:28} {result.mean[p]:11.6g} {result.std[p]:10.3g} {interval[p][0]:11.6g}"
              f" {interval[p][1]:11.6g} {result.autocorr_time[p]:7.1f}{known}")
    _written(result, args)
    return 0


def _written(result, args):
    """Writes the study and the figure the options ask for."""
    if args.save:
        result.save(args.save)
        print(f"Study written to {args.save}")
    if args.plot:
        result.plot(title=os.path.basename(args.example)).savefig(args.plot)
        print(f"Plot written to {args.plot}")


def _count(text):
    """A whole number of 1 or more, for argparse."""
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"a whole number expected, got {text!r}") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"1 or more expected, got {value}")
    return value


def main(argv=None):
    argv = sys.argv[1:] if argv is None else list(argv)
    if argv[:1] == ["view"]:  # the web viewer's server has its own options
        from .web import main as view
        return view(argv[1:])
    parser = argparse.ArgumentParser(prog="python3 -m phytokern",
                                     description="phytokern simulations and calibrations")
    parser.add_argument("--version", action="version", version=f"phytokern {__version__}")
    sub = parser.add_subparsers(dest="command", required=True)
    s = sub.add_parser("simulate", help="run a plant's whole simulation")
    s.add_argument("params", help="parameter file (the format of examples/simulation)")
    s.add_argument("--plot", metavar="OUT.png", help="write a growth plot")
    c = sub.add_parser("calibrate", help="fit plant parameters to observations",
                       epilog=CALIBRATE_EXITS, formatter_class=argparse.RawDescriptionHelpFormatter)
    c.add_argument("example", help="calibration file")
    c.add_argument("--scheduler", metavar="ADDRESS", help="a running Dask scheduler")
    c.add_argument("--workers", type=_count, help="local worker processes (default: every core)")
    c.add_argument("--starts", type=_count, default=1, metavar="K",
                   help="independent swarms run at once (default 1)")
    c.add_argument("--checkpoint", metavar="PATH", help="write the run's state after every iteration")
    c.add_argument("--resume", metavar="PATH", help="go on from a checkpoint")
    c.add_argument("--tol", type=float,
                   help="converged when the best value falls by less than TOL of itself over"
                        " the patience (default 1e-6; 0: run to the limit)")
    c.add_argument("--patience", type=_count, metavar="N",
                   help="the convergence window in iterations (default: scales with the"
                        " parameters)")
    c.add_argument("--horizon", type=_count, metavar="N",
                   help="the inertia schedule's length, at least the iterations (default"
                        " theirs): a checkpoint of a longer horizon resumes with more")
    for name, more in (("sensitivity", "the global sensitivity of the misfit (or an output)"),
                       ("posterior", "samples of the fitted parameters' posterior")):
        # The calibration file's plant, parameters, bounds, table and seed.
        a = sub.add_parser(name, help=more)
        a.add_argument("example", help="calibration file")
        a.add_argument("--scheduler", metavar="ADDRESS", help="a running Dask scheduler")
        a.add_argument("--workers", type=_count,
                       help="local worker processes (default: every core)")
        a.add_argument("--seed", type=int, help="the file's seed by default")
        a.add_argument("--save", metavar="PATH", help="write the study (.npz)")
        a.add_argument("--plot", metavar="OUT.png", help="write the result's figure")
        if name == "sensitivity":
            a.add_argument("--method", choices=("sobol", "morris"), default="sobol")
            a.add_argument("--samples", type=_count,
                           help="Sobol' base samples (a power of 2, default 1024) or Morris"
                                " trajectories (default 20)")
            a.add_argument("--levels", type=_count, help="Morris's grid levels (default 4)")
            a.add_argument("--second-order", action="store_true",
                           help="Sobol's second-order indices too")
            a.add_argument("--output", metavar="EXPR",
                           help="an output instead of the misfit: \"kind_totals[19, 1]\","
                                " \"predicted[12]\" (a row of the table)")
        else:
            a.add_argument("--walkers", type=_count, help="default max(32, 4 D)")
            a.add_argument("--steps", type=_count, default=1000, help="default 1000")
            a.add_argument("--burn", type=int, help="steps left out (default a quarter)")
            a.add_argument("--sigma", type=float,
                           help="the observations' standard deviation, for a table without"
                                " sigma")
            a.add_argument("--fit", action="store_true",
                           help="calibrate first and start the walkers at the best fit")
            a.add_argument("--checkpoint", metavar="PATH", help="write the chain as it grows")
            a.add_argument("--resume", metavar="PATH", help="go on from a checkpoint")
    args = parser.parse_args(argv)
    if args.command != "simulate" and args.scheduler and args.workers:
        parser.error("--scheduler and --workers: one or the other")
    commands = {"simulate": _simulate, "calibrate": _calibrate, "sensitivity": _sensitivity,
                "posterior": _posterior}
    try:
        status = commands[args.command](args)
        # Flushed here, so that a reader that went away is seen below.
        sys.stdout.flush()
        return status
    except (PlantError, ExampleError) as e:
        print(f"phytokern: {e}", file=sys.stderr)
        return 2
    except (ValueError, TypeError) as e:
        # calibrate names the argument it refuses.
        print(f"phytokern: {e}", file=sys.stderr)
        return 2
    except (RefusedError, ObjectiveError) as e:
        print(f"phytokern: {e}", file=sys.stderr)
        return 1
    except BrokenPipeError:
        # The reader stopped early (| head): what is left goes nowhere, and
        # the interpreter's own flush at exit finds nothing to write.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)
        return 1


if __name__ == "__main__":
    sys.exit(main())
