// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
//
// pk_pso_minimize on the Windows build: a shifted sphere and Rosenbrock's
// valley with a fixed seed, the same seed giving the same run, what ends a
// run (convergence, a target, the limit, a stop function) and what it
// says, checkpoints and resumed runs giving an uninterrupted run's bits,
// the screen of parameters that change nothing, values that are not
// finite, the options' checks (values of a wrong type refused by name);
// and pk_pso_seed's.

if ~exists("phytokern_path") then
    error("run this test through test_run or after loader.sce");
end
exec(phytokern_path + "/loader.sce", -1);
// PSO_fit is there beside the Linux build's functions: no other loader.
assert_checktrue(isdef("PSO_fit") & isdef("sizorg"));

function y = sphere(x)
    y = sum((x - [1; -2; 0.5]) .^ 2);
endfunction
// (tol = 0: the iteration limit ends the run.)
r = pk_pso_minimize(sphere, -5 * ones(3, 1), 5 * ones(3, 1), struct("particles", 20, "iterations", 150, "seed", 11, "tol", 0));
assert_checkalmostequal(r.x, [1; -2; 0.5], [], 1e-3);
assert_checktrue(r.fval < 1e-6);
assert_checkequal(size(r.history), [1, 150]);
assert_checkequal([r.evaluations, r.nfev, r.nit, r.status], [3000, 3000, 150, 4]);
assert_checkequal(r.success, %f);
assert_checktrue(strindex(r.message, "the iteration limit (150) ended the run (tol = 0: no tolerance)") <> []);
// The best value never rises from one iteration to the next.
assert_checktrue(and(diff(r.history) <= 0));
assert_checkequal(r.fval, r.history($));

function y = rosenbrock(x)
    y = 100 * (x(2) - x(1)^2)^2 + (1 - x(1))^2;
endfunction
opts = struct("particles", 30, "iterations", 300, "seed", 3, "tol", 0);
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

// A function that reads its script's variables finds them, whatever their
// names.
target = [0.25; -0.5]; state = 2; settings = 1; opts = 3; names = 4; lower = 5;
function y = reads_script(x)
    y = state * sum((x - target) .^ 2) + settings + opts + names + lower;
endfunction
r = pk_pso_minimize(reads_script, [-1; -1], [1; 1], struct("particles", 10, "iterations", 60, "seed", 1, "tol", 0));
assert_checkalmostequal(r.x, target, [], 1e-3);
clear target state settings opts names lower;

// Convergence: the run stops at the first iteration where the best value
// improved by less than tol of itself over the last patience ones, and not
// before.
tol = 1e-6; patience = 10;
r = pk_pso_minimize(sphere, -5 * ones(3, 1), 5 * ones(3, 1), ..
    struct("particles", 20, "iterations", 400, "seed", 11, "tol", tol, "patience", patience));
h = r.history;
settled = [zeros(1, patience) == 1, h(1:$ - patience) - h(patience + 1:$) < tol * abs(h(patience + 1:$))];
assert_checkequal(find(settled), r.nit);
assert_checkequal([r.status, bool2s(r.success), r.nfev], [0, 1, 20 * r.nit]);
assert_checktrue(r.nit < 400 & r.fval == h($));
assert_checktrue(strindex(r.message, msprintf("converged at iteration %d: the best value fell by less than tol = 1e-06 of itself over the last 10 iterations", r.nit)) <> []);
// The defaults (tol 1e-6, patience max(30, 10 D), max(20, 10 D) particles,
// max(150, 50 D) iterations) stop the sphere lifted off 0 by the same rule
// (a best value that keeps falling by orders of magnitude never settles).
function y = lifted(x)
    y = sphere(x) + 1;
endfunction
r = pk_pso_minimize(lifted, -5 * ones(3, 1), 5 * ones(3, 1), struct("seed", 11));
h = r.history;
assert_checkequal([r.nfev, r.horizon], [30 * r.nit, 150]);
assert_checktrue(r.status == 0 & h($ - 30) - h($) < 1e-6 * abs(h($)) & r.nit < 150);
// Too short a run for the patience ends at the limit, and says so.
r = pk_pso_minimize(sphere, -5 * ones(3, 1), 5 * ones(3, 1), struct("seed", 11, "iterations", 20));
assert_checkequal([r.status, bool2s(r.success)], [4, 0]);
assert_checktrue(strindex(r.message, "the iteration limit (20) ended the run before the best value settled: the run was too short for the patience (30 iterations)") <> []);
// A target: the first iteration at or below it.
r = pk_pso_minimize(sphere, -5 * ones(3, 1), 5 * ones(3, 1), ..
    struct("particles", 20, "iterations", 400, "seed", 11, "fun_target", 1e-3, "tol", 0));
assert_checkequal(find(r.history <= 1e-3), r.nit);
assert_checkequal([r.status, bool2s(r.success)], [3, 1]);
assert_checktrue(strindex(r.message, msprintf("the target 0.001 reached at iteration %d", r.nit)) <> []);

// A stop function sees every iteration's state and ends the run when it
// says so.
global pk_seen;
pk_seen = [];
function done = stop_at_7(state)
    global pk_seen;
    pk_seen = [pk_seen; state.nit, state.nfev, state.fval, state.x'];
    done = state.nit == 7;
endfunction
r = pk_pso_minimize(sphere, -5 * ones(3, 1), 5 * ones(3, 1), ..
    struct("particles", 8, "iterations", 50, "seed", 2, "stop", stop_at_7));
assert_checkequal(pk_seen(:, 1:2), [(1:7)', 8 * (1:7)']);
assert_checkequal(pk_seen(:, 3)', r.history);
assert_checkequal(pk_seen($, 4:6)', r.x);
assert_checkequal([r.nit, r.status, bool2s(r.success)], [7, 1, 0]);
assert_checktrue(strindex(r.message, "stopped by opts.stop after iteration 7") <> []);
// Its first 7 iterations are those of a run that was not stopped.
full = pk_pso_minimize(sphere, -5 * ones(3, 1), 5 * ones(3, 1), struct("particles", 8, "iterations", 50, "seed", 2, "tol", 0));
assert_checkequal(full.history(1:7), r.history);

// A line every progress iterations.
log = TMPDIR + "/pso_progress.txt";
id = diary(log, "new");
pk_pso_minimize(sphere, -5 * ones(3, 1), 5 * ones(3, 1), struct("particles", 6, "iterations", 10, "seed", 1, "progress", 4, "tol", 0));
diary(id, "close");
lines = mgetl(log);
lines = lines(grep(lines, "pk_pso_minimize: iteration"));
assert_checkequal(size(lines, "*"), 2);
assert_checktrue(strindex(lines(1), "iteration 4 of 10, best ") <> [] & strindex(lines(2), "iteration 8 of 10") <> []);

// Checkpoints: a run interrupted by an error goes on from its last
// checkpoint with the bits of a run that never stopped.
global pk_calls;
function y = fragile(x)
    global pk_calls;
    pk_calls = pk_calls + 1;
    if pk_calls == 170 then
        error("interrupted");
    end
    y = rosenbrock(x);
endfunction
opts = struct("particles", 10, "iterations", 30, "seed", 8, "tol", 0);
whole = pk_pso_minimize(rosenbrock, [-2; -2], [2; 2], opts);
file = TMPDIR + "/pso_checkpoint.sod";
opts.checkpoint = file;
pk_calls = 0;
assert_checktrue(execstr("pk_pso_minimize(fragile, [-2; -2], [2; 2], opts)", "errcatch") <> 0);
assert_checktrue(strindex(lasterror(), "interrupted") <> []);
// (No temporary file is left beside the checkpoint.)
assert_checkequal(findfiles(TMPDIR, "pso_checkpoint.sod.*"), []);
opts("resume") = file;
pk_calls = 0;
again = pk_pso_minimize(fragile, [-2; -2], [2; 2], opts);
// (The checkpoint was at iteration 16: the screen's 9 and 16 iterations of
// 10 had run.)
assert_checkequal(pk_calls, 140);
for field = ["x", "fval", "history", "nfev", "nit", "status", "message"]
    assert_checkequal(again(field), whole(field));
end
// Resuming a finished run gives its result and evaluates nothing.
pk_calls = 0;
assert_checkequal(pk_pso_minimize(fragile, [-2; -2], [2; 2], opts).history, whole.history);
assert_checkequal(pk_calls, 0);
// A longer run from a checkpoint whose horizon covers it: the bits of a run
// given that many iterations from the start.
forty = pk_pso_minimize(rosenbrock, [-2; -2], [2; 2], struct("particles", 10, "iterations", 40, "seed", 8, "tol", 0));
pk_pso_minimize(rosenbrock, [-2; -2], [2; 2], struct("particles", 10, "iterations", 15, "horizon", 40, ..
    "seed", 8, "tol", 0, "checkpoint", file));
longer = pk_pso_minimize(rosenbrock, [-2; -2], [2; 2], struct("particles", 10, "iterations", 40, "seed", 8, ..
    "tol", 0, "resume", file));
assert_checkequal([longer.x; longer.fval; longer.nfev], [forty.x; forty.fval; forty.nfev]);
assert_checkequal(longer.history, forty.history);
// The rule that ends a run may change on resuming: the run ends where an
// uninterrupted one with that rule would have, before the checkpoint or at
// a shorter limit.
quick = struct("particles", 10, "iterations", 100, "seed", 8, "patience", 10);
uninterrupted = pk_pso_minimize(lifted, [-2; -2; -2], [2; 2; 2], quick);
assert_checktrue(uninterrupted.status == 0 & uninterrupted.nit < 60);
pk_pso_minimize(lifted, [-2; -2; -2], [2; 2; 2], struct("particles", 10, "iterations", 60, "horizon", 100, ..
    "seed", 8, "tol", 0, "checkpoint", file));
quick("resume") = file;
resumed = pk_pso_minimize(lifted, [-2; -2; -2], [2; 2; 2], quick);
for field = ["x", "fval", "history", "nfev", "nit", "status", "message"]
    assert_checkequal(resumed(field), uninterrupted(field));
end
shorter = pk_pso_minimize(lifted, [-2; -2; -2], [2; 2; 2], struct("particles", 10, "iterations", 30, "horizon", 100, ..
    "seed", 8, "tol", 0, "resume", file));
assert_checkequal([shorter.nit, shorter.status, shorter.history], [30, 4, uninterrupted.history(1:30)]);
// One that does not cover it goes on with a longer horizon, and says so.
short = pk_pso_minimize(rosenbrock, [-2; -2], [2; 2], struct("particles", 10, "iterations", 15, "seed", 8, "tol", 0, "checkpoint", file));
warning("off");
extended = pk_pso_minimize(rosenbrock, [-2; -2], [2; 2], struct("particles", 10, "iterations", 40, "seed", 8, ..
    "tol", 0, "resume", file));
warning("on");
assert_checkequal([extended.nit, extended.history(1:15)], [40, short.history]);
assert_checktrue(strindex(extended.message, "extended from a checkpoint whose inertia schedule was 15 iterations long with one of 40 from iteration 15 on: not the bits of one uninterrupted run") <> []);
// A checkpoint of other settings is refused, naming what differs.
for c = list(list(struct("seed", 9), "another opts.seed (seed differs)"), ..
             list(struct("particles", 11), "another opts.particles"), ..
             list(struct("horizon", 50), "a run of opts.horizon = 40"))
    o = struct("particles", 10, "iterations", 40, "seed", 8, "tol", 0, "resume", file);
    changed = c(1);
    for name = fieldnames(changed)'
        o(name) = changed(name);
    end
    pk_pso_minimize(rosenbrock, [-2; -2], [2; 2], struct("particles", 10, "iterations", 20, "horizon", 40, ..
        "seed", 8, "tol", 0, "checkpoint", file));
    try
        pk_pso_minimize(rosenbrock, [-2; -2], [2; 2], o);
        error("accepted: " + c(2));
    catch
        assert_checktrue(strindex(lasterror(), c(2)) <> []);
    end
end
try
    pk_pso_minimize(sphere, [-2; -2], [2; 2], struct("particles", 10, "iterations", 40, "seed", 8, "resume", file));
    error("another objective accepted");
catch
    assert_checktrue(strindex(lasterror(), "another objective") <> []);
end

// The screen: x(2) changes nothing; it is named, and the swarm's draws are
// those of a run without the screen.
function y = first_only(x)
    y = (x(1) - 0.3) ^ 2;
endfunction
warning("off");
screened = pk_pso_minimize(first_only, [-1; -1], [1; 1], struct("particles", 8, "iterations", 20, "seed", 4, "tol", 0));
warning("on");
plain = pk_pso_minimize(first_only, [-1; -1], [1; 1], struct("particles", 8, "iterations", 20, "seed", 4, "tol", 0, "screen", %f));
assert_checkequal(screened.insensitive, "x(2)");
assert_checkequal([screened.nscreen, plain.nscreen, screened.nfev], [9, 0, 160]);
assert_checkequal(plain.insensitive, []);
assert_checkequal(screened.history, plain.history);
assert_checkequal(screened.x, plain.x);
assert_checktrue(strindex(screened.message, "the objective takes the same value at 5 points across the bounds of x(2) (the others at the box''s centre): the observations do not identify it") <> []);
r = pk_pso_minimize(sphere, -5 * ones(3, 1), 5 * ones(3, 1), struct("particles", 6, "iterations", 3, "seed", 1));
assert_checkequal(r.insensitive, []);

// Values that are not finite count as %inf, and are counted; a run with no
// finite value says so.
function y = holed(x)
    y = x ^ 2;
    if x < 0 then
        y = %nan;
    elseif x > 0.8 then
        y = -%inf;
    end
endfunction
r = pk_pso_minimize(holed, -1, 1, struct("particles", 10, "iterations", 10, "seed", 3, "screen", %f));
assert_checktrue(r.nonfinite > 0 & r.fval >= 0 & r.fval < %inf & r.x >= 0 & r.x <= 0.8);
assert_checktrue(strindex(r.message, msprintf("%d evaluation(s) not finite (counted as %%inf)", r.nonfinite)) <> []);
function y = never(x)
    y = %nan;
endfunction
r = pk_pso_minimize(never, -1, 1, struct("particles", 4, "iterations", 3, "seed", 3, "screen", %f));
assert_checkequal([r.status, bool2s(r.success), r.nonfinite, r.fval], [2, 0, 12, %inf]);
assert_checktrue(strindex(r.message, "; no evaluation gave a finite value") <> []);

function v = not_boolean(state)
    v = 1;
endfunction
for c = list(list(struct("particles", 0), "opts.particles"), ..
             list(struct("iterations", 2.5), "opts.iterations"), ..
             list(struct("vmax", [1 1 1]), "opts.vmax, opts.vmin: 2 values expected"), ..
             list(struct("speed", 1), "opts: unknown field speed"), ..
             list(struct("particles", "10"), "pk_pso_minimize: opts.particles: Wrong type: real numbers expected, got a string."), ..
             list(struct("seed", %t), "pk_pso_minimize: opts.seed: Wrong type: real numbers expected, got a boolean."), ..
             list(struct("iterations", 20, "horizon", 19), "opts.horizon: a whole number of opts.iterations (20) or more expected"), ..
             list(struct("tol", -1), "opts.tol: a finite number of 0 or more expected"), ..
             list(struct("patience", 0), "opts.patience: a whole number of 1 or more expected"), ..
             list(struct("fun_target", %nan), "opts.fun_target: a number expected"), ..
             list(struct("progress", -1), "opts.progress: a whole number of iterations"), ..
             list(struct("stop", 1), "opts.stop: a function of the run''s state expected, got a constant"), ..
             list(struct("stop", not_boolean), "opts.stop must return %t or %f, not a constant"), ..
             list(struct("checkpoint", TMPDIR + "/no/such/folder/c.sod"), "is not a folder"), ..
             list(struct("resume", TMPDIR + "/no such checkpoint"), "opts.resume: no file"), ..
             list(struct("resume", log), "is not a checkpoint of pk_pso_minimize"), ..
             list(struct("screen", 1), "opts.screen: a boolean expected"), ..
             list(struct("return", "c.sod"), "for a checkpoint to resume write struct(""resume"", file)"))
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
