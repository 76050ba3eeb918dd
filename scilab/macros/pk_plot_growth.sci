// Plots a simulation (pk_simulate's result) in a figure of two plots: the
// organ amounts of every kind per cycle, summed over the physiological ages
// (r.totals), and the sizes of the newest organs (organ age 0) of
// physiological age 0 per cycle (r.Y0, r.Y1, r.Z1, r.Y2). Returns the
// figure's handle; with a file name, also exports the figure as PNG there.
function f = pk_plot_growth(r, path)
    fname = "pk_plot_growth";
    rhs = argn(2);
    if rhs < 1 | rhs > 2 then
        error(msprintf("%s: Wrong number of input arguments: a simulation and an optional file name expected.", fname));
    end
    if typeof(r) <> "st" | ~isfield(r, "totals") | ~isfield(r, "cycles") then
        error(msprintf("%s: Wrong type for input argument #1: A result of pk_simulate expected.", fname));
    end
    if rhs == 2 & (typeof(path) <> "string" | size(path, "*") <> 1) then
        error(msprintf("%s: Wrong type for input argument #2: A file name expected.", fname));
    end
    sizes = ["Y0", "Y1", "Z1", "Y2"];
    for s = sizes
        if ~isfield(r, s) then
            error(msprintf("%s: Wrong value for input argument #1: the simulation lacks %s (pk_simulate(p) keeps it).", fname, s));
        end
    end
    t = r.cycles(:);
    N = size(t, "*");
    // totals(k, b, t): kind k - 1, physiological age b - 1, cycle t.
    T = matrix(r.totals, size(r.totals, 1), -1, N);
    f = scf();
    f.figure_size = [1000, 450];
    drawlater();
    subplot(1, 2, 1);
    kinds = ["kind 0 (leaf)", "kind 1", "kind 2 (internode)", "kind 3", "kind 4", "kind 5", "kind 6"];
    shown = [];
    colours = [2 3 5 6 13 19 27];
    for k = 1:size(T, 1)
        amounts = matrix(sum(T(k, :, :), 2), -1, 1);
        if or(amounts <> 0) then
            plot(t, amounts, "-o");
            e = gce(); e.children(1).foreground = colours(k); e.children(1).mark_foreground = colours(k);
            e.children(1).mark_size = 3;
            shown = [shown, kinds(k)];
        end
    end
    a = gca(); a.grid = [color("gray"), color("gray")];
    xtitle("Organ amounts per cycle", "growth cycle", "organ amount of the cycle (all ages)");
    if ~isempty(shown) then
        legend(shown, 2);
    end
    subplot(1, 2, 2);
    for k = 1:size(sizes, "*")
        Y = r(sizes(k));
        // Y(b, i, t): physiological age b - 1, organ age i - 1, cycle t.
        Y = matrix(Y, size(Y, 1), -1, N);
        plot(t, matrix(Y(1, 1, :), -1, 1), "-o");
        e = gce(); e.children(1).foreground = colours(k); e.children(1).mark_foreground = colours(k);
        e.children(1).mark_size = 3;
    end
    a = gca(); a.grid = [color("gray"), color("gray")];
    xtitle("Organ sizes per cycle", "growth cycle", "size of the newest organs, physiological age 0");
    legend(sizes, 2);
    drawnow();
    if rhs == 2 then
        xs2png(f, path);
    end
endfunction
