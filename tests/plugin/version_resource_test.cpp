// SPDX-License-Identifier: MIT
// The DLL's version resource, read back as Windows reads it, against the project's version.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "hostlib/module_loader.h"
#include "hostlib/wide_text.h"

namespace varnelle::test {
namespace {

class VersionResourceTest : public ::testing::Test {
protected:
    // Asks for the size first, then reads the whole resource into a buffer of that size. A fatal
    // failure here keeps the test body from running, so the tests can count on a filled buffer.
    void SetUp() override {
        const std::filesystem::path path = host::module_beside_program();
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        ASSERT_NE(size, 0u) << path << " has no version resource";
        data_.resize(size);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data_.data()));
    }

    // A value of the U.S. English, Unicode string table; empty when absent.
    std::string text(const std::string& name) {
        const std::wstring key = L"\\StringFileInfo\\040904B0\\" + host::wide_from_utf8(name);
        wchar_t* value = nullptr;
        UINT length = 0;
        // The value pointer leads into data_ and is not a separate allocation, so there is nothing
        // to free. The text is converted into a string of its own before returning.
        if (!VerQueryValueW(data_.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) ||
            value == nullptr || length == 0) {
            return {};
        }
        return host::utf8_from_wide(value);
    }

    // Pointers from VerQueryValueW point into this buffer, so it must not be resized while one is
    // in use.
    std::vector<char> data_;
};

TEST_F(VersionResourceTest, NumbersAreTheProjectVersion) {
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root path selects the fixed, language-independent block, whose length is given in bytes,
    // so it can be checked against the structure size before any field is read.
    ASSERT_TRUE(VerQueryValueW(data_.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ(std::sscanf(VARNELLE_PROJECT_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
    // Each 32-bit word packs two 16-bit parts. Version 1.2.3 would give high 0x00010002 and low
    // 0x00030000, the fourth part being zero.
    const DWORD high = (major << 16) | minor;
    const DWORD low = patch << 16;
    EXPECT_EQ(fixed->dwFileVersionMS, high);
    EXPECT_EQ(fixed->dwFileVersionLS, low);
    EXPECT_EQ(fixed->dwProductVersionMS, high);
    EXPECT_EQ(fixed->dwProductVersionLS, low);
}

TEST_F(VersionResourceTest, TextsNameTheModuleAndItsVersion) {
    // A missing entry comes back as an empty string, so it fails as a mismatch in these
    // comparisons. The description's wording is left free; it only has to be present.
    EXPECT_EQ(text("FileVersion"), VARNELLE_PROJECT_VERSION);
    EXPECT_EQ(text("ProductVersion"), VARNELLE_PROJECT_VERSION);
    EXPECT_EQ(text("ProductName"), "Varnelle");
    EXPECT_EQ(text("OriginalFilename"), "varnelle.dll");
    EXPECT_EQ(text("InternalName"), "varnelle");
    EXPECT_NE(text("FileDescription"), "");
    const std::string copyright = text("LegalCopyright");
    EXPECT_NE(copyright.find("the varnelle authors"), std::string::npos) << copyright;
    EXPECT_NE(copyright.find("MIT"), std::string::npos) << copyright;
}

}  // namespace
}  // namespace varnelle::test
