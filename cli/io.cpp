/*
 * Settles where a command's input comes from, then reads it in a separate step. The source
 * functions pick an option and claim standard input for "-" or a permitted default; the read
 * functions take the resulting source and fetch the bytes. A command settles all its sources
 * before its first read, so that a clash over standard input shows before any is consumed.
 */
#include "cli/io.hpp"

#include "cli/files.hpp"

namespace bnv::cli {

namespace {

Bytes as_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace

int verdict(Output& out, bool valid) {
    json::Json result = json::Json::object();
    result["valid"] = valid;
    out.json(result);
    return valid ? kExitSuccess : kExitFailure;
}

MessageSource message_source(Invocation& in, bool default_stdin) {
    const auto given = in.one_of({"--text", "--hex", "--file"}, default_stdin);
    if (!given) {
        in.claim_stdin("the message");
        return {""};
    }
    if (*given == "--file" && in.required("--file") == "-")
        in.claim_stdin("the message (--file -)");
    return {std::string(*given)};
}

std::optional<MessageSource> digest_source(Invocation& in, bool optional) {
    const auto given = in.one_of({"--digest", "--text", "--hex", "--file"}, optional);
    if (!given) return std::nullopt;
    if (*given == "--digest") return MessageSource{"--digest"};
    // One of the three message options is present here, so this second lookup serves to claim
    // standard input for "--file -".
    return message_source(in);
}

// `source` must come from `message_source` or a non-digest `digest_source`: "--digest" would fall
// through to the --file branch.
Bytes read_message(const Invocation& in, const MessageSource& source) {
    if (source.option.empty()) return as_bytes(read_public("-", in.input_limit()));
    if (source.option == "--text") return as_bytes(*in.raw("--text"));
    if (source.option == "--hex") return in.hex("--hex");
    return as_bytes(read_public(in.required("--file"), in.input_limit()));
}

Bytes32 read_digest(const Invocation& in, const MessageSource& source) {
    if (source.option != "--digest") return sha3_256(read_message(in, source));
    const Bytes digest = in.hex("--digest", 32);
    Bytes32 out{};
    // The copy has no bound of its own; it relies on the length of 32 passed to `hex`.
    std::copy(digest.begin(), digest.end(), out.begin());
    return out;
}

std::string secret_source(Invocation& in, std::string_view option) {
    std::string name = in.required(option);
    if (name == "-")
        in.claim_stdin("the " + std::string(option.substr(2)) + " (" + std::string(option) + " -)");
    return name;
}

RecordSource record_source(Invocation& in, std::string_view option) {
    // An absent option and an explicit "-" both become "-", so both claim standard input below.
    RecordSource source{in.text(option).value_or("-"), "", in.input_limit()};
    if (source.name == "-") {
        in.claim_stdin("the input record" +
                       (option == "--in" ? std::string() : " (" + std::string(option) + ")"));
        source.shown = "standard input";
    } else {
        source.shown = source.name;
    }
    return source;
}

json::Document read_document(const RecordSource& source) {
    const std::string text = read_public(source.name, source.limit);
    auto document = json::parse(text);
    if (!document) throw UsageError(source.shown + ": " + document.error());
    return *std::move(document);
}

}  // namespace bnv::cli
