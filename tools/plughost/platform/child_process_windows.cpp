// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>

#include "hostlib/wide_text.h"
#include "platform/child_process.h"

namespace varnelle::plughost {
namespace {

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    HANDLE* out() { return &handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    void close() {
        if (valid())
            CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

// One argument as CommandLineToArgvW and the C runtime split it again: quotes around it, a
// backslash before each quote inside, and backslashes doubled where a quote follows them.
std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

std::wstring this_program() {
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD length = 0;
    while ((length = GetModuleFileNameW(nullptr, buffer.data(),
                                        static_cast<DWORD>(buffer.size()))) == buffer.size()) {
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(length);
    return buffer;
}

// The exception codes a crash ends a process with, by name.
std::string exception_name(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
            return "access violation";
        case EXCEPTION_STACK_OVERFLOW:
            return "stack overflow";
        case EXCEPTION_ILLEGAL_INSTRUCTION:
            return "illegal instruction";
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
            return "integer division by zero";
        case EXCEPTION_BREAKPOINT:
            return "breakpoint";
        case EXCEPTION_IN_PAGE_ERROR:
            return "in-page error";
        case 0xC0000409:  // STATUS_STACK_BUFFER_OVERRUN, also what __fastfail ends a process with
            return "fast fail";
        default:
            return "exception";
    }
}

ChildEnd end_of(DWORD code) {
    ChildEnd end;
    end.code = code;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    // Exit statuses from NTSTATUS's error and warning ranges are what exceptions end a process
    // with; no program exits with them by choice.
    if ((code & 0xC0000000u) == 0xC0000000u || code == EXCEPTION_BREAKPOINT) {
        end.kind = ChildEnd::Kind::crashed;
        end.description = exception_name(code) + " (" + hex + ")";
    } else {
        end.kind = ChildEnd::Kind::exited;
        end.description = "exit status " + std::to_string(code);
    }
    return end;
}

LONG WINAPI end_with_exception_code(EXCEPTION_POINTERS* exception) {
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// An inheritable copy of a handle of this process, or of the null device when there is none.
HANDLE inheritable(HANDLE handle, DWORD access) {
    HANDLE copy = nullptr;
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
        DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                        DUPLICATE_SAME_ACCESS)) {
        return copy;
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ChildReport ChildReport::for_started_child() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(end_with_exception_code);
    std::fflush(stdout);
    const int report = _dup(_fileno(stdout));
    _dup2(_fileno(stderr), _fileno(stdout));
    SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
    if (report >= 0)
        _setmode(report, _O_BINARY);
    return ChildReport(report);
}

void ChildReport::write(std::string_view text) {
    while (!text.empty()) {
        const unsigned chunk = text.size() > 65536 ? 65536u : static_cast<unsigned>(text.size());
        const int written = _write(descriptor_, text.data(), chunk);
        if (written <= 0)
            return;  // the parent is gone: nobody to tell
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

ChildRun run_in_child(const std::function<int(ChildReport&)>& /*work*/,
                      std::span<const std::string> arguments, std::chrono::milliseconds limit) {
    ChildRun run;
    const std::wstring program = this_program();
    std::wstring command = quoted(program);
    for (const std::string& arg : arguments)
        command += L" " + quoted(host::wide_from_utf8(arg));

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle report_read;
    Handle report_write;
    if (!CreatePipe(report_read.out(), report_write.out(), &inherit, 1 << 16)) {
        run.end.description = "cannot make a pipe: " + host::windows_error_text(GetLastError());
        return run;
    }
    SetHandleInformation(report_read.get(), HANDLE_FLAG_INHERIT, 0);
    const Handle input(inheritable(nullptr, GENERIC_READ));
    const Handle error(inheritable(GetStdHandle(STD_ERROR_HANDLE), GENERIC_WRITE));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = report_write.get();
    startup.hStdError = error.get();
    PROCESS_INFORMATION process{};
    // What this process holds in its buffers stays in order before the child's lines.
    std::fflush(nullptr);
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
        run.end.description = "cannot start " + host::utf8_from_wide(program) + ": " +
                              host::windows_error_text(GetLastError());
        return run;
    }
    const Handle child(process.hProcess);
    CloseHandle(process.hThread);
    // The child holds the only write end now: the pipe ends when the child does.
    report_write.close();

    // Read on a thread of its own, so that a child writing much never waits on a full pipe.
    std::thread reader([&] {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(report_read.get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
            run.report.append(buffer, got);
    });
    const DWORD waited = WaitForSingleObject(child.get(), static_cast<DWORD>(limit.count()));
    const bool timed_out = waited != WAIT_OBJECT_0;
    if (timed_out) {
        TerminateProcess(child.get(), 1);
        WaitForSingleObject(child.get(), INFINITE);
    }
    reader.join();
    if (timed_out) {
        run.end.kind = ChildEnd::Kind::timed_out;
        run.end.description = "time limit reached";
        return run;
    }
    DWORD code = 0;
    GetExitCodeProcess(child.get(), &code);
    run.end = end_of(code);
    return run;
}

}  // namespace varnelle::plughost
