// SPDX-License-Identifier: MIT
#include <windows.h>

#include <string>

#include "platform/extended_path_windows.h"
#include "platform/file_identity.h"

namespace varnelle::plughost {

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
    // No access asked for, so another program's open file can be looked at too; backup semantics
    // let a folder be opened.
    const HANDLE file = CreateFileW(extended_path(path).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION information{};
    const BOOL known = GetFileInformationByHandle(file, &information);
    CloseHandle(file);
    if (!known)
        return std::nullopt;
    return FileIdentity{
        information.dwVolumeSerialNumber,
        static_cast<std::uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow};
}

std::filesystem::path canonical_name(const std::filesystem::path& path) {
    // Windows resolves "." and ".." by the letters, before any link, as extended_path does; the
    // prefix goes again, so that the name parses as the path it is. Upper case by the invariant
    // locale, as the system compares names without case; from kernel32, so that the program
    // imports nothing more.
    std::wstring name = extended_path(path);
    if (name.starts_with(LR"(\\?\UNC\)"))
        name.erase(2, 6);
    else if (name.starts_with(LR"(\\?\)"))
        name.erase(0, 4);
    std::wstring upper(name.size(), L'\0');
    const int size = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.c_str(),
                                   static_cast<int>(name.size()), upper.data(),
                                   static_cast<int>(upper.size()), nullptr, nullptr, 0);
    if (size <= 0)
        return name;
    upper.resize(static_cast<std::size_t>(size));
    return upper;
}

}  // namespace varnelle::plughost
