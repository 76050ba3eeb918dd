// The builds this session has loaded ("linux", "windows"; both after the
// loader, unless one could not be loaded), as a column, and their library
// files. Each plant's build field picks the build that simulates it.
function [builds, libraries] = pk_build()
    if argn(2) <> 0 then
        error(msprintf("%s: Wrong number of input arguments: none expected.", "pk_build"));
    end
    [builds, libraries] = phytokern_loaded();
endfunction
