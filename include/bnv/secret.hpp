#pragma once
// Secret bytes: seeds, chain starts, secret keys and shared secrets.
//
// `Secret<N>` holds exactly N bytes, `Secret<>` a run-time length. Both are
// move-only (a copy must be asked for with `clone()`), zero their bytes with stores
// the compiler may not drop when destroyed, wiped or moved from, compare in time
// that depends only on the lengths, and have no printing or streaming operator.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bnv/export.hpp"

namespace bnv {

// Overwrites `size` bytes at `data` with zeros; the stores stay even when the
// memory is never read again (SecureZeroMemory on Windows, a compiler barrier
// elsewhere).
BNV_API void secure_wipe(void* data, std::size_t size) noexcept;

inline void secure_wipe(std::span<std::uint8_t> bytes) noexcept {
    secure_wipe(bytes.data(), bytes.size());
}

// True when `a` and `b` hold the same bytes. The time depends on the lengths
// alone, never on where the first difference lies.
[[nodiscard]] BNV_API bool constant_time_equal(std::span<const std::uint8_t> a,
                                               std::span<const std::uint8_t> b) noexcept;

template <std::size_t N = std::dynamic_extent>
class Secret {
public:
    Secret() noexcept = default;
    explicit Secret(std::span<const std::uint8_t, N> bytes) noexcept {
        for (std::size_t i = 0; i < N; ++i) m_bytes[i] = bytes[i];
    }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    Secret(Secret&& other) noexcept : m_bytes(other.m_bytes) { other.wipe(); }
    Secret& operator=(Secret&& other) noexcept {
        if (this != &other) {
            m_bytes = other.m_bytes;
            other.wipe();
        }
        return *this;
    }
    ~Secret() { wipe(); }

    [[nodiscard]] Secret clone() const noexcept { return Secret(view()); }
    void wipe() noexcept { secure_wipe(m_bytes.data(), N); }

    [[nodiscard]] static constexpr std::size_t size() noexcept { return N; }
    [[nodiscard]] std::span<const std::uint8_t, N> view() const noexcept { return m_bytes; }
    [[nodiscard]] std::span<std::uint8_t, N> mut() noexcept { return m_bytes; }

    friend bool operator==(const Secret& a, const Secret& b) noexcept {
        return constant_time_equal(a.view(), b.view());
    }

private:
    std::array<std::uint8_t, N> m_bytes{};
};

template <>
class Secret<std::dynamic_extent> {
public:
    Secret() noexcept = default;
    // `size` zero bytes, to be filled through mut().
    explicit Secret(std::size_t size) : m_bytes(size) {}
    explicit Secret(std::span<const std::uint8_t> bytes) : m_bytes(bytes.begin(), bytes.end()) {}
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    Secret(Secret&& other) noexcept : m_bytes(std::move(other.m_bytes)) { other.wipe(); }
    Secret& operator=(Secret&& other) noexcept {
        if (this != &other) {
            wipe();
            m_bytes = std::move(other.m_bytes);
            other.wipe();
        }
        return *this;
    }
    ~Secret() { wipe(); }

    [[nodiscard]] Secret clone() const { return Secret(view()); }
    // Zeros the bytes (and any spare capacity) and leaves the secret empty.
    void wipe() noexcept {
        secure_wipe(m_bytes.data(), m_bytes.capacity());
        m_bytes.clear();
    }

    [[nodiscard]] std::size_t size() const noexcept { return m_bytes.size(); }
    [[nodiscard]] bool empty() const noexcept { return m_bytes.empty(); }
    [[nodiscard]] std::span<const std::uint8_t> view() const noexcept { return m_bytes; }
    [[nodiscard]] std::span<std::uint8_t> mut() noexcept { return m_bytes; }

    friend bool operator==(const Secret& a, const Secret& b) noexcept {
        return constant_time_equal(a.view(), b.view());
    }

private:
    std::vector<std::uint8_t> m_bytes;
};

}  // namespace bnv
