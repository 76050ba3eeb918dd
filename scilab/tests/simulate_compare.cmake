# pk_simulate in scilab-cli against the project's plant-simulation on the same
# parameter set: every array of the final state, bit for bit, in a session
# that has simulated the plant on the other build and run the swarm before.
# cmake -DSIMULATION=<plant-simulation> -DPARAMS=<params.json> -DCONVERT=<results_to_sce>
#       -DSCILAB=<scilab-cli> -DTOOLBOX=<dir> -DBUILD=linux|windows -DWORK=<dir> -P simulate_compare.cmake
file(MAKE_DIRECTORY ${WORK})
set(OTHER windows)
if(BUILD STREQUAL "windows")
  set(OTHER linux)
endif()
if(BUILD STREQUAL "windows")
  # The same plant for the Windows build: its request path made absolute.
  get_filename_component(dir ${PARAMS} DIRECTORY)
  file(READ ${PARAMS} text)
  string(REGEX REPLACE "\"build\": *\"linux\"" "\"build\": \"windows\"" text "${text}")
  string(REGEX REPLACE "\"request\": *\"([^\"]*)\"" "\"request\": \"${dir}/\\1\"" text "${text}")
  set(PARAMS ${WORK}/params-windows.json)
  file(WRITE ${PARAMS} "${text}")
endif()
execute_process(COMMAND ${SIMULATION} ${PARAMS} --json OUTPUT_FILE ${WORK}/expected.json
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "plant-simulation failed (${rc}): ${err}")
endif()
execute_process(COMMAND ${CONVERT} expected INPUT_FILE ${WORK}/expected.json
  OUTPUT_FILE ${WORK}/expected.sce RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "results_to_sce failed (${rc}): ${err}")
endif()
# plant-simulation's arrays in its order: totals T, amounts Q, spread R, sizes.
file(WRITE ${WORK}/compare.sce "
exec('${TOOLBOX}/loader.sce', -1);
// One session, nothing reloaded: the other build's plant and a swarm first.
p = pk_plant_defaults();
p.build = '${OTHER}';
other = pk_simulate(p);
function y = pk_sphere(x)
    y = sum((x - 0.25) .^ 2);
endfunction
fit = pk_pso_minimize(pk_sphere, [0; 0], [1; 1], struct('particles', 6, 'iterations', 20, 'seed', 2));
if fit.fval > 1e-2 | fit.nfev <> 120 then
    error('pk_pso_minimize did not run in the session');
end
p.build = '${BUILD}';
r = pk_simulate(p);
exec('${WORK}/expected.sce', -1);
fields = ['totals', 'amounts', 'spread', 'Y0', 'Y1', 'Z1', 'Y2', 'Y3', 'Y4', 'H', 'Z2'];
if size(expected) <> size(fields, '*') then
    error('plant-simulation gave ' + string(size(expected)) + ' arrays');
end
elements = 0;
for k = 1:size(fields, '*')
    a = r(fields(k)); b = expected(k);
    elements = elements + size(b, '*');
    if or(size(a) <> size(b)) | or(a <> b & ~(isnan(a) & isnan(b))) then
        error(fields(k) + ' differs from plant-simulation');
    end
end
mprintf('pk_simulate matches plant-simulation: %d arrays, %d elements\\n', size(fields, '*'), elements);
")
execute_process(COMMAND ${SCILAB} -nwni -nb -quit -f ${WORK}/compare.sce
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "pk_simulate matches plant-simulation")
  message(FATAL_ERROR "pk_simulate (${BUILD} build) differs (${rc}):\n${out}")
endif()
message(STATUS "${out}")
