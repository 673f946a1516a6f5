// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/child_process.h"

namespace varnelle::plughost {
namespace {

using Clock = std::chrono::steady_clock;

// A crashing child leaves no core file behind, in the working folder or with the system.
void no_core_dump() {
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
#if defined(__linux__)
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

int milliseconds_until(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Reads the child's report until it closes its end or the time is up; false when it is.
bool read_report(int descriptor, Clock::time_point deadline, std::string& report) {
    char buffer[4096];
    for (;;) {
        pollfd ready{descriptor, POLLIN, 0};
        const int polled = poll(&ready, 1, milliseconds_until(deadline));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled == 0)
            return false;
        const ssize_t got = read(descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return true;
        report.append(buffer, static_cast<std::size_t>(got));
    }
}

// Waits for the child until the deadline; false when it is still running then.
bool wait_for(pid_t child, Clock::time_point deadline, int& status) {
    for (;;) {
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child)
            return true;
        if (ended < 0 && errno != EINTR)
            return true;  // no such child any more: nothing left to wait for
        if (Clock::now() >= deadline)
            return false;
        usleep(2000);
    }
}

ChildEnd end_of(int status) {
    ChildEnd end;
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        end.kind = ChildEnd::Kind::crashed;
        end.code = static_cast<unsigned long>(signal);
        const char* abbreviation = sigabbrev_np(signal);
        end.description = abbreviation != nullptr
                              ? "SIG" + std::string(abbreviation) + " (" + strsignal(signal) + ")"
                              : "signal " + std::to_string(signal);
    } else {
        end.kind = ChildEnd::Kind::exited;
        end.code = static_cast<unsigned long>(WEXITSTATUS(status));
        end.description = "exit status " + std::to_string(end.code);
    }
    return end;
}

}  // namespace

ChildReport ChildReport::for_started_child() {
    const int report = dup(STDOUT_FILENO);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    return ChildReport(report);
}

void ChildReport::write(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(descriptor_, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;  // the parent is gone: nobody to tell
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

ChildRun run_in_child(const std::function<int(ChildReport&)>& work,
                      std::span<const std::string> /*arguments*/, std::chrono::milliseconds limit) {
    ChildRun run;
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0) {
        run.end.description = std::string("cannot make a pipe: ") + std::strerror(errno);
        return run;
    }
    // What this process holds in its buffers would otherwise be written by the child too.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        run.end.description = std::string("cannot start a process: ") + std::strerror(errno);
        close(channel[0]);
        close(channel[1]);
        return run;
    }
    if (child == 0) {
        close(channel[0]);
        no_core_dump();
        // A crash ends the child with its signal, whatever handlers this process has (a
        // sanitizer's, say), as on Windows the exception's code does.
        for (const int fatal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
            signal(fatal, SIG_DFL);
        // Standard output belongs to the parent's results: what the module prints goes to stderr.
        dup2(STDERR_FILENO, STDOUT_FILENO);
        if (const int nothing = open("/dev/null", O_RDONLY); nothing >= 0)
            dup2(nothing, STDIN_FILENO);
        ChildReport report(channel[1]);
        const int status = work(report);
        std::fflush(nullptr);
        // No exit handlers or destructors of the parent's state: they are the parent's.
        _exit(status);
    }
    close(channel[1]);
    const Clock::time_point deadline = Clock::now() + limit;
    int status = 0;
    const bool finished =
        read_report(channel[0], deadline, run.report) && wait_for(child, deadline, status);
    close(channel[0]);
    if (!finished) {
        kill(child, SIGKILL);
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        run.end.kind = ChildEnd::Kind::timed_out;
        run.end.description = "time limit reached";
        return run;
    }
    run.end = end_of(status);
    return run;
}

}  // namespace varnelle::plughost
