#pragma once
// The compiled SLH-DSA parameter sets, reached through one table entry each so
// that the public functions can choose a set at run time.

#include <array>
#include <cstdint>

#include "crypto/slh_dsa/params.hpp"

namespace bnv::crypto::slh_dsa {

struct Operations {
    // slh_keygen_internal: writes PK.root (n bytes).
    void (*keygen)(const std::uint8_t* sk_seed, const std::uint8_t* pk_seed,
                   std::uint8_t* pk_root) noexcept;
    // slh_sign_internal: `sk` 4n bytes, `addrnd` n bytes, writes the whole signature.
    void (*sign)(const std::uint8_t* sk, const MessageParts& msg, const std::uint8_t* addrnd,
                 std::uint8_t* sig) noexcept;
    // slh_verify_internal on a public key and signature of the set's exact sizes.
    bool (*verify)(const std::uint8_t* pk, const MessageParts& msg,
                   const std::uint8_t* sig) noexcept;
};

// In the order 128s, 128f, 192s, 192f, 256s, 256f.
extern const std::array<Operations, 6> kSha2Operations;
extern const std::array<Operations, 6> kShakeOperations;

}  // namespace bnv::crypto::slh_dsa
