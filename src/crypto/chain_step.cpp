#include "crypto/chain_step.hpp"

#include "crypto/keccak_p1600.hpp"
#include "crypto/secure_wipe.hpp"

namespace bnv::crypto {

namespace {
std::uint64_t load_le(const std::uint8_t* p, std::size_t n) noexcept {
    std::uint64_t v = 0;
    for (std::size_t i = n; i-- > 0;) v = (v << 8) | p[i];
    return v;
}
}  // namespace

ChainTag::ChainTag(std::string_view tag17) noexcept {
    const auto* p = reinterpret_cast<const std::uint8_t*>(tag17.data());
    lane4 = load_le(p, 8);
    lane5 = load_le(p + 8, 8);
    lane6 = p[16];
}

std::array<std::uint8_t, 32> walk_chain(std::span<const std::uint8_t, 32> value,
                                        const ChainTag& tag, std::uint64_t start,
                                        std::uint64_t steps) noexcept {
    std::array<std::uint64_t, 4> x{};
    for (std::size_t i = 0; i < 4; ++i) x[i] = load_le(value.data() + 8 * i, 8);

    KeccakLanes s{};
    for (std::uint64_t n = 0; n < steps; ++n) {
        const std::uint64_t position = start + n;
        // Block bytes 49 and 50 carry BE16(position); byte 51 the SHA-3 domain
        // byte 0x06, byte 135 (the last of the 136-byte rate) the final 0x80.
        const std::uint64_t hi = (position >> 8) & 0xFF;
        const std::uint64_t lo = position & 0xFF;
        s.fill(0);
        s[0] = x[0];
        s[1] = x[1];
        s[2] = x[2];
        s[3] = x[3];
        s[4] = tag.lane4;
        s[5] = tag.lane5;
        s[6] = tag.lane6 | (hi << 8) | (lo << 16) | (std::uint64_t{0x06} << 24);
        s[16] = std::uint64_t{0x80} << 56;
        keccak_f1600(s);
        x = {s[0], s[1], s[2], s[3]};
    }

    std::array<std::uint8_t, 32> out;
    for (std::size_t i = 0; i < 32; ++i)
        out[i] = static_cast<std::uint8_t>(x[i / 8] >> (8 * (i % 8)));
    // Signing walks secret chain starts through here.
    secure_wipe(s);
    secure_wipe(x);
    return out;
}

}  // namespace bnv::crypto
