// SPDX-License-Identifier: MIT
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "hostlib/wide_text.h"
#include "platform/extended_path_windows.h"
#include "platform/file_error.h"
#include "platform/file_io.h"
#include "platform/injected_fault.h"

namespace varnelle::plughost {
namespace {

// The POSIX names the test build is told, as the errors Windows gives in their place.
constexpr FaultName kFaults[] = {
    {"ENOSPC", ERROR_DISK_FULL},     {"EACCES", ERROR_ACCESS_DENIED},
    {"EFBIG", ERROR_FILE_TOO_LARGE}, {"ENAMETOOLONG", ERROR_FILENAME_EXCED_RANGE},
    {"EIO", ERROR_IO_DEVICE},
};

// True when this call is to fail: GetLastError() then answers the error.
bool fault() {
    const unsigned long code = injected_fault(kFaults);
    if (code == 0)
        return false;
    SetLastError(code);
    return true;
}

bool removal_fault() {
    if (!fault())
        return false;
    note_failed_removal(kFaults);
    return true;
}

// The caller reads the code first: building the message could change it.
[[noreturn]] void fail(const char* what, DWORD code) {
    throw FileError(std::string(what) + ": " + host::windows_error_text(code));
}

HANDLE native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t stored(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

// WriteFile and ReadFile take at most a DWORD's count at once.
DWORD piece(std::size_t size) {
    return static_cast<DWORD>(std::min<std::size_t>(size, std::numeric_limits<DWORD>::max()));
}

}  // namespace

#ifdef PLUGHOST_FAULT_INJECTION
bool injected_fault_hit_removal() { return fault_detail::plan(kFaults).removal_failed; }

void plan_injected_fault(unsigned long at, const char* name) {
    plan_injected_fault(kFaults, at, name);
}
#endif

std::string system_error_text(SystemCode code) { return host::windows_error_text(code); }

bool is_name_taken(SystemCode code) { return code == ERROR_FILE_EXISTS; }

InputFile::InputFile(const std::filesystem::path& path) {
    HANDLE file = INVALID_HANDLE_VALUE;
    if (!fault()) {
        const std::wstring name = extended_path(path);
        const DWORD attributes = GetFileAttributesW(name.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            throw FileError("is a folder");
        // Others may go on reading, writing, renaming or removing it, as with the C library.
        file = CreateFileW(
            name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    }
    if (file == INVALID_HANDLE_VALUE)
        fail("cannot open", GetLastError());
    handle_ = stored(file);
    LARGE_INTEGER size{};
    if (GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size) && size.QuadPart >= 0)
        size_ = static_cast<std::uint64_t>(size.QuadPart);
    buffer_ = std::make_unique<unsigned char[]>(kFileBufferBytes);
}

InputFile::InputFile(StandardInput) : owned_(false) {
    const HANDLE input = fault() ? INVALID_HANDLE_VALUE : GetStdHandle(STD_INPUT_HANDLE);
    if (input == INVALID_HANDLE_VALUE)
        fail("cannot open", GetLastError());
    if (input == nullptr)
        fail("cannot open", ERROR_INVALID_HANDLE);  // none given to the process
    handle_ = stored(input);
    buffer_ = std::make_unique<unsigned char[]>(kFileBufferBytes);
}

InputFile::~InputFile() {
    if (owned_)
        CloseHandle(native(handle_));
}

std::size_t InputFile::read_in() {
    DWORD got = 0;
    if (fault() ||
        !ReadFile(native(handle_), buffer_.get(), piece(kFileBufferBytes), &got, nullptr)) {
        const DWORD code = GetLastError();
        // A pipe's writer has closed it: its end.
        if (code == ERROR_BROKEN_PIPE && got == 0)
            return 0;
        fail("cannot read", code);
    }
    return got;
}

OutputFile::~OutputFile() { close(); }

SystemCode OutputFile::create_new(const std::filesystem::path& path) {
    // Shared for deletion, so that the console's control handler can remove it while it is open.
    const HANDLE file =
        fault() ? INVALID_HANDLE_VALUE
                : CreateFileW(extended_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_DELETE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError();
    handle_ = stored(file);
    buffer_ = std::make_unique<unsigned char[]>(kFileBufferBytes);
    used_ = 0;
    return 0;
}

void OutputFile::write_out(const unsigned char* data, std::size_t size) {
    while (size != 0) {
        DWORD wrote = 0;
        if (fault() || !WriteFile(native(handle_), data, piece(size), &wrote, nullptr))
            fail("cannot write", GetLastError());
        data += wrote;
        size -= wrote;
    }
}

void OutputFile::finish() {
    write_out(buffer_.get(), used_);
    used_ = 0;
    if (fault() || !FlushFileBuffers(native(handle_)))
        fail("cannot write", GetLastError());
    const HANDLE file = native(handle_);
    handle_ = -1;
    // The handle is gone whatever CloseHandle answers.
    if (fault()) {
        const DWORD code = GetLastError();
        CloseHandle(file);
        fail("cannot write", code);
    }
    if (!CloseHandle(file))
        fail("cannot write", GetLastError());
}

void OutputFile::close() noexcept {
    if (handle_ != -1)
        CloseHandle(native(handle_));
    handle_ = -1;
}

SystemCode rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // msvcrt's rename refuses an existing target; this replaces it in one step.
    if (fault() || !MoveFileExW(extended_path(from).c_str(), extended_path(to).c_str(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return GetLastError();
    }
    return 0;
}

SystemCode remove_file(const std::filesystem::path& path) {
    if (removal_fault() || !DeleteFileW(extended_path(path).c_str()))
        return GetLastError();
    return 0;
}

}  // namespace varnelle::plughost
