# native_add_exports_test(<library target> <name>...): a test that the library
# exports exactly these functions (on Windows: with ordinals 1.. in this order).
function(native_add_exports_test target)
  if(WIN32)
    find_program(NATIVE_OBJDUMP NAMES ${CMAKE_OBJDUMP} x86_64-w64-mingw32-objdump objdump REQUIRED)
    set(tool "${NATIVE_OBJDUMP}")
    set(labels native wine)
  else()
    find_program(NATIVE_NM NAMES ${CMAKE_NM} nm REQUIRED)
    set(tool "${NATIVE_NM}")
    set(labels native)
  endif()
  string(REPLACE ";" "," expected "${ARGN}")
  add_test(NAME ${target}.exports
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${target}> "-DEXPECTED=${expected}"
      -DTOOL=${tool} -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_exports.cmake)
  set_tests_properties(${target}.exports PROPERTIES LABELS "${labels}")
endfunction()
