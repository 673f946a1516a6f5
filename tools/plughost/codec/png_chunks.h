// SPDX-License-Identifier: MIT
// PNG's container: the signature, chunks with their CRCs, and the metadata chunks plughost keeps.
#ifndef VARNELLE_PLUGHOST_CODEC_PNG_CHUNKS_H
#define VARNELLE_PLUGHOST_CODEC_PNG_CHUNKS_H

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "codec/image_metadata.h"
#include "platform/output_stream.h"

namespace varnelle::plughost {

// The eight bytes every PNG file starts with.
inline constexpr std::array<unsigned char, 8> kPngSignature = {0x89, 'P',  'N',  'G',
                                                               '\r', '\n', 0x1A, '\n'};

// Writes one chunk: length, type, data, CRC. Throws FileError when the output refuses the bytes.
void write_png_chunk(OutputStream& out, std::string_view type, std::span<const unsigned char> data);

// The EXIF record of an eXIf chunk and the profile of an iCCP chunk, wherever they stand before
// IEND, gathered from a PNG's bytes as they pass by from byte 0, in pieces of any size. A chunk
// whose CRC is wrong, whose EXIF lacks the TIFF byte-order mark, or whose profile does not inflate
// (or inflates beyond 64 MiB) is left out: metadata never makes a file fail. The first chunk that
// passes wins. Only the data of those two chunk types is held, and only while they are still
// wanted.
class PngMetadataScanner {
public:
    // Never throws: a chunk that cannot be held for want of memory is left out.
    void feed(std::span<const unsigned char> bytes) noexcept;
    // What the chunks complete so far hold.
    const ImageMetadata& metadata() const { return metadata_; }

private:
    enum class Stage { signature, header, data, crc, done };
    void end_chunk();

    Stage stage_ = Stage::signature;
    unsigned char field_[8] = {};  // the header or the CRC, as its bytes arrive
    std::size_t field_bytes_ = 0;
    std::uint32_t data_left_ = 0;
    std::string type_;
    bool keeping_ = false;  // this chunk's data is wanted and being collected
    std::string data_;
    std::uint32_t crc_ = 0;
    ImageMetadata metadata_;
};

// eXIf and iCCP chunks for what metadata holds; nothing for an empty field.
void write_png_metadata(OutputStream& out, const ImageMetadata& metadata);

}  // namespace varnelle::plughost

#endif
