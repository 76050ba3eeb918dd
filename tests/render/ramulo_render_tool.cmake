# Runs ramulo-render as a user would and checks exit codes, messages and
# outputs. Arguments: -DTOOL=<ramulo-render> -DEXAMPLE=<examples/ramulo> -DWORK=<scratch folder>.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/nodsp/lig)
file(COPY ${EXAMPLE}/lig/plant_01.lig DESTINATION ${WORK}/nodsp/lig)

function(expect_run code pattern)
  execute_process(COMMAND ${TOOL} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL code)
    message(FATAL_ERROR "ramulo-render ${ARGN}: exit ${rc}, expected ${code}\n${out}${err}")
  endif()
  if(pattern AND NOT "${out}${err}" MATCHES "${pattern}")
    message(FATAL_ERROR "ramulo-render ${ARGN}: output does not match \"${pattern}\"\n${out}${err}")
  endif()
endfunction()

expect_run(0 "plant.png" ${EXAMPLE}/lig/plant_04.lig -o ${WORK}/plant.png --mode mesh --size 64x48
           --yaw 30 --pitch -10 --zoom 1.5 --pan 1,-2)
if(NOT EXISTS ${WORK}/plant.png)
  message(FATAL_ERROR "no picture written")
endif()
expect_run(0 "frame-0003.png" ${EXAMPLE}/lig/growth.ani -o ${WORK}/frames --mode wireframe --size 40x30)
file(GLOB frames ${WORK}/frames/*.png)
list(LENGTH frames count)
if(NOT count EQUAL 4)
  message(FATAL_ERROR "expected 4 frames, found ${count}")
endif()

# Without its .dsp a plant is a skeleton only.
expect_run(1 "No \\*\\.dsp file detected, only skeleton can be shown!" ${WORK}/nodsp/lig/plant_01.lig
           -o ${WORK}/nodsp.png --mode wireframe)
expect_run(0 "" ${WORK}/nodsp/lig/plant_01.lig -o ${WORK}/nodsp.png)

expect_run(1 "cannot open" ${WORK}/missing.lig -o ${WORK}/missing.png)
expect_run(2 "usage" ${EXAMPLE}/lig/plant_04.lig)
expect_run(2 "usage")
expect_run(2 "bad value" ${EXAMPLE}/lig/plant_04.lig -o ${WORK}/x.png --size 0x10)
expect_run(2 "bad value" ${EXAMPLE}/lig/plant_04.lig -o ${WORK}/x.png --mode solid)
expect_run(2 "bad value" ${EXAMPLE}/lig/plant_04.lig -o ${WORK}/x.png --zoom inf)
expect_run(2 "bad value" ${EXAMPLE}/lig/plant_04.lig -o ${WORK}/x.png --pan 3)
expect_run(2 "unknown option" ${EXAMPLE}/lig/plant_04.lig -o ${WORK}/x.png --fast)
