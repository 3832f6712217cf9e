# cmake -DLIBRARY=<file> -DEXPECTED=<a;b;c> -DTOOL=<nm|objdump> -P check_exports.cmake
#
# nm: the dynamic symbols defined by a shared object are exactly EXPECTED.
# objdump: the export table of a DLL lists exactly EXPECTED, in that order,
# with ordinals 1, 2, 3, ...
if(NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "no such library: ${LIBRARY}")
endif()

if(TOOL MATCHES "objdump")
  execute_process(COMMAND "${TOOL}" -p "${LIBRARY}"
    OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TOOL} failed (${rc})")
  endif()
  # The export address table: "[   N] +base[   M] xxxx name".
  string(REGEX MATCHALL "\\+base\\[ *[0-9]+\\] [0-9a-f]+ [A-Za-z_0-9]+" rows "${out}")
  set(actual "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "\\+base\\[ *([0-9]+)\\] [0-9a-f]+ ([A-Za-z_0-9]+)" "\\1 \\2" entry "${row}")
    list(APPEND actual "${entry}")
  endforeach()
  set(wanted "")
  set(ordinal 1)
  foreach(name IN LISTS EXPECTED)
    list(APPEND wanted "${ordinal} ${name}")
    math(EXPR ordinal "${ordinal} + 1")
  endforeach()
else()
  execute_process(COMMAND "${TOOL}" -D --defined-only "${LIBRARY}"
    OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TOOL} failed (${rc})")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${out}")
  set(actual "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] +" "" name "${line}")
    list(APPEND actual "${name}")
  endforeach()
  list(SORT actual)
  set(wanted ${EXPECTED})
  list(SORT wanted)
endif()

if(NOT actual STREQUAL wanted)
  string(REPLACE ";" "\n  " a "${actual}")
  string(REPLACE ";" "\n  " w "${wanted}")
  message(FATAL_ERROR "exports of ${LIBRARY}:\n  ${a}\nexpected:\n  ${w}\n\n${out}")
endif()
message(STATUS "exports of ${LIBRARY} as expected")
