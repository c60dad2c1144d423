#pragma once
// SHA-256 and SHA-512 (FIPS 180-4), HMAC over either (RFC 2104) and the mask
// generation function MGF1 (RFC 8017, B.2.1): the hash functions of the SHA2
// parameter sets of SLH-DSA (FIPS 205, section 11.2).
//
// Every function hashes the concatenation of its `parts`, in order, with nothing
// between them. The incremental types are fed piece by piece with the same result.
// The compression functions are exposed as well, so that a caller that hashes
// many short inputs behind a common first block can keep the state after that
// block and finish each hash with one compression.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "bnv/bytes.hpp"
#include "crypto/secure_wipe.hpp"

namespace bnv::crypto {

using Sha256State = std::array<std::uint32_t, 8>;
using Sha512State = std::array<std::uint64_t, 8>;

// Initial hash values, FIPS 180-4 sections 5.3.3 and 5.3.5.
inline constexpr Sha256State kSha256Initial = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
inline constexpr Sha512State kSha512Initial = {
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

// Applies the compression function to `count` consecutive 64-byte (SHA-256) or
// 128-byte (SHA-512) blocks at `blocks`. sha256_compress runs on the SHA-2 kernel
// family's table in use (the x86 SHA extensions where the processor has them);
// every backend gives the same state.
void sha256_compress(Sha256State& state, const std::uint8_t* blocks, std::size_t count) noexcept;
void sha512_compress(Sha512State& state, const std::uint8_t* blocks, std::size_t count) noexcept;

// Traits of the two Merkle-Damgard hashes: word type, block and digest size, and
// the width of the bit-length field that the padding ends with.
struct Sha256Traits {
    using State = Sha256State;
    static constexpr std::size_t kBlockSize = 64;
    static constexpr std::size_t kDigestSize = 32;
    static constexpr std::size_t kLengthFieldSize = 8;
    static constexpr const State& initial() noexcept { return kSha256Initial; }
    static void compress(State& s, const std::uint8_t* p, std::size_t n) noexcept {
        sha256_compress(s, p, n);
    }
};

struct Sha512Traits {
    using State = Sha512State;
    static constexpr std::size_t kBlockSize = 128;
    static constexpr std::size_t kDigestSize = 64;
    static constexpr std::size_t kLengthFieldSize = 16;
    static constexpr const State& initial() noexcept { return kSha512Initial; }
    static void compress(State& s, const std::uint8_t* p, std::size_t n) noexcept {
        sha512_compress(s, p, n);
    }
};

// Writes the words of `state` big-endian into `out`, as many bytes as `out` holds
// (at most the whole state): a digest, or its truncation.
template <typename Word, std::size_t N>
void store_be_words(const std::array<Word, N>& state, std::span<std::uint8_t> out) noexcept {
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::size_t word = i / sizeof(Word);
        const std::size_t shift = 8 * (sizeof(Word) - 1 - i % sizeof(Word));
        out[i] = static_cast<std::uint8_t>(state[word] >> shift);
    }
}

// A SHA-2 hash fed piece by piece: update() any number of times, then finish()
// once. Copies are independent; the buffer and state are wiped on destruction,
// since HMAC passes its key through them.
template <typename Traits>
class Sha2Hash {
public:
    using State = typename Traits::State;
    using Digest = std::array<std::uint8_t, Traits::kDigestSize>;
    static constexpr std::size_t kBlockSize = Traits::kBlockSize;

    Sha2Hash() = default;
    Sha2Hash(const Sha2Hash&) = default;
    Sha2Hash& operator=(const Sha2Hash&) = default;
    ~Sha2Hash() {
        secure_wipe(m_buffer);
        secure_wipe(m_state.data(), sizeof(m_state));
    }

    Sha2Hash& update(ByteView data) noexcept {
        const std::uint8_t* p = data.data();
        std::size_t left = data.size();
        m_total += left;
        if (m_fill > 0) {
            const std::size_t take = std::min(kBlockSize - m_fill, left);
            std::copy_n(p, take, m_buffer.begin() + static_cast<std::ptrdiff_t>(m_fill));
            m_fill += take;
            p += take;
            left -= take;
            if (m_fill < kBlockSize) return *this;
            Traits::compress(m_state, m_buffer.data(), 1);
            m_fill = 0;
        }
        if (left >= kBlockSize) {
            const std::size_t blocks = left / kBlockSize;
            Traits::compress(m_state, p, blocks);
            p += blocks * kBlockSize;
            left -= blocks * kBlockSize;
        }
        std::copy_n(p, left, m_buffer.begin());
        m_fill = left;
        return *this;
    }

    [[nodiscard]] Digest finish() noexcept {
        Digest out;
        finish_into(out);
        return out;
    }

    // Pads (FIPS 180-4, 5.1) and writes the first out.size() digest bytes, for the
    // truncated outputs that SLH-DSA uses. `out` holds at most a whole digest.
    void finish_into(std::span<std::uint8_t> out) noexcept {
        const std::uint64_t bits = m_total * 8;
        m_buffer[m_fill++] = 0x80;
        if (m_fill > kBlockSize - Traits::kLengthFieldSize) {
            std::fill(m_buffer.begin() + static_cast<std::ptrdiff_t>(m_fill), m_buffer.end(), 0);
            Traits::compress(m_state, m_buffer.data(), 1);
            m_fill = 0;
        }
        std::fill(m_buffer.begin() + static_cast<std::ptrdiff_t>(m_fill), m_buffer.end() - 8, 0);
        for (std::size_t i = 0; i < 8; ++i)
            m_buffer[kBlockSize - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
        Traits::compress(m_state, m_buffer.data(), 1);
        store_be_words(m_state, out);
    }

    // The chaining value. It is the state after whole blocks only when the
    // number of bytes fed so far is a multiple of kBlockSize.
    [[nodiscard]] const State& chaining_value() const noexcept { return m_state; }

private:
    State m_state = Traits::initial();
    std::array<std::uint8_t, kBlockSize> m_buffer{};
    std::size_t m_fill = 0;
    std::uint64_t m_total = 0;  // bytes; inputs are far below 2^61 bytes
};

using Sha256 = Sha2Hash<Sha256Traits>;
using Sha512 = Sha2Hash<Sha512Traits>;

Bytes32 sha256(std::initializer_list<ByteView> parts) noexcept;
Bytes64 sha512(std::initializer_list<ByteView> parts) noexcept;

// HMAC (RFC 2104) with SHA-256 (64-byte block) or SHA-512 (128-byte block): a key
// longer than the block is hashed first, a shorter one padded with zeros. Pads and
// the inner digest are wiped.
Bytes32 hmac_sha256(ByteView key, std::initializer_list<ByteView> message) noexcept;
Bytes64 hmac_sha512(ByteView key, std::initializer_list<ByteView> message) noexcept;

// MGF1 (RFC 8017, B.2.1) over the concatenated seed parts: fills `out` with
// Hash(seed || BE32(0)) || Hash(seed || BE32(1)) || ..., cut to out.size().
void mgf1_sha256(std::initializer_list<ByteView> seed, std::span<std::uint8_t> out) noexcept;
void mgf1_sha512(std::initializer_list<ByteView> seed, std::span<std::uint8_t> out) noexcept;

}  // namespace bnv::crypto
