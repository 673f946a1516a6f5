// SPDX-License-Identifier: MIT
#include "atomic_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "file_error.h"

namespace varnelle::plughost {
namespace {

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Read by the signal handler, which may only make async-signal-safe calls: a fixed buffer and a
// flag, no std::string.
char g_temporary_path[4096];
volatile std::sig_atomic_t g_temporary_live = 0;
mode_t g_file_mode = 0644;

extern "C" void remove_temporary_and_reraise(int signal_number) {
    if (g_temporary_live != 0)
        unlink(g_temporary_path);
    // Default action, then deliver again: the parent sees death by this signal.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// Blocks the cleanup signals in this scope, so that creating the temporary and recording its name
// happen as one step for the handler.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (const int s : kCleanupSignals)
            sigaddset(&set, s);
        pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

[[noreturn]] void fail(const std::string& what) {
    throw FileError(what + ": " + std::strerror(errno));
}

// The temporary file of one write: removed on destruction unless committed.
class Temporary {
public:
    explicit Temporary(const std::filesystem::path& target) {
        const std::filesystem::path folder =
            target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
        // Hidden, and named after the target so that a leftover says where it came from.
        const std::string pattern =
            (folder / ("." + target.filename().string() + ".plughost-XXXXXX")).string();
        if (pattern.size() >= sizeof g_temporary_path)
            throw FileError("output path too long");
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const SignalsBlocked blocked;
        fd_ = mkostemp(name.data(), O_CLOEXEC);
        if (fd_ < 0)
            fail("cannot create a temporary file in " + folder.string());
        std::memcpy(g_temporary_path, name.data(), name.size());
        std::atomic_signal_fence(std::memory_order_seq_cst);
        g_temporary_live = 1;
        path_ = name.data();
    }
    ~Temporary() {
        if (file_ != nullptr)
            std::fclose(file_);
        else if (fd_ >= 0)
            close(fd_);
        if (!committed_)
            unlink(path_.c_str());
        // Only after the file is gone: a signal in between just unlinks a missing name.
        g_temporary_live = 0;
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    std::FILE* open() {
        // mkstemp creates 0600; give the output the mode any new file would get.
        if (fchmod(fd_, g_file_mode) != 0)
            fail("cannot set file mode");
        file_ = fdopen(fd_, "wb");
        if (file_ == nullptr)
            fail("cannot open temporary file");
        return file_;
    }

    void commit(const std::filesystem::path& target) {
        if (std::fflush(file_) != 0)
            fail("cannot write");
        if (fsync(fd_) != 0)
            fail("cannot write");
        const int closed = std::fclose(file_);
        file_ = nullptr;
        fd_ = -1;
        if (closed != 0)
            fail("cannot write");
        if (std::rename(path_.c_str(), target.c_str()) != 0)
            fail("cannot rename into place");
        committed_ = true;
    }

private:
    int fd_ = -1;
    std::FILE* file_ = nullptr;
    std::string path_;
    bool committed_ = false;
};

}  // namespace

void install_interrupt_cleanup() {
    const mode_t mask = umask(0);
    umask(mask);
    g_file_mode = 0666 & ~mask;

    struct sigaction action {};
    action.sa_handler = remove_temporary_and_reraise;
    sigemptyset(&action.sa_mask);
    for (const int s : kCleanupSignals)
        sigaddset(&action.sa_mask, s);
    for (const int s : kCleanupSignals) {
        // A signal the caller chose to ignore (nohup, a background job) stays ignored.
        struct sigaction current {};
        if (sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        sigaction(s, &action, nullptr);
    }
}

void write_atomically(const std::filesystem::path& target,
                      const std::function<void(std::FILE*)>& write) {
    Temporary temporary(target);
    write(temporary.open());
    temporary.commit(target);
}

}  // namespace varnelle::plughost
