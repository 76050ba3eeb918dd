// The build of the plug-in whose functions are loaded now: "linux" after
// loader.sce, "windows" after loader_windows.sce; library is its file.
function [build, library] = pk_build()
    [build, library] = phytokern_loaded();
endfunction
