// SPDX-License-Identifier: MIT
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "platform/atomic_output.h"
#include "platform/file_io.h"
#include "platform/path_text.h"
#include "platform/temporary_files.h"

namespace varnelle::plughost {
namespace {

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
// A name's limit in bytes on the usual file systems.
constexpr std::size_t kNameBytes = 255;

std::atomic<unsigned long> g_temporary_count{0};

[[noreturn]] void stop_on_signals(sigset_t signals) {
    int signal_number = 0;
    while (sigwait(&signals, &signal_number) != 0) {
    }
    TemporaryFiles& files = temporary_files();
    files.lock.lock();
    for (const std::filesystem::path& path : files.paths)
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

}  // namespace

std::filesystem::path temporary_name(const std::filesystem::path& target_name) {
    // The process and a count make the name unique among this program's writes; a name left by
    // an earlier process of the same number is passed over.
    const std::string suffix =
        ".plughost-" + std::to_string(getpid()) + "-" + std::to_string(++g_temporary_count);
    return "." + name_within(target_name.native(), kNameBytes - 1 - suffix.size()) + suffix;
}

bool rename_may_succeed_later(SystemCode /*code*/) { return false; }

void wait_before_renaming_again() {}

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
    temporary_files();  // made before a signal can need it
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread(stop_on_signals, signals).detach();
}

}  // namespace varnelle::plughost
