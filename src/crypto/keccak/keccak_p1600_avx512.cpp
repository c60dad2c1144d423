// Keccak-f[1600] on one state in five 512-bit registers (AVX-512F).
//
// Each register holds five lanes of the state in its qwords 0..4 (qwords 5..7 are
// never read into a used qword). Which five depends on the round: the lanes of a
// register always form a line {(x0, y0) + t * d} of the 5x5 grid, one line per
// register, all of one direction d. Pi maps (x, y) to (y, 2x + 3y), a linear map
// that turns a line of direction d into a line of direction M d, with
// M = [[0, 1], [2, 3]] over GF(5). So pi never mixes registers: it only renames
// them and moves qwords inside each, and the direction goes round a cycle of six:
//
//     rows (1,0) -> columns (0,1) -> (1,3) -> (1,2) -> (1,4) -> (1,1) -> rows
//
// Twenty-four rounds are four turns of that cycle, so the state is loaded and
// stored as rows. In every layout but columns, qword t of a register holds the lane
// with x = t, so theta's column parities are the XOR of the five registers, and chi's
// neighbours (x + 1, y) and (x + 2, y) lie in one register each. Pi and chi's two
// neighbour shifts are each one vpermq of one register, and chi is one vpternlogq.
// Columns are the one layout where chi needs no shift at all (the neighbours are
// whole registers) and theta's parities need horizontal XORs instead.
//
// The tables below are computed at compile time from that description, and a
// static_assert proves that every register of every layout takes its lanes from
// one register of the layout before. Compiled with -mavx512f, run only where the
// processor reports AVX-512.
#include <immintrin.h>

#include <array>
#include <cstdint>

#include "crypto/keccak/keccak_constants.hpp"
#include "crypto/keccak/keccak_p1600.hpp"

namespace bnv::crypto {
namespace {

constexpr std::size_t mod5(std::size_t v) noexcept { return v % 5; }

struct Lane {
    std::size_t x, y;
};
struct Place {
    std::size_t reg, slot;
};

constexpr std::size_t kColumns = 1;
// y = intercept + slope * x for the line layouts, in the cycle's order.
constexpr std::array<std::size_t, 6> kSlope = {0, 0, 3, 2, 4, 1};

constexpr Lane lane_at(std::size_t layout, std::size_t reg, std::size_t slot) noexcept {
    if (layout == kColumns) return {reg, slot};
    return {slot, mod5(reg + kSlope[layout] * slot)};
}

constexpr Place place_of(std::size_t layout, Lane lane) noexcept {
    if (layout == kColumns) return {lane.x, lane.y};
    return {mod5(lane.y + 25 - kSlope[layout] * lane.x), lane.x};
}

// The lane that pi moves to (x, y): pi takes (x, y) to (y, 2x + 3y).
constexpr Lane pi_source(Lane to) noexcept { return {mod5(to.x + 3 * to.y), to.x}; }

using keccak::kRho;
using keccak::kRoundConstants;

struct alignas(64) Qwords {
    std::array<std::uint64_t, 8> q{};
};

// What one round does in the layout it starts in.
struct RoundTables {
    std::array<Qwords, 5> rho;  // per register, the rotation of each qword
    // Register r of the next layout, chi's input i (the lanes themselves, then
    // their neighbours at x + 1 and x + 2): one register of this layout, and the
    // qword each qword comes from.
    std::array<std::array<std::size_t, 3>, 5> source{};
    std::array<std::array<Qwords, 3>, 5> index;
    bool one_register_per_input = true;
};

constexpr RoundTables make_round(std::size_t layout) noexcept {
    RoundTables t;
    const std::size_t next = (layout + 1) % 6;
    for (std::size_t reg = 0; reg < 5; ++reg)
        for (std::size_t slot = 0; slot < 5; ++slot) {
            const Lane lane = lane_at(layout, reg, slot);
            t.rho[reg].q[slot] = static_cast<std::uint64_t>(kRho[lane.x + 5 * lane.y]);
        }
    for (std::size_t reg = 0; reg < 5; ++reg)
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t slot = 0; slot < 5; ++slot) {
                const Lane to = lane_at(next, reg, slot);
                const Place from = place_of(layout, pi_source({mod5(to.x + i), to.y}));
                if (slot == 0) t.source[reg][i] = from.reg;
                if (from.reg != t.source[reg][i]) t.one_register_per_input = false;
                t.index[reg][i].q[slot] = from.slot;
            }
    return t;
}

constexpr std::array<RoundTables, 6> kRounds = {make_round(0), make_round(1), make_round(2),
                                                make_round(3), make_round(4), make_round(5)};
static_assert([] {
    for (const RoundTables& t : kRounds)
        if (!t.one_register_per_input) return false;
    for (std::size_t layout = 0; layout < 6; ++layout) {
        const Place origin = place_of(layout, {0, 0});
        if (origin.reg != 0 || origin.slot != 0) return false;
    }
    return true;
}());

// qword t takes qword (t + n) mod 5.
constexpr Qwords rotation(std::size_t n) noexcept {
    Qwords r;
    for (std::size_t t = 0; t < 5; ++t) r.q[t] = mod5(t + n);
    return r;
}
constexpr std::array<Qwords, 5> kRotations = {rotation(0), rotation(1), rotation(2), rotation(3),
                                              rotation(4)};

using V = __m512i;

inline V load(const Qwords& w) noexcept { return _mm512_load_si512(w.q.data()); }
inline V xor3(V a, V b, V c) noexcept { return _mm512_ternarylogic_epi64(a, b, c, 0x96); }
// The zero-masking forms with every qword selected are plain vpermq, vprolq and
// vprolvq; GCC 12's unmasked intrinsics trip its own uninitialized-value warning.
inline V permute(const Qwords& index, V v) noexcept {
    return _mm512_maskz_permutexvar_epi64(0xFF, load(index), v);
}
inline V rol1(V v) noexcept { return _mm512_maskz_rol_epi64(0xFF, v, 1); }
inline V rolv(V v, const Qwords& n) noexcept { return _mm512_maskz_rolv_epi64(0xFF, v, load(n)); }

// Iota's constant is not XORed in at the end of a round. Lane (0, 0) sits in qword 0
// of register 0 in every layout, so the next round's theta adds the constant there:
// into that column's parity, where a three-input XOR has room for it, and into the
// lane itself, beside the parity of its left neighbour, while the right neighbour's
// parity is still being rotated. That keeps iota off the round's longest path.

// theta, with the previous round's iota: every lane takes the parities of the
// columns on its left and (rotated by one) on its right.
template <std::size_t Layout>
[[gnu::always_inline]] inline void theta_iota(V (&a)[5], std::uint64_t constant) noexcept {
    const V in_lane = _mm512_maskz_set1_epi64(1, static_cast<long long>(constant));
    if constexpr (Layout == kColumns) {
        // Register c is column c: its parity is the XOR of its own five qwords, in
        // every qword.
        V parity[5];
#pragma GCC unroll 5
        for (std::size_t c = 0; c < 5; ++c) {
            const V column = a[c];
            const V rest = c == 0 ? _mm512_set1_epi64(static_cast<long long>(constant))
                                  : _mm512_setzero_si512();
            parity[c] = _mm512_xor_si512(
                xor3(column, permute(kRotations[1], column), permute(kRotations[2], column)),
                xor3(permute(kRotations[3], column), permute(kRotations[4], column), rest));
        }
        const V left0 = _mm512_xor_si512(parity[4], in_lane);
#pragma GCC unroll 5
        for (std::size_t c = 0; c < 5; ++c)
            a[c] = xor3(a[c], c == 0 ? left0 : parity[mod5(c + 4)], rol1(parity[mod5(c + 1)]));
    } else {
        // Qword x of every register holds a lane of column x.
        const V parity = _mm512_xor_si512(xor3(a[0], a[1], a[2]), xor3(a[3], a[4], in_lane));
        const V left = permute(kRotations[4], parity);
        const V right = rol1(permute(kRotations[1], parity));
        a[0] = xor3(a[0], _mm512_xor_si512(left, in_lane), right);
#pragma GCC unroll 5
        for (std::size_t r = 1; r < 5; ++r) a[r] = xor3(a[r], left, right);
    }
}

// One round but its iota, which is left to the next (see above).
template <std::size_t Layout>
[[gnu::always_inline]] inline void round(V (&a)[5], std::uint64_t previous_constant) noexcept {
    constexpr const RoundTables& t = kRounds[Layout];
    theta_iota<Layout>(a, previous_constant);
#pragma GCC unroll 5
    for (std::size_t r = 0; r < 5; ++r) a[r] = rolv(a[r], t.rho[r]);  // rho
    V next[5];
#pragma GCC unroll 5
    for (std::size_t r = 0; r < 5; ++r) {  // pi, then chi: a ^ (~b & c)
        const V lanes = permute(t.index[r][0], a[t.source[r][0]]);
        const V right = permute(t.index[r][1], a[t.source[r][1]]);
        const V right2 = permute(t.index[r][2], a[t.source[r][2]]);
        next[r] = _mm512_ternarylogic_epi64(lanes, right, right2, 0xD2);
    }
#pragma GCC unroll 5
    for (std::size_t r = 0; r < 5; ++r) a[r] = next[r];
}

// The 24 rounds on a state held as rows, in place.
[[gnu::always_inline]] inline void permute_rows(V (&a)[5]) noexcept {
    std::uint64_t pending = 0;  // iota of the round before
    for (std::size_t i = 0; i < 24; i += 6) {
        round<0>(a, pending);
        round<1>(a, kRoundConstants[i]);
        round<2>(a, kRoundConstants[i + 1]);
        round<3>(a, kRoundConstants[i + 2]);
        round<4>(a, kRoundConstants[i + 3]);
        round<5>(a, kRoundConstants[i + 4]);
        pending = kRoundConstants[i + 5];
    }
    a[0] = _mm512_xor_si512(a[0], _mm512_maskz_set1_epi64(1, static_cast<long long>(pending)));
}

}  // namespace

void keccak_f1600_avx512(KeccakLanes& state) noexcept {
    V a[5];
#pragma GCC unroll 5
    for (std::size_t y = 0; y < 5; ++y) a[y] = _mm512_maskz_loadu_epi64(0x1F, state.data() + 5 * y);
    permute_rows(a);
#pragma GCC unroll 5
    for (std::size_t y = 0; y < 5; ++y) _mm512_mask_storeu_epi64(state.data() + 5 * y, 0x1F, a[y]);
}

// x (lanes 0..7: row 0 and three lanes of row 1) stays in registers from step to
// step; the tag and padding lanes are merged in with masks.
void sha3_512_tagged_steps_avx512(std::array<std::uint64_t, 8>& x, std::uint64_t first_lane8,
                                  std::uint64_t second_lane0, std::uint64_t steps) noexcept {
    constexpr __mmask8 kLane8 = 1u << 3;  // lane 8 is qword 3 of row 1
    V row0 = _mm512_maskz_loadu_epi64(0x1F, x.data());
    V row1 = _mm512_maskz_loadu_epi64(0x07, x.data() + 5);
    const V first_row1 = _mm512_maskz_set1_epi64(kLane8, static_cast<long long>(first_lane8));
    const V second_row0 = _mm512_maskz_set1_epi64(1, static_cast<long long>(second_lane0));
    const V second_row1 = _mm512_maskz_set1_epi64(
        kLane8, static_cast<long long>(keccak::final_pad_bit(keccak::kSha3_512Rate)));
    for (std::uint64_t i = 0; i < steps; ++i) {
        V a[5] = {row0, _mm512_mask_mov_epi64(first_row1, 0x07, row1), _mm512_setzero_si512(),
                  _mm512_setzero_si512(), _mm512_setzero_si512()};
        permute_rows(a);
        a[0] = _mm512_xor_si512(a[0], second_row0);
        a[1] = _mm512_xor_si512(a[1], second_row1);
        permute_rows(a);
        row0 = a[0];
        row1 = a[1];
    }
    _mm512_mask_storeu_epi64(x.data(), 0x1F, row0);
    _mm512_mask_storeu_epi64(x.data() + 5, 0x07, row1);
}

}  // namespace bnv::crypto
