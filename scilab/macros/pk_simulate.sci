// A whole growth simulation from a plant's parameters: topo once, then qorg
// and sizorg for every cycle N = 1, 2, ..., p.N, each reading back what the
// previous cycle left in its in/out arrays. The organ counts and every in/out
// array stay in the host between the calls (pkvar handles); only the results
// are copied into Scilab, once, at the end.
//
// r.T(k, b, t): total amount of organ kind k - 1 at physiological age b - 1
// in cycle t; r.Q, r.R: qorg's per-organ and spread amounts; r.Y0, r.Y1,
// r.Z1, r.Y2, r.Y3, r.Y4, r.H, r.Z2: sizorg's sizes (see their help pages).
function r = pk_simulate(p)
    pk_check_plant(p);
    loaded = pk_build();
    if loaded <> p.build then
        loader = "loader.sce";
        if p.build == "windows" then
            loader = "loader_windows.sce";
        end
        error(msprintf("pk_simulate: the plant asks for the %s build and the %s build is loaded; run %s first.", ..
            p.build, loaded, loader));
    end
    N = p.N; P = p.P; K = 8;
    tag = "pk_simulate.";
    names = tag + ["U", "O", "W", "V", "D", "Q", "R", "T", "Y0", "Y1", "Z1", "Y2", "Y3", "Y4", "H", "Z2"];
    try
        [hU, V, W, hO] = pk_topo(p, [tag + "U", "", "", tag + "O"]);
        pk_var_free(hU);
        // qorg's proportional key is topo's kind-0 running sums (its W) and
        // its divisor topo's kind-0 totals (its V), both of the first order.
        hW = pk_var_put(tag + "W", V(:, :, :, :, 1), 4);
        hV = pk_var_put(tag + "V", W(:, :, :, 1), 3);
        clear V W;
        hD = pk_var_put(tag + "D", p.D, 4);
        hQ = pk_var_put(tag + "Q", zeros(K - 1, P, N, N), 4);
        hR = pk_var_put(tag + "R", zeros(P, N, N, N), 4);
        hT = pk_var_put(tag + "T", zeros(K - 1, P, N), 3);
        sizes = list();
        for k = 1:6
            sizes(k) = pk_var_put(names(8 + k), zeros(P, N, N), 3);
        end
        for k = 7:8
            sizes(k) = pk_var_put(names(8 + k), zeros(P, N, N, N), 4);
        end
        early = list();
        if p.build == "windows" then
            early = list(p.theta, p.phi_theta);
        end
        for n = 1:N
            qorg(n, P, p.lambda, p.q, hO, hD, hW, hV, hQ, hR, hT);
            sizorg(n, P, p.r2, p.r3, p.r4, p.e2, p.c2, p.e1, p.c1, p.r0, hQ, hR, sizes(:), early(:));
        end
        r = struct("build", p.build, "N", N, "P", P, "S", p.S);
        r.T = pk_var_get(hT);
        r.Q = pk_var_get(hQ);
        r.R = pk_var_get(hR);
        fields = ["Y0", "Y1", "Z1", "Y2", "Y3", "Y4", "H", "Z2"];
        for k = 1:8
            r(fields(k)) = pk_var_get(sizes(k));
        end
    catch
        message = lasterror();
        pk_var_free(names);
        error(message);
    end
    pk_var_free(names);
endfunction
