# Runs plant-simulation --grow as a user would: the files it writes, and what
# it refuses. Arguments: -DTOOL=<plant-simulation> -DPARAMS=<small-plant.json> -DWORK=<scratch folder>.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/a-file "")

function(expect_run code pattern)
  execute_process(COMMAND ${TOOL} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL code)
    message(FATAL_ERROR "plant-simulation ${ARGN}: exit ${rc}, expected ${code}\n${out}${err}")
  endif()
  if(pattern AND NOT "${out}${err}" MATCHES "${pattern}")
    message(FATAL_ERROR "plant-simulation ${ARGN}: output does not match \"${pattern}\"\n${out}${err}")
  endif()
endfunction()

expect_run(0 "Grown into .*: 6 cycles, [0-9]+ units and [0-9]+ organs at the last, [0-9]+ drawn, [0-9]+ left out"
           ${PARAMS} --grow ${WORK}/out --glb)
foreach(f lig/growth.ani lig/cycle_01.lig lig/cycle_01.dsp lig/cycle_06.lig lig/cycle_06.dsp
          smb/internode.smb smb/leaf.smb smb/fruit.smb glb/cycle_01.glb glb/cycle_06.glb)
  if(NOT EXISTS ${WORK}/out/${f})
    message(FATAL_ERROR "plant-simulation --grow wrote no ${f}")
  endif()
endforeach()
# With --json the state goes to standard output and the summary of the growth to standard error.
execute_process(COMMAND ${TOOL} ${PARAMS} --json --grow ${WORK}/json RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^{\"results\"" OR NOT err MATCHES "Grown into")
  message(FATAL_ERROR "plant-simulation --json --grow: exit ${rc}\n${out}\n${err}")
endif()

expect_run(2 "--glb goes with --grow OUTDIR" ${PARAMS} --glb)
expect_run(2 "usage" ${PARAMS} --grow)
expect_run(1 "cannot make ${WORK}/a-file/out/lig" ${PARAMS} --grow ${WORK}/a-file/out)
