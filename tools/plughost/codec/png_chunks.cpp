// SPDX-License-Identifier: MIT
#include "codec/png_chunks.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/byte_order.h"
#include "platform/file_error.h"

namespace varnelle::plughost {
namespace {

// A profile that inflates beyond this is no real profile; the cap bounds what one chunk can cost.
constexpr std::size_t kMaxInflatedProfileBytes = std::size_t{64} << 20;
// What this program names the profile it writes; a reader goes by the data alone.
constexpr std::string_view kProfileName = "ICC Profile";

// The CRC covers the chunk's type and data but not its length field. The writer stores this value
// and the scanner compares it with the one in the file.
std::uint32_t chunk_crc(std::string_view type, std::span<const unsigned char> data) {
    uLong crc = crc32(0, nullptr, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(type.data()), static_cast<uInt>(type.size()));
    // crc32_z takes a size_t length: a chunk may exceed what uInt holds on some platforms. A null
    // pointer would restart the CRC, so an empty chunk skips the call.
    if (!data.empty())
        crc = crc32_z(crc, data.data(), data.size());
    return static_cast<std::uint32_t>(crc);
}

// The profile of an iCCP chunk: a name of 1-79 bytes ending in a zero byte, method 0 (zlib),
// then the compressed profile.
std::string inflate_profile(std::span<const unsigned char> data) {
    // For a chunk that starts with "ICC Profile", name_end stops at 11, the method byte is at 12
    // and the compressed data starts at 13.
    std::size_t name_end = 0;
    while (name_end < data.size() && name_end < 80 && data[name_end] != 0)
        ++name_end;
    // In order: an empty name, no zero byte within the first 80, no room for the zero and the
    // method byte, an unknown method. The size test must come before data[name_end + 1] is read.
    if (name_end == 0 || name_end >= 80 || name_end + 2 > data.size() || data[name_end + 1] != 0)
        return {};
    const auto compressed = data.subspan(name_end + 2);
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return {};
    std::string profile;
    stream.next_in = const_cast<Bytef*>(compressed.data());
    stream.avail_in = static_cast<uInt>(compressed.size());
    int status = Z_OK;
    // Ends at the stream's end, on an error or at the cap. A stream cut short cannot keep it
    // turning: with its input used up, inflate makes no progress and returns Z_BUF_ERROR.
    while (status == Z_OK && profile.size() < kMaxInflatedProfileBytes) {
        const std::size_t before = profile.size();
        profile.resize(before + (std::size_t{64} << 10));
        stream.next_out = reinterpret_cast<Bytef*>(profile.data() + before);
        stream.avail_out = 64 << 10;
        status = inflate(&stream, Z_NO_FLUSH);
        // Drops the part of the 64 KiB step that inflate left unfilled: with avail_out at 60000,
        // 5536 bytes of the step stay.
        profile.resize(profile.size() - stream.avail_out);
    }
    inflateEnd(&stream);
    // Z_STREAM_END also means that zlib's own checksum matched. Anything less gives an empty
    // string, never part of a profile.
    if (status != Z_STREAM_END)
        return {};
    return profile;
}

// Builds the layout that inflate_profile takes apart.
std::vector<unsigned char> deflate_profile(const std::string& profile) {
    std::vector<unsigned char> data(kProfileName.begin(), kProfileName.end());
    data.push_back(0);  // end of the name
    data.push_back(0);  // compression method: zlib
    // Goes in as the room for the worst case and comes back from compress2 as the length used, to
    // which data is then cut.
    uLongf size = compressBound(static_cast<uLong>(profile.size()));
    const std::size_t start = data.size();
    data.resize(start + size);
    if (compress2(data.data() + start, &size, reinterpret_cast<const Bytef*>(profile.data()),
                  static_cast<uLong>(profile.size()), Z_BEST_COMPRESSION) != Z_OK) {
        throw FileError("cannot write PNG: cannot compress the colour profile");
    }
    data.resize(start + size);
    return data;
}

}  // namespace

// The type must be four characters, since it fills the second half of head. The length counts the
// data alone, so IEND is written with 0.
void write_png_chunk(OutputStream& out, std::string_view type,
                     std::span<const unsigned char> data) {
    unsigned char head[8];
    put_big_endian32(head, static_cast<std::uint32_t>(data.size()));
    std::copy(type.begin(), type.end(), head + 4);
    unsigned char tail[4];
    put_big_endian32(tail, chunk_crc(type, data));
    out.write(head, sizeof head);
    out.write(data.data(), data.size());
    out.write(tail, sizeof tail);
}

// Each turn takes what the current stage still needs or what the piece has left, whichever is
// less. Progress lives in the members, so a header split into 3 and 5 bytes is completed by the
// next call.
void PngMetadataScanner::feed(std::span<const unsigned char> bytes) noexcept {
    while (!bytes.empty() && stage_ != Stage::done) {
        std::size_t take = 0;
        switch (stage_) {
            case Stage::signature:
                // The signature is counted, not compared.
                take = std::min(kPngSignature.size() - field_bytes_, bytes.size());
                field_bytes_ += take;
                if (field_bytes_ == kPngSignature.size()) {
                    field_bytes_ = 0;
                    stage_ = Stage::header;
                }
                break;
            case Stage::header:
                take = std::min(8 - field_bytes_, bytes.size());
                std::copy_n(bytes.begin(), take, field_ + field_bytes_);
                field_bytes_ += take;
                if (field_bytes_ == 8) {
                    field_bytes_ = 0;
                    data_left_ = big_endian32(field_);
                    type_.assign(reinterpret_cast<const char*>(field_ + 4), 4);
                    // A chunk that failed its checks left its field empty, so a later one of the
                    // same type is still collected.
                    keeping_ = (type_ == "eXIf" && metadata_.exif.empty()) ||
                               (type_ == "iCCP" && metadata_.icc.empty());
                    if (type_ == "IEND")
                        stage_ = Stage::done;
                    else
                        stage_ = data_left_ != 0 ? Stage::data : Stage::crc;
                }
                break;
            case Stage::data:
                take = std::min<std::size_t>(data_left_, bytes.size());
                if (keeping_) {
                    // An exception leaving this noexcept function would end the program. Once
                    // keeping_ is false, the rest of the chunk is counted but not stored.
                    try {
                        data_.append(reinterpret_cast<const char*>(bytes.data()), take);
                    } catch (...) {
                        keeping_ = false;
                        std::string().swap(data_);
                    }
                }
                data_left_ -= static_cast<std::uint32_t>(take);
                if (data_left_ == 0)
                    stage_ = Stage::crc;
                break;
            case Stage::crc:
                take = std::min(4 - field_bytes_, bytes.size());
                // The CRC overwrites the header in field_; the type and length were copied out
                // before.
                std::copy_n(bytes.begin(), take, field_ + field_bytes_);
                field_bytes_ += take;
                if (field_bytes_ == 4) {
                    field_bytes_ = 0;
                    end_chunk();
                    stage_ = Stage::header;
                }
                break;
            case Stage::done:
                break;
        }
        bytes = bytes.subspan(take);
    }
}

void PngMetadataScanner::end_chunk() {
    const auto data = std::span(reinterpret_cast<const unsigned char*>(data_.data()), data_.size());
    // The CRC is computed only for chunks that were kept, and before data_ is moved from, because
    // the span points into it.
    if (keeping_ && chunk_crc(type_, data) == big_endian32(field_)) {
        try {
            if (type_ == "eXIf") {
                if (starts_with_tiff_header(data_))
                    metadata_.exif = std::move(data_);
            } else {
                // A profile that fails to inflate comes back empty, which leaves the field open
                // for a later iCCP chunk.
                metadata_.icc = inflate_profile(data);
            }
        } catch (...) {
            // Out of memory for this chunk alone: it is left out.
        }
    }
    keeping_ = false;
    // Swapping with a temporary gives the memory back, where clear() would usually keep the
    // capacity.
    std::string().swap(data_);
}

// PNG wants iCCP ahead of the image data, so this has to run before the first IDAT chunk is
// written.
void write_png_metadata(OutputStream& out, const ImageMetadata& metadata) {
    if (!metadata.icc.empty())
        write_png_chunk(out, "iCCP", deflate_profile(metadata.icc));
    if (!metadata.exif.empty()) {
        write_png_chunk(out, "eXIf",
                        std::span(reinterpret_cast<const unsigned char*>(metadata.exif.data()),
                                  metadata.exif.size()));
    }
}

}  // namespace varnelle::plughost
