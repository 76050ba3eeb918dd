// The toolbox's folder, wherever it was loaded from: by loader.sce, or by
// atomsLoad (which leaves no variable behind).
function path = pk_toolbox_path()
    if argn(2) <> 0 then
        error(msprintf("%s: Wrong number of input arguments: none expected.", "pk_toolbox_path"));
    end
    // This macro lives in <toolbox>/macros.
    path = fullpath(fileparts(get_function_path("pk_toolbox_path"), "path") + "..");
endfunction
