// SPDX-License-Identifier: MIT
// libjpeg reports errors by longjmp (jpeg_error.h). The calls that can fail sit in functions that
// hold no object with a destructor, so that the jump skips nothing that needs cleaning up.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "jpeg_codec.h"
#include "jpeg_error.h"

namespace varnelle::plughost {
namespace {

// As many scans as any real progressive file has, and far fewer than a crafted one can hold:
// each scan is a pass over the whole image.
constexpr int kMaxScans = 500;
// The length is given because the text contains zero bytes: without it the view would end after
// the four letters of Exif.
constexpr std::string_view kExifPrefix("Exif\0\0", 6);
constexpr std::string_view kIccPrefix("ICC_PROFILE\0", 12);

// libjpeg calls this through a C function pointer while it decodes. Scan 500 passes, scan 501 ends
// the decoding.
extern "C" void plughost_jpeg_scans(j_common_ptr info) {
    const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > kMaxScans) {
        // The cast holds only while info->err points to the start of the JpegError that
        // Decompressor installed.
        auto* error = reinterpret_cast<JpegError*>(info->err);
        std::snprintf(error->message, sizeof error->message,
                      "progressive JPEG with more than %d scans", kMaxScans);
        // Lands in the setjmp of read_header or read_pixels, whichever is running.
        std::longjmp(error->jump, 1);
    }
}

bool read_header(j_decompress_ptr info, JpegError* error, jpeg_progress_mgr* progress,
                 const unsigned char* bytes, std::size_t size) {
    // setjmp gives 0 when it is first passed and non-zero when an error jumps back here. It comes
    // first because creating the decompressor can already fail.
    if (setjmp(error->jump))
        return false;
    jpeg_create_decompress(info);
    // libjpeg keeps the pointer and does not copy the bytes, so they must outlive the decoding.
    jpeg_mem_src(info, bytes, static_cast<unsigned long>(size));
    // Markers are dropped unless asked for before the header is read. 0xFFFF is more than a
    // segment can hold, so none is cut.
    jpeg_save_markers(info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(info, JPEG_APP0 + 2, 0xFFFF);
    progress->progress_monitor = plughost_jpeg_scans;
    info->progress = progress;
    jpeg_read_header(info, TRUE);
    // Must follow jpeg_read_header, which sets its own default, and precede jpeg_start_decompress,
    // which acts on it.
    info->out_color_space = JCS_EXT_BGRA;
    return true;
}

// Needs a header read by read_header, and room for stride times output_height bytes at `pixels`.
// It sets the jump again because the earlier target died when read_header returned.
bool read_pixels(j_decompress_ptr info, JpegError* error, unsigned char* pixels,
                 std::size_t stride, RowObserver* observer) {
    if (setjmp(error->jump))
        return false;
    jpeg_start_decompress(info);
    JSAMPROW rows[16];
    // jpeg_read_scanlines moves output_scanline on and may return fewer rows than asked, so each
    // pass starts from there. If it gives all it is asked for, 40 rows come as 16, 16 and 8.
    while (info->output_scanline < info->output_height) {
        const JDIMENSION first = info->output_scanline;
        JDIMENSION count = info->output_height - first;
        if (count > 16)
            count = 16;
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = pixels + (first + i) * stride;
        const JDIMENSION read = jpeg_read_scanlines(info, rows, count);
        if (observer != nullptr && read > 0)
            observer->rows_done(static_cast<std::int32_t>(first + read));
    }
    // Reads on to the end of the image and can still fail, so it stays under the setjmp.
    jpeg_finish_decompress(info);
    return true;
}

// A view into libjpeg's memory, not a copy.
std::string_view marker_data(const jpeg_saved_marker_ptr marker) {
    return {reinterpret_cast<const char*>(marker->data), marker->data_length};
}

// The APP2 segments of a profile carry its pieces numbered 1 to their count; a profile with a
// piece missing, repeated or numbered beyond the count is left out.
std::string icc_profile(j_decompress_ptr info) {
    std::vector<std::string_view> pieces;
    for (jpeg_saved_marker_ptr m = info->marker_list; m != nullptr; m = m->next) {
        const std::string_view data = marker_data(m);
        if (m->marker != JPEG_APP0 + 2 || !data.starts_with(kIccPrefix) ||
            data.size() < kIccPrefix.size() + 2) {
            continue;
        }
        // After the 12 bytes of the prefix come the piece's number and the count: 2 and 3 mean the
        // second of three, kept in pieces[1].
        const auto number = static_cast<unsigned char>(data[kIccPrefix.size()]);
        const auto count = static_cast<unsigned char>(data[kIccPrefix.size() + 1]);
        // The first segment fixes the count, and later ones must agree. A count of 0 leaves no
        // piece a valid number, so the check below gives up.
        if (pieces.empty())
            pieces.resize(count);
        if (count != pieces.size() || number == 0 || number > count || !pieces[number - 1].empty())
            return {};
        pieces[number - 1] = data.substr(kIccPrefix.size() + 2);
    }
    std::string profile;
    for (const std::string_view piece : pieces) {
        // An empty view is a piece that never came, or one that came without data.
        if (piece.empty())
            return {};
        profile += piece;
    }
    return profile;
}

// Takes the first APP1 segment that has both the prefix and a TIFF start. Others, such as XMP, are
// passed over. The strings are copies, so they outlast the decompressor.
ImageMetadata metadata_of(j_decompress_ptr info) {
    ImageMetadata metadata;
    for (jpeg_saved_marker_ptr m = info->marker_list; m != nullptr; m = m->next) {
        const std::string_view data = marker_data(m);
        if (m->marker == JPEG_APP0 + 1 && data.starts_with(kExifPrefix)) {
            const std::string_view tiff = data.substr(kExifPrefix.size());
            if (tiff.starts_with(std::string_view("II*\0", 4)) ||
                tiff.starts_with(std::string_view("MM\0*", 4))) {
                metadata.exif = tiff;
                break;
            }
        }
    }
    metadata.icc = icc_profile(info);
    return metadata;
}

// Owns the libjpeg state, so that an exception in read_jpeg still frees it. It can't be copied,
// because info points to the error record beside it. As info starts zeroed, destroying it is
// harmless even if creation failed.
class Decompressor {
public:
    Decompressor() { info.err = install_jpeg_error(error); }
    ~Decompressor() { jpeg_destroy_decompress(&info); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    [[noreturn]] void fail() const { throw FileError(std::string("bad JPEG: ") + error.message); }

    JpegError error;
    jpeg_decompress_struct info{};
    jpeg_progress_mgr progress{};
};

}  // namespace

Image read_jpeg(ImageSource& source, RowObserver* observer) {
    // Declared before the decompressor and so destroyed after it, since libjpeg reads straight
    // from these bytes.
    const std::vector<unsigned char> bytes = read_all(source);
    Decompressor jpeg;
    jpeg.error.warnings_fail = true;
    if (!read_header(&jpeg.info, &jpeg.error, &jpeg.progress, bytes.data(), bytes.size()))
        jpeg.fail();
    // No scaling is set, so the output size that read_pixels loops over equals this image size.
    Image image = allocate_image(jpeg.info.image_width, jpeg.info.image_height);
    // Has to come before read_pixels: jpeg_finish_decompress releases the saved markers.
    image.metadata = metadata_of(&jpeg.info);
    if (observer != nullptr)
        observer->begin(image.pixels, image.width, image.height, false);
    CancelUnlessFinished cancel(observer);
    if (!read_pixels(&jpeg.info, &jpeg.error, image.pixels.get(), image.stride(), observer))
        jpeg.fail();
    // Reached only once all rows are decoded; when fail() throws above, the guard is destroyed
    // unreleased.
    cancel.release();
    return image;
}

}  // namespace varnelle::plughost
