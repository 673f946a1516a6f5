// SPDX-License-Identifier: MIT
#include "output_check.h"

#include <algorithm>
#include <string>

#include "platform/file_error.h"
#include "platform/path_text.h"

namespace varnelle::plughost {
namespace {

template <typename Table, typename Key>
void add(Table& table, const Key& key, std::size_t index) {
    table[key].push_back(index);
}

// The jobs that the tables list under either part of the key, before `limit`, in order.
template <typename ByName, typename ByIdentity>
std::vector<std::size_t> matches(const ByName& by_name, const ByIdentity& by_identity,
                                 const FileKey& key, std::size_t limit) {
    std::vector<std::size_t> found;
    if (const auto it = by_name.find(key.name); it != by_name.end())
        found = it->second;
    if (key.identity) {
        if (const auto it = by_identity.find(*key.identity); it != by_identity.end())
            found.insert(found.end(), it->second.begin(), it->second.end());
    }
    std::erase_if(found, [&](std::size_t index) { return index >= limit; });
    // Iterators, not ranges: clang 14's ranges fail on libstdc++ 12's subrange.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

}  // namespace

OutputCheck::OutputCheck(const std::vector<Job>& jobs)
    : jobs_(jobs), state_(jobs.size(), State::pending) {
    output_keys_.reserve(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const FileKey input = file_key(jobs[i].input);
        add(inputs_by_name_, input.name, i);
        if (input.identity)
            add(inputs_by_identity_, *input.identity, i);
        const FileKey& output = output_keys_.emplace_back(file_key(jobs[i].output));
        add(outputs_by_name_, output.name, i);
        if (output.identity)
            add(outputs_by_identity_, *output.identity, i);
    }
}

void OutputCheck::check(std::size_t index) {
    const Job& job = jobs_[index];
    const FileKey& key = output_keys_[index];
    const auto inputs = matches(inputs_by_name_, inputs_by_identity_, key, jobs_.size());
    if (!inputs.empty()) {
        throw FileError("output " + utf8_of(job.output) + " is the input " +
                        utf8_of(jobs_[inputs.front()].input) + "; refusing to write over it");
    }
    for (const std::size_t earlier : matches(outputs_by_name_, outputs_by_identity_, key, index)) {
        if (written(earlier)) {
            throw FileError("output " + utf8_of(job.output) +
                            " was already written by this run; refusing to replace it");
        }
    }
}

void OutputCheck::finish(std::size_t index, bool written) {
    {
        const std::lock_guard lock(mutex_);
        state_[index] = written ? State::written : State::failed;
    }
    changed_.notify_all();
}

bool OutputCheck::written(std::size_t index) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return state_[index] != State::pending; });
    return state_[index] == State::written;
}

}  // namespace varnelle::plughost
