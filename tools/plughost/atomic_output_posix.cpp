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

#include "file_error.h"

namespace varnelle::plughost {
namespace {

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// One slot per write in progress, enough for as many writers as --jobs allows. Read by the signal
// handler, which may only make async-signal-safe calls: fixed buffers and flags, no std::string.
constexpr std::size_t kSlots = 256;
char g_temporary_paths[kSlots][4096];
volatile std::sig_atomic_t g_temporary_live[kSlots];
std::atomic<bool> g_slot_taken[kSlots];
std::atomic<unsigned long> g_temporary_count{0};
mode_t g_file_mode = 0644;

extern "C" void remove_temporary_and_reraise(int signal_number) {
    for (std::size_t i = 0; i < kSlots; ++i) {
        if (g_temporary_live[i] != 0)
            unlink(g_temporary_paths[i]);
    }
    // Default action, then deliver again: the parent sees death by this signal.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

[[noreturn]] void fail(const std::string& what) {
    throw FileError(what + ": " + std::strerror(errno));
}

// The temporary file of one write: removed on destruction unless committed.
class Temporary {
public:
    explicit Temporary(const std::filesystem::path& target) {
        const std::filesystem::path folder =
            target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
        // Hidden, and named after the target so that a leftover says where it came from; the
        // process and a count make the name unique among this program's writes.
        const std::string name =
            (folder / ("." + target.filename().string() + ".plughost-" +
                       std::to_string(getpid()) + "-" + std::to_string(++g_temporary_count)))
                .string();
        if (name.size() >= sizeof g_temporary_paths[0])
            throw FileError("output path too long");
        slot_ = claim_slot();
        // The name is recorded before the file exists: whichever moment a signal comes, the
        // handler knows every file there may be.
        std::memcpy(g_temporary_paths[slot_], name.c_str(), name.size() + 1);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        g_temporary_live[slot_] = 1;
        path_ = name;
        fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            const int error = errno;
            release_slot();
            errno = error;
            fail("cannot create a temporary file in " + folder.string());
        }
    }
    ~Temporary() {
        if (file_ != nullptr)
            std::fclose(file_);
        else if (fd_ >= 0)
            close(fd_);
        if (!committed_)
            unlink(path_.c_str());
        // Only after the file is gone: a signal in between just unlinks a missing name.
        release_slot();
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
    static std::size_t claim_slot() {
        for (std::size_t i = 0; i < kSlots; ++i) {
            if (!g_slot_taken[i].exchange(true))
                return i;
        }
        throw FileError("too many outputs written at once");
    }
    void release_slot() {
        g_temporary_live[slot_] = 0;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        g_slot_taken[slot_].store(false);
    }

    std::size_t slot_ = 0;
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
                      const std::function<void(OutputStream&)>& write) {
    Temporary temporary(target);
    StdioOutput out(temporary.open());
    write(out);
    temporary.commit(target);
}

}  // namespace varnelle::plughost
