# msvc_abi_host: a host built as Windows hosts are, by a compiler that follows the MSVC C++ ABI
# (clang for x86_64-pc-windows-msvc, linked by lld-link against MinGW's import libraries), with no
# C++ library and no Windows SDK. Without those tools the test fails: it never skips.

find_program(VARNELLE_CLANGXX NAMES clang++-14 clang++)
find_program(VARNELLE_LLD_LINK NAMES lld-link-14 lld-link)
find_library(VARNELLE_MINGW_KERNEL32 kernel32)
find_library(VARNELLE_MINGW_MSVCRT msvcrt)

if(NOT VARNELLE_CLANGXX OR NOT VARNELLE_LLD_LINK)
  set(missing_message
    "msvc_abi_host needs clang++ and lld-link (Debian packages clang-14 and lld-14; scripts/install-deps.sh installs them)")
  message(WARNING "${missing_message}")
  add_test(NAME msvc_abi_host COMMAND bash -c "echo 'FAILED: ${missing_message}' >&2; exit 1")
  return()
endif()

set(host_source "${CMAKE_CURRENT_SOURCE_DIR}/abi/msvc_abi_host.cpp")
set(host_object "${CMAKE_CURRENT_BINARY_DIR}/msvc_abi_host.obj")
set(host_program "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/msvc_abi_host.exe")

add_custom_command(OUTPUT "${host_object}"
  COMMAND "${VARNELLE_CLANGXX}" --target=x86_64-pc-windows-msvc
          -fno-exceptions -fno-rtti -nostdinc++ -std=c++20 -O2 -ffp-contract=off
          -Wall -Wextra -Wpedantic "$<$<BOOL:${VARNELLE_WARNINGS_AS_ERRORS}>:-Werror>"
          -I "${CMAKE_CURRENT_SOURCE_DIR}/abi/msvc_include"
          -I "${CMAKE_CURRENT_SOURCE_DIR}" -I "${PROJECT_SOURCE_DIR}/include"
          -MD -MF "${host_object}.d" -c "${host_source}" -o "${host_object}"
  DEPENDS "${host_source}"
  DEPFILE "${host_object}.d"
  COMMENT "Compiling msvc_abi_host.cpp for the MSVC ABI"
  VERBATIM COMMAND_EXPAND_LISTS
)
add_custom_command(OUTPUT "${host_program}"
  COMMAND "${VARNELLE_LLD_LINK}" /nologo /nodefaultlib /subsystem:console /entry:mainCRTStartup
          "/out:${host_program}" "${host_object}"
          "${VARNELLE_MINGW_KERNEL32}" "${VARNELLE_MINGW_MSVCRT}"
  DEPENDS "${host_object}"
  COMMENT "Linking msvc_abi_host.exe with lld-link"
  VERBATIM
)
add_custom_target(msvc_abi_host ALL DEPENDS "${host_program}")
add_dependencies(msvc_abi_host varnelle)

add_test(NAME msvc_abi_host COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} "${host_program}"
  WORKING_DIRECTORY "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
