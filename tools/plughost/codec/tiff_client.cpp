// SPDX-License-Identifier: MIT
#include "codec/tiff_client.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace varnelle::plughost {
namespace {

// Each allocation libtiff makes for one strip, tile or directory array is bounded, so that a few
// header bytes cannot ask for gigabytes; the largest strip or tile plughost decodes fits.
constexpr tmsize_t kMaxLibtiffAllocation = tmsize_t{1} << 30;

TiffBytes& bytes_of(thandle_t handle) { return *static_cast<TiffBytes*>(handle); }

tmsize_t read_proc(thandle_t handle, void* out, tmsize_t size) {
    TiffBytes& file = bytes_of(handle);
    if (size <= 0 || file.at >= file.bytes.size())
        return 0;
    const std::size_t count = std::min(static_cast<std::size_t>(size), file.bytes.size() - file.at);
    std::memcpy(out, file.bytes.data() + file.at, count);
    file.at += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t write_proc(thandle_t handle, void* in, tmsize_t size) {
    TiffBytes& file = bytes_of(handle);
    if (size <= 0)
        return 0;
    const auto count = static_cast<std::size_t>(size);
    try {
        if (file.bytes.size() < file.at + count)
            file.bytes.resize(file.at + count);
    } catch (const std::bad_alloc&) {
        file.failed = true;
        return -1;
    }
    std::memcpy(file.bytes.data() + file.at, in, count);
    file.at += count;
    return size;
}

toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
    TiffBytes& file = bytes_of(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = file.at;
    else if (whence == SEEK_END)
        base = file.bytes.size();
    // Offsets are unsigned: a step back arrives wrapped around.
    const std::uint64_t to = base + offset;
    if (to > std::numeric_limits<std::size_t>::max())
        return static_cast<toff_t>(-1);
    file.at = static_cast<std::size_t>(to);
    return to;
}

int close_proc(thandle_t) { return 0; }

toff_t size_proc(thandle_t handle) { return bytes_of(handle).bytes.size(); }

int map_proc(thandle_t handle, void** base, toff_t* size) {
    TiffBytes& file = bytes_of(handle);
    *base = file.bytes.data();
    *size = file.bytes.size();
    return 1;
}

int no_map_proc(thandle_t, void**, toff_t*) { return 0; }

void unmap_proc(thandle_t, void*, toff_t) {}

// Handled here alone: a non-zero answer stops libtiff from passing the report on to its global
// handlers, which print to stderr.
int on_error(TIFF*, void* user_data, const char* module, const char* format, va_list arguments) {
    auto& file = *static_cast<TiffBytes*>(user_data);
    if (!file.error.empty())
        return 1;
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    file.error = module != nullptr && *module != '\0' ? std::string(module) + ": " + text : text;
    return 1;
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct OptionsDeleter {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

}  // namespace

TiffHandle open_tiff(TiffBytes& file, const char* mode) {
    // The few reports libtiff makes without a handle (none on the paths used here, but a codec
    // may) would otherwise reach stderr. Set once: the handlers are libtiff's process-wide state.
    static const bool quiet = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)quiet;
    const std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (!options) {
        file.error = "not enough memory to open the TIFF file";
        return nullptr;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &file);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxLibtiffAllocation);
    const bool reading = mode[0] == 'r';
    return TiffHandle(TIFFClientOpenExt("tiff", mode, &file, read_proc, write_proc, seek_proc,
                                        close_proc, size_proc, reading ? map_proc : no_map_proc,
                                        unmap_proc, options.get()));
}

std::string tiff_reason(const TiffBytes& file, const std::string& what) {
    return file.error.empty() ? what : what + " (libtiff: " + file.error + ")";
}

}  // namespace varnelle::plughost
