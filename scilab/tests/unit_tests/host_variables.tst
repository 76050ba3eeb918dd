// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
//
// Arrays kept in the host: handles accepted in place of matrices, in-place
// updates of the variable a handle names (and of nothing else), results kept
// by name, and the refusals.

if ~exists("phytokern_path") then
    error("run this test through test_run or after loader.sce");
end
exec(phytokern_path + "/loader.sce", -1);
pk_var_free();

h = pk_var_put("a", [1 2; 3 4]);
assert_checkequal(typeof(h), "pkvar");
assert_checkequal(h.name, "a");
assert_checkequal(pk_var_get(h), [1 2; 3 4]);
assert_checkequal(pk_var_get("a"), [1 2; 3 4]);
assert_checkequal(pk_var_size(pk_var_put("b", zeros(2, 3), 4)), [2 3 1 1]);
assert_checkequal(pk_var_names(), ["a"; "b"]);
pk_var_free(h);
assert_checkequal(pk_var_names(), "b");
pk_var_free();
assert_checkequal(pk_var_names(), []);

// topo with its organ counts kept, then three cycles of qorg on them: the
// same numbers as with every array passed as a matrix.
function a = topo_args(N, S)
    Q = zeros(4, 1, 6); Q(1, 1, 1) = 2;
    R = zeros(8, 5, 1); R(:, 1, 1) = 10; R(:, 3, 1) = 99;
    L = ones(4, 99, 1);
    a = list(N, 1, S, 0, N, 1, 0, 0, 0, 0, 0, 0, [1 0 0 0 0 0], 0, 0, 1, Q, R, L);
endfunction
N = 3; P = 1; K = 8;
a = topo_args(N, 1);
[U, V, W, O] = topo(a(:));
[hU, V2, W2, hO] = pk_call("topo", ["U", "", "", "O"], a(:));
assert_checkequal(typeof(hO), "pkvar");
assert_checkequal(pk_var_get(hO), O);
assert_checkequal(pk_var_get(hU), U);
assert_checkequal(V2, V);
assert_checkequal(W2, W);

D = 0.5 * ones(K, P, N, N); q = ones(1, N);
Q = zeros(K - 1, P, N, N); R = zeros(P, N, N, N); T = zeros(K - 1, P, N);
hQ = pk_var_put("Q", Q, 4); hR = pk_var_put("R", R, 4); hT = pk_var_put("T", T, 3);
Wk = V(:, :, :, :, 1); Vk = W(:, :, :, 1);
for n = 1:N
    [Q, R, T] = qorg(n, P, 0.3, q, O, D, Wk, Vk, Q, R, T);
    [h1, h2, h3] = qorg(n, P, 0.3, q, hO, D, Wk, Vk, hQ, hR, hT);
    // The in/out arguments passed by handle come back as the same handles.
    assert_checkequal(h1.name, "Q");
    assert_checkequal(h3.name, "T");
end
assert_checkequal(pk_var_get(hQ), Q);
assert_checkequal(pk_var_get(hR), R);
assert_checkequal(pk_var_get(hT), T);
// The organ counts, read by qorg, are unchanged.
assert_checkequal(pk_var_get(hO), O);
// A call without output variables still updates in place.
before = pk_var_get(hT);
hT0 = pk_var_put("T0", zeros(K - 1, P, N), 3);
qorg(1, P, 0.3, q, hO, D, Wk, Vk, hQ, hR, hT0);
T0 = pk_var_get(hT0);
assert_checkequal(T0(:, :, 1), T(:, :, 1));
assert_checkequal(pk_var_get(hT), before);

// Refusals name what is wrong and change nothing.
missing = tlist(["pkvar", "name"], "nowhere");
try
    qorg(1, P, 0.3, q, missing, D, Wk, Vk, hQ, hR, hT);
    error("a missing variable accepted");
catch
    assert_checktrue(strindex(lasterror(), "no host variable named ""nowhere"" (argument #5)") <> []);
end
assert_checkequal(pk_var_get(hT), before);
try
    pk_var_get("nowhere");
    error("a missing variable read");
catch
    assert_checktrue(strindex(lasterror(), "no host variable named ""nowhere""") <> []);
end
try
    pk_var_put("", 1);
    error("an empty name accepted");
catch
    assert_checktrue(strindex(lasterror(), "A non-empty name expected") <> []);
end
try
    pk_call("nosuch", [], 1);
    error("an unknown function called");
catch
    assert_checkequal(lasterror(), "pk_call: no function named nosuch; the builds'' functions are topo, sizorg, qorg, topo_windows, qorg_windows, sizorg_windows, PSO_fit.");
end
try
    pk_call("qorg", ["a", "b", "c", "d"], 1);
    error("too many names accepted");
catch
    assert_checktrue(strindex(lasterror(), "qorg has 3 results; 4 names given") <> []);
end
// A failed call changes nothing: it keeps no result, and a variable of a
// name to keep keeps its contents.
pk_var_put("O2", [5 6 7]);
try
    pk_call("topo", ["U2", "", "", "O2"], a(1:18));
    error("a call with 18 arguments accepted");
catch
    assert_checktrue(strindex(lasterror(), "19 expected, 18 given") <> []);
end
assert_checkfalse(or(pk_var_names() == "U2"));
assert_checkequal(pk_var_get("O2"), [5 6 7]);
// The same call with its arguments replaces it.
[hU2, V2, W2, hO2] = pk_call("topo", ["U2", "", "", "O2"], a(:));
assert_checkequal(pk_var_get(hO2), O);
pk_var_free("U2", "O2");
// The Windows build's functions by their Scilab names, in the same session.
[hU3, V3, W3, hO3] = pk_call("topo_windows", ["", "", "", "O3"], a(:));
assert_checkequal(size(pk_var_get(hO3)), size(O));
pk_var_free(hO3);

// Names stay distinct as UTF-8, both ways.
he = pk_var_put("é", 1);
hu = pk_var_put("ü", 2);
assert_checkequal(pk_var_names(), ["O"; "Q"; "R"; "T"; "T0"; "U"; "é"; "ü"]);
assert_checkequal(pk_var_get("é"), 1);
assert_checkequal(pk_var_get(hu), 2);
assert_checkequal(he.name, "é");
h4 = pk_var_put("𝔸𝔹", 3);
assert_checkequal(pk_var_get(h4.name), 3);
pk_var_free(["é", "ü", "𝔸𝔹"]);
assert_checkequal(pk_var_names(), ["O"; "Q"; "R"; "T"; "T0"; "U"]);
// Results kept again under the same names replace the old variables
// without needing room for both (topo's results at N = 20 take 60 MB; the
// host stack would run out after a few dozen calls otherwise).
p = pk_plant_defaults();
for k = 1:25
    [hU, V2, W2, hO] = pk_topo(p, ["U", "", "", "O"]);
end
assert_checkequal(pk_var_size(hO), [8 6 20 20 20 6 3]);
pk_var_free();
