#pragma once
// HMAC (RFC 2104) over any of the library's incremental hashes: a key longer than
// the hash's block is hashed first, a shorter one padded with zeros. The pads and
// the inner digest are wiped before returning. hmac_key() is the keyed start that
// the one-shot hmac(), HmacKey and the public incremental HMAC types share, and
// hmac_finish() the end that hmac() and HmacKey share.

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "crypto/secure_wipe.hpp"

namespace bnv::crypto {

// Feeds K ^ ipad to `inner` and K ^ opad to `outer`, both newly made, where K is
// the key brought to the hash's block of kBlock bytes. `Hash` offers Digest,
// update() returning itself, and finish().
template <std::size_t kBlock, typename Hash>
void hmac_key(std::span<const std::uint8_t> key, Hash& inner, Hash& outer) noexcept {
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
    inner.update(pad);
    for (std::uint8_t& b : pad) b ^= 0x36 ^ 0x5c;
    outer.update(pad);
    secure_wipe(pad);
}

// The MAC from `inner` (keyed, with the whole message) and `outer` (keyed).
template <typename Hash>
typename Hash::Digest hmac_finish(Hash& inner, Hash& outer) noexcept {
    typename Hash::Digest inner_digest = inner.finish();
    typename Hash::Digest mac = outer.update(inner_digest).finish();
    secure_wipe(inner_digest);
    return mac;
}

// `Hash` offers kBlockSize besides what hmac_key() asks.
template <typename Hash>
typename Hash::Digest hmac(std::span<const std::uint8_t> key,
                           std::initializer_list<std::span<const std::uint8_t>> message) noexcept {
    Hash inner;
    Hash outer;
    hmac_key<Hash::kBlockSize>(key, inner, outer);
    for (auto part : message) inner.update(part);
    return hmac_finish(inner, outer);
}

// A key brought to its two keyed hashes once, for many MACs: each MAC starts
// from copies of them. The keyed hashes wipe themselves (the library's hashes
// wipe their state on destruction); not copyable, so that no stray copy of them
// outlives the key.
template <typename Hash>
class HmacKey {
public:
    explicit HmacKey(std::span<const std::uint8_t> key) noexcept {
        hmac_key<Hash::kBlockSize>(key, m_inner, m_outer);
    }
    HmacKey(const HmacKey&) = delete;
    HmacKey& operator=(const HmacKey&) = delete;

    [[nodiscard]] typename Hash::Digest mac(std::span<const std::uint8_t> message) const noexcept {
        Hash inner = m_inner;
        Hash outer = m_outer;
        inner.update(message);
        return hmac_finish(inner, outer);
    }

    // After K ^ ipad and after K ^ opad: one block each.
    [[nodiscard]] const Hash& inner() const noexcept { return m_inner; }
    [[nodiscard]] const Hash& outer() const noexcept { return m_outer; }

private:
    Hash m_inner;
    Hash m_outer;
};

}  // namespace bnv::crypto
