// Parsing of the command line against the command table, the help texts, and
// the strict readers of option values.

#include "cli/command_line.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "bnv/json.hpp"
#include "common/utf8.hpp"
#include "main/debug_quote.hpp"

namespace bnv::cli {

namespace {

bool is_help(std::string_view argument) { return argument == "--help" || argument == "-h"; }

// Gives "bnv GROUP COMMAND", or just "bnv GROUP" for a group that is itself a command and has an
// empty name. tool_help cuts off the first four characters, so the "bnv " prefix has to stay as it
// is.
std::string full_name(const CommandSpec& command) {
    std::string name = "bnv ";
    name += command.group;
    if (!command.name.empty()) {
        name += ' ';
        name += command.name;
    }
    return name;
}

// The pointers lead into the table behind commands(), which must stay in place while they are
// used. They keep the table's order, and an unknown group gives an empty list.
std::vector<const CommandSpec*> group_commands(std::string_view group) {
    std::vector<const CommandSpec*> found;
    for (const CommandSpec& command : commands()) {
        if (command.group == group) found.push_back(&command);
    }
    return found;
}

// Two columns: `left` padded to `width`, then `right`.
void add_row(std::string& out, std::string_view left, std::string_view right, std::size_t width) {
    out += "  ";
    out += left;
    // At least one space always separates the columns: with a width of 14, a left text of 10
    // characters gets 4 spaces, and one of 14 or more gets 1.
    out.append(left.size() < width ? width - left.size() : 1, ' ');
    out += right;
    out += '\n';
}

std::string option_label(const OptionSpec& option) {
    std::string label(option.name);
    // An empty value_name marks a flag, which takes no value; the parser goes by the same mark.
    if (!option.value_name.empty()) {
        label += ' ';
        label += option.value_name;
    }
    return label;
}

constexpr std::string_view kExitText =
    "Exit status: 0 success or a true verification; 1 a false verification or the\n"
    "operation's own error (its text on standard error); 2 a usage or input error,\n"
    "input over the --max-input limit or too large for memory (one line on standard\n"
    "error, nothing on standard output); 130 interrupted.\n";

std::string tool_help() {
    std::string out =
        "bnv: the Brennovale library from the command line.\n\n"
        "Usage: bnv GROUP [COMMAND] [OPTIONS]\n"
        "       bnv GROUP [COMMAND] --help\n"
        "       bnv --version\n\n"
        "Records are read as JSON from standard input (or --in FILE) and written as\n"
        "JSON to standard output; plain values (hex, addresses, texts) are options.\n"
        "Secrets (seeds, secret keys, shared secrets) are read from and written to\n"
        "files only, created readable by their owner alone. Any one input is read\n"
        "into memory up to 16 MiB; --max-input BYTES, which every command takes,\n"
        "changes that (hashing streams its input and takes any length).\n\n"
        "Commands:\n";
    // The four characters dropped are the "bnv " that full_name puts in front.
    for (const CommandSpec& command : commands())
        add_row(out, full_name(command).substr(4), command.summary, 26);
    out +=
        "\nExample:\n  bnv vdf evaluate --seed-text genesis_seed_entropy --iterations 1000 "
        "--interval 100\n\n";
    out += kExitText;
    return out;
}

std::string group_help(std::string_view group) {
    std::string out = "Usage: bnv ";
    out += group;
    out += " COMMAND [OPTIONS]\n\nCommands:\n";
    for (const CommandSpec* command : group_commands(group))
        add_row(out, command->name, command->summary, 14);
    out += "\nSee bnv ";
    out += group;
    out += " COMMAND --help for each command's options and an example.\n";
    return out;
}

std::string command_help(const CommandSpec& command) {
    std::string out = "Usage: " + full_name(command) + " [OPTIONS]\n\n";
    out += command.summary;
    out += ".\n";
    if (!command.description.empty()) {
        out += '\n';
        out += command.description;
        if (!command.description.ends_with('\n')) out += '\n';
    }
    out += "\nOptions:\n";
    // The least width: "-h, --help" has 10 characters, and two spaces follow it.
    std::size_t width = 12;
    for (const OptionSpec& option : command.options)
        width = std::max(width, option_label(option).size() + 2);
    // --max-input is not in the command's own list, as every command takes it, so it has to be
    // measured and printed separately.
    width = std::max(width, option_label(kInputLimitOption).size() + 2);
    for (const OptionSpec& option : command.options)
        add_row(out, option_label(option), option.help, width);
    add_row(out, option_label(kInputLimitOption), kInputLimitOption.help, width);
    add_row(out, "-h, --help", "show this help", width);
    out += "\nExample";
    out += command.examples.size() > 1 ? "s:\n" : ":\n";
    for (std::string_view example : command.examples) {
        out += "  ";
        out += example;
        out += '\n';
    }
    out += '\n';
    out += kExitText;
    return out;
}

// The value of --max-input: a whole number of bytes, at least 1.
std::size_t input_limit_value(const std::string& value) {
    std::uint64_t number = 0;
    const char* end = value.data() + value.size();
    // from_chars stops at the first character that is no digit, so "10k" leaves ptr before the end
    // and is refused below; a number beyond 64 bits is reported through ec.
    const auto [ptr, ec] = std::from_chars(value.data(), end, number);
    const bool digits_only = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
    // Zero is refused here, unlike in Invocation::u64. The comparison with size_t matters where
    // that type is narrower than 64 bits, since the cast would cut the number short.
    if (!digits_only || ec != std::errc() || ptr != end || number == 0 ||
        number > std::numeric_limits<std::size_t>::max())
        throw UsageError(std::string(kInputLimitOption.name) +
                         ": expected a whole number of bytes from 1 up, got " + quote_text(value));
    return static_cast<std::size_t>(number);
}

// Matches the whole name only, so abbreviations are not accepted. Returns null for an unknown
// option; --max-input is handled before this is asked.
const OptionSpec* find_option(const CommandSpec& command, std::string_view name) {
    for (const OptionSpec& option : command.options) {
        if (option.name == name) return &option;
    }
    return nullptr;
}

}  // namespace

std::string quote_text(std::string_view text) { return node::debug_quoted(text); }

std::string Invocation::title() const { return full_name(m_command); }

// Tells whether the option was given at all, whatever its value: a flag is stored with an empty
// value and counts as given.
bool Invocation::has(std::string_view option) const {
    return m_values.contains(std::string(option));
}

std::optional<std::string> Invocation::raw(std::string_view option) const {
    const auto found = m_values.find(std::string(option));
    if (found == m_values.end()) return std::nullopt;
    // The last value given. An entry is never empty, because the parser adds a value in the same
    // step that creates it. Unlike text, this does not check for UTF-8, so the bytes come back as
    // they were typed.
    return found->second.back();
}

// Gives the last value, like raw, but throws a usage error if its bytes are not valid UTF-8. An
// absent option is no error here; required makes it one.
std::optional<std::string> Invocation::text(std::string_view option) const {
    const auto found = m_values.find(std::string(option));
    if (found == m_values.end()) return std::nullopt;
    const std::string& value = found->second.back();
    if (!is_utf8(value)) throw UsageError(std::string(option) + ": not valid UTF-8 text");
    return value;
}

// Only absence is an error: "--name=" counts as given and returns an empty string, so a caller
// that needs some content must check for it.
std::string Invocation::required(std::string_view option) const {
    auto value = text(option);
    if (!value) throw UsageError("missing " + std::string(option) + "; see " + title() + " --help");
    return *std::move(value);
}

std::vector<std::string> Invocation::all(std::string_view option) const {
    const auto found = m_values.find(std::string(option));
    if (found == m_values.end()) return {};
    // Every value is checked before any is returned, so one bad value rejects the whole list.
    for (const std::string& value : found->second) {
        if (!is_utf8(value)) throw UsageError(std::string(option) + ": not valid UTF-8 text");
    }
    return found->second;
}

// Takes decimal digits and nothing else: "+5", "-5", "0x10", " 5" and an empty value are all
// refused, while "007" is 7. Limits narrower than 64 bits are left to the caller.
std::uint64_t Invocation::u64(std::string_view option) const {
    const std::string value = required(option);
    std::uint64_t number = 0;
    const char* end = value.data() + value.size();
    const auto [ptr, ec] = std::from_chars(value.data(), end, number);
    const bool digits_only = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
    // 18446744073709551616, one above the largest value, consists of digits only and is caught by
    // ec alone.
    if (!digits_only || ec != std::errc() || ptr != end)
        throw UsageError(std::string(option) +
                         ": expected a whole number from 0 to 18446744073709551615, got " +
                         quote_text(value));
    return number;
}

std::optional<std::uint64_t> Invocation::optional_u64(std::string_view option) const {
    // Only absence gives an empty result; an option given with a bad number still throws, so a
    // fallback never hides a typing error.
    if (!has(option)) return std::nullopt;
    return u64(option);
}

double Invocation::finite_double(std::string_view option) const {
    const std::string value = required(option);
    double number = 0;
    const char* end = value.data() + value.size();
    const auto [ptr, ec] = std::from_chars(value.data(), end, number);
    // from_chars also reads "inf" and "nan" as numbers, which is why isfinite is tested. "1e3" is
    // accepted as 1000, while "1.5s" stops before its end and is refused.
    if (value.empty() || ec != std::errc() || ptr != end || !std::isfinite(number))
        throw UsageError(std::string(option) + ": expected a finite decimal number, got " +
                         quote_text(value));
    return number;
}

Bytes Invocation::hex(std::string_view option) const {
    try {
        // The text is wrapped as a JSON value so that options follow the same hex rules as fields
        // of JSON input. The option's name is passed along as the place to report.
        return json::read<Bytes>(json::Document(required(option)), std::string(option));
    } catch (const json::InputError& error) {
        throw UsageError(error.what());
    }
}

Bytes Invocation::hex(std::string_view option, std::size_t size) const {
    // The buffer has its final size before the read, because read_hex_into fills the buffer it is
    // given instead of returning one.
    Bytes out(size);
    try {
        json::read_hex_into(json::Document(required(option)), std::string(option), out);
    } catch (const json::InputError& error) {
        throw UsageError(error.what());
    }
    return out;
}

// Finds which of several mutually exclusive options was given. Two at once are always an error;
// none is an error unless optional is set. The returned view is one of the caller's own, so its
// characters must outlive the use of the result.
std::optional<std::string_view> Invocation::one_of(std::initializer_list<std::string_view> options,
                                                   bool optional) const {
    std::optional<std::string_view> given;
    std::string names;
    for (std::string_view option : options) {
        // Two options read "a or b", three or more "a, b, c".
        if (!names.empty()) names += options.size() > 2 ? ", " : " or ";
        names += option;
        if (!has(option)) continue;
        if (given)
            throw UsageError("give only one of " + std::string(*given) + " and " +
                             std::string(option));
        given = option;
    }
    if (!given && !optional)
        throw UsageError("give one of " + names + "; see " + title() + " --help");
    return given;
}

// Records who reads standard input. It can be read only once, so a command calls this for each
// input that would come from there, and the second claim fails with both names in the message.
void Invocation::claim_stdin(std::string_view what) {
    if (m_stdin_user)
        throw UsageError("standard input cannot feed both " + *m_stdin_user + " and " +
                         std::string(what));
    m_stdin_user = std::string(what);
}

// Works from left to right: tool help or version first, then group and command, then options. The
// first error found is thrown as a UsageError. An option that a command needs but did not get is
// not noticed here, only when the command asks for it through required.
ParsedCommandLine parse_command_line(std::span<const std::string> arguments) {
    ParsedCommandLine parsed;
    if (arguments.empty()) throw UsageError("no command given; see bnv --help");
    if (is_help(arguments[0])) {
        parsed.kind = ParsedCommandLine::Kind::Help;
        parsed.help_text = tool_help();
        return parsed;
    }
    if (arguments[0] == "--version") {
        parsed.kind = ParsedCommandLine::Kind::Version;
        return parsed;
    }

    const std::string& group = arguments[0];
    const auto members = group_commands(group);
    if (members.empty())
        throw UsageError("unknown command " + quote_text(group) + "; see bnv --help");

    const CommandSpec* command = nullptr;
    std::size_t next = 1;
    // A group whose only command has no name is itself the command, so its options begin right
    // after the group; otherwise the second argument names the command and options start at index
    // 2.
    if (members.size() == 1 && members[0]->name.empty()) {
        command = members[0];
    } else {
        std::string names;
        for (const CommandSpec* member : members) {
            if (!names.empty()) names += ", ";
            names += member->name;
        }
        if (arguments.size() < 2)
            throw UsageError("bnv " + group + ": give a command (" + names + ")");
        if (is_help(arguments[1])) {
            parsed.kind = ParsedCommandLine::Kind::Help;
            parsed.help_text = group_help(group);
            return parsed;
        }
        for (const CommandSpec* member : members) {
            if (member->name == arguments[1]) command = member;
        }
        if (command == nullptr)
            throw UsageError("bnv " + group + ": unknown command " + quote_text(arguments[1]) +
                             " (" + names + ")");
        next = 2;
    }

    // Help is asked for only where an option name stands: "-h" or "--help" given
    // as an option's value is that value (a message, a file name).
    const auto rest = arguments.subspan(next);
    const std::string see = "; see " + full_name(*command) + " --help";
    std::map<std::string, std::vector<std::string>> values;
    std::size_t input_limit = kDefaultInputLimit;
    bool input_limit_given = false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const std::string& argument = rest[i];
        // Help wins over options already read and needs no required option to be present, but an
        // error further left is thrown before this is reached.
        if (is_help(argument)) {
            parsed.kind = ParsedCommandLine::Kind::Help;
            parsed.help_text = command_help(*command);
            return parsed;
        }
        if (!argument.starts_with("--"))
            throw UsageError("unexpected argument " + quote_text(argument) + see);
        // Only the first '=' separates: "--name=a=b" has the value "a=b". Without one, equals is
        // npos and substr takes the whole argument as the name.
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        // Handled before the command's table is searched, since it belongs to every command. It is
        // passed on as the input limit and not stored in values, so has() does not find it.
        if (name == kInputLimitOption.name) {
            if (input_limit_given) throw UsageError(name + " given more than once");
            input_limit_given = true;
            std::string value;
            if (equals != std::string::npos) {
                value = argument.substr(equals + 1);
            } else if (i + 1 < rest.size()) {
                // Moving i on takes the next argument as the value, whatever it looks like, even
                // if it starts with "--"; the loop then goes on after it.
                value = rest[++i];
            } else {
                throw UsageError(name + " needs a value (" +
                                 std::string(kInputLimitOption.value_name) + ")");
            }
            input_limit = input_limit_value(value);
            continue;
        }
        const OptionSpec* option = find_option(*command, name);
        if (option == nullptr) throw UsageError("unknown option " + quote_text(name) + see);
        std::string value;
        // A flag keeps the empty value and is stored like any other option, which is how has()
        // finds it.
        if (option->value_name.empty()) {
            if (equals != std::string::npos) throw UsageError(name + " takes no value");
        } else if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (i + 1 < rest.size()) {
            value = rest[++i];
        } else {
            throw UsageError(name + " needs a value (" + std::string(option->value_name) + ")");
        }
        // Creates an empty list on the first use of the name; the push below fills it at once, and
        // a list that already holds a value means a repetition.
        auto& slot = values[name];
        if (!slot.empty() && !option->repeatable) throw UsageError(name + " given more than once");
        slot.push_back(std::move(value));
    }
    // Only a complete parse gets here, so invocation stays empty for the help and version results
    // and callers must look at kind first.
    parsed.invocation.emplace(*command, std::move(values), input_limit);
    return parsed;
}

}  // namespace bnv::cli
