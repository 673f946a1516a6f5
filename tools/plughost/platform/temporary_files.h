// SPDX-License-Identifier: MIT
// The temporary files of the writes in progress, shared by atomic_output.cpp and the per-system
// parts that name them and remove them when the program is stopped from outside.
#ifndef VARNELLE_PLUGHOST_PLATFORM_TEMPORARY_FILES_H
#define VARNELLE_PLUGHOST_PLATFORM_TEMPORARY_FILES_H

#include <filesystem>
#include <mutex>
#include <set>

#include "platform/file_io.h"

namespace varnelle::plughost {

// A file is created and registered, renamed or removed and forgotten, all under the lock. The
// handler of a stop from outside takes the lock and keeps it until the process is gone, so nothing
// can be created or renamed after it has removed the files.
struct TemporaryFiles {
    std::mutex lock;
    std::set<std::filesystem::path> paths;
};
TemporaryFiles& temporary_files();

// Per system. A hidden name in the target's folder, after the target's name so that a leftover
// says where it came from, cut to the system's name limit; different on every call, or nearly
// (a taken name is tried again).
std::filesystem::path temporary_name(const std::filesystem::path& target_name);

// Whether a refused rename into place may succeed if tried again shortly, and the wait before.
bool rename_may_succeed_later(SystemCode code);
void wait_before_renaming_again();

}  // namespace varnelle::plughost

#endif
