# Runs plant-simulation --grow as a user would: the files it writes, where
# they land, and what it refuses. Arguments: -DTOOL=<plant-simulation>
# -DPARAMS=<small-plant.json> -DWORK=<scratch folder>.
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

# A link at an output path is replaced, not followed.
file(WRITE ${WORK}/victim "the victim's own")
file(REMOVE ${WORK}/out/lig/cycle_01.lig ${WORK}/out/glb/cycle_02.glb)
file(CREATE_LINK ${WORK}/victim ${WORK}/out/lig/cycle_01.lig SYMBOLIC)
file(CREATE_LINK ${WORK}/victim ${WORK}/out/glb/cycle_02.glb SYMBOLIC)
expect_run(0 "Grown into" ${PARAMS} --grow ${WORK}/out --glb)
file(READ ${WORK}/victim victim)
if(NOT victim STREQUAL "the victim's own" OR IS_SYMLINK ${WORK}/out/lig/cycle_01.lig
   OR IS_SYMLINK ${WORK}/out/glb/cycle_02.glb OR NOT EXISTS ${WORK}/out/lig/cycle_01.lig)
  message(FATAL_ERROR "plant-simulation --grow followed a link at an output path")
endif()

# An empty folder is refused.
execute_process(COMMAND ${TOOL} ${PARAMS} --grow "" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "--grow takes a folder, got an empty path")
  message(FATAL_ERROR "plant-simulation --grow \"\": exit ${rc}, expected 2\n${out}${err}")
endif()

# The small plant changed: a count past its type, and organs past the viewers' range.
file(READ ${PARAMS} small)
string(REPLACE "\"Q\": [[[2, 0," "\"Q\": [[[4294967298, 0," crowded "${small}")
file(WRITE ${WORK}/crowded.json "${crowded}")
expect_run(1 "cannot grow the plant: a growth unit of the explicit plant at cycle 1 would carry 4294967298 organs of kind 0, more than 4294967295"
           ${WORK}/crowded.json --grow ${WORK}/crowded)
if(EXISTS ${WORK}/crowded)
  message(FATAL_ERROR "plant-simulation --grow wrote a plant it refused")
endif()
string(REGEX REPLACE "}[ \n]*$" ", \"geometry\": {\"organs\": [{\"kind\": 2, \"draw\": \"internode\", \"length\": [\"Y2\", 1e37]}]}}\n"
       far "${small}")
file(WRITE ${WORK}/far.json "${far}")
expect_run(0 "0 drawn, [0-9]+ left out \\([0-9]+ placed beyond the viewers' range of \\+-1e\\+30\\)"
           ${WORK}/far.json --grow ${WORK}/far)
file(STRINGS ${WORK}/far/lig/growth.ani box REGEX "^[-0-9]")
list(GET box 0 box)
if(box MATCHES "inf|nan")
  message(FATAL_ERROR "plant-simulation --grow framed a plant past float range: ${box}")
endif()
