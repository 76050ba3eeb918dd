// Removes what buildmacros.sce built.
function phytokern_cleanmacros()
    here = get_absolute_file_path("cleanmacros.sce");
    files = [findfiles(here, "*.bin"); "lib"; "names"];
    for f = files'
        if isfile(here + f) then
            mdelete(here + f);
        end
    end
endfunction
phytokern_cleanmacros();
clear phytokern_cleanmacros;
