// Checks a plant's parameters (a struct as pk_plant_defaults returns) for
// what the gateway cannot see: shapes that hold the right number of elements
// the wrong way round, rows given for columns, counts that are not whole
// numbers, values that are not finite, and sizes that do not fit the whole
// run. Stops at the first fault with an error that names the field; returns
// %t otherwise.
function ok = pk_check_plant(p)
    fname = "pk_check_plant";
    if typeof(p) <> "st" then
        error(msprintf("%s: a struct of plant parameters expected (see pk_plant_defaults).", fname));
    end
    known = fieldnames(pk_plant_defaults());
    given = fieldnames(p);
    for f = given'
        if ~or(f == known) then
            error(msprintf("%s: unknown field %s.", fname, f));
        end
    end
    for f = known'
        if ~or(f == given) then
            error(msprintf("%s: field %s is missing.", fname, f));
        end
    end
    if typeof(p.build) <> "string" | size(p.build, "*") <> 1 | ~or(p.build == ["linux", "windows"]) then
        error(msprintf("%s: build: ""linux"" or ""windows"" expected.", fname));
    end

    function x = pk_real(name, x)
        if type(x) <> 1 | ~isreal(x) then
            error(msprintf("%s: %s: a real matrix expected.", fname, name));
        end
        if or(isnan(x) | isinf(x)) then
            error(msprintf("%s: %s: every value must be finite.", fname, name));
        end
    endfunction

    function pk_count(name, x, lo, hi)
        pk_real(name, x);
        if size(x, "*") <> 1 then
            error(msprintf("%s: %s: a single number expected, got %s.", fname, name, pk_shape(x)));
        end
        if x <> floor(x) | x < lo | x > hi then
            error(msprintf("%s: %s: a whole number from %d to %d expected, got %s.", fname, name, lo, hi, string(x)));
        end
    endfunction

    function s = pk_shape(x)
        s = strcat(string(size(x)), " x ");
    endfunction

    // Dimensions with trailing ones up to rank (Scilab drops them).
    function d = pk_dims(x, rank)
        d = size(x);
        d = [d, ones(1, rank - size(d, "*"))];
    endfunction

    function pk_column(name, x, n, what)
        pk_real(name, x);
        if size(x, 1) == 1 & size(x, 2) == n & n > 1 then
            error(msprintf("%s: %s: a column of %d values (%s) expected, got a row; transpose it.", fname, name, n, what));
        end
        if or(size(x) <> [n, 1]) then
            error(msprintf("%s: %s: a column of %d values (%s) expected, got %s.", fname, name, n, what, pk_shape(x)));
        end
    endfunction

    function pk_array(name, x, expected, what)
        pk_real(name, x);
        d = pk_dims(x, size(expected, "*"));
        if size(d, "*") <> size(expected, "*") | or(d <> expected) then
            hint = "";
            if size(x, "*") == prod(expected) then
                hint = " (the same number of elements: dimensions in the wrong order?)";
            end
            error(msprintf("%s: %s: %s (%s) expected, got %s%s.", fname, name, ..
                strcat(string(expected), " x "), what, pk_shape(x), hint));
        end
    endfunction

    pk_count("N", p.N, 1, 60);
    pk_count("P", p.P, 1, 6);
    pk_count("S", p.S, 1, 100);
    N = p.N; P = p.P; S = p.S;
    // The presence patterns are read up to creation step N + S.
    if N + S > 98 then
        error(msprintf("%s: N, S: N + S must be at most 98 (the presence patterns L have 99 steps), got %d.", fname, N + S));
    end
    // topo's results on the host stack: U, V, W, O and two small workspaces.
    bytes = 8 * (N^3 * P^2 * S + N^3 * P * S + N^2 * P * S + 8 * N^3 * P^2 * S + 8 * N * S + 8) + 6 * 256;
    capacity = phytokern_stacksize();
    if bytes > capacity then
        error(msprintf("%s: N, P, S: topo''s results need %.0f MB, the host stack holds %.0f MB.", fname, bytes / 2^20, capacity / 2^20));
    end

    age = "one per physiological age";
    for name = ["T", "X", "G", "phi", "psi", "omega", "tau", "delta0", "delta1", "rho"]
        pk_column(name, p(name), P, age);
    end
    if or(p.T < 0) then
        error(msprintf("%s: T: durations must not be negative.", fname));
    end
    if or(p.X <> floor(p.X)) then
        error(msprintf("%s: X: the next physiological ages must be whole numbers (counted from 1).", fname));
    end
    if or(p.G < 0) then
        error(msprintf("%s: G: reiteration orders must not be negative.", fname));
    end
    if or(p.rho < 0) then
        error(msprintf("%s: rho: development rates must not be negative.", fname));
    end
    pk_real("E", p.E);
    if or(size(p.E) == [6, P]) & P <> 6 then
        error(msprintf("%s: E: %d x 6 (one row per physiological age, one column per zone) expected, got 6 x %d: transpose it.", fname, P, P));
    end
    pk_array("E", p.E, [P, 6], "one row per physiological age, one column per zone");
    pk_array("Q", p.Q, [4, P, 6], "4 rows, physiological ages, 6 zones");
    pk_array("R", p.R, [8, 5, P], "8 organ kinds, 5 timing rows, physiological ages");
    pk_array("L", p.L, [4, 99, P], "4 rows, 99 creation steps, physiological ages");
    // A reiteration at order r reads order r + 1, so an age that reiterates
    // (its buds of its own age weigh E(j, j) Q(4, j, j) <> 0) needs S > ceil(G).
    for j = 1:P
        if p.G(j) > 0 & p.E(j, j) * p.Q(4, j, j) <> 0 & ceil(p.G(j)) > S - 1 then
            error(msprintf("%s: G: age %d reiterates through %g orders, which needs S of at least %d; S is %d.", ..
                fname, j, p.G(j), ceil(p.G(j)) + 1, S));
        end
    end

    pk_real("lambda", p.lambda);
    if size(p.lambda, "*") <> 1 then
        error(msprintf("%s: lambda: a single number expected.", fname));
    end
    pk_column("q", p.q, N, "one allocation factor per cycle");
    pk_array("D", p.D, [8, P, N, N], "8 organ kinds, physiological ages, organ ages, cycles");

    for name = ["r0", "r2", "r3", "r4", "e1", "c1", "e2", "c2"]
        pk_column(name, p(name), P, age);
    end
    for name = ["theta", "phi_theta"]
        pk_real(name, p(name));
        if size(p(name), "*") <> 1 then
            error(msprintf("%s: %s: a single number expected.", fname, name));
        end
    end
    ok = %t;
endfunction
