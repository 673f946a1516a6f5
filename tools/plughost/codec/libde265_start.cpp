// SPDX-License-Identifier: MIT
// libheif registers its own HEVC decoder while the program loads, and that calls de265_init, which
// builds libde265's tables: most of plughost's start-up time, for every file of any format. That
// first call is taken over here and answered without building anything. libde265 builds the
// tables at the next one, which plughost's own HEVC decoder makes when the first HEIF file is read
// (heif_decoders.cpp), and keeps them from then on; every decoder that libde265 starts calls
// de265_init itself too, so no decoder ever runs without them.
//
// The hook has de265_init's signature. In a static build the linker's --wrap sends the calls of
// de265_init made by libheif and by plughost to __wrap_de265_init, and names libde265's own
// __real_de265_init; with shared libraries the program's definition of de265_init comes first in
// the lookup of every library's calls, and libde265's own is the next one (dlsym, RTLD_NEXT).
#include <libde265/de265.h>

#include <atomic>

#if defined(LIBHEIF_STATIC_BUILD)
extern "C" de265_error __real_de265_init(void);
#define PLUGHOST_DE265_INIT __wrap_de265_init
#else
#include <dlfcn.h>
#define PLUGHOST_DE265_INIT de265_init
#endif

namespace {

// Set by the first call, libheif's registration while the program loads.
std::atomic<bool> g_first_call_passed{false};

de265_error real_de265_init() {
#if defined(LIBHEIF_STATIC_BUILD)
    return __real_de265_init();
#else
    // libde265 is linked to the program, so its definition is there.
    static const auto function =
        reinterpret_cast<de265_error (*)()>(dlsym(RTLD_NEXT, "de265_init"));
    return function();
#endif
}

}  // namespace

extern "C" de265_error PLUGHOST_DE265_INIT(void) {
    if (!g_first_call_passed.exchange(true))
        return DE265_OK;
    return real_de265_init();
}
