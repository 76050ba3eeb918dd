// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
//
// pk_grow: the plant simulated and grown, its growth animation written, the
// counts per cycle, and what it refuses.

if ~exists("phytokern_path") then
    error("run this test through test_run or after loader.sce");
end
exec(phytokern_path + "/loader.sce", -1);

function m = failure(statement)
    m = "";
    if execstr(statement, "errcatch") == 0 then
        m = "no error";
    else
        m = lasterror();
    end
endfunction

p = pk_plant_cycles(pk_plant_defaults(), 6);
dir = TMPDIR + "/grown";
g = pk_grow(p, dir);
assert_checkequal(fieldnames(g)', ["animation", "unit", "units", "organs", "drawn", "left_out"]);
assert_checkequal(g.animation, dir + "/lig/growth.ani");
assert_checkequal(g.unit, "cm");
assert_checkequal(size(g.units), [6, 1]);
assert_checktrue(and(g.units(2:$) >= g.units(1:$-1)));
assert_checktrue(and(g.drawn + g.left_out <= g.organs));
assert_checktrue(g.drawn($) > 0);
// The files: six frames listed after the box and the count.
ani = mgetl(g.animation);
ani = ani(part(ani, 1) <> "#");
assert_checkequal(ani(2:$)', ["6", "cycle_01.lig", "cycle_02.lig", "cycle_03.lig", "cycle_04.lig", ..
    "cycle_05.lig", "cycle_06.lig"]);
for c = 1:6
    name = dir + "/lig/cycle_0" + string(c);
    assert_checkequal(fileinfo(name + ".lig")(1), 80 + 76 * g.drawn(c));
    assert_checktrue(isfile(name + ".dsp"));
end
assert_checktrue(isfile(dir + "/smb/leaf.smb"));
// The Windows build grows the same plant.
w = p; w.build = "windows";
gw = pk_grow(w, TMPDIR + "/grown-windows");
assert_checkequal(gw.units, g.units);

assert_checkequal(failure("pk_grow(p)"), "pk_grow: Wrong number of input arguments: 2 expected.");
assert_checkequal(failure("pk_grow(p, 1)"), "pk_grow: Wrong type for input argument #2: A folder name expected.");
b = p; b.N = 0;
assert_checktrue(strindex(failure("pk_grow(b, dir)"), "pk_grow: ") == 1);
mputl("", TMPDIR + "/a-file");
assert_checktrue(strindex(failure("pk_grow(p, TMPDIR + ""/a-file/out"")"), "pk_grow: cannot make") == 1);
assert_checkequal(pk_var_names(), []);
