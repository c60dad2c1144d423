#pragma once
// The Keccak sponge (FIPS 202, section 4), written once over the permutations of
// keccak_p1600.hpp and keccak_lanes.hpp: the byte-level steps on one state held as
// lanes (XOR bytes in, pad, extract bytes), for a state wherever its lanes live,
// the incremental one-state sponge on them, and the multi-state squeeze.
//
// A state is reached through a lane accessor: any callable `lane` with lane(i)
// giving lane i (an std::uint64_t&) of the state. lanes_of() makes one for a
// KeccakLanes and for state j of KeccakStates<W>; the lane jobs pass their own
// for blocks they build in memory. Bytes sit in the lanes little-endian (byte b
// of the state is byte b % 8 of lane b / 8), with the rates and domain bytes of
// keccak_constants.hpp.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/byte_order.hpp"
#include "crypto/keccak/keccak_constants.hpp"
#include "crypto/keccak/keccak_lanes.hpp"
#include "crypto/keccak/keccak_p1600.hpp"
#include "crypto/secure_wipe.hpp"

namespace bnv::crypto::keccak {

inline auto lanes_of(KeccakLanes& state) noexcept {
    return [&state](std::size_t i) noexcept -> std::uint64_t& { return state[i]; };
}

template <std::size_t W>
auto lanes_of(KeccakStates<W>& states, std::size_t j) noexcept {
    return [&states, j](std::size_t i) noexcept -> std::uint64_t& { return states.lanes[i][j]; };
}

// XORs `bytes` into the state from byte `at` on.
template <class Lanes>
void xor_bytes(Lanes&& lane, std::size_t at, std::span<const std::uint8_t> bytes) noexcept {
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    for (; n > 0 && at % 8 != 0; ++p, ++at, --n) lane(at / 8) ^= byte_in_lane(*p, at);
    for (; n >= 8; p += 8, at += 8, n -= 8) lane(at / 8) ^= load_le64(p);
    for (; n > 0; ++p, ++at, --n) lane(at / 8) ^= byte_in_lane(*p, at);
}

// pad10*1 with the domain byte folded into its first byte, after a last block of
// `at` bytes (fewer than `rate`, possibly none).
template <class Lanes>
void pad(Lanes&& lane, std::size_t at, std::size_t rate, std::uint8_t domain) noexcept {
    lane(at / 8) ^= byte_in_lane(domain, at);
    lane(final_pad_lane(rate)) ^= final_pad_bit(rate);
}

// XORs block `index` of `input` into the state, padded when it is the last one
// (fewer than `rate` bytes left, possibly none); true when it was. The caller
// permutes.
template <class Lanes>
bool absorb_block(Lanes&& lane, std::size_t rate, std::uint8_t domain,
                  std::span<const std::uint8_t> input, std::size_t index) noexcept {
    const std::size_t start = index * rate;
    const std::size_t take = std::min(rate, input.size() - start);
    xor_bytes(lane, 0, input.subspan(start, take));
    if (take == rate) return false;
    pad(lane, take, rate, domain);
    return true;
}

// Writes out.size() bytes of the state from byte `at` on.
template <class Lanes>
void extract(Lanes&& lane, std::size_t at, std::span<std::uint8_t> out) noexcept {
    std::uint8_t* p = out.data();
    std::size_t n = out.size();
    for (; n > 0 && at % 8 != 0; ++p, ++at, --n)
        *p = static_cast<std::uint8_t>(lane(at / 8) >> (8 * (at % 8)));
    for (; n >= 8; p += 8, at += 8, n -= 8) store_le64(lane(at / 8), p);
    for (; n > 0; ++p, ++at, --n) *p = static_cast<std::uint8_t>(lane(at / 8) >> (8 * (at % 8)));
}

// Squeezes `blocks` blocks of `rate` bytes from each of the W states, permuting
// before each block (the caller has absorbed and padded): state j's go to out[j],
// one after the other.
template <std::size_t W>
void squeeze_blocks(KeccakStates<W>& states, std::size_t rate,
                    const std::array<std::uint8_t*, W>& out, std::size_t blocks) noexcept {
    for (std::size_t b = 0; b < blocks; ++b) {
        keccak_f1600_states(states);
        for (std::size_t j = 0; j < W; ++j)
            extract(lanes_of(states, j), 0, std::span(out[j] + b * rate, rate));
    }
}

// A sponge on one state with `Rate` bytes of rate and the domain byte `Domain`.
// The first squeeze pads and ends absorbing. The state is wiped on destruction,
// since it may have absorbed a key.
template <std::size_t Rate, std::uint8_t Domain>
class Sponge {
    static_assert(Rate % 8 == 0 && Rate < 200);

public:
    Sponge() = default;
    Sponge(const Sponge&) = default;
    Sponge& operator=(const Sponge&) = default;
    ~Sponge() { secure_wipe(m_state); }

    Sponge& absorb(std::span<const std::uint8_t> data) noexcept {
        while (!data.empty()) {
            if (m_pos == 0 && data.size() >= Rate) {
                for (std::size_t i = 0; i < Rate / 8; ++i)
                    m_state[i] ^= load_le64(data.data() + 8 * i);
                keccak_f1600(m_state);
                data = data.subspan(Rate);
                continue;
            }
            const std::size_t take = std::min(Rate - m_pos, data.size());
            xor_bytes(lanes_of(m_state), m_pos, data.first(take));
            data = data.subspan(take);
            m_pos += take;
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
        while (!out.empty()) {
            if (m_pos == Rate) {
                keccak_f1600(m_state);
                m_pos = 0;
            }
            const std::size_t take = std::min(Rate - m_pos, out.size());
            extract(lanes_of(m_state), m_pos, out.first(take));
            out = out.subspan(take);
            m_pos += take;
        }
    }

    // The state between whole blocks of absorbing (after a multiple of Rate
    // bytes): where the lane jobs take over from a sponge that absorbed a key.
    [[nodiscard]] const KeccakLanes& state() const noexcept { return m_state; }

private:
    void finish_absorbing() noexcept {
        pad(lanes_of(m_state), m_pos, Rate, Domain);
        keccak_f1600(m_state);
        m_pos = 0;
        m_squeezing = true;
    }

    KeccakLanes m_state{};
    std::size_t m_pos = 0;
    bool m_squeezing = false;
};

}  // namespace bnv::crypto::keccak
