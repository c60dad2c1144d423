/*
 * Hashes a message passed as a list of byte ranges, absorbed in order without separators, so the
 * result depends on the joined bytes and not on where they are split.
 */
#include "crypto/sha3.hpp"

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
    xof.squeeze(out);
}

Bytes32 hmac_sha3_256(ByteView key, std::initializer_list<ByteView> message) noexcept {
    // The HMAC block is SHA3-256's rate: 200 - 2 * 32 = 136 bytes.
    constexpr std::size_t kBlock = 136;
    std::array<std::uint8_t, kBlock> pad{};
    // A key of exactly 136 bytes is used as it is; a longer one becomes its 32-byte digest, and
    // the other 104 bytes stay zero.
    if (key.size() > kBlock) {
        Bytes32 hashed = sha3_256({key});
        std::copy(hashed.begin(), hashed.end(), pad.begin());
        secure_wipe(hashed);
    } else {
        std::copy(key.begin(), key.end(), pad.begin());
    }

    for (std::uint8_t& b : pad) b ^= 0x36;
    Sha3_256 inner;
    inner.update(pad);
    for (ByteView part : message) inner.update(part);
    Bytes32 inner_digest = inner.finish();

    // The pad still holds key ^ 0x36, so this XOR cancels 0x36 and leaves key ^ 0x5c without a
    // second copy of the key.
    for (std::uint8_t& b : pad) b ^= 0x36 ^ 0x5c;
    Sha3_256 outer;
    outer.update(pad).update(inner_digest);
    Bytes32 mac = outer.finish();

    secure_wipe(pad);
    secure_wipe(inner_digest);
    return mac;
}

}  // namespace bnv::crypto
