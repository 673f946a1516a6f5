// SPDX-License-Identifier: MIT
#include <windows.h>

#include "terminal.h"

namespace varnelle::plughost {

// A console answers GetConsoleMode; a file or pipe does not. Escape sequences need the console's
// virtual terminal mode, which consoles older than Windows 10 lack: no line on those.
bool stderr_is_terminal() {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (error == nullptr || error == INVALID_HANDLE_VALUE || !GetConsoleMode(error, &mode))
        return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace varnelle::plughost
