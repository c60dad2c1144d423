// The public SLH-DSA functions: argument checks, the pure-variant framing of
// FIPS 205 section 10.2, and the choice of the compiled parameter set.

#include "bnv/slh_dsa.hpp"

#include <algorithm>
#include <optional>

#include "bnv/random.hpp"
#include "crypto/ct_poison.hpp"
#include "crypto/slh_dsa/operations.hpp"

namespace bnv {
namespace {

using crypto::slh_dsa::MessageParts;
using crypto::slh_dsa::Operations;

// Turns a parameter set's enum value into one of twelve compiled implementations and hands it raw
// pointers, so lengths and set values have to be checked here first. The same value indexes the
// names, the set list and, split at 6, the two operation tables, which must therefore all keep one
// order. The pure signing calls pass refuse_pure, then sign_pure frames the message and sign_parts
// calls the implementation; verification ends in verify_parts. Keys come from from_bytes or the
// generate functions, and hold the encoded secret beside a copy of its public half.
constexpr std::array<std::string_view, 12> kNames = {
    "SLH-DSA-SHA2-128s",  "SLH-DSA-SHA2-128f",  "SLH-DSA-SHA2-192s",  "SLH-DSA-SHA2-192f",
    "SLH-DSA-SHA2-256s",  "SLH-DSA-SHA2-256f",  "SLH-DSA-SHAKE-128s", "SLH-DSA-SHAKE-128f",
    "SLH-DSA-SHAKE-192s", "SLH-DSA-SHAKE-192f", "SLH-DSA-SHAKE-256s", "SLH-DSA-SHAKE-256f",
};

// Values 0 to 5 select the SHA2 table and 6 to 11 the SHAKE table: value 8 gives
// kShakeOperations[2], Shake_192s. There is no range check, so a caller needs is_known or a key
// whose set has already passed it.
const Operations& operations(SlhDsaParameterSet set) noexcept {
    const auto index = static_cast<std::size_t>(set);
    return index < 6 ? crypto::slh_dsa::kSha2Operations[index]
                     : crypto::slh_dsa::kShakeOperations[index - 6];
}

bool is_known(SlhDsaParameterSet set) noexcept {
    return static_cast<std::size_t>(set) < kSlhDsaParameterSets.size();
}

// The pure variant's prefix of M' (Algorithm 22, line 8): the domain byte 0 and
// the context length.
struct PureHeader {
    std::array<std::uint8_t, 2> bytes;
};

// The cast keeps the length intact only up to 255, so callers compare the context with
// kSlhDsaMaxContextSize first. A 5-byte context gives the bytes 00 05.
PureHeader pure_header(ByteView context) noexcept {
    return {{0x00, static_cast<std::uint8_t>(context.size())}};
}

// Expects a key that is not wiped and exactly n bytes of addrnd, since the implementation receives
// bare pointers and cannot see their lengths.
std::expected<Bytes, std::string> sign_parts(const SlhDsaSecretKey& key, const MessageParts& msg,
                                             ByteView addrnd) {
    const SlhDsaSizes sizes = slh_dsa_sizes(key.parameter_set());
    // The signature is written through a raw pointer, so the buffer needs its full size
    // beforehand.
    Bytes signature(sizes.signature);
    operations(key.parameter_set()).sign(key.bytes().data(), msg, addrnd.data(), signature.data());
    return signature;
}

std::expected<Bytes, std::string> sign_pure(const SlhDsaSecretKey& key, ByteView message,
                                            ByteView context, ByteView opt_rand) {
    const PureHeader header = pure_header(context);
    // The signed message is header, context and message in that order; context "ok" puts 00 02 6f
    // 6b ahead of the message.
    return sign_parts(key, {header.bytes, context, message}, opt_rand);
}

bool verify_parts(SlhDsaParameterSet set, ByteView public_key, const MessageParts& msg,
                  ByteView signature) noexcept {
    // This has to come before the size lookup and the table access, both of which depend on a
    // known set.
    if (!is_known(set)) return false;
    const SlhDsaSizes sizes = slh_dsa_sizes(set);
    // Exact lengths are required because the implementation reads both inputs through bare
    // pointers.
    if (public_key.size() != sizes.public_key || signature.size() != sizes.signature) return false;
    return operations(set).verify(public_key.data(), msg, signature.data());
}

}  // namespace

std::string_view slh_dsa_name(SlhDsaParameterSet set) noexcept {
    return is_known(set) ? kNames[static_cast<std::size_t>(set)] : std::string_view{};
}

std::optional<SlhDsaParameterSet> slh_dsa_from_name(std::string_view name) noexcept {
    const auto it = std::find(kNames.begin(), kNames.end(), name);
    if (it == kNames.end()) return std::nullopt;
    // The position of the match is the set's index: "SLH-DSA-SHAKE-128s" is found at 6. The match
    // is exact, including case.
    return kSlhDsaParameterSets[static_cast<std::size_t>(it - kNames.begin())];
}

// A public key is 2n bytes, so its length alone does not settle the set: 32 bytes fits both 128s
// and both 128f sets. A length that fits none gives an empty vector.
std::vector<SlhDsaParameterSet> slh_dsa_sets_with_public_key_length(std::size_t length) {
    std::vector<SlhDsaParameterSet> sets;
    for (const SlhDsaParameterSet set : kSlhDsaParameterSets)
        if (slh_dsa_sizes(set).public_key == length) sets.push_back(set);
    return sets;
}

// Expects the 4n-byte encoding SK.seed, SK.prf, PK.seed, PK.root, already checked by the caller.
// The public key is its second half, bytes 32 to 63 when n is 16.
SlhDsaSecretKey::SlhDsaSecretKey(SlhDsaParameterSet set, ByteView encoded)
    : m_set(set),
      m_secret(encoded),
      m_public_key(encoded.begin() + static_cast<std::ptrdiff_t>(encoded.size() / 2),
                   encoded.end()) {}

// The Secret wipes its source; the source's public key goes with the key.
SlhDsaSecretKey::SlhDsaSecretKey(SlhDsaSecretKey&& other) noexcept
    : m_set(other.m_set),
      m_secret(std::move(other.m_secret)),
      m_public_key(std::move(other.m_public_key)) {
    other.m_public_key.clear();
}

SlhDsaSecretKey& SlhDsaSecretKey::operator=(SlhDsaSecretKey&& other) noexcept {
    // Without this guard a self-move would go on to clear the key's own public key.
    if (this != &other) {
        m_set = other.m_set;
        m_secret = std::move(other.m_secret);
        m_public_key = std::move(other.m_public_key);
        // Move assignment of a vector promises no particular state for its source, so it is
        // emptied explicitly.
        other.m_public_key.clear();
    }
    return *this;
}

SlhDsaSecretKey::~SlhDsaSecretKey() = default;

std::expected<SlhDsaSecretKey, std::string> SlhDsaSecretKey::from_bytes(SlhDsaParameterSet set,
                                                                        ByteView encoded) {
    if (!is_known(set)) return std::unexpected(std::string(kSlhDsaParameterSetUnknownError));
    const std::size_t n = slh_dsa_sizes(set).n;
    if (encoded.size() != slh_dsa_sizes(set).secret_key)
        return std::unexpected(std::string(kSlhDsaSecretKeyLengthError));
    // PK.root is recomputed from SK.seed and PK.seed, as key generation makes it.
    // The recomputed root is the public key's when the key is whole, so it is
    // public and may be compared in any way.
    std::array<std::uint8_t, 32> root{};
    // PK.seed starts at 2n. SK.prf takes no part in the root, so the comparison below says nothing
    // about it.
    operations(set).keygen(encoded.data(), encoded.data() + 2 * n, root.data());
    crypto::ct_declassify(root.data(), n);
    // The stored root starts at 3n, byte 72 when n is 24, and only the first n bytes of the
    // 32-byte array count.
    if (!std::equal(root.begin(), root.begin() + static_cast<std::ptrdiff_t>(n),
                    encoded.begin() + static_cast<std::ptrdiff_t>(3 * n)))
        return std::unexpected(std::string(kSlhDsaSecretKeyRootError));
    return SlhDsaSecretKey(set, encoded);
}

std::expected<SlhDsaSecretKey, std::string> SlhDsaSecretKey::generate_with_randomness(
    SlhDsaParameterSet set, ByteView sk_seed, ByteView sk_prf, ByteView pk_seed) {
    if (!is_known(set)) return std::unexpected(std::string(kSlhDsaParameterSetUnknownError));
    const std::size_t n = slh_dsa_sizes(set).n;
    // The copies below rely on each seed being n bytes long to land at the right offsets.
    if (sk_seed.size() != n || sk_prf.size() != n || pk_seed.size() != n)
        return std::unexpected(std::string(kSlhDsaSeedLengthError));

    // Room for the largest key, 4 * 32 bytes; smaller sets fill only the front.
    Secret<128> encoded;
    const auto out = encoded.mut();
    std::copy(sk_seed.begin(), sk_seed.end(), out.begin());
    std::copy(sk_prf.begin(), sk_prf.end(), out.begin() + static_cast<std::ptrdiff_t>(n));
    std::copy(pk_seed.begin(), pk_seed.end(), out.begin() + static_cast<std::ptrdiff_t>(2 * n));
    // The root goes straight into its place after the three seeds: for n = 16 they start at 0, 16
    // and 32, and the root at 48.
    operations(set).keygen(sk_seed.data(), pk_seed.data(), out.data() + 3 * n);
    // The constructor halves the length it is given, so it must get exactly 4n bytes and not the
    // whole buffer.
    return SlhDsaSecretKey(set, encoded.view().first(4 * n));
}

std::expected<SlhDsaSecretKey, std::string> SlhDsaSecretKey::generate(SlhDsaParameterSet set) {
    if (!is_known(set)) return std::unexpected(std::string(kSlhDsaParameterSetUnknownError));
    const std::size_t n = slh_dsa_sizes(set).n;
    Secret<96> seeds;  // SK.seed || SK.prf || PK.seed
    // A view of the storage that the next step fills; it is read only after the draw has
    // succeeded.
    const ByteView drawn = seeds.view().first(3 * n);
    if (auto filled = random_bytes(seeds.mut().first(3 * n)); !filled)
        return std::unexpected(filled.error());
    return generate_with_randomness(set, drawn.first(n), drawn.subspan(n, n),
                                    drawn.subspan(2 * n, n));
}

namespace {

// The checks every pure signing call makes before it draws or uses randomness.
std::optional<std::string> refuse_pure(const SlhDsaSecretKey& key, ByteView context) {
    // Tested first, so a wiped key reports that error even when the context is also too long.
    if (key.wiped()) return std::string(kSlhDsaKeyWipedError);
    if (context.size() > kSlhDsaMaxContextSize) return std::string(kSlhDsaContextLengthError);
    return std::nullopt;
}

}  // namespace

std::expected<Bytes, std::string> slh_dsa_sign(const SlhDsaSecretKey& key, ByteView message,
                                               ByteView context) {
    if (auto refused = refuse_pure(key, context)) return std::unexpected(std::move(*refused));
    const std::size_t n = slh_dsa_sizes(key.parameter_set()).n;
    // Fresh randomness makes repeated signatures of one message differ; if the draw fails, nothing
    // is signed.
    Secret<32> opt_rand;
    if (auto drawn = random_bytes(opt_rand.mut().first(n)); !drawn)
        return std::unexpected(drawn.error());
    return sign_pure(key, message, context, opt_rand.view().first(n));
}

std::expected<Bytes, std::string> slh_dsa_sign_deterministic(const SlhDsaSecretKey& key,
                                                             ByteView message, ByteView context) {
    if (auto refused = refuse_pure(key, context)) return std::unexpected(std::move(*refused));
    const std::size_t n = slh_dsa_sizes(key.parameter_set()).n;
    // PK.seed, at bytes 2n to 3n of the key, stands in for the randomness, so equal inputs give
    // equal signatures.
    return sign_pure(key, message, context, key.bytes().subspan(2 * n, n));
}

std::expected<Bytes, std::string> slh_dsa_sign_with_randomness(const SlhDsaSecretKey& key,
                                                               ByteView message, ByteView context,
                                                               ByteView opt_rand) {
    if (auto refused = refuse_pure(key, context)) return std::unexpected(std::move(*refused));
    // sign_pure passes on only a pointer to these bytes, so a shorter input would be read past its
    // end.
    if (opt_rand.size() != slh_dsa_sizes(key.parameter_set()).n)
        return std::unexpected(std::string(kSlhDsaRandomnessLengthError));
    return sign_pure(key, message, context, opt_rand);
}

// Signs the message without header or context, so the matching check is slh_dsa_verify_internal. A
// message that itself starts with 00 00 equals the pure framing of the rest under an empty
// context.
std::expected<Bytes, std::string> slh_dsa_sign_internal(const SlhDsaSecretKey& key,
                                                        ByteView message, ByteView addrnd) {
    if (key.wiped()) return std::unexpected(std::string(kSlhDsaKeyWipedError));
    if (addrnd.size() != slh_dsa_sizes(key.parameter_set()).n)
        return std::unexpected(std::string(kSlhDsaRandomnessLengthError));
    return sign_parts(key, {{}, {}, message}, addrnd);
}

bool slh_dsa_verify(SlhDsaParameterSet set, ByteView public_key, ByteView message,
                    ByteView signature, ByteView context) noexcept {
    // Refused before pure_header would cut the length down to one byte.
    if (context.size() > kSlhDsaMaxContextSize) return false;
    const PureHeader header = pure_header(context);
    return verify_parts(set, public_key, {header.bytes, context, message}, signature);
}

bool slh_dsa_verify_internal(SlhDsaParameterSet set, ByteView public_key, ByteView message,
                             ByteView signature) noexcept {
    return verify_parts(set, public_key, {{}, {}, message}, signature);
}

}  // namespace bnv
