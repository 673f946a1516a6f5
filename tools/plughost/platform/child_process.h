// SPDX-License-Identifier: MIT
// Work run in a child process of its own, so that a crash or a hang there ends the child alone: the
// parent learns how the child ended and what it reported. One file per system:
// child_process_posix.cpp, child_process_windows.cpp.
#ifndef VARNELLE_PLUGHOST_PLATFORM_CHILD_PROCESS_H
#define VARNELLE_PLUGHOST_PLATFORM_CHILD_PROCESS_H

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace varnelle::plughost {

// Where a child writes its report, apart from its standard output and error, which a module may
// write to as it likes.
class ChildReport {
public:
    // The report to an open file descriptor.
    explicit ChildReport(int descriptor) : descriptor_(descriptor) {}

    // In a child that run_in_child started again (on Windows): the report goes to the standard
    // output the parent gave it, and the child's own standard output is moved onto its standard
    // error from here on. A crash from here on ends the child at once, as run_in_child reports it,
    // with no dialog or debugger. Call once, first of all.
    static ChildReport for_started_child();

    // Written whole at once, so that the parent has everything up to a crash.
    void write(std::string_view text);

private:
    int descriptor_;
};

struct ChildEnd {
    enum class Kind {
        exited,     // code is its exit status
        crashed,    // code is the signal (POSIX) or the exception (Windows) that ended it
        timed_out,  // ended by the parent when the time was up
        not_started,
    };
    Kind kind = Kind::not_started;
    unsigned long code = 0;
    std::string description;  // "exit status 3", "SIGSEGV (Segmentation fault)", ...
};

struct ChildRun {
    ChildEnd end;
    std::string report;  // everything the child wrote through ChildReport
};

// Runs `work` in a child process and waits for it at most `limit`, then ends it. On POSIX systems
// the child is a fork of this process that calls `work`; it returns the child's exit status. On
// Windows, which can't fork, the child is this program started again with `arguments`, which must
// lead it to the same work with ChildReport::for_started_child(). The child's standard input is
// empty; its standard error is this process's.
ChildRun run_in_child(const std::function<int(ChildReport&)>& work,
                      std::span<const std::string> arguments, std::chrono::milliseconds limit);

}  // namespace varnelle::plughost

#endif
