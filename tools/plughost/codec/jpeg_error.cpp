// SPDX-License-Identifier: MIT
#include "codec/jpeg_error.h"

namespace varnelle::plughost {
namespace {

extern "C" void plughost_jpeg_error(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    error->manager.format_message(info, error->message);
    std::longjmp(error->jump, 1);
}

// Level -1 is a warning (corrupt or truncated data the library would patch over); higher levels
// are trace messages, never shown.
extern "C" void plughost_jpeg_message(j_common_ptr info, int level) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    if (level < 0 && error->warnings_fail)
        plughost_jpeg_error(info);
}

}  // namespace

jpeg_error_mgr* install_jpeg_error(JpegError& error) {
    jpeg_std_error(&error.manager);
    error.manager.error_exit = plughost_jpeg_error;
    error.manager.emit_message = plughost_jpeg_message;
    return &error.manager;
}

}  // namespace varnelle::plughost
