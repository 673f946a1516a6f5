// SPDX-License-Identifier: MIT
// Whether two paths lead to one file, so that an output never replaces an input.
#ifndef VARNELLE_PLUGHOST_SAME_FILE_H
#define VARNELLE_PLUGHOST_SAME_FILE_H

#include <filesystem>

namespace varnelle::plughost {

// True when a and b name the same file however they are spelt: "./x", "d/../x", symbolic and hard
// links, and on Windows "X", "x" and "d/x" for "d\x". Paths that don't exist yet are compared in
// their canonical form.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace varnelle::plughost

#endif
