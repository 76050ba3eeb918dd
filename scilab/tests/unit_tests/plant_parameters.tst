// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
//
// pk_plant_defaults, the checks of pk_check_plant with their messages, and
// pk_topo against topo with every argument.

if ~exists("phytokern_path") then
    error("run this test through test_run or after loader.sce");
end
exec(phytokern_path + "/loader.sce", -1);

p = pk_plant_defaults();
assert_checkequal(fieldnames(p)', ["build", "N", "P", "S", "T", "X", "G", "phi", "psi", ..
    "omega", "tau", "E", "delta0", "delta1", "rho", "Q", "R", "L", "lambda", "q", "D", ..
    "r0", "r2", "r3", "r4", "e1", "c1", "e2", "c2", "theta", "phi_theta"]);
assert_checkequal([p.N, p.P, p.S], [20, 6, 3]);
assert_checkequal(size(p.D), [8, 6, 20, 20]);
assert_checkequal(size(p.L), [4, 99, 6]);
assert_checktrue(pk_check_plant(p));

// One fault per case, and the words the message must hold.
function c = faulty(p, field, value)
    c = p;
    c(field) = value;
endfunction
small = p;
small.P = 3;
for f = ["T", "X", "G", "phi", "psi", "omega", "tau", "delta0", "delta1", "rho", ..
        "r0", "r2", "r3", "r4", "e1", "c1", "e2", "c2"]
    small(f) = small(f)(1:3);
end
small.X = [2; 3; 3]; small.G = [0; 0; 0];
small.E = p.E(1:3, :); small.Q = p.Q(:, 1:3, :); small.R = p.R(:, :, 1:3);
small.L = p.L(:, :, 1:3); small.D = p.D(:, 1:3, :, :);
assert_checktrue(pk_check_plant(small));
cases = list( ..
    list(faulty(small, "E", small.E'), "E: 3 x 6 (one row per physiological age, one column per zone) expected, got 6 x 3: transpose it"), ..
    list(faulty(p, "T", p.T'), "T: a column of 6 values (one per physiological age) expected, got a row"), ..
    list(faulty(p, "N", 2.7), "N: a whole number from 1 to 60 expected, got 2.7"), ..
    list(faulty(p, "P", 7), "P: a whole number from 1 to 6 expected"), ..
    list(faulty(p, "S", [3 3]), "S: a single number expected, got 1 x 2"), ..
    list(faulty(p, "q", p.q(1:19)), "q: a column of 20 values (one allocation factor per cycle) expected, got 19 x 1"), ..
    list(faulty(p, "N", 19), "q: a column of 19 values"), ..
    list(faulty(p, "D", zeros(6, 8, 20, 20)), "D: 8 x 6 x 20 x 20 (8 organ kinds, physiological ages, organ ages, cycles) expected, got 6 x 8 x 20 x 20 (the same number of elements: dimensions in the wrong order?)"), ..
    list(faulty(p, "L", zeros(99, 4, 6)), "L: 4 x 99 x 6"), ..
    list(faulty(p, "R", zeros(8, 3, 6)), "R: 8 x 5 x 6"), ..
    list(faulty(p, "Q", zeros(4, 6)), "Q: 4 x 6 x 6"), ..
    list(faulty(p, "rho", [1; 1; %nan; 1; 1; 1]), "rho: every value must be finite"), ..
    list(faulty(p, "X", [2; 3; 4.5; 5; 6; 6]), "X: the next physiological ages must be whole numbers"), ..
    list(faulty(p, "G", [3; 1; 1; 0; 0; 0]), "G: age 1 reiterates through 3 orders, which needs S of at least 4; S is 3"), ..
    list(faulty(p, "lambda", [0.3 0.3]), "lambda: a single number expected"), ..
    list(faulty(p, "build", "mac"), "build: ""linux"" or ""windows"" expected"), ..
    list(faulty(p, "rhoo", 1), "unknown field rhoo"), ..
    list(faulty(p, "N", 60), "N, P, S: topo''s results need"), ..
    list(faulty(p, "theta", "3"), "theta: a real matrix expected"));
for k = 1:size(cases)
    c = cases(k);
    try
        pk_check_plant(c(1));
        error(msprintf("case %d accepted", k));
    catch
        message = lasterror();
        if strindex(message, "pk_check_plant: " + c(2)) == [] then
            error(msprintf("case %d: %s", k, message));
        end
    end
end
q = struct();
for f = fieldnames(p)'
    if f <> "q" then
        q(f) = p(f);
    end
end
try
    pk_check_plant(q);
    error("a missing field accepted");
catch
    assert_checktrue(strindex(lasterror(), "field q is missing") <> []);
end

// pk_topo is topo with the two unused arguments filled in.
t = small;
t.N = 5; t.q = t.q(1:5); t.D = t.D(:, :, 1:5, 1:5);
[U, V, W, O] = pk_topo(t);
[U2, V2, W2, O2] = topo(t.N, t.P, t.S, 7, t.T, t.X, t.G, t.phi, t.psi, t.omega, t.tau, -1, ..
    t.E, t.delta0, t.delta1, t.rho, t.Q, t.R, t.L);
assert_checkequal(U, U2);
assert_checkequal(V, V2);
assert_checkequal(W, W2);
assert_checkequal(O, O2);
try
    pk_topo(faulty(t, "E", t.E'));
    error("pk_topo ran on a transposed E");
catch
    assert_checktrue(strindex(lasterror(), "E: 3 x 6") <> []);
end

// pk_simulate refuses a plant of the other build, and leaves nothing in the
// host when it fails.
try
    pk_simulate(faulty(t, "build", "windows"));
    error("the wrong build accepted");
catch
    assert_checktrue(strindex(lasterror(), "the plant asks for the windows build and the linux build is loaded; run loader_windows.sce first") <> []);
end
r = pk_simulate(t);
assert_checkequal(size(r.T), [7, 3, 5]);
assert_checkequal(size(r.Z2), [3, 5, 5, 5]);
assert_checkequal(pk_var_names(), []);
