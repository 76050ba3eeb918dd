// pk_plant_misfit of an organ table at 20 positions of 4 parameters of a
// plant, written with every bit: a line of the paths, then a line per
// position, its values and the misfit (%.17g each).
// Expects plant, table and out (file names); the toolbox loaded.
function misfit_scilab(plant, table, out)
    p = pk_plant_load(plant);
    paths = ["amounts.strength[0][0]"; "amounts.strength[1][0]"; "sizes.c1[0]"; "sizes.r0[0]"];
    x0 = pk_plant_misfit(p, paths);
    lines = strcat(paths', " ");
    for k = 1:20
        // From half to one and a half of each value, in another order for each.
        x = x0 .* (0.5 + modulo(k * (2:5)', 20) / 20);
        e = pk_plant_misfit(p, paths, x, table);
        lines = [lines; strcat(msprintf("%.17g\n", [x; e]), " ")];
    end
    mputl(lines, out);
endfunction
misfit_scilab(plant, table, out);
clear misfit_scilab;
