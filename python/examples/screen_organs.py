"""Sensitivity and uncertainty of the organ-table fit: the README's example.

The realistic plant against the example organ table
(examples/observations/realistic-organs.csv), with the five amount and size
parameters of fit_organs.py within its bounds:

1. Morris screens the five (morris.png): mu*, the mean absolute effect of
   each parameter on the misfit across its bounds, ranks them.
2. Sobol' indices of the KEPT that matter most (sobol.png): how much of the
   misfit's variance each explains alone (S1) and with the others (ST).
3. The five are fitted (fit_organs.fit), and the posterior of the fitted
   values is sampled from the best fit (posterior.png, with the values
   that made the table): the table's sigma column makes the misfit a
   chi-square.

    PYTHONPATH=build/release/python /usr/bin/python3 python/examples/screen_organs.py \
        [--workers N] [--out DIR] [--small]

--small runs every step at a few evaluations (as the tests do).
"""

import argparse
import os
import sys

import phytokern as pk

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)
import fit_organs  # noqa: E402  (beside this file)

#: Parameters kept after the screen.
KEPT = 3
#: Morris trajectories, Sobol' base samples, posterior walkers and steps.
FULL = {"trajectories": 20, "samples": 512, "walkers": 32, "steps": 5000, "fit": {}}
SMALL = {"trajectories": 4, "samples": 16, "walkers": 10, "steps": 12,
         "fit": {"particles": 10, "iterations": 4}}


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--workers", type=int, default=None, help="worker processes (every core)")
    parser.add_argument("--out", default=".", help="the folder of the figures")
    parser.add_argument("--small", action="store_true", help="a few evaluations of each step")
    args = parser.parse_args(argv)
    size = SMALL if args.small else FULL
    plant = pk.Plant.load(os.path.join(fit_organs.DATA, "..", "simulation", "realistic-plant.json"))
    table = pk.Observations.read_csv(os.path.join(fit_organs.DATA, "realistic-organs.csv"))
    bounds = fit_organs.BOUNDS

    def figure(result, name, title, **marks):
        result.plot(title, **marks).savefig(os.path.join(args.out, name))

    screen = pk.sensitivity(pk.PlantObjective(plant, list(bounds), table), bounds, "morris",
                            samples=size["trajectories"], seed=7, executor=args.workers)
    print(screen.to_dataframe().to_string(float_format="%.4g"))
    figure(screen, "morris.png", "Morris screen of the organ-table misfit")

    kept = sorted(bounds, key=lambda p: -screen.mu_star[p])[:KEPT]
    few = {p: bounds[p] for p in kept}
    sobol = pk.sensitivity(pk.PlantObjective(plant, kept, table), few, samples=size["samples"],
                           seed=7, executor=args.workers)
    print(sobol.to_dataframe().to_string(float_format="%.4g"))
    figure(sobol, "sobol.png", f"Sobol' indices of the {KEPT} that matter most")

    _, fit, truth, _ = fit_organs.fit(args.workers, **size["fit"])
    posterior = pk.sample_posterior(pk.PlantObjective(plant, list(bounds), table), bounds,
                                    walkers=size["walkers"], steps=size["steps"], seed=7,
                                    start=fit, executor=args.workers)
    print(posterior.message)
    interval = posterior.interval(0.9)
    print(f"{'parameter':26} {'fit':>10} {'mean':>10} {'std':>9} {'90 % interval':>22}"
          f" {'truth':>8} {'tau':>6}")
    for p in bounds:
        low, high = interval[p]
        print(f"{p:26} {fit.parameters[p]:10.4g} {posterior.mean[p]:10.4g}"
              f" {posterior.std[p]:9.2g} [{low:9.4g}, {high:9.4g}] {truth[p]:8.4g}"
              f" {posterior.autocorr_time[p]:6.1f}")
    figure(posterior, "posterior.png", "Posterior of the fitted parameters (red: the values that"
           " made the table)", marks=truth)
    return screen, sobol, posterior


if __name__ == "__main__":
    main()
