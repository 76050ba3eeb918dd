// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
//
// Plant objectives: pk_plant_misfit against totals summed in Scilab, a
// calibration on the small plant recovering an organ weight, topology reuse
// giving the same run as topo every time, plants the model refuses counted
// as %inf without stopping the run, and the errors that do stop it.

if ~exists("phytokern_path") then
    error("run this test through test_run or after loader.sce");
end
exec(phytokern_path + "/loader.sce", -1);

// The project's small plant: shipped with the staged toolbox, read from the
// sources where builder.sce built it.
small = phytokern_path + "/examples/small-plant.json";
if ~isfile(small) & isdef("phytokern_sources") then
    small = phytokern_sources + "/examples/simulation/small-plant.json";
end
p = pk_plant_load(small);
function o = kind_totals(r)
    // o(t, k): kind k - 1 summed over every physiological age, in cycle t.
    o = matrix(sum(r.totals, 2), 7, -1)';
endfunction
observed = kind_totals(pk_simulate(p));
assert_checkequal(size(observed), [p.N, 7]);

// The measure, with and without a kept topology, against Scilab's own sums.
assert_checkequal(pk_plant_misfit(p, "amounts.lambda"), p.lambda);
assert_checkequal(pk_plant_misfit(p, ["amounts.lambda"; "sizes.c1[1]"]), [p.lambda; p.c1(2)]);
// (lambda and c1 change no total: the totals weigh the organs' demands.)
assert_checkequal(pk_plant_misfit(p, ["amounts.lambda"; "sizes.c1"], [0.9; 7], observed), 0);
w = "amounts.strength[0][0]";
assert_checkequal(pk_plant_misfit(p, w), p.strength(1, 1));
c = p; c.strength(1, 1) = 0.45;
expected = sum((kind_totals(pk_simulate(c)) - observed) .^ 2);
assert_checktrue(expected > 0);
for reuse = [%t, %f]
    [e, refused] = pk_plant_misfit(p, w, 0.45, observed, reuse);
    assert_checkalmostequal(e, expected, 1e-12);
    assert_checkequal(refused, "");
end
// Topology kept or not, the same values bit for bit, for the first plant
// of a topology and for later ones; kept topologies are not the script's
// variables, and freeing every variable frees them first.
for x = [0.2, 0.37, 1.8]
    assert_checkequal(pk_plant_misfit(p, w, x, observed, %t), pk_plant_misfit(p, w, x, observed, %f));
end
assert_checkequal(pk_var_names(), []);
before = pk_plant_misfit(p, w, 0.37, observed);
assert_checktrue(before > 0);
pk_var_free();
[e, refused] = pk_plant_misfit(p, w, 0.37, observed);
assert_checkequal([e, bool2s(refused == "")], [before, 1]);
phytokern_unload();
assert_checkequal(pk_plant_misfit(p, w, 0.37, observed), before);

// A calibration recovers the plant's weight with few particles; topology
// reuse gives the very same run.
opts = struct("particles", 10, "iterations", 40, "seed", 5);
obj = pk_plant_objective(p, w, observed);
assert_checkequal(typeof(obj), "pkobjective");
assert_checkequal(obj.x0, p.strength(1, 1));
r = pk_pso_minimize(obj, 0.2, 2, opts);
assert_checkalmostequal(r.x, p.strength(1, 1), 1e-3);
assert_checktrue(r.fval < 1e-4);
assert_checkequal([r.nfev, r.nit, r.nrefused, r.evaluations], [400, 40, 0, 400]);
assert_checkequal(r.refusal, "");
full = pk_pso_minimize(pk_plant_objective(p, w, observed, %f), 0.2, 2, opts);
assert_checkequal(full.x, r.x);
assert_checkequal(full.fval, r.fval);
assert_checkequal(full.history, r.history);

// Bounds that reach plants the model refuses: negative development rates,
// and rates whose laterals pass N. The run completes, counting them.
obj = pk_plant_objective(p, [w; "topo.rho[0]"], observed);
r = pk_pso_minimize(obj, [0.2; -1], [2; 3], struct("particles", 10, "iterations", 15, "seed", 2));
assert_checktrue(r.nrefused > 0 & r.nrefused < r.nfev);
assert_checktrue(r.fval < %inf);
assert_checktrue(strindex(r.refusal, "topo.rho[0]") <> [] & strindex(r.refusal, "(at x = [") <> []);
// One output: a refusal is an error of pk_plant_misfit.
try
    pk_plant_misfit(p, "topo.rho[0]", -1, observed);
    error("a negative rate accepted");
catch
    assert_checktrue(strindex(lasterror(), "pk_plant_misfit: topo.rho[0]") <> []);
end
[e, refused] = pk_plant_misfit(p, "topo.rho[0]", -1, observed);
assert_checkequal(e, %inf);
assert_checktrue(strindex(refused, "topo.rho[0]") <> []);

// What is not a refusal stops the run, naming the particle's position.
function y = broken(x)
    if x > 0.5 then
        error("broken above 0.5");
    end
    y = x;
endfunction
try
    pk_pso_minimize(broken, 0, 1, struct("particles", 6, "iterations", 3, "seed", 1));
    error("the error did not stop the run");
catch
    m = lasterror();
    assert_checktrue(strindex(m, "pk_pso_minimize: the evaluation at x = [0.") <> []);
    assert_checktrue(strindex(m, "broken above 0.5") <> []);
end
r = pk_pso_minimize(broken, 0, 0.5, struct("particles", 4, "iterations", 3, "seed", 1));
assert_checkequal([r.nfev, r.nit, r.nrefused], [12, 3, 0]);

// The objective's own checks, with the client's messages.
for c = list(list(list(p, "amounts.lamda", observed), "pk_plant_objective: "), ..
             list(list(p, "amounts.lambda", observed(1:3, :)), "observed: a 6 x 7 real matrix expected"), ..
             list(list(p, 3, observed), "paths: a vector of parameter paths expected"), ..
             list(list(p, "amounts.lambda", observed, 1), "reuse: a boolean expected"))
    a = c(1);
    try
        if size(a) == 3 then
            pk_plant_objective(a(1), a(2), a(3));
        else
            pk_plant_objective(a(1), a(2), a(3), a(4));
        end
        error("accepted: " + c(2));
    catch
        assert_checktrue(strindex(lasterror(), c(2)) <> []);
    end
end
bad = p; bad.rho = [-1; 1];
try
    pk_plant_objective(bad, "amounts.lambda", observed);
    error("an invalid plant accepted");
catch
    assert_checktrue(strindex(lasterror(), "pk_plant_objective: topo.rho[0]") <> []);
end
try
    pk_pso_minimize(pk_plant_objective(p, "amounts.lambda", observed), [0; 0], [1; 1]);
    error("two bounds for one path accepted");
catch
    assert_checktrue(strindex(lasterror(), "1 values expected, one per path") <> []);
end
