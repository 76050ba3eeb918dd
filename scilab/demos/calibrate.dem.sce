// Calibrates two parameters of the realistic plant, the leaf divisor r0 and
// the allocation share lambda, against a target made with known values.
exec(fullpath(get_absolute_file_path("calibrate.dem.sce") + "../loader_windows.sce"), -1);
p = pk_plant_defaults();
p.build = "windows";
p.N = 8; p.q = p.q(1:8); p.D = p.D(:, :, 1:8, 1:8);
target = pk_simulate(p);
function e = misfit(x)
    c = p;
    c.r0 = x(1) * ones(p.P, 1);
    c.lambda = x(2);
    s = pk_simulate(c);
    e = sum((s.Y0 - target.Y0) .^ 2) + sum((s.T - target.T) .^ 2) + sum((s.Z2 - target.Z2) .^ 2);
endfunction
r = pk_pso_minimize(misfit, [0.01; 0], [0.2; 1], struct("particles", 10, "iterations", 30, "seed", 7));
mprintf("r0 = %.4f (0.05), lambda = %.4f (0.3), misfit %.3g after %d runs\n", r.x(1), r.x(2), r.fval, r.evaluations);
