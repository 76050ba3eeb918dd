// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
//
// Plant objectives: pk_plant_misfit against totals summed in Scilab, tables
// of organ observations in every form Scilab holds them (the same bits),
// their weights, gaps and forms against values read from the simulation, a
// calibration on the small plant recovering an organ weight, the screen
// naming a parameter the totals do not see, topology reuse giving the same
// run as topo every time, plants the model refuses counted as %inf without
// stopping the run, and the errors that do stop it.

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
// A NaN is a gap: left out and counted, the other cells measured.
gapped = observed; gapped(2, 3) = %nan; gapped(5, 1) = %nan;
cells = ~isnan(gapped);
c_totals = kind_totals(pk_simulate(c));
assert_checkalmostequal(pk_plant_misfit(p, w, 0.45, gapped), sum((c_totals(cells) - gapped(cells)) .^ 2), 1e-12);
[table, gaps] = pk_observations(gapped, p);
assert_checkequal([gaps, size(table, 1)], [2, 1 + 6 * 7]);
assert_checkequal(table(1, :), ["cycle", "kind", "age", "rank", "variable", "value", "weight"]);
assert_checkequal(table($ - 1:$, 6), ["", ""]');

// An organ table (counts, amounts with and without a rank, sizes, sigma,
// kind names and gaps): a file, what csvRead gives of it and the table as
// read measure the same bits.
organs = phytokern_path + "/tests/data/small-plant-organs.csv";
given = csvRead(organs, ",", [], "string");
[table, gaps] = pk_observations(organs, p);
assert_checkequal(gaps, 3);
paths = ["amounts.strength[0][0]"; "amounts.strength[1][0]"; "sizes.c1[0]"; "sizes.r0[0]"];
x = [0.8; 0.3; 5; 0.04];
e = pk_plant_misfit(p, paths, x, organs);
assert_checktrue(e > 0 & e < %inf);
assert_checkequal([pk_plant_misfit(p, paths, x, given), pk_plant_misfit(p, paths, x, table)], [e, e]);
// Each row's model value m (the misfit of that row alone with o = 0 and no
// weight is m^2), two of them against the simulation's arrays, then every
// form's sum over the rows with a value, weights 1 / sigma^2.
q = p;
for k = 1:4
    q = pk_plant_set(q, paths(k), x(k));
end
s = pk_simulate(q);
m = [];
for i = 2:size(given, 1)
    row = given([1, i], :);
    row(2, 6:7) = ["0", ""];
    m(i - 1) = sqrt(pk_plant_misfit(p, paths, x, row));
end
assert_checkalmostequal(m(4), sum(s.totals(2, :, 4)), 1e-14);
assert_checkalmostequal(m(8), s.Y0(1, 3, 6), 1e-14);
o = strtod(given(2:$, 6));
sigma = strtod(given(2:$, 7));
weight = 1 ./ sigma .^ 2;
weight(isnan(sigma)) = 1;
kept = ~isnan(o);
assert_checkequal(bool2s(kept'), [1 1 1 1 0 1 1 1 1 1 0 1 1 0 1]);
d = list(m - o, (m - o) ./ o, log(m) - log(o));
forms = ["squares", "relative", "log"];
for f = 1:3
    terms = d(f);
    expected = sum(weight(kept) .* terms(kept) .^ 2);
    assert_checkalmostequal(pk_plant_misfit(p, paths, x, organs, struct("form", forms(f))), expected, 1e-12);
    obj = pk_plant_objective(p, paths, given, struct("form", forms(f), "reuse", %f));
    assert_checkequal(obj.options, struct("form", forms(f), "reuse", %f));
    assert_checkequal(obj.gaps, 3);
end
// The reader's and the checks' messages name the line and the column.
bad = given; bad(4, 1) = "7";
zero = given; zero(3, 6) = "0";
for c = list(list(list(p, paths, bad), "pk_plant_objective: line 4, column ""cycle"": 7 is past the plant''s N = 6"), ..
             list(list(p, paths, zero, struct("form", "relative")), "pk_plant_objective: line 3, column ""value"""), ..
             list(list(p, paths, [given; "1", "0", "", "", "count", "x", ""]), "line 17, column ""value"""), ..
             list(list(p, paths, given, struct("form", "cubes")), "pk_plant_objective: opts.form: ""squares"", ""relative"" or ""log"" expected."), ..
             list(list(p, paths, given, struct("speed", 1)), "pk_plant_objective: opts: unknown field speed (form, reuse)."), ..
             list(list(p, paths, TMPDIR + "/no such table.csv"), "pk_plant_objective: " + TMPDIR + "/no such table.csv"))
    a = c(1);
    try
        if size(a) == 3 then
            pk_plant_objective(a(1), a(2), a(3));
        else
            pk_plant_objective(a(1), a(2), a(3), a(4));
        end
        error("accepted: " + c(2));
    catch
        if strindex(lasterror(), c(2)) == [] then
            error(msprintf("""%s"", not ""%s""", strcat(lasterror(), " "), c(2)));
        end
    end
end
try
    pk_plant_misfit(p, paths, x, organs, struct("reuse", 1));
    error("a reuse of 1 accepted");
catch
    assert_checktrue(strindex(lasterror(), "pk_plant_misfit: input argument #5: reuse: a boolean expected.") <> []);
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
opts = struct("particles", 10, "iterations", 40, "seed", 5, "tol", 0);
obj = pk_plant_objective(p, w, observed);
assert_checkequal(typeof(obj), "pkobjective");
assert_checkequal(obj.x0, p.strength(1, 1));
r = pk_pso_minimize(obj, 0.2, 2, opts);
assert_checkalmostequal(r.x, p.strength(1, 1), 1e-3);
assert_checktrue(r.fval < 1e-4);
assert_checkequal([r.nfev, r.nit, r.nrefused, r.evaluations, r.nscreen], [400, 40, 0, 400, 5]);
assert_checkequal(r.refusal, "");
assert_checkequal(r.insensitive, []);
full = pk_pso_minimize(pk_plant_objective(p, w, observed, %f), 0.2, 2, opts);
assert_checkequal(full.x, r.x);
assert_checkequal(full.fval, r.fval);
assert_checkequal(full.history, r.history);
// By the default rule a run converges before the limit, with the draws of
// one that does not stop.
long = pk_pso_minimize(obj, 0.2, 2, struct("particles", 10, "iterations", 200, "seed", 5, "tol", 0));
settled = pk_pso_minimize(obj, 0.2, 2, struct("particles", 10, "iterations", 200, "seed", 5));
assert_checkequal([settled.status, bool2s(settled.success)], [0, 1]);
assert_checktrue(settled.nit < 200);
assert_checkequal(settled.history, long.history(1:settled.nit));

// The organ weight beside lambda, which no total depends on: the screen
// names lambda, and the weight is still found.
for lambda = [0.1, 0.5, 0.9]
    assert_checkequal(pk_plant_misfit(p, ["amounts.lambda"; w], [lambda; 0.45], observed), ..
        pk_plant_misfit(p, w, 0.45, observed));
end
warning("off");
r = pk_pso_minimize(pk_plant_objective(p, ["amounts.lambda"; w], observed), [0.1; 0.2], [0.9; 2], opts);
warning("on");
assert_checkequal(r.insensitive, "amounts.lambda");
assert_checkalmostequal(r.x(2), p.strength(1, 1), 1e-3);
assert_checktrue(strindex(r.message, "across the bounds of amounts.lambda") <> []);
// Gaps are left out, and the result says how many.
r = pk_pso_minimize(pk_plant_objective(p, w, gapped), 0.2, 2, opts);
assert_checkalmostequal(r.x, p.strength(1, 1), 1e-3);
assert_checktrue(strindex(r.message, "2 observation(s) were gaps, left out") <> []);

// Bounds that reach plants the model refuses: rates whose laterals pass N
// (above 1.75 the laterals of age 1 reach growth count 7 > N = 6). The run
// completes, counting them.
obj = pk_plant_objective(p, [w; "topo.rho[1]"], observed);
r = pk_pso_minimize(obj, [0.2; -1], [2; 3], struct("particles", 10, "iterations", 15, "seed", 2));
assert_checktrue(r.nrefused > 0 & r.nrefused < r.nfev);
assert_checktrue(r.fval < %inf);
assert_checktrue(strindex(r.refusal, "topo.rho[1]") <> [] & strindex(r.refusal, "(at x = [") <> []);
// (A refusal along the rate is no sameness: the screen does not list it.)
assert_checkequal(r.insensitive, []);
// One output: a refusal is an error of pk_plant_misfit.
try
    pk_plant_misfit(p, "topo.rho[1]", 3, observed);
    error("laterals past N accepted");
catch
    assert_checktrue(strindex(lasterror(), "pk_plant_misfit: topo.rho[1]") <> []);
end
[e, refused] = pk_plant_misfit(p, "topo.rho[1]", 3, observed);
assert_checkequal(e, %inf);
assert_checktrue(strindex(refused, "topo.rho[1]") <> []);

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
             list(list(p, "amounts.lambda", observed(1:3, :)), "pk_plant_objective: observations: a CSV file name, a string matrix whose first row names the columns, or a 6 x 7 real matrix of organ totals (cycles, organ kinds) expected."), ..
             list(list(p, 3, observed), "paths: a vector of parameter paths expected"), ..
             list(list(p, "amounts.lambda", observed, [%t %f]), "reuse: a boolean expected"), ..
             list(list(p, "amounts.lambda", observed, 1), "opts: a struct of form and reuse expected (or reuse: a boolean)"))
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
bad = p; bad.rho = [1; 3];
try
    pk_plant_objective(bad, "amounts.lambda", observed);
    error("an invalid plant accepted");
catch
    assert_checktrue(strindex(lasterror(), "pk_plant_objective: topo.rho[1]") <> []);
end
try
    pk_pso_minimize(pk_plant_objective(p, "amounts.lambda", observed), [0; 0], [1; 1]);
    error("two bounds for one path accepted");
catch
    assert_checktrue(strindex(lasterror(), "1 values expected, one per path") <> []);
end
