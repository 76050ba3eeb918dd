// Plots the growth of the realistic plant on both builds: organ amounts and
// sizes per cycle, one figure per build.
exec(fullpath(get_absolute_file_path("plot.dem.sce") + "../loader.sce"), -1);
p = pk_plant_defaults();
for build = ["linux", "windows"]
    p.build = build;
    f = pk_plot_growth(pk_simulate(p));
    f.figure_name = "phytokern: the realistic plant, " + build + " build";
end
