// Removes what builder.sce built: the macros' binaries, the gateway and its
// libraries, the help.
mode(-1);
function phytokern_cleaner()
    root = get_absolute_file_path("cleaner.sce");
    exec(root + "macros/cleanmacros.sce", -1);
    for f = [root + "sci_gateway/cpp/" + ["libscihost"; "libphytokern"; "libphytokern_win"; ..
            "libphytokern_bridge"] + getdynlibext(); ..
            findfiles(root + "sci_gateway/cpp", "loader*.sce"); ..
            root + ["sci_gateway/cpp/cleaner.sce"; "sci_gateway/loader_gateway.sce"; ..
            "sci_gateway/cleaner_gateway.sce"; "loader_gateway.sce"]]'
        if isfile(f) then
            mdelete(f);
        elseif isfile(root + "sci_gateway/cpp/" + f) then
            mdelete(root + "sci_gateway/cpp/" + f);
        end
    end
    if isdir(root + "jar") then
        rmdir(root + "jar", "s");
    end
endfunction
phytokern_cleaner();
clear phytokern_cleaner;
