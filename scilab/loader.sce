// Loads the phytokern toolbox: both builds of the plug-in (the Linux build's
// topo, sizorg and qorg; the Windows build's topo_windows, qorg_windows,
// sizorg_windows and PSO_fit), the functions on plants and on arrays kept in
// the host, the macros, the help and the demos.
mode(-1);
exec(get_absolute_file_path("loader.sce") + "etc/phytokern.start", -1);
