/*
 * One-shot hashing: each call feeds its parts in order to a fresh local sponge, which pads on
 * output and wipes its state on leaving scope, so how the input is split never changes the result.
 */
#include "crypto/keccak/sha3.hpp"

#include "crypto/hmac.hpp"

namespace bnv::crypto {

Bytes32 sha3_256(std::initializer_list<ByteView> parts) noexcept {
    Sha3_256 h;
    for (ByteView part : parts) h.update(part);
    return h.finish();
}

Bytes64 sha3_512(std::initializer_list<ByteView> parts) noexcept {
    Sha3_512 h;
    for (ByteView part : parts) h.update(part);
    return h.finish();
}

Bytes32 keccak_256(std::initializer_list<ByteView> parts) noexcept {
    Keccak256 h;
    for (ByteView part : parts) h.update(part);
    return h.finish();
}

void shake256(std::initializer_list<ByteView> parts, std::span<std::uint8_t> out) noexcept {
    Shake256 xof;
    for (ByteView part : parts) xof.absorb(part);
    // Outputs over 136 bytes permute again between blocks: 200 bytes come as 136 and 64.
    xof.squeeze(out);
}

Bytes32 hmac_sha3_256(ByteView key, std::initializer_list<ByteView> message) noexcept {
    return hmac<Sha3_256>(key, message);
}

}  // namespace bnv::crypto
