// An objective for pk_pso_minimize built from a plant: a position x sets the
// parameters at paths (the client's names, "amounts.lambda", "sizes.c1[0]"),
// and its value is the misfit between the plant's values at the rows of a
// table of observations and the observed values (pk_plant_misfit, computed
// by the model client). observations is a CSV file name, a string matrix
// whose first row names the columns (what csvRead(file, ",", [], "string")
// gives), or a p.N x 7 real matrix of organ totals: observations(t, k) is the
// total of organ kind k - 1 over every physiological age in cycle t, that is
// sum(r.totals(k, :, t)) of pk_simulate. An empty or NaN value is a gap, left
// out and counted (obj.gaps). The table is checked against the plant here.
// opts (optional) is a struct of:
//   form   "squares" (the default), "relative" or "log"
//   reuse  %t (the default) runs every evaluation on a kept topology of the
//          same topo parameters (the values are those of a whole simulation,
//          bit for bit); %f runs topo every time
// (a boolean alone is reuse). obj.x0 holds the plant's own values at the
// paths, obj.observations the table as read (pk_observations).
function obj = pk_plant_objective(p, paths, observations, opts)
    fname = "pk_plant_objective";
    rhs = argn(2);
    if rhs < 3 | rhs > 4 then
        error(msprintf("%s: Wrong number of input arguments: a plant, paths, observations and optional opts expected.", fname));
    end
    if rhs < 4 then
        opts = struct();
    end
    if type(opts) == 4 then
        if size(opts, "*") <> 1 then
            error(msprintf("%s: reuse: a boolean expected.", fname));
        end
        opts = struct("reuse", opts);
    end
    if typeof(opts) <> "st" then
        error(msprintf("%s: opts: a struct of form and reuse expected (or reuse: a boolean).", fname));
    end
    form = "squares";
    reuse = %t;
    for name = fieldnames(opts)'
        v = opts(name);
        select name
        case "form" then
            if type(v) <> 10 | size(v, "*") <> 1 then
                error(msprintf("%s: opts.form: ""squares"", ""relative"" or ""log"" expected.", fname));
            end
            form = v;
        case "reuse" then
            if type(v) <> 4 | size(v, "*") <> 1 then
                error(msprintf("%s: reuse: a boolean expected.", fname));
            end
            reuse = v;
        else
            error(msprintf("%s: opts: unknown field %s (form, reuse).", fname, name));
        end
    end
    if type(paths) <> 10 | isempty(paths) then
        error(msprintf("%s: paths: a vector of parameter paths expected.", fname));
    end
    paths = paths(:);
    // The plant's checks, the paths' and the table's (messages of the client).
    [ok, message] = pk_check_plant(p);
    if ~ok then
        error(strsubst(message, "pk_check_plant:", fname + ":"));
    end
    try
        x0 = pk_plant_misfit(p, paths);
    catch
        error(strsubst(lasterror(), "pk_plant_misfit:", fname + ":"));
    end
    try
        [table, gaps] = pk_observations(observations, p, form);
    catch
        message = strsubst(lasterror(), "pk_observations: Wrong type for input argument #1:", fname + ": observations:");
        message = strsubst(message, "pk_observations: input argument #3 (form)", fname + ": opts.form");
        error(strsubst(message, "pk_observations:", fname + ":"));
    end
    obj = tlist(["pkobjective", "plant", "paths", "observations", "options", "x0", "gaps"], p, paths, ..
        table, struct("form", form, "reuse", reuse), x0, gaps);
endfunction
