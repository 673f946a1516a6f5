// SPDX-License-Identifier: MIT
// The floor for plughost's GIF to PNG: giflib decoding a file's first image row by row into BGRA
// through its colour map, and libpng encoding it as plughost's PNG writer would, with no filter
// and nothing else. scripts/bench-host.sh times it beside plughost on the same file.
//
// Usage: gif_floor INPUT.gif OUTPUT.png
#include <gif_lib.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "png_floor_write.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: gif_floor INPUT.gif OUTPUT.png\n");
        return 2;
    }
    int error = 0;
    GifFileType* gif = DGifOpenFileName(argv[1], &error);
    if (gif == nullptr) {
        std::fprintf(stderr, "gif_floor: %s\n", GifErrorString(error));
        return 1;
    }
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    do {
        if (DGifGetRecordType(gif, &record) == GIF_ERROR)
            break;
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            DGifGetExtension(gif, &code, &block);
            while (block != nullptr)
                DGifGetExtensionNext(gif, &block);
        }
    } while (record != IMAGE_DESC_RECORD_TYPE && record != TERMINATE_RECORD_TYPE);
    if (record != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) == GIF_ERROR) {
        std::fprintf(stderr, "gif_floor: %s\n", GifErrorString(gif->Error));
        return 1;
    }
    // A photograph's single image, covering the screen, not interlaced, opaque.
    const int width = gif->Image.Width, height = gif->Image.Height;
    const ColorMapObject* map =
        gif->Image.ColorMap != nullptr ? gif->Image.ColorMap : gif->SColorMap;
    unsigned char palette[256 * 4] = {};
    for (int i = 0; i < 256; ++i) {
        if (map != nullptr && i < map->ColorCount) {
            palette[i * 4] = map->Colors[i].Blue;
            palette[i * 4 + 1] = map->Colors[i].Green;
            palette[i * 4 + 2] = map->Colors[i].Red;
        }
        palette[i * 4 + 3] = 255;
    }
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    std::vector<GifPixelType> row(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        if (DGifGetLine(gif, row.data(), width) == GIF_ERROR) {
            std::fprintf(stderr, "gif_floor: %s\n", GifErrorString(gif->Error));
            return 1;
        }
        std::uint8_t* out = pixels.data() + static_cast<std::size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x)
            std::memcpy(out + static_cast<std::size_t>(x) * 4, palette + row[x] * 4, 4);
    }
    DGifCloseFile(gif, &error);
    return write_png_floor(argv[2], pixels.data(), width, height) ? 0 : 1;
}
