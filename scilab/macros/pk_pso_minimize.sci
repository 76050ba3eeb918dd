// Minimises f over the box lower <= x <= upper with particle-swarm steps of
// PSO_fit (of the Windows build, loaded with the other). f takes a
// column x and returns a real number, or is a plant objective of
// pk_plant_objective; lower and upper are vectors of the same size. opts (optional) is a struct with any of these fields:
//   particles   number of particles (20)
//   iterations  number of PSO_fit steps, the last one only updating the bests (100)
//   vmax, vmin  velocity bounds per dimension (vmax = (upper - lower) / 5, vmin = -vmax)
//   seed        a whole number: fixes PSO_fit's clock and Scilab's rand seed for the
//               run, so that the same seed gives the same run ([]: not fixed)
// r.x is the best position found, r.fval its value, r.nfev the number of
// evaluations (r.evaluations too), r.nit the number of iterations, r.history
// the best value after each iteration. A plant the model refuses (its checks
// or the host) counts as %inf: r.nrefused counts them and r.refusal is the
// first one's message with its position ("" when none). Any other error of
// an evaluation stops the run, its message naming the particle's position.
function r = pk_pso_minimize(f, lower, upper, opts)
    fname = "pk_pso_minimize";
    rhs = argn(2);
    if rhs < 3 | rhs > 4 then
        error(msprintf("%s: Wrong number of input arguments: f, lower, upper and optional opts expected.", fname));
    end
    if rhs < 4 then
        opts = struct();
    end
    objective = typeof(f) == "pkobjective";
    if ~objective & ~or(type(f) == [11, 13, 130]) then
        error(msprintf("%s: f: a function or a plant objective (pk_plant_objective) expected.", fname));
    end
    if ~isdef("PSO_fit") then
        error(msprintf("%s: PSO_fit is not defined; run the toolbox''s loader.sce first.", fname));
    end
    if type(lower) <> 1 | type(upper) <> 1 | ~isreal(lower) | ~isreal(upper) | ..
            size(lower, "*") <> size(upper, "*") | isempty(lower) then
        error(msprintf("%s: lower, upper: real vectors of the same size expected.", fname));
    end
    lower = lower(:); upper = upper(:);
    if objective & size(lower, "*") <> size(f.paths, "*") then
        error(msprintf("%s: lower, upper: %d values expected, one per path of the objective.", fname, size(f.paths, "*")));
    end
    if or(isnan([lower; upper]) | isinf([lower; upper])) | or(lower > upper) then
        error(msprintf("%s: lower, upper: finite bounds with lower <= upper expected.", fname));
    end
    if typeof(opts) <> "st" then
        error(msprintf("%s: opts: a struct expected.", fname));
    end
    known = ["particles", "iterations", "vmax", "vmin", "seed"];
    for name = fieldnames(opts)'
        if ~or(name == known) then
            error(msprintf("%s: opts: unknown field %s.", fname, name));
        end
    end
    // Every option is a real matrix; the checks below say which values.
    for name = fieldnames(opts)'
        v = opts(name);
        if type(v) <> 1 | ~isreal(v) then
            error(msprintf("%s: opts.%s: Wrong type: real numbers expected, got a %s.", fname, name, typeof(v)));
        end
    end
    D = size(lower, "*");
    S = 20; itmax = 100; vmax = (upper - lower) / 5; seed = [];
    if isfield(opts, "particles") then S = opts.particles; end
    if isfield(opts, "iterations") then itmax = opts.iterations; end
    if isfield(opts, "vmax") then vmax = opts.vmax(:); end
    vmin = -vmax;
    if isfield(opts, "vmin") then vmin = opts.vmin(:); end
    if isfield(opts, "seed") then seed = opts.seed; end
    if size(S, "*") <> 1 | S <> floor(S) | S < 1 then
        error(msprintf("%s: opts.particles: a whole number of 1 or more expected.", fname));
    end
    if size(itmax, "*") <> 1 | itmax <> floor(itmax) | itmax < 1 then
        error(msprintf("%s: opts.iterations: a whole number of 1 or more expected.", fname));
    end
    if size(vmax, "*") <> D | size(vmin, "*") <> D then
        error(msprintf("%s: opts.vmax, opts.vmin: %d values expected.", fname, D));
    end

    if ~isempty(seed) then
        pk_pso_seed(seed);
        previous = rand("seed");
        rand("seed", seed);
    end
    try
        X = lower * ones(1, S) + (upper - lower) * ones(1, S) .* rand(D, S);
        V = zeros(D, S);
        fx = zeros(1, S);
        history = zeros(1, itmax);
        evaluations = 0;
        nrefused = 0;
        refusal = "";
        for it = 1:itmax
            for j = 1:S
                x = X(:, j);
                try
                    if objective then
                        [v, refused] = pk_plant_misfit(f.plant, f.paths, x, f.observed, f.reuse);
                    else
                        v = f(x);
                        refused = "";
                    end
                catch
                    error(msprintf("%s: the evaluation at x = [%s] failed: %s", fname, ..
                        strcat(msprintf("%.17g\n", x), ", "), lasterror()));
                end
                if refused <> "" then
                    nrefused = nrefused + 1;
                    if refusal == "" then
                        refusal = msprintf("%s (at x = [%s])", refused, strcat(msprintf("%.17g\n", x), ", "));
                    end
                elseif type(v) <> 1 | ~isreal(v) | size(v, "*") <> 1 then
                    error(msprintf("%s: f must return a real number (at x = [%s]).", fname, ..
                        strcat(msprintf("%.17g\n", x), ", ")));
                end
                fx(j) = v;
            end
            evaluations = evaluations + S;
            if it == 1 then
                // The first step takes the fitnesses as every particle's
                // best, and keeps the best positions and the best particle
                // it is given: the positions themselves and the best of them.
                B = X;
                [m, best] = min(fx);
                g = best - 1;
                fb = fx;
            end
            [B, V, fx, g, fb, X] = PSO_fit(X, V, B, fx, it, itmax, g, fb, vmax, vmin, lower, upper);
            history(it) = fb(g + 1);
        end
    catch
        message = lasterror();
        if ~isempty(seed) then
            pk_pso_seed([]);
            rand("seed", previous);
        end
        error(message);
    end
    if ~isempty(seed) then
        pk_pso_seed([]);
        rand("seed", previous);
    end
    r = struct("x", B(:, g + 1), "fval", fb(g + 1), "nfev", evaluations, "nit", itmax, ..
        "nrefused", nrefused, "refusal", refusal, "history", history, "evaluations", evaluations);
endfunction
