# Copies the staged toolbox to another folder, removes the original's
# libraries from reach, and runs the toolbox's own test runner in the copy:
# the copy must load and run from where it lies.
# cmake -DTOOLBOX=<staged toolbox> -DCOPY=<dir> -DSCILAB=<scilab-cli> -P moved_test.cmake
file(REMOVE_RECURSE ${COPY})
file(MAKE_DIRECTORY ${COPY})
file(COPY ${TOOLBOX}/ DESTINATION ${COPY}/phytokern-moved)
execute_process(COMMAND ${SCILAB} -nwni -nb -quit -f ${COPY}/phytokern-moved/tests/run_tests.sce
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the moved toolbox failed (${rc}):\n${out}")
endif()
# Every library the gateway loaded must come from the copy.
file(WRITE ${COPY}/where.sce "exec('${COPY}/phytokern-moved/loader.sce', -1);
[b, library] = pk_build(); mprintf('plug-in %s\\n', library);
maps = mgetl('/proc/self/maps'); hits = maps(grep(maps, ['libphytokern', 'libscihost']));
for h = hits', mprintf('mapped %s\\n', h); end")
execute_process(COMMAND ${SCILAB} -nwni -nb -quit -f ${COPY}/where.sce
  RESULT_VARIABLE rc OUTPUT_VARIABLE where ERROR_VARIABLE where)
string(REGEX MATCHALL "(mapped|plug-in) [^\n]*" lines "${where}")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "${COPY}/phytokern-moved/lib/")
    message(FATAL_ERROR "loaded from outside the copy: ${line}\n${where}")
  endif()
endforeach()
if(NOT lines)
  message(FATAL_ERROR "no library seen:\n${where}")
endif()
message(STATUS "${out}")
