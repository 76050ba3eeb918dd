// Installs the toolbox archive with Scilab's module manager, offline, from
// the file, loads it and runs a short simulation (step "install"); in the
// next session the toolbox is loaded at start-up and asked to go (step
// "remove": atoms removes a loaded module at the next start), and in the one
// after it is gone (step "gone"). Run with HOME pointing at a scratch folder
// (atoms installs under SCIHOME).
//   scilab-cli -nwni -quit -e "archive = '<file>'; version = '<its version>'; step = 'install'; exec('atoms_install.sce', -1);"
atomsSetConfig("offline", "True");
if step == "remove" then
    assert_checktrue(isdef("pk_simulate"));
    assert_checkequal(pk_build(), ["linux"; "windows"]);
    atomsRemove("phytokern", "user");
    mprintf("atoms loaded the toolbox at start-up and removed it\n");
    return
elseif step == "gone" then
    assert_checkequal(atomsIsInstalled("phytokern"), %f);
    assert_checkfalse(isdef("topo"));
    mprintf("atoms removed the toolbox\n");
    return
end
installed = atomsInstall(archive, "user");
assert_checkequal(installed(1, 1:2), ["phytokern", version]);
assert_checkequal(atomsIsInstalled("phytokern"), %t);
// What the module manager shows of the package, from its DESCRIPTION.
load("SCI/modules/atoms/macros/atoms_internals/lib");
details = atomsToolboxDetails(["phytokern", version]);
assert_checkequal(details.License, "BSD-3-Clause");
assert_checktrue(length(details.WebSite) > 0);
assert_checktrue(isfile(atomsGetInstalledPath(["phytokern", version]) + "/license.txt"));
atomsLoad("phytokern");
assert_checkequal(pk_build(), ["linux"; "windows"]);
// The toolbox's folder, where atoms put it (the loader's variables stay in
// atomsLoad's scope).
assert_checkequal(pk_toolbox_path(), fullpath(atomsGetInstalledPath(["phytokern", version])));
assert_checktrue(isfile(pk_toolbox_path() + "/loader.sce"));
p = pk_plant_cycles(pk_plant_defaults(), 4);
r = pk_simulate(p);
assert_checkequal(size(r.totals), [7, 6, 4]);
p.build = "windows";
r = pk_simulate(p);
assert_checkequal(r.build, "windows");
mprintf("atoms installed and loaded the archive\n");
