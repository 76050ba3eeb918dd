// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
//
// pk_plant_get and pk_plant_set: the client's paths (indices from 0 in the
// parameter file's nesting) against the plant struct's fields (from 1, in
// the same order), whole parameters, the client's messages; and every
// gateway function of the toolbox refusing too few or too many inputs and
// outputs with an error, never a crash.

if ~exists("phytokern_path") then
    error("run this test through test_run or after loader.sce");
end
exec(phytokern_path + "/loader.sce", -1);

p = pk_plant_defaults();
// One element of every rank, and the two phi: path, the field's element.
cases = list(..
    list("topo.Q[1][3][2]", "Q", list(2, 4, 3)), ..
    list("topo.R[5][7][2]", "R", list(6, 8, 3)), ..
    list("topo.E[1][0]", "E", list(2, 1)), ..
    list("topo.rho[4]", "rho", list(5)), ..
    list("topo.N", "N", list(1)), ..
    list("topo.phi[0]", "phi", list(1)), ..
    list("amounts.lambda", "lambda", list(1)), ..
    list("amounts.q[19]", "q", list(20)), ..
    list("amounts.strength[2][1]", "strength", list(3, 2)), ..
    list("amounts.weights.expansion[6]", "expansion", list(7)), ..
    list("sizes.c2[0]", "c2", list(1)), ..
    list("sizes.phi", "phi_theta", list(1)));
for c = cases
    [path, field, at] = (c(1), c(2), c(3));
    values = p(field);
    assert_checkequal(pk_plant_get(p, path), values(at(:)));
    // Set changes that element and nothing else.
    v = 0.5 + values(at(:));
    expected = p;
    values(at(:)) = v;
    expected(field) = values;
    assert_checkequal(pk_plant_set(p, path, v), expected);
end

// A path without an index: the whole parameter as the struct holds it;
// set gives every element the value.
for field = ["Q", "strength", "c1", "q", "lambda"]
    group = "topo.";
    if or(field == ["strength", "q", "lambda"]) then
        group = "amounts.";
    elseif field == "c1" then
        group = "sizes.";
    end
    assert_checkequal(pk_plant_get(p, group + field), p(field));
    q = pk_plant_set(p, group + field, 7);
    assert_checkequal(q(field), 7 * ones(p(field)));
end
// The plant set through paths is the one the client simulates.
q = pk_plant_set(p, "amounts.strength[0][0]", 0.4);
assert_checkequal(pk_plant_misfit(q, "amounts.strength[0][0]"), 0.4);

// The client's messages, under the function's name.
function m = failure(statement)
    m = "";
    if execstr(statement, "errcatch") == 0 then
        m = "no error";
    else
        m = lasterror();
    end
endfunction
refusals = [
    "pk_plant_get(p, ""topo.Qx"")",              "pk_plant_get: ""topo.Qx"": no such parameter"
    "pk_plant_get(p, ""lambda"")",               "pk_plant_get: ""lambda"": no such parameter (a path starts with topo., amounts. or sizes.)"
    "pk_plant_get(p, ""topo.Q[9][0][0]"")",      "pk_plant_get: ""topo.Q[9][0][0]"": index outside"
    "pk_plant_get(p, ""topo.Q[1][3]"")",         "pk_plant_get: ""topo.Q[1][3]"": index outside"
    "pk_plant_get(p, ""topo.Q[a]"")",            "pk_plant_get: ""topo.Q[a]"": indices in brackets expected"
    "pk_plant_set(p, ""sizes.c2[6]"", 1)",       "pk_plant_set: ""sizes.c2[6]"": index outside"
    "pk_plant_set(p, ""sizes.c2"", [1 2])",      "pk_plant_set: Wrong type for input argument #3: A real number expected."
    "pk_plant_set(p, ""sizes.c2"", ""1"")",      "pk_plant_set: Wrong type for input argument #3: A real number expected."
    "pk_plant_get(p, [""topo.N"", ""topo.P""])", "pk_plant_get: Wrong type for input argument #2: A parameter path expected."
    "pk_plant_get(1, ""topo.N"")",               "pk_plant_get: Wrong type for input argument #1: A plant struct expected"
    "pk_plant_set(p, 3, 1)",                     "pk_plant_set: Wrong type for input argument #2: A parameter path expected."
    "pk_plant_set(p, ""sizes.c2[0]"", %nan)",    "pk_plant_set: sizes.c2[0] = nan: a finite number expected"
];
for k = 1:size(refusals, 1)
    m = failure(refusals(k, 1));
    if strindex(m, refusals(k, 2)) == [] then
        error(msprintf("%s: ""%s"", not ""%s""", refusals(k, 1), m, refusals(k, 2)));
    end
end
// A refused set changes nothing.
before = p;
failure("p = pk_plant_set(p, ""topo.rho[99]"", 1)");
assert_checkequal(p, before);

// Every gateway function of the toolbox with too few and too many inputs
// and outputs.
// (The project's small plant: shipped with the staged toolbox, read from the
// sources where builder.sce built it.)
small_file = phytokern_path + "/examples/small-plant.json";
if ~isfile(small_file) & isdef("phytokern_sources") then
    small_file = phytokern_sources + "/examples/simulation/small-plant.json";
end
small = pk_plant_load(small_file);
o = matrix(sum(pk_simulate(small).totals, 2), 7, -1)';
pk_var_put("kept", 1);
// What each function of the gateway's table takes, as this test expects it:
// name, a call's most arguments (a variadic one's fewest), the fewest, the
// most outputs, and whether it takes any number of arguments from there.
expected = list(..
    list("pk_call", """topo"", []", 2, 8, %t), ..
    list("pk_var_put", """x"", 1, 0", 2, 1, %f), ..
    list("pk_var_get", """kept""", 1, 1, %f), ..
    list("pk_var_size", """kept""", 1, 1, %f), ..
    list("pk_var_free", "", 0, 0, %t), ..
    list("pk_var_names", "", 0, 1, %f), ..
    list("pk_plant_defaults", "", 0, 1, %f), ..
    list("pk_check_plant", "small", 1, 2, %f), ..
    list("pk_plant_load", "small_file", 1, 1, %f), ..
    list("pk_plant_save", "small, TMPDIR + ""/small.json""", 2, 0, %f), ..
    list("pk_plant_cycles", "small, 3", 2, 1, %f), ..
    list("pk_topo", "small, [""a""; ""b""]", 1, 4, %f), ..
    list("pk_simulate", "small, ""all""", 1, 1, %f), ..
    list("pk_grow", "small, TMPDIR + ""/grown""", 2, 1, %f), ..
    list("pk_plant_misfit", "small, ""amounts.lambda"", 0.3, o, %t", 2, 2, %f), ..
    list("pk_observations", "o, small, ""squares""", 1, 2, %f), ..
    list("pk_plant_get", "small, ""topo.N""", 2, 1, %f), ..
    list("pk_plant_set", "small, ""topo.N"", 6", 3, 1, %f), ..
    list("phytokern_loaded", "", 0, 2, %f), ..
    list("phytokern_functions", """toolbox""", 0, 3, %f), ..
    list("phytokern_unload", "", 0, 0, %f), ..
    list("phytokern_fixclock", "5", 0, 0, %f), ..
    list("phytokern_stacksize", "phytokern_stacksize()", 0, 1, %f));
function r = counts_text(lo, hi)
    if hi == %inf then
        r = "at least " + string(lo);
    elseif lo == hi then
        r = string(lo);
    else
        r = string(lo) + " to " + string(hi);
    end
endfunction
// Every row of the table, read from the gateway, so that a new function
// cannot be missed: its counts are the ones expected, and too few or too
// many inputs and outputs give Scilab's messages, never a crash.
[names, counts] = phytokern_functions("toolbox");
listed = [];
for e = expected
    listed = [listed; e(1)];
end
assert_checkequal(gsort(names, "g", "i"), gsort(listed, "g", "i"));
for k = 1:size(names, "*")
    name = names(k);
    e = expected(find(listed == name));
    [args, fewest, most, variadic] = (e(2), e(3), e(4), e(5));
    given = [];
    if args <> "" then
        given = strsplit(args, ",");
    end
    most_in = size(given, "*");
    if variadic then
        most_in = %inf;
    end
    if or(counts(k, :) <> [fewest, most_in, 0, most]) then
        error(msprintf("%s: the table says %s, the test expects %s", name, sci2exp(counts(k, :)), ..
            sci2exp([fewest, most_in, 0, most])));
    end
    inputs = name + ": Wrong number of input arguments: " + counts_text(fewest, most_in) + " expected.";
    calls = [];
    if ~variadic then
        calls = [calls; name + "(" + strcat([given; "1"], ",") + ")", inputs];
    end
    if fewest > 0 then
        fewer = "";
        if fewest > 1 then
            fewer = strcat(given(1:fewest - 1), ",");
        end
        calls = [calls; name + "(" + fewer + ")", inputs];
    end
    calls = [calls; "[" + strcat("o" + string(1:max(most, 1) + 1), ", ") + "] = " + name + "(" + args + ")", ..
        name + ": Wrong number of output arguments: " + counts_text(0, most) + " expected."];
    for c = 1:size(calls, 1)
        assert_checkequal(failure(calls(c, 1)), calls(c, 2));
    end
end
// pk_plant_misfit's values at the paths have one output; three inputs are
// neither form.
assert_checkequal(failure("[a, b] = pk_plant_misfit(small, ""amounts.lambda"")"), ..
    "pk_plant_misfit: Wrong number of output arguments: 0 to 1 expected for the values at the paths.");
assert_checkequal(failure("pk_plant_misfit(small, ""amounts.lambda"", 0.3)"), ..
    "pk_plant_misfit: Wrong number of input arguments: 2, 4 or 5 expected.");
// The session still works.
phytokern_fixclock();
assert_checkequal(pk_plant_get(small, "topo.N"), 6);
pk_var_free();
