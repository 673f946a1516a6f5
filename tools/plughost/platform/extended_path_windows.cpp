// SPDX-License-Identifier: MIT
#include "platform/extended_path_windows.h"

#include <windows.h>

#include <algorithm>
#include <string_view>

namespace varnelle::plughost {
namespace {

bool is_drive_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// What the system makes of a path it completes itself: the current folder, or a drive's.
std::wstring full_path_of(const wchar_t* path) {
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        // The length without the terminating zero, or, when the buffer is short, the size needed.
        const DWORD length =
            GetFullPathNameW(path, static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0)
            return path;
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length);
    }
}

// The units of an absolute path ("C:..." or "\\server\share...") that ".." never climbs above.
std::size_t root_length(std::wstring_view path) {
    if (!path.starts_with(L"\\\\"))
        return 2;
    const std::size_t server_end = path.find(L'\\', 2);
    if (server_end == std::wstring_view::npos)
        return path.size();
    return std::min(path.size(), path.find(L'\\', server_end + 1));
}

}  // namespace

std::wstring extended_path(const std::filesystem::path& path) {
    std::wstring text = path.native();
    std::ranges::replace(text, L'/', L'\\');
    if (text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\"))
        return text;

    // Where the names go: an absolute beginning, and the units of `text` it stands for.
    std::wstring result;
    std::size_t at = 0;
    if (text.size() >= 2 && is_drive_letter(text[0]) && text[1] == L':') {
        const bool rooted = text.size() >= 3 && text[2] == L'\\';
        // Without a backslash, "D:x" is relative to that drive's current folder.
        result = rooted ? text.substr(0, 2) : full_path_of(text.substr(0, 2).c_str());
        at = 2;
    } else if (text.starts_with(L"\\\\")) {
        at = root_length(text);
        result = text.substr(0, at);
    } else if (text.starts_with(L"\\")) {
        result = full_path_of(L"\\").substr(0, 2);  // the current drive
    } else {
        result = full_path_of(L".");
    }
    while (result.size() > 2 && result.back() == L'\\')
        result.pop_back();
    const std::size_t root = root_length(result);

    while (at < text.size()) {
        std::size_t end = text.find(L'\\', at);
        if (end == std::wstring::npos)
            end = text.size();
        const std::wstring_view name(text.data() + at, end - at);
        if (name == L"..") {
            const std::size_t cut = result.rfind(L'\\');
            if (cut != std::wstring::npos && cut >= root)
                result.resize(cut);
        } else if (!name.empty() && name != L".") {
            result += L'\\';
            result += name;
        }
        at = end + 1;
    }
    if (result.starts_with(L"\\\\"))
        return L"\\\\?\\UNC" + result.substr(1);
    // A drive's root keeps its backslash: \\?\C: is the volume, not the folder at its root.
    if (result.size() == 2)
        result += L'\\';
    return L"\\\\?\\" + result;
}

}  // namespace varnelle::plughost
