// Runs the toolbox's unit tests inside this Scilab process, for a Scilab that
// cannot start the child processes test_run needs: each test runs in a
// function of its own, and an error fails it.
//   scilab-cli -nwni -quit -f <toolbox>/tests/run_tests.sce
// Exits 0 when every test passed, 1 otherwise.
function failed = phytokern_run_test(file)
    failed = %f;
    try
        exec(file, -1);
    catch
        failed = %t;
        mprintf("  %s\n", strcat(lasterror(), " "));
    end
endfunction

phytokern_tests_dir = get_absolute_file_path("run_tests.sce") + "unit_tests/";
phytokern_tests = gsort(findfiles(phytokern_tests_dir, "*.tst"), "g", "i");
phytokern_passed = 0; phytokern_failed = 0;
for phytokern_t = phytokern_tests'
    mprintf("%s ... ", phytokern_t);
    // Each test loads the toolbox it needs; phytokern_path names this one.
    phytokern_path = fullpath(phytokern_tests_dir + "../..");
    if phytokern_run_test(phytokern_tests_dir + phytokern_t) then
        phytokern_failed = phytokern_failed + 1;
        mprintf("failed\n");
    else
        phytokern_passed = phytokern_passed + 1;
        mprintf("passed\n");
    end
end
mprintf("%d passed, %d failed\n", phytokern_passed, phytokern_failed);
exit(double(phytokern_failed > 0));
