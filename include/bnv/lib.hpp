#pragma once
// The library root: everything of the core's foundation in one include. Each
// concern has a header of its own, which may be included instead:
//
//   bnv/bytes.hpp             Bytes, ByteView, Bytes32, Bytes64, text_bytes
//   bnv/hex.hpp               hex text; field_bytes and hex_text_matches
//   bnv/hash.hpp              SHA-3, SHAKE, Keccak-256, SHA-2, HMAC
//   bnv/chain.hpp             the tagged chain step and its base-16 digits
//   bnv/decimal.hpp           decimal text of a double
//   bnv/address.hpp           EIP-55 account addresses
//   bnv/quantum_key_pair.hpp  the one-time hash-chain key pair
//   bnv/secret.hpp            Secret<N>, secure_wipe, constant_time_equal
//   bnv/random.hpp            random_bytes from the operating system
//   bnv/version.hpp           the library's version

#include "bnv/address.hpp"
#include "bnv/bytes.hpp"
#include "bnv/chain.hpp"
#include "bnv/decimal.hpp"
#include "bnv/export.hpp"
#include "bnv/hash.hpp"
#include "bnv/hex.hpp"
#include "bnv/quantum_key_pair.hpp"
#include "bnv/random.hpp"
#include "bnv/secret.hpp"
#include "bnv/version.hpp"
