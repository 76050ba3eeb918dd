// Runs the toolbox's unit tests through test_run with scilab-cli. test_run as
// shipped starts each test with bin/scilab, which only the GUI package
// provides; a copy of it that starts bin/scilab-cli runs them headless.
// Runs this toolbox's tests, or those of phytokern_toolbox when it is set.
//   scilab-cli -nwni -quit -f <toolbox>/tests/test_run_cli.sce
if ~isdef("phytokern_toolbox") then
    phytokern_toolbox = fullpath(get_absolute_file_path("test_run_cli.sce") + "..");
end
source = SCI + "/modules/development_tools/macros/test_run.sci";
text = mgetl(source);
patched = strsubst(text, "/bin/scilab """, "/bin/scilab-cli """);
if and(patched == text) then
    error("test_run.sci no longer names bin/scilab; update " + source);
end
copy = TMPDIR + "/test_run_cli.sci";
mputl(patched, copy);
exec(copy, -1);
ok = test_run(phytokern_toolbox, [], ["mode_nwni"]);
exit(double(~ok));
