#pragma once
// The 32-byte hash address ADRS of FIPS 205 (section 4.2, Table 1) and its
// 22-byte compressed form ADRSc for the SHA2 parameter sets (section 11.2).
//
// Layout, all fields big-endian: layer (bytes 0..3), tree address (4..15),
// type (16..19), then three words whose meaning depends on the type: key pair
// (20..23), chain address or tree height (24..27), hash address or tree index
// (28..31).

#include <array>
#include <cstdint>

#include "crypto/byte_order.hpp"

namespace bnv::crypto::slh_dsa {

enum AddressType : std::uint32_t {
    kWotsHash = 0,
    kWotsPk = 1,
    kTree = 2,
    kForsTree = 3,
    kForsRoots = 4,
    kWotsPrf = 5,
    kForsPrf = 6,
};

class Address {
public:
    static constexpr std::size_t kCompressedSize = 22;

    void set_layer(std::uint32_t layer) noexcept { put32(0, layer); }
    // Tree addresses are below 2^64, so the top four bytes stay zero.
    void set_tree(std::uint64_t tree) noexcept {
        put32(4, 0);
        put32(8, static_cast<std::uint32_t>(tree >> 32));
        put32(12, static_cast<std::uint32_t>(tree));
    }
    void set_type_and_clear(AddressType type) noexcept {
        put32(16, type);
        put32(20, 0);
        put32(24, 0);
        put32(28, 0);
    }
    void set_key_pair(std::uint32_t index) noexcept { put32(20, index); }
    void set_chain(std::uint32_t index) noexcept { put32(24, index); }
    void set_tree_height(std::uint32_t height) noexcept { put32(24, height); }
    void set_hash(std::uint32_t index) noexcept { put32(28, index); }
    void set_tree_index(std::uint32_t index) noexcept { put32(28, index); }

    [[nodiscard]] std::uint32_t key_pair() const noexcept { return get32(20); }
    [[nodiscard]] std::uint32_t tree_index() const noexcept { return get32(28); }
    [[nodiscard]] const std::array<std::uint8_t, 32>& bytes() const noexcept { return m_bytes; }

    // ADRSc = layer's low byte || tree address's low 8 bytes || type's low byte ||
    // the last 12 bytes. The hash address ends up in bytes 18..21.
    void compress(std::uint8_t* out) const noexcept {
        out[0] = m_bytes[3];
        for (std::size_t i = 0; i < 8; ++i) out[1 + i] = m_bytes[8 + i];
        out[9] = m_bytes[19];
        for (std::size_t i = 0; i < 12; ++i) out[10 + i] = m_bytes[20 + i];
    }

private:
    void put32(std::size_t at, std::uint32_t v) noexcept { store_be32(v, m_bytes.data() + at); }
    [[nodiscard]] std::uint32_t get32(std::size_t at) const noexcept {
        return load_be32(m_bytes.data() + at);
    }

    std::array<std::uint8_t, 32> m_bytes{};
};

}  // namespace bnv::crypto::slh_dsa
