#pragma once
// Wiping of secret bytes with stores the optimiser may not drop.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace bnv::crypto {

// Overwrites `bytes` with zeros. The stores stay even when the memory is never
// read again (SecureZeroMemory on Windows, a compiler barrier elsewhere).
void secure_wipe(void* data, std::size_t size) noexcept;

inline void secure_wipe(std::span<std::uint8_t> bytes) noexcept {
    secure_wipe(bytes.data(), bytes.size());
}

template <typename T, std::size_t N>
void secure_wipe(std::array<T, N>& values) noexcept {
    secure_wipe(values.data(), sizeof(T) * N);
}

// Zeros every element and the spare capacity behind them, then empties the vector.
template <typename T>
void secure_wipe(std::vector<T>& values) noexcept {
    secure_wipe(values.data(), sizeof(T) * values.capacity());
    values.clear();
}

// Fixed-size secret bytes: not copyable, wiped on destruction, and a move leaves
// the source wiped.
template <std::size_t N>
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::span<const std::uint8_t, N> bytes) noexcept {
        for (std::size_t i = 0; i < N; ++i) m_bytes[i] = bytes[i];
    }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&& other) noexcept : m_bytes(other.m_bytes) { other.wipe(); }
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) {
            m_bytes = other.m_bytes;
            other.wipe();
        }
        return *this;
    }
    ~SecretBytes() { wipe(); }

    void wipe() noexcept { secure_wipe(m_bytes); }
    [[nodiscard]] std::span<const std::uint8_t, N> view() const noexcept { return m_bytes; }
    [[nodiscard]] std::span<std::uint8_t, N> mut() noexcept { return m_bytes; }

private:
    std::array<std::uint8_t, N> m_bytes{};
};

}  // namespace bnv::crypto
