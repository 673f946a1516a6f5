// SPDX-License-Identifier: MIT
#include <windows.h>

#include <map>
#include <stdexcept>
#include <string>

#include "hostlib/wide_text.h"
#include "run_plughost.h"

namespace varnelle::test {
namespace {

// One argument as CommandLineToArgvW and the C runtime split it again: quotes around it, a
// backslash before each quote inside, and backslashes doubled where a quote follows them.
std::wstring quoted(const std::wstring& arg) {
    // An empty argument needs its quotes, or it would vanish from the command line. Without blanks
    // or quotes, backslashes are literal, so C:\a\b passes unchanged.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    // Backslashes are counted rather than written at once, since how many are needed depends on
    // the character that follows them.
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // One backslash before a quote gives 1 * 2 + 1 = 3 backslashes and the quote, read back as
        // one backslash and a literal quote. Before another character the count stays as it is.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// Owns a system handle and closes it at the end of its scope, also when fail throws. Copies are
// forbidden because two owners would close the same handle twice.
class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// A failed call of the system's, with its own code and words: a test that cannot start its
// program says why, rather than reading as a program that printed nothing.
[[noreturn]] void fail(const std::string& what, DWORD code) {
    throw std::runtime_error(what + ": error " + std::to_string(code) + ", " +
                             host::windows_error_text(code));
}

// Opens a file with a handle that a child process can inherit, as standard handles must be. A
// failure throws, so callers can wrap the result in a Handle unchecked.
HANDLE inheritable_file(const std::filesystem::path& path, DWORD access, DWORD creation) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE file = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inherit, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        fail("CreateFileW " + host::utf8_from_wide(path.wstring()), GetLastError());
    return file;
}

// Starts the program with these standard handles and waits for it to end.
int run_with_input(const std::filesystem::path& program, const std::vector<std::string>& args,
                   HANDLE input, const std::filesystem::path& out_file,
                   const std::filesystem::path& err_file, const std::filesystem::path& folder) {
    // CreateProcessW does not add the program's name to the command line, and the child takes the
    // first word as argv[0], so it is put there by hand.
    std::wstring command = quoted(program.wstring());
    for (const std::string& arg : args)
        command += L" " + quoted(host::wide_from_utf8(arg));

    // CREATE_ALWAYS empties a file left by an earlier run. Both handles close on return, before
    // the caller reads or removes the files.
    const Handle out(inheritable_file(out_file, GENERIC_WRITE, CREATE_ALWAYS));
    const Handle err(inheritable_file(err_file, GENERIC_WRITE, CREATE_ALWAYS));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Without this flag the three handles below are ignored.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = out.get();
    startup.hStdError = err.get();
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, hence data() on a string of our own. TRUE
    // lets the child inherit the handles; a null folder keeps this process's working folder.
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
        fail("CreateProcessW " + host::utf8_from_wide(program.wstring()), GetLastError());
    }
    // Both handles are ours to close, even the thread's, which is not otherwise used.
    const Handle thread(process.hThread);
    const Handle child(process.hProcess);
    // The wait has to come first: the exit code of a process still running reads as STILL_ACTIVE.
    if (WaitForSingleObject(child.get(), INFINITE) != WAIT_OBJECT_0)
        fail("WaitForSingleObject", GetLastError());
    DWORD code = 0;
    if (!GetExitCodeProcess(child.get(), &code))
        fail("GetExitCodeProcess", GetLastError());
    return static_cast<int>(code);
}

}  // namespace

int run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                const std::filesystem::path& out_file, const std::filesystem::path& err_file,
                const std::filesystem::path& folder, const std::filesystem::path& input_file) {
    // NUL ends at once when read, like /dev/null. OPEN_EXISTING makes a missing input file an
    // error instead of creating an empty one.
    const Handle in(
        inheritable_file(input_file.empty() ? std::filesystem::path(L"NUL") : input_file,
                         GENERIC_READ, OPEN_EXISTING));
    return run_with_input(program, args, in.get(), out_file, err_file, folder);
}

int run_program_piped(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::string& input, const std::filesystem::path& out_file,
                      const std::filesystem::path& err_file) {
    // A pipe large enough for the bytes, written whole and closed before the program starts: it
    // reads them, then the pipe's end.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = INVALID_HANDLE_VALUE;
    HANDLE write_end = INVALID_HANDLE_VALUE;
    // Nobody reads the pipe yet, so a write beyond its buffer would wait forever; the size leaves
    // 4096 bytes to spare.
    if (!CreatePipe(&read_end, &write_end, &inherit, static_cast<DWORD>(input.size() + 4096)))
        fail("CreatePipe", GetLastError());
    const Handle reader(read_end);
    {
        // This end is inheritable too. Were it still open when the program starts, the program
        // would hold a copy and never see the end of its input.
        const Handle writer(write_end);
        DWORD wrote = 0;
        if (!WriteFile(writer.get(), input.data(), static_cast<DWORD>(input.size()), &wrote,
                       nullptr) ||
            wrote != input.size())
            fail("WriteFile to a pipe", GetLastError());
    }
    return run_with_input(program, args, reader.get(), out_file, err_file, {});
}

// Changes the system's environment block, which CreateProcessW hands on; getenv in this process
// may not see it. A null value removes the variable.
void set_environment(const std::string& name, const std::string& value) {
    const std::wstring wide_value = host::wide_from_utf8(value);
    SetEnvironmentVariableW(host::wide_from_utf8(name).c_str(),
                            value.empty() ? nullptr : wide_value.c_str());
}

std::string injected_error_text(const std::string& name) {
    // The tests use the POSIX names on both systems; these are the Windows errors that stand for
    // them. An unlisted name throws std::out_of_range.
    static const std::map<std::string, DWORD> codes = {
        {"ENOSPC", ERROR_DISK_FULL},     {"EACCES", ERROR_ACCESS_DENIED},
        {"EFBIG", ERROR_FILE_TOO_LARGE}, {"ENAMETOOLONG", ERROR_FILENAME_EXCED_RANGE},
        {"EIO", ERROR_IO_DEVICE},
    };
    return host::windows_error_text(codes.at(name));
}

// EACCES is ERROR_ACCESS_DENIED in the table above.
bool injected_error_is_retried(const std::string& name) { return name == "EACCES"; }

}  // namespace varnelle::test
