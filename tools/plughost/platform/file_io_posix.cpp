// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_error.h"
#include "platform/file_io.h"
#include "platform/injected_fault.h"

namespace varnelle::plughost {
namespace {

// Does the file calls on POSIX systems, with an injected fault able to stand in for a system call.
// Each such call first asks fault(), which on a hit leaves the error in errno, so the real call is
// skipped and the same failure path runs. From there the code travels either as a returned
// SystemCode (create, rename, remove) or through fail() as a FileError. An output goes from
// create_new through write_out to finish, which alone syncs it.
constexpr FaultName kFaults[] = {
    {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"EFBIG", EFBIG}, {"ENAMETOOLONG", ENAMETOOLONG},
    {"EIO", EIO},
};

// True when this call is to fail: errno then holds the error.
bool fault() {
    const unsigned long code = injected_fault(kFaults);
    if (code == 0)
        return false;
    errno = static_cast<int>(code);
    return true;
}

bool removal_fault() {
    if (!fault())
        return false;
    note_failed_removal(kFaults);
    return true;
}

// Takes its reason from errno, so no call that may change errno can come between the failure and
// this.
[[noreturn]] void fail(const char* what) {
    throw FileError(std::string(what) + ": " + std::strerror(errno));
}

int descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

#ifdef PLUGHOST_FAULT_INJECTION
bool injected_fault_hit_removal() { return fault_detail::plan(kFaults).removal_failed; }

void plan_injected_fault(unsigned long at, const char* name) {
    plan_injected_fault(kFaults, at, name);
}
#endif

std::string system_error_text(SystemCode code) { return std::strerror(static_cast<int>(code)); }

bool is_name_taken(SystemCode code) { return code == EEXIST; }

InputFile::InputFile(const std::filesystem::path& path) {
    const int fd = fault() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail("cannot open");
    handle_ = fd;
    struct stat status {};
    // The destructor doesn't run when a constructor throws, so the descriptor is closed here by
    // hand.
    if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        ::close(fd);
        throw FileError("is a folder");
    }
    // If fstat failed, the zeroed status has no file type, so size_ stays empty and bytes_left()
    // gives nullopt.
    if (S_ISREG(status.st_mode) && status.st_size >= 0)
        size_ = static_cast<std::uint64_t>(status.st_size);
    buffer_ = std::make_unique<unsigned char[]>(kFileBufferBytes);
}

// size_ is never set here, so bytes_left() gives nullopt even for input redirected from a regular
// file.
InputFile::InputFile(StandardInput) : handle_(STDIN_FILENO), owned_(false) {
    if (fault())
        fail("cannot open");
    buffer_ = std::make_unique<unsigned char[]>(kFileBufferBytes);
}

InputFile::~InputFile() {
    if (owned_)
        ::close(descriptor(handle_));
}

std::size_t InputFile::read_in() {
    ssize_t got = 0;
    do {
        got = fault() ? -1 : ::read(descriptor(handle_), buffer_.get(), kFileBufferBytes);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        fail("cannot read");
    return static_cast<std::size_t>(got);
}

OutputFile::~OutputFile() { close(); }

SystemCode OutputFile::create_new(const std::filesystem::path& path) {
    // Mode 0666 less the umask: what any new file gets.
    const int fd =
        fault() ? -1 : ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return static_cast<SystemCode>(errno);
    handle_ = fd;
    buffer_ = std::make_unique<unsigned char[]>(kFileBufferBytes);
    // close() leaves used_ as it was, so without this, bytes dropped from an earlier file would be
    // counted as the new one's.
    used_ = 0;
    return 0;
}

void OutputFile::write_out(const unsigned char* data, std::size_t size) {
    // write may take only a part: if 65536 of 100000 bytes go, the next turn sends the other
    // 34464.
    while (size != 0) {
        const ssize_t wrote = fault() ? -1 : ::write(descriptor(handle_), data, size);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot write");
        }
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
}

void OutputFile::finish() {
    write_out(buffer_.get(), used_);
    used_ = 0;
    if (fault() || fsync(descriptor(handle_)) != 0)
        fail("cannot write");
    const int fd = descriptor(handle_);
    // Cleared before closing, so that the destructor can't close the number again after a throw. A
    // failure further up leaves handle_ set, and the destructor closes it.
    handle_ = -1;
    // The descriptor is gone whatever close answers.
    if (fault()) {
        // The real close may overwrite errno, which fail() has yet to read.
        const int error = errno;
        ::close(fd);
        errno = error;
        fail("cannot write");
    }
    if (::close(fd) != 0)
        fail("cannot write");
}

void OutputFile::close() noexcept {
    if (handle_ >= 0)
        ::close(descriptor(handle_));
    handle_ = -1;
}

SystemCode rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (fault() || std::rename(from.c_str(), to.c_str()) != 0)
        return static_cast<SystemCode>(errno);
    return 0;
}

SystemCode remove_file(const std::filesystem::path& path) {
    if (removal_fault() || ::unlink(path.c_str()) != 0)
        return static_cast<SystemCode>(errno);
    return 0;
}

}  // namespace varnelle::plughost
