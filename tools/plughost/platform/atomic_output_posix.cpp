// SPDX-License-Identifier: MIT
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "platform/atomic_output.h"
#include "platform/file_error.h"
#include "platform/file_io.h"
#include "platform/path_text.h"

namespace varnelle::plughost {
namespace {

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
// A name's limit in bytes on the usual file systems.
constexpr std::size_t kNameBytes = 255;

// The temporaries of the writes in progress. A file is created and registered, renamed or removed
// and forgotten, all under the lock; the thread that handles a stopping signal takes the lock and
// keeps it until the process is gone, so nothing can be created or renamed after its cleanup.
std::mutex g_lock;
std::set<std::string> g_temporaries;
std::atomic<unsigned long> g_temporary_count{0};

[[noreturn]] void stop_on_signals(sigset_t signals) {
    int signal_number = 0;
    while (sigwait(&signals, &signal_number) != 0) {
    }
    g_lock.lock();
    for (const std::string& path : g_temporaries)
        remove_file(path);
    // Default action, then deliver again to this thread, the one where it is not blocked: the
    // parent sees death by this signal.
    std::signal(signal_number, SIG_DFL);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signal_number);
    _exit(128 + signal_number);
}

// The target's name, cut to at most `bytes` bytes without splitting a UTF-8 character.
std::string name_within(const std::string& name, std::size_t bytes) {
    if (name.size() <= bytes)
        return name;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    return name.substr(0, end);
}

// The temporary file of one write: removed on destruction unless committed.
class Temporary {
public:
    explicit Temporary(const std::filesystem::path& target) {
        const std::filesystem::path folder =
            target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
        // Hidden, and named after the target so that a leftover says where it came from; the
        // process and a count make the name unique among this program's writes. A name left by
        // an earlier process of the same number is passed over.
        const std::string target_name = target.filename().native();
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string suffix =
                ".plughost-" + std::to_string(getpid()) + "-" + std::to_string(++g_temporary_count);
            path_ =
                folder / ("." + name_within(target_name, kNameBytes - 1 - suffix.size()) + suffix);
            const std::lock_guard lock(g_lock);
            code_ = file_.create_new(path_);
            if (code_ == 0) {
                g_temporaries.insert(path_.native());
                return;
            }
            if (!is_name_taken(code_))
                break;
        }
        throw FileError("cannot create a temporary file in " + utf8_of(folder) + ": " +
                        system_error_text(code_));
    }
    ~Temporary() {
        file_.close();
        const std::lock_guard lock(g_lock);
        if (!committed_)
            remove_file(path_);
        g_temporaries.erase(path_.native());
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    OutputStream& stream() { return file_; }

    void commit(const std::filesystem::path& target) {
        file_.finish();
        const std::lock_guard lock(g_lock);
        const SystemCode code = rename_replacing(path_, target);
        if (code != 0)
            throw FileError("cannot rename into place: " + system_error_text(code));
        committed_ = true;
    }

private:
    OutputFile file_;
    std::filesystem::path path_;
    SystemCode code_ = 0;
    bool committed_ = false;
};

}  // namespace

void install_interrupt_cleanup() {
    // Past a file-size limit (ulimit -f) a write fails with EFBIG instead of killing the process,
    // so the temporary is removed and the failure reported.
    std::signal(SIGXFSZ, SIG_IGN);

    // Blocked here, before any other thread starts, and so in every thread the program makes; one
    // thread of its own waits for them. A signal the caller chose to ignore (nohup, a background
    // job) stays ignored.
    sigset_t signals{};
    sigemptyset(&signals);
    bool any = false;
    for (const int s : kCleanupSignals) {
        struct sigaction current {};
        if (sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        sigaddset(&signals, s);
        any = true;
    }
    if (!any)
        return;
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread(stop_on_signals, signals).detach();
}

void write_atomically(const std::filesystem::path& target,
                      const std::function<void(OutputStream&)>& write) {
    std::optional<Temporary> temporary;
    const auto open = [&]() -> OutputStream& {
        if (!temporary)
            temporary.emplace(target);
        return temporary->stream();
    };
    OpenedOnFirstWrite stream(open);
    write(stream);
    open();  // an output with no bytes at all is still written
    temporary->commit(target);
}

}  // namespace varnelle::plughost
