// SPDX-License-Identifier: MIT
// plughost's promises where Windows differs: names compared without case and with either slash,
// replacing a file that exists, and file names in any script.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "image_fixtures.h"
#include "platform/path_text.h"
#include "run_plughost.h"

namespace varnelle::test {
namespace {

namespace fs = std::filesystem;
using plughost::path_from_utf8;
using plughost::utf8_of;
using WindowsSafetyTest = ScratchFolderTest;

// The closing chunk of every whole PNG file: its length, type and CRC.
const std::string kPngEnd("\0\0\0\0IEND\xAE\x42\x60\x82", 12);

std::string with_forward_slashes(std::string path) {
    std::ranges::replace(path, '\\', '/');
    return path;
}

TEST_F(WindowsSafetyTest, OutputThatIsTheInputByAnotherSpellingIsRefused) {
    fs::create_directories(dir_ / "sub");
    const fs::path input = dir_ / "in.png";
    write_png_file(input, noise_image(8, 8, 4));
    const std::string before = file_bytes(input);
    const std::string folder = utf8_of(dir_);
    const std::string spellings[] = {
        folder + "\\IN.PNG",
        folder + "\\In.Png",
        folder + "\\sub\\..\\in.png",
        folder + "\\SUB\\..\\.\\IN.png",
        with_forward_slashes(folder + "\\in.png"),
        with_forward_slashes(folder + "\\sub\\..\\IN.PNG"),
    };
    for (const std::string& output : spellings) {
        const RunResult run = run_plughost({"apply", utf8_of(input), output}, dir_);
        EXPECT_EQ(run.exit_code, 1) << output;
        EXPECT_TRUE(contains(run.err, "refusing to write over it")) << output << ": " << run.err;
        EXPECT_EQ(file_bytes(input), before) << output;
        EXPECT_EQ(folder_listing(dir_), (std::vector<std::string>{"in.png", "sub"})) << output;
    }
}

// Two outputs that differ only in case are one file: the second must not replace the first, also
// when neither existed before the batch.
TEST_F(WindowsSafetyTest, OutputsThatDifferOnlyInCaseAreOneFile) {
    fs::create_directories(dir_ / "x");
    fs::create_directories(dir_ / "y");
    write_png_file(dir_ / "x" / "photo.png", noise_image(4, 4, 6));
    write_png_file(dir_ / "y" / "PHOTO.png", noise_image(4, 4, 7));
    const RunResult run =
        run_plughost({"apply", utf8_of(dir_ / "x" / "photo.png"), utf8_of(dir_ / "y" / "PHOTO.png"),
                      "--out-dir", utf8_of(dir_ / "out")},
                     dir_);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(contains(run.err, "already written")) << run.err;
    EXPECT_EQ(folder_listing(dir_ / "out"), std::vector<std::string>{"photo.png"});
}

// msvcrt's rename refuses an existing target, and deleting it first would leave a moment with no
// output at all. A reader that keeps opening the output while it is replaced, again and again,
// must find the old file or a whole new one every time; and its opening the file must not make
// the replacement fail.
TEST_F(WindowsSafetyTest, ReplacedOutputIsNeverMissingOrPartial) {
    fs::create_directories(dir_ / "out");
    write_png_file(dir_ / "in.png", noise_image(300, 200, 8));
    const fs::path output = dir_ / "out" / "result.png";
    const std::string old_bytes = "the old result";
    write_bytes(output, old_bytes);

    std::atomic<bool> done{false};
    std::vector<std::string> faults;
    int reads = 0;
    std::thread reader([&] {
        while (!done) {
            // Shared every way, so that the reader never stands in the rename's way.
            const HANDLE file = CreateFileW(output.c_str(), GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE) {
                if (GetLastError() == ERROR_FILE_NOT_FOUND)
                    faults.push_back("missing");
                continue;
            }
            std::string bytes;
            char chunk[1 << 16];
            DWORD count = 0;
            while (ReadFile(file, chunk, sizeof chunk, &count, nullptr) && count > 0)
                bytes.append(chunk, count);
            CloseHandle(file);
            ++reads;
            if (bytes != old_bytes && !bytes.ends_with(kPngEnd))
                faults.push_back("partial, " + std::to_string(bytes.size()) + " bytes");
            Sleep(1);
        }
    });
    for (const char* color : {"#102030", "#C06020", "#FFFFFF", "#000000", "#704214"}) {
        const RunResult run = run_plughost(
            {"apply", "--color", color, utf8_of(dir_ / "in.png"), utf8_of(output)}, dir_);
        EXPECT_EQ(run.exit_code, 0) << run.err;
    }
    done = true;
    reader.join();
    EXPECT_EQ(faults, std::vector<std::string>{}) << "in " << reads << " reads";
    EXPECT_GT(reads, 0);
    EXPECT_EQ(read_image_file(output).width, 300);
    EXPECT_EQ(folder_listing(dir_ / "out"), std::vector<std::string>{"result.png"});
}

// Cyrillic, CJK and a space: none of it is in any one ANSI code page with the others.
TEST_F(WindowsSafetyTest, NamesInAnyScriptRoundTrip) {
    const std::string name = "фото 照片.png";
    const fs::path in_folder = dir_ / path_from_utf8("вход 入力");
    fs::create_directories(in_folder);
    write_png_file(in_folder / path_from_utf8(name), make_image(1, 1, {kGrey128}));
    const std::string input = utf8_of(in_folder / path_from_utf8(name));
    const std::vector<Bgra> chosen_color{{20, 66, 112, 255}};

    const fs::path single = dir_ / path_from_utf8("結果 результат.png");
    const RunResult one = run_plughost({"apply", input, utf8_of(single)}, dir_);
    ASSERT_EQ(one.exit_code, 0) << one.err;
    EXPECT_EQ(pixels_of(read_image_file(single)), chosen_color);

    const fs::path out_dir = dir_ / path_from_utf8("выход 出力");
    const std::string missing = utf8_of(in_folder / path_from_utf8("нет 无.png"));
    const RunResult many =
        run_plughost({"apply", input, missing, "--out-dir", utf8_of(out_dir)}, dir_);
    EXPECT_EQ(many.exit_code, 1);
    EXPECT_EQ(folder_listing(out_dir), std::vector<std::string>{name});
    EXPECT_EQ(pixels_of(read_image_file(out_dir / path_from_utf8(name))), chosen_color);
    // Messages name files in UTF-8.
    EXPECT_TRUE(contains(many.err, "plughost: " + missing + ": cannot open")) << many.err;
}

}  // namespace
}  // namespace varnelle::test
