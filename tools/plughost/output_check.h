// SPDX-License-Identifier: MIT
// The batch's rule for outputs: none replaces an input of the batch, and none replaces what an
// earlier file of the batch wrote, whatever spelling or link leads there.
#ifndef VARNELLE_PLUGHOST_OUTPUT_CHECK_H
#define VARNELLE_PLUGHOST_OUTPUT_CHECK_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "job_source.h"
#include "platform/same_file.h"

namespace varnelle::plughost {

// The batch comes in parts, checked as they come, and nothing is ever compared with every other
// file. With --out-dir every output lies in that folder and no input does (an input there is
// refused), so no output can be an input of the batch, also of one that comes later. Of the
// outputs already written only a number derived from the name is kept: a few bytes a file.
class OutputCheck {
public:
    // out_dir: empty for the INPUT OUTPUT form, else the folder, which exists by now.
    explicit OutputCheck(const std::filesystem::path& out_dir);

    // The next part of the batch, in order, before any of its jobs is checked.
    void begin(std::span<const Job> jobs);
    // Throws FileError when job `index` of the part must not write its output. Where an earlier
    // file has the same output, waits until that one is done, so that the answer is the one a
    // file-by-file run would give. Safe to call from several threads.
    void check(std::size_t index);
    // Job `index` of the part is done: its output written, or not.
    void finish(std::size_t index, bool written);
    // Every job of the part is finished.
    void end();

private:
    enum class State { pending, taken, free };
    struct Claim {
        std::uint64_t name = 0;
        // The part's last jobs before this one with this output, by name and by identity.
        std::vector<std::size_t> earlier;
        bool refused_as_taken = false;
        State state = State::pending;
    };

    std::optional<FileKey> out_dir_;
    std::span<const Job> jobs_;
    std::vector<FileKey> output_keys_;
    std::vector<Claim> claims_;
    // The outputs written by earlier parts: an open-addressed table of their numbers, 0 for a free
    // slot, at most half full. Eight bytes a slot in one block, where a node-based set would take
    // some forty a number and scatter them among the parts' allocations.
    bool was_written(std::uint64_t name) const;
    void add_written(std::uint64_t name);
    std::vector<std::uint64_t> written_;
    std::size_t written_count_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
};

}  // namespace varnelle::plughost

#endif
