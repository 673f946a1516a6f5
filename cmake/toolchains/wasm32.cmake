# WebAssembly (wasm32-unknown-unknown) with Debian's clang and lld: no system, no C or C++ library,
# and a module that imports nothing. The filter's few standard declarations come from wasm/shim/.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET wasm32-unknown-unknown)
set(CMAKE_CXX_COMPILER_TARGET wasm32-unknown-unknown)
# Nothing to link a test program against: the compiler checks build static libraries.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Modules are linked by wasm-ld itself. Linking through the compiler driver at -O2 would run
# binaryen's wasm-opt where it is installed, without the features the objects use, which breaks
# the SIMD build.
find_program(VARNELLE_WASM_LD NAMES wasm-ld wasm-ld-14 REQUIRED)
set(CMAKE_CXX_LINK_EXECUTABLE "${VARNELLE_WASM_LD} <LINK_FLAGS> <OBJECTS> -o <TARGET>")
