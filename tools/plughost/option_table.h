// SPDX-License-Identifier: MIT
// plughost's commands and options, one row each. The parser, --help and the rules on which command
// takes which option are all made from these rows; the man page is checked against --help.
#ifndef VARNELLE_PLUGHOST_OPTION_TABLE_H
#define VARNELLE_PLUGHOST_OPTION_TABLE_H

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "command_line.h"

namespace varnelle::plughost {

// A set of commands, one bit each.
using CommandSet = unsigned;
constexpr CommandSet command_bit(Command command) { return 1u << static_cast<unsigned>(command); }

struct CommandRow {
    std::string_view name;
    Command command;
    std::string_view help;  // its paragraph in --help's "Commands:"; empty: not listed
    // Its forms in the usage lines, one a line, after "plughost NAME"; "{}" stands for the list of
    // its options.
    std::string_view usage;
};

// Where --help lists an option.
enum class HelpSection {
    synopsis,  // only in the usage lines at the top
    general,
    check,
    batch,
};

struct OptionRow {
    std::string_view name;  // "--jobs"
    // "N", as --help shows it; empty for a flag, which takes none.
    std::string_view value_name = {};
    CommandSet commands;  // the commands that take it
    HelpSection section;
    // One paragraph, wrapped by --help; help_detail's text goes where it says "{}".
    std::string_view help = {};
    // Where it goes: a flag sets its member; an option with a value hands it to its handler,
    // which stores it or throws UsageError with what the option takes.
    bool Options::*flag = nullptr;
    void (*handler)(Options& options, std::string_view value) = nullptr;
    std::string (*help_detail)() = nullptr;  // what only the running program knows
    std::string_view needs = {};             // an option without which this one is refused
    std::string_view excludes = {};          // an option it is refused together with
    bool once = false;                       // refused when given twice
    std::string_view short_name = {};        // "-h"
    // The command run instead of the one named, once the reading comes to this option: what
    // follows it is not looked at.
    std::optional<Command> shortcut = std::nullopt;
};

// In the order --help lists them.
std::span<const CommandRow> command_table();
std::span<const OptionRow> option_table();

// The row of "--name" (or of its short name), or null.
const OptionRow* option_named(std::string_view name);
const CommandRow* command_named(std::string_view name);

}  // namespace varnelle::plughost

#endif
