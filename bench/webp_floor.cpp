// SPDX-License-Identifier: MIT
// The floor for plughost's WebP to PNG: libwebp decoding a file into BGRA in one call, and libpng
// encoding it as plughost's PNG writer would, with no filter and nothing else.
// scripts/bench-host.sh times it beside plughost on the same file.
//
// Usage: webp_floor INPUT.webp OUTPUT.png
#include <webp/decode.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "png_floor_write.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: webp_floor INPUT.webp OUTPUT.png\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    int width = 0, height = 0;
    std::uint8_t* pixels = WebPDecodeBGRA(file.data(), file.size(), &width, &height);
    if (pixels == nullptr) {
        std::fprintf(stderr, "webp_floor: not a WebP file libwebp decodes\n");
        return 1;
    }
    const bool written = write_png_floor(argv[2], pixels, width, height);
    WebPFree(pixels);
    return written ? 0 : 1;
}
