/*
 * Converts between secret bytes and the labelled hex line that secret files hold. Writing goes
 * from bytes to digits to a line to a new file; reading splits off the label, decodes the digits
 * and hands on what follows the line as the record. Digits and decoded bytes stay in Secret
 * buffers throughout, and error messages quote names, labels and sizes but not the digits.
 */
#include "cli/secret_text.hpp"

#include "cli/command_line.hpp"
#include "cli/files.hpp"

namespace bnv::cli {

namespace {

int digit_value(std::uint8_t c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Printable ASCII without the space, 0x21 to 0x7e, so the first space always ends a label.
bool is_label_char(std::uint8_t c) noexcept { return c > 0x20 && c < 0x7f; }

}  // namespace

Secret<> secret_hex(ByteView bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    Secret<> out(2 * bytes.size());
    const auto digits = out.mut();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // High half first: the byte 0xa7 becomes 'a' then '7'.
        digits[2 * i] = static_cast<std::uint8_t>(kDigits[bytes[i] >> 4]);
        digits[2 * i + 1] = static_cast<std::uint8_t>(kDigits[bytes[i] & 0x0f]);
    }
    return out;
}

bool decode_secret_hex(std::span<const std::uint8_t> digits, std::span<std::uint8_t> out) noexcept {
    if (digits.size() != 2 * out.size()) return false;
    bool ok = true;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = digit_value(digits[2 * i]);
        const int low = digit_value(digits[2 * i + 1]);
        // A bad digit does not end the loop; it clears ok, and out is still filled, with 15
        // standing in for the bad digit. After false, out must not be used.
        ok = ok && high >= 0 && low >= 0;
        out[i] = static_cast<std::uint8_t>((high & 0x0f) << 4 | (low & 0x0f));
    }
    return ok;
}

LabelledSecret parse_labelled_secret(std::span<const std::uint8_t> text, const std::string& name) {
    const std::string bad = name + ": not a secret file of this tool (one line: LABEL HEX)";
    std::span<const std::uint8_t> record;
    // Cuts at the first line feed. Without one, the whole text is the secret's line and the record
    // stays empty, so a missing final line feed is accepted.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            record = text.subspan(i + 1);
            text = text.first(i);
            break;
        }
    }
    std::size_t space = 0;
    while (space < text.size() && is_label_char(text[space])) ++space;
    // Refuses an empty label, a line without a space, and a label ended by something else, such as
    // a tab.
    if (space == 0 || space == text.size() || text[space] != ' ') throw UsageError(bad);
    const auto digits = text.subspan(space + 1);
    if (digits.size() % 2 != 0) throw UsageError(bad);
    LabelledSecret secret{std::string(text.begin(), text.begin() + static_cast<long>(space)),
                          Secret<>(digits.size() / 2), std::string(record.begin(), record.end())};
    if (!decode_secret_hex(digits, secret.bytes.mut())) throw UsageError(bad);
    // For other labels even one blank line after the secret is refused.
    if (!secret.record.empty() && secret.label != kKeyPairSeedLabel) throw UsageError(bad);
    return secret;
}

LabelledSecret read_labelled_secret(const std::string& name) {
    const Secret<> content = read_secret(name);
    return parse_labelled_secret(content.view(), name);
}

Secret<> read_secret_file(const std::string& name, std::string_view label, std::size_t size) {
    LabelledSecret secret = read_labelled_secret(name);
    // The label is checked before the size, so a file of the wrong kind is reported as that and
    // not as a wrong length.
    if (secret.label != label)
        throw UsageError(name + ": holds \"" + secret.label + "\", expected \"" +
                         std::string(label) + "\"");
    if (size != 0 && secret.bytes.size() != size)
        throw UsageError(name + ": a " + std::string(label) + " has " + std::to_string(size) +
                         " bytes, this one " + std::to_string(secret.bytes.size()));
    // The move is explicit because returning a member of a local does not move it by itself.
    return std::move(secret.bytes);
}

void write_secret_file(const std::string& name, std::string_view label, ByteView secret) {
    const Secret<> digits = secret_hex(secret);
    Secret<> line(label.size() + 1 + digits.size() + 1);
    const auto out = line.mut();
    std::copy(label.begin(), label.end(), out.begin());
    out[label.size()] = ' ';
    std::copy(digits.view().begin(), digits.view().end(),
              out.begin() + static_cast<long>(label.size() + 1));
    out.back() = '\n';
    create_secret_file(name, line.view());
}

}  // namespace bnv::cli
