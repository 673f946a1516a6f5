// SPDX-License-Identifier: MIT
#include <windows.h>

#include <cstdlib>

#include "platform/terminal.h"

namespace varnelle::plughost {
namespace {

// The console outlives the program and is shared with the shell that started it: the mode it had
// before escape sequences were turned on comes back when the program ends, also by Ctrl+C.
HANDLE g_changed_console = nullptr;
DWORD g_console_mode = 0;

void restore_console_mode() { SetConsoleMode(g_changed_console, g_console_mode); }

BOOL WINAPI restore_console_mode_on_stop(DWORD /*event*/) {
    restore_console_mode();
    // Not handled here: the other handlers, then the system's own, end the process.
    return FALSE;
}

}  // namespace

// A console answers GetConsoleMode; a file or pipe does not. Escape sequences need the console's
// virtual terminal mode, which consoles older than Windows 10 lack: no line on those.
bool stderr_is_terminal() {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (error == nullptr || error == INVALID_HANDLE_VALUE || !GetConsoleMode(error, &mode))
        return false;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0)
        return true;
    if (!SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
        return false;
    if (g_changed_console == nullptr) {
        g_changed_console = error;
        g_console_mode = mode;
        std::atexit(restore_console_mode);
        SetConsoleCtrlHandler(restore_console_mode_on_stop, TRUE);
    }
    return true;
}

}  // namespace varnelle::plughost
