// SPDX-License-Identifier: MIT
// The batch's rule for outputs: none replaces an input of the batch, and none replaces what an
// earlier file of the batch wrote, whatever spelling or link leads there.
#ifndef VARNELLE_PLUGHOST_OUTPUT_CHECK_H
#define VARNELLE_PLUGHOST_OUTPUT_CHECK_H

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/same_file.h"

namespace varnelle::plughost {

struct Job {
    std::filesystem::path input;
    std::filesystem::path output;
};

class OutputCheck {
public:
    // Looks at every path once: the cost grows with the batch, not with its square.
    explicit OutputCheck(const std::vector<Job>& jobs);

    // Throws FileError when job `index` must not write its output. Where an earlier file of the
    // batch has the same output, waits until that one is done, so that the answer is the one a
    // file-by-file run would give. Safe to call from several threads.
    void check(std::size_t index);
    // Job `index` is done: its output written, or not.
    void finish(std::size_t index, bool written);

private:
    enum class State { pending, written, failed };
    bool written(std::size_t index);
    // The jobs before `index` whose path matches `key` in these tables, in order.
    using ByName = std::unordered_map<std::filesystem::path::string_type, std::vector<std::size_t>>;
    using ByIdentity = std::unordered_map<FileIdentity, std::vector<std::size_t>, FileIdentityHash>;

    const std::vector<Job>& jobs_;
    std::vector<FileKey> output_keys_;
    ByName inputs_by_name_;
    ByIdentity inputs_by_identity_;
    ByName outputs_by_name_;
    ByIdentity outputs_by_identity_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<State> state_;
};

}  // namespace varnelle::plughost

#endif
