// Fixes the clock that PSO_fit seeds its generator from, so that a whole
// calibration draws the same numbers again: pk_pso_seed(s) with s a whole
// number of seconds; pk_pso_seed([]) lets the clock run again.
function pk_pso_seed(s)
    if argn(2) < 1 then
        error("pk_pso_seed: a seed, or [] to release the clock, expected.");
    end
    if isempty(s) then
        phytokern_fixclock();
        return
    end
    if type(s) <> 1 | ~isreal(s) | size(s, "*") <> 1 | isnan(s) | isinf(s) | s <> floor(s) | s < 0 | s > 2^31 - 1 then
        error("pk_pso_seed: the seed must be a whole number from 0 to 2^31-1, or [].");
    end
    phytokern_fixclock(s);
endfunction
