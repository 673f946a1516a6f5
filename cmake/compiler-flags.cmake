# Flags every target of the project gets, and the warnings our own targets get.

# Floating point is part of the filter's contract: each multiply and add stays its own rounded
# operation on every compiler and target, so no contraction into fused multiply-add.
add_compile_options(-ffp-contract=off)

# The same commit gives the same bytes wherever it is checked out and whenever it is linked: no
# source folder in __FILE__ or debug information, and no link time in a Windows file's header.
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=")
if(WIN32)
  add_link_options(LINKER:--no-insert-timestamp)
endif()

function(varnelle_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(VARNELLE_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Sanitized builds: VARNELLE_SANITIZE is a -fsanitize list such as "address,undefined". Every report
# halts the program, so a test can't pass over one.
set(VARNELLE_SANITIZE "" CACHE STRING "Sanitizers to build with, as a -fsanitize list")
if(VARNELLE_SANITIZE)
  add_compile_options(-fsanitize=${VARNELLE_SANITIZE} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${VARNELLE_SANITIZE})
endif()
