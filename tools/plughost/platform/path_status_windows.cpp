// SPDX-License-Identifier: MIT
#include <windows.h>

#include <vector>

#include "hostlib/wide_text.h"
#include "platform/extended_path_windows.h"
#include "platform/path_status.h"

namespace varnelle::plughost {
namespace {

// The attributes of what the path leads to, through a link, or INVALID_FILE_ATTRIBUTES.
DWORD followed_attributes(const std::wstring& path) {
    const DWORD own = GetFileAttributesW(path.c_str());
    // These attributes describe the link itself; without a reparse point there is nothing to
    // follow, so no handle is needed.
    if (own == INVALID_FILE_ATTRIBUTES || (own & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return own;
    // Without FILE_FLAG_OPEN_REPARSE_POINT the open follows the link, and
    // FILE_FLAG_BACKUP_SEMANTICS is what lets a folder be opened. Access 0 is enough to read
    // attributes.
    const HANDLE file =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return INVALID_FILE_ATTRIBUTES;
    BY_HANDLE_FILE_INFORMATION information{};
    const BOOL known = GetFileInformationByHandle(file, &information);
    CloseHandle(file);
    return known ? information.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

bool is_folder_at(const std::wstring& path) {
    const DWORD attributes = followed_attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The units of an extended path that name its volume: \\?\C: or \\?\UNC\server\share.
std::size_t volume_length(const std::wstring& path) {
    // The search starts after the four units of the prefix. In \\?\C:\a it stops at 6; in
    // \\?\UNC\srv\share\a it finds 7, then 11 after the server and 17 after the share.
    std::size_t end = path.find(L'\\', 4);
    if (path.starts_with(L"\\\\?\\UNC\\") && end != std::wstring::npos) {
        const std::size_t server_end = path.find(L'\\', end + 1);
        end = server_end == std::wstring::npos ? server_end : path.find(L'\\', server_end + 1);
    }
    return end == std::wstring::npos ? path.size() : end;
}

}  // namespace

bool is_folder(const std::filesystem::path& path) { return is_folder_at(extended_path(path)); }

bool is_taken(const std::filesystem::path& path) {
    // Asks about the link itself, so one that leads nowhere still counts.
    return GetFileAttributesW(extended_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string make_folders(const std::filesystem::path& folder) {
    const std::wstring path = extended_path(folder);
    if (is_folder_at(path))
        return {};
    const std::size_t volume = volume_length(path);
    // Up from the folder to the first one that exists, then down again making each.
    std::vector<std::size_t> missing;
    std::size_t end = path.size();
    for (;;) {
        const std::wstring part = path.substr(0, end);
        if (CreateDirectoryW(part.c_str(), nullptr))
            break;
        // Read at once, since is_folder_at makes system calls that can replace it.
        const DWORD code = GetLastError();
        // A file of that name gives the same code, so the code alone doesn't prove a folder.
        if (code == ERROR_ALREADY_EXISTS && is_folder_at(part))
            break;
        // For \\?\C:\a\b with a missing, the try at 10 fails, 10 is recorded, and the next try is
        // at 8.
        const std::size_t up = path.rfind(L'\\', end - 1);
        // Nothing at or above the volume can be made as a folder, so the climb ends there with the
        // error.
        if (code != ERROR_PATH_NOT_FOUND || up == std::wstring::npos || up <= volume)
            return host::windows_error_text(code);
        missing.push_back(end);
        end = up;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!CreateDirectoryW(path.substr(0, *it).c_str(), nullptr)) {
            const DWORD code = GetLastError();
            // Another process may have made the folder since the climb, which is success.
            if (code != ERROR_ALREADY_EXISTS || !is_folder_at(path.substr(0, *it)))
                return host::windows_error_text(code);
        }
    }
    return {};
}

}  // namespace varnelle::plughost
