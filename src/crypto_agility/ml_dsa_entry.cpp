#include "bnv/ml_dsa.hpp"
#include "crypto_agility/pq_signature_entry.hpp"

namespace bnv::crypto {

// The parameter set follows from the public key's length alone; the signature
// must then have exactly that set's length.
bool ml_dsa_verify_empty_context(std::span<const std::uint8_t> public_key,
                                 std::span<const std::uint8_t> message,
                                 std::span<const std::uint8_t> signature) noexcept {
    const auto set = ml_dsa_from_public_key_length(public_key.size());
    if (!set || signature.size() != ml_dsa_sizes(*set).signature) return false;
    return ml_dsa_verify(*set, public_key, message, signature, {});
}

}  // namespace bnv::crypto
