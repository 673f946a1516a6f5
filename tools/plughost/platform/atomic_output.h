// SPDX-License-Identifier: MIT
// Writes a file so that readers only ever see the old file or the complete new one: the bytes go to
// a temporary file in the target's folder, which is renamed into place once complete.
#ifndef VARNELLE_PLUGHOST_PLATFORM_ATOMIC_OUTPUT_H
#define VARNELLE_PLUGHOST_PLATFORM_ATOMIC_OUTPUT_H

#include <filesystem>
#include <functional>

#include "platform/output_stream.h"

namespace varnelle::plughost {

// Removes the temporary file of a write in progress when the program is stopped from outside, then
// lets it end as it would have: SIGINT, SIGTERM or SIGHUP on POSIX systems; Ctrl+C, Ctrl+Break and
// closing the console on Windows. Call once, before any other thread starts.
void install_interrupt_cleanup();

// Calls write with a stream to the temporary file, then flushes it to disk and renames it to
// target, replacing any file there in one step. The temporary is created by the first write, so a
// write that fails before it has anything to write (an input that is no image) leaves the folder
// untouched. On any failure, an exception from write included,
// the temporary is removed and target left as it was; the exception passes on (FileError for the
// system's own failures). Up to 256 writes may run at once, on different threads.
void write_atomically(const std::filesystem::path& target,
                      const std::function<void(OutputStream&)>& write);

// The same, but `write` may give the file up by answering false: the temporary is removed, target
// is left as it was, and the answer is false.
bool write_atomically_or_give_up(const std::filesystem::path& target,
                                 const std::function<bool(OutputStream&)>& write);

}  // namespace varnelle::plughost

#endif
