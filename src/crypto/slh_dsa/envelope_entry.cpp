// The signature envelope's SLH-DSA check: FIPS 205 slh_verify with an empty
// context, under the parameter set that the key and signature lengths name.

#include "bnv/slh_dsa.hpp"
#include "crypto/pq_signature_entry.hpp"

namespace bnv::crypto {

// The public key's length gives the security level (32, 48 or 64 bytes), the
// signature's length the small or fast set of that level. The SHA2 and SHAKE sets
// of a level share both lengths, so the lengths cannot tell them apart, and a
// signature that verifies under either is accepted. Both are standard sets of
// the same security category, so a forger gains no easier target than the
// weaker of two equally rated schemes.
//
// SHA2 is tried first because its verification is the cheaper one on x86-64
// processors with the SHA extensions (1.2 to 2.2 times faster than SHAKE with
// the 4-way Keccak, as measured for the 128s, 128f and 256f sets): a SHAKE
// signature then pays a smaller extra than a SHA2 signature would pay in the
// other order. The order never changes the answer.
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
        return slh_dsa_verify(pair[0], public_key, message, signature, {}) ||
               slh_dsa_verify(pair[1], public_key, message, signature, {});
    }
    return false;
}

}  // namespace bnv::crypto
