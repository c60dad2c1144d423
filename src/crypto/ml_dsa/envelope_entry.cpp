#include "crypto/pq_signature_entry.hpp"

namespace bnv::crypto {

// Not yet implemented: rejects every signature.
bool ml_dsa_verify_empty_context(std::span<const std::uint8_t>, std::span<const std::uint8_t>,
                                 std::span<const std::uint8_t>) noexcept {
    return false;
}

}  // namespace bnv::crypto
