// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
//
// The unloader removes every function of the gateway and the macros; a
// loader brings them back.

if ~exists("phytokern_path") then
    error("run this test through test_run or after loader.sce");
end
root = phytokern_path;
exec(root + "/loader.sce", -1);
pk_var_put("kept", 1);
assert_checktrue(isdef("PSO_fit"));
exec(root + "/etc/phytokern.quit", -1);
for name = ["topo", "qorg", "sizorg", "topo_windows", "PSO_fit", "pk_call", "pk_var_put", "pk_simulate", "pk_plant_defaults"]
    assert_checkfalse(isdef(name));
end
// The macros go with their library, unless test_run protects it.
if ~or(predef("names") == "phytokernlib") then
    for name = ["phytokernlib", "pk_pso_minimize", "pk_plot_growth"]
        assert_checkfalse(isdef(name));
    end
end
try
    topo(1);
    error("topo still runs");
catch
    assert_checktrue(strindex(lasterror(), "Undefined variable: topo") <> []);
end
exec(root + "/loader.sce", -1);
if ~isdef("phytokern_path") then
    phytokern_path = root;
end
assert_checkequal(pk_build(), ["linux"; "windows"]);
assert_checkequal(pk_var_names(), []);
assert_checkequal(pk_plant_defaults().N, 20);
assert_checktrue(isdef("PSO_fit"));
