// SPDX-License-Identifier: MIT
#include "option_table.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "codec/image.h"
#include "codec/image_format.h"
#include "module_location.h"
#include "option_values.h"
#include "platform/processor_count.h"

namespace varnelle::plughost {
namespace {

// The message in take_time_limit and the help of --time-limit spell this number out, so all three
// change together.
constexpr unsigned kMaxTimeLimit = 3600;

// One-bit sets, joined with | in a row's `commands` when several commands take the same option, as
// --module does.
constexpr CommandSet kInfo = command_bit(Command::info);
constexpr CommandSet kApply = command_bit(Command::apply);
constexpr CommandSet kCheck = command_bit(Command::check);
constexpr CommandSet kRunCheck = command_bit(Command::run_check);
// All bits are set, so a command added later takes --help and --version without a change to their
// rows.
constexpr CommandSet kAnyCommand = ~CommandSet{0};

// The handlers of the options that take a value, in the table's order.

void take_module(Options& options, std::string_view path) {
    // An empty path is refused here, while the user can still be told which option was wrong.
    if (path.empty())
        throw UsageError("--module needs a path");
    options.module_path = path;
}

// This and take_value store into the same member, so the later of the two would silently win if
// both were accepted; the --color row excludes --value for that reason. "#704214" is stored as
// 0x144270, that is 1327728, the same as --value 1327728 would store.
void take_color(Options& options, std::string_view text) {
    const auto packed = parse_color(text);
    if (!packed)
        throw UsageError("--color takes #RRGGBB, six hexadecimal digits");
    options.value = *packed;
}

// No range is applied: negative numbers, fractions, infinities and NaN all pass, since
// parse_number refuses text for its spelling and not for its size.
void take_value(Options& options, std::string_view text) {
    const auto number = parse_number(text);
    if (!number)
        throw UsageError("--value takes a number");
    options.value = *number;
}

void take_jobs(Options& options, std::string_view text) {
    // The lower bound of 1 keeps out zero and negative numbers, so the cast to unsigned below
    // cannot wrap. The message and the help write the upper bound as 256; a change of kMaxJobs has
    // to reach both.
    const auto jobs = parse_whole_number(text, 1, kMaxJobs);
    if (!jobs)
        throw UsageError("--jobs takes a whole number from 1 to 256");
    options.jobs = static_cast<unsigned>(*jobs);
}

void take_quality(Options& options, std::string_view text) {
    // The bounds are repeated in the message and in the help of --quality. Within them the
    // narrowing from long to int loses nothing.
    const auto quality = parse_whole_number(text, 1, 100);
    if (!quality)
        throw UsageError("--quality takes a whole number from 1 to 100");
    options.quality = static_cast<int>(*quality);
}

void take_max_pixels(Options& options, std::string_view text) {
    // The bound passes through long, which has 32 bits on Windows. 2^29, the value the message
    // gives, fits there; a kMaxPixels of 2^31 or more would not, and would need a wider parser.
    // The message and the help both spell the bound out.
    const auto pixels = parse_whole_number(text, 1, static_cast<long>(kMaxPixels));
    if (!pixels)
        throw UsageError("--max-pixels takes a whole number from 1 to 536870912 (2^29)");
    options.limits.max_pixels = static_cast<std::uint64_t>(*pixels);
}

void take_time_limit(Options& options, std::string_view text) {
    const auto seconds = parse_whole_number(text, 1, kMaxTimeLimit);
    if (!seconds)
        throw UsageError("--time-limit takes a whole number of seconds from 1 to 3600");
    options.time_limit = static_cast<unsigned>(*seconds);
}

void take_out_dir(Options& options, std::string_view folder) {
    // OutputCheck reads an empty folder as no output folder at all and then skips its tests of
    // what lies inside it, so an empty value must not get through as if a folder had been named.
    if (folder.empty())
        throw UsageError("--out-dir needs a folder");
    options.out_dir = folder;
}

void take_files_from(Options& options, std::string_view list) {
    // "-" is stored like any other name; the handler neither opens the list nor tells standard
    // input from a file.
    if (list.empty())
        throw UsageError("--files-from needs a file, or - for standard input");
    options.files_from = list;
}

void take_format(Options& options, std::string_view name) {
    // The lookup gives null for a name it does not know. What is stored is the entry's format, not
    // the name as typed. The message takes its list from format_names_text, as the help does
    // through format_names, so the two cannot disagree.
    const FormatEntry* format = writable_format_named(name);
    if (format == nullptr)
        throw UsageError("--format takes " + format_names_text());
    options.format = format->format;
}

// The installed layout's folder as this build's install rules have it (nothing on Windows, where
// the module sits beside the program).
std::string installed_module_text() {
    // The text fills the "{}" that directly follows "the one beside this program" in the help of
    // --module, hence the leading comma. With the folder "../lib/varnelle/" it continues ", else
    // the installed one in this program's ../lib/varnelle/"; with an empty folder the sentence
    // simply ends there.
    const std::string folder = installed_module_folder();
    return folder.empty() ? "" : ", else the installed one in this program's " + folder;
}

// Capped at kMaxJobs because --jobs accepts no more, so the help does not show a default that the
// option itself would refuse. It is a function because the count is known only on the machine that
// runs the program.
std::string processors_text() { return std::to_string(std::min(usable_processors(), kMaxJobs)); }

// Here, not format_names_text itself: the static assertion below may compare the address of a
// function of this file with null, not one of another (GCC's sanitizers make that unknown).
std::string format_names() { return format_names_text(); }

// Command::help and Command::version have no row: they are reached through the shortcuts of --help
// and --version, and command_named finds neither "help" nor "version". The order is that of the
// listing. Where a command has several forms, as apply does, a line end separates them in `usage`.
constexpr std::array kCommands = {
    CommandRow{"info", Command::info,
               "print the module's name, identifier, category, description, the answers of its 19 "
               "operations and its parameter",
               "{}"},
    CommandRow{"apply", Command::apply,
               "filter INPUT into OUTPUT, or every INPUT into DIR under the same file name",
               "[OPTIONS] INPUT OUTPUT\n"
               "[OPTIONS] INPUT... --out-dir DIR\n"
               "[OPTIONS] [INPUT...] --files-from LIST --out-dir DIR"},
    CommandRow{"check", Command::check,
               "check the module (this one or any other of the interface) against what the "
               "interface promises a host, each check in a process of its own; a line per check: "
               "passed, failed with the reason, or skipped with why",
               "{}"},
    // The child's side of check on Windows, not for users.
    CommandRow{"run-check", Command::run_check, "", ""},
};

// Designated initializers must follow the order in which OptionRow declares its members; those
// left out keep their defaults, so a row states just what applies to it. `needs` names the direct
// requirement: --null needs --files-from, whose own row needs --out-dir. The order of the rows is
// the order of the help. Limits and defaults in the help texts are plain words, not derived from
// the constants, except where "{}" is filled in.
constexpr std::array kOptions = {
    OptionRow{.name = "--help",
              .commands = kAnyCommand,
              .section = HelpSection::synopsis,
              .short_name = "-h",
              .shortcut = Command::help},
    OptionRow{.name = "--version",
              .commands = kAnyCommand,
              .section = HelpSection::synopsis,
              .shortcut = Command::version},
    OptionRow{.name = "--module",
              .value_name = "PATH",
              .commands = kInfo | kApply | kCheck | kRunCheck,
              .section = HelpSection::general,
              .help = "the module to load (default: the one beside this program{})",
              .handler = take_module,
              .help_detail = installed_module_text},
    OptionRow{.name = "--color",
              .value_name = "#RRGGBB",
              .commands = kApply,
              .section = HelpSection::general,
              .help = "the colour to tint with, red first (default: the module's initial "
                      "parameter value)",
              .handler = take_color,
              .excludes = "--value"},
    OptionRow{.name = "--value",
              .value_name = "NUMBER",
              .commands = kApply,
              .section = HelpSection::general,
              .help = "the parameter value passed to the module unchanged",
              .handler = take_value},
    OptionRow{.name = "--jobs",
              .value_name = "N",
              .commands = kApply,
              .section = HelpSection::general,
              .help = "threads to use, 1-256 (default: the processors this process may use, here "
                      "{}); several files are filtered side by side, one file per thread; a single "
                      "file is filtered and PNG-compressed in bands of rows on all of them",
              .handler = take_jobs,
              .help_detail = processors_text},
    OptionRow{.name = "--quality",
              .value_name = "Q",
              .commands = kApply,
              .section = HelpSection::general,
              .help = "JPEG and WebP output quality, 1-100 (default 90); JPEG output uses 4:2:0 "
                      "chroma subsampling (colour at half width and height)",
              .handler = take_quality},
    OptionRow{.name = "--lossless",
              .commands = kApply,
              .section = HelpSection::general,
              .help = "WebP output lossless: every pixel kept exactly",
              .flag = &Options::lossless},
    OptionRow{.name = "--strip",
              .commands = kApply,
              .section = HelpSection::general,
              .help = "leave out the EXIF record (orientation included) and the ICC colour "
                      "profile, which are otherwise carried to the output",
              .flag = &Options::strip},
    OptionRow{.name = "--max-pixels",
              .value_name = "N",
              .commands = kApply,
              .section = HelpSection::general,
              .help = "decode images of up to N pixels whatever their files' sizes, 1 to "
                      "536870912 (2^29); by default an image of up to 16777216 pixels (4096 x "
                      "4096), or a larger one from a file of at least a byte for every 1024 "
                      "pixels: a few bytes that claim a huge image (a decompression bomb) are "
                      "refused",
              .handler = take_max_pixels},
    OptionRow{.name = "--json",
              .commands = kCheck,
              .section = HelpSection::check,
              .help = "the results as one JSON object, for programs",
              .flag = &Options::json},
    OptionRow{.name = "--time-limit",
              .value_name = "SECONDS",
              .commands = kCheck,
              .section = HelpSection::check,
              .help = "how long each check may take before it fails, 1-3600 (default 10)",
              .handler = take_time_limit},
    OptionRow{.name = "--out-dir",
              .value_name = "DIR",
              .commands = kApply,
              .section = HelpSection::batch,
              .help = "filter every INPUT into the folder DIR, made as needed, under the same "
                      "file name; no INPUT may lie inside DIR",
              .handler = take_out_dir},
    OptionRow{.name = "--recursive",
              .commands = kApply,
              .section = HelpSection::batch,
              .help = "walk the folders among the inputs: DIR gets the same tree of folders, made "
                      "as needed; files that are not images are counted in the summary and "
                      "otherwise left alone; links to folders are not followed, and DIR itself is "
                      "passed over",
              .flag = &Options::recursive,
              .needs = "--out-dir"},
    OptionRow{.name = "--files-from",
              .value_name = "LIST",
              .commands = kApply,
              .section = HelpSection::batch,
              .help = "take inputs from the file LIST, or - for standard input, one path a line "
                      "(CR LF line ends too); read as the batch goes, so a list may hold millions "
                      "of files; a relative path keeps its folders under DIR, any other file goes "
                      "into DIR by name",
              .handler = take_files_from,
              .needs = "--out-dir",
              .once = true},
    OptionRow{.name = "--null",
              .commands = kApply,
              .section = HelpSection::batch,
              .help = "the names in LIST end with a NUL byte, as find -print0 and xargs -0 have "
                      "them, instead of a line end",
              .flag = &Options::null_separated,
              .needs = "--files-from"},
    OptionRow{.name = "--format",
              .value_name = "FORMAT",
              .commands = kApply,
              .section = HelpSection::batch,
              .help = "write every output in FORMAT in place of each input's extension, which "
                      "then need not name a format written; FORMAT is {}",
              .handler = take_format,
              .help_detail = format_names,
              .needs = "--out-dir"},
    OptionRow{.name = "--skip-existing",
              .commands = kApply,
              .section = HelpSection::batch,
              .help = "leave an output that exists already as it is and count it as skipped: an "
                      "interrupted batch run again resumes where it stopped",
              .flag = &Options::skip_existing},
};

// Compares long names alone, so a row's `needs` or `excludes` must say "--help" and not "-h". It
// is constexpr so that well_formed can call it during compilation.
constexpr bool is_option_name(std::string_view name) {
    return std::any_of(kOptions.begin(), kOptions.end(),
                       [name](const OptionRow& row) { return row.name == name; });
}

// A flag sets its member and takes no value; an option with a value has a handler; every option but
// those of the usage lines has its help; the options a row names are rows too.
constexpr bool well_formed(const OptionRow& row) {
    // Comparing the two tests with != makes them exclusive: a row with both a flag and a handler
    // fails, and so does one with neither. --lossless passes with its flag alone, --jobs with its
    // handler alone. A shortcut row stores nothing, so it may have neither.
    const bool stored = row.shortcut ? row.flag == nullptr && row.handler == nullptr
                                     : (row.flag != nullptr) != (row.handler != nullptr);
    // Each == between two tests demands that both hold or neither does. A help_detail without "{}"
    // in the help would have no place to go, and "{}" without a help_detail would have nothing to
    // fill it. A misspelt name in `needs` or `excludes` fails too, instead of naming an option
    // nobody can give.
    return row.name.starts_with("--") && stored &&
           row.value_name.empty() == (row.handler == nullptr) &&
           (row.section == HelpSection::synopsis) == row.help.empty() &&
           (row.help_detail == nullptr) == (row.help.find("{}") == std::string_view::npos) &&
           (row.needs.empty() || is_option_name(row.needs)) &&
           (row.excludes.empty() || is_option_name(row.excludes));
}
// A malformed row stops the build, so code that uses the table may rely on these rules without
// testing them again. The rows have to stay constant expressions for this to work.
static_assert(std::all_of(kOptions.begin(), kOptions.end(), well_formed));

}  // namespace

// The spans view constant arrays with static storage, so they and pointers to their rows stay
// valid for the whole run.
std::span<const CommandRow> command_table() { return kCommands; }
std::span<const OptionRow> option_table() { return kOptions; }

// The name must match in full, dashes included; abbreviations such as "--rec" are not found. The
// pointer leads into the table itself, so the caller does not own it.
const OptionRow* option_named(std::string_view name) {
    for (const OptionRow& row : kOptions) {
        // Without the test for an empty short name, an empty `name` would match the first row that
        // has none, which is --version.
        if (row.name == name || (!row.short_name.empty() && row.short_name == name))
            return &row;
    }
    return nullptr;
}

const CommandRow* command_named(std::string_view name) {
    // A command with empty help is found all the same: "run-check" resolves here though the help
    // does not list it. An empty name matches no row and gives null.
    for (const CommandRow& row : kCommands) {
        if (row.name == name)
            return &row;
    }
    return nullptr;
}

}  // namespace varnelle::plughost
