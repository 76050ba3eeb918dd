// Builds the macros library (phytokernlib) with Scilab's macro builder.
function phytokern_buildmacros()
    tbx_build_macros("phytokern", get_absolute_file_path("buildmacros.sce"));
endfunction
phytokern_buildmacros();
clear phytokern_buildmacros;
