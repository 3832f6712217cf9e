# Strict warnings for our own targets only; third-party headers come in as
# system includes and stay quiet.
function(vantrel_strict target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /WX /utf-8)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  endif()
endfunction()
