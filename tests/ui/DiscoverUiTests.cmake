# Run after ui_tests is built: writes one ctest entry per Qt Test slot, named Class.slot,
# so a failure names itself and the slots spread over the machine's cores.
#   -D UI_TESTS=<binary> -D OUT=<file to write> -D TIMEOUT=<seconds>
set(ENV{QT_QPA_PLATFORM} offscreen)
# Listing is no test: a sanitized build is not to fail on what Qt keeps until exit.
set(ENV{ASAN_OPTIONS} detect_leaks=0)
execute_process(COMMAND ${UI_TESTS} --classes OUTPUT_VARIABLE classes RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ui_tests --classes failed: ${status}")
endif()
string(REPLACE "\n" ";" classes "${classes}")
set(script "")
foreach(class IN LISTS classes)
  if(class STREQUAL "")
    continue()
  endif()
  execute_process(COMMAND ${UI_TESTS} --class ${class} -functions
                  OUTPUT_VARIABLE functions RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ui_tests --class ${class} -functions failed: ${status}")
  endif()
  string(REPLACE "\n" ";" functions "${functions}")
  foreach(line IN LISTS functions)
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)\\(\\)$")
      set(slot ${CMAKE_MATCH_1})
      string(APPEND script "add_test(ui.${class}.${slot} \"${UI_TESTS}\" --class ${class} ${slot})\n"
        "set_tests_properties(ui.${class}.${slot} PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen "
        "TIMEOUT ${TIMEOUT} LABELS ui)\n")
    endif()
  endforeach()
endforeach()
if(script STREQUAL "")
  message(FATAL_ERROR "ui_tests names no test slot")
endif()
file(WRITE ${OUT} "${script}")
