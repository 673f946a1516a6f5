// SPDX-License-Identifier: MIT
// libjpeg reports errors by longjmp (jpeg_error.h). The calls that can fail sit in a function that
// holds no object with a destructor, so that the jump skips nothing that needs cleaning up.
#include <string>

#include "jpeg_codec.h"
#include "jpeg_error.h"

namespace varnelle::plughost {
namespace {

// A marker segment holds at most 65533 bytes after its length field; an ICC profile is split into
// at most 255 of them, each also holding "ICC_PROFILE\0" and two numbering bytes.
constexpr std::size_t kMaxSegmentBytes = 65533;
constexpr std::size_t kMaxProfileBytes = 255 * (kMaxSegmentBytes - 14);

struct Segments {
    const std::string* exif;  // "Exif\0\0" and the record, or empty
    const std::string* icc;
};

bool encode(j_compress_ptr info, JpegError* error, std::FILE* file, const Image* image,
            int quality, Segments segments) {
    if (setjmp(error->jump))
        return false;
    jpeg_create_compress(info);
    jpeg_stdio_dest(info, file);
    info->image_width = static_cast<JDIMENSION>(image->width);
    info->image_height = static_cast<JDIMENSION>(image->height);
    info->input_components = 4;
    info->in_color_space = JCS_EXT_BGRA;
    jpeg_set_defaults(info);
    jpeg_set_quality(info, quality, TRUE);
    // TurboJPEG's choice, which this encoder replaced: the accurate integer transform only at
    // quality 96 and above, where its precision shows.
    info->dct_method = quality >= 96 ? JDCT_ISLOW : JDCT_IFAST;
    // 4:2:0: the colour planes at half the width and half the height of the brightness plane.
    info->comp_info[0].h_samp_factor = 2;
    info->comp_info[0].v_samp_factor = 2;
    for (int c = 1; c < 3; ++c) {
        info->comp_info[c].h_samp_factor = 1;
        info->comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(info, TRUE);
    if (!segments.exif->empty()) {
        jpeg_write_marker(info, JPEG_APP0 + 1,
                          reinterpret_cast<const JOCTET*>(segments.exif->data()),
                          static_cast<unsigned int>(segments.exif->size()));
    }
    if (!segments.icc->empty()) {
        jpeg_write_icc_profile(info, reinterpret_cast<const JOCTET*>(segments.icc->data()),
                               static_cast<unsigned int>(segments.icc->size()));
    }
    JSAMPROW rows[16];
    while (info->next_scanline < info->image_height) {
        const JDIMENSION first = info->next_scanline;
        JDIMENSION count = info->image_height - first;
        if (count > 16)
            count = 16;
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = image->pixels.get() + (first + i) * image->stride();
        jpeg_write_scanlines(info, rows, count);
    }
    jpeg_finish_compress(info);
    return true;
}

class Compressor {
public:
    Compressor() { info.err = install_jpeg_error(error); }
    ~Compressor() { jpeg_destroy_compress(&info); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    JpegError error;
    jpeg_compress_struct info{};
};

}  // namespace

void write_jpeg(std::FILE* file, const Image& image, int quality, const ImageMetadata& metadata) {
    std::string exif;
    if (!metadata.exif.empty() && 6 + metadata.exif.size() <= kMaxSegmentBytes)
        exif = std::string("Exif\0\0", 6) + metadata.exif;
    const std::string no_profile;
    const std::string& icc = metadata.icc.size() <= kMaxProfileBytes ? metadata.icc : no_profile;
    Compressor jpeg;
    if (!encode(&jpeg.info, &jpeg.error, file, &image, quality, {&exif, &icc}))
        throw FileError(std::string("cannot write JPEG: ") + jpeg.error.message);
}

}  // namespace varnelle::plughost
