// Loads phytokern's Windows build: topo, qorg, sizorg (with 22 arguments) and PSO_fit.
mode(-1);
phytokern_build = "windows";
exec(get_absolute_file_path("loader_windows.sce") + "etc/phytokern.start", -1);
