#pragma once
// Transport encryption of an established link: ChaCha20-Poly1305 (RFC 8439)
// from OpenSSL's libcrypto, one key per direction.
//
// ChaCha20-Poly1305 rather than AES-256-GCM: it runs in constant time in plain
// software on every processor the daemon may meet, where GCM needs AES and
// carry-less multiply instructions to be both fast and free of table lookups.
//
// The 96-bit nonce is four zero bytes and the big-endian value of a 64-bit
// counter that each side keeps for its direction, starting at zero; the
// receiver's counter follows the sender's, so a replayed, dropped or reordered
// frame fails its tag. A failed tag or a counter at its end leaves the object
// failed for good: the link it serves must close (a counter is never reused, and
// a stream that lost a frame cannot resynchronise).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "bnv/bytes.hpp"
#include "bnv/secret.hpp"
#include "net/frame.hpp"

namespace bnv::net {

inline constexpr std::size_t kAeadKeySize = 32;
inline constexpr std::size_t kAeadNonceSize = 12;
inline constexpr std::size_t kAeadTagSize = 16;
// The largest message that fits a frame once sealed.
inline constexpr std::size_t kMaxMessageSize = kMaxFramePayload - kAeadTagSize;

using AeadKey = Secret<kAeadKeySize>;

inline constexpr std::string_view kAeadMessageTooLargeError = "message exceeds the frame limit";
inline constexpr std::string_view kAeadCounterExhaustedError = "frame counter exhausted";
inline constexpr std::string_view kAeadTagError = "frame fails authentication";
inline constexpr std::string_view kAeadFailedError = "link cipher stopped after a failure";
inline constexpr std::string_view kAeadLibraryError = "libcrypto refused a cipher operation";

namespace detail {
struct CipherContextFree {
    void operator()(void* context) const noexcept;
};
using CipherContext = std::unique_ptr<void, CipherContextFree>;
}  // namespace detail

// The sending direction: seal() returns ciphertext || tag for the next counter.
class FrameSealer {
public:
    // `first_counter` is for tests that reach the counter's end.
    explicit FrameSealer(AeadKey key, std::uint64_t first_counter = 0);
    FrameSealer(FrameSealer&&) noexcept = default;
    FrameSealer& operator=(FrameSealer&&) noexcept = default;

    [[nodiscard]] std::expected<Bytes, std::string> seal(ByteView message);
    [[nodiscard]] bool failed() const noexcept { return m_failed; }

private:
    AeadKey m_key;
    std::uint64_t m_counter;
    detail::CipherContext m_context;
    bool m_failed = false;
};

// The receiving direction: open() checks and decrypts the frame of the next
// counter.
class FrameOpener {
public:
    explicit FrameOpener(AeadKey key, std::uint64_t first_counter = 0);
    FrameOpener(FrameOpener&&) noexcept = default;
    FrameOpener& operator=(FrameOpener&&) noexcept = default;

    [[nodiscard]] std::expected<Bytes, std::string> open(ByteView sealed);
    [[nodiscard]] bool failed() const noexcept { return m_failed; }

private:
    AeadKey m_key;
    std::uint64_t m_counter;
    detail::CipherContext m_context;
    bool m_failed = false;
};

}  // namespace bnv::net
