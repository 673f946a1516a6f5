// SPDX-License-Identifier: MIT
// plughost's entry point on Windows. The narrow argv holds the arguments in the ANSI code page,
// which loses any character outside it; the wide one holds them whole, and the program takes them
// on as UTF-8.
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "hostlib/wide_text.h"
#include "program.h"

int wmain(int argc, wchar_t** argv) {
    // File names in messages are UTF-8; a console shows them as such only in this code page. The
    // console outlives the program, so its own code page comes back afterwards.
    const UINT console_code_page = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> utf8;
    for (int i = 1; i < argc; ++i)
        utf8.push_back(varnelle::host::utf8_from_wide(argv[i]));
    const std::vector<std::string_view> args(utf8.begin(), utf8.end());
    const int status = varnelle::plughost::run_program(
        argc > 0 ? varnelle::host::utf8_from_wide(argv[0]) : std::string(), args);
    if (console_code_page != 0)
        SetConsoleOutputCP(console_code_page);
    return status;
}
