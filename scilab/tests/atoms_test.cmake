# The toolbox archive through Scilab's module manager, offline, in a scratch
# home: installed from the file, loaded and run, then removed.
# cmake -DARCHIVE=<tar.gz> -DVERSION=<the toolbox's> -DSCILAB=<scilab-cli> -DSCRIPT=<atoms_install.sce>
#       -DHOME=<dir> -P atoms_test.cmake
file(REMOVE_RECURSE ${HOME})
file(MAKE_DIRECTORY ${HOME})
set(ENV{HOME} ${HOME})
foreach(step install remove gone)
  execute_process(COMMAND ${SCILAB} -nwni -nb -quit -e
    "archive = '${ARCHIVE}'; version = '${VERSION}'; step = '${step}'; exec('${SCRIPT}', -1);"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "atoms (installed|loaded|removed)")
    message(FATAL_ERROR "atoms ${step} failed (${rc}):\n${out}")
  endif()
  message(STATUS "${out}")
endforeach()
