// Loads phytokern's Linux build: topo, sizorg and qorg (sizorg with 20 arguments).
mode(-1);
phytokern_build = "linux";
exec(get_absolute_file_path("loader.sce") + "etc/phytokern.start", -1);
