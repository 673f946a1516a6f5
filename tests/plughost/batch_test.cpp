// SPDX-License-Identifier: MIT
// A batch on several workers gives what one worker gives: the same files, error lines, summary
// and exit status, with bad files among good ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_fixtures.h"
#include "run_plughost.h"

namespace varnelle::test {
namespace {

namespace fs = std::filesystem;
using BatchTest = ScratchFolderTest;

TEST_F(BatchTest, WorkersGiveTheSameFilesErrorsAndStatusAsOne) {
    const fs::path in = dir_ / "in";
    fs::create_directories(in);
    std::vector<std::string> inputs;
    for (int i = 0; i < 9; ++i) {
        // Sizes vary so that workers finish out of order.
        const auto name = "good" + std::to_string(i) + (i % 3 == 0 ? ".jpg" : ".png");
        const auto image = noise_image(30 + 70 * (i % 4), 20 + 9 * i, 20 + i);
        if (i % 3 == 0)
            write_jpeg_file(in / name, image);
        else
            write_png_file(in / name, image);
        inputs.push_back((in / name).string());
        if (i == 2 || i == 5) {
            const std::string good = file_bytes(in / name);
            const auto bad = "bad" + std::to_string(i) + ".png";
            write_bytes(in / bad, good.substr(0, good.size() * 2 / 3));
            inputs.push_back((in / bad).string());
        }
    }
    inputs.push_back((in / "missing.jpg").string());
    // Same name as an earlier input from another folder: refused as already written.
    fs::create_directories(dir_ / "other");
    write_png_file(dir_ / "other" / "good1.png", noise_image(8, 8, 40));
    inputs.push_back((dir_ / "other" / "good1.png").string());

    struct Result {
        RunResult run;
        std::vector<std::string> listing;
        std::vector<std::string> contents;
    };
    // Every run writes into the same folder, so that the error lines name the same paths.
    const fs::path out = dir_ / "out";
    auto run_with = [&](const std::string& jobs) {
        std::vector<std::string> args{"apply", "--jobs", jobs};
        args.insert(args.end(), inputs.begin(), inputs.end());
        args.insert(args.end(), {"--out-dir", out.string()});
        Result result{run_plughost(args, dir_), folder_listing(out), {}};
        for (const std::string& name : result.listing)
            result.contents.push_back(file_bytes(out / name));
        fs::remove_all(out);
        return result;
    };
    const Result one = run_with("1");
    EXPECT_EQ(one.run.exit_code, 1);
    EXPECT_EQ(summary_counts(one.run.out), "13 files: 9 filtered, 4 failed") << one.run.out;
    EXPECT_EQ(std::count(one.run.err.begin(), one.run.err.end(), '\n'), 4) << one.run.err;
    for (const std::string jobs : {"2", "3", "16"}) {
        const Result many = run_with(jobs);
        SCOPED_TRACE("--jobs " + jobs);
        EXPECT_EQ(many.run.exit_code, one.run.exit_code);
        EXPECT_EQ(many.run.err, one.run.err);
        EXPECT_EQ(summary_counts(many.run.out), summary_counts(one.run.out));
        EXPECT_EQ(many.listing, one.listing);
        EXPECT_TRUE(many.contents == one.contents) << "output bytes differ";
    }
}

}  // namespace
}  // namespace varnelle::test
