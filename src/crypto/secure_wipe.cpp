#include "crypto/secure_wipe.hpp"

#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace bnv::crypto {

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

}  // namespace bnv::crypto
