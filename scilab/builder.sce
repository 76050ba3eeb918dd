// Builds the toolbox the Scilab way, with tbx_build_gateway and ilib_for_link:
// the host stand-in and both plug-in builds from the project's sources, then
// the gateway, all into sci_gateway/cpp/ where the loaders find them.
//
// The project's sources are taken from the folder above this one, or from
// phytokern_sources when that variable is set.
mode(-1);
lines(0);

function phytokern_builder(toolbox_dir)
    tbx_builder_gateway(toolbox_dir);
endfunction

phytokern_toolbox_dir = get_absolute_file_path("builder.sce");
if ~isdef("phytokern_sources") then
    phytokern_sources = fullpath(phytokern_toolbox_dir + "..");
end
phytokern_builder(phytokern_toolbox_dir);
clear phytokern_builder phytokern_toolbox_dir;
