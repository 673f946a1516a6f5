// SPDX-License-Identifier: MIT
#include "output_check.h"

#include <algorithm>
#include <functional>
#include <string>

#include "platform/file_error.h"
#include "platform/path_status.h"
#include "platform/path_text.h"

namespace varnelle::plughost {
namespace {

namespace fs = std::filesystem;

// Never 0, which marks a free slot of the table.
std::uint64_t name_number(const FileKey& key) {
    const std::uint64_t number = std::hash<fs::path::string_type>{}(key.name);
    return number == 0 ? 1 : number;
}

// The slot where a number's search starts: the hash of a string may be the identity on some of
// its bits, so the number is mixed first.
std::size_t first_slot(std::uint64_t name, std::size_t slots) {
    return static_cast<std::size_t>((name * 0x9E3779B97F4A7C15u) >> 32) & (slots - 1);
}

// Whether the canonical name lies below the folder's, by whole names whatever separators spell it.
bool is_inside(const FileKey& file, const FileKey& folder) {
    const fs::path relative = fs::path(file.name).lexically_relative(fs::path(folder.name));
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

[[noreturn]] void refuse_as_written(const Job& job) {
    throw FileError("output " + utf8_of(job.output) +
                    " was already written by this run; refusing to replace it");
}

}  // namespace

OutputCheck::OutputCheck(const fs::path& out_dir) {
    if (!out_dir.empty())
        out_dir_ = file_key(out_dir);
}

void OutputCheck::begin(std::span<const Job> jobs) {
    jobs_ = jobs;
    output_keys_.clear();
    claims_.assign(jobs.size(), {});
    // The part's last job for each output so far, by either part of its key.
    std::unordered_map<fs::path::string_type, std::size_t> by_name;
    std::unordered_map<FileIdentity, std::size_t, FileIdentityHash> by_identity;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const FileKey& key = output_keys_.emplace_back(file_key(jobs[i].output));
        Claim& claim = claims_[i];
        claim.name = name_number(key);
        auto note = [&](auto& table, const auto& part) {
            const auto [it, first] = table.try_emplace(part, i);
            if (!first) {
                claim.earlier.push_back(it->second);
                it->second = i;
            }
        };
        note(by_name, key.name);
        if (key.identity)
            note(by_identity, *key.identity);
    }
}

void OutputCheck::check(std::size_t index) {
    const Job& job = jobs_[index];
    const FileKey& output = output_keys_[index];
    const FileKey input = file_key(job.input);
    if (same_file(input, output)) {
        throw FileError("output " + utf8_of(job.output) + " is the input " + utf8_of(job.input) +
                        "; refusing to write over it");
    }
    if (out_dir_) {
        // An output elsewhere could be a file that the batch has yet to read.
        if (is_inside(input, *out_dir_)) {
            throw FileError(
                "it lies in the output folder, where this run could write over it; "
                "refusing to take it as an input");
        }
        if (!is_inside(output, *out_dir_)) {
            throw FileError("output " + utf8_of(job.output) +
                            " leads out of the output folder through a link; refusing to write "
                            "there");
        }
    }
    Claim& claim = claims_[index];
    // The number alone could match another name: a file written by this run is there.
    if (was_written(claim.name) && is_taken(job.output)) {
        claim.refused_as_taken = true;
        refuse_as_written(job);
    }
    for (const std::size_t earlier : claim.earlier) {
        std::unique_lock lock(mutex_);
        const State& state = claims_[earlier].state;
        changed_.wait(lock, [&] { return state != State::pending; });
        if (state == State::taken) {
            claim.refused_as_taken = true;
            lock.unlock();
            refuse_as_written(job);
        }
    }
}

void OutputCheck::finish(std::size_t index, bool written) {
    {
        const std::lock_guard lock(mutex_);
        Claim& claim = claims_[index];
        claim.state = written || claim.refused_as_taken ? State::taken : State::free;
    }
    changed_.notify_all();
}

bool OutputCheck::was_written(std::uint64_t name) const {
    if (written_.empty())
        return false;
    for (std::size_t slot = first_slot(name, written_.size());;
         slot = (slot + 1) & (written_.size() - 1)) {
        if (written_[slot] == name)
            return true;
        if (written_[slot] == 0)
            return false;
    }
}

void OutputCheck::add_written(std::uint64_t name) {
    if (2 * (written_count_ + 1) > written_.size()) {
        std::vector<std::uint64_t> old(std::max<std::size_t>(1024, 2 * written_.size()), 0);
        old.swap(written_);
        written_count_ = 0;
        for (const std::uint64_t number : old) {
            if (number != 0)
                add_written(number);
        }
    }
    std::size_t slot = first_slot(name, written_.size());
    while (written_[slot] != 0) {
        if (written_[slot] == name)
            return;
        slot = (slot + 1) & (written_.size() - 1);
    }
    written_[slot] = name;
    ++written_count_;
}

void OutputCheck::end() {
    for (const Claim& claim : claims_) {
        if (claim.state == State::taken)
            add_written(claim.name);
    }
    claims_.clear();
    output_keys_.clear();
}

}  // namespace varnelle::plughost
