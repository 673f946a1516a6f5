// SPDX-License-Identifier: MIT
// Writing atomically, the same on every system; the per-system parts name the temporary, say when
// a rename is worth retrying, and clean up when the program is stopped from outside.
#include "platform/atomic_output.h"

#include <optional>

#include "platform/file_error.h"
#include "platform/file_io.h"
#include "platform/path_text.h"
#include "platform/temporary_files.h"

namespace varnelle::plughost {
namespace {

constexpr int kNameAttempts = 100;
constexpr int kRenameAttempts = 40;

// The temporary file of one write: removed on destruction unless committed.
class Temporary {
public:
    explicit Temporary(const std::filesystem::path& target) {
        const std::filesystem::path folder =
            target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
        TemporaryFiles& files = temporary_files();
        SystemCode code = 0;
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            path_ = folder / temporary_name(target.filename());
            const std::lock_guard lock(files.lock);
            code = file_.create_new(path_);
            if (code == 0) {
                files.paths.insert(path_);
                return;
            }
            if (!is_name_taken(code))
                break;
        }
        throw FileError("cannot create a temporary file in " + utf8_of(folder) + ": " +
                        system_error_text(code));
    }
    ~Temporary() {
        file_.close();
        TemporaryFiles& files = temporary_files();
        const std::lock_guard lock(files.lock);
        if (!committed_)
            remove_file(path_);
        files.paths.erase(path_);
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    OutputStream& stream() { return file_; }

    void commit(const std::filesystem::path& target) {
        file_.finish();
        TemporaryFiles& files = temporary_files();
        for (int attempt = 0;; ++attempt) {
            SystemCode code = 0;
            {
                const std::lock_guard lock(files.lock);
                code = rename_replacing(path_, target);
                if (code == 0) {
                    committed_ = true;
                    return;
                }
            }
            if (attempt == kRenameAttempts - 1 || !rename_may_succeed_later(code))
                throw FileError("cannot rename into place: " + system_error_text(code));
            wait_before_renaming_again();
        }
    }

private:
    OutputFile file_;
    std::filesystem::path path_;
    bool committed_ = false;
};

}  // namespace

TemporaryFiles& temporary_files() {
    // Never destroyed: a stop handler may still use it while the program exits.
    static TemporaryFiles* const files = new TemporaryFiles;
    return *files;
}

bool write_atomically_or_give_up(const std::filesystem::path& target,
                                 const std::function<bool(OutputStream&)>& write) {
    std::optional<Temporary> temporary;
    const auto open = [&]() -> OutputStream& {
        if (!temporary)
            temporary.emplace(target);
        return temporary->stream();
    };
    OpenedOnFirstWrite stream(open);
    if (!write(stream))
        return false;
    open();  // an output with no bytes at all is still written
    temporary->commit(target);
    return true;
}

void write_atomically(const std::filesystem::path& target,
                      const std::function<void(OutputStream&)>& write) {
    write_atomically_or_give_up(target, [&](OutputStream& out) {
        write(out);
        return true;
    });
}

}  // namespace varnelle::plughost
