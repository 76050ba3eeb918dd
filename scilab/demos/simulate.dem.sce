// Simulates the realistic plant and shows the leaf (kind 0) and internode
// (kind 2) totals of every cycle.
exec(fullpath(get_absolute_file_path("simulate.dem.sce") + "../loader.sce"), -1);
p = pk_plant_defaults();
r = pk_simulate(p);
mprintf("cycle   leaves   internodes\n");
for t = r.cycles
    mprintf("%5d %8.3f %12.3f\n", t, sum(r.totals(1, :, t)), sum(r.totals(3, :, t)));
end
