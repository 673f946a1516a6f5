// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "hostlib/wide_text.h"
#include "platform/extended_path_windows.h"
#include "tree_fixtures.h"

namespace varnelle::test {
namespace {

namespace fs = std::filesystem;
using plughost::extended_path;

// Reads the thread's last error when called, so it has to run before another system call can
// replace the value.
std::string last_error() { return host::windows_error_text(GetLastError()); }

// A mount point's reparse data, as FSCTL_SET_REPARSE_POINT takes it: the target's NT path, then
// the name shown for it, each ending in a zero.
std::vector<std::byte> mount_point_data(const std::wstring& target) {
    // The target must already be in the extended form: the first four characters are cut off
    // unread, here and for the shown name below.
    const std::wstring nt = L"\\??\\" + target.substr(4);  // \\?\C:\x becomes \??\C:\x
    // For \\?\C:\x both forms are 8 characters long: (8 + 1 + 8 - 4 + 1) * 2 = 28 bytes of names,
    // 44 bytes in all with the two 8-byte parts before them.
    const std::size_t names = (nt.size() + 1 + target.size() - 4 + 1) * sizeof(wchar_t);
    // Starts zeroed, which leaves the reserved field at byte 6 as it must be.
    std::vector<std::byte> data(8 + 8 + names);
    const auto put16 = [&](std::size_t at, std::size_t value) {
        const auto word = static_cast<std::uint16_t>(value);
        std::memcpy(data.data() + at, &word, 2);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(data.data(), &tag, 4);
    put16(4, 8 + names);  // the data's length after the header
    put16(8, 0);          // substitute name: offset, length
    // Lengths leave out the ending zeros while offsets step over them: for \\?\C:\x the first name
    // has length 16, and the second starts at 18 with length 8.
    put16(10, nt.size() * sizeof(wchar_t));
    put16(12, (nt.size() + 1) * sizeof(wchar_t));  // print name: offset, length
    put16(14, (target.size() - 4) * sizeof(wchar_t));
    std::memcpy(data.data() + 16, nt.c_str(), (nt.size() + 1) * sizeof(wchar_t));
    std::memcpy(data.data() + 16 + (nt.size() + 1) * sizeof(wchar_t), target.c_str() + 4,
                (target.size() - 4 + 1) * sizeof(wchar_t));
    return data;
}

// Goes down one folder at a time. `relative` is empty or ends in '/', so a name can be added to it
// directly. A folder that is a reparse point is neither listed nor entered, which keeps a loop of
// links from recursing without end.
void add_files_below(const std::wstring& folder, const std::string& relative,
                     std::vector<std::string>& names) {
    WIN32_FIND_DATAW data{};
    const HANDLE listing = FindFirstFileW((folder + L"\\*").c_str(), &data);
    // A folder that can't be listed adds no names and raises no failure.
    if (listing == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::wstring name = data.cFileName;
        // Entering either of these would walk the same folder, or the one above it, again and
        // again.
        if (name == L"." || name == L"..")
            continue;
        const std::string path = relative + host::utf8_from_wide(name);
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            names.push_back(path);
        else if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
            add_files_below(folder + L"\\" + name, path + "/", names);
    } while (FindNextFileW(listing, &data));
    FindClose(listing);
}

}  // namespace

void make_folder(const fs::path& folder) {
    // A fatal assertion leaves this function alone: the test fails, yet its caller runs on. A
    // folder that already exists fails here as well.
    ASSERT_TRUE(CreateDirectoryW(extended_path(folder).c_str(), nullptr))
        << folder.string() << ": " << last_error();
}

bool is_there(const fs::path& path) {
    // These are the attributes of the link itself, so a link counts as there whatever it leads to.
    return GetFileAttributesW(extended_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> files_below(const fs::path& folder) {
    std::vector<std::string> names;
    add_files_below(extended_path(folder), "", names);
    // The system lists names in the file system's own order, which callers that compare whole
    // lists can't rely on.
    std::ranges::sort(names);
    return names;
}

// Empties a folder before removing it, since RemoveDirectoryW takes only empty ones. The recursive
// calls pass paths that are already extended through extended_path again. A root that isn't there
// is left at once, so a second call does no harm.
void remove_tree(const fs::path& root) {
    const std::wstring path = extended_path(root);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    // A link to a folder goes itself, never what it leads to.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        WIN32_FIND_DATAW data{};
        const HANDLE listing = FindFirstFileW((path + L"\\*").c_str(), &data);
        if (listing != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = data.cFileName;
                if (name != L"." && name != L"..")
                    remove_tree(path + L"\\" + name);
            } while (FindNextFileW(listing, &data));
            // Closed before the folder is removed below, because an open listing holds on to it.
            FindClose(listing);
        }
    }
    // Links to folders carry the directory attribute too and need this call; DeleteFileW refuses
    // them.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        RemoveDirectoryW(path.c_str());
    else
        DeleteFileW(path.c_str());
}

bool make_folder_link(const fs::path& target, const fs::path& link, FolderLink kind,
                      std::string& why) {
    const std::wstring link_path = extended_path(link);
    if (kind == FolderLink::symbolic) {
        // Unprivileged where developer mode is on; relative targets stay relative.
        const DWORD flags = SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2;
        if (!CreateSymbolicLinkW(link_path.c_str(), target.c_str(), flags)) {
            why = "CreateSymbolicLinkW: " + last_error();
            return false;
        }
    } else {
        // A junction stores a full path, so a relative target is joined to the link's folder
        // first: ..\other for a link in in\sub starts from in\sub.
        const std::wstring target_path =
            extended_path(target.is_absolute() ? target : link.parent_path() / target);
        // A junction begins as an ordinary empty folder, which the reparse data then turns into a
        // mount point.
        if (!CreateDirectoryW(link_path.c_str(), nullptr)) {
            why = "CreateDirectoryW: " + last_error();
            return false;
        }
        // Backup semantics let CreateFileW open a folder at all, and the reparse flag opens the
        // folder itself, not what it might lead to.
        const HANDLE folder =
            CreateFileW(link_path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        std::vector<std::byte> data = mount_point_data(target_path);
        DWORD returned = 0;
        const bool made =
            folder != INVALID_HANDLE_VALUE &&
            DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, data.data(),
                            static_cast<DWORD>(data.size()), nullptr, 0, &returned, nullptr);
        // The error text is taken before CloseHandle, which could change the last error.
        why = made ? "" : "FSCTL_SET_REPARSE_POINT: " + last_error();
        if (folder != INVALID_HANDLE_VALUE)
            CloseHandle(folder);
        if (!made) {
            // Takes the plain folder away again, so that a failed attempt leaves nothing in the
            // tree.
            RemoveDirectoryW(link_path.c_str());
            return false;
        }
    }
    const DWORD attributes = GetFileAttributesW(link_path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        why = "the system said it made the link, and there is none";
        return false;
    }
    return true;
}

}  // namespace varnelle::test
