// Calibrates the realistic plant against the example organ table, as
// python/examples/fit_organs.py does: the table (realistic-organs.csv) was
// made by the project from the realistic plant with five amount and size
// parameters changed, with 5 % noise and 10 % gaps. The parameters, their
// bounds and the values that made the table are those of the calibration
// file calibration-organs.json; every fitted value lands within 7 % of them.
//
// Run with: scilab-cli -nwni -quit -f fit_organs.sce
// (from the staged toolbox, or after loader.sce).

if ~isdef("pk_pso_minimize") then
    exec(fullpath(get_absolute_file_path("fit_organs.sce") + "../loader.sce"), -1);
end
here = pk_toolbox_path() + "/examples/";
p = pk_plant_load(here + "realistic-plant.json");
example = fromJSON(mgetl(here + "calibration-organs.json"));
paths = fieldnames(example.fit);
lower = zeros(paths); upper = zeros(paths); truth = zeros(paths);
for k = 1:size(paths, "*")
    lower(k) = example.fit(paths(k))(1);
    upper(k) = example.fit(paths(k))(2);
    truth(k) = example.truth(paths(k));
end

obj = pk_plant_objective(p, paths, here + "realistic-organs.csv");
r = pk_pso_minimize(obj, lower, upper, struct("seed", 7));
mprintf("%d observations, %d gaps\n%s\n", size(obj.observations, 1) - 1 - obj.gaps, obj.gaps, r.message);
mprintf("%-26s %10s %10s %8s\n", "parameter", "fitted", "truth", "error");
errors = abs(r.x - truth) ./ abs(truth);
for k = 1:size(paths, "*")
    mprintf("%-26s %10.4g %10.4g %7.2f%%\n", paths(k), r.x(k), truth(k), 100 * errors(k));
end
mprintf("%d evaluations, misfit %.6g, success %s\n", r.nfev, r.fval, string(r.success));
if r.success & max(errors) < 0.07 then
    mprintf("every parameter within 7 %% of the value that made the table\n");
end
