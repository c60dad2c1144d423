#pragma once
// ML-DSA (FIPS 204): key generation, signing and verification of the pure variant
// with a context string, and the internal forms that take the formatted message
// M' or the message representative mu directly.
//
// The library speaks one dialect for ML-DSA and SLH-DSA (bnv/slh_dsa.hpp): a
// move-only secret key made from the system's random source (generate), from the
// caller's seed (generate_with_randomness) or from its encoding (from_bytes);
// hedged signing by default with fresh bytes from bnv::random_bytes, the
// standard's deterministic variant, and a variant with the caller's randomness
// (test vectors, callers with a generator of their own); the same context
// argument, empty by default, for signing and verification. Every operation that
// draws randomness has a `_with_randomness` twin that takes the caller's bytes
// instead, and every input of run-time length is checked: a wrong length is an
// error, never undefined behaviour.
//
// Keys and signatures are the byte strings of FIPS 204 (pkEncode, skEncode,
// sigEncode). Verifiers return false for every malformed input and never read
// outside the spans they are given. Every operation may run on any thread; a
// secret key may be used by several threads at once for signing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bnv/export.hpp"
#include "bnv/lib.hpp"

namespace bnv {

// The parameter sets of FIPS 204, Table 1, numbered from 0 in the order of
// kMlDsaParameterSets.
enum class MlDsaParameterSet : std::uint8_t {
    MlDsa44,  // NIST security category 2
    MlDsa65,  // category 3
    MlDsa87,  // category 5
};

inline constexpr std::array<MlDsaParameterSet, 3> kMlDsaParameterSets = {
    MlDsaParameterSet::MlDsa44, MlDsaParameterSet::MlDsa65, MlDsaParameterSet::MlDsa87};

// Encoded sizes in bytes (FIPS 204, Table 2).
struct MlDsaSizes {
    std::size_t public_key = 0;
    std::size_t secret_key = 0;
    std::size_t signature = 0;
};

// The sizes of `set`; all zero for a value that names no parameter set.
constexpr MlDsaSizes ml_dsa_sizes(MlDsaParameterSet set) noexcept {
    switch (set) {
        case MlDsaParameterSet::MlDsa44:
            return {1312, 2560, 2420};
        case MlDsaParameterSet::MlDsa65:
            return {1952, 4032, 3309};
        case MlDsaParameterSet::MlDsa87:
            return {2592, 4896, 4627};
    }
    return {};
}

// The standard's name of a set ("ML-DSA-44", "ML-DSA-65", "ML-DSA-87"), and back.
// An unknown value gives the empty name; an unknown name gives nothing.
[[nodiscard]] BNV_API std::string_view ml_dsa_name(MlDsaParameterSet set) noexcept;
[[nodiscard]] BNV_API std::optional<MlDsaParameterSet> ml_dsa_from_name(
    std::string_view name) noexcept;

// The parameter set whose public key has `length` bytes (1312, 1952 or 2592).
[[nodiscard]] BNV_API std::optional<MlDsaParameterSet> ml_dsa_from_public_key_length(
    std::size_t length) noexcept;

inline constexpr std::size_t kMlDsaSeedSize = 32;        // xi of key generation
inline constexpr std::size_t kMlDsaRandomnessSize = 32;  // rnd of hedged signing
inline constexpr std::size_t kMlDsaMuSize = 64;          // the message representative mu
inline constexpr std::size_t kMlDsaMaxContextSize = 255;

// Error texts of this module.
inline constexpr std::string_view kMlDsaParameterSetUnknownError = "unknown ML-DSA parameter set";
inline constexpr std::string_view kMlDsaContextLengthError =
    "ML-DSA context string is longer than 255 bytes";
inline constexpr std::string_view kMlDsaSeedLengthError = "ML-DSA seed must have 32 bytes";
inline constexpr std::string_view kMlDsaRandomnessLengthError =
    "ML-DSA signing randomness must have 32 bytes";
inline constexpr std::string_view kMlDsaMuLengthError =
    "ML-DSA message representative mu must have 64 bytes";
inline constexpr std::string_view kMlDsaSecretKeyLengthError =
    "ML-DSA secret key length does not match its parameter set";
inline constexpr std::string_view kMlDsaSecretKeyInvalidError =
    "ML-DSA secret key is malformed or does not match its own public key hash";
inline constexpr std::string_view kMlDsaKeyWipedError = "ML-DSA secret key has been wiped";

// An ML-DSA secret key in its FIPS 204 encoding (skEncode, held in a Secret), with
// the public key that belongs to it. It cannot be copied. wipe() overwrites the
// secret bytes with zeros and leaves the public key, which is not secret; the
// destructor wipes as well, and a move leaves the source wiped and without a
// public key. A wiped key refuses every secret operation with kMlDsaKeyWipedError.
class BNV_API MlDsaSecretKey {
public:
    // ML-DSA.KeyGen (Algorithm 1): generate_with_randomness with a seed from
    // bnv::random_bytes, wiped after use. Fails with the random source's error
    // text when it fails.
    [[nodiscard]] static std::expected<MlDsaSecretKey, std::string> generate(MlDsaParameterSet set);

    // ML-DSA.KeyGen_internal (FIPS 204, Algorithm 6) from the caller's 32-byte seed
    // xi; any other length gives kMlDsaSeedLengthError. The seed is the whole
    // secret: the caller keeps it secret and wipes it. The same seed always gives
    // the same key.
    [[nodiscard]] static std::expected<MlDsaSecretKey, std::string> generate_with_randomness(
        MlDsaParameterSet set, ByteView seed);

    // Imports an encoded secret key (skEncode). It is accepted only if its length
    // fits `set`, every coefficient of s1 and s2 lies in [-eta, eta], and its t0 and
    // tr agree with the public key recomputed from it; the public key comes from
    // that computation.
    [[nodiscard]] static std::expected<MlDsaSecretKey, std::string> from_bytes(
        MlDsaParameterSet set, ByteView encoded);

    MlDsaSecretKey(const MlDsaSecretKey&) = delete;
    MlDsaSecretKey& operator=(const MlDsaSecretKey&) = delete;
    MlDsaSecretKey(MlDsaSecretKey&& other) noexcept;
    MlDsaSecretKey& operator=(MlDsaSecretKey&& other) noexcept;
    ~MlDsaSecretKey();

    [[nodiscard]] MlDsaParameterSet parameter_set() const noexcept { return m_set; }
    // The encoded secret key (secret: for storage only); empty once wiped.
    [[nodiscard]] ByteView bytes() const noexcept { return m_secret.view(); }
    // pkEncode of the public key; not secret, kept by wipe().
    [[nodiscard]] ByteView public_key() const noexcept { return m_public_key; }
    [[nodiscard]] bool wiped() const noexcept { return m_secret.empty(); }
    void wipe() noexcept { m_secret.wipe(); }

private:
    MlDsaSecretKey(MlDsaParameterSet set, Secret<> secret, Bytes public_key) noexcept;

    MlDsaParameterSet m_set;
    Secret<> m_secret;
    Bytes m_public_key;
};

// ML-DSA.Sign (FIPS 204, Algorithm 2), hedged: signs M' = 0x00 || len(context) ||
// context || message with 32 fresh bytes from bnv::random_bytes. Fails for a
// context over 255 bytes, a wiped key, or a failing random source.
[[nodiscard]] BNV_API std::expected<Bytes, std::string> ml_dsa_sign(const MlDsaSecretKey& key,
                                                                    ByteView message,
                                                                    ByteView context = {});

// ML-DSA.Sign, deterministic variant (rnd = 32 zero bytes): the same key, message
// and context always give the same signature.
[[nodiscard]] BNV_API std::expected<Bytes, std::string> ml_dsa_sign_deterministic(
    const MlDsaSecretKey& key, ByteView message, ByteView context = {});

// ML-DSA.Sign, hedged with the caller's 32 bytes of randomness rnd; any other
// length gives kMlDsaRandomnessLengthError.
[[nodiscard]] BNV_API std::expected<Bytes, std::string> ml_dsa_sign_with_randomness(
    const MlDsaSecretKey& key, ByteView message, ByteView context, ByteView randomness);

// ML-DSA.Sign_internal (Algorithm 7) on an already formatted message M', with the
// caller's 32 bytes rnd. Fails only for a wiped key or another length of rnd.
[[nodiscard]] BNV_API std::expected<Bytes, std::string> ml_dsa_sign_internal(
    const MlDsaSecretKey& key, ByteView formatted_message, ByteView randomness);

// Algorithm 7 with the 64-byte message representative mu = H(tr || M', 64) given
// by the caller (the "external mu" form); another length of mu gives
// kMlDsaMuLengthError.
[[nodiscard]] BNV_API std::expected<Bytes, std::string> ml_dsa_sign_mu(const MlDsaSecretKey& key,
                                                                       ByteView mu,
                                                                       ByteView randomness);

// ML-DSA.Verify (Algorithm 3): true only if `signature` is valid for `message` and
// `context` under `public_key` in `set`. False for a key or signature of another
// length than the set's, a context over 255 bytes, a malformed hint, a response
// with infinity norm gamma1 - beta or more, or a challenge that does not match.
[[nodiscard]] BNV_API bool ml_dsa_verify(MlDsaParameterSet set, ByteView public_key,
                                         ByteView message, ByteView signature,
                                         ByteView context = {}) noexcept;

// ML-DSA.Verify_internal (Algorithm 8) on an already formatted message M'.
[[nodiscard]] BNV_API bool ml_dsa_verify_internal(MlDsaParameterSet set, ByteView public_key,
                                                  ByteView formatted_message,
                                                  ByteView signature) noexcept;

// Algorithm 8 with mu given by the caller; false unless mu has 64 bytes.
[[nodiscard]] BNV_API bool ml_dsa_verify_mu(MlDsaParameterSet set, ByteView public_key, ByteView mu,
                                            ByteView signature) noexcept;

}  // namespace bnv
