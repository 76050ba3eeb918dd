# pk_plant_misfit in Scilab and phytokern.PlantObjective in Python on the
# same organ table of the same plant, at the same 20 positions: the same
# misfits, bit for bit.
# cmake -DSCILAB=<scilab-cli> -DTOOLBOX=<dir> -DPYTHON=<python3> -DPYTHONPATH=<dir>
#       -DPLANT=<json> -DTABLE=<csv> -DSCRIPTS=<dir of the two scripts> -DWORK=<dir>
#       -P misfit_compare.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(out ${WORK}/scilab.txt)
execute_process(
  COMMAND ${SCILAB} -nwni -nb -quit -e
    "plant = '${PLANT}'; table = '${TABLE}'; out = '${out}'; exec('${TOOLBOX}/loader.sce', -1); exec('${SCRIPTS}/misfit_scilab.sce', -1);"
  RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT rc EQUAL 0 OR NOT EXISTS ${out})
  message(FATAL_ERROR "Scilab's half failed (${rc}):\n${output}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${PYTHONPATH} PYTHONDONTWRITEBYTECODE=1
    ${PYTHON} ${SCRIPTS}/misfit_python.py ${PLANT} ${TABLE} ${out}
  RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE output)
message("${output}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the misfits differ, or Python's half failed (${rc})")
endif()
