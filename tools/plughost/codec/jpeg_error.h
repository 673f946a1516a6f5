// SPDX-License-Identifier: MIT
// libjpeg's error handling turned into a return value: errors, and warnings where asked, jump back
// to the caller's setjmp with the library's message kept.
#ifndef VARNELLE_PLUGHOST_CODEC_JPEG_ERROR_H
#define VARNELLE_PLUGHOST_CODEC_JPEG_ERROR_H

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace varnelle::plughost {

struct JpegError {
    jpeg_error_mgr manager;  // first, so that libjpeg's pointer to it is a pointer to this
    std::jmp_buf jump;
    bool warnings_fail = false;
    char message[JMSG_LENGTH_MAX] = "";
};

// Sets `error` up for libjpeg; call before creating the (de)compressor.
jpeg_error_mgr* install_jpeg_error(JpegError& error);

}  // namespace varnelle::plughost

#endif
