// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
//
// Every way a call can fail reaches the script as a Scilab error with the
// message of the host, the library or the bridge, and nothing the caller
// holds changes.

if ~exists("phytokern_path") then
    error("run this test through test_run or after loader.sce");
end
exec(phytokern_path + "/loader.sce", -1);
gateway = phytokern_path + "/lib/libphytokern_bridge" + getdynlibext();
if ~isfile(gateway) then
    gateway = phytokern_path + "/sci_gateway/cpp/libphytokern_bridge" + getdynlibext();
end
verbose = ilib_verbose(); ilib_verbose(0);
addinter(gateway, "phytokern_test_gateway", ["phytokern_fixclock"; "phytokern_stacksize"]);
ilib_verbose(verbose);

function a = topo_args(N, P, S)
    Q = zeros(4, P, 6); Q(1, :, 1) = 2;
    R = zeros(8, 5, P); R(:, 1, :) = 10; R(:, 3, :) = 99;
    L = ones(4, 99, P);
    o = ones(1, P); z = zeros(1, P);
    a = list(N, P, S, 0, N * o, 1:P, z, z, z, z, z, z, [o' zeros(P, 5)], z, z, o, Q, R, L);
endfunction

// Runs a statement and returns the message of the error it raised.
function m = failure(statement)
    m = "";
    if execstr(statement, "errcatch") == 0 then
        m = "no error";
    else
        m = lasterror();
    end
endfunction

a = topo_args(3, 1, 1);
global pk_a;
pk_a = a;
function r = topo_with(k, v)
    global pk_a;
    b = pk_a; b(k) = v;
    [U, V, W, O] = topo(b(:));
    r = U;
endfunction

cases = [
    // count checks of the host
    "topo(pk_a(1:18))",                          "topo: wrong number of input arguments: 19 expected, 18 given"
    "topo()",                                     "topo: wrong number of input arguments: 19 expected, 0 given"
    "[x, y] = topo(pk_a(:))",                     "topo: wrong number of output arguments: 4 expected, 2 given"
    "x = topo(pk_a(:))",                          "topo: wrong number of output arguments: 4 expected, 1 given"
    "[a1, a2, a3] = qorg(1)",                     "qorg: wrong number of input arguments: 11 expected, 1 given"
    "sizorg(1, 2)",                               "sizorg: wrong number of input arguments: 20 expected, 2 given"
    // a typed fetch the host refuses
    "topo_with(1, ""three"")",                    "topo: argument 1: a real matrix expected, got a string"
    // the library's own report
    "topo_with(2, 7)",                            "topo: argument 2 (P) is 7; the number of physiological ages must lie in 0..6"
    // empty arguments reach the library's checks, padded to their rank
    "topo_with(17, [])",                          "topo: argument 17 (Q) is 0x0x1; P = 1 needs 4x1x6"
    "topo_with(5, [])",                           "topo: argument 5 (T) has 0 elements; P = 1 needs 1"
    // the bridge's own checks
    "topo_with(5, 3 + %i)",                       "topo: Wrong type for input argument #5: A real matrix expected."
    "topo_with(17, %t)",                          "topo: Wrong type for input argument #17: A real matrix expected."
    "topo_with(16, int32(1))",                    "topo: Wrong type for input argument #16: A real matrix expected."
];
for k = 1:size(cases, 1)
    got = failure(cases(k, 1));
    if got <> cases(k, 2) then
        error(msprintf("%s: got ""%s"", expected ""%s""", cases(k, 1), got, cases(k, 2)));
    end
end

// Errors are caught by try as well, and leave the arguments as they were.
acopy = a;
try
    [U, V, W, O] = topo(a(1:18));
catch
    [msg, code] = lasterror();
    assert_checkequal(code, 999);
end
assert_checkequal(a, acopy);

// A stack that holds the arguments but not the results: the reservation of
// position 23 (the organ counts) is refused and nothing comes back; the next
// call with room succeeds.
big = phytokern_stacksize();
phytokern_stacksize(7200);
msg = failure("[U, V, W, O] = topo(pk_a(:))");
assert_checkequal(strindex(msg, "topo: stack full: variable 23 needs 1904 bytes"), 1);
phytokern_stacksize(40);
assert_checkequal(failure("[U, V, W, O] = topo(pk_a(:))"), ..
    "topo: stack full: variable 1 needs 24 bytes, 0 of 40 bytes are free");
phytokern_stacksize(big);
[U, V, W, O] = topo(a(:));
assert_checkequal(size(U), [1 3 3 3]);
assert_checkequal(a, acopy);
assert_checkequal(failure("phytokern_stacksize(-1)"), msprintf("phytokern_stacksize: the stack holds 0 to %d bytes.", big));
// The clock takes whole seconds that it can hold.
for bad = ["%nan", "%inf", "-%inf", "1.5", "2^63"]
    assert_checkequal(failure("phytokern_fixclock(" + bad + ")"), ..
        "phytokern_fixclock: a whole number of seconds, or nothing, expected.");
end
phytokern_fixclock(-2^63);
phytokern_fixclock();
