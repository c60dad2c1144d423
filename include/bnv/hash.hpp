#pragma once
// The standard hash functions: SHA-3 (FIPS 202: SHA3-256, SHA3-512, SHAKE128,
// SHAKE256), Keccak-256 with the original padding, SHA-2 (FIPS 180-4: SHA-256,
// SHA-512), and HMAC (RFC 2104) over SHA3-256, SHA-256 and SHA-512. The secure
// wipe and the constant-time comparison come with it from bnv/secret.hpp.
//
// The one-shot functions hash a whole message. The incremental types take it
// piece by piece with the same result: update() and finish() for the hashes of
// fixed length, absorb() and squeeze() for the extendable-output functions. They
// may be copied, to fork a hash after a common prefix, and their state is wiped
// on destruction, since it may have absorbed a key. Nothing here allocates, and
// only a misused Shake fails (see there); every function may run on any thread,
// and one incremental object is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "bnv/bytes.hpp"
#include "bnv/export.hpp"
#include "bnv/secret.hpp"  // secure_wipe, constant_time_equal

namespace bnv {

[[nodiscard]] BNV_API Bytes32 sha3_256(ByteView data) noexcept;
[[nodiscard]] BNV_API Bytes64 sha3_512(ByteView data) noexcept;
// Keccak-256 with the original 0x01 padding, as Ethereum addresses use; differs
// from SHA3-256 only in that byte.
[[nodiscard]] BNV_API Bytes32 keccak256(ByteView data) noexcept;
// Fill `out` with the first out.size() bytes of the output stream; a shorter
// output is a prefix of a longer one.
BNV_API void shake128(ByteView data, std::span<std::uint8_t> out) noexcept;
BNV_API void shake256(ByteView data, std::span<std::uint8_t> out) noexcept;
[[nodiscard]] BNV_API Bytes32 sha256(ByteView data) noexcept;
[[nodiscard]] BNV_API Bytes64 sha512(ByteView data) noexcept;

// HMAC with the hash's block (136 bytes for SHA3-256, 64 for SHA-256, 128 for
// SHA-512): a longer key is hashed first, a shorter one padded with zeros. The
// key may have any length, the empty key included. Pads and the inner digest are
// wiped. Check a received tag with the _verify functions below (or the types'
// verify()), never with ==.
[[nodiscard]] BNV_API Bytes32 hmac_sha3_256(ByteView key, ByteView message) noexcept;
[[nodiscard]] BNV_API Bytes32 hmac_sha256(ByteView key, ByteView message) noexcept;
[[nodiscard]] BNV_API Bytes64 hmac_sha512(ByteView key, ByteView message) noexcept;

// The shortest tag the HMAC verifiers accept, in bytes: a tag may be truncated to
// its first bytes, but to no fewer than 80 bits, the least RFC 2104 allows.
inline constexpr std::size_t kHmacMinTagSize = 10;

// True when `tag` is the HMAC of `message` under `key`, whole or truncated to its
// first tag.size() bytes. The comparison takes time that depends on the lengths
// alone; a tag shorter than kHmacMinTagSize or longer than the digest is false.
[[nodiscard]] BNV_API bool hmac_sha3_256_verify(ByteView key, ByteView message,
                                                ByteView tag) noexcept;
[[nodiscard]] BNV_API bool hmac_sha256_verify(ByteView key, ByteView message,
                                              ByteView tag) noexcept;
[[nodiscard]] BNV_API bool hmac_sha512_verify(ByteView key, ByteView message,
                                              ByteView tag) noexcept;

namespace detail {
// Room for the state of any incremental hash below, laid out by the library.
struct alignas(16) HashState {
    unsigned char bytes[256];
};
}  // namespace detail

// Incremental hashes of fixed length. finish() returns the digest of everything
// given to update() and leaves the object as newly made, ready for a new message.
class BNV_API Sha3_256 {
public:
    using Digest = Bytes32;

    Sha3_256() noexcept;
    Sha3_256(const Sha3_256& other) noexcept;
    Sha3_256& operator=(const Sha3_256& other) noexcept;
    ~Sha3_256();
    Sha3_256& update(ByteView data) noexcept;
    [[nodiscard]] Bytes32 finish() noexcept;

private:
    detail::HashState m_state;
};

class BNV_API Sha3_512 {
public:
    using Digest = Bytes64;

    Sha3_512() noexcept;
    Sha3_512(const Sha3_512& other) noexcept;
    Sha3_512& operator=(const Sha3_512& other) noexcept;
    ~Sha3_512();
    Sha3_512& update(ByteView data) noexcept;
    [[nodiscard]] Bytes64 finish() noexcept;

private:
    detail::HashState m_state;
};

class BNV_API Keccak256 {
public:
    using Digest = Bytes32;

    Keccak256() noexcept;
    Keccak256(const Keccak256& other) noexcept;
    Keccak256& operator=(const Keccak256& other) noexcept;
    ~Keccak256();
    Keccak256& update(ByteView data) noexcept;
    [[nodiscard]] Bytes32 finish() noexcept;

private:
    detail::HashState m_state;
};

class BNV_API Sha256 {
public:
    using Digest = Bytes32;

    Sha256() noexcept;
    Sha256(const Sha256& other) noexcept;
    Sha256& operator=(const Sha256& other) noexcept;
    ~Sha256();
    Sha256& update(ByteView data) noexcept;
    [[nodiscard]] Bytes32 finish() noexcept;

private:
    detail::HashState m_state;
};

class BNV_API Sha512 {
public:
    using Digest = Bytes64;

    Sha512() noexcept;
    Sha512(const Sha512& other) noexcept;
    Sha512& operator=(const Sha512& other) noexcept;
    ~Sha512();
    Sha512& update(ByteView data) noexcept;
    [[nodiscard]] Bytes64 finish() noexcept;

private:
    detail::HashState m_state;
};

// Incremental HMAC: the key is given once, the message piece by piece with the
// same result as the one-shot functions. finish() returns the tag and leaves the
// object ready for a new message under the same key; verify(tag) finishes in the
// same way and checks `tag` as the _verify functions do. A copy forks the MAC
// after a common prefix; the keyed states are wiped on destruction.
template <typename Hash>
class Hmac {
public:
    using Digest = typename Hash::Digest;

    Hmac(const Hmac&) noexcept = default;
    Hmac& operator=(const Hmac&) noexcept = default;
    ~Hmac() = default;

    Hmac& update(ByteView data) noexcept {
        m_inner.update(data);
        return *this;
    }
    [[nodiscard]] Digest finish() noexcept {
        Digest inner_digest = m_inner.finish();
        m_inner = m_keyed_inner;
        Hash outer = m_keyed_outer;
        const Digest tag = outer.update(inner_digest).finish();
        secure_wipe(inner_digest);
        return tag;
    }
    [[nodiscard]] bool verify(ByteView tag) noexcept {
        Digest expected = finish();
        const bool valid = tag.size() >= kHmacMinTagSize && tag.size() <= expected.size() &&
                           constant_time_equal(std::span(expected).first(tag.size()), tag);
        secure_wipe(expected);
        return valid;
    }

protected:
    Hmac() noexcept = default;

    Hash m_keyed_inner;  // after K ^ ipad: where every message starts
    Hash m_keyed_outer;  // after K ^ opad
    Hash m_inner;        // m_keyed_inner and the message so far
};

class BNV_API HmacSha3_256 : public Hmac<Sha3_256> {
public:
    explicit HmacSha3_256(ByteView key) noexcept;
};

class BNV_API HmacSha256 : public Hmac<Sha256> {
public:
    explicit HmacSha256(ByteView key) noexcept;
};

class BNV_API HmacSha512 : public Hmac<Sha512> {
public:
    explicit HmacSha512(ByteView key) noexcept;
};

// The error of a Shake that was given input after its first squeeze().
inline constexpr std::string_view kShakeAbsorbAfterSqueezeError =
    "SHAKE input was absorbed after output had been squeezed";

// Extendable-output functions: absorb() the whole message, then squeeze() the
// output in pieces of any size; the pieces continue one stream. The first
// squeeze ends the message. Absorbing after it would hash a message other than
// the one given, so that absorb() takes nothing and marks the object failed():
// from then on every squeeze() zeroes its output and fails with
// kShakeAbsorbAfterSqueezeError, so no output can be taken for that of the longer
// message. The process goes on; a new object starts afresh.
class BNV_API Shake128 {
public:
    Shake128() noexcept;
    Shake128(const Shake128& other) noexcept;
    Shake128& operator=(const Shake128& other) noexcept;
    ~Shake128();
    Shake128& absorb(ByteView data) noexcept;
    [[nodiscard]] std::expected<void, std::string> squeeze(std::span<std::uint8_t> out);
    [[nodiscard]] bool failed() const noexcept { return m_failed; }

private:
    detail::HashState m_state;
    bool m_squeezing = false;
    bool m_failed = false;
};

class BNV_API Shake256 {
public:
    Shake256() noexcept;
    Shake256(const Shake256& other) noexcept;
    Shake256& operator=(const Shake256& other) noexcept;
    ~Shake256();
    Shake256& absorb(ByteView data) noexcept;
    [[nodiscard]] std::expected<void, std::string> squeeze(std::span<std::uint8_t> out);
    [[nodiscard]] bool failed() const noexcept { return m_failed; }

private:
    detail::HashState m_state;
    bool m_squeezing = false;
    bool m_failed = false;
};

}  // namespace bnv
