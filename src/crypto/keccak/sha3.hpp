#pragma once
// The Keccak sponge (FIPS 202, section 4) and the functions built on it:
// SHA3-256, SHA3-512, SHAKE128, SHAKE256, original-padding Keccak-256 and
// HMAC-SHA3-256 (RFC 2104).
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

#include "crypto/byte_order.hpp"
#include "crypto/keccak/keccak_p1600.hpp"
#include "crypto/secure_wipe.hpp"

namespace bnv::crypto {

using ByteView = std::span<const std::uint8_t>;
using Bytes32 = std::array<std::uint8_t, 32>;
using Bytes64 = std::array<std::uint8_t, 64>;

// The bytes of a text, as they are hashed: no terminator, no length.
inline ByteView as_bytes(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A sponge over Keccak-f[1600] with `Rate` bytes of rate and the domain byte `Pad`
// (0x06 for SHA-3, 0x1F for SHAKE, 0x01 for the original Keccak). The first
// squeeze pads and ends absorbing. The state is wiped on destruction, since it may
// have absorbed a key.
template <std::size_t Rate, std::uint8_t Pad>
class Sponge {
    static_assert(Rate % 8 == 0 && Rate < 200);

public:
    Sponge() = default;
    Sponge(const Sponge&) = default;
    Sponge& operator=(const Sponge&) = default;
    ~Sponge() { secure_wipe(m_state); }

    Sponge& absorb(ByteView data) noexcept {
        const std::uint8_t* p = data.data();
        std::size_t left = data.size();
        while (left > 0) {
            if (m_pos == 0 && left >= Rate) {
                for (std::size_t i = 0; i < Rate / 8; ++i) m_state[i] ^= load_le64(p + 8 * i);
                keccak_f1600(m_state);
                p += Rate;
                left -= Rate;
                continue;
            }
            const std::size_t take = std::min(Rate - m_pos, left);
            xor_bytes(p, take);
            p += take;
            left -= take;
            if (m_pos == Rate) {
                keccak_f1600(m_state);
                m_pos = 0;
            }
        }
        return *this;
    }

    // Writes the next out.size() bytes of the output stream.
    void squeeze(std::span<std::uint8_t> out) noexcept {
        if (!m_squeezing) finish_absorbing();
        for (std::uint8_t& byte : out) {
            if (m_pos == Rate) {
                keccak_f1600(m_state);
                m_pos = 0;
            }
            byte = static_cast<std::uint8_t>(m_state[m_pos / 8] >> (8 * (m_pos % 8)));
            ++m_pos;
        }
    }

private:
    void xor_bytes(const std::uint8_t* p, std::size_t n) noexcept {
        while (n > 0 && m_pos % 8 != 0) {
            m_state[m_pos / 8] ^= std::uint64_t{*p++} << (8 * (m_pos % 8));
            ++m_pos;
            --n;
        }
        while (n >= 8) {
            m_state[m_pos / 8] ^= load_le64(p);
            p += 8;
            m_pos += 8;
            n -= 8;
        }
        while (n > 0) {
            m_state[m_pos / 8] ^= std::uint64_t{*p++} << (8 * (m_pos % 8));
            ++m_pos;
            --n;
        }
    }

    // pad10*1 with the domain bits folded into the first padding byte.
    void finish_absorbing() noexcept {
        m_state[m_pos / 8] ^= std::uint64_t{Pad} << (8 * (m_pos % 8));
        m_state[(Rate - 1) / 8] ^= std::uint64_t{0x80} << (8 * ((Rate - 1) % 8));
        keccak_f1600(m_state);
        m_pos = 0;
        m_squeezing = true;
    }

    KeccakLanes m_state{};
    std::size_t m_pos = 0;
    bool m_squeezing = false;
};

// A fixed-length hash: update() any number of times, then finish() once.
template <std::size_t Rate, std::uint8_t Pad, std::size_t DigestSize>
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

private:
    Sponge<Rate, Pad> m_sponge;
};

using Sha3_256 = FixedHash<136, 0x06, 32>;
using Sha3_512 = FixedHash<72, 0x06, 64>;
using Keccak256 = FixedHash<136, 0x01, 32>;  // pre-standard padding, as Ethereum uses
using Shake128 = Sponge<168, 0x1F>;
using Shake256 = Sponge<136, 0x1F>;

Bytes32 sha3_256(std::initializer_list<ByteView> parts) noexcept;
Bytes64 sha3_512(std::initializer_list<ByteView> parts) noexcept;
Bytes32 keccak_256(std::initializer_list<ByteView> parts) noexcept;
// Fills `out` with the first out.size() bytes of SHAKE256 over the parts.
void shake256(std::initializer_list<ByteView> parts, std::span<std::uint8_t> out) noexcept;

// HMAC (RFC 2104) over SHA3-256 with its 136-byte block: a longer key is hashed
// first, a shorter one padded with zeros. Pads and the inner digest are wiped.
Bytes32 hmac_sha3_256(ByteView key, std::initializer_list<ByteView> message) noexcept;

}  // namespace bnv::crypto
