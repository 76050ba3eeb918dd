// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
//
// The Windows build through the bridge, beside the Linux build: its sizorg
// (sizorg_windows) with 22 arguments, PSO_fit updating copies of its
// arguments, and the clock it seeds from.

if ~exists("phytokern_path") then
    error("run this test through test_run or after loader.sce");
end
exec(phytokern_path + "/loader.sce", -1);
gateway = phytokern_path + "/lib/libphytokern_bridge" + getdynlibext();
if ~isfile(gateway) then
    gateway = phytokern_path + "/sci_gateway/cpp/libphytokern_bridge" + getdynlibext();
end
verbose = ilib_verbose(); ilib_verbose(0);
addinter(gateway, "phytokern_test_gateway", ["phytokern_fixclock"; "phytokern_stacksize"]);
ilib_verbose(verbose);

// sizorg: one cycle, two ages, M = 1 (Scilab holds the [P, M, M] arrays as 2 x 1).
P = 2; M = 1;
Qa = matrix(1:5*P, 5, P, M, M); Ra = zeros(P, M, M, M);
Y = zeros(P, M, M); H = zeros(P, M, M, M);
assert_checkequal(size(Y), [2 1]);
v = ones(1, P);
[Y0, Y1, Z1, Y2, Y3, Y4, Hn, Z2] = sizorg_windows(1, P, v, v, v, 0.5 * v, 2 * v, 0.5 * v, 2 * v, v, ..
    Qa, Ra, Y, Y, Y, Y, Y, Y, H, H, 1, 0.5);
assert_checkequal(size(Y0), [2 1]);
assert_checkequal(Y0, [1; 6]);
// theta = 1 >= N: kind 2 takes phi times the exponent and coefficient.
w2 = Qa(3, :)';
assert_checkalmostequal(Y2, w2 .^ ((0.25 + 1) * 0.5) .* sqrt(1), 1e-15);
assert_checkequal(Y, zeros(P, M, M));
try
    sizorg_windows(1, P, v, v, v, v, v, v, v, v, Qa, Ra, Y, Y, Y, Y, Y, Y, H, H);
    error("20 arguments accepted");
catch
    assert_checkequal(lasterror(), "sizorg_windows: wrong number of input arguments: 22 expected, 20 given");
end
// The Linux build's sizorg, in the same session, takes 20 and computes no
// early rule.
[L0, L1, LZ1, L2, L3, L4, LH, LZ2] = sizorg(1, P, v, v, v, 0.5 * v, 2 * v, 0.5 * v, 2 * v, v, Qa, Ra, Y, Y, Y, Y, Y, Y, H, H);
assert_checkequal(L0, Y0);
assert_checktrue(and(L2 <> Y2));

// PSO_fit: three dimensions, four particles, a fixed clock.
D = 3; S = 4;
X = matrix(linspace(-0.6, 0.6, D * S), D, S);
V = zeros(D, S); B = X; f = [3 1 2 4]; fb = [5 5 5 5];
Xalias = X; Xcopy = X + 0; Bcopy = B + 0;
bounds = ones(D, 1);
phytokern_fixclock(1234);
[B1, V1, f1, g1, fb1, X1] = PSO_fit(X, V, B, f, 2, 10, 0, fb, 0.1 * bounds, -0.1 * bounds, -bounds, bounds);
assert_checkequal(X, Xcopy);
assert_checkequal(Xalias, Xcopy);
assert_checkequal(B, Bcopy);
assert_checkequal(V, zeros(D, S));
assert_checkequal(f1, f);
assert_checkequal(fb1, f);
assert_checkequal(g1, 1);
assert_checkequal(B1, X);
assert_checktrue(or(X1 <> X));
assert_checktrue(and(abs(V1) <= 0.1));
// Fixing the same second again draws the same moves; without outputs the
// call still runs.
phytokern_fixclock(1234);
[B2, V2, f2, g2, fb2, X2] = PSO_fit(X, V, B, f, 2, 10, 0, fb, 0.1 * bounds, -0.1 * bounds, -bounds, bounds);
assert_checkequal(X2, X1);
assert_checkequal(V2, V1);
PSO_fit(X, V, B, f, 2, 10, 0, fb, 0.1 * bounds, -0.1 * bounds, -bounds, bounds);
assert_checkequal(ans, B1);
phytokern_fixclock(1235);
[B3, V3, f3, g3, fb3, X3] = PSO_fit(X, V, B, f, 2, 10, 0, fb, 0.1 * bounds, -0.1 * bounds, -bounds, bounds);
assert_checktrue(or(V3 <> V1));
phytokern_fixclock();
