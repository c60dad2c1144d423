#pragma once
// What commands read and write: records from --in FILE or standard input,
// messages and digests from options, JSON results collected for standard output.

#include <string>
#include <string_view>
#include <vector>

#include "bnv/json.hpp"
#include "cli/command_line.hpp"

namespace bnv::cli {

// Standard output of one command, written only when the command finishes, so a
// usage or input error leaves standard output empty.
class Output {
public:
    void json(const json::Json& value) { m_text += json::to_text(value); }
    // A line for standard error, such as an operation's refusal in a run that goes on.
    void note(std::string line) { m_notes.push_back(std::move(line)); }
    [[nodiscard]] const std::string& text() const noexcept { return m_text; }
    [[nodiscard]] const std::vector<std::string>& notes() const noexcept { return m_notes; }

private:
    std::string m_text;
    std::vector<std::string> m_notes;
};

// Prints {"valid": valid}; exit status 0 for true, 1 for false.
int verdict(Output& out, bool valid);

// The message options every signing, verifying and hashing command takes.
inline const OptionSpec kTextOption{"--text", "TEXT", "the message: these bytes of text"};
inline const OptionSpec kHexOption{"--hex", "HEX", "the message: these bytes in hex"};
inline const OptionSpec kFileOption{"--file", "FILE",
                                    "the message: the bytes of FILE (\"-\": standard input)"};
inline const OptionSpec kDigestOption{"--digest", "HEX",
                                      "the 32-byte digest itself instead of a message"};
inline const OptionSpec kInOption{"--in", "FILE",
                                  "read the input record from FILE (default: standard input)"};

// Where a message comes from: "--text", "--hex", "--file" or "--digest" (a
// digest given as such), or "" for standard input. Sources are settled, and
// standard input claimed, before anything is read, so that two users of
// standard input are refused before either reads it.
struct MessageSource {
    std::string option;
};

// One of --text, --hex, --file; with none: standard input when `default_stdin`,
// else UsageError.
MessageSource message_source(Invocation& in, bool default_stdin = false);

// One of --digest, --text, --hex, --file; with none: nothing when `optional`,
// else UsageError.
std::optional<MessageSource> digest_source(Invocation& in, bool optional = false);

Bytes read_message(const Invocation& in, const MessageSource& source);

// The digest given, or SHA3-256 of the message.
Bytes32 read_digest(const Invocation& in, const MessageSource& source);

// The file name of a secret option (required); "-" claims standard input.
std::string secret_source(Invocation& in, std::string_view option);

// Where a record comes from: the file named by `option`, else standard input.
struct RecordSource {
    std::string name;   // as given, "-" for standard input
    std::string shown;  // "standard input" or the file name, for messages
    std::size_t limit;  // the most bytes read (--max-input)
};
RecordSource record_source(Invocation& in, std::string_view option = "--in");

// The JSON document from `source`; UsageError prefixed with where it came from.
json::Document read_document(const RecordSource& source);

// Reads `document` as a T; UsageError prefixed with `source`.
template <typename T>
T read_as(const json::Document& document, const RecordSource& source) {
    try {
        return json::read<T>(document, "$");
    } catch (const json::InputError& error) {
        throw UsageError(source.shown + ": " + error.what());
    }
}

template <typename T>
T read_record(Invocation& in, std::string_view option = "--in") {
    const RecordSource source = record_source(in, option);
    return read_as<T>(read_document(source), source);
}

}  // namespace bnv::cli
