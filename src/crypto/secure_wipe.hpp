#pragma once
// Wiping of secret bytes with stores the optimiser may not drop; the secret holder
// itself is public (bnv/secret.hpp).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bnv/secret.hpp"

namespace bnv::crypto {

using bnv::secure_wipe;

template <typename T, std::size_t N>
void secure_wipe(std::array<T, N>& values) noexcept {
    bnv::secure_wipe(values.data(), sizeof(T) * N);
}

// Zeros every element and the spare capacity behind them, then empties the vector.
template <typename T>
void secure_wipe(std::vector<T>& values) noexcept {
    bnv::secure_wipe(values.data(), sizeof(T) * values.capacity());
    values.clear();
}

template <std::size_t N>
using SecretBytes = bnv::Secret<N>;

}  // namespace bnv::crypto
