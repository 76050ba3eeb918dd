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
// What the loader registers from the gateway (its table of the toolbox's
// functions), and the macros' library.
gateway = phytokern_functions("toolbox");
macros = libraryinfo("phytokernlib");
for name = [phytokern_functions(); gateway; macros(:)]'
    assert_checktrue(isdef(name));
    if ~or(documented == name) then
        error(name + " has no help page");
    end
end
// And the overview.
assert_checktrue(or(documented == "phytokern"));
