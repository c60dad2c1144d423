#pragma once
// HMAC (RFC 2104) over any of the library's incremental hashes: a key longer than
// the hash's block is hashed first, a shorter one padded with zeros. The pads and
// the inner digest are wiped before returning.

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "crypto/secure_wipe.hpp"

namespace bnv::crypto {

// `Hash` offers kBlockSize, Digest, update() returning itself, and finish().
template <typename Hash>
typename Hash::Digest hmac(std::span<const std::uint8_t> key,
                           std::initializer_list<std::span<const std::uint8_t>> message) noexcept {
    constexpr std::size_t kBlock = Hash::kBlockSize;
    std::array<std::uint8_t, kBlock> pad{};
    if (key.size() > kBlock) {
        Hash h;
        typename Hash::Digest hashed = h.update(key).finish();
        std::copy(hashed.begin(), hashed.end(), pad.begin());
        secure_wipe(hashed);
    } else {
        std::copy(key.begin(), key.end(), pad.begin());
    }

    for (std::uint8_t& b : pad) b ^= 0x36;
    Hash inner;
    inner.update(pad);
    for (auto part : message) inner.update(part);
    typename Hash::Digest inner_digest = inner.finish();

    for (std::uint8_t& b : pad) b ^= 0x36 ^ 0x5c;
    Hash outer;
    outer.update(pad).update(inner_digest);
    typename Hash::Digest mac = outer.finish();

    secure_wipe(pad);
    secure_wipe(inner_digest);
    return mac;
}

}  // namespace bnv::crypto
