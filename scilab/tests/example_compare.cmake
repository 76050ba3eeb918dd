# Runs the project's plant-simulation and the toolbox's example script on the
# same small plant and requires the same summary, line for line, after the
# first line (which names where each took its parameters from).
# cmake -DSIMULATION=<plant-simulation> -DSCILAB=<scilab-cli> -DSCRIPT=<plant_simulation.sce> -P example_compare.cmake
execute_process(COMMAND ${SIMULATION} RESULT_VARIABLE rc1 OUTPUT_VARIABLE program ERROR_VARIABLE err1)
if(NOT rc1 EQUAL 0)
  message(FATAL_ERROR "plant-simulation failed (${rc1}): ${err1}")
endif()
execute_process(COMMAND ${SCILAB} -nwni -nb -quit -f ${SCRIPT}
  RESULT_VARIABLE rc2 OUTPUT_VARIABLE script ERROR_VARIABLE err2)
if(NOT rc2 EQUAL 0)
  message(FATAL_ERROR "the Scilab example failed (${rc2}): ${script}${err2}")
endif()
foreach(text program script)
  string(FIND "${${text}}" "\n" first)
  math(EXPR first "${first} + 1")
  string(SUBSTRING "${${text}}" ${first} -1 ${text})
endforeach()
if(NOT program STREQUAL script)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/plant-simulation.txt "${program}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/plant_simulation.sce.txt "${script}")
  message(FATAL_ERROR "the summaries differ; see plant-simulation.txt and plant_simulation.sce.txt in "
                      "${CMAKE_CURRENT_BINARY_DIR}")
endif()
string(LENGTH "${program}" n)
message(STATUS "same summary (${n} characters)")
