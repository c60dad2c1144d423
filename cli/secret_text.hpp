#pragma once
// The text inside secret files: one line, a label saying what the secret is, a
// space, the secret's lower-case hex and a line feed, for example
// "keypair-seed 0f1e...". Every buffer that holds secret digits is a Secret and
// wiped after use.

#include <string>
#include <string_view>

#include "bnv/lib.hpp"
#include "bnv/secret.hpp"

namespace bnv::cli {

struct LabelledSecret {
    std::string label;
    Secret<> bytes;
};

// Lower-case hex digits of `bytes`, held as a secret.
Secret<> secret_hex(ByteView bytes);
// `digits` decoded (either case) into `out`; false for a non-digit.
bool decode_secret_hex(std::span<const std::uint8_t> digits, std::span<std::uint8_t> out) noexcept;

// Reads the secret file `name` ("-": standard input): UsageError when it is open
// to others (files.hpp) or is not one "label hex" line.
LabelledSecret read_labelled_secret(const std::string& name);

// The secret of file `name`, which must carry `label` and hold `size` bytes
// (any size when 0); UsageError naming the file otherwise.
Secret<> read_secret_file(const std::string& name, std::string_view label, std::size_t size);

// Creates the owner-only file `name` holding "label hex\n".
void write_secret_file(const std::string& name, std::string_view label, ByteView secret);

}  // namespace bnv::cli
