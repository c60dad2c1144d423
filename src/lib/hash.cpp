// The public hash functions over the library's own Keccak sponge and SHA-2. The
// incremental types keep the internal hash object in their fixed-size state.

#include "bnv/hash.hpp"

#include <algorithm>
#include <memory>
#include <new>

#include "crypto/hmac.hpp"
#include "crypto/keccak/sha3.hpp"
#include "crypto/sha2/sha2.hpp"

namespace bnv {
namespace {

// Views the raw state bytes as the internal hash object. One must already have been built there by
// construct or construct_copy with the same Impl; std::launder makes the pointer valid for an
// object created in that storage.
template <typename Impl>
Impl& impl(detail::HashState& state) noexcept {
    return *std::launder(reinterpret_cast<Impl*>(state.bytes));
}

template <typename Impl>
const Impl& impl(const detail::HashState& state) noexcept {
    return *std::launder(reinterpret_cast<const Impl*>(state.bytes));
}

template <typename Impl>
void construct(detail::HashState& state) noexcept {
    // An internal type that outgrows the fixed public storage, or needs stricter alignment, stops
    // the build here instead of overrunning memory at run time.
    static_assert(sizeof(Impl) <= sizeof state.bytes &&
                  alignof(Impl) <= alignof(detail::HashState));
    ::new (static_cast<void*>(state.bytes)) Impl();
}

// For storage that holds no object yet, as in a copy constructor. Assignment has a live object on
// both sides and uses the internal type's own operator instead.
template <typename Impl>
void construct_copy(detail::HashState& state, const detail::HashState& from) noexcept {
    ::new (static_cast<void*>(state.bytes)) Impl(impl<Impl>(from));
}

// Destroying the internal object wipes it; a new one starts the next message.
template <typename Impl>
void reset(detail::HashState& state) noexcept {
    // The old object must end before another is built in the same bytes. Rebuilding at once also
    // keeps a live object in the state for the public destructor to destroy.
    std::destroy_at(&impl<Impl>(state));
    construct<Impl>(state);
}

}  // namespace

Bytes32 sha3_256(ByteView data) noexcept { return crypto::sha3_256({data}); }
Bytes64 sha3_512(ByteView data) noexcept { return crypto::sha3_512({data}); }
// Keccak-256 and SHA3-256 pad the message differently, so they give different digests for the same
// input and cannot replace each other. EIP-55 address checksums need this one.
Bytes32 keccak256(ByteView data) noexcept { return crypto::keccak_256({data}); }

// The caller sets the output length through the size of `out`, which is filled completely. A
// longer output begins with the bytes of a shorter one for the same data, so the length alone does
// not separate two uses.
void shake128(ByteView data, std::span<std::uint8_t> out) noexcept {
    crypto::Shake128 xof;
    // A sponge must take in the whole message before it gives output, so absorb comes before
    // squeeze.
    xof.absorb(data);
    xof.squeeze(out);
}

void shake256(ByteView data, std::span<std::uint8_t> out) noexcept {
    crypto::shake256({data}, out);
}

Bytes32 sha256(ByteView data) noexcept { return crypto::sha256({data}); }
Bytes64 sha512(ByteView data) noexcept { return crypto::sha512({data}); }

Bytes32 hmac_sha3_256(ByteView key, ByteView message) noexcept {
    return crypto::hmac_sha3_256(key, {message});
}
Bytes32 hmac_sha256(ByteView key, ByteView message) noexcept {
    return crypto::hmac_sha256(key, {message});
}
Bytes64 hmac_sha512(ByteView key, ByteView message) noexcept {
    return crypto::hmac_sha512(key, {message});
}

// Keys a fresh incremental object for this single message and leaves the comparison with the tag
// to its verify, so the caller never handles the computed tag.
bool hmac_sha3_256_verify(ByteView key, ByteView message, ByteView tag) noexcept {
    return HmacSha3_256(key).update(message).verify(tag);
}
bool hmac_sha256_verify(ByteView key, ByteView message, ByteView tag) noexcept {
    return HmacSha256(key).update(message).verify(tag);
}
bool hmac_sha512_verify(ByteView key, ByteView message, ByteView tag) noexcept {
    return HmacSha512(key).update(message).verify(tag);
}

// Turns the key into two hash states, the inner and the outer one of HMAC, so the object need not
// hold the key itself for later steps.
HmacSha3_256::HmacSha3_256(ByteView key) noexcept {
    // HMAC fits the key to one block of the hash: a shorter key is padded with zeros and a longer
    // one is hashed first. The block size must therefore match the hash, which is 136 bytes for
    // SHA3-256.
    crypto::hmac_key<crypto::Sha3_256::kBlockSize>(key, m_keyed_inner, m_keyed_outer);
    // This copy has to follow hmac_key, which fills the keyed state. m_keyed_inner keeps the state
    // as it stands right after the key.
    m_inner = m_keyed_inner;
}
HmacSha256::HmacSha256(ByteView key) noexcept {
    // SHA-256 has a block of 64 bytes, so a key of 65 bytes or more is hashed before use.
    crypto::hmac_key<crypto::Sha256::kBlockSize>(key, m_keyed_inner, m_keyed_outer);
    m_inner = m_keyed_inner;
}
HmacSha512::HmacSha512(ByteView key) noexcept {
    // SHA-512 has a block of 128 bytes, twice that of SHA-256, so the two treat a 100-byte key
    // differently: here it is only padded.
    crypto::hmac_key<crypto::Sha512::kBlockSize>(key, m_keyed_inner, m_keyed_outer);
    m_inner = m_keyed_inner;
}

// The five hashes of fixed length differ only in their internal type.
#define BNV_FIXED_HASH(Public, Internal, Digest)                     \
    Public::Public() noexcept { construct<Internal>(m_state); }      \
    Public::Public(const Public& other) noexcept {                   \
        construct_copy<Internal>(m_state, other.m_state);            \
    }                                                                \
    Public& Public::operator=(const Public& other) noexcept {        \
        impl<Internal>(m_state) = impl<Internal>(other.m_state);     \
        return *this;                                                \
    }                                                                \
    Public::~Public() { std::destroy_at(&impl<Internal>(m_state)); } \
    Public& Public::update(ByteView data) noexcept {                 \
        impl<Internal>(m_state).update(data);                        \
        return *this;                                                \
    }                                                                \
    Digest Public::finish() noexcept {                               \
        const Digest digest = impl<Internal>(m_state).finish();      \
        reset<Internal>(m_state);                                    \
        return digest;                                               \
    }

// Each line defines all the members of one public class. A copy carries the absorbed data with it,
// so a common prefix can be hashed once and continued in several copies. finish takes the digest
// before reset destroys the internal object, and the same public object can then start another
// message: update, finish, update, finish gives two independent digests.
BNV_FIXED_HASH(Sha3_256, crypto::Sha3_256, Bytes32)
BNV_FIXED_HASH(Sha3_512, crypto::Sha3_512, Bytes64)
BNV_FIXED_HASH(Keccak256, crypto::Keccak256, Bytes32)
BNV_FIXED_HASH(Sha256, crypto::Sha256, Bytes32)
BNV_FIXED_HASH(Sha512, crypto::Sha512, Bytes64)
#undef BNV_FIXED_HASH

// An absorb after the first squeeze takes nothing and fails the object for good.
#define BNV_XOF(Public, Internal)                                                   \
    Public::Public() noexcept { construct<Internal>(m_state); }                     \
    Public::Public(const Public& other) noexcept                                    \
        : m_squeezing(other.m_squeezing), m_failed(other.m_failed) {                \
        construct_copy<Internal>(m_state, other.m_state);                           \
    }                                                                               \
    Public& Public::operator=(const Public& other) noexcept {                       \
        impl<Internal>(m_state) = impl<Internal>(other.m_state);                    \
        m_squeezing = other.m_squeezing;                                            \
        m_failed = other.m_failed;                                                  \
        return *this;                                                               \
    }                                                                               \
    Public::~Public() { std::destroy_at(&impl<Internal>(m_state)); }                \
    Public& Public::absorb(ByteView data) noexcept {                                \
        if (m_squeezing)                                                            \
            m_failed = true;                                                        \
        else                                                                        \
            impl<Internal>(m_state).absorb(data);                                   \
        return *this;                                                               \
    }                                                                               \
    std::expected<void, std::string> Public::squeeze(std::span<std::uint8_t> out) { \
        if (m_failed) {                                                             \
            std::fill(out.begin(), out.end(), std::uint8_t{0});                     \
            return std::unexpected(std::string(kShakeAbsorbAfterSqueezeError));     \
        }                                                                           \
        m_squeezing = true;                                                         \
        impl<Internal>(m_state).squeeze(out);                                       \
        return {};                                                                  \
    }

BNV_XOF(Shake128, crypto::Shake128)
BNV_XOF(Shake256, crypto::Shake256)
#undef BNV_XOF

}  // namespace bnv
