#pragma once
// JSON forms of the records that travel between parties, read strictly because
// the input is untrusted.
//
// The form: an object per record, keyed by the library's field names; byte
// strings as lower-case hex (either case is read, no "0x" prefix); a suite as its
// variant name; a stake map as an object from address to stake; 64-bit integers
// as exact JSON integers; doubles as JSON numbers, or as the strings "NaN",
// "inf" and "-inf", which JSON numbers cannot hold. Written fields come in the
// order the library declares them; to_text of a record read back from to_text
// gives the same bytes.
//
// Reading refuses, with an error text that starts with the JSON path of the
// offending value ("$.stark_proof.block_height: ..."): a missing, unknown or
// duplicate field, a value of the wrong type, bad hex or a byte string of the
// wrong length, a fraction, a negative number or one above 2^64 - 1 for an
// unsigned integer, an unknown suite name, malformed JSON, trailing text,
// comments and nesting deeper than kMaxDepth.
//
// This adapter is kept out of the core library, which depends on the standard
// library alone; it is built on nlohmann-json with the strict checks above added.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bnv/batch_aggregator.hpp"
#include "bnv/consensus.hpp"
#include "bnv/crypto_agility.hpp"
#include "bnv/lib.hpp"
#include "bnv/p2p_kem.hpp"
#include "bnv/pq_vdf.hpp"
#include "bnv/stark_verifier.hpp"
#include "bnv/stateful_hash_tree.hpp"
#include "bnv/threshold_quorum.hpp"

namespace bnv::json {

// A parsed input document (objects keyed in byte order).
using Document = nlohmann::json;
// An output value (objects keep the order in which fields were added).
using Json = nlohmann::ordered_json;

// Objects and arrays nested deeper than this are refused; no record needs more
// than four levels.
inline constexpr std::size_t kMaxDepth = 64;

// Thrown by the readers below with the full error text, path included.
// from_text and from_document return it as an error instead.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses exactly one JSON document (RFC 8259, UTF-8): no comments, nothing but
// white space after it (a NUL byte is refused wherever it stands), no key twice in
// one object, at most kMaxDepth levels. A syntax error's text shows the last token
// read quoted (no control character or invalid UTF-8 is echoed raw) and cut to
// its first 40 bytes.
[[nodiscard]] std::expected<Document, std::string> parse(std::string_view text);

// An outside string as error texts show it: a JSON string (control characters
// escaped, invalid UTF-8 replaced), cut after its first 40 bytes with the count
// of the rest, so a huge value is never echoed whole.
[[nodiscard]] std::string quoted_excerpt(std::string_view text);

// The path of a member and of an element, for error texts: `$.key`,
// `$["key with spaces"]`, `$[3]`; a key longer than 40 bytes is cut as
// quoted_excerpt cuts it.
[[nodiscard]] std::string member_path(std::string_view parent, std::string_view key);
[[nodiscard]] std::string element_path(std::string_view parent, std::size_t index);

// The public parts of a QuantumKeyPair.
struct KeyPairPublic {
    std::string address;  // address_of_public_key(public_key)
    Bytes32 public_key{};

    friend bool operator==(const KeyPairPublic&, const KeyPairPublic&) = default;
};
[[nodiscard]] KeyPairPublic public_parts(const QuantumKeyPair& key_pair);

// The public parts of an AccountChainStatefulHashTree.
struct TreePublic {
    std::string public_identity;  // "0xBNV_" + hex of root
    Bytes32 root{};
    std::uint64_t epoch = 0;
    std::uint64_t next_leaf_index = 0;
    std::uint64_t leaves_per_epoch = 0;
    std::array<Bytes32, kTreeLeavesPerEpoch> leaf_public_keys{};  // hash up to root

    friend bool operator==(const TreePublic&, const TreePublic&) = default;
};
[[nodiscard]] TreePublic public_parts(const AccountChainStatefulHashTree& tree);

// How one type is read and written. Specialised below for every record and for
// the plain values and containers they are made of.
template <typename T>
struct Codec;

// Reads `value` (found at `path`) as a T; throws InputError.
template <typename T>
[[nodiscard]] T read(const Document& value, const std::string& path) {
    return Codec<T>::read(value, path);
}

template <typename T>
[[nodiscard]] Json write(const T& value) {
    return Codec<T>::write(value);
}

// The members of one JSON object, each read at most once; finish() refuses the
// members that were never asked for.
class ObjectReader {
public:
    // Throws InputError unless `value` is an object.
    ObjectReader(const Document& value, std::string path);

    // The member `key`; throws InputError when it is absent.
    [[nodiscard]] const Document& member(std::string_view key);
    [[nodiscard]] std::string path_of(std::string_view key) const {
        return member_path(m_path, key);
    }

    template <typename T>
    [[nodiscard]] T get(std::string_view key) {
        const Document& value = member(key);
        return read<T>(value, path_of(key));
    }

    // Throws InputError naming the first member that was not read.
    void finish() const;

private:
    const Document& m_value;
    std::string m_path;
    std::vector<std::string> m_read;
};

// A document parsed strictly and read as a T, or the error text.
template <typename T>
[[nodiscard]] std::expected<T, std::string> from_document(const Document& document) {
    try {
        return read<T>(document, "$");
    } catch (const InputError& error) {
        return std::unexpected(std::string(error.what()));
    }
}

template <typename T>
[[nodiscard]] std::expected<T, std::string> from_text(std::string_view text) {
    auto document = parse(text);
    if (!document) return std::unexpected(std::move(document).error());
    return from_document<T>(*document);
}

// Indented by two spaces, with a final line feed. Texts must be valid UTF-8, as
// JSON requires (nlohmann::json::type_error otherwise).
[[nodiscard]] std::string to_text(const Json& value);

template <typename T>
[[nodiscard]] std::string to_text(const T& value) {
    return to_text(write(value));
}

// ---- plain values ----------------------------------------------------------

template <>
struct Codec<std::uint64_t> {
    static std::uint64_t read(const Document& value, const std::string& path);
    static Json write(std::uint64_t value) { return value; }
};

template <>
struct Codec<std::int64_t> {
    static std::int64_t read(const Document& value, const std::string& path);
    static Json write(std::int64_t value) { return value; }
};

// Any JSON number, or "NaN", "inf", "-inf".
template <>
struct Codec<double> {
    static double read(const Document& value, const std::string& path);
    static Json write(double value);
};

template <>
struct Codec<bool> {
    static bool read(const Document& value, const std::string& path);
    static Json write(bool value) { return value; }
};

template <>
struct Codec<std::string> {
    static std::string read(const Document& value, const std::string& path);
    static Json write(const std::string& value) { return value; }
};

// Hex of any length.
template <>
struct Codec<Bytes> {
    static Bytes read(const Document& value, const std::string& path);
    static Json write(const Bytes& value) { return to_hex(value); }
};

// Decodes the hex text `value` into `out`, which must match its length exactly.
void read_hex_into(const Document& value, const std::string& path, std::span<std::uint8_t> out);

template <std::size_t N>
struct Codec<std::array<std::uint8_t, N>> {
    static std::array<std::uint8_t, N> read(const Document& value, const std::string& path) {
        std::array<std::uint8_t, N> out{};
        read_hex_into(value, path, out);
        return out;
    }
    static Json write(const std::array<std::uint8_t, N>& value) { return to_hex(value); }
};

// Throws InputError unless `value` is an array; returns it.
const Document& expect_array(const Document& value, const std::string& path);

template <typename T>
struct Codec<std::vector<T>> {
    static std::vector<T> read(const Document& value, const std::string& path) {
        const Document& array = expect_array(value, path);
        std::vector<T> out;
        out.reserve(array.size());
        for (std::size_t i = 0; i < array.size(); ++i)
            out.push_back(json::read<T>(array[i], element_path(path, i)));
        return out;
    }
    static Json write(const std::vector<T>& value) {
        Json out = Json::array();
        for (const T& element : value) out.push_back(json::write(element));
        return out;
    }
};

// null or a T; the member itself must be present.
template <typename T>
struct Codec<std::optional<T>> {
    static std::optional<T> read(const Document& value, const std::string& path) {
        if (value.is_null()) return std::nullopt;
        return json::read<T>(value, path);
    }
    static Json write(const std::optional<T>& value) {
        return value ? json::write(*value) : Json(nullptr);
    }
};

// An object from address to stake.
template <>
struct Codec<ValidatorStakeMap> {
    static ValidatorStakeMap read(const Document& value, const std::string& path);
    static Json write(const ValidatorStakeMap& value);
};

// An object from validator address to attestation text; written in key order.
template <>
struct Codec<AttestationMap> {
    static AttestationMap read(const Document& value, const std::string& path);
    static Json write(const AttestationMap& value);
};

// "Winternitz", "SlhDsa", "MlDsa" or "Lms".
template <>
struct Codec<QuantumSignatureSuite> {
    static QuantumSignatureSuite read(const Document& value, const std::string& path);
    static Json write(QuantumSignatureSuite value);
};

// ---- records ---------------------------------------------------------------

#define BNV_JSON_RECORD(Type)                                             \
    template <>                                                           \
    struct Codec<Type> {                                                  \
        static Type read(const Document& value, const std::string& path); \
        static Json write(const Type& value);                             \
    }

BNV_JSON_RECORD(StarkProof);
BNV_JSON_RECORD(AggregatedBatchProof);
BNV_JSON_RECORD(BatchedTransaction);
BNV_JSON_RECORD(QuorumResult);
BNV_JSON_RECORD(AgileSignatureEnvelope);
BNV_JSON_RECORD(KemPublicKey);
BNV_JSON_RECORD(KemCiphertext);
BNV_JSON_RECORD(StatefulSignature);
BNV_JSON_RECORD(VdfOutput);
// Reading checks that the address belongs to the key.
BNV_JSON_RECORD(KeyPairPublic);
// Reading checks that the identity names the root and the leaf keys hash up to it.
BNV_JSON_RECORD(TreePublic);

#undef BNV_JSON_RECORD

// The engine's state: validators, licences (in address order), total stake and
// base fee. Written only: an engine is rebuilt by replaying its operations.
[[nodiscard]] Json write_engine(const ConsensusEngine& engine);

}  // namespace bnv::json
