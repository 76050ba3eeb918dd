// The bundled example simulation in Scilab: the small plant of the project's
// examples/simulation/small-plant.json (shipped beside this script), read
// and simulated by the model client: topo once, then qorg and sizorg for
// every cycle N = 1, 2, ... Prints the plant's topology and every cycle as
// the project's plant-simulation program does.
//
// Run with: scilab-cli -nwni -quit -f plant_simulation.sce
// (from the staged toolbox, or after loader.sce).

if ~isdef("pk_simulate") then
    exec(fullpath(get_absolute_file_path("plant_simulation.sce") + "../loader.sce"), -1);
end

// ---- The plant and its whole simulation, every result kept.
p = pk_plant_load(pk_toolbox_path() + "/examples/small-plant.json");
r = pk_simulate(p, "all");
N = p.N; P = p.P; S = p.S;
U = r.units; O = r.organs; W = r.kind0_totals;
Ta = r.totals;
Y0 = r.Y0; Y1 = r.Y1; Z1 = r.Z1; Y2 = r.Y2; Y3 = r.Y3; Y4 = r.Y4; Z2 = r.Z2;

function s = cell(x, width)
    s = msprintf("%" + string(width) + ".6g", x);
endfunction

// ---- Topology.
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

// ---- Cycles: each cycle's totals and sizes, as the cycle left them.
for n = 1:N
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
