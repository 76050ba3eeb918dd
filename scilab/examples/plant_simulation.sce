// A whole growth simulation through the toolbox: topo once, then qorg and
// sizorg for every cycle N = 1, 2, ..., each call taking back what the last
// one returned. Prints the organ totals and sizes of every cycle.
//
// Run with: scilab-cli -nwni -quit -f plant_simulation.sce
// (after loader.sce, or from the staged toolbox, which this script finds.)

if ~isdef("phytokern_path") then
    exec(fullpath(get_absolute_file_path("plant_simulation.sce") + "../loader.sce"), -1);
end

// The plant: one physiological age, one order, a unit of two leaves.
N = 5; P = 1; S = 1; K = 8; M = N;
Qz = zeros(4, P, 6); Qz(1, 1, 1) = 2;                   // leaves per unit of zone size
Rt = zeros(K, 5, P); Rt(:, 1, 1) = 10; Rt(:, 3, 1) = 99; // lifespan, onset, cutoff
Lp = ones(4, 99, P);                                    // every organ present
[U, V, W, O] = topo(N, P, S, 0, N, 1, 0, 0, 0, 0, 0, 0, [1 0 0 0 0 0], 0, 0, 1, Qz, Rt, Lp);

// Organ amounts and sizes.
lambda = 0.3;                          // share of the kind-5 total spread by the leaf key
q = 1 + 0.5 * (0:N-1);                 // allocation factor per cycle
D = ones(K, P, M, M);                  // weight of one organ per kind, age and cycle
r0 = 2; r2 = 1.5; r3 = 1; r4 = 1;      // divisors of kinds 0, 2, 3, 4
e1 = 0.2; c1 = 1.5; e2 = 0.1; c2 = 2;  // allometric exponents and coefficients

Qa = zeros(K - 1, P, M, M); Ra = zeros(P, M, M, M); Ta = zeros(K - 1, P, M);
Y0 = zeros(P, M, M); Y1 = Y0; Z1 = Y0; Y2 = Y0; Y3 = Y0; Y4 = Y0;
H = zeros(P, M, M, M); Z2 = H;
for n = 1:N
    [Qa, Ra, Ta] = qorg(n, P, lambda, q, O, D, V, W, Qa, Ra, Ta);
    [Y0, Y1, Z1, Y2, Y3, Y4, H, Z2] = sizorg(n, P, r2, r3, r4, e2, c2, e1, c1, r0, ..
        Qa, Ra, Y0, Y1, Z1, Y2, Y3, Y4, H, Z2);
    mprintf("cycle %d\n", n);
    for b = 1:P
        mprintf("  age %d totals: %s\n", b - 1, strcat(msprintf("%.6g\n", matrix(Ta(:, b, n), -1, 1)), " "));
        for i = 1:n
            mprintf("  age %d organ age %d: Y0 %.6g Y1 %.6g Z1 %.6g Y2 %.6g\n", b - 1, i - 1, ..
                Y0(b, i, n), Y1(b, i, n), Z1(b, i, n), Y2(b, i, n));
        end
    end
end
