#pragma once
// The tool's command table and its argument parser: `bnv GROUP [COMMAND]
// [--option VALUE | --option=VALUE | --flag]...`. Numbers are read with
// std::from_chars and refused when negative, fractional or out of range; there
// are no positional arguments.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bnv/lib.hpp"

namespace bnv::cli {

// Exit status 2: the command line or an input cannot be used. The text is one line.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Exit status 1: the operation itself refused (its own error text).
class OperationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // a false verification or an operation's error
inline constexpr int kExitUsage = 2;    // a usage or input error
inline constexpr int kExitInterrupted = 130;

struct OptionSpec {
    std::string_view name;        // "--in"
    std::string_view value_name;  // "FILE"; empty for a flag
    std::string_view help;
    bool repeatable = false;
};

// Outside text (an argument, a name read from a record, a library's error text)
// as it appears in a message: between double quotes, with every character that
// is not printable, and every byte that is not UTF-8, written as an escape, as
// the node quotes its data folder. No outside byte reaches a terminal raw.
[[nodiscard]] std::string quote_text(std::string_view text);

// The most bytes a command reads into memory from one input (a record, a message,
// a file, standard input) unless --max-input raises or lowers it; larger input is
// refused with exit status 2 before more than this is held. Hashing streams its
// input and takes any length.
inline constexpr std::size_t kDefaultInputLimit = std::size_t{16} << 20;  // 16 MiB
inline const OptionSpec kInputLimitOption{
    "--max-input", "BYTES", "read at most this many bytes of any input (default 16777216)"};

class Invocation;
class Output;
using Handler = int (*)(Invocation&, Output&);

struct CommandSpec {
    std::string_view group;  // "keypair"
    std::string_view name;   // "sign"; empty for a group that is one command
    std::string_view summary;
    std::string_view description;
    std::vector<OptionSpec> options;
    std::vector<std::string_view> examples;
    Handler run = nullptr;
};

// Every command of the tool, in the order --help lists them.
const std::vector<CommandSpec>& commands();

// Appends commands kept in a library of their own (the node's RPC client, built
// where its HTTP library is) to the table. Called before the command line is
// parsed, from one thread.
void add_commands(const std::vector<CommandSpec>& more);

// The parsed options of one command.
class Invocation {
public:
    Invocation(const CommandSpec& command, std::map<std::string, std::vector<std::string>> values,
               std::size_t input_limit = kDefaultInputLimit)
        : m_command(command), m_values(std::move(values)), m_input_limit(input_limit) {}

    [[nodiscard]] const CommandSpec& command() const noexcept { return m_command; }
    // "bnv keypair sign", for messages.
    [[nodiscard]] std::string title() const;

    [[nodiscard]] bool has(std::string_view option) const;
    [[nodiscard]] bool flag(std::string_view option) const { return has(option); }
    // The option's value as given, any bytes.
    [[nodiscard]] std::optional<std::string> raw(std::string_view option) const;
    // The option's value as text (valid UTF-8), if given.
    [[nodiscard]] std::optional<std::string> text(std::string_view option) const;
    // The option's value; UsageError when it was not given.
    [[nodiscard]] std::string required(std::string_view option) const;
    // Every value of a repeatable option, in order.
    [[nodiscard]] std::vector<std::string> all(std::string_view option) const;

    // Decimal 0 .. 2^64 - 1, digits only.
    [[nodiscard]] std::uint64_t u64(std::string_view option) const;
    [[nodiscard]] std::optional<std::uint64_t> optional_u64(std::string_view option) const;
    // A finite decimal number.
    [[nodiscard]] double finite_double(std::string_view option) const;
    // Hex of any length, or of exactly `size` bytes.
    [[nodiscard]] Bytes hex(std::string_view option) const;
    [[nodiscard]] Bytes hex(std::string_view option, std::size_t size) const;

    // Exactly one of `options` must be given (at most one when `optional`); its name.
    [[nodiscard]] std::optional<std::string_view> one_of(
        std::initializer_list<std::string_view> options, bool optional = false) const;

    // The most bytes read into memory from one input (--max-input).
    [[nodiscard]] std::size_t input_limit() const noexcept { return m_input_limit; }

    // Standard input may feed one thing only; `what` names the user of it.
    void claim_stdin(std::string_view what);

private:
    const CommandSpec& m_command;
    std::map<std::string, std::vector<std::string>> m_values;
    std::size_t m_input_limit;
    std::optional<std::string> m_stdin_user;
};

// What the command line asks for.
struct ParsedCommandLine {
    enum class Kind { Run, Help, Version } kind = Kind::Run;
    std::string help_text;  // for Help
    std::optional<Invocation> invocation;
};

// Throws UsageError for an unknown command or option, a missing value or a
// repeated option. Every command takes --max-input BYTES; -h or --help where an
// option name is expected asks for the command's help.
ParsedCommandLine parse_command_line(std::span<const std::string> arguments);

}  // namespace bnv::cli
