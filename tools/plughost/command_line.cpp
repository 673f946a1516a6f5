// SPDX-License-Identifier: MIT
#include "command_line.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <utility>

#include "check/module_checks.h"
#include "codec/image.h"
#include "codec/image_format.h"
#include "module_location.h"
#include "platform/processor_count.h"

namespace varnelle::plughost {
namespace {

constexpr unsigned kMaxTimeLimit = 3600;

std::optional<int> hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return std::nullopt;
}

std::optional<long> parse_integer(std::string_view text, long minimum, long maximum) {
    long number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc{} || end != text.data() + text.size() || number < minimum ||
        number > maximum) {
        return std::nullopt;
    }
    return number;
}

// Walks the arguments, splitting "--name=value" and fetching the value of options that take one.
class ArgumentReader {
public:
    explicit ArgumentReader(std::span<const std::string_view> args) : args_(args) {}

    bool done() const { return next_ >= args_.size(); }
    std::string_view take() {
        has_inline_value_ = false;
        std::string_view arg = args_[next_++];
        if (arg.starts_with("--")) {
            if (const auto equals = arg.find('='); equals != std::string_view::npos) {
                inline_value_ = arg.substr(equals + 1);
                has_inline_value_ = true;
                arg = arg.substr(0, equals);
            }
        }
        return arg;
    }
    std::string_view take_raw() { return args_[next_++]; }
    // For a flag: "--strip=no" must not pass for "--strip".
    void no_value(std::string_view option) const {
        if (has_inline_value_)
            throw UsageError(std::string(option) + " takes no value");
    }
    std::string_view value_of(std::string_view option) {
        if (has_inline_value_)
            return inline_value_;
        if (done())
            throw UsageError(std::string(option) + " needs a value");
        return args_[next_++];
    }

private:
    std::span<const std::string_view> args_;
    std::size_t next_ = 0;
    // "--name=value" splits into the name, returned by take, and this value.
    std::string_view inline_value_;
    bool has_inline_value_ = false;
};

Options only(Command command) {
    Options options;
    options.command = command;
    return options;
}

void check_apply(Options& options, std::vector<std::string>& positionals) {
    if (options.null_separated && options.files_from.empty())
        throw UsageError("--null needs --files-from");
    if (options.out_dir.empty()) {
        for (const auto& [given, name] : {std::pair{options.recursive, "--recursive"},
                                          {!options.files_from.empty(), "--files-from"},
                                          {options.format.has_value(), "--format"}}) {
            if (given)
                throw UsageError(std::string(name) + " needs --out-dir");
        }
        if (positionals.size() != 2) {
            throw UsageError("apply takes INPUT OUTPUT, or INPUT... --out-dir DIR");
        }
        options.output = positionals[1];
        positionals.pop_back();
        if (const auto read_only = read_only_format_of(options.output)) {
            throw UsageError("output '" + options.output + "': " + std::string(*read_only) +
                             " is read, not written; end it in " + output_extensions_text());
        }
        if (!format_from_extension(options.output)) {
            throw UsageError("output '" + options.output + "' must end in " +
                             output_extensions_text() + " to choose its format");
        }
    } else if (positionals.empty() && options.files_from.empty()) {
        throw UsageError("apply --out-dir needs at least one INPUT, or --files-from");
    }
    options.inputs = std::move(positionals);
}

// The installed layout's folder as this build's install rules have it, as the --module line's
// continuation (nothing on Windows, where the module sits beside the program).
std::string installed_module_text() {
    const std::string folder = installed_module_folder();
    if (folder.empty())
        return "";
    // An option's text continues in the help's second column.
    const std::string indent(21, ' ');
    return ",\n" + indent + "else the installed one in this program's\n" + indent + folder;
}

}  // namespace

std::optional<std::uint32_t> parse_color(std::string_view text) {
    if (text.starts_with('#'))
        text.remove_prefix(1);
    if (text.size() != 6)
        return std::nullopt;
    std::uint32_t rgb = 0;
    for (const char c : text) {
        const auto digit = hex_digit(c);
        if (!digit)
            return std::nullopt;
        rgb = rgb << 4 | static_cast<std::uint32_t>(*digit);
    }
    const std::uint32_t red = rgb >> 16 & 0xFF;
    const std::uint32_t green = rgb >> 8 & 0xFF;
    const std::uint32_t blue = rgb & 0xFF;
    return red | green << 8 | blue << 16;
}

std::optional<double> parse_number(std::string_view text) {
    // strtod rather than from_chars: it also reads hexadecimal floats, "inf" and "nan".
    const std::string copy(text);
    // strtod would skip leading white space, while trailing white space is refused: refuse both.
    if (copy.empty() || std::isspace(static_cast<unsigned char>(copy.front())) != 0)
        return std::nullopt;
    char* end = nullptr;
    const double number = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size())
        return std::nullopt;
    return number;
}

Options parse_command_line(std::span<const std::string_view> args) {
    Options options;
    ArgumentReader reader(args);
    std::optional<std::string_view> command;
    std::vector<std::string> positionals;
    bool color_given = false;
    bool quality_given = false;
    bool value_given = false;
    bool time_limit_given = false;
    while (!reader.done()) {
        const std::string_view arg = reader.take();
        if (arg == "--") {
            while (!reader.done())
                positionals.emplace_back(reader.take_raw());
            break;
        }
        if (arg == "--help" || arg == "-h") {
            reader.no_value(arg);
            return only(Command::help);
        }
        if (arg == "--version") {
            reader.no_value(arg);
            return only(Command::version);
        }
        if (arg == "--module") {
            options.module_path = reader.value_of(arg);
            if (options.module_path.empty())
                throw UsageError("--module needs a path");
        } else if (arg == "--color") {
            const auto packed = parse_color(reader.value_of(arg));
            if (!packed)
                throw UsageError("--color takes #RRGGBB, six hexadecimal digits");
            options.value = *packed;
            color_given = true;
        } else if (arg == "--value") {
            const auto number = parse_number(reader.value_of(arg));
            if (!number)
                throw UsageError("--value takes a number");
            options.value = *number;
            value_given = true;
        } else if (arg == "--jobs") {
            const auto jobs = parse_integer(reader.value_of(arg), 1, kMaxJobs);
            if (!jobs)
                throw UsageError("--jobs takes a whole number from 1 to 256");
            options.jobs = static_cast<unsigned>(*jobs);
        } else if (arg == "--quality") {
            const auto quality = parse_integer(reader.value_of(arg), 1, 100);
            if (!quality)
                throw UsageError("--quality takes a whole number from 1 to 100");
            options.quality = static_cast<int>(*quality);
            quality_given = true;
        } else if (arg == "--max-pixels") {
            const auto pixels =
                parse_integer(reader.value_of(arg), 1, static_cast<long>(kMaxPixels));
            if (!pixels)
                throw UsageError("--max-pixels takes a whole number from 1 to 536870912 (2^29)");
            options.limits.max_pixels = static_cast<std::uint64_t>(*pixels);
        } else if (arg == "--lossless") {
            reader.no_value(arg);
            options.lossless = true;
        } else if (arg == "--strip") {
            reader.no_value(arg);
            options.strip = true;
        } else if (arg == "--out-dir") {
            options.out_dir = reader.value_of(arg);
            if (options.out_dir.empty())
                throw UsageError("--out-dir needs a folder");
        } else if (arg == "--recursive") {
            reader.no_value(arg);
            options.recursive = true;
        } else if (arg == "--files-from") {
            if (!options.files_from.empty())
                throw UsageError("--files-from is given once");
            options.files_from = reader.value_of(arg);
            if (options.files_from.empty())
                throw UsageError("--files-from needs a file, or - for standard input");
        } else if (arg == "--null") {
            reader.no_value(arg);
            options.null_separated = true;
        } else if (arg == "--format") {
            const FormatEntry* format = writable_format_named(reader.value_of(arg));
            if (format == nullptr)
                throw UsageError("--format takes " + format_names_text());
            options.format = format->format;
        } else if (arg == "--skip-existing") {
            reader.no_value(arg);
            options.skip_existing = true;
        } else if (arg == "--json") {
            reader.no_value(arg);
            options.json = true;
        } else if (arg == "--time-limit") {
            const auto seconds = parse_integer(reader.value_of(arg), 1, kMaxTimeLimit);
            if (!seconds)
                throw UsageError("--time-limit takes a whole number of seconds from 1 to 3600");
            options.time_limit = static_cast<unsigned>(*seconds);
            time_limit_given = true;
        } else if (arg.starts_with("-") && arg != "-") {
            throw UsageError("unknown option '" + std::string(arg) + "'");
        } else if (!command) {
            command = arg;
        } else {
            positionals.emplace_back(arg);
        }
    }
    if (color_given && value_given)
        throw UsageError("--color and --value exclude each other");
    if (!command)
        throw UsageError("no command; use info, apply or check");
    const bool apply_options_given =
        options.value || options.jobs != 0 || quality_given || options.strip || options.lossless ||
        options.limits.max_pixels || !options.out_dir.empty() || options.recursive ||
        !options.files_from.empty() || options.null_separated || options.format ||
        options.skip_existing;
    const bool check_options_given = options.json || time_limit_given;
    if (*command == "info") {
        if (!positionals.empty() || apply_options_given || check_options_given)
            throw UsageError("info takes only --module");
        options.command = Command::info;
    } else if (*command == "apply") {
        if (check_options_given)
            throw UsageError("--json and --time-limit are options of check");
        options.command = Command::apply;
        check_apply(options, positionals);
    } else if (*command == "check") {
        if (!positionals.empty() || apply_options_given)
            throw UsageError("check takes only --module, --json and --time-limit");
        options.command = Command::check;
    } else if (*command == "run-check") {
        if (positionals.size() != 1 || check::module_check_named(positionals[0]) == nullptr)
            throw UsageError("run-check takes the name of one check");
        options.check_name = positionals[0];
        if (apply_options_given || check_options_given)
            throw UsageError("run-check takes only --module");
        options.command = Command::run_check;
    } else {
        throw UsageError("unknown command '" + std::string(*command) +
                         "'; use info, apply or check");
    }
    return options;
}

std::string usage_text() {
    return R"(Usage:
  plughost info [--module PATH]
  plughost check [--module PATH] [--json] [--time-limit SECONDS]
  plughost apply [OPTIONS] INPUT OUTPUT
  plughost apply [OPTIONS] INPUT... --out-dir DIR
  plughost apply [OPTIONS] [INPUT...] --files-from LIST --out-dir DIR
  plughost --help | --version

Loads a filter plug-in module and filters images with it.
  inputs, told by their first bytes: )" +
           input_formats_text() + R"(
  outputs, by their extension:       )" +
           output_extensions_text() + R"(

Commands:
  info           print the module's name, identifier, category, description, the
                 answers of its 19 operations and its parameter
  apply          filter INPUT into OUTPUT, or every INPUT into DIR under the same
                 file name
  check          check the module (this one or any other of the interface)
                 against what the interface promises a host, each check in a
                 process of its own; a line per check: passed, failed with the
                 reason, or skipped with why

Options:
  --module PATH      the module to load (default: the one beside this program)" +
           installed_module_text() + R"()
  --color #RRGGBB    the colour to tint with, red first (default: the module's
                     initial parameter value)
  --value NUMBER     the parameter value passed to the module unchanged
  --jobs N           threads to use, 1-256 (default: the processors this process
                     may use, here )" +
           std::to_string(std::min(usable_processors(), kMaxJobs)) +
           R"(); several files are filtered side by
                     side, one file per thread; a single file is filtered and
                     PNG-compressed in bands of rows on all of them
  --quality Q        JPEG and WebP output quality, 1-100 (default 90); JPEG output
                     uses 4:2:0 chroma subsampling (colour at half width and height)
  --lossless         WebP output lossless: every pixel kept exactly
  --strip            leave out the EXIF record (orientation included) and the ICC
                     colour profile, which are otherwise carried to the output
  --max-pixels N     decode images of up to N pixels whatever their files' sizes,
                     1 to 536870912 (2^29); by default an image of up to 16777216
                     pixels (4096 x 4096), or a larger one from a file of at least
                     a byte for every 1024 pixels: a few bytes that claim a huge
                     image (a decompression bomb) are refused

Checking (check):
  --json             the results as one JSON object, for programs
  --time-limit SECONDS
                     how long each check may take before it fails, 1-3600
                     (default 10)

Batches (with --out-dir):
  --recursive        walk the folders among the inputs: DIR gets the same tree of
                     folders, made as needed; files that are not images are
                     counted in the summary and otherwise left alone; links to
                     folders are not followed, and DIR itself is passed over
  --files-from LIST  take inputs from the file LIST, or - for standard input, one
                     path a line (CR LF line ends too); read as the batch goes,
                     so a list may hold millions of files; a relative path keeps
                     its folders under DIR, any other file goes into DIR by name
  --null             the names in LIST end with a NUL byte, as find -print0 and
                     xargs -0 have them, instead of a line end
  --format FORMAT    write every output in FORMAT in place of each input's
                     extension, which then need not name a format written;
                     FORMAT is )" +
           format_names_text() + R"(
  --skip-existing    leave an output that exists already as it is and count it
                     as skipped: an interrupted batch run again resumes where it
                     stopped

PNG output is RGB when every pixel is opaque, RGBA otherwise; WebP output has
alpha when some pixel is not opaque. Of an animation, the first frame is
filtered and a line on stderr says the others were left out. Results and error
lines come in the order of the inputs.

HEIC and AVIF are read, not written: encoding HEVC or AV1 costs seconds a photo.
Their pixels come out upright, so the output's EXIF orientation is set to 1. Of
a collection or burst, the primary image is filtered and a line on stderr says
the others were left out. With --out-dir, their outputs need --format.

An output is never written over an input: with --out-dir, an input inside DIR is
refused. Two files of a batch never write one output: the later one is refused,
as is a file whose output would leave DIR through a link. Each output is written
to a temporary file beside it and renamed into place, so a failure leaves the old
file or none.
Images above 2^29 pixels are refused, whatever --max-pixels says.

Exit status:
  0  every file was filtered (or skipped, or passed over as no image); every
     check passed or was skipped
  1  some file failed, some check failed, or the module could not be loaded
  2  bad usage
)";
}

}  // namespace varnelle::plughost
