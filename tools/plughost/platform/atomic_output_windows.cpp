// SPDX-License-Identifier: MIT
#include <windows.h>

#include <filesystem>
#include <mutex>
#include <random>
#include <string>

#include "platform/atomic_output.h"
#include "platform/file_io.h"
#include "platform/path_text.h"
#include "platform/temporary_files.h"

namespace varnelle::plughost {
namespace {

constexpr DWORD kRenameRetryMilliseconds = 25;
// A name's limit in UTF-16 units.
constexpr std::size_t kNameUnits = 255;

// The console's control handler, which the system runs on a thread of its own.
BOOL WINAPI remove_temporaries_on_stop(DWORD /*event*/) {
    TemporaryFiles& files = temporary_files();
    files.lock.lock();
    for (const std::filesystem::path& path : files.paths)
        remove_file(path);
    // Not handled here: the next handler, the system's own, ends the process.
    return FALSE;
}

// The target's name, cut to at most `units` UTF-16 units without splitting a surrogate pair.
std::wstring name_within(const std::wstring& name, std::size_t units) {
    if (name.size() <= units)
        return name;
    std::size_t end = units;
    if (end > 0 && name[end] >= 0xDC00 && name[end] <= 0xDFFF)
        --end;
    return name.substr(0, end);
}

}  // namespace

std::filesystem::path temporary_name(const std::filesystem::path& target_name) {
    // Random, to keep concurrent writes and other programs apart.
    std::random_device random;
    const std::wstring suffix = L".plughost-" + std::to_wstring(random() % 1000000);
    return L"." + name_within(target_name.wstring(), kNameUnits - 1 - suffix.size()) + suffix;
}

// A target another program has open (a viewer, a virus scanner) cannot be replaced until it lets
// go, so those refusals are worth retrying for about a second.
bool rename_may_succeed_later(SystemCode code) {
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
}

void wait_before_renaming_again() { Sleep(kRenameRetryMilliseconds); }

void install_interrupt_cleanup() {
    temporary_files();  // made before a stop can need it
    SetConsoleCtrlHandler(remove_temporaries_on_stop, TRUE);
}

}  // namespace varnelle::plughost
