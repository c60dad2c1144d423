#pragma once
// Constant tables of the vector backends, computed at compile time from the
// portable twiddle factors, so that both backends use the same numbers.
//
// AVX2 NTT layout. A register pair (r0, r1) holds coefficients 32p .. 32p + 31.
// For len = 8 the two 128-bit halves are exchanged (swap128), so that one
// register holds the tops [r0[0..7] | r1[0..7]] and the other the bottoms; for
// len = 4 the 64-bit pieces are interleaved (swap64), giving tops
// [r0[0..3], r0[8..11] | r1[0..3], r1[8..11]]; for len = 2 the 32-bit pieces
// (swap32), giving tops [r0[0,1], r0[4,5], r0[8,9], r0[12,13] | the same of r1].
// avx2_top() below states each layout; the zeta of a butterfly follows from its
// top coefficient's block.
//
// AVX-512 NTT layout. A register pair holds coefficients 64p .. 64p + 63. For
// each layer len = 16, 8, 4, 2 the tops of its 32 butterflies (offsets o with
// o mod 2len < len, ascending) go into one register and their bottoms (o + len)
// into the other, by two two-source word permutations per layer that move the
// pair straight from the previous layer's layout to the next one's.

#include <array>
#include <cstddef>
#include <cstdint>

#include "crypto/ml_kem/arith.hpp"

namespace bnv::crypto::ml_kem {

struct Avx2Tables {
    std::int16_t zetas[128];  // kZetas as a plain array
    // [pair][layer: len 8, 4, 2][zeta, zeta * q^-1][lane]
    alignas(32) std::int16_t forward[8][3][2][16];
    alignas(32) std::int16_t inverse[8][3][2][16];
    // [16-coefficient chunk][gamma, gamma * q^-1][lane]: gamma of pair i in the odd lane.
    alignas(32) std::int16_t gammas[16][2][16];
    // Byte shuffles that move the accepted 16-bit words of eight to the front.
    alignas(16) std::uint8_t compress[256][16];
};

struct Avx512Tables {
    // [pair][layer: len 16, 8, 4, 2][zeta, zeta * q^-1][lane]
    alignas(64) std::int16_t forward[4][4][2][32];
    alignas(64) std::int16_t inverse[4][4][2][32];
    alignas(64) std::int16_t gammas[8][2][32];
    // Word permutations [step][first, second register][lane] for the forward
    // order (standard -> 16 -> 8 -> 4 -> 2 -> standard) and the inverse order
    // (standard -> 2 -> 4 -> 8 -> 16 -> standard).
    alignas(64) std::uint16_t forward_moves[5][2][32];
    alignas(64) std::uint16_t inverse_moves[5][2][32];
};

namespace detail {

// The layout of a register pair: which offset (0..63) each lane of the two
// registers holds. len = 0 stands for the standard order.
struct PairLayout {
    int offset[2][32];
};

constexpr PairLayout pair_layout(int len) {
    PairLayout l{};
    if (len == 0) {
        for (int i = 0; i < 32; ++i) {
            l.offset[0][i] = i;
            l.offset[1][i] = 32 + i;
        }
        return l;
    }
    int n = 0;
    for (int o = 0; o < 64; ++o) {
        if (o % (2 * len) < len) {
            l.offset[0][n] = o;
            l.offset[1][n] = o + len;
            ++n;
        }
    }
    return l;
}

// Indices for permutex2var: lane i of the new layout's register r takes the lane
// of the old layout that holds the same offset (bit 5 selects the second source).
constexpr void pair_move(int from_len, int to_len, std::uint16_t (&out)[2][32]) {
    const PairLayout from = pair_layout(from_len);
    const PairLayout to = pair_layout(to_len);
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 32; ++i)
            for (int s = 0; s < 2; ++s)
                for (int j = 0; j < 32; ++j)
                    if (from.offset[s][j] == to.offset[r][i])
                        out[r][i] = static_cast<std::uint16_t>(32 * s + j);
}

// The coefficient index of the top element at `lane` of the tops register, for
// register pair `pair` and layer len = 8 (layer 0), 4 (1) or 2 (2).
constexpr int avx2_top(int pair, int layer, int lane) {
    const int base = 16 * (2 * pair + lane / 8);
    const int e = lane % 8;
    if (layer == 0) return base + e;
    if (layer == 1) return base + (e < 4 ? e : 8 + (e - 4));
    return base + 4 * (e / 2) + e % 2;
}

constexpr std::int16_t times_qinv(std::int16_t x) { return static_cast<std::int16_t>(x * kQInv); }

constexpr Avx2Tables make_avx2_tables() {
    Avx2Tables t{};
    for (std::size_t k = 0; k < 128; ++k) t.zetas[k] = kZetas[k];
    for (int pair = 0; pair < 8; ++pair) {
        for (int layer = 0; layer < 3; ++layer) {
            const int len = 8 >> layer;
            for (int lane = 0; lane < 16; ++lane) {
                const int block = avx2_top(pair, layer, lane) / (2 * len);
                const std::int16_t f = kZetas[static_cast<std::size_t>(128 / len + block)];
                const std::int16_t i = kZetas[static_cast<std::size_t>(256 / len - 1 - block)];
                t.forward[pair][layer][0][lane] = f;
                t.forward[pair][layer][1][lane] = times_qinv(f);
                t.inverse[pair][layer][0][lane] = i;
                t.inverse[pair][layer][1][lane] = times_qinv(i);
            }
        }
    }
    for (int chunk = 0; chunk < 16; ++chunk) {
        for (int lane = 1; lane < 16; lane += 2) {
            const std::int16_t g = kGammas[static_cast<std::size_t>(8 * chunk + lane / 2)];
            t.gammas[chunk][0][lane] = g;
            t.gammas[chunk][1][lane] = times_qinv(g);
        }
    }
    for (int mask = 0; mask < 256; ++mask) {
        int out = 0;
        for (int word = 0; word < 8; ++word) {
            if ((mask >> word) & 1) {
                t.compress[mask][out++] = static_cast<std::uint8_t>(2 * word);
                t.compress[mask][out++] = static_cast<std::uint8_t>(2 * word + 1);
            }
        }
        while (out < 16) t.compress[mask][out++] = 0x80;
    }
    return t;
}

constexpr Avx512Tables make_avx512_tables() {
    Avx512Tables t{};
    constexpr int lens[4] = {16, 8, 4, 2};
    for (int pair = 0; pair < 4; ++pair) {
        for (int layer = 0; layer < 4; ++layer) {
            const int len = lens[layer];
            const PairLayout layout = pair_layout(len);
            for (int lane = 0; lane < 32; ++lane) {
                const int block = (64 * pair + layout.offset[0][lane]) / (2 * len);
                const std::int16_t f = kZetas[static_cast<std::size_t>(128 / len + block)];
                const std::int16_t i = kZetas[static_cast<std::size_t>(256 / len - 1 - block)];
                t.forward[pair][layer][0][lane] = f;
                t.forward[pair][layer][1][lane] = times_qinv(f);
                t.inverse[pair][layer][0][lane] = i;
                t.inverse[pair][layer][1][lane] = times_qinv(i);
            }
        }
    }
    for (int chunk = 0; chunk < 8; ++chunk) {
        for (int lane = 1; lane < 32; lane += 2) {
            const std::int16_t g = kGammas[static_cast<std::size_t>(16 * chunk + lane / 2)];
            t.gammas[chunk][0][lane] = g;
            t.gammas[chunk][1][lane] = times_qinv(g);
        }
    }
    constexpr int forward_order[6] = {0, 16, 8, 4, 2, 0};
    constexpr int inverse_order[6] = {0, 2, 4, 8, 16, 0};
    for (int step = 0; step < 5; ++step) {
        pair_move(forward_order[step], forward_order[step + 1], t.forward_moves[step]);
        pair_move(inverse_order[step], inverse_order[step + 1], t.inverse_moves[step]);
    }
    return t;
}

}  // namespace detail

inline constexpr Avx2Tables kAvx2Tables = detail::make_avx2_tables();
inline constexpr Avx512Tables kAvx512Tables = detail::make_avx512_tables();

}  // namespace bnv::crypto::ml_kem
