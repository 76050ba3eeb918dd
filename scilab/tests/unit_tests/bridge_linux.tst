// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
//
// The Linux build through the bridge: result shapes as Scilab sees them,
// calls without outputs, inputs and their aliases left alone, and a run of
// three cycles of qorg and sizorg on topo's counts.

if ~exists("phytokern_path") then
    error("run this test through test_run or after loader.sce");
end
exec(phytokern_path + "/loader.sce", -1);
// One loader, both builds: the Windows build's functions that the Linux
// build has too take "_windows"; PSO_fit is the Windows build's.
assert_checkequal(pk_build(), ["linux"; "windows"]);
assert_checkequal(phytokern_functions(), ["topo"; "sizorg"; "qorg"; "topo_windows"; ..
    "qorg_windows"; "sizorg_windows"; "PSO_fit"]);
for name = phytokern_functions()'
    assert_checktrue(isdef(name));
end

// One physiological age, one order: a single axis with two leaves per unit.
function a = topo_args(N, S)
    Q = zeros(4, 1, 6); Q(1, 1, 1) = 2;
    R = zeros(8, 5, 1); R(:, 1, 1) = 10; R(:, 3, 1) = 99;
    L = ones(4, 99, 1);
    a = list(N, 1, S, 0, N, 1, 0, 0, 0, 0, 0, 0, [1 0 0 0 0 0], 0, 0, 1, Q, R, L);
endfunction

a = topo_args(3, 1);
// Scilab already holds R and L as 8 x 5 and 4 x 99: the bridge passes them as
// the three-dimensional arrays topo reads.
assert_checkequal(size(a(18)), [8 5]);
assert_checkequal(size(a(19)), [4 99]);
[U, V, W, O] = topo(a(:));
assert_checkequal(size(U), [1 3 3 3]);
assert_checkequal(size(V), [1 3 3 3]);
assert_checkequal(size(W), [1 3 3]);
assert_checkequal(size(O), [8 1 3 3 3]);
// Kind 5 of the organ counts is a copy of kind 0.
assert_checkequal(O(6, :, :, :, :), O(1, :, :, :, :));
assert_checktrue(sum(O(1, :, :, :, :)) > 0);

a2 = topo_args(3, 2);
[U2, V2, W2, O2] = topo(a2(:));
assert_checkequal(size(U2), [1 3 3 3 1 2]);
assert_checkequal(size(O2), [8 1 3 3 3 1 2]);

// Without an output variable the call still runs; ans is its first result.
topo(a(:));
assert_checkequal(ans, U);

// N = 0: four empty results.
a0 = topo_args(0, 1);
[U0, V0, W0, O0] = topo(a0(:));
assert_checkequal(size(U0), [0 0]);
assert_checkequal(size(O0), [0 0]);

// qorg and sizorg for N = 1, 2, 3, each cycle reading what the last one left.
N = 3; P = 1; K = 8; M = N;
q = [1 0.8 0.6];
D = matrix(0.1 * (1:(K * P * M * M)), K, P, M, M);
Q = zeros(K - 1, P, M, M); R = zeros(P, M, M, M); T = zeros(K - 1, P, M);
Y0 = zeros(P, M, M); Y1 = Y0; Z1 = Y0; Y2 = Y0; Y3 = Y0; Y4 = Y0;
H = zeros(P, M, M, M); Z2 = H;
r = [2 1 1 1 1 1 1 1];
for n = 1:N
    Qalias = Q; Qcopy = Q + 0; Tcopy = T + 0;
    [Qn, Rn, Tn] = qorg(n, P, 0.3, q, O, D, V, W, Q, R, T);
    // The caller's arrays and their aliases keep their contents.
    assert_checkequal(Q, Qcopy);
    assert_checkequal(Qalias, Qcopy);
    assert_checkequal(T, Tcopy);
    assert_checkequal(size(Qn), [K - 1, P, M, M]);
    // Only cycle n is written.
    if n > 1 then
        assert_checkequal(Qn(:, :, :, 1:n-1), Q(:, :, :, 1:n-1));
        assert_checkequal(Tn(:, :, 1:n-1), T(:, :, 1:n-1));
        // Kinds 0 to 2 at age 1 and above add last cycle's amount at one age less.
        assert_checkequal(Qn(1, 1, 2, n), q(n) * D(1, 1, 2, n) + Q(1, 1, 1, n - 1));
    end
    assert_checktrue(Tn(1, 1, n) > 0);
    Q = Qn; R = Rn; T = Tn;

    Hcopy = H + 0;
    [Y0, Y1, Z1, Y2, Y3, Y4, H, Z2] = sizorg(n, P, r(1), r(2), r(3), 0.2, 1.5, 0.1, 2, r(8), ..
        Q, R, Y0, Y1, Z1, Y2, Y3, Y4, H, Z2);
    if n > 1 then
        assert_checkequal(H(:, :, :, 1:n-1), Hcopy(:, :, :, 1:n-1));
    end
    assert_checkequal(matrix(Y0(1, 1:n, n), 1, -1), matrix(Q(1, 1, 1:n, n), 1, -1) / r(8));
end
assert_checkequal(size(Y0), [1 3 3]);
assert_checkequal(size(H), [1 3 3 3]);
