// SPDX-License-Identifier: MIT
// A path's one spelling on Windows, and the extended form that every call of the program takes.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/extended_path_windows.h"
#include "platform/file_identity.h"

namespace varnelle::test {
namespace {

using plughost::canonical_name;
using plughost::extended_path;

// Checks two spellings of a Windows path: extended_path's absolute form, which keeps odd names
// intact, and canonical_name's upper-case form, which is equal for spellings of one file. Both are
// compared as text, and no test creates the files it names. The current folder is read at run time
// to build the results expected for relative paths.
std::wstring current_folder() {
    std::wstring folder(32768, L'\0');
    // On success the call returns the length without the closing null, so the resize cuts the
    // buffer to the text.
    folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
    // The cases add their own backslash. Stopping at three characters keeps "C:\" from becoming
    // "C:", which is no longer a root.
    while (folder.size() > 3 && folder.back() == L'\\')
        folder.pop_back();
    return folder;
}

TEST(ExtendedPathTest, IsAbsoluteWithEveryNameAsSpelt) {
    // Relative cases expect the whole folder in front, while "\a.png" expects only its first two
    // characters, such as "C:".
    const std::wstring here = current_folder();
    const struct {
        const wchar_t* path;
        std::wstring extended;
    } cases[] = {
        {L"C:\\photos\\a.png", L"\\\\?\\C:\\photos\\a.png"},
        {L"C:/photos/./sub/../a.png", L"\\\\?\\C:\\photos\\a.png"},
        {L"C:\\photos\\..\\..\\..\\a.png", L"\\\\?\\C:\\a.png"},  // never above the root
        {L"C:\\photos\\", L"\\\\?\\C:\\photos"},
        {L"C:\\", L"\\\\?\\C:\\"},
        {L"C:\\..", L"\\\\?\\C:\\"},
        // Names the short form would take as devices, or cut.
        {L"C:\\photos\\nul.png", L"\\\\?\\C:\\photos\\nul.png"},
        {L"C:\\photos\\CON", L"\\\\?\\C:\\photos\\CON"},
        {L"C:\\photos\\a.png.", L"\\\\?\\C:\\photos\\a.png."},
        {L"C:\\photos\\a.png ", L"\\\\?\\C:\\photos\\a.png "},
        {L"\\\\server\\share\\a.png", L"\\\\?\\UNC\\server\\share\\a.png"},
        {L"//server/share/x/../../a.png", L"\\\\?\\UNC\\server\\share\\a.png"},
        {L"\\\\?\\C:\\as\\it\\is", L"\\\\?\\C:\\as\\it\\is"},
        {L"\\\\.\\pipe\\p", L"\\\\.\\pipe\\p"},
        {L"a.png", L"\\\\?\\" + here + L"\\a.png"},
        {L".\\sub\\..\\a.png", L"\\\\?\\" + here + L"\\a.png"},
        {L"\\a.png", L"\\\\?\\" + here.substr(0, 2) + L"\\a.png"},
    };
    // Going through std::filesystem::path turns the wide text into a narrow string that the
    // failure message can print.
    for (const auto& c : cases)
        EXPECT_EQ(extended_path(c.path), c.extended) << std::filesystem::path(c.path).string();
}

// The path has 3 + 2000 * 7 + 5 = 14008 characters, against a MAX_PATH of 260.
TEST(ExtendedPathTest, TakesPathsFarBeyondMaxPath) {
    std::wstring path = L"C:\\";
    for (int i = 0; i < 2000; ++i)
        path += L"folder\\";
    path += L"a.png";
    EXPECT_EQ(extended_path(path), L"\\\\?\\" + path);
}

// Spellings of one file give one name; other files, other names, whatever the short form would
// make of them.
TEST(CanonicalNameTest, IsOneForEachFile) {
    // These differ in letter case, slash direction, dot parts and the extended prefix, none of
    // which may change the name.
    const wchar_t* const same[] = {L"C:\\Photos\\A.png", L"c:/photos/a.PNG",
                                   L"C:\\photos\\sub\\..\\.\\a.png", L"\\\\?\\C:\\PHOTOS\\a.png"};
    for (const wchar_t* spelling : same) {
        EXPECT_EQ(canonical_name(spelling), canonical_name(same[0]))
            << std::filesystem::path(spelling).string();
    }
    // Equality alone would also hold if every path gave the same wrong name, so these two pin the
    // exact text.
    EXPECT_EQ(canonical_name(L"C:\\photos\\a.png").native(), L"C:\\PHOTOS\\A.PNG");
    EXPECT_EQ(canonical_name(L"\\\\server\\share\\a.png").native(), L"\\\\SERVER\\SHARE\\A.PNG");
    // Each pair could fall together if a device name were recognised or a trailing dot dropped.
    const wchar_t* const apart[][2] = {
        {L"C:\\x\\nul.png", L"C:\\y\\nul.png"},
        {L"C:\\x\\con.png", L"C:\\x\\con.jpg"},
        {L"C:\\x\\a.png.", L"C:\\x\\a.png"},
    };
    for (const auto& pair : apart) {
        EXPECT_NE(canonical_name(pair[0]), canonical_name(pair[1]))
            << std::filesystem::path(pair[0]).string();
    }
}

}  // namespace
}  // namespace varnelle::test
