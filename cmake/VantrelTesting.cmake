# vantrel_add_test(<target> LABEL <folder-label> SOURCES ... [LIBS ...] [QT] [WINE])
#
# One GoogleTest executable discovered into CTest. Every test carries the
# label of its folder; tests of the Windows lane also carry "wine". QT links
# the shared main that creates an offscreen QApplication.
include(GoogleTest)

function(vantrel_add_test target)
  cmake_parse_arguments(T "QT" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "vantrel_add_test(${target}): LABEL is required")
  endif()
  add_executable(${target} ${T_SOURCES})
  vantrel_strict(${target})
  if(T_QT)
    target_link_libraries(${target} PRIVATE vantrel_test_main_qt)
  else()
    target_link_libraries(${target} PRIVATE vantrel_test_main)
  endif()
  target_link_libraries(${target} PRIVATE ${T_LIBS})
  set(labels ${T_LABEL})
  if(CMAKE_CROSSCOMPILING AND WIN32)
    list(APPEND labels wine)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(CMAKE_CROSSCOMPILING)
    # Discovery must run under the emulator too, so it waits for ctest.
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 120
      PROPERTIES TIMEOUT ${T_TIMEOUT})
  else()
    gtest_discover_tests(${target}
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
  # Labels are set after discovery: the discovery script flattens a list
  # given in PROPERTIES, so "native;wine" would not survive it.
  set(label_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
  file(WRITE "${label_file}"
    "if(DEFINED ${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_file}")
endfunction()
