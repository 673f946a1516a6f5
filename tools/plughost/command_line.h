// SPDX-License-Identifier: MIT
// The command line of plughost: what the user asked for, checked before any file is touched.
#ifndef VARNELLE_PLUGHOST_COMMAND_LINE_H
#define VARNELLE_PLUGHOST_COMMAND_LINE_H

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "codec/decode_budget.h"
#include "codec/image_format.h"

namespace varnelle::plughost {

// run_check is the child's side of check on Windows (check_command.h), not for users.
enum class Command { help, version, info, apply, check, run_check };

struct Options {
    Command command = Command::help;
    std::string module_path;      // empty: default_module()
    std::optional<double> value;  // from --color or --value; empty: the parameter's initial value
    unsigned jobs = 0;            // 0: one per processor this process may use, up to kMaxJobs
    int quality = 90;             // JPEG and lossy WebP output
    bool lossless = false;        // WebP output lossless rather than at `quality`
    bool strip = false;           // drop EXIF and colour profiles instead of passing them on
    DecodeLimits limits;          // what an input may decode to (--max-pixels)
    std::vector<std::string> inputs;
    std::string output;   // INPUT OUTPUT form
    std::string out_dir;  // INPUT... --out-dir DIR form
    // The rest need --out-dir.
    bool recursive = false;             // folders among the inputs are walked
    std::string files_from;             // a list of inputs; "-": standard input; empty: none
    bool null_separated = false;        // the list's names end in NUL, not a line end
    std::optional<ImageFormat> format;  // the outputs' format; empty: by each input's name
    bool skip_existing = false;         // an output that exists already is left as it is
    // check
    bool json = false;         // results as JSON rather than a line each
    unsigned time_limit = 10;  // seconds each check may take
    std::string check_name;    // run_check: the one check to run
};

// Bad usage: the program prints the message and exits with kExitUsage.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// --jobs at most: as many files as write_atomically may write at once.
inline constexpr unsigned kMaxJobs = 256;

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// args excludes the program name. Throws UsageError.
Options parse_command_line(std::span<const std::string_view> args);

}  // namespace varnelle::plughost

#endif
