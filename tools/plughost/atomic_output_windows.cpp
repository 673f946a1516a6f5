// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <mutex>
#include <random>
#include <set>
#include <string>

#include "atomic_output.h"
#include "file_error.h"
#include "hostlib/wide_text.h"
#include "path_text.h"

namespace varnelle::plughost {
namespace {

// The temporaries of the writes in progress, shared with the console's control handler, which the
// system runs on a thread of its own. The handler keeps the lock until the process ends, so no
// rename can follow its removal of the files.
std::mutex g_lock;
constexpr int kRenameAttempts = 40;
constexpr DWORD kRenameRetryMilliseconds = 25;
std::set<std::wstring> g_temporaries;

BOOL WINAPI remove_temporaries_on_stop(DWORD /*event*/) {
    g_lock.lock();
    for (const std::wstring& path : g_temporaries)
        DeleteFileW(path.c_str());
    // Not handled here: the next handler, the system's own, ends the process.
    return FALSE;
}

// The caller reads the error code before building the message, which could change it.
[[noreturn]] void fail(DWORD code, const std::string& what) {
    throw FileError(what + ": " + host::windows_error_text(code));
}

// The temporary file of one write: removed on destruction unless committed.
class Temporary {
public:
    explicit Temporary(const std::filesystem::path& target) {
        const std::filesystem::path folder =
            target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
        std::random_device random;
        // Named after the target so that a leftover says where it came from; the random part
        // keeps concurrent writes and other programs apart, and a taken name is tried again.
        for (int attempt = 0; attempt < 100 && handle_ == INVALID_HANDLE_VALUE; ++attempt) {
            const std::wstring suffix = std::to_wstring(random() % 1000000);
            path_ =
                (folder / (L"." + target.filename().wstring() + L".plughost-" + suffix)).wstring();
            const std::lock_guard lock(g_lock);
            // Shared for deletion, so that the control handler can remove it while it is open.
            handle_ = CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle_ != INVALID_HANDLE_VALUE)
                g_temporaries.insert(path_);
            else if (GetLastError() != ERROR_FILE_EXISTS)
                break;
        }
        if (handle_ == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            fail(code, "cannot create a temporary file in " + utf8_of(folder));
        }
    }
    ~Temporary() {
        if (file_ != nullptr)
            std::fclose(file_);
        else if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
        const std::lock_guard lock(g_lock);
        if (!committed_)
            DeleteFileW(path_.c_str());
        g_temporaries.erase(path_);
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    std::FILE* open() {
        const int descriptor =
            _open_osfhandle(reinterpret_cast<std::intptr_t>(handle_), _O_WRONLY | _O_BINARY);
        if (descriptor < 0)
            throw FileError("cannot open temporary file");
        file_ = _fdopen(descriptor, "wb");
        if (file_ == nullptr) {
            _close(descriptor);
            handle_ = INVALID_HANDLE_VALUE;
            throw FileError("cannot open temporary file");
        }
        return file_;
    }

    void commit(const std::filesystem::path& target) {
        if (std::fflush(file_) != 0)
            throw FileError("cannot write");
        if (!FlushFileBuffers(handle_)) {
            const DWORD code = GetLastError();
            fail(code, "cannot write");
        }
        const int closed = std::fclose(file_);
        file_ = nullptr;
        handle_ = INVALID_HANDLE_VALUE;
        if (closed != 0)
            throw FileError("cannot write");
        // msvcrt's rename refuses an existing target; this replaces it in one step. A target
        // another program has open (a viewer, a virus scanner) cannot be replaced until it lets
        // go, so those refusals get a second of retries.
        for (int attempt = 0;; ++attempt) {
            DWORD code = 0;
            {
                const std::lock_guard lock(g_lock);
                if (MoveFileExW(path_.c_str(), target.c_str(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
                    committed_ = true;
                    return;
                }
                code = GetLastError();
            }
            if (attempt == kRenameAttempts - 1 ||
                (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION)) {
                fail(code, "cannot rename into place");
            }
            Sleep(kRenameRetryMilliseconds);
        }
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::FILE* file_ = nullptr;
    std::wstring path_;
    bool committed_ = false;
};

}  // namespace

void install_interrupt_cleanup() { SetConsoleCtrlHandler(remove_temporaries_on_stop, TRUE); }

void write_atomically(const std::filesystem::path& target,
                      const std::function<void(OutputStream&)>& write) {
    Temporary temporary(target);
    StdioOutput out(temporary.open());
    write(out);
    temporary.commit(target);
}

}  // namespace varnelle::plughost
