// SPDX-License-Identifier: MIT
// JPEG to JPEG in one process, stage by stage, on a file held in memory: the decoder alone (into
// bands, as the pipeline decodes), the encoder alone (from the whole filtered image), the filter
// alone, libjpeg's entropy decoding and entropy coding alone (without the transforms), and
// plughost's pipeline on one and on two threads. The stages are
// timed in turn within each round, so that load on a shared machine falls on all of them alike;
// medians of the rounds, and the pipeline against the longer of decoding and encoding.
//
// Usage: jpeg_stages FILE.jpg [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
// After cstdio: jpeglib.h uses FILE and size_t without including their headers.
#include <jpeglib.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "codec/image_file.h"
#include "codec/jpeg_codec.h"
#include "codec/jpeg_pipeline.h"
#include "hostlib/module_loader.h"
#include "plugin_object.h"

namespace {

namespace plughost = varnelle::plughost;

class CountingOutput final : public plughost::OutputStream {
public:
    void write(const void*, std::size_t size) override { bytes += size; }
    std::size_t bytes = 0;
};

// Takes the decoder's bands into one buffer and does nothing with them.
class DiscardBands final : public plughost::RowObserver {
public:
    std::int32_t streamed_band_rows(std::int32_t width, std::int32_t height) override {
        rows_ = std::min<std::int32_t>(height,
                                       std::max<std::int32_t>(16, (1 << 19) / (width * 64) * 16));
        band_.resize(std::size_t{4} * static_cast<std::size_t>(width) *
                     static_cast<std::size_t>(rows_));
        return rows_;
    }
    std::uint8_t* band_pixels(std::int32_t) override { return band_.data(); }
    void begin(const std::shared_ptr<std::uint8_t[]>&, std::int32_t, std::int32_t, bool,
               const plughost::ImageMetadata&) override {}
    void rows_done(std::int32_t) override {}
    void cancel() override {}

private:
    std::int32_t rows_ = 0;
    std::vector<std::uint8_t> band_;
};

// Entropy decoding alone, then entropy coding alone of the same coefficients.
struct EntropyTimes {
    double decode = 0;
    double encode = 0;
};

// Entropy decoding alone: libjpeg-turbo skips whole rows of blocks by decoding their entropy
// coding and dropping the coefficients, with no transform. Entropy coding alone: the coefficients,
// read once, written again without the transforms.
EntropyTimes time_entropy(const std::vector<unsigned char>& file) {
    using Clock = std::chrono::steady_clock;
    EntropyTimes times;
    {
        jpeg_decompress_struct in{};
        jpeg_error_mgr error{};
        in.err = jpeg_std_error(&error);
        jpeg_create_decompress(&in);
        jpeg_mem_src(&in, file.data(), static_cast<unsigned long>(file.size()));
        const auto start = Clock::now();
        jpeg_read_header(&in, TRUE);
        jpeg_start_decompress(&in);
        // Skipping to the very end would decode nothing.
        jpeg_skip_scanlines(&in, in.output_height - 1);
        times.decode = std::chrono::duration<double>(Clock::now() - start).count();
        jpeg_abort_decompress(&in);
        jpeg_destroy_decompress(&in);
    }
    jpeg_decompress_struct in{};
    jpeg_error_mgr in_error{};
    in.err = jpeg_std_error(&in_error);
    jpeg_create_decompress(&in);
    jpeg_mem_src(&in, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&in, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&in);
    jpeg_compress_struct out{};
    jpeg_error_mgr out_error{};
    out.err = jpeg_std_error(&out_error);
    jpeg_create_compress(&out);
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&out, &bytes, &size);
    jpeg_copy_critical_parameters(&in, &out);
    const auto start = Clock::now();
    jpeg_write_coefficients(&out, coefficients);
    jpeg_finish_compress(&out);
    times.encode = std::chrono::duration<double>(Clock::now() - start).count();
    jpeg_destroy_compress(&out);
    std::free(bytes);
    jpeg_finish_decompress(&in);
    jpeg_destroy_decompress(&in);
    return times;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: jpeg_stages FILE.jpg [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    const varnelle::host::LoadedModule module(varnelle::host::module_beside_program());
    plughost::PluginObject plugin(module.exports());
    PluginParameter parameter{};
    plugin->GetParameter(&parameter, 0);

    // The filtered image, held whole, for the encoder alone.
    plughost::Image image = plughost::decode_image(file);
    plugin->Process(image.pixels.get(), image.pixels.get(), image.width, image.height, &parameter);
    const int quality = 90;

    using Clock = std::chrono::steady_clock;
    const auto seconds = [](const std::function<void()>& work) {
        const auto start = Clock::now();
        work();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    const auto filter = [&](std::uint8_t* rows, std::int32_t width, std::int32_t count) {
        plugin->Process(rows, rows, width, count, &parameter);
    };
    const auto pipeline = [&](unsigned threads) {
        CountingOutput out;
        plughost::JpegPipeline run(filter, threads, out, quality, true);
        plughost::MemorySource source(file);
        plughost::decode_image(source, &run);
        run.finish({});
    };
    const char* names[] = {"decode alone (into bands)",
                           "encode alone (whole image)",
                           "filter alone (whole image, in place)",
                           "entropy decoding alone",
                           "entropy coding alone",
                           "pipeline, 1 thread",
                           "pipeline, 2 threads"};
    std::vector<std::vector<double>> times(std::size(names));
    for (int round = 0; round < rounds; ++round) {
        times[0].push_back(seconds([&] {
            DiscardBands discard;
            plughost::MemorySource source(file);
            plughost::decode_image(source, &discard);
        }));
        times[1].push_back(seconds([&] {
            CountingOutput out;
            plughost::write_jpeg(out, image, quality, {});
        }));
        times[2].push_back(seconds([&] {
            plugin->Process(image.pixels.get(), image.pixels.get(), image.width, image.height,
                            &parameter);
        }));
        const EntropyTimes entropy = time_entropy(file);
        times[3].push_back(entropy.decode);
        times[4].push_back(entropy.encode);
        times[5].push_back(seconds([&] { pipeline(1); }));
        times[6].push_back(seconds([&] { pipeline(2); }));
    }
    std::printf("%s: %d x %d, %d rounds, medians\n", argv[1], image.width, image.height, rounds);
    std::vector<double> medians;
    std::vector<double> fastest;
    for (std::size_t i = 0; i < std::size(names); ++i) {
        medians.push_back(median(times[i]));
        fastest.push_back(*std::min_element(times[i].begin(), times[i].end()));
        std::printf("  %-38s %8.1f ms (fastest %.1f)\n", names[i], medians.back() * 1e3,
                    fastest.back() * 1e3);
    }
    // Each round's pipeline against the same round's stages, and the median of those ratios: load
    // that comes and goes between rounds falls on both sides of each ratio.
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round)
        ratios.push_back(times[6][round] / std::max(times[0][round], times[1][round]));
    std::printf(
        "  pipeline on 2 threads / max(decode, encode): %.2f (medians), %.2f (median of "
        "each round's), %.2f (fastest)\n",
        medians[6] / std::max(medians[0], medians[1]), median(ratios),
        fastest[6] / std::max(fastest[0], fastest[1]));
    std::printf("  pipeline on 1 thread / (decode + encode + filter): %.2f\n",
                medians[5] / (medians[0] + medians[1] + medians[2]));
    return 0;
}
