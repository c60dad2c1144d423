/*
 * Binds a one-time seed file to a single digest before its key pair can be used.
 * claim_one_time_key locks the file, checks the seed line, compares any recorded digest with the
 * requested one and writes a record if there is none; the key pair is derived last.
 * recorded_digest reads the second line that seed_file_text writes, so the two must agree on its
 * form.
 */
#include "cli/one_time_key.hpp"

#include <optional>

#include "cli/command_line.hpp"
#include "cli/files.hpp"
#include "cli/secret_text.hpp"

namespace bnv::cli {

namespace {

constexpr std::string_view kRecordKey = "signed ";

// The digest of a record line "signed <hex>" (with or without its line feed),
// nothing for an empty record; UsageError for anything else.
std::optional<Bytes32> recorded_digest(std::string_view record, const std::string& name) {
    if (record.empty()) return std::nullopt;
    // Just one line feed is dropped: a blank line after the record leaves 65 characters where 64
    // digits must stand, and a record that is a lone line feed fails the prefix test, so both are
    // refused.
    if (record.ends_with('\n')) record.remove_suffix(1);
    Bytes32 digest{};
    // The prefix test has to run first, since subspan(7) is defined only when the record has at
    // least 7 bytes.
    if (!record.starts_with(kRecordKey) ||
        !decode_secret_hex(
            std::span(reinterpret_cast<const std::uint8_t*>(record.data()), record.size())
                .subspan(kRecordKey.size()),
            digest))
        throw UsageError(name + ": not a keypair seed file (its second line must be 'signed " +
                         "<64 hex digits>')");
    return digest;
}

// "keypair-seed <seed hex>\nsigned <digest hex>\n", held as a secret.
Secret<> seed_file_text(const Secret<32>& seed, const Bytes32& digest) {
    const Secret<> seed_hex = secret_hex(seed.view());
    // The leading line feed ends the seed's line. The record can be a plain string because the
    // digest is public.
    std::string record(1, '\n');
    record.append(kRecordKey).append(to_hex(digest)).push_back('\n');
    // The copies below do no bounds checks, so this size must be exact: 12 + 1 + 64 + 73 = 150
    // bytes for a 32-byte seed.
    Secret<> text(kKeyPairSeedLabel.size() + 1 + seed_hex.size() + record.size());
    auto out = text.mut().begin();
    out = std::copy(kKeyPairSeedLabel.begin(), kKeyPairSeedLabel.end(), out);
    *out++ = ' ';
    out = std::copy(seed_hex.view().begin(), seed_hex.view().end(), out);
    std::copy(record.begin(), record.end(), out);
    return text;
}

}  // namespace

void require_seed_file(const std::string& name, std::string_view option) {
    if (name == "-")
        throw UsageError(std::string(option) +
                         " -: a one-time seed is read from its file, which records the digest "
                         "it signs; standard input cannot keep that record");
}

QuantumKeyPair claim_one_time_key(const std::string& name, const Bytes32& digest) {
    require_seed_file(name, "the seed");
    // Held until return, so the read, the comparison and the replacement happen under one lock.
    const LockedStateFile file(name);
    const Secret<> content = file.read();
    const LabelledSecret secret = parse_labelled_secret(content.view(), name);
    if (secret.label != kKeyPairSeedLabel)
        throw UsageError(name + ": holds \"" + secret.label + "\", expected \"" +
                         std::string(kKeyPairSeedLabel) + "\"");
    if (secret.bytes.size() != 32)
        throw UsageError(name + ": a keypair-seed has 32 bytes, this one " +
                         std::to_string(secret.bytes.size()));
    const Secret<32> seed(secret.bytes.view().first<32>());
    const std::optional<Bytes32> signed_before = recorded_digest(secret.record, name);
    if (signed_before && *signed_before != digest)
        throw OperationError(name + ": this one-time key has signed digest " +
                             to_hex(*signed_before) +
                             " and signs no other (a second signature lets others forge)");
    if (!signed_before) {
        // Written before the key pair exists for the caller: if replace throws, no key is handed
        // out. A file already bound to this digest is not rewritten.
        const Secret<> text = seed_file_text(seed, digest);
        file.replace(text.view());
    }
    return QuantumKeyPair::from_seed(seed.view());
}

}  // namespace bnv::cli
