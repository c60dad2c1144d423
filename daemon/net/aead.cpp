/*
 * Seals and opens link frames with ChaCha20-Poly1305 through OpenSSL's EVP interface. FrameSealer
 * and FrameOpener each hold a key, a counter and a reusable cipher context; a call turns the
 * counter into the nonce, runs the cipher and moves the counter on only after success. The nonce
 * is not sent, so the two sides stay in step only if frames are opened in the order they were
 * sealed. Cipher errors and an exhausted counter set m_failed, which nothing here clears.
 */
#include "net/aead.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <limits>

namespace bnv::net {

namespace detail {
void CipherContextFree::operator()(void* context) const noexcept {
    // Frees the context and cleanses the key schedule it held.
    EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(context));
}
}  // namespace detail

namespace {

// Counter 258 (0x0102) gives ten zero bytes, then 01 02: i = 6 shifts by 8 and i = 7 by 0.
std::array<std::uint8_t, kAeadNonceSize> nonce_of(std::uint64_t counter) noexcept {
    std::array<std::uint8_t, kAeadNonceSize> nonce{};
    for (std::size_t i = 0; i < 8; ++i)
        nonce[4 + i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
    return nonce;
}

EVP_CIPHER_CTX* context_of(const detail::CipherContext& context) noexcept {
    return static_cast<EVP_CIPHER_CTX*>(context.get());
}

// The last counter value is never used, so that a counter cannot wrap to zero.
constexpr std::uint64_t kCounterEnd = std::numeric_limits<std::uint64_t>::max();

}  // namespace

// Allocation of the context may fail and give null; the constructor does not report it, and the
// first seal() does, as kAeadLibraryError.
FrameSealer::FrameSealer(AeadKey key, std::uint64_t first_counter)
    : m_key(std::move(key)), m_counter(first_counter), m_context(EVP_CIPHER_CTX_new()) {}

std::expected<Bytes, std::string> FrameSealer::seal(ByteView message) {
    if (m_failed) return std::unexpected(std::string(kAeadFailedError));
    // Refused before the counter or cipher is touched, so the sealer stays usable and the next
    // message gets this nonce. The bound also keeps the size within the int that EVP takes.
    if (message.size() > kMaxMessageSize)
        return std::unexpected(std::string(kAeadMessageTooLargeError));
    if (m_counter == kCounterEnd) {
        m_failed = true;
        return std::unexpected(std::string(kAeadCounterExhaustedError));
    }
    EVP_CIPHER_CTX* ctx = context_of(m_context);
    const auto nonce = nonce_of(m_counter);
    Bytes sealed(message.size() + kAeadTagSize);
    int written = 0;
    int final_written = 0;
    // The order is fixed by EVP: the tag can be read only after the final step. The && chain stops
    // at the first call that fails.
    const bool ok = ctx != nullptr &&
                    EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, m_key.view().data(),
                                       nonce.data()) == 1 &&
                    EVP_EncryptUpdate(ctx, sealed.data(), &written, message.data(),
                                      static_cast<int>(message.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx, sealed.data() + written, &final_written) == 1 &&
                    static_cast<std::size_t>(written) + static_cast<std::size_t>(final_written) ==
                        message.size() &&
                    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kAeadTagSize),
                                        sealed.data() + message.size()) == 1;
    // The nonce may already have gone into the cipher, so the sealer stops rather than encrypt
    // another message under it.
    if (!ok) {
        m_failed = true;
        return std::unexpected(std::string(kAeadLibraryError));
    }
    ++m_counter;
    return sealed;
}

FrameOpener::FrameOpener(AeadKey key, std::uint64_t first_counter)
    : m_key(std::move(key)), m_counter(first_counter), m_context(EVP_CIPHER_CTX_new()) {}

std::expected<Bytes, std::string> FrameOpener::open(ByteView sealed) {
    if (m_failed) return std::unexpected(std::string(kAeadFailedError));
    // Checked first because the length below is a subtraction that would wrap for a shorter input.
    // Exactly 16 bytes is a sealed empty message.
    if (sealed.size() < kAeadTagSize) {
        m_failed = true;
        return std::unexpected(std::string(kAeadTagError));
    }
    if (m_counter == kCounterEnd) {
        m_failed = true;
        return std::unexpected(std::string(kAeadCounterExhaustedError));
    }
    EVP_CIPHER_CTX* ctx = context_of(m_context);
    const auto nonce = nonce_of(m_counter);
    const std::size_t length = sealed.size() - kAeadTagSize;
    std::array<std::uint8_t, kAeadTagSize> tag{};
    // EVP takes the expected tag through a non-const pointer, hence a copy instead of a pointer
    // into the input.
    std::copy_n(sealed.begin() + static_cast<std::ptrdiff_t>(length), kAeadTagSize, tag.begin());
    Bytes message(length);
    int written = 0;
    int final_written = 0;
    // Decryption writes plaintext before anything is authenticated; only the final step compares
    // the tag, which must be set by then.
    const bool ok = ctx != nullptr &&
                    EVP_DecryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, m_key.view().data(),
                                       nonce.data()) == 1 &&
                    EVP_DecryptUpdate(ctx, message.data(), &written, sealed.data(),
                                      static_cast<int>(length)) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kAeadTagSize),
                                        tag.data()) == 1 &&
                    EVP_DecryptFinal_ex(ctx, message.data() + written, &final_written) == 1;
    if (!ok) {
        // Unauthenticated plaintext never leaves this function.
        secure_wipe(message);
        m_failed = true;
        return std::unexpected(std::string(kAeadTagError));
    }
    ++m_counter;
    return message;
}

}  // namespace bnv::net
