// SPDX-License-Identifier: MIT
#include "help_text.h"

#include <string_view>

#include "codec/image_format.h"
#include "option_table.h"

namespace varnelle::plughost {
namespace {

// Lines of at most this many characters, the second column of a list starting at its column.
constexpr std::size_t kWidth = 80;
// Both columns count from 0 and include the two spaces that open a list line.
constexpr std::size_t kCommandColumn = 17;
constexpr std::size_t kOptionColumn = 21;

// `text` after `label` in a list: at `column`, filled to kWidth. A label too long for its column
// has its text start on the next line.
void add_item(std::string& out, std::string_view label, std::size_t column, std::string_view text) {
    std::string line = "  " + std::string(label);
    // At least two spaces must part label and text. With column 17, a label of 13 characters gives
    // 15 + 2 = 17 and stays on the line; one of 14 gives 18 and gets a line of its own.
    if (line.size() + 2 > column) {
        out += line + '\n';
        line.clear();
    }
    // Pads after a short label. After a long one the line is empty, so this makes the whole
    // indent.
    line.resize(column, ' ');
    bool line_empty = true;
    while (!text.empty()) {
        const std::size_t end = text.find(' ');
        const std::string_view word = text.substr(0, end);
        // At the last word `end` is npos, and npos + 1 wraps to 0: without this case the text
        // would start again and the loop would not end.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // The 1 is the space before the word: on a line of 75 characters a word of 4 ends at
        // exactly 80 and stays, one of 5 wraps. The first word of a line is put there whatever its
        // length, so an overlong word runs past kWidth rather than leaving a blank line above it.
        if (!line_empty && line.size() + 1 + word.size() > kWidth) {
            out += line + '\n';
            line.assign(column, ' ');
            line_empty = true;
        }
        if (!line_empty)
            line += ' ';
        line += word;
        line_empty = false;
    }
    out += line + '\n';
}

std::string help_of(const OptionRow& row) {
    std::string help(row.help);
    // Only the first {} is filled. A row with help_detail must have one in its help: without it
    // find gives npos and replace throws std::out_of_range.
    if (row.help_detail != nullptr)
        help.replace(help.find("{}"), 2, row.help_detail());
    return help;
}

std::string label_of(const OptionRow& row) {
    return row.value_name.empty() ? std::string(row.name)
                                  : std::string(row.name) + " " + std::string(row.value_name);
}

// One line for each usage form of a command, then a last line for the synopsis options. These
// lines are not wrapped at kWidth.
std::string usage_lines() {
    std::string out = "Usage:\n";
    for (const CommandRow& command : command_table()) {
        // Empty help hides a command, here and in the command list of usage_text.
        if (command.help.empty())
            continue;
        std::string options;
        for (const OptionRow& row : option_table()) {
            // A row's commands are a set of bits, so one option can show up under several
            // commands. Synopsis rows wait for the last line.
            if (row.section != HelpSection::synopsis &&
                (row.commands & command_bit(command.command)) != 0) {
                options += (options.empty() ? "[" : " [") + label_of(row) + "]";
            }
        }
        // Forms are parted by newlines, and each pass cuts off the first one. Empty usage gives no
        // line at all.
        for (std::string_view forms = command.usage; !forms.empty();) {
            const std::size_t end = forms.find('\n');
            std::string form(forms.substr(0, end));
            forms = end == std::string_view::npos ? std::string_view() : forms.substr(end + 1);
            // A form without the mark is printed without the options.
            if (const auto mark = form.find("{}"); mark != std::string::npos)
                form.replace(mark, 2, options);
            out += "  plughost " + std::string(command.name) + " " + form + '\n';
        }
    }
    std::string shortcuts;
    for (const OptionRow& row : option_table()) {
        if (row.section == HelpSection::synopsis)
            shortcuts += (shortcuts.empty() ? "" : " | ") + label_of(row);
    }
    return out + "  plughost " + shortcuts + '\n';
}

// Rows keep their table order. The newline at the front makes the blank line between this section
// and the text before it.
std::string options_section(HelpSection section, std::string_view title) {
    std::string out = "\n" + std::string(title) + '\n';
    for (const OptionRow& row : option_table()) {
        if (row.section == section)
            add_item(out, label_of(row), kOptionColumn, help_of(row));
    }
    return out;
}

}  // namespace

std::string usage_text() {
    std::string out = usage_lines();
    // usage_lines has ended its last line, so the newline that opens this literal makes a blank
    // line. The same holds for the closing text below.
    out += R"(
Loads a filter plug-in module and filters images with it.
  inputs, told by their first bytes: )" +
           input_formats_text() + R"(
  outputs, by their extension:       )" +
           output_extensions_text() + "\n\nCommands:\n";
    for (const CommandRow& command : command_table()) {
        if (!command.help.empty())
            add_item(out, command.name, kCommandColumn, command.help);
    }
    out += options_section(HelpSection::general, "Options:");
    out += options_section(HelpSection::check, "Checking (check):");
    out += options_section(HelpSection::batch, "Batches (with --out-dir):");
    // This text does not pass through add_item: its line breaks are printed as they stand and have
    // to keep within kWidth by hand.
    return out + R"(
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
to a temporary file beside it and renamed into place, so a failure leaves the
old file or none.
Images above 2^29 pixels are refused, whatever --max-pixels says.

Exit status:
  0  every file was filtered (or skipped, or passed over as no image); every
     check passed or was skipped
  1  some file failed, some check failed, or the module could not be loaded
  2  bad usage
)";
}

}  // namespace varnelle::plughost
