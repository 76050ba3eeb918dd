# Runs one request through the Linux phytokern-call (on the Linux-hosted
# Windows build) and through phytokern-call.exe under wine, and fails unless
# both give the same exit status, the same results byte for byte and, for a
# refused call or a malformed request, the same message.
# Usage: cmake -DREQUEST=... -DLINUX_CALL=... -DWINE_RUN=... -DWINDOWS_CALL=...
#              -P compare_request.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${LINUX_CALL} INPUT_FILE ${REQUEST}
  OUTPUT_VARIABLE linux_out ERROR_VARIABLE linux_err RESULT_VARIABLE linux_status)
execute_process(COMMAND ${WINE_RUN} ${WINDOWS_CALL} INPUT_FILE ${REQUEST}
  OUTPUT_VARIABLE windows_out ERROR_VARIABLE windows_err RESULT_VARIABLE windows_status)

# The tool's own message line; wine may add lines of its own.
function(message_line text out)
  string(REGEX MATCH "phytokern-call: [^\n]*" line "${text}")
  set(${out} "${line}" PARENT_SCOPE)
endfunction()
message_line("${linux_err}" linux_message)
message_line("${windows_err}" windows_message)

get_filename_component(name ${REQUEST} NAME)
set(failures "")
if(NOT linux_status MATCHES "^[012]$")
  string(APPEND failures "  Linux run exited with ${linux_status}: ${linux_err}\n")
endif()
if(NOT linux_status STREQUAL windows_status)
  string(APPEND failures "  exit status: Linux ${linux_status}, Windows ${windows_status}\n")
endif()
if(NOT linux_out STREQUAL windows_out)
  string(LENGTH "${linux_out}" n)
  string(LENGTH "${windows_out}" m)
  string(APPEND failures "  results differ (${n} and ${m} bytes):\n    Linux   ${linux_out}\n    Windows ${windows_out}\n")
endif()
if(NOT linux_message STREQUAL windows_message)
  string(APPEND failures "  message: Linux \"${linux_message}\", Windows \"${windows_message}\"\n")
endif()
if(linux_status STREQUAL "0" AND NOT linux_out MATCHES "^{\"results\":\\[")
  string(APPEND failures "  no results from the Linux run: ${linux_out}\n")
endif()
if(failures)
  message(FATAL_ERROR "${name}:\n${failures}")
endif()
if(linux_status STREQUAL "0")
  string(LENGTH "${linux_out}" n)
  message(STATUS "${name}: the same results (${n} bytes)")
else()
  message(STATUS "${name}: refused alike: ${linux_message}")
endif()
