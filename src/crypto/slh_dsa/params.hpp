#pragma once
// The twelve SLH-DSA parameter sets of FIPS 205 (Table 2) as compile-time
// constants, with the sizes derived from them (FIPS 205, sections 5 to 9).

#include <cstddef>
#include <cstdint>
#include <span>

#include "bnv/bytes.hpp"

namespace bnv::crypto::slh_dsa {

enum class HashFamily { Sha2, Shake };

template <HashFamily Family, std::size_t N, std::size_t H, std::size_t D, std::size_t A,
          std::size_t K, std::size_t M>
struct Params {
    static constexpr HashFamily family = Family;
    static constexpr std::size_t n = N;       // bytes per hash value
    static constexpr std::size_t h = H;       // total height of the hypertree
    static constexpr std::size_t d = D;       // layers of XMSS trees
    static constexpr std::size_t hp = H / D;  // height h' of one XMSS tree
    static constexpr std::size_t a = A;       // height of one FORS tree
    static constexpr std::size_t k = K;       // number of FORS trees
    static constexpr std::size_t m = M;       // bytes of H_msg output

    // WOTS+ with lg_w = 4 (FIPS 205, 5): len1 = 2n message digits, len2 = 3
    // checksum digits (the checksum is at most 2n * 15 <= 960 < 16^3).
    static constexpr std::size_t lg_w = 4;
    static constexpr std::uint32_t w = 16;
    static constexpr std::size_t len1 = 2 * N;
    static constexpr std::size_t len2 = 3;
    static constexpr std::size_t len = len1 + len2;

    static constexpr std::size_t wots_sig_bytes = len * N;
    static constexpr std::size_t xmss_sig_bytes = (len + hp) * N;
    static constexpr std::size_t ht_sig_bytes = D * xmss_sig_bytes;
    static constexpr std::size_t fors_sig_bytes = K * (A + 1) * N;
    static constexpr std::size_t sig_bytes = N + fors_sig_bytes + ht_sig_bytes;
    static constexpr std::size_t pk_bytes = 2 * N;
    static constexpr std::size_t sk_bytes = 4 * N;

    // Split of the H_msg digest (FIPS 205, Algorithm 19, lines 7 to 10).
    static constexpr std::size_t md_bytes = (K * A + 7) / 8;
    static constexpr std::size_t tree_index_bytes = (H - hp + 7) / 8;
    static constexpr std::size_t leaf_index_bytes = (hp + 7) / 8;
    static constexpr std::size_t tree_index_bits = H - hp;

    static_assert(H % D == 0);
    static_assert(md_bytes + tree_index_bytes + leaf_index_bytes == M);
    static_assert(tree_index_bits <= 64 && hp <= 32 && A <= 16);
};

using Sha2_128s = Params<HashFamily::Sha2, 16, 63, 7, 12, 14, 30>;
using Sha2_128f = Params<HashFamily::Sha2, 16, 66, 22, 6, 33, 34>;
using Sha2_192s = Params<HashFamily::Sha2, 24, 63, 7, 14, 17, 39>;
using Sha2_192f = Params<HashFamily::Sha2, 24, 66, 22, 8, 33, 42>;
using Sha2_256s = Params<HashFamily::Sha2, 32, 64, 8, 14, 22, 47>;
using Sha2_256f = Params<HashFamily::Sha2, 32, 68, 17, 9, 35, 49>;
using Shake_128s = Params<HashFamily::Shake, 16, 63, 7, 12, 14, 30>;
using Shake_128f = Params<HashFamily::Shake, 16, 66, 22, 6, 33, 34>;
using Shake_192s = Params<HashFamily::Shake, 24, 63, 7, 14, 17, 39>;
using Shake_192f = Params<HashFamily::Shake, 24, 66, 22, 8, 33, 42>;
using Shake_256s = Params<HashFamily::Shake, 32, 64, 8, 14, 22, 47>;
using Shake_256f = Params<HashFamily::Shake, 32, 68, 17, 9, 35, 49>;

// The message M' that the internal functions sign, in up to three pieces hashed
// one after the other: for the pure interface 0x00 || len(ctx) || ctx || M
// (FIPS 205, Algorithm 22), for the internal interface M alone (header and
// context empty). Keeping the pieces apart spares copying a long message.
struct MessageParts {
    ByteView header;
    ByteView context;
    ByteView message;
};

}  // namespace bnv::crypto::slh_dsa
