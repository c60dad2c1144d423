#include "bnv/random.hpp"

#include <cerrno>
#include <cstddef>

#include "bnv/secret.hpp"

#if defined(_WIN32)
// windows.h first: bcrypt.h uses its types.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on
#elif defined(__linux__)
#include <sys/random.h>
#else
#include <unistd.h>
#endif

namespace bnv {

namespace {

// Fills `out`; an error text on failure. Each platform's call is the system's
// cryptographic generator, and no other source is ever tried.
std::expected<void, std::string> fill(std::span<std::uint8_t> out) {
#if defined(_WIN32)
    std::size_t done = 0;
    while (done < out.size()) {
        const std::size_t rest = out.size() - done;
        const ULONG chunk = rest > 0x10000000u ? 0x10000000u : static_cast<ULONG>(rest);
        if (BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) !=
            0)
            return std::unexpected("BCryptGenRandom failed");
        done += chunk;
    }
#elif defined(__linux__)
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected("getrandom failed");
        }
        done += static_cast<std::size_t>(got);
    }
#else
    for (std::size_t done = 0; done < out.size(); done += 256) {
        const std::size_t chunk = out.size() - done < 256 ? out.size() - done : 256;
        if (getentropy(out.data() + done, chunk) != 0) return std::unexpected("getentropy failed");
    }
#endif
    return {};
}

}  // namespace

std::expected<void, std::string> random_bytes(std::span<std::uint8_t> out) {
    auto filled = fill(out);
    if (!filled) {
        secure_wipe(out);
        return std::unexpected("The system random source failed: " + filled.error());
    }
    return {};
}

}  // namespace bnv
