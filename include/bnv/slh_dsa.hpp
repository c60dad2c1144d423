#pragma once
// SLH-DSA, the stateless hash-based signature scheme of FIPS 205: key generation,
// signing and verification of the pure variant with a context string, and the
// internal functions that the standard's test vectors exercise, for all twelve
// parameter sets.
//
// The library speaks one dialect for SLH-DSA and ML-DSA (bnv/ml_dsa.hpp): a
// move-only secret key made from the system's random source (generate), from the
// caller's seeds (generate_with_randomness) or from its encoding (from_bytes); hedged
// signing by default with a fresh opt_rand from bnv::random_bytes, an explicit
// deterministic variant (opt_rand = PK.seed), and a variant with the caller's
// opt_rand; the same context argument, empty by default, for signing and
// verification.
//
// Signing of the "s" (small) sets is slow by design (tens to hundreds of
// milliseconds, more at 192 and 256 bits); the "f" (fast) sets sign quicker and
// make larger signatures. Verification is fast for all sets.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bnv/export.hpp"
#include "bnv/lib.hpp"

namespace bnv {

// The parameter sets of FIPS 205, Table 2, numbered from 0 in the order of
// kSlhDsaParameterSets. The SHA2 and SHAKE sets of one security level have the
// same sizes.
enum class SlhDsaParameterSet : std::uint8_t {
    Sha2_128s,
    Sha2_128f,
    Sha2_192s,
    Sha2_192f,
    Sha2_256s,
    Sha2_256f,
    Shake_128s,
    Shake_128f,
    Shake_192s,
    Shake_192f,
    Shake_256s,
    Shake_256f,
};

inline constexpr std::array<SlhDsaParameterSet, 12> kSlhDsaParameterSets = {
    SlhDsaParameterSet::Sha2_128s,  SlhDsaParameterSet::Sha2_128f,  SlhDsaParameterSet::Sha2_192s,
    SlhDsaParameterSet::Sha2_192f,  SlhDsaParameterSet::Sha2_256s,  SlhDsaParameterSet::Sha2_256f,
    SlhDsaParameterSet::Shake_128s, SlhDsaParameterSet::Shake_128f, SlhDsaParameterSet::Shake_192s,
    SlhDsaParameterSet::Shake_192f, SlhDsaParameterSet::Shake_256s, SlhDsaParameterSet::Shake_256f,
};

// Byte sizes of a parameter set: n (each seed and opt_rand), the public key
// PK.seed || PK.root (2n), the secret key SK.seed || SK.prf || PK.seed ||
// PK.root (4n) and the signature.
struct SlhDsaSizes {
    std::size_t n;
    std::size_t public_key;
    std::size_t secret_key;
    std::size_t signature;
};

[[nodiscard]] constexpr SlhDsaSizes slh_dsa_sizes(SlhDsaParameterSet set) noexcept {
    switch (set) {
        case SlhDsaParameterSet::Sha2_128s:
        case SlhDsaParameterSet::Shake_128s:
            return {16, 32, 64, 7856};
        case SlhDsaParameterSet::Sha2_128f:
        case SlhDsaParameterSet::Shake_128f:
            return {16, 32, 64, 17088};
        case SlhDsaParameterSet::Sha2_192s:
        case SlhDsaParameterSet::Shake_192s:
            return {24, 48, 96, 16224};
        case SlhDsaParameterSet::Sha2_192f:
        case SlhDsaParameterSet::Shake_192f:
            return {24, 48, 96, 35664};
        case SlhDsaParameterSet::Sha2_256s:
        case SlhDsaParameterSet::Shake_256s:
            return {32, 64, 128, 29792};
        case SlhDsaParameterSet::Sha2_256f:
        case SlhDsaParameterSet::Shake_256f:
            return {32, 64, 128, 49856};
    }
    return {0, 0, 0, 0};
}

// The standard's name of a set, such as "SLH-DSA-SHA2-128s", and back. An unknown
// value gives the empty name; a name that is not one of the twelve gives nothing.
[[nodiscard]] BNV_API std::string_view slh_dsa_name(SlhDsaParameterSet set) noexcept;
[[nodiscard]] BNV_API std::optional<SlhDsaParameterSet> slh_dsa_from_name(
    std::string_view name) noexcept;

// The sets whose public key has `length` bytes (32, 48 or 64), in the order of
// kSlhDsaParameterSets. Unlike ML-DSA's, a length never names one set: the SHA2 and
// SHAKE sets and the "s" and "f" sets of a security level share it, so the list has
// four sets or none.
[[nodiscard]] BNV_API std::vector<SlhDsaParameterSet> slh_dsa_sets_with_public_key_length(
    std::size_t length);

// The longest context string that signing and verification take (FIPS 205, 10.2).
inline constexpr std::size_t kSlhDsaMaxContextSize = 255;

// Error texts of the operations below.
inline constexpr std::string_view kSlhDsaParameterSetUnknownError = "unknown SLH-DSA parameter set";
inline constexpr std::string_view kSlhDsaSeedLengthError =
    "SLH-DSA key generation needs SK.seed, SK.prf and PK.seed of n bytes each";
inline constexpr std::string_view kSlhDsaSecretKeyLengthError =
    "SLH-DSA secret key must have 4n bytes for its parameter set";
inline constexpr std::string_view kSlhDsaSecretKeyRootError =
    "SLH-DSA secret key's PK.root does not belong to its SK.seed and PK.seed";
inline constexpr std::string_view kSlhDsaKeyWipedError = "SLH-DSA secret key has been wiped";
inline constexpr std::string_view kSlhDsaContextLengthError =
    "SLH-DSA context must not be longer than 255 bytes";
inline constexpr std::string_view kSlhDsaRandomnessLengthError =
    "SLH-DSA opt_rand must have n bytes for the parameter set";

// An SLH-DSA secret key: SK.seed || SK.prf || PK.seed || PK.root (FIPS 205,
// Figure 15, held in a Secret) with its parameter set and its public key PK.seed
// || PK.root. It cannot be copied. wipe() overwrites the secret bytes with zeros
// and leaves the public key, which is not secret; the destructor wipes as well,
// and a move leaves the source wiped and without a public key. A wiped key
// refuses every secret operation with kSlhDsaKeyWipedError.
class BNV_API SlhDsaSecretKey {
public:
    // slh_keygen (Algorithm 21): generate_with_randomness with 3n bytes from
    // bnv::random_bytes, wiped after use. Fails with the random source's error text
    // when it fails.
    [[nodiscard]] static std::expected<SlhDsaSecretKey, std::string> generate(
        SlhDsaParameterSet set);

    // slh_keygen_internal (FIPS 205, Algorithm 18) from the caller's three seeds,
    // each exactly n bytes (other lengths give kSlhDsaSeedLengthError). The same
    // seeds always give the same key.
    [[nodiscard]] static std::expected<SlhDsaSecretKey, std::string> generate_with_randomness(
        SlhDsaParameterSet set, ByteView sk_seed, ByteView sk_prf, ByteView pk_seed);

    // A key from its 4n-byte encoding (as stored, or as test vectors give it).
    // Beyond the length (kSlhDsaSecretKeyLengthError), PK.root is recomputed from
    // SK.seed and PK.seed and must equal the stored one (kSlhDsaSecretKeyRootError):
    // a key with a foreign root would make signatures that never verify. The check
    // costs one key generation.
    [[nodiscard]] static std::expected<SlhDsaSecretKey, std::string> from_bytes(
        SlhDsaParameterSet set, ByteView encoded);

    SlhDsaSecretKey(const SlhDsaSecretKey&) = delete;
    SlhDsaSecretKey& operator=(const SlhDsaSecretKey&) = delete;
    SlhDsaSecretKey(SlhDsaSecretKey&& other) noexcept;
    SlhDsaSecretKey& operator=(SlhDsaSecretKey&& other) noexcept;
    ~SlhDsaSecretKey();

    [[nodiscard]] SlhDsaParameterSet parameter_set() const noexcept { return m_set; }
    // The 4n-byte encoding; secret. Empty once wiped.
    [[nodiscard]] ByteView bytes() const noexcept { return m_secret.view(); }
    // PK.seed || PK.root; not secret, kept by wipe().
    [[nodiscard]] ByteView public_key() const noexcept { return m_public_key; }
    [[nodiscard]] bool wiped() const noexcept { return m_secret.empty(); }
    void wipe() noexcept { m_secret.wipe(); }

private:
    SlhDsaSecretKey(SlhDsaParameterSet set, ByteView encoded);

    SlhDsaParameterSet m_set;
    Secret<> m_secret;
    Bytes m_public_key;
};

// slh_sign (FIPS 205, Algorithm 22), pure variant, hedged: a fresh opt_rand of n
// bytes from bnv::random_bytes enters the randomiser R. Fails with
// kSlhDsaContextLengthError for a context over 255 bytes, kSlhDsaKeyWipedError for
// a wiped key, and with the random source's error text when it fails.
[[nodiscard]] BNV_API std::expected<Bytes, std::string> slh_dsa_sign(const SlhDsaSecretKey& key,
                                                                     ByteView message,
                                                                     ByteView context = {});

// slh_sign, deterministic variant: opt_rand is PK.seed, so the same key, message
// and context always give the same signature. Fails as slh_dsa_sign does.
[[nodiscard]] BNV_API std::expected<Bytes, std::string> slh_dsa_sign_deterministic(
    const SlhDsaSecretKey& key, ByteView message, ByteView context = {});

// slh_sign, hedged with the caller's opt_rand of n bytes. Fails as slh_dsa_sign
// does, and with kSlhDsaRandomnessLengthError unless `opt_rand` has n bytes.
[[nodiscard]] BNV_API std::expected<Bytes, std::string> slh_dsa_sign_with_randomness(
    const SlhDsaSecretKey& key, ByteView message, ByteView context, ByteView opt_rand);

// slh_sign_internal (Algorithm 19): signs `message` as M' itself, with no domain
// byte or context in front; `addrnd` is n bytes (PK.seed for the deterministic
// variant). For test vectors and for callers that build M' themselves;
// applications sign with slh_dsa_sign.
[[nodiscard]] BNV_API std::expected<Bytes, std::string> slh_dsa_sign_internal(
    const SlhDsaSecretKey& key, ByteView message, ByteView addrnd);

// slh_verify (Algorithm 24), pure variant: true only if `signature` is a valid
// signature of `message` with `context` under `public_key` in `set`. A public key
// or signature of any other length than the set's, or a context over 255 bytes,
// is false; nothing is read beyond the given spans.
[[nodiscard]] BNV_API bool slh_dsa_verify(SlhDsaParameterSet set, ByteView public_key,
                                          ByteView message, ByteView signature,
                                          ByteView context = {}) noexcept;

// slh_verify_internal (Algorithm 20): as slh_dsa_verify, with `message` taken as
// M' itself.
[[nodiscard]] BNV_API bool slh_dsa_verify_internal(SlhDsaParameterSet set, ByteView public_key,
                                                   ByteView message, ByteView signature) noexcept;

}  // namespace bnv
