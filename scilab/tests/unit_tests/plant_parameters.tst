// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
//
// Plants through the model client: the realistic plant and its fields, the
// client's checks with their messages under the name of the function
// called, a parameter file written and read back, a plant for any N, pk_topo
// against topo with every argument laid out by hand, and pk_simulate on both
// builds in one session.

if ~exists("phytokern_path") then
    error("run this test through test_run or after loader.sce");
end
exec(phytokern_path + "/loader.sce", -1);

p = pk_plant_defaults();
assert_checkequal(fieldnames(p)', ["build", "N", "P", "S", "T", "X", "G", "phi", "psi", ..
    "omega", "tau", "E", "delta0", "delta1", "rho", "Q", "R", "L", "lambda", "q", "strength", ..
    "expansion", "r0", "r2", "r3", "r4", "e1", "c1", "e2", "c2", "theta", "phi_theta"]);
assert_checkequal(p.build, "linux");
assert_checkequal([p.N, p.P, p.S], [20, 6, 3]);
// The client's dimensions, in its index order; vectors are columns.
assert_checkequal(size(p.T), [6, 1]);
assert_checkequal(size(p.E), [6, 6]);
assert_checkequal(size(p.Q), [6, 4, 6]);
assert_checkequal(size(p.R), [6, 8, 3]);
assert_checkequal(size(p.L), [6, 4, 99]);
assert_checkequal(size(p.q), [20, 1]);
assert_checkequal(size(p.strength), [7, 6]);
assert_checkequal(size(p.expansion), [7, 1]);
assert_checktrue(pk_check_plant(p));
[ok, message] = pk_check_plant(p);
assert_checkequal([ok, message == ""], [%t, %t]);

// Runs a statement and returns the message of the error it raised.
function m = failure(statement)
    m = "";
    if execstr(statement, "errcatch") == 0 then
        m = "no error";
    else
        m = lasterror();
    end
endfunction
function c = faulty(p, field, value)
    c = p;
    c(field) = value;
endfunction
c = p; c.c1(2) = 0;
less = struct();
for f = fieldnames(p)'
    if f <> "q" then
        less(f) = p(f);
    end
end
// One fault per case, and the message, whole.
cases = list( ..
    list(faulty(p, "rho", 2 * p.rho), "topo.rho[5] = 2: the laterals of age 5 on age 4 would reach growth count 22 > N = 20 (topo.delta0[5] = 0, topo.delta1[5] = 0, topo.T[5] = 2)"), ..
    list(faulty(p, "N", 2.7), "topo.N = 2.7: a whole number from 1 to 60 expected"), ..
    list(faulty(p, "Q", zeros(4, 6, 6)), "topo.Q: 6 x 4 x 6 expected (P = 6), got 4 x 6 x 6"), ..
    list(faulty(p, "N", 19), "amounts.q: 19 expected (N = 19), got 20"), ..
    list(faulty(p, "strength", p.strength'), "amounts.weights.strength: 7 x 6 expected (P = 6), got 6 x 7"), ..
    list(faulty(p, "rho", [1; 1; %nan; 1; 1; 1]), "topo.rho[2] = nan: a finite number expected"), ..
    list(faulty(p, "G", [3; 1; 1; 0; 0; 0]), "topo.G[0] = 3: age 0 reiterates through 3 orders, which needs S of at least 4; S = 3"), ..
    list(c, "sizes.c1[1] = 0: an allometric coefficient above 0 expected (the sizes would be infinite or NaN)"), ..
    list(faulty(p, "theta", "3"), "p.theta: a real matrix expected."), ..
    list(faulty(p, "build", "mac"), "p.build: ""linux"" or ""windows"" expected."), ..
    list(faulty(p, "lamda", 1), "p.lamda: no such parameter; did you mean lambda?"), ..
    list(less, "p.q is missing."), ..
    list(pk_plant_cycles(p, 60), "topo.N, topo.P, topo.S: a simulation of N = 60, P = 6, S = 3 needs 1676 MB of the host''s stack, which holds 1024 MB"));
for k = 1:size(cases)
    c = cases(k);
    for f = ["pk_check_plant", "pk_simulate", "pk_topo"]
        // pk_topo checks what topo needs, not the whole simulation's stack.
        if f == "pk_topo" & k == size(cases) then
            continue;
        end
        global pk_case;
        pk_case = c(1);
        got = failure("global pk_case; " + f + "(pk_case)");
        if got <> f + ": " + c(2) then
            error(msprintf("case %d, %s: got ""%s""", k, f, got));
        end
    end
    [ok, message] = pk_check_plant(c(1));
    assert_checkequal([ok, message == "pk_check_plant: " + c(2)], [%f, %t]);
end
// A row for a vector is read as the vector.
assert_checktrue(pk_check_plant(faulty(p, "T", p.T')));
assert_checkequal(failure("pk_check_plant(1)"), ..
    "pk_check_plant: Wrong type for input argument #1: A plant struct expected (see pk_plant_defaults).");
assert_checkequal(failure("pk_simulate()"), "pk_simulate: Wrong number of input arguments: 1 to 2 expected.");
// Values topo defines pass: a fractional next age, presence by truncation,
// no reiteration for G <= 0.
t = p; t.X(1) = 2.5; t.L(2, 3, 5) = 0.5; t.G(1) = -1;
assert_checktrue(pk_check_plant(t));

// A parameter file written and read back, bit for bit.
changed = p;
changed.lambda = 0.1 + 0.2;
changed.Q(2, 4, 3) = 1 / 3;
path = TMPDIR + "/plant.json";
pk_plant_save(changed, path);
assert_checkequal(pk_plant_load(path), changed);
// The file nests the parameters by physiological age first: Q(2, 4, 3) is
// topo.Q[1][3][2], and its message names that index.
changed.Q(2, 4, 3) = %inf;
assert_checkequal(failure("pk_plant_save(changed, path)"), "pk_plant_save: topo.Q[1][3][2] = inf: a finite number expected");
mputl("{""topo"": {}}", TMPDIR + "/bad.json");
assert_checktrue(strindex(failure("pk_plant_load(TMPDIR + ""/bad.json"")"), "pk_plant_load: ") == 1);
assert_checktrue(strindex(failure("pk_plant_load(""/no/such/plant.json"")"), "pk_plant_load: cannot read /no/such/plant.json") == 1);

// A plant for any N: q is cut, or extended with its last value.
p8 = pk_plant_cycles(p, 8);
assert_checkequal(p8.N, 8);
assert_checkequal(p8.q, p.q(1:8));
p24 = pk_plant_cycles(p, 24);
assert_checkequal(p24.q, [p.q; p.q($) * ones(4, 1)]);
assert_checkequal(failure("pk_plant_cycles(p, 0)"), ..
    "pk_plant_cycles: Wrong value for input argument #2: A whole number of cycles from 1 to 60 expected.");

// pk_topo is topo with the client's layout of the parameters.
t = pk_plant_cycles(p, 5);
[U, V, W, O] = pk_topo(t);
R = zeros(8, 5, 6);
R(:, 1:3, :) = permute(t.R, [2 3 1]);
[U2, V2, W2, O2] = topo(t.N, t.P, t.S, 0, t.T', t.X', t.G', t.phi', t.psi', t.omega', t.tau', 0, ..
    t.E, t.delta0', t.delta1', t.rho', permute(t.Q, [2 1 3]), R, permute(t.L, [2 3 1]));
assert_checkequal(U, U2);
assert_checkequal(V, V2);
assert_checkequal(W, W2);
assert_checkequal(O, O2);
[hU, V3, W3, hO] = pk_topo(t, ["", "", "", "t.O"]);
assert_checkequal(pk_var_get(hO), O);
pk_var_free(hO);

// pk_simulate on both builds in one session; every result by request, and
// nothing left in the host.
r = pk_simulate(t);
assert_checkequal(fieldnames(r)', ["build", "cycles", "totals", "amounts", "spread", "Y0", ..
    "Y1", "Z1", "Y2", "Y3", "Y4", "H", "Z2"]);
assert_checkequal(r.cycles, 1:5);
assert_checkequal(size(r.totals), [7, 6, 5]);
assert_checkequal(size(r.Z2), [6, 5, 5, 5]);
everything = pk_simulate(t, "all");
assert_checkequal(everything.organs, O);
assert_checkequal(everything.units, U);
assert_checkequal(everything.totals, r.totals);
some = pk_simulate(t, ["Y0", "organs"]);
assert_checkequal(fieldnames(some)', ["build", "cycles", "Y0", "organs"]);
assert_checkequal(failure("pk_simulate(t, ""T"")"), "pk_simulate: Wrong value for input argument #2: no result named T; the results are units, kind0_sums, kind0_totals, organs, amounts, spread, totals, Y0, Y1, Z1, Y2, Y3, Y4, H, Z2, or ""all"".");
w = t; w.build = "windows"; w.theta = 2; w.phi_theta = 0.5;
rw = pk_simulate(w);
assert_checkequal(rw.build, "windows");
assert_checkequal(size(rw.totals), size(r.totals));
// The Windows build's early kind-2 rule changes the sizes.
assert_checktrue(or(rw.Y2 <> r.Y2));
assert_checkequal(pk_var_names(), []);

// pk_plot_growth refuses what is not a simulation before it draws anything.
assert_checkequal(failure("pk_plot_growth(1)"), ..
    "pk_plot_growth: Wrong type for input argument #1: A result of pk_simulate expected.");
assert_checkequal(failure("pk_plot_growth(some)"), ..
    "pk_plot_growth: Wrong type for input argument #1: A result of pk_simulate expected.");
