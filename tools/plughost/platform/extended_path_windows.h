// SPDX-License-Identifier: MIT
// Paths as this program hands them to Windows: in the extended form (\\?\C:\..., \\?\UNC\...),
// which the system takes up to 32,767 units long on every Windows 10 and later, without the
// registry's long-path setting, and which it takes as spelt: no name is a DOS device (nul.png,
// con.png) and no dot or space at a name's end is dropped. Windows only.
#ifndef VARNELLE_PLUGHOST_PLATFORM_EXTENDED_PATH_WINDOWS_H
#define VARNELLE_PLUGHOST_PLATFORM_EXTENDED_PATH_WINDOWS_H

#include <filesystem>
#include <string>

namespace varnelle::plughost {

// The path made absolute against the current folder, with backslashes, "." and ".." taken out as
// Windows itself would, every name kept as it is, and the extended prefix before it. A path in
// that form, or a device path (\\.\), is returned as it is.
std::wstring extended_path(const std::filesystem::path& path);

}  // namespace varnelle::plughost

#endif
