#include "crypto/sha2/sha2.hpp"

#include <bit>

#include "crypto/byte_order.hpp"
#include "crypto/cpu.hpp"
#include "crypto/hmac.hpp"
#include "crypto/sha2/sha2_constants.hpp"

#if defined(BNV_X86_BACKENDS)
#include <immintrin.h>
#endif

namespace bnv::crypto {
namespace {

// FIPS 180-4, 6.2.2. The message schedule is kept as a rolling window of 16 words.
void sha256_portable_blocks(Sha256State& state, const std::uint8_t* p, std::size_t count) noexcept {
    using std::rotr;
    for (; count > 0; --count, p += 64) {
        std::array<std::uint32_t, 16> w;
        for (std::size_t t = 0; t < 16; ++t) w[t] = load_be32(p + 4 * t);
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (std::size_t t = 0; t < 64; ++t) {
            if (t >= 16) {
                const std::uint32_t w15 = w[(t - 15) & 15];
                const std::uint32_t w2 = w[(t - 2) & 15];
                const std::uint32_t s0 = rotr(w15, 7) ^ rotr(w15, 18) ^ (w15 >> 3);
                const std::uint32_t s1 = rotr(w2, 17) ^ rotr(w2, 19) ^ (w2 >> 10);
                w[t & 15] += s0 + w[(t - 7) & 15] + s1;
            }
            const std::uint32_t big_s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
            const std::uint32_t ch = (e & f) ^ (~e & g);
            const std::uint32_t t1 = h + big_s1 + ch + kSha256Rounds[t] + w[t & 15];
            const std::uint32_t big_s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
            const std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
            const std::uint32_t t2 = big_s0 + maj;
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#if defined(BNV_X86_BACKENDS)

// The SHA extensions keep the working variables as two vectors, ABEF and CDGH
// (highest lane first); each SHA256RNDS2 performs two rounds. The message
// schedule runs four words at a time: SHA256MSG1 adds sigma0 of the next words,
// the add supplies W[t-7], and SHA256MSG2 adds sigma1 of the two words before.
#define BNV_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

BNV_SHA_TARGET inline __m128i next_schedule(__m128i w16, __m128i w12, __m128i w8,
                                            __m128i w4) noexcept {
    __m128i m = _mm_sha256msg1_epu32(w16, w12);
    m = _mm_add_epi32(m, _mm_alignr_epi8(w4, w8, 4));
    return _mm_sha256msg2_epu32(m, w4);
}

BNV_SHA_TARGET inline void four_rounds(__m128i& abef, __m128i& cdgh, __m128i w,
                                       std::size_t group) noexcept {
    const __m128i k =
        _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256Rounds.data() + 4 * group));
    __m128i wk = _mm_add_epi32(w, k);
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
    wk = _mm_shuffle_epi32(wk, 0x0E);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
}

BNV_SHA_TARGET void sha256_shani_blocks(Sha256State& state, const std::uint8_t* p,
                                        std::size_t count) noexcept {
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data()));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data() + 4));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; count > 0; --count, p += 64) {
        const __m128i abef_in = abef;
        const __m128i cdgh_in = cdgh;
        const auto* block = reinterpret_cast<const __m128i*>(p);
        __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(block + 0), byte_swap);
        __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(block + 1), byte_swap);
        __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(block + 2), byte_swap);
        __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(block + 3), byte_swap);
        four_rounds(abef, cdgh, w0, 0);
        four_rounds(abef, cdgh, w1, 1);
        four_rounds(abef, cdgh, w2, 2);
        four_rounds(abef, cdgh, w3, 3);
        for (std::size_t group = 4; group < 16; group += 4) {
            w0 = next_schedule(w0, w1, w2, w3);
            four_rounds(abef, cdgh, w0, group);
            w1 = next_schedule(w1, w2, w3, w0);
            four_rounds(abef, cdgh, w1, group + 1);
            w2 = next_schedule(w2, w3, w0, w1);
            four_rounds(abef, cdgh, w2, group + 2);
            w3 = next_schedule(w3, w0, w1, w2);
            four_rounds(abef, cdgh, w3, group + 3);
        }
        abef = _mm_add_epi32(abef, abef_in);
        cdgh = _mm_add_epi32(cdgh, cdgh_in);
    }

    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data()), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data() + 4), _mm_alignr_epi8(dchg, feba, 8));
}

#undef BNV_SHA_TARGET
#endif

using Sha256Blocks = void (*)(Sha256State&, const std::uint8_t*, std::size_t) noexcept;

Sha256Blocks pick_sha256_blocks() noexcept {
#if defined(BNV_X86_BACKENDS)
    if (cpu_features().sha_ni) return sha256_shani_blocks;
#endif
    return sha256_portable_blocks;
}

// FIPS 180-4, 6.4.2.
void sha512_blocks(Sha512State& state, const std::uint8_t* p, std::size_t count) noexcept {
    using std::rotr;
    for (; count > 0; --count, p += 128) {
        std::array<std::uint64_t, 16> w;
        for (std::size_t t = 0; t < 16; ++t) w[t] = load_be64(p + 8 * t);
        std::uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (std::size_t t = 0; t < 80; ++t) {
            if (t >= 16) {
                const std::uint64_t w15 = w[(t - 15) & 15];
                const std::uint64_t w2 = w[(t - 2) & 15];
                const std::uint64_t s0 = rotr(w15, 1) ^ rotr(w15, 8) ^ (w15 >> 7);
                const std::uint64_t s1 = rotr(w2, 19) ^ rotr(w2, 61) ^ (w2 >> 6);
                w[t & 15] += s0 + w[(t - 7) & 15] + s1;
            }
            const std::uint64_t big_s1 = rotr(e, 14) ^ rotr(e, 18) ^ rotr(e, 41);
            const std::uint64_t ch = (e & f) ^ (~e & g);
            const std::uint64_t t1 = h + big_s1 + ch + kSha512Rounds[t] + w[t & 15];
            const std::uint64_t big_s0 = rotr(a, 28) ^ rotr(a, 34) ^ rotr(a, 39);
            const std::uint64_t maj = (a & b) ^ (a & c) ^ (b & c);
            const std::uint64_t t2 = big_s0 + maj;
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

template <typename Hash>
void mgf1(std::initializer_list<ByteView> seed, std::span<std::uint8_t> out) noexcept {
    Hash seeded;
    for (ByteView part : seed) seeded.update(part);
    std::uint32_t counter = 0;
    while (!out.empty()) {
        const std::array<std::uint8_t, 4> c = {
            static_cast<std::uint8_t>(counter >> 24), static_cast<std::uint8_t>(counter >> 16),
            static_cast<std::uint8_t>(counter >> 8), static_cast<std::uint8_t>(counter)};
        Hash h = seeded;
        h.update(c);
        const std::size_t take = std::min(out.size(), sizeof(typename Hash::Digest));
        h.finish_into(out.first(take));
        out = out.subspan(take);
        ++counter;
    }
}

}  // namespace

void sha256_compress(Sha256State& state, const std::uint8_t* blocks, std::size_t count) noexcept {
    static const Sha256Blocks impl = pick_sha256_blocks();
    impl(state, blocks, count);
}

void sha256_compress_portable(Sha256State& state, const std::uint8_t* blocks,
                              std::size_t count) noexcept {
    sha256_portable_blocks(state, blocks, count);
}

bool sha256_has_sha_extensions() noexcept { return cpu_features().sha_ni; }

void sha256_compress_sha_extensions(Sha256State& state, const std::uint8_t* blocks,
                                    std::size_t count) noexcept {
#if defined(BNV_X86_BACKENDS)
    sha256_shani_blocks(state, blocks, count);
#else
    sha256_portable_blocks(state, blocks, count);
#endif
}

void sha512_compress(Sha512State& state, const std::uint8_t* blocks, std::size_t count) noexcept {
    sha512_blocks(state, blocks, count);
}

Bytes32 sha256(std::initializer_list<ByteView> parts) noexcept {
    Sha256 h;
    for (ByteView part : parts) h.update(part);
    return h.finish();
}

Bytes64 sha512(std::initializer_list<ByteView> parts) noexcept {
    Sha512 h;
    for (ByteView part : parts) h.update(part);
    return h.finish();
}

Bytes32 hmac_sha256(ByteView key, std::initializer_list<ByteView> message) noexcept {
    return hmac<Sha256>(key, message);
}

Bytes64 hmac_sha512(ByteView key, std::initializer_list<ByteView> message) noexcept {
    return hmac<Sha512>(key, message);
}

void mgf1_sha256(std::initializer_list<ByteView> seed, std::span<std::uint8_t> out) noexcept {
    mgf1<Sha256>(seed, out);
}

void mgf1_sha512(std::initializer_list<ByteView> seed, std::span<std::uint8_t> out) noexcept {
    mgf1<Sha512>(seed, out);
}

}  // namespace bnv::crypto
