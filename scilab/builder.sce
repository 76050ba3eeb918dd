// Builds the toolbox the Scilab way: the macros with tbx_build_macros, the
// host stand-in, both plug-in builds and the gateway with tbx_build_gateway
// (all into sci_gateway/cpp/ where the loaders find them), and the help with
// tbx_builder_help where Scilab runs a Java virtual machine.
//
// The project's sources are taken from the folder above this one, or from
// phytokern_sources when that variable is set.
mode(-1);
lines(0);

function phytokern_builder(toolbox_dir)
    tbx_builder_macros(toolbox_dir);
    tbx_builder_gateway(toolbox_dir);
    if getscilabmode() <> "NWNI" then
        tbx_builder_help(toolbox_dir);
    end
endfunction

phytokern_toolbox_dir = get_absolute_file_path("builder.sce");
if ~isdef("phytokern_sources") then
    phytokern_sources = fullpath(phytokern_toolbox_dir + "..");
end
if ~isfile(phytokern_sources + "/host/sci_host.cpp") | ~isfile(phytokern_sources + "/phytokern/phytokern.cpp") then
    error(msprintf("phytokern: builder.sce needs the project''s sources (host/ and phytokern/) and found none in %s; set phytokern_sources to the project''s root folder before running it.", ..
        phytokern_sources));
end
phytokern_builder(phytokern_toolbox_dir);
clear phytokern_builder phytokern_toolbox_dir;
