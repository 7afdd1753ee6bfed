# SPDX-License-Identifier: MIT
# Warnings are set per target so that a project embedding this one keeps its
# own flags.
function(norvak_qel_set_warnings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(
      ${target}
      PRIVATE -Wall
              -Wextra
              -Wpedantic
              -Wshadow
              -Wconversion
              -Wsign-conversion
              -Wcast-qual
              -Wformat=2
              -Wundef
              $<$<BOOL:${NORVAK_QEL_WARNINGS_AS_ERRORS}>:-Werror>)
  elseif(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${NORVAK_QEL_WARNINGS_AS_ERRORS}>:/WX>)
  endif()
endfunction()
