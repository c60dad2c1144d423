#pragma once
// The functions built on the Keccak sponge (sponge.hpp): SHA3-256, SHA3-512,
// SHAKE128, SHAKE256, original-padding Keccak-256 and HMAC-SHA3-256 (RFC 2104).
//
// Every function hashes the concatenation of its `parts`, in order, with nothing
// between them. The incremental types are fed piece by piece with the same result.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string_view>

#include "bnv/bytes.hpp"
#include "crypto/keccak/keccak_constants.hpp"
#include "crypto/keccak/sponge.hpp"

namespace bnv::crypto {

// The bytes of a text, as they are hashed: no terminator, no length.
inline ByteView as_bytes(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A fixed-length hash: update() any number of times, then finish() once.
template <std::size_t Rate, std::uint8_t Domain, std::size_t DigestSize>
class FixedHash {
public:
    using Digest = std::array<std::uint8_t, DigestSize>;
    static constexpr std::size_t kBlockSize = Rate;  // the HMAC block

    FixedHash& update(ByteView data) noexcept {
        m_sponge.absorb(data);
        return *this;
    }
    [[nodiscard]] Digest finish() noexcept {
        Digest out;
        m_sponge.squeeze(out);
        return out;
    }
    // The sponge's state, for the lane jobs that go on from a keyed hash (see
    // Sponge::state()).
    [[nodiscard]] const KeccakLanes& state() const noexcept { return m_sponge.state(); }

private:
    keccak::Sponge<Rate, Domain> m_sponge;
};

using Sha3_256 = FixedHash<keccak::kSha3_256Rate, keccak::kSha3Domain, 32>;
using Sha3_512 = FixedHash<keccak::kSha3_512Rate, keccak::kSha3Domain, 64>;
using Keccak256 = FixedHash<keccak::kKeccak256Rate, keccak::kKeccakDomain, 32>;
using Shake128 = keccak::Sponge<keccak::kShake128Rate, keccak::kShakeDomain>;
using Shake256 = keccak::Sponge<keccak::kShake256Rate, keccak::kShakeDomain>;

Bytes32 sha3_256(std::initializer_list<ByteView> parts) noexcept;
Bytes64 sha3_512(std::initializer_list<ByteView> parts) noexcept;
Bytes32 keccak_256(std::initializer_list<ByteView> parts) noexcept;
// Fills `out` with the first out.size() bytes of SHAKE256 over the parts.
void shake256(std::initializer_list<ByteView> parts, std::span<std::uint8_t> out) noexcept;

// HMAC (RFC 2104) over SHA3-256 with its 136-byte block: a longer key is hashed
// first, a shorter one padded with zeros. Pads and the inner digest are wiped.
Bytes32 hmac_sha3_256(ByteView key, std::initializer_list<ByteView> message) noexcept;

}  // namespace bnv::crypto
