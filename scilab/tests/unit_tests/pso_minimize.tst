// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
//
// pk_pso_minimize on the Windows build: a shifted sphere and Rosenbrock's
// valley with a fixed seed, the same seed giving the same run, the options'
// checks (values of a wrong type refused by name); and pk_pso_seed's.

if ~exists("phytokern_path") then
    error("run this test through test_run or after loader.sce");
end
exec(phytokern_path + "/loader.sce", -1);
// PSO_fit is there beside the Linux build's functions: no other loader.
assert_checktrue(isdef("PSO_fit") & isdef("sizorg"));

function y = sphere(x)
    y = sum((x - [1; -2; 0.5]) .^ 2);
endfunction
r = pk_pso_minimize(sphere, -5 * ones(3, 1), 5 * ones(3, 1), struct("particles", 20, "iterations", 150, "seed", 11));
assert_checkalmostequal(r.x, [1; -2; 0.5], [], 1e-3);
assert_checktrue(r.fval < 1e-6);
assert_checkequal(size(r.history), [1, 150]);
assert_checkequal(r.evaluations, 3000);
// The best value never rises from one iteration to the next.
assert_checktrue(and(diff(r.history) <= 0));
assert_checkequal(r.fval, r.history($));

function y = rosenbrock(x)
    y = 100 * (x(2) - x(1)^2)^2 + (1 - x(1))^2;
endfunction
opts = struct("particles", 30, "iterations", 300, "seed", 3);
r1 = pk_pso_minimize(rosenbrock, [-2; -2], [2; 2], opts);
assert_checkalmostequal(r1.x, [1; 1], [], 1e-4);
r2 = pk_pso_minimize(rosenbrock, [-2; -2], [2; 2], opts);
assert_checkequal(r2.x, r1.x);
assert_checkequal(r2.history, r1.history);
opts.seed = 4;
r3 = pk_pso_minimize(rosenbrock, [-2; -2], [2; 2], opts);
assert_checktrue(or(r3.history <> r1.history));

// Two steps in a row draw differently, with the clock free (the same second,
// or the next) and with the clock fixed: the swarm never repeats its draws.
X = [0.5 -0.5 0.2; 0.1 0.3 -0.4]; V0 = zeros(X); f = sum(X .^ 2, "r");
bounds = ones(2, 1);
function V = step(X, V0, f)
    [B, V, f1, g, fb, X1] = PSO_fit(X, V0, X, f, 2, 10, 0, f, 0.5 * bounds, -0.5 * bounds, -bounds, bounds);
endfunction
pk_pso_seed([]);
assert_checktrue(or(step(X, V0, f) <> step(X, V0, f)));
pk_pso_seed(99);
first = step(X, V0, f);
assert_checktrue(or(step(X, V0, f) <> first));
// Fixing the clock again starts the same draws again.
pk_pso_seed(99);
assert_checkequal(step(X, V0, f), first);
pk_pso_seed([]);

for c = list(list(struct("particles", 0), "opts.particles"), ..
             list(struct("iterations", 2.5), "opts.iterations"), ..
             list(struct("vmax", [1 1 1]), "opts.vmax, opts.vmin: 2 values expected"), ..
             list(struct("speed", 1), "opts: unknown field speed"), ..
             list(struct("particles", "10"), "pk_pso_minimize: opts.particles: Wrong type: real numbers expected, got a string."), ..
             list(struct("seed", %t), "pk_pso_minimize: opts.seed: Wrong type: real numbers expected, got a boolean."))
    try
        pk_pso_minimize(rosenbrock, [-2; -2], [2; 2], c(1));
        error("accepted: " + c(2));
    catch
        assert_checktrue(strindex(lasterror(), c(2)) <> []);
    end
end
try
    pk_pso_minimize(rosenbrock, [1; 1], [0; 0]);
    error("lower above upper accepted");
catch
    assert_checktrue(strindex(lasterror(), "lower <= upper") <> []);
end
for bad = list(%nan, %inf, 1.5, -1, [1 2], "1")
    try
        pk_pso_seed(bad);
        error("a bad seed accepted");
    catch
        assert_checktrue(strindex(lasterror(), "pk_pso_seed: the seed must be a whole number") <> []);
    end
end
pk_pso_seed([]);
