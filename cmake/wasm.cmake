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

# ---- What carries the modules: the npm package and the preview page ----

find_program(VARNELLE_NODE node REQUIRED)

# The package's folder as npm packs it.
set(VARNELLE_NPM_DIR "${PROJECT_BINARY_DIR}/npm/varnelle")
# The page's folder as it is zipped.
set(VARNELLE_WEB_DIR "${PROJECT_BINARY_DIR}/web")

configure_file(npm/package.json.in "${VARNELLE_NPM_DIR}/package.json" @ONLY)
set(web_sources index.html page.css page.js worker.js)

set(js_outputs "${VARNELLE_NPM_DIR}/index.js" "${VARNELLE_WEB_DIR}/varnelle.js")
add_custom_command(OUTPUT ${js_outputs}
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${VARNELLE_WEB_DIR}"
  COMMAND "${VARNELLE_NODE}" "${PROJECT_SOURCE_DIR}/npm/bundle.mjs"
    "${PROJECT_SOURCE_DIR}/npm/core.js" "$<TARGET_FILE:varnelle-simd128>"
    "$<TARGET_FILE:varnelle-scalar>" ${js_outputs}
  DEPENDS npm/bundle.mjs npm/core.js varnelle-simd128 varnelle-scalar
  COMMENT "Bundling the WebAssembly modules into the npm package and the page"
  VERBATIM)

# Files copied as they are, from source to staged folder.
set(copied_outputs)
foreach(pair
    "npm/index.d.ts=${VARNELLE_NPM_DIR}/index.d.ts"
    "npm/README.md=${VARNELLE_NPM_DIR}/README.md"
    "LICENSE=${VARNELLE_NPM_DIR}/LICENSE"
    "LICENSE=${VARNELLE_WEB_DIR}/LICENSE")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  list(APPEND copied_outputs "${to}")
  add_custom_command(OUTPUT "${to}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${PROJECT_SOURCE_DIR}/${from}" "${to}"
    DEPENDS "${from}" VERBATIM)
endforeach()
foreach(file ${web_sources})
  list(APPEND copied_outputs "${VARNELLE_WEB_DIR}/${file}")
  add_custom_command(OUTPUT "${VARNELLE_WEB_DIR}/${file}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${PROJECT_SOURCE_DIR}/web/${file}"
      "${VARNELLE_WEB_DIR}/${file}"
    DEPENDS "web/${file}" VERBATIM)
endforeach()

add_custom_target(varnelle-js ALL DEPENDS ${js_outputs} ${copied_outputs})

if(VARNELLE_BUILD_TESTS)
  enable_testing()
  add_subdirectory(tests/wasm)
endif()
