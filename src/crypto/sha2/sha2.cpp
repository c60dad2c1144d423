/*
 * Runs SHA-256 and SHA-512 over whole blocks and builds the one-call hashes, HMAC and MGF1 on top
 * of them. The one-call functions feed their parts to a Sha2Hash object, whose traits call back
 * into sha256_compress or sha512_compress here. SHA-256 blocks then go through the kernel table in
 * use, while SHA-512 blocks go straight to the portable loop. State passes from block to block
 * only through the caller's state array, so blocks must arrive in message order.
 */
#include "crypto/sha2/sha2.hpp"

#include <bit>

#include "crypto/byte_order.hpp"
#include "crypto/cpu.hpp"
#include "crypto/hmac.hpp"
#include "crypto/sha2/sha2_constants.hpp"
#include "crypto/sha2/sha2_lane_kernels.hpp"

namespace bnv::crypto {
namespace {

// FIPS 180-4, 6.2.2. The message schedule is kept as a rolling window of 16 words.
void sha256_portable_blocks(Sha256State& state, const std::uint8_t* p, std::size_t count) noexcept {
    using std::rotr;
    // Each block starts from the state the previous one left; a count of zero leaves the state as
    // it was.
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
                // The slot still holds W[t-16], so += supplies that term of the schedule. At t =
                // 16, w[0] becomes W[0] + s0(W[1]) + W[9] + s1(W[14]). The update must come before
                // t1 reads the slot.
                w[t & 15] += s0 + w[(t - 7) & 15] + s1;
            }
            const std::uint32_t big_s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
            const std::uint32_t ch = (e & f) ^ (~e & g);
            const std::uint32_t t1 = h + big_s1 + ch + kSha256Rounds[t] + w[t & 15];
            const std::uint32_t big_s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
            const std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
            const std::uint32_t t2 = big_s0 + maj;
            // The shift runs from h up to a so that each variable takes its neighbour's old value;
            // e needs d before d is overwritten, and a changes last because b takes its old value.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Adding the block's input state to the result chains the blocks; the sums wrap modulo
        // 2^32.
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
                // Same 16-slot window as in SHA-256: at t = 79, slot 15 holds W[63] and gains
                // s0(W[64]), W[72] and s1(W[77]).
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

// The seed is absorbed once and the hash object copied for each counter value, so a long seed is
// not hashed again for every output block. An empty `out` is left untouched.
template <typename Hash>
void mgf1(std::initializer_list<ByteView> seed, std::span<std::uint8_t> out) noexcept {
    Hash seeded;
    for (ByteView part : seed) seeded.update(part);
    std::uint32_t counter = 0;
    while (!out.empty()) {
        // The counter is hashed as four big-endian bytes, so 1 is fed as 00 00 00 01.
        const std::array<std::uint8_t, 4> c = {
            static_cast<std::uint8_t>(counter >> 24), static_cast<std::uint8_t>(counter >> 16),
            static_cast<std::uint8_t>(counter >> 8), static_cast<std::uint8_t>(counter)};
        Hash h = seeded;
        h.update(c);
        // finish_into accepts at most one digest, and the last piece may be shorter: 100 bytes
        // from SHA-256 are written as 32, 32, 32 and 4.
        const std::size_t take = std::min(out.size(), sizeof(typename Hash::Digest));
        h.finish_into(out.first(take));
        out = out.subspan(take);
        ++counter;
    }
}

}  // namespace

void sha256_compress(Sha256State& state, const std::uint8_t* blocks, std::size_t count) noexcept {
    sha2_kernels().active().sha256_compress(state, blocks, count);
}

// Bypasses the kernel table, so a table can hold this function as its own entry without calling
// back into itself.
void sha256_compress_portable(Sha256State& state, const std::uint8_t* blocks,
                              std::size_t count) noexcept {
    sha256_portable_blocks(state, blocks, count);
}

void sha512_compress(Sha512State& state, const std::uint8_t* blocks, std::size_t count) noexcept {
    sha512_blocks(state, blocks, count);
}

// An empty list, or one of empty parts, gives the hash of the empty message.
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

// Each counter value yields up to 64 bytes here, so 100 bytes take two hashes, 64 and then 36.
void mgf1_sha512(std::initializer_list<ByteView> seed, std::span<std::uint8_t> out) noexcept {
    mgf1<Sha512>(seed, out);
}

}  // namespace bnv::crypto
