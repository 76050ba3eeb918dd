// Builds the English help pages into the toolbox's jar/ folder.
tbx_build_help("phytokern", get_absolute_file_path("build_help.sce"));
