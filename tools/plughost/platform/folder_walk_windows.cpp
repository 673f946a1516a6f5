// SPDX-License-Identifier: MIT
#include <windows.h>

#include <optional>
#include <string_view>

#include "hostlib/wide_text.h"
#include "platform/extended_path_windows.h"
#include "platform/folder_walk.h"

namespace varnelle::plughost {
namespace {

// A character that Windows never takes in a name, which another system's disk may hold all the
// same (Wine shows a Linux folder's names as they are): a separator would split the name into
// two, a colon would name a stream of another file.
std::optional<wchar_t> foreign_character(std::wstring_view name) {
    for (const wchar_t c : name) {
        if (c < 0x20 || std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos)
            return c;
    }
    return std::nullopt;
}

std::string character_text(wchar_t c) {
    if (c < 0x20)
        return "the control character " + std::to_string(static_cast<int>(c));
    return std::string("'") + static_cast<char>(c) + "'";
}

// What a link leads to, through the system's own following of it; or the reason it can't.
std::optional<BY_HANDLE_FILE_INFORMATION> target_of(const std::wstring& link, std::string& error) {
    const HANDLE file =
        CreateFileW(link.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known =
        file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &information) != 0;
    const DWORD code = GetLastError();
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    if (!known) {
        error = "cannot follow the link: " + host::windows_error_text(code);
        return std::nullopt;
    }
    return information;
}

// Symbolic links and junctions are name surrogates; other reparse points (files kept
// in the cloud, deduplicated ones) are the files and folders they seem. Wine gives no tag for a
// Linux link (0, which no reparse point has).
bool is_link(const WIN32_FIND_DATAW& data) {
    return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (data.dwReserved0 == 0 || IsReparseTagNameSurrogate(data.dwReserved0));
}

}  // namespace

std::string FolderWalk::read_folder(const std::filesystem::path& folder,
                                    std::vector<Entry>& entries) {
    std::wstring prefix = extended_path(folder);
    if (!prefix.ends_with(L'\\'))
        prefix += L'\\';
    const std::wstring pattern = prefix + L'*';
    WIN32_FIND_DATAW data{};
    // Each entry's kind comes with its name: only folders, for their identity, and links are
    // opened.
    const HANDLE listing = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                            FindExSearchNameMatch, nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // A drive's empty root has not even "." and "..".
        return code == ERROR_FILE_NOT_FOUND ? std::string() : host::windows_error_text(code);
    }
    do {
        const std::wstring_view name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (const std::optional<wchar_t> c = foreign_character(name)) {
            entries.push_back({std::wstring(name),
                               false,
                               {},
                               "cannot open it: its name holds " + character_text(*c) +
                                   ", which Windows does not take in a name"});
            continue;
        }
        const std::wstring path = prefix + std::wstring(name);
        if (!is_link(data)) {
            const bool folder_entry = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            entries.push_back({std::wstring(name),
                               folder_entry,
                               folder_entry ? file_identity(path) : std::nullopt,
                               {}});
            continue;
        }
        std::string error;
        const auto target = target_of(path, error);
        if (!target)
            entries.push_back({std::wstring(name), false, {}, std::move(error)});
        else if ((target->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            entries.push_back({std::wstring(name), false, {}, {}});
    } while (FindNextFileW(listing, &data));
    const DWORD code = GetLastError();
    FindClose(listing);
    return code == ERROR_NO_MORE_FILES ? std::string() : host::windows_error_text(code);
}

}  // namespace varnelle::plughost
