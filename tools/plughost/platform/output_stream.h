// SPDX-License-Identifier: MIT
// Where an encoder's bytes go. The encoders write through this rather than a C stream so that the
// program's own output file can report the system's reason for a failed write, and so that a test
// build can make any write fail.
#ifndef VARNELLE_PLUGHOST_PLATFORM_OUTPUT_STREAM_H
#define VARNELLE_PLUGHOST_PLATFORM_OUTPUT_STREAM_H

#include <cstddef>
#include <cstdio>
#include <functional>
#include <utility>

namespace varnelle::plughost {

class OutputStream {
public:
    // Takes all `size` bytes, or throws FileError with the reason ("cannot write: No space left
    // on device").
    virtual void write(const void* data, std::size_t size) = 0;

protected:
    ~OutputStream() = default;
};

// A stream whose destination is opened by its first write: `open` is called then, and returns
// the stream the bytes go to. Its exceptions pass on.
class OpenedOnFirstWrite final : public OutputStream {
public:
    explicit OpenedOnFirstWrite(std::function<OutputStream&()> open) : open_(std::move(open)) {}
    void write(const void* data, std::size_t size) override {
        if (out_ == nullptr)
            out_ = &open_();
        out_->write(data, size);
    }

private:
    std::function<OutputStream&()> open_;
    OutputStream* out_ = nullptr;
};

// Over a C stream that the caller opened and closes (tests, fixtures, benchmarks).
class StdioOutput final : public OutputStream {
public:
    explicit StdioOutput(std::FILE* file) : file_(file) {}
    void write(const void* data, std::size_t size) override;

private:
    std::FILE* file_;
};

}  // namespace varnelle::plughost

#endif
