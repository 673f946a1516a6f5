// SPDX-License-Identifier: MIT
#include <windows.h>

#include "file_identity.h"

namespace varnelle::plughost {

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
    // No access asked for, so another program's open file can be looked at too; backup semantics
    // let a folder be opened.
    const HANDLE file =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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

std::filesystem::path case_folded(const std::filesystem::path& path) {
    // The system's own upper-casing, which is what its file systems compare names by.
    std::wstring name = path.native();
    if (!name.empty())
        CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
    return name;
}

}  // namespace varnelle::plughost
