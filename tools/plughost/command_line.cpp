// SPDX-License-Identifier: MIT
#include "command_line.h"

#include <utility>

#include "check/module_checks.h"
#include "codec/image_format.h"
#include "option_table.h"

namespace varnelle::plughost {
namespace {

// Walks the arguments, splitting "--name=value" and fetching the value of options that take one.
class ArgumentReader {
public:
    // Keeps views only, so the arguments must outlive the reader.
    explicit ArgumentReader(std::span<const std::string_view> args) : args_(args) {}

    bool done() const { return next_ >= args_.size(); }
    // Call only when done() is false. "--quality=80" returns "--quality" and holds back "80"; the
    // split is at the first '=', so a value may contain more of them. Resetting the flag first
    // keeps one option's value from reaching the next.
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
    // For what follows "--": a file called "--a=b" must stay in one piece.
    std::string_view take_raw() { return args_[next_++]; }
    // For a flag: "--strip=no" must not pass for "--strip".
    void no_value(std::string_view option) const {
        if (has_inline_value_)
            throw UsageError(std::string(option) + " takes no value");
    }
    // Goes with the option that take has just returned. Without an inline value it consumes the
    // next argument as it stands, leading dash included, so "--files-from -" works.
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
    // Tells "--name=", whose value is empty, from "--name", whose value is the next argument.
    bool has_inline_value_ = false;
};

constexpr CommandSet kAllCommands = ~CommandSet{0};

// "a", "a and b", "a, b and c"; "or" in place of "and" when asked.
std::string listed(const std::vector<std::string_view>& items, std::string_view last = "and") {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Of three items, index 1 is preceded by a comma and index 2, the last, by the word.
        if (i != 0)
            text += i + 1 == items.size() ? " " + std::string(last) + " " : ", ";
        text += items[i];
    }
    return text;
}

// The names of the commands listed in the help, "info, apply or check".
std::string commands_text(CommandSet commands) {
    std::vector<std::string_view> names;
    for (const CommandRow& row : command_table()) {
        // A command without help text is left out, so error messages don't suggest it either.
        if (!row.help.empty() && (commands & command_bit(row.command)) != 0)
            names.push_back(row.name);
    }
    return listed(names, "or");
}

// What `command` takes, for the message that refuses anything else: "--module, --json and ...".
std::string options_of(Command command) {
    std::vector<std::string_view> names;
    for (const OptionRow& row : option_table()) {
        if (row.section != HelpSection::synopsis && (row.commands & command_bit(command)) != 0)
            names.push_back(row.name);
    }
    return listed(names);
}

// The options given, by their rows' places in the table.
class GivenOptions {
public:
    GivenOptions() : given_(option_table().size(), false) {}
    bool has(const OptionRow& row) const { return given_[index(row)]; }
    // The name must be one in the table, as must each row's excludes and needs, which are looked
    // up through here.
    bool has(std::string_view name) const { return has(*option_named(name)); }
    void add(const OptionRow& row) { given_[index(row)] = true; }

private:
    // The distance from the table's start, so the row must be a reference into the table, never a
    // copy: the third row gives 2.
    static std::size_t index(const OptionRow& row) {
        return static_cast<std::size_t>(&row - option_table().data());
    }
    std::vector<bool> given_;
};

// Starts from fresh defaults, so options read before a shortcut leave no trace in the result.
Options only(Command command) {
    Options options;
    options.command = command;
    return options;
}

// The rules of the rows: no option given with one it excludes, the command takes each option
// given, and what an option needs is given.
void check_rows(Command command, std::string_view command_name, const GivenOptions& given) {
    // One row of a pair is enough to state the exclusion, whichever option the user typed first.
    // Separate passes make a conflict anywhere in the table the first thing reported, ahead of a
    // wrong command or a missing companion.
    for (const OptionRow& row : option_table()) {
        if (!row.excludes.empty() && given.has(row) && given.has(row.excludes)) {
            throw UsageError(std::string(row.name) + " and " + std::string(row.excludes) +
                             " exclude each other");
        }
    }
    for (const OptionRow& row : option_table()) {
        if (given.has(row) && (row.commands & command_bit(command)) == 0) {
            throw UsageError(std::string(row.name) + " is an option of " +
                             commands_text(row.commands) + ", not of " + std::string(command_name));
        }
    }
    for (const OptionRow& row : option_table()) {
        if (given.has(row) && !row.needs.empty() && !given.has(row.needs))
            throw UsageError(std::string(row.name) + " needs " + std::string(row.needs));
    }
}

// The two forms, INPUT OUTPUT and INPUT... --out-dir DIR.
void check_apply(Options& options, std::vector<std::string>& positionals) {
    if (options.out_dir.empty()) {
        if (positionals.size() != 2) {
            throw UsageError("apply takes INPUT OUTPUT, or INPUT... --out-dir DIR");
        }
        // The output is taken off the end so that only the input remains: "a.png b.webp" leaves
        // "a.png" to become the single entry of inputs.
        options.output = positionals[1];
        positionals.pop_back();
        // Tested before the general check so that the message can name the format.
        if (const auto read_only = read_only_format_of(options.output)) {
            throw UsageError("output '" + options.output + "': " + std::string(*read_only) +
                             " is read, not written; end it in " + output_extensions_text());
        }
        if (!format_from_extension(options.output)) {
            throw UsageError("output '" + options.output + "' must end in " +
                             output_extensions_text() + " to choose its format");
        }
    } else if (positionals.empty() && options.files_from.empty()) {
        // With --files-from the inputs come from the list, so none need be on the command line.
        throw UsageError("apply --out-dir needs at least one INPUT, or --files-from");
    }
    options.inputs = std::move(positionals);
}

}  // namespace

// Works in two steps: the loop applies options as it meets them and collects the other words, then
// the rules are checked against the command. Options may therefore stand before or after the
// command name, and "--json check" equals "check --json".
Options parse_command_line(std::span<const std::string_view> args) {
    Options options;
    ArgumentReader reader(args);
    std::optional<std::string_view> command_name;
    std::vector<std::string> positionals;
    GivenOptions given;
    while (!reader.done()) {
        const std::string_view arg = reader.take();
        if (arg == "--") {
            // Every word from here on is a positional, even one that looks like an option; the
            // command name isn't looked for among them.
            while (!reader.done())
                positionals.emplace_back(reader.take_raw());
            break;
        }
        if (const OptionRow* row = option_named(arg)) {
            // Must precede add, or the first use would already count as a repeat.
            if (row->once && given.has(*row))
                throw UsageError(std::string(arg) + " is given once");
            given.add(*row);
            if (row->handler != nullptr) {
                row->handler(options, reader.value_of(arg));
                continue;
            }
            // Comes before the shortcut, so even an option that ends parsing is refused with an
            // inline value.
            reader.no_value(arg);
            // Returns at once: later arguments aren't read and no rule is checked, though an error
            // earlier on the line has already been thrown.
            if (row->shortcut)
                return only(*row->shortcut);
            // A row with neither handler nor shortcut must point to the bool member of Options
            // that it sets.
            options.*row->flag = true;
        } else if (arg.starts_with("-") && arg != "-") {
            // A lone "-" doesn't come here; it counts as an ordinary word.
            throw UsageError("unknown option '" + std::string(arg) + "'");
        } else if (!command_name) {
            command_name = arg;
        } else {
            positionals.emplace_back(arg);
        }
    }
    const std::string commands = commands_text(kAllCommands);
    if (!command_name)
        throw UsageError("no command; use " + commands);
    const CommandRow* command = command_named(*command_name);
    if (command == nullptr) {
        throw UsageError("unknown command '" + std::string(*command_name) + "'; use " + commands);
    }
    options.command = command->command;
    // Runs before the positionals are looked at, so a misplaced option is reported ahead of a
    // wrong number of files.
    check_rows(command->command, command->name, given);
    switch (command->command) {
        case Command::info:
        case Command::check:
            if (!positionals.empty()) {
                throw UsageError(std::string(command->name) + " takes only " +
                                 options_of(command->command));
            }
            break;
        case Command::apply:
            check_apply(options, positionals);
            break;
        case Command::run_check:
            // The count is tested first, which guarantees that positionals[0] exists; an unknown
            // check name gets the same message.
            if (positionals.size() != 1 || check::module_check_named(positionals[0]) == nullptr)
                throw UsageError("run-check takes the name of one check");
            options.check_name = positionals[0];
            break;
        // Extra words after these commands are ignored.
        case Command::help:
        case Command::version:
            break;
    }
    return options;
}

}  // namespace varnelle::plughost
