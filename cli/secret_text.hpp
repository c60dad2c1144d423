#pragma once
// The text inside secret files: one line, a label saying what the secret is, a
// space, the secret's lower-case hex and a line feed, for example
// "keypair-seed 0f1e...". Every buffer that holds secret digits is a Secret and
// wiped after use. A one-time seed file may carry a second, public line after
// the secret: the record of the digest it has signed (one_time_key.hpp).

#include <string>
#include <string_view>

#include "bnv/lib.hpp"
#include "bnv/secret.hpp"

namespace bnv::cli {

struct LabelledSecret {
    std::string label;
    Secret<> bytes;
    std::string record;  // the public text after the secret's line ("" for most files)
};

// The label of one-time key pair seeds, whose files may carry a record.
inline constexpr std::string_view kKeyPairSeedLabel = "keypair-seed";

// Lower-case hex digits of `bytes`, held as a secret.
Secret<> secret_hex(ByteView bytes);
// `digits` decoded (either case) into `out`; false for a non-digit.
bool decode_secret_hex(std::span<const std::uint8_t> digits, std::span<std::uint8_t> out) noexcept;

// `text` as a secret file's content: UsageError naming `name` unless it is one
// "label hex" line, followed (for a keypair seed only) by the record's text.
LabelledSecret parse_labelled_secret(std::span<const std::uint8_t> text, const std::string& name);

// Reads the secret file `name` ("-": standard input): UsageError when it is open
// to others (files.hpp) or is not as parse_labelled_secret wants it.
LabelledSecret read_labelled_secret(const std::string& name);

// The secret of file `name`, which must carry `label` and hold `size` bytes
// (any size when 0); UsageError naming the file otherwise.
Secret<> read_secret_file(const std::string& name, std::string_view label, std::size_t size);

// Creates the owner-only file `name` holding "label hex\n".
void write_secret_file(const std::string& name, std::string_view label, ByteView secret);

}  // namespace bnv::cli
