#include "crypto/secure_wipe.hpp"

#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace bnv {

void secure_wipe(void* data, std::size_t size) noexcept {
    if (size == 0 || data == nullptr) return;
#if defined(_WIN32)
    SecureZeroMemory(data, size);
#else
    std::memset(data, 0, size);
    // The empty asm takes the pointer and clobbers memory, so the compiler must
    // assume the zeros are read and cannot drop the memset as a dead store.
    __asm__ __volatile__("" : : "r"(data) : "memory");
#endif
}

bool constant_time_equal(std::span<const std::uint8_t> a,
                         std::span<const std::uint8_t> b) noexcept {
    if (a.size() != b.size()) return false;  // lengths are public
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff = static_cast<std::uint8_t>(diff | (a[i] ^ b[i]));
        // The barrier keeps the compiler from turning the loop into an early exit.
#if !defined(_MSC_VER)
    __asm__ __volatile__("" : "+r"(diff));
#endif
    return diff == 0;
}

}  // namespace bnv
