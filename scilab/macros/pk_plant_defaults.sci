// Every parameter of topo, qorg and sizorg under the names of their help
// pages, with the values of the project's realistic plant: 20 growth cycles,
// six physiological ages, three orders.
function p = pk_plant_defaults()
    p = struct();
    p.build = "linux";

    // topo: the plant's architecture.
    p.N = 20;
    p.P = 6;
    p.S = 3;
    p.T = [12; 8; 6; 4; 3; 2];
    p.X = [2; 3; 4; 5; 6; 6];
    p.G = [2; 1; 1; 0; 0; 0];
    p.phi = [1; 0; 1; 0; 1; 0];
    p.psi = [1; 0; 1; 0; 0; 0];
    p.omega = [0; 1; 0; 1; 1; 0];
    p.tau = [0; 4; 3; 2; 2; 1];
    p.E = [1 1 1 0 0 1
           1 1 1 0 0 1
           1 0 1 1 0 1
           1 0 0 0 1 1
           1 0 0 0 0 1
           1 0 0 0 0 1];
    p.delta0 = [0; 1; 1; 2; 1; 0];
    p.delta1 = [0; 0.5; 0; 0.5; 0; 0];
    p.rho = [1; 1; 0.75; 1; 1; 1];
    // Q(y, j, l): per unit of zone size, organs of kinds 0 and 1 (y = 1),
    // of kind 3 (y = 2), of kind 4 (y = 3), buds of physiological age l (y = 4).
    Q = zeros(4, 6, 6);
    Q(:, 1, :) = [1 0.5 0 0 0 0; 0 0 0 0 0 0; 0 0 0 0 0 0; 0.5 2 1 0 0 1];
    Q(:, 2, :) = [1 0.5 0 0 0 0; 0 0 0 0 0 0; 0 0 0 0 0 0; 0 0.25 1 0 0 1];
    Q(:, 3, :) = [1 0.5 0 0 0 0; 0 0 0 0 0 0; 0 0 0 0 0 0; 0 0 0.5 1 0 1];
    Q(:, 4, :) = [1 0 0 0 0 0; 0 0 0 0 0 0; 0 0 0 0 0 1; 0 0 0 0 1 1];
    Q(:, 5, :) = [1 0 0 0 0 0; 0 0 0 0 0 1; 0 0 0 0 0 0; 0 0 0 0 0 1];
    Q(:, 6, :) = [1 0 0 0 0 0; 0 0 0 0 0 2; 1 0 0 0 0 0; 0 0 0 0 0 0];
    p.Q = Q;
    // R(k, e, j): lifespan, onset and cutoff (e = 1, 2, 3) of organ kind k;
    // rows e = 4 and 5 are not read. The same for every physiological age.
    timing = [5 1 99 0 0       // kind 0
              5 1 99 0 0       // kind 1
              100 1 100 0 0    // kind 2
              3 1 100 0 0      // kind 3
              2 1 100 0 0      // kind 4
              5 1 99 0 0       // kind 5
              100 1 100 0 0    // kind 6
              100 1 100 0 0];  // kind 7
    p.R = zeros(8, 5, 6);
    for j = 1:6
        p.R(:, :, j) = timing;
    end
    // L(y, x, j): presence of kinds 0 and 1, 3, 4 and of the laterals
    // (y = 1..4) on the units created at step x.
    step = 0:98;
    pattern = [ones(step); bool2s(step >= 2); modulo(step, 2); bool2s(step >= 1)];
    p.L = zeros(4, 99, 6);
    for j = 1:6
        p.L(:, :, j) = pattern;
    end

    // qorg: organ amounts.
    p.lambda = 0.3;
    p.q = [0.3; 0.35; 0.4; 0.45; 0.5; 0.55; 0.6; 0.65; 0.7; 0.75; 0.8; 0.85; 0.9; 0.95; 1.0; ..
           1.05; 1.1; 1.15; 1.2; 1.25];
    // D(k, b, a, t): weight of one organ of kind k at physiological age b
    // while it is younger than its kind's expansion time, in every cycle t.
    strength = [1.0 0.9 0.8 0.7 0.6 0.5
                0.3 0.3 0.25 0.2 0.2 0.15
                0.6 0.5 0.4 0.35 0.3 0.25
                0 0 1.5 1.5 2.0 2.0
                0 0 0.5 0.5 0.8 0.8
                0.5 0.4 0.3 0.3 0.2 0.2
                0.8 0 0 0 0 0];
    expansion = [4 4 6 5 5 20 20];
    p.D = zeros(8, 6, 20, 20);
    for k = 1:7
        a = min(20, expansion(k));
        p.D(k, :, 1:a, :) = matrix(strength(k, :)' * ones(1, a * 20), 1, 6, a, 20);
    end

    // sizorg: organ sizes.
    p.r0 = 0.05 * ones(6, 1);
    p.r2 = ones(6, 1);
    p.r3 = ones(6, 1);
    p.r4 = ones(6, 1);
    p.e1 = 0.2 * ones(6, 1);
    p.c1 = 4 * ones(6, 1);
    p.e2 = 0.5 * ones(6, 1);
    p.c2 = 20 * ones(6, 1);
    p.theta = 3;
    p.phi_theta = 0.8;
endfunction
