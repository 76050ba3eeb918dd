// An objective for pk_pso_minimize built from a plant: a position x sets the
// parameters at paths (the client's names, "amounts.lambda", "sizes.c1[0]"),
// and its value is the sum of squared differences between the simulated
// organ totals and observed, an N x 7 matrix: observed(t, k) is the total of
// organ kind k - 1 over every physiological age in cycle t, that is
// sum(r.totals(k, :, t)) of pk_simulate. reuse (%t by default) runs every
// evaluation on a kept topology of the same topo parameters (the values are
// those of a whole simulation, bit for bit); %f runs topo every time.
// obj.x0 holds the plant's own values at the paths.
function obj = pk_plant_objective(p, paths, observed, reuse)
    fname = "pk_plant_objective";
    rhs = argn(2);
    if rhs < 3 | rhs > 4 then
        error(msprintf("%s: Wrong number of input arguments: a plant, paths, observations and optional reuse expected.", fname));
    end
    if rhs < 4 then
        reuse = %t;
    end
    if type(reuse) <> 4 | size(reuse, "*") <> 1 then
        error(msprintf("%s: reuse: a boolean expected.", fname));
    end
    if type(paths) <> 10 | isempty(paths) then
        error(msprintf("%s: paths: a vector of parameter paths expected.", fname));
    end
    paths = paths(:);
    // The plant's checks and the paths' (messages of the client).
    [ok, message] = pk_check_plant(p);
    if ~ok then
        error(strsubst(message, "pk_check_plant:", fname + ":"));
    end
    try
        x0 = pk_plant_misfit(p, paths);
    catch
        error(strsubst(lasterror(), "pk_plant_misfit:", fname + ":"));
    end
    if type(observed) <> 1 | ~isreal(observed) | or(size(observed) <> [p.N, 7]) then
        error(msprintf("%s: observed: a %d x 7 real matrix expected (cycles, organ kinds).", fname, p.N));
    end
    [t, k] = find(isnan(observed));
    if ~isempty(t) then
        warning(msprintf("%s: observed: %d NaN value(s), the first at cycle %d, organ kind %d: every value will be NaN.", ..
            fname, size(t, "*"), t(1), k(1) - 1));
    end
    obj = tlist(["pkobjective", "plant", "paths", "observed", "reuse", "x0"], p, paths, observed, reuse, x0);
endfunction
