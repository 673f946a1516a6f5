// SPDX-License-Identifier: MIT
// UTF-8 and the UTF-16 of Windows' wide APIs, one into the other. Windows only.
#ifndef VARNELLE_HOSTLIB_WIDE_TEXT_H
#define VARNELLE_HOSTLIB_WIDE_TEXT_H

#include <string>
#include <string_view>

namespace varnelle::host {

// Malformed input becomes U+FFFD, as the system converts it.
std::wstring wide_from_utf8(std::string_view text);
std::string utf8_from_wide(std::wstring_view text);

// The system's message for a Windows error code, in UTF-8, without the closing line break.
std::string windows_error_text(unsigned long code);

}  // namespace varnelle::host

#endif
