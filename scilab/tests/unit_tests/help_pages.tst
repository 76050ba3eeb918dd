// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
//
// Every public function of the toolbox has a help page: the builds'
// functions under their Scilab names, the gateway's own and the macros.

if ~exists("phytokern_path") then
    error("run this test through test_run or after loader.sce");
end
exec(phytokern_path + "/loader.sce", -1);

pages = findfiles(phytokern_path + "/help/en_US", "*.xml");
documented = [];
for page = pages'
    text = mgetl(phytokern_path + "/help/en_US/" + page);
    lines = text(grep(text, "<refname>"));
    documented = [documented; stripblanks(strsubst(strsubst(lines, "<refname>", ""), "</refname>", ""))];
end
// What the loader registers from the gateway, and the macros' library.
gateway = ["pk_call"; "pk_var_put"; "pk_var_get"; "pk_var_size"; "pk_var_free"; ..
    "pk_var_names"; "pk_plant_defaults"; "pk_check_plant"; "pk_plant_load"; "pk_plant_save"; ..
    "pk_plant_cycles"; "pk_topo"; "pk_simulate"; "pk_grow"; "pk_plant_misfit"; "pk_observations"; "pk_plant_get"; "pk_plant_set"; "phytokern_loaded"; "phytokern_functions"; ..
    "phytokern_unload"; "phytokern_fixclock"; "phytokern_stacksize"];
macros = libraryinfo("phytokernlib");
for name = [phytokern_functions(); gateway; macros(:)]'
    assert_checktrue(isdef(name));
    if ~or(documented == name) then
        error(name + " has no help page");
    end
end
// And the overview.
assert_checktrue(or(documented == "phytokern"));
