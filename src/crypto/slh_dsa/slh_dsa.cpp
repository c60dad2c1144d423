// The public SLH-DSA functions: argument checks, the pure-variant framing of
// FIPS 205 section 10.2, and the choice of the compiled parameter set.

#include "bnv/slh_dsa.hpp"

#include <algorithm>

#include "crypto/secure_wipe.hpp"
#include "crypto/slh_dsa/operations.hpp"

namespace bnv {
namespace {

using crypto::slh_dsa::MessageParts;
using crypto::slh_dsa::Operations;

constexpr std::array<std::string_view, 12> kNames = {
    "SLH-DSA-SHA2-128s",  "SLH-DSA-SHA2-128f",  "SLH-DSA-SHA2-192s",  "SLH-DSA-SHA2-192f",
    "SLH-DSA-SHA2-256s",  "SLH-DSA-SHA2-256f",  "SLH-DSA-SHAKE-128s", "SLH-DSA-SHAKE-128f",
    "SLH-DSA-SHAKE-192s", "SLH-DSA-SHAKE-192f", "SLH-DSA-SHAKE-256s", "SLH-DSA-SHAKE-256f",
};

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

PureHeader pure_header(ByteView context) noexcept {
    return {{0x00, static_cast<std::uint8_t>(context.size())}};
}

std::expected<Bytes, std::string> sign_parts(const SlhDsaSecretKey& key, const MessageParts& msg,
                                             ByteView addrnd) {
    const SlhDsaSizes sizes = slh_dsa_sizes(key.parameter_set());
    Bytes signature(sizes.signature);
    operations(key.parameter_set()).sign(key.bytes().data(), msg, addrnd.data(), signature.data());
    return signature;
}

std::expected<Bytes, std::string> sign_pure(const SlhDsaSecretKey& key, ByteView message,
                                            ByteView context, ByteView opt_rand) {
    const PureHeader header = pure_header(context);
    return sign_parts(key, {header.bytes, context, message}, opt_rand);
}

bool verify_parts(SlhDsaParameterSet set, ByteView public_key, const MessageParts& msg,
                  ByteView signature) noexcept {
    if (!is_known(set)) return false;
    const SlhDsaSizes sizes = slh_dsa_sizes(set);
    if (public_key.size() != sizes.public_key || signature.size() != sizes.signature) return false;
    return operations(set).verify(public_key.data(), msg, signature.data());
}

}  // namespace

std::string_view slh_dsa_name(SlhDsaParameterSet set) noexcept {
    return is_known(set) ? kNames[static_cast<std::size_t>(set)] : std::string_view{};
}

std::optional<SlhDsaParameterSet> slh_dsa_parameter_set(std::string_view name) noexcept {
    const auto it = std::find(kNames.begin(), kNames.end(), name);
    if (it == kNames.end()) return std::nullopt;
    return kSlhDsaParameterSets[static_cast<std::size_t>(it - kNames.begin())];
}

SlhDsaSecretKey::SlhDsaSecretKey(SlhDsaParameterSet set, ByteView encoded) noexcept
    : m_set(set), m_size(encoded.size()) {
    std::copy(encoded.begin(), encoded.end(), m_bytes.begin());
}

SlhDsaSecretKey::SlhDsaSecretKey(SlhDsaSecretKey&& other) noexcept
    : m_set(other.m_set), m_size(other.m_size), m_bytes(other.m_bytes) {
    other.wipe();
}

SlhDsaSecretKey& SlhDsaSecretKey::operator=(SlhDsaSecretKey&& other) noexcept {
    if (this != &other) {
        m_set = other.m_set;
        m_size = other.m_size;
        m_bytes = other.m_bytes;
        other.wipe();
    }
    return *this;
}

SlhDsaSecretKey::~SlhDsaSecretKey() { wipe(); }

void SlhDsaSecretKey::wipe() noexcept {
    crypto::secure_wipe(m_bytes);
    m_size = 0;
}

std::expected<SlhDsaSecretKey, std::string> SlhDsaSecretKey::from_bytes(SlhDsaParameterSet set,
                                                                        ByteView encoded) {
    if (!is_known(set) || encoded.size() != slh_dsa_sizes(set).secret_key)
        return std::unexpected(std::string(kSlhDsaSecretKeySizeError));
    return SlhDsaSecretKey(set, encoded);
}

ByteView SlhDsaSecretKey::bytes() const noexcept { return ByteView(m_bytes).first(m_size); }

Bytes SlhDsaSecretKey::public_key() const {
    const ByteView pk = bytes().subspan(m_size / 2);
    return {pk.begin(), pk.end()};
}

std::expected<SlhDsaKeyPair, std::string> slh_keygen(SlhDsaParameterSet set, ByteView sk_seed,
                                                     ByteView sk_prf, ByteView pk_seed) {
    if (!is_known(set)) return std::unexpected(std::string(kSlhDsaSeedSizeError));
    const std::size_t n = slh_dsa_sizes(set).n;
    if (sk_seed.size() != n || sk_prf.size() != n || pk_seed.size() != n)
        return std::unexpected(std::string(kSlhDsaSeedSizeError));

    std::array<std::uint8_t, 128> encoded{};
    std::copy(sk_seed.begin(), sk_seed.end(), encoded.begin());
    std::copy(sk_prf.begin(), sk_prf.end(), encoded.begin() + static_cast<std::ptrdiff_t>(n));
    std::copy(pk_seed.begin(), pk_seed.end(), encoded.begin() + static_cast<std::ptrdiff_t>(2 * n));
    operations(set).keygen(sk_seed.data(), pk_seed.data(), encoded.data() + 3 * n);

    auto key = SlhDsaSecretKey::from_bytes(set, ByteView(encoded).first(4 * n));
    crypto::secure_wipe(encoded);
    Bytes public_key = key->public_key();
    return SlhDsaKeyPair{std::move(*key), std::move(public_key)};
}

std::expected<Bytes, std::string> slh_sign(const SlhDsaSecretKey& key, ByteView message,
                                           ByteView context) {
    if (key.wiped()) return std::unexpected(std::string(kSlhDsaWipedKeyError));
    if (context.size() > kSlhDsaMaxContextSize)
        return std::unexpected(std::string(kSlhDsaContextSizeError));
    const std::size_t n = slh_dsa_sizes(key.parameter_set()).n;
    return sign_pure(key, message, context, key.bytes().subspan(2 * n, n));
}

std::expected<Bytes, std::string> slh_sign_hedged(const SlhDsaSecretKey& key, ByteView message,
                                                  ByteView context, ByteView opt_rand) {
    if (key.wiped()) return std::unexpected(std::string(kSlhDsaWipedKeyError));
    if (context.size() > kSlhDsaMaxContextSize)
        return std::unexpected(std::string(kSlhDsaContextSizeError));
    if (opt_rand.size() != slh_dsa_sizes(key.parameter_set()).n)
        return std::unexpected(std::string(kSlhDsaRandomnessSizeError));
    return sign_pure(key, message, context, opt_rand);
}

std::expected<Bytes, std::string> slh_sign_internal(const SlhDsaSecretKey& key, ByteView message,
                                                    ByteView addrnd) {
    if (key.wiped()) return std::unexpected(std::string(kSlhDsaWipedKeyError));
    if (addrnd.size() != slh_dsa_sizes(key.parameter_set()).n)
        return std::unexpected(std::string(kSlhDsaRandomnessSizeError));
    return sign_parts(key, {{}, {}, message}, addrnd);
}

bool slh_verify(SlhDsaParameterSet set, ByteView public_key, ByteView message, ByteView signature,
                ByteView context) noexcept {
    if (context.size() > kSlhDsaMaxContextSize) return false;
    const PureHeader header = pure_header(context);
    return verify_parts(set, public_key, {header.bytes, context, message}, signature);
}

bool slh_verify_internal(SlhDsaParameterSet set, ByteView public_key, ByteView message,
                         ByteView signature) noexcept {
    return verify_parts(set, public_key, {{}, {}, message}, signature);
}

}  // namespace bnv
