# The wasm preset: the filter as two WebAssembly modules, one with SIMD128 and one without for
# engines that lack it, and the npm package and the preview page that carry both.

set(VARNELLE_WASM_DIR "${PROJECT_BINARY_DIR}/wasm")

# The module's own sources, as the native module has them, and the exports of wasm/.
set(wasm_sources
  src/filter/cpu_features.cpp
  src/filter/kernel_scalar.cpp
  src/filter/kernel_wasm_simd128.cpp
  src/filter/kernels.cpp
  src/filter/process_image.cpp
  src/plugin/plugin_implementation.cpp
  wasm/exports.cpp
  wasm/red_first.cpp
)
# With SIMD128 on, clang vectorises loops by itself: the scalar kernel stays scalar in both builds.
set_source_files_properties(src/filter/kernel_scalar.cpp PROPERTIES
  COMPILE_OPTIONS "-fno-vectorize;-fno-slp-vectorize")

# One module: name.wasm in ${VARNELLE_WASM_DIR}, built with the given instruction-set features.
function(varnelle_add_wasm_module name)
  add_executable(${name} ${wasm_sources})
  target_include_directories(${name} PRIVATE
    "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/include" "${PROJECT_SOURCE_DIR}/wasm")
  # The shim in place of a C++ library's headers; the compiler's own stdint.h and stddef.h stay.
  target_compile_options(${name} PRIVATE -nostdinc++ -isystem "${PROJECT_SOURCE_DIR}/wasm/shim"
    -fno-exceptions -fno-rtti -fvisibility=hidden ${ARGN})
  varnelle_warnings(${name})
  # No start function and nothing imported; the stack first, so that overflowing it traps at
  # address 0 instead of running into the data.
  target_link_options(${name} PRIVATE --no-entry --strip-all --stack-first -z stack-size=65536
    --export=__heap_base)
  set_target_properties(${name} PROPERTIES SUFFIX .wasm RUNTIME_OUTPUT_DIRECTORY "${VARNELLE_WASM_DIR}")
endfunction()

# Bulk memory turns the kernels' copies of a length known at run time into memory.copy; every
# engine with SIMD128 has it. The scalar module keeps to the first WebAssembly release.
varnelle_add_wasm_module(varnelle-simd128 -msimd128 -mbulk-memory)
varnelle_add_wasm_module(varnelle-scalar)

if(VARNELLE_BUILD_TESTS)
  enable_testing()
  add_subdirectory(tests/wasm)
endif()
