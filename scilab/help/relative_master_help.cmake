# Rewrites the help builder's master_help.xml so that it names its pages
# relative to its own folder: the file then holds no path of the build tree
# and still resolves wherever the toolbox is copied or installed.
# cmake -DMASTER=<toolbox>/help/<lang>/master_help.xml -P relative_master_help.cmake
if(NOT EXISTS "${MASTER}")
  message(FATAL_ERROR "no ${MASTER}: the help builder made none")
endif()
get_filename_component(folder "${MASTER}" DIRECTORY)
file(READ "${MASTER}" text)
file(REAL_PATH "${folder}" real_folder)
foreach(prefix IN ITEMS "${folder}" "${real_folder}")
  string(REPLACE "SYSTEM \"${prefix}/" "SYSTEM \"" text "${text}")
endforeach()
# Anything still absolute would not follow the toolbox when it moves.
if(text MATCHES "SYSTEM \"/[^\"]*\"")
  message(FATAL_ERROR "${MASTER} names a page outside its folder: ${CMAKE_MATCH_0}")
endif()
file(WRITE "${MASTER}" "${text}")
