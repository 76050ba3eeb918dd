# What the toolbox ships, in its archive and once installed: the project's
# license (named the same in DESCRIPTION), a readme and a changelog at the
# toolbox's root, and no text that names the build tree or the sources (the
# help builder's master_help.xml did). With -DHELP_BUILT=ON the built help
# must be there, and its master_help.xml must still resolve its pages where
# the toolbox lies.
# cmake -DARCHIVE=<tar.gz> -DLICENSE=<project's LICENSE> -DBUILD_TREE=<dir> -DSOURCE_TREE=<dir>
#       -DWORK=<dir> [-DINSTALL_FROM=<build> -DINSTALL_SUBDIR=<dest>] [-DHELP_BUILT=ON]
#       [-DXMLLINT=<xmllint>] -P archive_check.cmake
set(failed "")

# Every text file of a toolbox folder, checked for paths of this machine.
function(check_tree tree label)
  if(NOT IS_DIRECTORY "${tree}")
    message(FATAL_ERROR "${label}: no toolbox at ${tree}")
  endif()
  set(failed_here "")
  foreach(name license.txt readme.txt changelog.txt DESCRIPTION)
    if(NOT EXISTS "${tree}/${name}")
      string(APPEND failed_here "${label}: no ${name}\n")
    endif()
  endforeach()
  if(EXISTS "${tree}/license.txt")
    file(READ "${tree}/license.txt" shipped)
    file(READ "${LICENSE}" project_license)
    if(NOT shipped STREQUAL project_license)
      string(APPEND failed_here "${label}: license.txt is not the project's LICENSE\n")
    endif()
  endif()
  if(EXISTS "${tree}/DESCRIPTION")
    file(STRINGS "${tree}/DESCRIPTION" license_line REGEX "^License:")
    file(STRINGS "${tree}/DESCRIPTION" website_line REGEX "^WebSite: *[^ ]")
    file(STRINGS "${tree}/DESCRIPTION" version_line REGEX "^Version:")
    file(STRINGS "${LICENSE}" title LIMIT_COUNT 1)
    # DESCRIPTION names the license by its SPDX identifier.
    if(NOT title STREQUAL "BSD 3-Clause License" OR NOT license_line STREQUAL "License: BSD-3-Clause")
      string(APPEND failed_here "${label}: DESCRIPTION has \"${license_line}\", LICENSE is \"${title}\"\n")
    endif()
    if(NOT website_line)
      string(APPEND failed_here "${label}: DESCRIPTION has no WebSite field\n")
    endif()
    string(REGEX REPLACE "^Version: *" "" version "${version_line}")
    if(EXISTS "${tree}/changelog.txt")
      file(READ "${tree}/changelog.txt" changes)
      string(FIND "${changes}" "phytokern (${version})" at)
      if(at EQUAL -1)
        string(APPEND failed_here "${label}: changelog.txt has no entry for version ${version}\n")
      endif()
    endif()
  endif()
  file(GLOB_RECURSE texts LIST_DIRECTORIES false "${tree}/*.xml" "${tree}/*.sce" "${tree}/*.sci"
       "${tree}/*.tst" "${tree}/*.txt" "${tree}/*.start" "${tree}/*.quit" "${tree}/*.html"
       "${tree}/DESCRIPTION")
  foreach(f IN LISTS texts)
    file(READ "${f}" text)
    foreach(path IN ITEMS "${BUILD_TREE}" "${SOURCE_TREE}")
      string(FIND "${text}" "${path}" at)
      if(NOT at EQUAL -1)
        file(RELATIVE_PATH rel "${tree}" "${f}")
        string(APPEND failed_here "${label}: ${rel} names ${path}\n")
      endif()
    endforeach()
  endforeach()
  set(master "${tree}/help/en_US/master_help.xml")
  if(HELP_BUILT)
    if(NOT EXISTS "${tree}/jar/scilab_en_US_help.jar" OR NOT EXISTS "${master}")
      string(APPEND failed_here "${label}: the built help (jar/, help/en_US/master_help.xml) is missing\n")
    elseif(XMLLINT)
      file(READ "${master}" text)
      if(text MATCHES "SYSTEM \"/")
        string(APPEND failed_here "${label}: master_help.xml names a page by an absolute path\n")
      endif()
      # The pages resolve from the file's own folder.
      execute_process(COMMAND ${XMLLINT} --noent --noout --nonet "${master}"
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
      if(NOT rc EQUAL 0)
        string(APPEND failed_here "${label}: master_help.xml does not resolve its pages:\n${out}\n")
      endif()
    endif()
  endif()
  set(failed "${failed}${failed_here}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/archive")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xzf "${ARCHIVE}"
  WORKING_DIRECTORY "${WORK}/archive" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${ARCHIVE}")
endif()
check_tree("${WORK}/archive/phytokern" "archive")

if(INSTALL_FROM)
  execute_process(COMMAND ${CMAKE_COMMAND} --install "${INSTALL_FROM}" --prefix "${WORK}/prefix"
      --component scilab
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install --component scilab failed:\n${out}")
  endif()
  check_tree("${WORK}/prefix/${INSTALL_SUBDIR}" "installed")
endif()

if(failed)
  message(FATAL_ERROR "${failed}")
endif()
message(STATUS "archive and installed toolbox: license, readme, changelog; no path of this tree")
