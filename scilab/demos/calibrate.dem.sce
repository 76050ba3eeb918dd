// Calibrates two parameters of the realistic plant, the leaf divisor r0 and
// the allometric coefficient c1, against a target made with known values,
// with PSO_fit's particle swarm; the session keeps both builds. Then two
// organ weights against observed organ totals, with a plant objective: topo
// runs once for the whole calibration.
exec(fullpath(get_absolute_file_path("calibrate.dem.sce") + "../loader.sce"), -1);
p = pk_plant_cycles(pk_plant_defaults(), 8);
p.build = "windows";
target = pk_simulate(p, ["Y0", "Y1", "Z1"]);
function e = misfit(x)
    c = p;
    c.r0 = x(1) * ones(p.P, 1);
    c.c1 = x(2) * ones(p.P, 1);
    s = pk_simulate(c, ["Y0", "Y1", "Z1"]);
    // Relative differences, so that every size counts alike.
    e = 0;
    for f = ["Y0", "Y1", "Z1"]
        e = e + sum(((s(f) - target(f)) ./ (abs(target(f)) + 1)) .^ 2);
    end
endfunction
r = pk_pso_minimize(misfit, [0.01; 1], [0.2; 10], struct("particles", 10, "iterations", 30, "seed", 7));
mprintf("r0 = %.4f (%.4f), c1 = %.4f (%.4f), misfit %.3g after %d runs\n", r.x(1), p.r0(1), ..
    r.x(2), p.c1(1), r.fval, r.nfev);

paths = ["amounts.strength[0][0]"; "amounts.strength[2][1]"];
observed = matrix(sum(pk_simulate(p).totals, 2), 7, -1)';
obj = pk_plant_objective(p, paths, observed);
r = pk_pso_minimize(obj, [0.2; 0.05], [3; 2], struct("particles", 10, "iterations", 30, "seed", 7));
mprintf("strength %.4f (%.4f), %.4f (%.4f), misfit %.3g after %d runs, %d refused\n", r.x(1), obj.x0(1), ..
    r.x(2), obj.x0(2), r.fval, r.nfev, r.nrefused);
