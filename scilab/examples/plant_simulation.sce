// The bundled example simulation in Scilab: the small plant of the project's
// examples/simulation/small-plant.json, through topo once, then qorg and
// sizorg for every cycle N = 1, 2, ..., each call taking back what the last
// one returned. Prints the plant's topology and every cycle as the project's
// plant-simulation program does.
//
// Run with: scilab-cli -nwni -quit -f plant_simulation.sce
// (from the staged toolbox, or after loader.sce).

if ~isdef("phytokern_path") then
    exec(fullpath(get_absolute_file_path("plant_simulation.sce") + "../loader.sce"), -1);
end

// ---- The plant: N cycles, P physiological ages, S orders, K organ kinds.
N = 6; P = 2; S = 1; K = 8;
T = [10 10];          // duration of each physiological age, in cycles
X = [2 3];            // the physiological age that follows, counted from 1
G = [0 0];            // orders through which each age reiterates
phi = [0 0]; psi = [0 0]; omega = [0 0]; tau = [0 0];
E = [1 1 0 0 0 0      // zone sizes of a growth unit, one row per age
     1 0 0 0 0 0];
delta0 = [0 1]; delta1 = [0 0];
rho = [1 1];          // growth units per cycle
// Q(y, j, l): organs of kinds 0 and 1, of kind 3, of kind 4 and buds per zone.
Qz = zeros(4, P, 6);
Qz(1, 1, 1) = 2; Qz(4, 1, 2) = 1;
Qz(1, 2, 1) = 1; Qz(2, 2, 1) = 1;
// R(k, e, j): lifespan, onset and cutoff of each organ kind.
timing = [4 1 99; 4 1 99; 100 1 99; 3 2 99; 3 2 99; 100 1 99; 100 1 99; 100 1 99];
Rz = zeros(K, 5, P);
for j = 1:P
    Rz(:, 1:3, j) = timing;
end
Lz = ones(4, 99, P);  // every organ present at every creation step

// ---- Organ amounts: allocation factors and the weight of one organ.
lambda = 0.3;
q = [0.4 0.6 0.8 1.0 1.1 1.2];
strength = [1.0 0.8; 0.3 0.2; 0.6 0.4; 0.0 2.0; 0.0 0.0; 0.5 0.3; 0.8 0.0];
expansion = [3 3 4 3 3 6 6];  // cycles during which an organ of each kind grows
D = zeros(K, P, N, N);        // D(k, b, a, t): kind k, age b, organ age a, cycle t
for k = 1:7
    for b = 1:P
        D(k, b, 1:min(N, expansion(k)), :) = strength(k, b);
    end
end

// ---- Organ sizes: divisors, allometric exponents and coefficients.
r0 = [0.05 0.05]; r2 = [1 1]; r3 = [1 1]; r4 = [1 1];
e1 = [0.2 0.2]; c1 = [4 4]; e2 = [0.5 0.5]; c2 = [20 20];

function s = cell(x, width)
    s = msprintf("%" + string(width) + ".6g", x);
endfunction

// ---- Topology.
[U, V, W, O] = topo(N, P, S, 0, T, X, G, phi, psi, omega, tau, 0, E, delta0, delta1, rho, Qz, Rz, Lz);

mprintf("Plant small-plant\n\n");
mprintf("Whole plant (physiological age 0, order 0): N = %d cycles, P = %d physiological ages, S = %d orders\n", N, P, S);
mprintf("\nGrowth units by physiological age\n cycle");
for i = 0:P-1
    mprintf("     age %d", i);
end
mprintf("\n");
for n = 1:N
    mprintf("%6d", n);
    for i = 1:P
        units = 0;
        for a = 1:N
            units = units + U(1, a, n, n, i, 1);
        end
        mprintf("%10.6g", units);
    end
    mprintf("\n");
end
mprintf("\nOrgans by kind (kind 5 repeats kind 0)\n cycle");
for k = 0:7
    mprintf("    kind %d", k);
end
mprintf("   W total\n");
for n = 1:N
    organs = zeros(1, 8);
    for i = 1:P
        for a = 1:N
            for k = 1:8
                organs(k) = organs(k) + O(k, 1, a, n, n, i, 1);
            end
        end
    end
    mprintf("%6d", n);
    for k = 1:8
        mprintf("%10.6g", organs(k));
    end
    mprintf("%10.6g\n", W(1, n, n, 1));
end
mprintf("\n");

// ---- Cycles. The leaf key of the spreading is topo's kind-0 running sums,
// its divisor the kind-0 totals, both of the first order.
Wkey = V(:, :, :, :, 1);
Vkey = W(:, :, :, 1);
Qa = zeros(K - 1, P, N, N); Ra = zeros(P, N, N, N); Ta = zeros(K - 1, P, N);
Y0 = zeros(P, N, N); Y1 = Y0; Z1 = Y0; Y2 = Y0; Y3 = Y0; Y4 = Y0;
H = zeros(P, N, N, N); Z2 = H;
for n = 1:N
    [Qa, Ra, Ta] = qorg(n, P, lambda, q, O, D, Wkey, Vkey, Qa, Ra, Ta);
    [Y0, Y1, Z1, Y2, Y3, Y4, H, Z2] = sizorg(n, P, r2, r3, r4, e2, c2, e1, c1, r0, ..
        Qa, Ra, Y0, Y1, Z1, Y2, Y3, Y4, H, Z2);

    mprintf("Cycle %d of %d\n", n, N);
    mprintf("  Totals T(k, b) of the cycle, by organ kind and physiological age b:\n");
    mprintf("            ");
    for b = 0:P-1
        mprintf(" %10s", "age " + string(b));
    end
    mprintf("\n");
    for k = 0:6
        // Kinds 3 to 6 have no total before the second cycle.
        if k >= 3 & n == 1 then
            continue;
        end
        mprintf("    kind %d  ", k);
        for b = 1:P
            mprintf(" %10.4g", Ta(k + 1, b, n));
        end
        mprintf("\n");
    end
    labels = ["Y0  kind 0", "Y1  kind 1", "Z1  kind 1", "Y2  kind 2", "Z2  kind 2"];
    for b = 1:P
        mprintf("  Sizes at physiological age %d, by organ age 0..%d:\n", b - 1, n - 1);
        for line = 1:5
            mprintf("    %s ", labels(line));
            for i = 1:n
                select line
                case 1 then v = Y0(b, i, n);
                case 2 then v = Y1(b, i, n);
                case 3 then v = Z1(b, i, n);
                case 4 then v = Y2(b, i, n);
                else v = Z2(b, i, n, n);
                end
                mprintf(" %10.4g", v);
            end
            mprintf("\n");
        end
        // Y3 and Y4 are final one cycle late, for the organ age one below.
        if n >= 2 then
            mprintf("    Y3  kind 3 ");
            for i = 1:n-1
                mprintf(" %10.4g", Y3(b, i, n - 1));
            end
            mprintf("   (cycle %d)\n", n - 1);
            mprintf("    Y4  kind 4 ");
            for i = 1:n-1
                mprintf(" %10.4g", Y4(b, i, n - 1));
            end
            mprintf("   (cycle %d)\n", n - 1);
        end
    end
    mprintf("\n");
end
