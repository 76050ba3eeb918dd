# Builds a fresh copy of the toolbox with its builder.sce (Scilab's own build
# machinery) and runs the unit tests against what it built.
# cmake -DSOURCE=<toolbox> -DPROJECT=<project root> -DCOPY=<dir> -DSCILAB=<scilab-cli> -P builder_test.cmake
file(REMOVE_RECURSE ${COPY} ${COPY}-home)
file(MAKE_DIRECTORY ${COPY} ${COPY}-home)
# A home of its own: Scilab's compiler glue keeps its configured Makefile
# under SCIHOME, with the include paths of whichever build configured it
# first, and reuses it for every later build of that user.
set(ENV{HOME} ${COPY}-home)
foreach(item DESCRIPTION builder.sce loader.sce etc macros sci_gateway help tests/unit_tests tests/data)
  get_filename_component(parent ${COPY}/${item} DIRECTORY)
  file(COPY ${SOURCE}/${item} DESTINATION ${parent})
endforeach()
file(GLOB tests RELATIVE ${COPY}/tests/unit_tests ${COPY}/tests/unit_tests/*.tst)
set(run "phytokern_sources = '${PROJECT}'; exec('${COPY}/builder.sce', -1);")
string(APPEND run " exec('${COPY}/loader.sce', -1);")
foreach(t IN LISTS tests)
  string(APPEND run " exec(phytokern_path + '/tests/unit_tests/${t}', -1);")
endforeach()
string(APPEND run " mprintf('builder toolbox passed\\n');")
execute_process(COMMAND ${SCILAB} -nwni -quit -e "${run}" RESULT_VARIABLE rc
  OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "builder toolbox passed")
  message(FATAL_ERROR "builder.sce toolbox failed (${rc}):\n${out}")
endif()
