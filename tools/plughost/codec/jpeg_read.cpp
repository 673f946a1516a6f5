// SPDX-License-Identifier: MIT
// libjpeg reports errors by longjmp (jpeg_error.h). The calls that can fail sit in functions that
// hold no object with a destructor, so that the jump skips nothing that needs cleaning up.
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/jpeg_codec.h"
#include "codec/jpeg_error.h"
#include "codec/jpeg_pipeline.h"
// After jpeglib.h, which jpeg_error.h brings: ERREXIT, WARNMS and the message codes.
#include <jerror.h>

namespace varnelle::plughost {
namespace {

// As many scans as any real progressive file has, and far fewer than a crafted one can hold:
// each scan is a pass over the whole image.
constexpr int kMaxScans = 500;
constexpr std::string_view kExifPrefix("Exif\0\0", 6);
constexpr std::string_view kIccPrefix("ICC_PROFILE\0", 12);

// A file decoded in several passes (progressive, or one scan per component) keeps every DCT
// coefficient until its pixels are made: 2 bytes each, 1.5 to 3 times the 4 bytes of a BGRA
// pixel. The coefficients go into the pixel buffer itself, above the rows the output reaches
// before it is done with them; what does not fit there gets a buffer of its own.
struct CoefficientArray {
    JDIMENSION blocks_per_row;
    JDIMENSION rows;
    bool pre_zero;
    JBLOCKROW* row_pointers;
};

struct ImageSpace {
    unsigned char* pixels = nullptr;
    std::size_t stride = 0;
    std::size_t height = 0;
    std::array<CoefficientArray, MAX_COMPONENTS> arrays{};
    int array_count = 0;
    // libjpeg's own, for arrays other than these.
    decltype(jpeg_memory_mgr::request_virt_barray) library_request = nullptr;
    decltype(jpeg_memory_mgr::realize_virt_arrays) library_realize = nullptr;
    decltype(jpeg_memory_mgr::access_virt_barray) library_access = nullptr;
};

// libjpeg's source: a buffer filled from the image source. The source's exception cannot pass
// through libjpeg's C frames, so it is kept and libjpeg stopped by its own error exit.
struct Reader {
    jpeg_source_mgr manager;  // first, so that libjpeg's pointer to it is a pointer to this
    ImageSource* in;
    std::exception_ptr failure;
    ImageSpace space;
    std::array<JOCTET, 1 << 16> buffer;
};

Reader* reader_of(j_common_ptr info) { return static_cast<Reader*>(info->client_data); }

extern "C" void plughost_jpeg_source_start(j_decompress_ptr info) {
    info->src->next_input_byte = nullptr;
    info->src->bytes_in_buffer = 0;
}

std::size_t pull(j_decompress_ptr info) {
    auto* reader = reinterpret_cast<Reader*>(info->src);
    try {
        return reader->in->read(reader->buffer);
    } catch (...) {
        reader->failure = std::current_exception();
    }
    // Outside the handler: the jump must not leave a caught exception behind.
    ERREXIT(info, JERR_FILE_READ);
    return 0;
}

extern "C" boolean plughost_jpeg_fill(j_decompress_ptr info) {
    auto* reader = reinterpret_cast<Reader*>(info->src);
    std::size_t got = pull(info);
    if (got == 0) {
        // As libjpeg's own sources do: the file ends where it ends, with a warning.
        WARNMS(info, JWRN_JPEG_EOF);
        reader->buffer[0] = 0xFF;
        reader->buffer[1] = JPEG_EOI;
        got = 2;
    }
    reader->manager.next_input_byte = reader->buffer.data();
    reader->manager.bytes_in_buffer = got;
    return TRUE;
}

extern "C" void plughost_jpeg_skip(j_decompress_ptr info, long count) {
    jpeg_source_mgr* source = info->src;
    if (count <= 0)
        return;
    auto left = static_cast<unsigned long>(count);
    while (left > source->bytes_in_buffer) {
        left -= source->bytes_in_buffer;
        plughost_jpeg_fill(info);
    }
    source->next_input_byte += left;
    source->bytes_in_buffer -= left;
}

extern "C" void plughost_jpeg_source_end(j_decompress_ptr) {}

extern "C" void plughost_jpeg_scans(j_common_ptr info) {
    const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > kMaxScans) {
        auto* error = reinterpret_cast<JpegError*>(info->err);
        std::snprintf(error->message, sizeof error->message,
                      "progressive JPEG with more than %d scans", kMaxScans);
        std::longjmp(error->jump, 1);
    }
}

bool is_ours(const ImageSpace& space, jvirt_barray_ptr array) {
    const auto* ours = reinterpret_cast<const CoefficientArray*>(array);
    return ours >= space.arrays.data() && ours < space.arrays.data() + space.array_count;
}

extern "C" jvirt_barray_ptr plughost_jpeg_request(j_common_ptr info, int pool, boolean pre_zero,
                                                  JDIMENSION blocks_per_row, JDIMENSION rows,
                                                  JDIMENSION max_access) {
    ImageSpace& space = reader_of(info)->space;
    if (pool != JPOOL_IMAGE || space.array_count == MAX_COMPONENTS)
        return space.library_request(info, pool, pre_zero, blocks_per_row, rows, max_access);
    CoefficientArray& array = space.arrays[static_cast<std::size_t>(space.array_count++)];
    array = {blocks_per_row, rows, pre_zero != FALSE, nullptr};
    return reinterpret_cast<jvirt_barray_ptr>(&array);
}

void* allocate(j_common_ptr info, std::size_t size) {
    return info->mem->alloc_large(info, JPOOL_IMAGE, size);
}

// The coefficients of iMCU row r (v_samp_factor block rows of each component) may sit in the pixels
// only where no output row reaches before the decoder has last read them: output rows come after
// the coefficients they are made from, and block smoothing also reads the two iMCU rows above the
// one it makes.
extern "C" void plughost_jpeg_realize(j_common_ptr info) {
    ImageSpace& space = reader_of(info)->space;
    space.library_realize(info);
    if (space.array_count == 0)
        return;
    const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    const std::size_t imcu_rows = decompress->total_iMCU_rows;
    // Laid out per iMCU row only when the arrays are the coefficient controller's, one per
    // component in order; otherwise all in a buffer of their own.
    bool by_imcu_row = space.array_count == decompress->num_components;
    std::array<std::size_t, MAX_COMPONENTS> block_rows{};  // per iMCU row
    std::size_t row_bytes = 0;
    for (int c = 0; c < space.array_count && by_imcu_row; ++c) {
        const CoefficientArray& array = space.arrays[static_cast<std::size_t>(c)];
        block_rows[c] = static_cast<std::size_t>(decompress->comp_info[c].v_samp_factor);
        by_imcu_row = array.rows == block_rows[c] * imcu_rows;
        row_bytes += block_rows[c] * array.blocks_per_row * sizeof(JBLOCK);
    }
    if (!by_imcu_row) {
        for (int c = 0; c < space.array_count; ++c) {
            CoefficientArray& array = space.arrays[static_cast<std::size_t>(c)];
            const std::size_t bytes = array.blocks_per_row * sizeof(JBLOCK);
            array.row_pointers =
                static_cast<JBLOCKROW*>(allocate(info, sizeof(JBLOCKROW) * array.rows));
            for (std::size_t r = 0; r < array.rows; ++r) {
                array.row_pointers[r] = static_cast<JBLOCKROW>(allocate(info, bytes));
                if (array.pre_zero)
                    std::memset(array.row_pointers[r], 0, bytes);
            }
        }
        return;
    }
    const std::size_t imcu_height = static_cast<std::size_t>(decompress->max_v_samp_factor) *
                                    static_cast<std::size_t>(decompress->min_DCT_scaled_size);
    const auto written_before = [&](std::size_t row) {
        const std::size_t pixel_rows = row * imcu_height;
        return (pixel_rows < space.height ? pixel_rows : space.height) * space.stride;
    };
    // From the bottom up, each iMCU row as high in the pixels as it can go, aligned for SIMD.
    constexpr std::uintptr_t kAlign = 64;
    const auto base = reinterpret_cast<std::uintptr_t>(space.pixels);
    // From libjpeg's pool, as everything here: an error jumps out of this function.
    auto* offsets = static_cast<std::size_t*>(allocate(info, sizeof(std::size_t) * imcu_rows));
    constexpr std::size_t kOwn = SIZE_MAX;
    std::size_t top = space.height * space.stride;
    for (std::size_t r = imcu_rows; r-- > 0;) {
        offsets[r] = kOwn;
        if (top >= row_bytes) {
            const std::uintptr_t aligned = (base + top - row_bytes) & ~(kAlign - 1);
            if (aligned >= base && aligned - base >= written_before(r + 2)) {
                offsets[r] = aligned - base;
                top = offsets[r];
            }
        }
    }
    for (int c = 0; c < space.array_count; ++c) {
        CoefficientArray& array = space.arrays[static_cast<std::size_t>(c)];
        array.row_pointers =
            static_cast<JBLOCKROW*>(allocate(info, sizeof(JBLOCKROW) * array.rows));
    }
    for (std::size_t r = 0; r < imcu_rows; ++r) {
        // Rows apart, as libjpeg's own arrays are: no single block beyond what one allocation
        // takes.
        auto* row = offsets[r] == kOwn ? static_cast<unsigned char*>(allocate(info, row_bytes))
                                       : space.pixels + offsets[r];
        for (int c = 0; c < space.array_count; ++c) {
            CoefficientArray& array = space.arrays[static_cast<std::size_t>(c)];
            const std::size_t bytes = array.blocks_per_row * sizeof(JBLOCK);
            for (std::size_t b = 0; b < block_rows[c]; ++b) {
                if (array.pre_zero)
                    std::memset(row, 0, bytes);
                array.row_pointers[r * block_rows[c] + b] = reinterpret_cast<JBLOCKROW>(row);
                row += bytes;
            }
        }
    }
}

extern "C" JBLOCKARRAY plughost_jpeg_access(j_common_ptr info, jvirt_barray_ptr array,
                                            JDIMENSION start_row, JDIMENSION rows,
                                            boolean writable) {
    ImageSpace& space = reader_of(info)->space;
    if (!is_ours(space, array))
        return space.library_access(info, array, start_row, rows, writable);
    const auto* ours = reinterpret_cast<const CoefficientArray*>(array);
    if (ours->row_pointers == nullptr || start_row > ours->rows || rows > ours->rows - start_row)
        ERREXIT(info, JERR_BAD_VIRTUAL_ACCESS);
    return ours->row_pointers + start_row;
}

bool read_header(j_decompress_ptr info, JpegError* error, jpeg_progress_mgr* progress,
                 Reader* reader, bool* multiple_scans) {
    if (setjmp(error->jump))
        return false;
    jpeg_create_decompress(info);
    info->client_data = reader;
    reader->manager.init_source = plughost_jpeg_source_start;
    reader->manager.fill_input_buffer = plughost_jpeg_fill;
    reader->manager.skip_input_data = plughost_jpeg_skip;
    reader->manager.resync_to_restart = jpeg_resync_to_restart;
    reader->manager.term_source = plughost_jpeg_source_end;
    info->src = &reader->manager;
    ImageSpace& space = reader->space;
    space.library_request = info->mem->request_virt_barray;
    space.library_realize = info->mem->realize_virt_arrays;
    space.library_access = info->mem->access_virt_barray;
    info->mem->request_virt_barray = plughost_jpeg_request;
    info->mem->realize_virt_arrays = plughost_jpeg_realize;
    info->mem->access_virt_barray = plughost_jpeg_access;
    jpeg_save_markers(info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(info, JPEG_APP0 + 2, 0xFFFF);
    progress->progress_monitor = plughost_jpeg_scans;
    info->progress = progress;
    jpeg_read_header(info, TRUE);
    // Four-colour files come out as their stored CMYK, turned into BGRA here.
    const bool cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
    info->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    *multiple_scans = jpeg_has_multiple_scans(info) != FALSE;
    return true;
}

// Each colour is white less its ink and less the black ink. Files with the Adobe marker, nearly
// all CMYK files, store 255 - ink; without it, the samples are the inks themselves.
void cmyk_to_bgra(unsigned char* row, std::size_t width, bool inverted) {
    for (std::size_t x = 0; x < width; ++x) {
        unsigned char* p = row + 4 * x;
        unsigned c = p[0], m = p[1], y = p[2], k = p[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        // Rounded: a product over 255 is never halfway between two integers.
        p[0] = static_cast<unsigned char>((y * k + 127) / 255);
        p[1] = static_cast<unsigned char>((m * k + 127) / 255);
        p[2] = static_cast<unsigned char>((c * k + 127) / 255);
        p[3] = 255;
    }
}

// Up to 16 rows from the decoder into `pixels`, `stride` bytes apart; returns how many came.
// CMYK takes 4 bytes a pixel too, so it is decoded into the rows and turned into BGRA there.
JDIMENSION read_rows(j_decompress_ptr info, unsigned char* pixels, std::size_t stride,
                     JDIMENSION count) {
    JSAMPROW rows[16];
    if (count > 16)
        count = 16;
    for (JDIMENSION i = 0; i < count; ++i)
        rows[i] = pixels + i * stride;
    const JDIMENSION read = jpeg_read_scanlines(info, rows, count);
    if (info->out_color_space == JCS_CMYK) {
        for (JDIMENSION i = 0; i < read; ++i)
            cmyk_to_bgra(rows[i], info->output_width, info->saw_Adobe_marker != FALSE);
    }
    return read;
}

bool read_pixels(j_decompress_ptr info, JpegError* error, unsigned char* pixels, std::size_t stride,
                 RowObserver* observer) {
    if (setjmp(error->jump))
        return false;
    jpeg_start_decompress(info);
    while (info->output_scanline < info->output_height) {
        const JDIMENSION first = info->output_scanline;
        const JDIMENSION read =
            read_rows(info, pixels + first * stride, stride, info->output_height - first);
        if (observer != nullptr && read > 0)
            observer->rows_done(static_cast<std::int32_t>(first + read));
    }
    jpeg_finish_decompress(info);
    return true;
}

// Each band where the observer wants it, handed over once filled. The observer's exceptions pass
// through: this frame holds nothing to clean up.
bool read_bands(j_decompress_ptr info, JpegError* error, RowObserver* observer,
                JDIMENSION band_rows) {
    if (setjmp(error->jump))
        return false;
    jpeg_start_decompress(info);
    const std::size_t stride = std::size_t{info->output_width} * 4;
    while (info->output_scanline < info->output_height) {
        const JDIMENSION first = info->output_scanline;
        const JDIMENSION end =
            info->output_height - first < band_rows ? info->output_height : first + band_rows;
        unsigned char* band = observer->band_pixels(static_cast<std::int32_t>(first));
        while (info->output_scanline < end) {
            const JDIMENSION row = info->output_scanline;
            read_rows(info, band + (row - first) * stride, stride, end - row);
        }
        observer->rows_done(static_cast<std::int32_t>(end));
    }
    jpeg_finish_decompress(info);
    return true;
}

std::string_view marker_data(const jpeg_saved_marker_ptr marker) {
    return {reinterpret_cast<const char*>(marker->data), marker->data_length};
}

// The APP2 segments of a profile carry its pieces numbered 1 to their count; a profile with a
// piece missing, repeated or numbered beyond the count is left out.
// Read here rather than by jpeg_read_icc_profile, which raises a warning on a bad profile: warnings
// are errors in this decoder, and a bad profile must only be left out.
std::string icc_profile(j_decompress_ptr info) {
    std::vector<std::string_view> pieces;
    for (jpeg_saved_marker_ptr m = info->marker_list; m != nullptr; m = m->next) {
        const std::string_view data = marker_data(m);
        if (m->marker != JPEG_APP0 + 2 || !data.starts_with(kIccPrefix) ||
            data.size() < kIccPrefix.size() + 2) {
            continue;
        }
        const auto number = static_cast<unsigned char>(data[kIccPrefix.size()]);
        const auto count = static_cast<unsigned char>(data[kIccPrefix.size() + 1]);
        if (pieces.empty())
            pieces.resize(count);
        if (count != pieces.size() || number == 0 || number > count || !pieces[number - 1].empty())
            return {};
        pieces[number - 1] = data.substr(kIccPrefix.size() + 2);
    }
    std::string profile;
    for (const std::string_view piece : pieces) {
        if (piece.empty())
            return {};
        profile += piece;
    }
    return profile;
}

ImageMetadata metadata_of(j_decompress_ptr info) {
    ImageMetadata metadata;
    for (jpeg_saved_marker_ptr m = info->marker_list; m != nullptr; m = m->next) {
        const std::string_view data = marker_data(m);
        if (m->marker == JPEG_APP0 + 1 && data.starts_with(kExifPrefix)) {
            const std::string_view tiff = data.substr(kExifPrefix.size());
            if (starts_with_tiff_header(tiff)) {
                metadata.exif = tiff;
                break;
            }
        }
    }
    metadata.icc = icc_profile(info);
    return metadata;
}

class Decompressor {
public:
    Decompressor() { info.err = install_jpeg_error(error); }
    ~Decompressor() { jpeg_destroy_decompress(&info); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    [[noreturn]] void fail() const {
        if (reader.failure)
            std::rethrow_exception(reader.failure);
        throw FileError(std::string("bad JPEG: ") + error.message);
    }

    Reader reader{};
    JpegError error;
    jpeg_decompress_struct info{};
    jpeg_progress_mgr progress{};
    bool multiple_scans = false;
};

}  // namespace

Image read_jpeg(ImageSource& source, RowObserver* observer, const DecodeLimits& limits) {
    const DecodeBudget budget(limits, source.bytes_left());
    Decompressor jpeg;
    jpeg.reader.in = &source;
    jpeg.error.warnings_fail = true;
    if (!read_header(&jpeg.info, &jpeg.error, &jpeg.progress, &jpeg.reader, &jpeg.multiple_scans))
        jpeg.fail();
    budget.check(jpeg.info.image_width, jpeg.info.image_height);
    // A file of one scan makes each row once, top down: it can be handed over in bands. One of
    // several scans needs every coefficient before its first row.
    const std::int32_t band_rows =
        observer != nullptr && !jpeg.multiple_scans
            ? observer->streamed_band_rows(static_cast<std::int32_t>(jpeg.info.image_width),
                                           static_cast<std::int32_t>(jpeg.info.image_height))
            : 0;
    if (band_rows > 0) {
        Image image;
        image.width = static_cast<std::int32_t>(jpeg.info.image_width);
        image.height = static_cast<std::int32_t>(jpeg.info.image_height);
        image.metadata = metadata_of(&jpeg.info);
        observer->begin(nullptr, image.width, image.height, false, image.metadata);
        CancelUnlessFinished cancel(observer);
        if (!read_bands(&jpeg.info, &jpeg.error, observer, static_cast<JDIMENSION>(band_rows)))
            jpeg.fail();
        cancel.release();
        return image;
    }
    Image image = allocate_image(jpeg.info.image_width, jpeg.info.image_height);
    image.metadata = metadata_of(&jpeg.info);
    jpeg.reader.space.pixels = image.pixels.get();
    jpeg.reader.space.stride = image.stride();
    jpeg.reader.space.height = static_cast<std::size_t>(image.height);
    if (observer != nullptr)
        observer->begin(image.pixels, image.width, image.height, false, image.metadata);
    CancelUnlessFinished cancel(observer);
    if (!read_pixels(&jpeg.info, &jpeg.error, image.pixels.get(), image.stride(), observer))
        jpeg.fail();
    cancel.release();
    return image;
}

namespace {

bool has_jpeg_signature(std::span<const unsigned char> head) {
    return has_bytes_at(head, 0, "\xFF\xD8\xFF");
}

void write_jpeg_with(OutputStream& out, const Image& image, const ImageMetadata& metadata,
                     const EncodeOptions& options) {
    write_jpeg(out, image, options.quality, metadata);
}

constexpr std::array<std::string_view, 2> kJpegExtensions{"jpg", "jpeg"};

}  // namespace

constinit const FormatEntry kJpegFormat{
    .format = ImageFormat::jpeg,
    .id = "jpeg",
    .name = "JPEG",
    .extensions = kJpegExtensions,
    .has_signature = has_jpeg_signature,
    .read = read_jpeg,
    .write = write_jpeg_with,
    .streamed_writer = make_jpeg_pipeline,
    .streamed_writer_threads = 1,
};

}  // namespace varnelle::plughost
