// SPDX-License-Identifier: MIT
#include <windows.h>

#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>

#include "platform/atomic_output.h"
#include "platform/file_error.h"
#include "platform/file_io.h"
#include "platform/path_text.h"

namespace varnelle::plughost {
namespace {

// The temporaries of the writes in progress, shared with the console's control handler, which the
// system runs on a thread of its own. A file is created and registered, renamed or removed and
// forgotten, all under the lock; the handler keeps the lock until the process ends, so nothing
// can be created or renamed after its removal of the files.
std::mutex g_lock;
constexpr int kRenameAttempts = 40;
constexpr DWORD kRenameRetryMilliseconds = 25;
// A name's limit in UTF-16 units.
constexpr std::size_t kNameUnits = 255;
std::set<std::wstring> g_temporaries;

BOOL WINAPI remove_temporaries_on_stop(DWORD /*event*/) {
    g_lock.lock();
    for (const std::wstring& path : g_temporaries)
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

// The temporary file of one write: removed on destruction unless committed.
class Temporary {
public:
    explicit Temporary(const std::filesystem::path& target) {
        const std::filesystem::path folder =
            target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
        std::random_device random;
        // Hidden, and named after the target so that a leftover says where it came from; the
        // random part keeps concurrent writes and other programs apart, and a taken name is tried
        // again.
        const std::wstring target_name = target.filename().wstring();
        SystemCode code = 0;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::wstring suffix = L".plughost-" + std::to_wstring(random() % 1000000);
            path_ =
                folder / (L"." + name_within(target_name, kNameUnits - 1 - suffix.size()) + suffix);
            const std::lock_guard lock(g_lock);
            code = file_.create_new(path_);
            if (code == 0) {
                g_temporaries.insert(path_.wstring());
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
        const std::lock_guard lock(g_lock);
        if (!committed_)
            remove_file(path_);
        g_temporaries.erase(path_.wstring());
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    OutputStream& stream() { return file_; }

    void commit(const std::filesystem::path& target) {
        file_.finish();
        // A target another program has open (a viewer, a virus scanner) cannot be replaced until
        // it lets go, so those refusals get a second of retries.
        for (int attempt = 0;; ++attempt) {
            SystemCode code = 0;
            {
                const std::lock_guard lock(g_lock);
                code = rename_replacing(path_, target);
                if (code == 0) {
                    committed_ = true;
                    return;
                }
            }
            if (attempt == kRenameAttempts - 1 ||
                (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION)) {
                throw FileError("cannot rename into place: " + system_error_text(code));
            }
            Sleep(kRenameRetryMilliseconds);
        }
    }

private:
    OutputFile file_;
    std::filesystem::path path_;
    bool committed_ = false;
};

}  // namespace

void install_interrupt_cleanup() { SetConsoleCtrlHandler(remove_temporaries_on_stop, TRUE); }

void write_atomically(const std::filesystem::path& target,
                      const std::function<void(OutputStream&)>& write) {
    std::optional<Temporary> temporary;
    const auto open = [&]() -> OutputStream& {
        if (!temporary)
            temporary.emplace(target);
        return temporary->stream();
    };
    OpenedOnFirstWrite stream(open);
    write(stream);
    open();  // an output with no bytes at all is still written
    temporary->commit(target);
}

}  // namespace varnelle::plughost
