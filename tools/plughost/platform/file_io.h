// SPDX-License-Identifier: MIT
// Every operation the program does on a file, in one place: opening and reading an input, and
// creating, writing, syncing, renaming and removing an output. Failures carry the system's own
// reason. A test build (PLUGHOST_FAULT_INJECTION) can make any one of these calls fail; see
// injected_fault.h.
#ifndef VARNELLE_PLUGHOST_PLATFORM_FILE_IO_H
#define VARNELLE_PLUGHOST_PLATFORM_FILE_IO_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/image_source.h"
#include "platform/output_stream.h"

namespace varnelle::plughost {

// The buffer of an input or output file: large pieces skip it.
inline constexpr std::size_t kFileBufferBytes = std::size_t{64} << 10;

// What the system said of a failed call: errno on POSIX systems, GetLastError() on Windows; 0 for
// success.
using SystemCode = unsigned long;

// The system's message for the code ("No space left on device").
std::string system_error_text(SystemCode code);

// Whether the code says that a file of that name already exists.
bool is_name_taken(SystemCode code);

// An input file, read front to back through a buffer of its own.
class InputFile final : public ImageSource {
public:
    struct StandardInput {};

    // Throws FileError: "is a folder", "cannot open: <reason>".
    explicit InputFile(const std::filesystem::path& path);
    // The process's standard input, its bytes unchanged, left open at the end. Throws
    // FileError("cannot open: <reason>").
    explicit InputFile(StandardInput);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Throws FileError("cannot read: <reason>").
    std::size_t read(std::span<unsigned char> out) override;
    // From the file's size when it was opened; nullopt for what is not a regular file.
    std::optional<std::uint64_t> bytes_left() const override;

private:
    // Fills the buffer from the file; 0 at its end. Throws FileError("cannot read: <reason>").
    std::size_t read_in();

    std::intptr_t handle_;  // the descriptor, or the HANDLE
    bool owned_ = true;     // closed at the end
    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t at_ = 0;
    std::size_t end_ = 0;
    std::optional<std::uint64_t> size_;  // a regular file's, when opened
    std::uint64_t handed_out_ = 0;       // bytes read returned so far
};

// A new file written through a buffer of its own: the system is called for large pieces only.
class OutputFile final : public OutputStream {
public:
    OutputFile() = default;
    // Closes the file without writing out what is still buffered.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the file, which must not exist yet, with the mode any new file gets. Returns 0 or
    // the system's code.
    [[nodiscard]] SystemCode create_new(const std::filesystem::path& path);

    // Throws FileError("cannot write: <reason>").
    void write(const void* data, std::size_t size) override;

    // Writes out the buffer, makes the bytes durable on disk and closes the file. Throws
    // FileError("cannot write: <reason>").
    void finish();

    // Closes the file, if open, without writing out what is still buffered.
    void close() noexcept;

private:
    void write_out(const unsigned char* data, std::size_t size);

    std::intptr_t handle_ = -1;  // the descriptor, or the HANDLE; -1 when closed
    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t used_ = 0;
};

// Renames `from` to `to`, replacing any file there in one step. Returns 0 or the system's code.
[[nodiscard]] SystemCode rename_replacing(const std::filesystem::path& from,
                                          const std::filesystem::path& to);

// Returns 0 or the system's code.
SystemCode remove_file(const std::filesystem::path& path);

}  // namespace varnelle::plughost

#endif
