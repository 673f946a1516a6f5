// SPDX-License-Identifier: MIT
// Writes each reader's decompression bomb (tests/plughost/bomb_files.h) of WIDTH x HEIGHT pixels
// into FOLDER, for scripts/bench-bombs.sh to measure what plughost holds while it refuses them, or
// decodes them with the budget raised.
// Usage: make_bombs FOLDER WIDTH HEIGHT
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bomb_files.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_bombs FOLDER WIDTH HEIGHT\n");
        return 2;
    }
    const std::filesystem::path folder(argv[1]);
    const auto width = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const auto height = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
    std::filesystem::create_directories(folder);
    constexpr const char* kExtension[] = {"png", "jpg", "webp", "webp", "bmp",
                                          "gif", "tif", "heic", "avif"};
    std::size_t i = 0;
    for (const varnelle::test::Bomb& bomb : varnelle::test::bombs()) {
        const std::string bytes = bomb.make(width, height);
        const auto path = folder / (std::string(bomb.name) + "." + kExtension[i++]);
        std::ofstream(path, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::printf("%s %zu\n", path.filename().string().c_str(), bytes.size());
    }
    return 0;
}
