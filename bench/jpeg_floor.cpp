// SPDX-License-Identifier: MIT
// The floor for plughost's JPEG to JPEG: TurboJPEG decoding a file into BGRA and encoding it again
// at quality 90, 4:2:0, with no filter and nothing else. scripts/bench-host.sh times it beside
// plughost on the same file.
//
// Usage: jpeg_floor INPUT.jpg OUTPUT.jpg
#include <turbojpeg.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: jpeg_floor INPUT.jpg OUTPUT.jpg\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    tjhandle decoder = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(decoder, file.data(), file.size(), &width, &height, &subsampling,
                            &colorspace) != 0) {
        std::fprintf(stderr, "jpeg_floor: %s\n", tjGetErrorStr2(decoder));
        return 1;
    }
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 4);
    if (tjDecompress2(decoder, file.data(), file.size(), pixels.data(), width, 0, height, TJPF_BGRA,
                      0) != 0) {
        std::fprintf(stderr, "jpeg_floor: %s\n", tjGetErrorStr2(decoder));
        return 1;
    }
    tjDestroy(decoder);
    tjhandle encoder = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(encoder, pixels.data(), width, 0, height, TJPF_BGRA, &out, &size, TJSAMP_420,
                    90, 0) != 0) {
        std::fprintf(stderr, "jpeg_floor: %s\n", tjGetErrorStr2(encoder));
        return 1;
    }
    std::FILE* output = std::fopen(argv[2], "wb");
    const bool written =
        output != nullptr && std::fwrite(out, 1, size, output) == size && std::fclose(output) == 0;
    tjFree(out);
    tjDestroy(encoder);
    return written ? 0 : 1;
}
