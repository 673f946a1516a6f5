// SPDX-License-Identifier: MIT
#include "reference/gif_reference.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace varnelle::test {
namespace {

// giflib calls this with each piece of encoded output. UserData is the string given to EGifOpen,
// and returning the full size reports that the piece was taken whole; a smaller count would be a
// write error.
int reference_gif_write(GifFileType* gif, const GifByteType* data, int size) {
    static_cast<std::string*>(gif->UserData)
        ->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
    return size;
}

// The read position in a file held in memory. It keeps a reference, so the string must outlive the
// decoder that reads through it.
struct GifMemory {
    const std::string& file;
    std::size_t at = 0;
};
// Hands over at most what is left, so the position never passes the end. At the end it returns 0,
// which giflib sees as a short read.
int reference_gif_read(GifFileType* gif, GifByteType* out, int size) {
    auto& memory = *static_cast<GifMemory*>(gif->UserData);
    const std::size_t take =
        std::min(static_cast<std::size_t>(size), memory.file.size() - memory.at);
    std::memcpy(out, memory.file.data() + memory.at, take);
    memory.at += take;
    return static_cast<int>(take);
}

using ColorMap = std::unique_ptr<ColorMapObject, decltype(&GifFreeMapObject)>;
// An empty list gives a null map, which giflib takes as "no colour map". Alpha is dropped, as a
// GIF map has only red, green and blue.
ColorMap gif_map(const std::vector<Bgra>& colors) {
    if (colors.empty())
        return {nullptr, &GifFreeMapObject};
    std::vector<GifColorType> entries;
    for (const Bgra& color : colors)
        entries.push_back({color.red, color.green, color.blue});
    // giflib copies the entries, so the vector may go. It returns null for 3 colours, say, but not
    // for 4.
    ColorMap map(GifMakeMapObject(static_cast<int>(entries.size()), entries.data()),
                 &GifFreeMapObject);
    if (!map)
        throw std::runtime_error("GIF colour map of other than a power of 2 entries");
    return map;
}

}  // namespace

std::string reference_gif(int width, int height, const std::vector<Bgra>& global_map,
                          const std::vector<GifFrame>& frames) {
    std::string file;
    int error = 0;
    GifFileType* gif = EGifOpen(&file, &reference_gif_write, &error);
    if (gif == nullptr)
        throw std::runtime_error(GifErrorString(error));
    // Turns a giflib error into an exception. The reason is read first, because closing the
    // encoder frees the struct that holds the error code.
    const auto check = [&](int result) {
        if (result == GIF_ERROR) {
            const std::string reason = GifErrorString(gif->Error);
            EGifCloseFile(gif, &error);
            throw std::runtime_error(reason);
        }
    };
    // Selects GIF89a, which the Graphics Control Extension needs. It must come before the screen
    // descriptor, since the version is written along with that.
    EGifSetGifVersion(gif, true);
    const ColorMap global = gif_map(global_map);
    check(EGifPutScreenDesc(gif, width, height, 8, 0, global.get()));
    for (const GifFrame& frame : frames) {
        if (frame.transparent >= 0) {
            // An extension applies to the image after it, so it is written before that image's
            // descriptor. The delay of 10 is in hundredths of a second.
            GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 10, frame.transparent};
            GifByteType extension[4];
            EGifGCBToExtension(&control, extension);
            check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension));
        }
        const ColorMap local = gif_map(frame.local_map);
        // giflib's encoder forgets, without freeing it, the last image's local map when the next
        // has none.
        if (!local && gif->Image.ColorMap != nullptr) {
            GifFreeMapObject(gif->Image.ColorMap);
            gif->Image.ColorMap = nullptr;
        }
        check(EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height,
                               frame.interlaced, local.get()));
        // The encoder takes the rows in the order they are stored.
        std::vector<int> rows;
        if (frame.interlaced) {
            // The four passes of GIF interlacing as first row and step. A height of 10 gives rows
            // 0 8, then 4, then 2 6, then 1 3 5 7 9.
            for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
                for (int y = start; y < frame.height; y += step)
                    rows.push_back(y);
            }
        } else {
            for (int y = 0; y < frame.height; ++y)
                rows.push_back(y);
        }
        std::vector<GifPixelType> line(static_cast<std::size_t>(frame.width));
        for (const int y : rows) {
            // The indices stay in top-to-bottom order even for an interlaced frame; only the order
            // of the rows changes. The copy is needed because giflib takes a line it may write to.
            std::copy_n(frame.indices.begin() + static_cast<std::ptrdiff_t>(y) * frame.width,
                        frame.width, line.begin());
            check(EGifPutLine(gif, line.data(), frame.width));
        }
    }
    // Closing writes the GIF's trailer, so the string is complete only after this.
    if (EGifCloseFile(gif, &error) == GIF_ERROR)
        throw std::runtime_error(GifErrorString(error));
    return file;
}

std::vector<Bgra> reference_gif_pixels(const std::string& file) {
    GifMemory memory{file};
    int error = 0;
    const std::unique_ptr<GifFileType, void (*)(GifFileType*)> gif(
        DGifOpen(&memory, &reference_gif_read, &error), [](GifFileType* g) {
            int ignored = 0;
            DGifCloseFile(g, &ignored);
        });
    if (!gif)
        throw std::runtime_error(GifErrorString(error));
    // The whole-file reader also undoes interlacing, so the raster below is read from top to
    // bottom.
    if (DGifSlurp(gif.get()) == GIF_ERROR || gif->ImageCount == 0)
        throw std::runtime_error(GifErrorString(gif->Error));
    const SavedImage& image = gif->SavedImages[0];
    const GifImageDesc& desc = image.ImageDesc;
    // An image's local map takes the place of the global one; with neither, the map is null and
    // handled per pixel.
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    GraphicsControlBlock control{};
    // Set first because the call below leaves the block alone when the image has no such
    // extension. The zero from the initialiser would make index 0 transparent.
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif.get(), 0, &control);
    std::vector<Bgra> pixels(static_cast<std::size_t>(gif->SWidth) * gif->SHeight, Bgra{});
    // Clips an image that reaches past the right or bottom edge: on a screen 4 wide, an image at
    // left 3 and 5 wide draws only its first column.
    for (int y = 0; y < desc.Height && desc.Top + y < gif->SHeight; ++y) {
        for (int x = 0; x < desc.Width && desc.Left + x < gif->SWidth; ++x) {
            const int index = image.RasterBits[static_cast<std::size_t>(y) * desc.Width + x];
            Bgra& pixel =
                pixels[static_cast<std::size_t>(desc.Top + y) * gif->SWidth + desc.Left + x];
            // Tested before the map's range, so a transparent index past the end of the map is
            // still transparent.
            if (index == control.TransparentColor)
                pixel = Bgra{};
            else if (map == nullptr || index >= map->ColorCount)
                pixel = Bgra{0, 0, 0, 255};
            else
                pixel = {map->Colors[index].Blue, map->Colors[index].Green, map->Colors[index].Red,
                         255};
        }
    }
    return pixels;
}

}  // namespace varnelle::test
