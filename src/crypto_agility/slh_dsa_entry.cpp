// The signature envelope's SLH-DSA check: FIPS 205 slh_verify with an empty
// context, under the parameter set that the key and signature lengths name.

#include <array>
#include <atomic>

#include "bnv/slh_dsa.hpp"
#include "crypto/byte_order.hpp"
#include "crypto_agility/pq_signature_entry.hpp"

namespace bnv::crypto {

namespace {

// Which family last accepted a public key: a small direct-mapped table of
// (fingerprint, family) words, read and written with relaxed atomics, so that
// concurrent callers at worst see a stale or missing entry. An entry only decides
// which family is tried first; the answer is the same either way.
class FamilyHints {
public:
    // True when the key was last accepted under SHAKE.
    [[nodiscard]] bool shake_first(std::span<const std::uint8_t> public_key) const noexcept {
        const std::uint64_t f = fingerprint(public_key);
        const std::uint64_t entry = m_slots[f % kSlots].load(std::memory_order_relaxed);
        return (entry & ~std::uint64_t{1}) == f && (entry & 1) != 0;
    }
    void remember(std::span<const std::uint8_t> public_key, bool shake) noexcept {
        const std::uint64_t f = fingerprint(public_key);
        m_slots[f % kSlots].store(f | (shake ? 1 : 0), std::memory_order_relaxed);
    }

private:
    static constexpr std::size_t kSlots = 256;

    // PK.seed's first and PK.root's last eight bytes, low bit cleared for the flag
    // and never zero, so that an empty slot matches no key.
    static std::uint64_t fingerprint(std::span<const std::uint8_t> pk) noexcept {
        const std::uint64_t f =
            load_le64(pk.data()) ^ (load_le64(pk.data() + pk.size() - 8) * 0x9E3779B97F4A7C15ULL);
        return (f & ~std::uint64_t{1}) | 2;
    }

    std::array<std::atomic<std::uint64_t>, kSlots> m_slots{};
};

constinit FamilyHints g_hints;

}  // namespace

// The public key's length gives the security level (32, 48 or 64 bytes), the
// signature's length the small or fast set of that level. The SHA2 and SHAKE sets
// of a level share both lengths, so the lengths cannot tell them apart, and a
// signature that verifies under either is accepted. Both are standard sets of
// the same security category, so a forger gains no easier target than the
// weaker of two equally rated schemes.
//
// Nothing in a key or signature tells the families apart either, and no part of a
// verification can fail early: a signature of the other family is only found out
// at the final comparison with PK.root, after all the hashing. So the family that
// last accepted the key is tried first, and a key seen for the first time is
// tried under SHA2 first, the cheaper check on this library's x86-64 backends
// (SHA-256 in 16 AVX-512 lanes against Keccak in 8). A signer that keeps its key
// then pays for one verification from its second envelope on. The order never
// changes the answer.
bool slh_dsa_verify_empty_context(std::span<const std::uint8_t> public_key,
                                  std::span<const std::uint8_t> message,
                                  std::span<const std::uint8_t> signature) noexcept {
    static constexpr SlhDsaParameterSet kPairs[][2] = {
        {SlhDsaParameterSet::Sha2_128s, SlhDsaParameterSet::Shake_128s},
        {SlhDsaParameterSet::Sha2_128f, SlhDsaParameterSet::Shake_128f},
        {SlhDsaParameterSet::Sha2_192s, SlhDsaParameterSet::Shake_192s},
        {SlhDsaParameterSet::Sha2_192f, SlhDsaParameterSet::Shake_192f},
        {SlhDsaParameterSet::Sha2_256s, SlhDsaParameterSet::Shake_256s},
        {SlhDsaParameterSet::Sha2_256f, SlhDsaParameterSet::Shake_256f},
    };
    for (const auto& pair : kPairs) {
        const SlhDsaSizes sizes = slh_dsa_sizes(pair[0]);
        if (public_key.size() != sizes.public_key || signature.size() != sizes.signature) continue;
        const bool shake_first = g_hints.shake_first(public_key);
        for (const bool shake : {shake_first, !shake_first}) {
            if (slh_dsa_verify(pair[shake ? 1 : 0], public_key, message, signature, {})) {
                if (shake != shake_first) g_hints.remember(public_key, shake);
                return true;
            }
        }
        return false;
    }
    return false;
}

}  // namespace bnv::crypto
