// Plots a simulation (pk_simulate's result) in a figure of two plots: the
// organ amounts of every kind per cycle, summed over the physiological ages
// (r.totals), and the sizes of the newest organs (organ age 0) of
// physiological age 0 per cycle (r.Y0, r.Y1, r.Z1, r.Y2), %nan at the cycles
// where no such organ exists (topo's counts when r holds r.organs, else a
// size of 0). opts may hold observations (a table as pk_observations takes
// it: its kind totals and its sizes of the newest organs are marked), kinds
// (8 names of the organ kinds 0..7), size (the figure's [width, height] in
// pixels) and title. Returns the figure's handle; with a file name, also
// exports the figure as PNG there.
function f = pk_plot_growth(r, path, opts)
    fname = "pk_plot_growth";
    rhs = argn(2);
    if rhs < 1 | rhs > 3 then
        error(msprintf("%s: Wrong number of input arguments: a simulation, an optional file name and options expected.", fname));
    end
    if typeof(r) <> "st" | ~isfield(r, "totals") | ~isfield(r, "cycles") then
        error(msprintf("%s: Wrong type for input argument #1: A result of pk_simulate expected.", fname));
    end
    if rhs < 2 then
        path = "";
    end
    if typeof(path) <> "string" | size(path, "*") <> 1 then
        error(msprintf("%s: Wrong type for input argument #2: A file name (or """") expected.", fname));
    end
    if rhs < 3 then
        opts = struct();
    end
    if typeof(opts) <> "st" then
        error(msprintf("%s: Wrong type for input argument #3: A struct of options expected.", fname));
    end
    for name = fieldnames(opts)'
        if and(name <> ["observations", "kinds", "size", "title"]) then
            error(msprintf("%s: Wrong value for input argument #3: unknown option %s (observations, kinds, size, title).", fname, name));
        end
    end
    // The default geometry's drawings of kinds 1 to 4.
    kinds = ["kind 0", "kind 1 (leaf)", "kind 2 (internode)", "kind 3 (fruit)", "kind 4 (fruit)", "kind 5", "kind 6", "kind 7"];
    if isfield(opts, "kinds") then
        if typeof(opts.kinds) <> "string" | size(opts.kinds, "*") <> 8 then
            error(msprintf("%s: Wrong value for option kinds: 8 names of the organ kinds 0..7 expected.", fname));
        end
        kinds = matrix(opts.kinds, 1, -1);
    end
    figsize = [1000, 450];
    if isfield(opts, "size") then
        figsize = opts.size;
        if typeof(figsize) <> "constant" | size(figsize, "*") <> 2 | or(figsize < 100) | or(figsize > 10000) | or(figsize <> round(figsize)) then
            error(msprintf("%s: Wrong value for option size: [width, height] in pixels, 100 to 10000, expected.", fname));
        end
    end
    sizes = ["Y0", "Y1", "Z1", "Y2"];
    sizeKinds = [0, 1, 1, 2];
    for s = sizes
        if ~isfield(r, s) then
            error(msprintf("%s: Wrong value for input argument #1: the simulation lacks %s (pk_simulate(p) keeps it).", fname, s));
        end
    end
    t = r.cycles(:);
    N = size(t, "*");
    build = "";
    if isfield(r, "build") then
        build = r.build;
    end
    heading = msprintf("%s build, %d cycles", build, N);
    if isfield(opts, "title") then
        heading = opts.title;
    end
    table = [];
    if isfield(opts, "observations") then
        table = pk_observations(opts.observations);
    end
    // Okabe-Ito, safe for the common colour-vision deficiencies.
    palette = [230 159 0; 86 180 233; 0 158 115; 213 94 0; 0 114 178; 204 121 167; 240 228 66; 0 0 0] / 255;
    f = scf();
    f.figure_size = figsize;
    f.figure_name = heading;
    colours = zeros(1, 8);
    for k = 1:8
        colours(k) = addcolor(palette(k, :));
    end
    drawlater();
    // totals(k, b, t): kind k - 1, physiological age b - 1, cycle t.
    T = matrix(r.totals, size(r.totals, 1), -1, N);
    subplot(1, 2, 1);
    shown = [];
    for k = 1:size(T, 1)
        amounts = matrix(sum(T(k, :, :), 2), -1, 1);
        if or(amounts <> 0) then
            plot(t, amounts, "-o");
            e = gce(); e.children(1).foreground = colours(k); e.children(1).mark_foreground = colours(k);
            e.children(1).mark_size = 3;
            shown = [shown, kinds(k)];
        end
    end
    if ~isempty(table) then
        // table columns: cycle, kind, age, rank, variable, value, weight.
        rows = table(2:$, :);
        for k = 1:size(T, 1)
            at = find(rows(:, 5) == "amount" & rows(:, 2) == string(k - 1) & rows(:, 3) == "" & rows(:, 4) == "" & rows(:, 6) <> "");
            if ~isempty(at) then
                plot(strtod(rows(at, 1)), strtod(rows(at, 6)), "d");
                e = gce(); e.children(1).mark_foreground = colours(k); e.children(1).mark_size = 6;
                e.children(1).line_mode = "off";
                shown = [shown, kinds(k) + ", observed"];
            end
        end
    end
    a = gca(); a.grid = [color("gray"), color("gray")];
    xtitle(heading + ": organ amounts per cycle", "growth cycle [cycles]", "organ amount of the cycle, all ages [amount units]");
    a.x_ticks = tlist(["ticks", "locations", "labels"], t', string(t'));
    if ~isempty(shown) then
        legend(shown, 2);
    end
    subplot(1, 2, 2);
    shown = [];
    for k = 1:size(sizes, "*")
        Y = r(sizes(k));
        // Y(b, i, t): physiological age b - 1, organ age i - 1, cycle t.
        Y = matrix(Y, size(Y, 1), -1, N);
        y = matrix(Y(1, 1, :), -1, 1);
        if isfield(r, "organs") then
            // O(k, j, a, m, n, i, s): the newest unit's organs of age 0 at cycle n.
            O = r.organs;
            present = zeros(N, 1);
            for n = 1:N
                present(n) = O(sizeKinds(k) + 1, 1, 1, n, n, 1, 1);
            end
        else
            present = y;
        end
        y(present == 0) = %nan;
        plot(t, y, "-o");
        e = gce(); e.children(1).foreground = colours(4 + k); e.children(1).mark_foreground = colours(4 + k);
        e.children(1).mark_size = 3;
        shown = [shown, sizes(k) + ", " + kinds(sizeKinds(k) + 1)];
    end
    if ~isempty(table) then
        rows = table(2:$, :);
        for k = 1:size(sizes, "*")
            at = find(rows(:, 5) == sizes(k) & rows(:, 4) == "0" & (rows(:, 3) == "" | rows(:, 3) == "0") & rows(:, 6) <> "");
            if ~isempty(at) then
                plot(strtod(rows(at, 1)), strtod(rows(at, 6)), "d");
                e = gce(); e.children(1).mark_foreground = colours(4 + k); e.children(1).mark_size = 6;
                e.children(1).line_mode = "off";
                shown = [shown, sizes(k) + ", observed"];
            end
        end
    end
    a = gca(); a.grid = [color("gray"), color("gray")];
    xtitle("Organ sizes per cycle", "growth cycle [cycles]", "size of the newest organs, physiological age 0 [size units]");
    a.x_ticks = tlist(["ticks", "locations", "labels"], t', string(t'));
    legend(shown, 2);
    drawnow();
    if path <> "" then
        xs2png(f, path);
    end
endfunction
