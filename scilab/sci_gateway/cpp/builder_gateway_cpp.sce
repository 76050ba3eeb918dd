// Builds libscihost (the host stand-in), libphytokern (the Linux build),
// libphytokern_win (the Windows build) and libphytokern_bridge (the gateway,
// with the model client in it).
// Expects phytokern_sources, the project's root folder.
function phytokern_builder_cpp()
    here = get_absolute_file_path("builder_gateway_cpp.sce");
    src = phytokern_sources;
    // (Names that callees see: Scilab functions resolve through the caller's
    // variables, so nothing here may be called host, plugin, ...)
    host_dir = src + "/host";
    plugin_dir = src + "/phytokern";
    contract_dir = src + "/host_interface";
    client_dir = src + "/client";
    cxx = "-std=c++20 -O2 -fPIC -fno-strict-aliasing -fvisibility=hidden";
    incl = " -I" + here + " -I" + host_dir + " -I" + plugin_dir + " -I" + contract_dir + ..
        " -I" + client_dir;

    // ilib_for_link builds in the current folder.
    previous = pwd();
    chdir(here);
    // The host stand-in exports its operations and common blocks.
    host_files = host_dir + "/" + ["sci_host.cpp"; "host_ops.cpp"; "workspace.cpp"; "clock.cpp"; ..
        "imports_elf.cpp"; "function_table.cpp"; "host_names.cpp"];
    ilib_for_link("scihost", host_files, [], "c", ..
        "", "loader_scihost.sce", "", "-ldl", cxx + incl + " -DPK_HOST_BUILDING");
    // Both plug-in builds leave the host names undefined: they resolve from
    // the process when the gateway loads them.
    plugin_files = plugin_dir + "/" + ["phytokern.cpp"; "topo_new.cpp"; "qorg_new.cpp"; ..
        "sizorg_final_new.cpp"; "pso_fit.cpp"];
    ilib_for_link("phytokern", plugin_files, [], "c", "", "loader_phytokern.sce", "", "", ..
        cxx + incl + " -DPK_WINDOWS_BUILD=0");
    ilib_for_link("phytokern_win", plugin_files, [], "c", "", "loader_phytokern_win.sce", "", "", ..
        cxx + incl + " -DPK_WINDOWS_BUILD=1");

    // The model client goes into the gateway, which then finds both builds
    // beside itself. Its realistic plant is the shipped parameter file,
    // compiled in (written out here as CMake writes it).
    plant_file = src + "/examples/simulation/realistic-plant.json";
    template = mgetl(client_dir + "/realistic_plant.cpp.in");
    template = strsubst(template, "@PK_REALISTIC_PLANT_FILE@", plant_file);
    template = strsubst(template, "@PK_REALISTIC_PLANT_TEXT@", strcat(mgetl(plant_file), ascii(10)));
    generated = TMPDIR + "/realistic_plant.cpp";
    mputl(template, generated);
    client_files = [client_dir + "/" + findfiles(client_dir, "*.cpp"); generated];
    // (Quoted for the shell that runs make and the one that runs the compiler.)
    names_flags = " -DPK_BUILD_LINUX_NAME=\\\""libphytokern" + getdynlibext() + "\\\""" + ..
        " -DPK_BUILD_WINDOWS_NAME=\\\""libphytokern_win" + getdynlibext() + "\\\""";

    // tbx_build_gateway needs a table of at least one function; the loader
    // registers the builds' functions itself, by the names of the host's
    // function table, so none of them is listed here.
    names = ["phytokern_functions", "sci_phytokern_functions", "csci6"];
    files = ["sci_phytokern.cpp"; "sci_plant.cpp"; "bridge_table.cpp"; ..
        "host_variables.cpp"; client_files];
    // The loader links libscihost before the gateway, which then finds it
    // loaded under its soname.
    tbx_build_gateway("phytokern_bridge", names, files', here, ["libscihost"], "-ldl", ..
        cxx + incl + names_flags);
    chdir(previous);
endfunction
phytokern_builder_cpp();
clear phytokern_builder_cpp;
