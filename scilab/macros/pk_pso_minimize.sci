// Minimises f over the box lower <= x <= upper with particle-swarm steps of
// PSO_fit (of the Windows build, loaded with the other). f takes a column x
// and returns a real number, or is a plant objective of pk_plant_objective;
// lower and upper are vectors of the same size. opts (optional) is a struct
// with any of these fields:
//   particles   number of particles (max(20, 10 D), D the number of parameters)
//   iterations  the most PSO_fit steps (max(150, 50 D))
//   horizon     PSO_fit's itmax, the length of its inertia schedule (iterations);
//               a step at it = horizon only updates the bests
//   vmax, vmin  velocity bounds per dimension (vmax = (upper - lower) / 5, vmin = -vmax)
//   seed        a whole number: fixes PSO_fit's clock and Scilab's rand seed for the
//               run, so that the same seed gives the same run ([]: not fixed)
//   tol, patience  the run has converged, and stops, when the best value improved
//               by less than tol * max(|best|, tiny) over the last patience
//               iterations (1e-6, max(30, 10 D); tol = 0 never stops)
//   fun_target  stops when the best value is at or below it (none)
//   stop        a function stop(state) called after every iteration with a struct
//               of x, fval, nit and nfev; %t stops the run
//   progress    prints a line every progress iterations (0: none)
//   checkpoint  a file written after every iteration with the run's state
//   resume      a checkpoint to go on from: the run then ends as one that was
//               never interrupted (the same seed and settings; iterations,
//               tol, patience and fun_target may differ)
//   screen      evaluates each parameter alone across its bounds first, and
//               lists those that change nothing (%t)
// r.x is the best position found, r.fval its value, r.success whether the run
// converged or reached fun_target, r.status and r.message what ended it
// (0 converged, 1 stopped by opts.stop, 2 no finite value, 3 fun_target
// reached, 4 the iteration limit before the best value settled), r.nfev the
// number of evaluations of the swarm (r.evaluations too), r.nit the number of
// iterations, r.history the best value after each iteration, r.insensitive
// the parameters the screen found to change nothing and r.nscreen its
// evaluations, r.horizon the inertia schedule's length. A plant the model refuses
// (its checks or the host) counts as %inf: r.nrefused counts them and
// r.refusal is the first one's message with its position ("" when none); a
// value that is not finite counts as %inf too (r.nonfinite). Any other error
// of an evaluation stops the run, its message naming the particle's position.
function r = pk_pso_minimize(pso_f, pso_lower, pso_upper, pso_opts)
    // Every name here and in pk_evaluate and pk_screen starts with pso_: f
    // runs inside them, and a Scilab function sees its callers' variables,
    // so that f must find its own script's p or target, never ours.
    pso_fname = "pk_pso_minimize";
    pso_rhs = argn(2);
    if pso_rhs < 3 | pso_rhs > 4 then
        error(msprintf("%s: Wrong number of input arguments: f, lower, upper and optional opts expected.", pso_fname));
    end
    if pso_rhs < 4 then
        pso_opts = struct();
    end
    pso_objective = typeof(pso_f) == "pkobjective";
    if ~pso_objective & ~or(type(pso_f) == [11, 13, 130]) then
        error(msprintf("%s: f: a function or a plant objective (pk_plant_objective) expected.", pso_fname));
    end
    if ~isdef("PSO_fit") then
        error(msprintf("%s: PSO_fit is not defined; run the toolbox''s loader.sce first.", pso_fname));
    end
    if type(pso_lower) <> 1 | type(pso_upper) <> 1 | ~isreal(pso_lower) | ~isreal(pso_upper) | ..
            size(pso_lower, "*") <> size(pso_upper, "*") | isempty(pso_lower) then
        error(msprintf("%s: lower, upper: real vectors of the same size expected.", pso_fname));
    end
    pso_lower = pso_lower(:); pso_upper = pso_upper(:);
    if pso_objective & size(pso_lower, "*") <> size(pso_f.paths, "*") then
        error(msprintf("%s: lower, upper: %d values expected, one per path of the objective.", pso_fname, size(pso_f.paths, "*")));
    end
    if or(isnan([pso_lower; pso_upper]) | isinf([pso_lower; pso_upper])) | or(pso_lower > pso_upper) then
        error(msprintf("%s: lower, upper: finite bounds with lower <= upper expected.", pso_fname));
    end
    if typeof(pso_opts) <> "st" then
        error(msprintf("%s: opts: a struct expected.", pso_fname));
    end
    pso_numbers = ["particles", "iterations", "horizon", "vmax", "vmin", "seed", "tol", "patience", ..
        "fun_target", "progress"];
    pso_known = [pso_numbers, "stop", "checkpoint", "resume", "screen"];
    for pso_name = fieldnames(pso_opts)'
        if pso_name == "return" then
            // (Scilab reads opts.resume as opts.return.)
            error(msprintf("%s: opts: unknown field return; for a checkpoint to resume write struct(""resume"", file) or opts(""resume"") = file.", pso_fname));
        end
        if ~or(pso_name == pso_known) then
            error(msprintf("%s: opts: unknown field %s.", pso_fname, pso_name));
        end
        pso_v = pso_opts(pso_name);
        if or(pso_name == pso_numbers) & (type(pso_v) <> 1 | ~isreal(pso_v)) then
            error(msprintf("%s: opts.%s: Wrong type: real numbers expected, got a %s.", pso_fname, pso_name, typeof(pso_v)));
        end
    end
    pso_D = size(pso_lower, "*");
    // (The defaults of the Python package's calibrate.)
    pso_S = max(20, 10 * pso_D); pso_itmax = max(150, 50 * pso_D); pso_vmax = (pso_upper - pso_lower) / 5; pso_seed = [];
    pso_tol = 1e-6; pso_patience = max(30, 10 * pso_D);
    pso_target = -%inf; pso_every = 0; pso_checkpoint = ""; pso_from = ""; pso_screen = %t;
    if isfield(pso_opts, "particles") then pso_S = pso_opts.particles; end
    if isfield(pso_opts, "iterations") then pso_itmax = pso_opts.iterations; end
    if isfield(pso_opts, "vmax") then pso_vmax = pso_opts.vmax(:); end
    pso_vmin = -pso_vmax;
    if isfield(pso_opts, "vmin") then pso_vmin = pso_opts.vmin(:); end
    if isfield(pso_opts, "seed") then pso_seed = pso_opts.seed; end
    if isfield(pso_opts, "tol") then pso_tol = pso_opts.tol; end
    if isfield(pso_opts, "patience") then pso_patience = pso_opts.patience; end
    if isfield(pso_opts, "fun_target") then pso_target = pso_opts.fun_target; end
    if isfield(pso_opts, "progress") then pso_every = pso_opts.progress; end
    if ~pk_whole(pso_S, 1) then
        error(msprintf("%s: opts.particles: a whole number of 1 or more expected.", pso_fname));
    end
    if ~pk_whole(pso_itmax, 1) then
        error(msprintf("%s: opts.iterations: a whole number of 1 or more expected.", pso_fname));
    end
    pso_horizon = pso_itmax;
    if isfield(pso_opts, "horizon") then
        pso_horizon = pso_opts.horizon;
        if ~pk_whole(pso_horizon, pso_itmax) then
            error(msprintf("%s: opts.horizon: a whole number of opts.iterations (%d) or more expected.", pso_fname, pso_itmax));
        end
    end
    if size(pso_vmax, "*") <> pso_D | size(pso_vmin, "*") <> pso_D then
        error(msprintf("%s: opts.vmax, opts.vmin: %d values expected.", pso_fname, pso_D));
    end
    if or(isnan([pso_vmax; pso_vmin])) then
        error(msprintf("%s: opts.vmax, opts.vmin: numbers expected, not NaN.", pso_fname));
    end
    if ~isempty(pso_seed) & ~pk_whole(pso_seed, 0, 2^31 - 1) then
        error(msprintf("%s: opts.seed: a whole number from 0 to 2^31-1, or [], expected.", pso_fname));
    end
    if size(pso_tol, "*") <> 1 | ~(pso_tol >= 0) | isinf(pso_tol) then
        error(msprintf("%s: opts.tol: a finite number of 0 or more expected.", pso_fname));
    end
    if ~pk_whole(pso_patience, 1) then
        error(msprintf("%s: opts.patience: a whole number of 1 or more expected.", pso_fname));
    end
    if size(pso_target, "*") <> 1 | isnan(pso_target) then
        error(msprintf("%s: opts.fun_target: a number expected.", pso_fname));
    end
    if ~pk_whole(pso_every, 0) then
        error(msprintf("%s: opts.progress: a whole number of iterations (0: none) expected.", pso_fname));
    end
    pso_hasStop = isfield(pso_opts, "stop");
    if pso_hasStop then
        pso_stop = pso_opts.stop;
        if ~or(type(pso_stop) == [11, 13, 130]) then
            error(msprintf("%s: opts.stop: a function of the run''s state expected, got a %s.", pso_fname, typeof(pso_stop)));
        end
    end
    for pso_name = ["checkpoint", "resume"]
        if isfield(pso_opts, pso_name) then
            pso_v = pso_opts(pso_name);
            if type(pso_v) <> 10 | size(pso_v, "*") <> 1 | pso_v == "" then
                error(msprintf("%s: opts.%s: a file name expected.", pso_fname, pso_name));
            end
        end
    end
    if isfield(pso_opts, "checkpoint") then
        pso_checkpoint = pso_opts.checkpoint;
        pso_folder = fileparts(fullpath(pso_checkpoint), "path");
        if ~isdir(pso_folder) then
            error(msprintf("%s: opts.checkpoint: %s is not a folder.", pso_fname, pso_folder));
        end
    end
    if isfield(pso_opts, "resume") then pso_from = pso_opts("resume"); end
    if isfield(pso_opts, "screen") then
        pso_screen = pso_opts.screen;
        if type(pso_screen) <> 4 | size(pso_screen, "*") <> 1 then
            error(msprintf("%s: opts.screen: a boolean expected.", pso_fname));
        end
    end
    if pso_objective then
        pso_names = pso_f.paths;
    else
        pso_names = "x(" + string((1:pso_D)') + ")";
    end

    // What a checkpoint must share with the run that goes on from it.
    pso_settings = struct("dimensions", pso_D, "particles", pso_S, "lower", pso_lower, "upper", pso_upper, ..
        "vmax", pso_vmax, "vmin", pso_vmin, "seed", pso_seed, "horizon", pso_horizon, "objective", pso_f);
    pso_extension = "";
    if pso_from <> "" then
        [pso_settings, pso_state] = pk_read_checkpoint(pso_from, pso_settings, isfield(pso_opts, "horizon"), pso_itmax, pso_fname);
        pso_horizon = pso_settings.horizon;
        if pso_state.horizon <> pso_horizon then
            pso_extension = msprintf("extended from a checkpoint whose inertia schedule was %d iterations long with one of %d from iteration %d on: not the bits of one uninterrupted run", ..
                pso_state.horizon, pso_horizon, pso_state.nit);
        elseif pso_state.extended then
            pso_extension = "resumed from an extended run: not the bits of one uninterrupted run";
        end
    end

    // A resumed run stops where an uninterrupted one would have: at the
    // first iteration it has that stops it, or at the limit.
    pso_status = -1;
    if pso_from <> "" then
        for pso_c = 1:min(pso_state.nit, pso_itmax)
            pso_status = pk_settled(pso_state.history, pso_c, pso_target, pso_tol, pso_patience);
            if pso_status >= 0 then
                break
            end
        end
        if pso_status >= 0 | pso_state.nit >= pso_itmax then
            pso_state = pk_cut(pso_state, pso_c);
        end
        if pso_status < 0 & pso_state.nit >= pso_itmax then
            pso_status = 4;
        end
        if pso_status < 0 & pso_state.horizon <> pso_horizon then
            warning(msprintf("%s: %s.", pso_fname, pso_extension));
            pso_state.extended = %t;
        elseif pso_extension <> "" & pso_state.horizon <> pso_horizon then
            pso_extension = "";
        end
    end

    if ~isempty(pso_seed) then
        pso_previous = rand("seed");
        if pso_from == "" then
            pk_pso_seed(pso_seed);
            rand("seed", pso_seed);
        else
            // PSO_fit's generator where the checkpoint's run left it: seeding
            // sets its state to the clock's seconds.
            phytokern_fixclock(pk_pso_state(pso_seed, pso_state.draws));
            rand("seed", pso_state.rand_seed);
        end
    end
    try
        if pso_from == "" then
            pso_state = struct();
            pso_state.X = pso_lower * ones(1, pso_S) + (pso_upper - pso_lower) * ones(1, pso_S) .* rand(pso_D, pso_S);
            pso_state.V = zeros(pso_D, pso_S);
            pso_state.B = pso_state.X;
            pso_state.fb = zeros(1, pso_S);
            pso_state.g = 0;
            pso_state.nit = 0;
            pso_state.horizon = pso_horizon;
            pso_state.extended = %f;
            pso_state.draws = 0;
            // Per iteration: the best value, its position, the evaluations
            // refused and not finite so far.
            pso_state.history = zeros(1, 0);
            pso_state.best = zeros(pso_D, 0);
            pso_state.nrefused = zeros(1, 0);
            pso_state.nonfinite = zeros(1, 0);
            pso_state.refusal = "";
            pso_state.refusal_at = 0;
            pso_state.insensitive = [];
            pso_state.nscreen = 0;
            if pso_screen then
                // The screen draws nothing from the run's generators.
                pso_drawn = rand("seed");
                [pso_state.insensitive, pso_state.nscreen] = pk_screen(pso_f, pso_objective, pso_lower, pso_upper, pso_names, pso_fname);
                rand("seed", pso_drawn);
            end
            pso_state.rand_seed = rand("seed");
        end
        // Every iteration evaluates the swarm and steps once; what ends the
        // run is looked at after each.
        while pso_status < 0
            [pso_fx, pso_refused, pso_refusal, pso_nonfinite] = pk_evaluate(pso_f, pso_objective, pso_state.X, pso_fname);
            pso_it = pso_state.nit + 1;
            if pso_state.refusal == "" & pso_refusal <> "" then
                pso_state.refusal = pso_refusal;
                pso_state.refusal_at = pso_it;
            end
            if pso_it == 1 then
                // The first step takes the fitnesses as every particle's
                // best, and keeps the best positions and the best particle
                // it is given: the positions themselves and the best of them.
                [pso_m, pso_first] = min(pso_fx);
                pso_state.g = pso_first - 1;
                pso_state.fb = pso_fx;
            end
            [pso_state.B, pso_state.V, pso_fx, pso_state.g, pso_state.fb, pso_state.X] = PSO_fit(pso_state.X, pso_state.V, pso_state.B, pso_fx, ..
                pso_it, pso_horizon, pso_state.g, pso_state.fb, pso_vmax, pso_vmin, pso_lower, pso_upper);
            if pso_it < pso_horizon then
                pso_state.draws = pso_state.draws + 4 * pso_D * pso_S;
            end
            pso_before = [0, 0];
            if pso_it > 1 then
                pso_before = [pso_state.nrefused(pso_it - 1), pso_state.nonfinite(pso_it - 1)];
            end
            pso_state.nit = pso_it;
            pso_state.horizon = pso_horizon;
            pso_state.history(1, pso_it) = pso_state.fb(pso_state.g + 1);
            pso_state.best(:, pso_it) = pso_state.B(:, pso_state.g + 1);
            pso_state.nrefused(1, pso_it) = pso_before(1) + pso_refused;
            pso_state.nonfinite(1, pso_it) = pso_before(2) + pso_nonfinite;
            if ~isempty(pso_seed) then
                pso_state.rand_seed = rand("seed");
            end
            if pso_checkpoint <> "" then
                pk_write_checkpoint(pso_checkpoint, pso_settings, pso_state, pso_fname);
            end
            if pso_every > 0 then
                if modulo(pso_it, pso_every) == 0 then
                    mprintf("%s: iteration %d of %d, best %.10g, %d evaluations\n", pso_fname, pso_it, pso_itmax, ..
                        pso_state.history(pso_it), pso_it * pso_S);
                end
            end
            pso_stopped = %f;
            if pso_hasStop then
                try
                    pso_answer = pso_stop(struct("x", pso_state.best(:, pso_it), "fval", pso_state.history(pso_it), "nit", pso_it, ..
                        "nfev", pso_it * pso_S));
                catch
                    error(msprintf("%s: opts.stop failed after iteration %d: %s", pso_fname, pso_it, lasterror()));
                end
                if type(pso_answer) <> 4 | size(pso_answer, "*") <> 1 then
                    error(msprintf("%s: opts.stop must return %%t or %%f, not a %s.", pso_fname, typeof(pso_answer)));
                end
                pso_stopped = pso_answer;
            end
            // A run that converged did so whatever opts.stop says.
            pso_status = pk_settled(pso_state.history, pso_it, pso_target, pso_tol, pso_patience);
            if pso_status < 0 & pso_stopped then
                pso_status = 1;
            elseif pso_status < 0 & pso_it >= pso_itmax then
                pso_status = 4;
            end
        end
    catch
        pso_message = lasterror();
        if ~isempty(pso_seed) then
            pk_pso_seed([]);
            rand("seed", pso_previous);
        end
        error(pso_message);
    end
    if ~isempty(pso_seed) then
        pk_pso_seed([]);
        rand("seed", pso_previous);
    end

    pso_nit = pso_state.nit;
    pso_fval = pso_state.history(pso_nit);
    pso_h = pso_state.history;
    select pso_status
    case 0 then
        pso_message = msprintf("converged at iteration %d: the best value fell by less than tol = %g of itself over the last %d iterations", ..
            pso_nit, pso_tol, pso_patience);
    case 1 then
        pso_message = msprintf("stopped by opts.stop after iteration %d", pso_nit);
    case 3 then
        pso_message = msprintf("the target %g reached at iteration %d", pso_target, pso_nit);
    else
        if pso_tol == 0 then
            pso_message = msprintf("the iteration limit (%d) ended the run (tol = 0: no tolerance)", pso_itmax);
        elseif pso_nit <= pso_patience then
            pso_message = msprintf("the iteration limit (%d) ended the run before the best value settled: the run was too short for the patience (%d iterations)", ..
                pso_itmax, pso_patience);
        else
            pso_message = msprintf("the iteration limit (%d) ended the run before the best value settled: it fell from %.6g to %.6g over the last %d iterations, not less than tol = %g of itself", ..
                pso_itmax, pso_h(pso_nit - pso_patience), pso_fval, pso_patience, pso_tol);
        end
    end
    pso_nfev = pso_nit * pso_S;
    pso_nrefused = pso_state.nrefused(pso_nit);
    pso_nonfinite = pso_state.nonfinite(pso_nit);
    if ~(abs(pso_fval) < %inf) then
        if pso_status <> 1 then
            pso_status = 2;
        end
        if pso_nrefused == pso_nfev then
            pso_message = pso_message + "; every evaluation was refused";
        else
            pso_message = pso_message + "; no evaluation gave a finite value";
        end
    end
    if pso_nrefused > 0 then
        pso_message = pso_message + msprintf("; %d evaluation(s) refused by the model, the first: %s", pso_nrefused, pso_state.refusal);
    end
    if pso_nonfinite > 0 then
        pso_message = pso_message + msprintf("; %d evaluation(s) not finite (counted as %%inf)", pso_nonfinite);
    end
    if pso_objective then
        if pso_f.gaps > 0 then
            pso_message = pso_message + msprintf("; %d observation(s) were gaps, left out of the misfit", pso_f.gaps);
        end
    end
    if size(pso_state.insensitive, "*") > 0 then
        pso_message = pso_message + "; " + pk_insensitive_text(pso_state.insensitive);
    end
    if pso_extension <> "" then
        pso_message = pso_message + "; " + pso_extension;
    end
    r = struct("x", pso_state.best(:, pso_nit), "fval", pso_fval, "success", pso_status == 0 | pso_status == 3, ..
        "status", pso_status, "message", pso_message, "nfev", pso_nfev, "nit", pso_nit, "nrefused", pso_nrefused, ..
        "refusal", pso_state.refusal, "nonfinite", pso_nonfinite, "history", pso_h, ..
        "insensitive", pso_state.insensitive, "nscreen", pso_state.nscreen, "horizon", pso_horizon, "evaluations", pso_nfev);
endfunction

// The status with which a run stops after iteration c (3 the target
// reached, 0 converged), or -1.
function status = pk_settled(history, c, target, tol, patience)
    status = -1;
    best = history(c);
    if best <= target then
        status = 3;
    elseif tol > 0 & c > patience then
        if history(c - patience) - best < tol * max(abs(best), number_properties("tiny")) then
            status = 0;
        end
    end
endfunction

// The state as it was after iteration c, as far as a result needs it.
function state = pk_cut(state, c)
    state.nit = c;
    state.history = state.history(1:c);
    state.best = state.best(:, 1:c);
    state.nrefused = state.nrefused(1:c);
    state.nonfinite = state.nonfinite(1:c);
    if state.refusal_at > c then
        state.refusal = "";
        state.refusal_at = 0;
    end
endfunction

function text = pk_insensitive_text(names)
    what = "it";
    if size(names, "*") > 1 then
        what = "them";
    end
    text = msprintf("the objective takes the same value at 5 points across the bounds of %s (the others at the box''s centre): the observations do not identify %s", ..
        strcat(names, ", "), what);
endfunction

// Whether v is one whole number from low (to high).
function ok = pk_whole(v, low, high)
    if argn(2) < 3 then
        high = %inf;
    end
    ok = size(v, "*") == 1;
    if ok then
        ok = v == floor(v) & v >= low & v <= high;
    end
endfunction

// f at every column of X: refused plants and values that are not finite
// count as %inf, and are counted; the first refusal is kept with its position.
function [pso_fx, pso_refused, pso_refusal, pso_nonfinite] = pk_evaluate(pso_f, pso_objective, pso_X, pso_fname)
    pso_S = size(pso_X, 2);
    pso_fx = zeros(1, pso_S);
    pso_refused = 0;
    pso_refusal = "";
    pso_nonfinite = 0;
    for pso_j = 1:pso_S
        pso_x = pso_X(:, pso_j);
        try
            if pso_objective then
                [pso_v, pso_why] = pk_plant_misfit(pso_f.plant, pso_f.paths, pso_x, pso_f.observations, pso_f.options);
            else
                pso_v = pso_f(pso_x);
                pso_why = "";
            end
        catch
            error(msprintf("%s: the evaluation at x = [%s] failed: %s", pso_fname, ..
                strcat(msprintf("%.17g\n", pso_x), ", "), lasterror()));
        end
        if pso_why <> "" then
            pso_refused = pso_refused + 1;
            if pso_refusal == "" then
                pso_refusal = msprintf("%s (at x = [%s])", pso_why, strcat(msprintf("%.17g\n", pso_x), ", "));
            end
            pso_v = %inf;
        elseif type(pso_v) <> 1 | ~isreal(pso_v) | size(pso_v, "*") <> 1 then
            error(msprintf("%s: f must return a real number (at x = [%s]).", pso_fname, ..
                strcat(msprintf("%.17g\n", pso_x), ", ")));
        elseif ~(abs(pso_v) < %inf) then
            pso_nonfinite = pso_nonfinite + 1;
            pso_v = %inf;
        end
        pso_fx(pso_j) = pso_v;
    end
endfunction

// Each parameter alone across its bounds, from the box's centre (five
// points, the centre shared): those whose values are all the same finite
// number change nothing the objective sees. A warning names them.
function [pso_insensitive, pso_evaluations] = pk_screen(pso_f, pso_objective, pso_lower, pso_upper, pso_names, pso_fname)
    pso_D = size(pso_lower, "*");
    pso_insensitive = [];
    pso_centre = (pso_lower + pso_upper) / 2;
    pso_middle = pk_evaluate(pso_f, pso_objective, pso_centre, pso_fname);
    for pso_i = 1:pso_D
        pso_X = pso_centre * ones(1, 4);
        pso_X(pso_i, :) = [pso_lower(pso_i), pso_lower(pso_i) + [0.25, 0.75] * (pso_upper(pso_i) - pso_lower(pso_i)), pso_upper(pso_i)];
        pso_fx = [pso_middle, pk_evaluate(pso_f, pso_objective, pso_X, pso_fname)];
        // (Refused or infinite values tell nothing: they are never the same.)
        if and(abs(pso_fx) < %inf) & max(pso_fx) - min(pso_fx) <= 1e-12 * max(1, max(abs(pso_fx))) then
            pso_insensitive = [pso_insensitive; pso_names(pso_i)];
        end
    end
    if pso_insensitive <> [] then
        warning(msprintf("%s: %s.", pso_fname, pk_insensitive_text(pso_insensitive)));
    end
    pso_evaluations = 1 + 4 * pso_D;
endfunction

// PSO_fit's generator state after draws draws from a seeding at seed: its
// step s -> 214013 s + 2531011 (mod 2^32), jumped by squaring.
function s = pk_pso_state(seed, draws)
    a = 214013; c = 2531011;
    s = seed;
    n = draws;
    while n > 0
        if modulo(n, 2) == 1 then
            s = modulo(pk_mulmod32(a, s) + c, 2^32);
        end
        // (a, c) twice: s -> a (a s + c) + c.
        c = modulo(pk_mulmod32(a, c) + c, 2^32);
        a = pk_mulmod32(a, a);
        n = floor(n / 2);
    end
endfunction

// a b (mod 2^32), exact in doubles: a split at 16 bits keeps each product
// below 2^48.
function p = pk_mulmod32(a, b)
    high = floor(a / 65536);
    low = a - high * 65536;
    p = modulo(modulo(high * b, 65536) * 65536 + low * b, 2^32);
endfunction

// The run's state, written beside the checkpoint and renamed over it: an
// interrupted write leaves the last one whole.
function pk_write_checkpoint(path, settings, state, fname)
    pk_checkpoint = struct("format", "phytokern-pso-1", "settings", settings, "state", state);
    temporary = path + "." + string(getpid()) + ".tmp";
    try
        save(temporary, "pk_checkpoint");
    catch
        deletefile(temporary);
        error(msprintf("%s: opts.checkpoint: cannot write %s: %s", fname, temporary, lasterror()));
    end
    [done, why] = movefile(temporary, path);
    if done <> 1 then
        deletefile(temporary);
        error(msprintf("%s: opts.checkpoint: cannot rename %s to %s: %s", fname, temporary, path, why));
    end
endfunction

// A checkpoint's settings and state, refused when its run had other
// settings than this one's. The horizon goes on as the checkpoint's when it
// covers the iterations; otherwise it grows to them (or to the one given).
function [settings, state] = pk_read_checkpoint(path, settings, horizonGiven, itmax, fname)
    if ~isfile(path) then
        error(msprintf("%s: opts.resume: no file %s.", fname, path));
    end
    try
        load(path, "pk_checkpoint");
        ok = typeof(pk_checkpoint) == "st";
        if ok then
            ok = isfield(pk_checkpoint, "format") & isfield(pk_checkpoint, "settings") & isfield(pk_checkpoint, "state");
        end
    catch
        ok = %f;
    end
    if ~ok then
        error(msprintf("%s: opts.resume: %s is not a checkpoint of pk_pso_minimize.", fname, path));
    end
    if pk_checkpoint.format <> "phytokern-pso-1" then
        error(msprintf("%s: opts.resume: %s is a checkpoint of another version (%s).", fname, path, pk_checkpoint.format));
    end
    theirs = pk_checkpoint.settings;
    state = pk_checkpoint.state;
    labels = struct("dimensions", "bounds", "particles", "opts.particles", "lower", "bounds", ..
        "upper", "bounds", "vmax", "opts.vmax", "vmin", "opts.vmin", "seed", "opts.seed", ..
        "objective", "objective");
    for name = fieldnames(labels)'
        if ~isequal(theirs(name), settings(name)) then
            error(msprintf("%s: opts.resume: %s was written by a run of another %s (%s differs); resume with that run''s settings.", ..
                fname, path, labels(name), name));
        end
    end
    if theirs.horizon >= itmax then
        if horizonGiven & settings.horizon <> theirs.horizon then
            error(msprintf("%s: opts.resume: %s was written by a run of opts.horizon = %d; resume with that horizon.", ..
                fname, path, theirs.horizon));
        end
        settings.horizon = theirs.horizon;
    end
endfunction
