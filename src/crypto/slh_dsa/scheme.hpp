#pragma once
// The algorithms of FIPS 205 (sections 4 to 9) for one parameter set `P` and its
// tweakable hash functions `Fn` (ShakeFunctions<n> or Sha2Functions<n>).
//
// Every routine works on caller-provided buffers of the sizes in `P`; nothing
// allocates. The algorithms are those of the standard, computing the same hashes
// with the same addresses, with changes of form that let a hash family work on
// many independent inputs at once:
// - a subtree root (xmss_node, fors_node) and the authentication path into it come
//   from one pass over the subtree: leaves a block at a time (all WOTS+ keys or
//   FORS values of the block together), the parents of a block level by level,
//   and the blocks merged on a small stack;
// - xmss_sign builds the whole XMSS tree, which yields the authentication path
//   and the root, so ht_sign needs no xmss_pkFromSig; fors_sign likewise yields
//   the FORS roots, so slh_sign needs no fors_pkFromSig;
// - the len chains of a WOTS+ key are handed to `Fn` together, and fors_pkFromSig
//   climbs all k trees level by level.
//
// Secrets: SK.seed lives only inside `Fn`; WOTS+ and FORS secret values are
// wiped once hashed or written to the signature. Branches and indices depend on
// the message digest and the tree positions, which the signature reveals
// anyway, never on secret values.

#include <algorithm>
#include <array>
#include <cstdint>

#include "crypto/secure_wipe.hpp"
#include "crypto/slh_dsa/address.hpp"
#include "crypto/slh_dsa/params.hpp"

namespace bnv::crypto::slh_dsa {

template <class P, class Fn>
class Scheme {
    static constexpr std::size_t n = P::n;
    static constexpr std::size_t len = P::len;
    static constexpr std::size_t hp = P::hp;
    static constexpr std::size_t a = P::a;
    static constexpr std::size_t k = P::k;
    static constexpr std::uint32_t w = P::w;

    using Node = std::array<std::uint8_t, n>;

public:
    // FIPS 205 Algorithm 18 (slh_keygen_internal): PK.root, the root of the top
    // XMSS tree. SK.prf takes no part in the public key.
    static void keygen(const std::uint8_t* sk_seed, const std::uint8_t* pk_seed,
                       std::uint8_t* pk_root) noexcept {
        const Fn fn(pk_seed, sk_seed);
        Address adrs;
        adrs.set_layer(static_cast<std::uint32_t>(P::d - 1));
        xmss_tree(fn, adrs, 0, pk_root, nullptr);
    }

    // Algorithm 19 (slh_sign_internal). `sk` is SK.seed || SK.prf || PK.seed ||
    // PK.root, `addrnd` n bytes (PK.seed for deterministic signing), `sig`
    // P::sig_bytes.
    static void sign(const std::uint8_t* sk, const MessageParts& msg, const std::uint8_t* addrnd,
                     std::uint8_t* sig) noexcept {
        const std::uint8_t* sk_seed = sk;
        const std::uint8_t* sk_prf = sk + n;
        const std::uint8_t* pk_seed = sk + 2 * n;
        const std::uint8_t* pk_root = sk + 3 * n;

        std::uint8_t* r = sig;
        Fn::prf_msg(sk_prf, addrnd, msg, r);
        std::array<std::uint8_t, P::m> digest;
        Fn::h_msg(r, pk_seed, pk_root, msg, digest.data(), digest.size());
        const Indices at = split_digest(digest);

        const Fn fn(pk_seed, sk_seed);
        Address adrs;
        adrs.set_tree(at.tree);
        adrs.set_type_and_clear(kForsTree);
        adrs.set_key_pair(at.leaf);
        std::uint8_t* sig_fors = sig + n;
        Node pk_fors;
        fors_sign(fn, digest.data(), adrs, sig_fors, pk_fors.data());
        ht_sign(fn, pk_fors.data(), at.tree, at.leaf, sig_fors + P::fors_sig_bytes);
    }

    // Algorithm 20 (slh_verify_internal), after the caller has checked that `pk`
    // has P::pk_bytes and `sig` P::sig_bytes.
    static bool verify(const std::uint8_t* pk, const MessageParts& msg,
                       const std::uint8_t* sig) noexcept {
        const std::uint8_t* pk_seed = pk;
        const std::uint8_t* pk_root = pk + n;
        const std::uint8_t* r = sig;
        const std::uint8_t* sig_fors = sig + n;
        const std::uint8_t* sig_ht = sig_fors + P::fors_sig_bytes;

        std::array<std::uint8_t, P::m> digest;
        Fn::h_msg(r, pk_seed, pk_root, msg, digest.data(), digest.size());
        const Indices at = split_digest(digest);

        const Fn fn(pk_seed, nullptr);
        Address adrs;
        adrs.set_tree(at.tree);
        adrs.set_type_and_clear(kForsTree);
        adrs.set_key_pair(at.leaf);
        Node pk_fors;
        fors_pk_from_sig(fn, sig_fors, digest.data(), adrs, pk_fors.data());
        return ht_verify(fn, pk_fors.data(), sig_ht, at.tree, at.leaf, pk_root);
    }

private:
    struct Indices {
        std::uint64_t tree;
        std::uint32_t leaf;
    };

    // Algorithm 19, lines 7 to 12: md is the digest's first md_bytes; the tree
    // and leaf indices are the next bytes read big-endian, cut to h - h/d and
    // h/d bits.
    static Indices split_digest(const std::array<std::uint8_t, P::m>& digest) noexcept {
        std::uint64_t tree = 0;
        for (std::size_t i = 0; i < P::tree_index_bytes; ++i)
            tree = (tree << 8) | digest[P::md_bytes + i];
        if constexpr (P::tree_index_bits < 64) tree &= (std::uint64_t{1} << P::tree_index_bits) - 1;
        std::uint32_t leaf = 0;
        for (std::size_t i = 0; i < P::leaf_index_bytes; ++i)
            leaf = (leaf << 8) | digest[P::md_bytes + P::tree_index_bytes + i];
        leaf &= (std::uint32_t{1} << hp) - 1;
        return {tree, leaf};
    }

    // Algorithm 4 (base_2b): the first `Count` b-bit digits of `x`, most
    // significant bits first.
    template <std::size_t Count>
    static std::array<std::uint32_t, Count> base_2b(const std::uint8_t* x, unsigned b) noexcept {
        std::array<std::uint32_t, Count> digits;
        std::size_t in = 0;
        unsigned bits = 0;
        std::uint32_t total = 0;
        for (std::size_t out = 0; out < Count; ++out) {
            while (bits < b) {
                total = (total << 8) | x[in++];
                bits += 8;
            }
            bits -= b;
            digits[out] = (total >> bits) & ((std::uint32_t{1} << b) - 1);
        }
        return digits;
    }

    // Algorithm 7, lines 1 to 9: the len1 base-16 digits of an n-byte message
    // followed by the len2 = 3 digits of its checksum, shifted left by
    // (8 - (len2 * lg_w) mod 8) mod 8 = 4 bits and written as two bytes.
    static std::array<std::uint32_t, len> wots_digits(const std::uint8_t* msg) noexcept {
        const auto message_digits = base_2b<P::len1>(msg, 4);
        std::uint32_t csum = 0;
        for (std::uint32_t d : message_digits) csum += w - 1 - d;
        csum <<= 4;
        const std::array<std::uint8_t, 2> csum_bytes = {static_cast<std::uint8_t>(csum >> 8),
                                                        static_cast<std::uint8_t>(csum)};
        const auto csum_digits = base_2b<P::len2>(csum_bytes.data(), 4);
        std::array<std::uint32_t, len> digits;
        std::copy(message_digits.begin(), message_digits.end(), digits.begin());
        std::copy(csum_digits.begin(), csum_digits.end(), digits.begin() + P::len1);
        return digits;
    }

    static Address wots_prf_address(const Address& adrs) noexcept {
        Address sk_adrs = adrs;
        sk_adrs.set_type_and_clear(kWotsPrf);
        sk_adrs.set_key_pair(adrs.key_pair());
        return sk_adrs;
    }

    static void wots_compress(const Fn& fn, const Address& adrs, const std::uint8_t* chain_ends,
                              std::uint8_t* out) noexcept {
        Address pk_adrs = adrs;
        pk_adrs.set_type_and_clear(kWotsPk);
        pk_adrs.set_key_pair(adrs.key_pair());
        fn.t(pk_adrs, chain_ends, len, out);
    }

    // Algorithm 7 (wots_sign): len values of n bytes into `sig`, chain i walked
    // digits[i] steps from its secret start.
    static void wots_sign(const Fn& fn, const std::uint8_t* msg, const Address& adrs,
                          std::uint8_t* sig) noexcept {
        const auto digits = wots_digits(msg);
        std::array<Address, len> sk_adrs;
        for (std::uint32_t i = 0; i < len; ++i) {
            sk_adrs[i] = wots_prf_address(adrs);
            sk_adrs[i].set_chain(i);
        }
        fn.prf_many(sk_adrs, sig);
        const std::array<std::uint32_t, len> from_zero{};
        fn.wots_chains(adrs, len, from_zero.data(), digits.data(), sig);
    }

    // Algorithm 8 (wots_pkFromSig): chain i walked from position digits[i] to the
    // end, w - 1.
    static void wots_pk_from_sig(const Fn& fn, const std::uint8_t* sig, const std::uint8_t* msg,
                                 const Address& adrs, std::uint8_t* out) noexcept {
        const auto digits = wots_digits(msg);
        std::array<std::uint32_t, len> remaining;
        for (std::size_t i = 0; i < len; ++i) remaining[i] = w - 1 - digits[i];
        std::array<std::uint8_t, len * n> chain_ends;
        std::copy_n(sig, len * n, chain_ends.begin());
        fn.wots_chains(adrs, len, digits.data(), remaining.data(), chain_ends.data());
        wots_compress(fn, adrs, chain_ends.data(), out);
    }

    // Leaves made a block at a time: 2^kWotsBlock WOTS+ keys share one run of
    // their chains, 2^kForsBlock FORS values one batch of PRF and F calls.
    static constexpr std::uint32_t kWotsBlock = 3;
    static constexpr std::uint32_t kForsBlock = 6;
    static constexpr std::uint32_t kMaxBlock = 6;

    // The root of the subtree of height `height` whose leftmost leaf is
    // `first_leaf`, into `root`; with `auth`, also the authentication path of leaf
    // `target` inside it: auth + j * n gets the sibling at level j of the target's
    // ancestor, for j < height. `leaves(first, count, out)` makes `count`
    // consecutive leaves (count <= 2^block); `parents(height, first_index, count,
    // pairs, out)` the `count` nodes at `height` from first_index on, from their
    // children side by side in `pairs`. Leaves come a block at a time, each block's
    // parents level by level, and the block roots meet on a stack.
    template <std::size_t MaxHeight, class Leaves, class Parents>
    static void subtree(std::uint32_t first_leaf, std::uint32_t height, std::uint32_t block,
                        std::uint32_t target, std::uint8_t* root, std::uint8_t* auth,
                        Leaves&& leaves, Parents&& parents) noexcept {
        const std::uint32_t b = std::min(height, block);
        std::array<std::uint8_t, (std::size_t{1} << kMaxBlock) * n> level;
        std::array<std::uint8_t, (std::size_t{1} << kMaxBlock) / 2 * n> above;
        std::array<Node, MaxHeight + 1> stack;
        std::array<std::uint32_t, MaxHeight + 1> heights;
        std::size_t top = 0;
        const auto record = [&](std::uint32_t z, std::uint32_t index, const std::uint8_t* node) {
            if (auth != nullptr && index == ((target >> z) ^ 1u))
                std::copy_n(node, n, auth + z * n);
        };
        for (std::uint32_t start = 0; start < (std::uint32_t{1} << height); start += 1u << b) {
            const std::uint32_t first = first_leaf + start;
            std::uint32_t count = 1u << b;
            leaves(first, count, level.data());
            for (std::uint32_t z = 0; z < b; ++z) {
                for (std::uint32_t j = 0; j < count; ++j)
                    record(z, (first >> z) + j, level.data() + j * n);
                count /= 2;
                parents(z + 1, first >> (z + 1), count, level.data(), above.data());
                std::copy_n(above.begin(), count * n, level.begin());
            }
            std::copy_n(level.begin(), n, stack[top].begin());
            heights[top++] = b;
            std::uint32_t index = first >> b;
            while (top >= 2 && heights[top - 1] == heights[top - 2]) {
                const std::uint32_t z = heights[top - 1];
                record(z, index - 1, stack[top - 2].data());
                record(z, index, stack[top - 1].data());
                std::array<std::uint8_t, 2 * n> pair;
                std::copy(stack[top - 2].begin(), stack[top - 2].end(), pair.begin());
                std::copy(stack[top - 1].begin(), stack[top - 1].end(), pair.begin() + n);
                index >>= 1;
                parents(z + 1, index, 1, pair.data(), stack[top - 2].data());
                heights[top - 2] = z + 1;
                --top;
            }
        }
        std::copy(stack[0].begin(), stack[0].end(), root);
    }

    // The root of the XMSS tree that `adrs` (layer and tree address) names, and the
    // authentication path of leaf `target` when `auth` is given (Algorithms 9 and
    // 10): WOTS+ public keys as leaves, H for the parents.
    static void xmss_tree(const Fn& fn, const Address& adrs, std::uint32_t target,
                          std::uint8_t* root, std::uint8_t* auth) noexcept {
        subtree<hp>(
            0, static_cast<std::uint32_t>(hp), kWotsBlock, target, root, auth,
            [&](std::uint32_t first, std::uint32_t count, std::uint8_t* out) {
                fn.wots_pk_many(adrs, first, count, out);
            },
            [&](std::uint32_t height, std::uint32_t first, std::uint32_t count,
                const std::uint8_t* pairs, std::uint8_t* out) {
                std::array<Address, (std::size_t{1} << kMaxBlock) / 2> node_adrs;
                for (std::uint32_t j = 0; j < count; ++j) {
                    node_adrs[j] = adrs;
                    node_adrs[j].set_type_and_clear(kTree);
                    node_adrs[j].set_tree_height(height);
                    node_adrs[j].set_tree_index(first + j);
                }
                fn.thash_many({node_adrs.data(), count}, pairs, 2 * n, out);
            });
    }

    // Algorithm 10 (xmss_sign), writing the root of the signing tree to `root`:
    // the WOTS+ signature of `msg` by leaf `idx`, then the h' authentication nodes.
    static void xmss_sign(const Fn& fn, const std::uint8_t* msg, std::uint32_t idx,
                          const Address& adrs, std::uint8_t* sig, std::uint8_t* root) noexcept {
        xmss_tree(fn, adrs, idx, root, sig + P::wots_sig_bytes);
        Address wots_adrs = adrs;
        wots_adrs.set_type_and_clear(kWotsHash);
        wots_adrs.set_key_pair(idx);
        wots_sign(fn, msg, wots_adrs, sig);
    }

    // Algorithm 11 (xmss_pkFromSig).
    static void xmss_pk_from_sig(const Fn& fn, std::uint32_t idx, const std::uint8_t* sig,
                                 const std::uint8_t* msg, const Address& adrs,
                                 std::uint8_t* out) noexcept {
        Address wots_adrs = adrs;
        wots_adrs.set_type_and_clear(kWotsHash);
        wots_adrs.set_key_pair(idx);
        Node node;
        wots_pk_from_sig(fn, sig, msg, wots_adrs, node.data());

        const std::uint8_t* auth = sig + P::wots_sig_bytes;
        Address tree_adrs = adrs;
        tree_adrs.set_type_and_clear(kTree);
        for (std::uint32_t j = 0; j < hp; ++j) {
            tree_adrs.set_tree_height(j + 1);
            tree_adrs.set_tree_index(idx >> (j + 1));
            if (((idx >> j) & 1u) == 0)
                fn.h(tree_adrs, node.data(), auth + j * n, node.data());
            else
                fn.h(tree_adrs, auth + j * n, node.data(), node.data());
        }
        std::copy(node.begin(), node.end(), out);
    }

    // Algorithm 12 (ht_sign): d XMSS signatures, each over the root below it;
    // each layer's tree yields that root as it is built.
    static void ht_sign(const Fn& fn, const std::uint8_t* msg, std::uint64_t idx_tree,
                        std::uint32_t idx_leaf, std::uint8_t* sig) noexcept {
        Address adrs;
        adrs.set_tree(idx_tree);
        Node root;
        xmss_sign(fn, msg, idx_leaf, adrs, sig, root.data());
        for (std::uint32_t j = 1; j < P::d; ++j) {
            idx_leaf = static_cast<std::uint32_t>(idx_tree & ((std::uint64_t{1} << hp) - 1));
            idx_tree >>= hp;
            adrs.set_layer(j);
            adrs.set_tree(idx_tree);
            Node next;
            xmss_sign(fn, root.data(), idx_leaf, adrs, sig + j * P::xmss_sig_bytes, next.data());
            root = next;
        }
    }

    // Algorithm 13 (ht_verify). The root is public, so a plain comparison suffices.
    static bool ht_verify(const Fn& fn, const std::uint8_t* msg, const std::uint8_t* sig,
                          std::uint64_t idx_tree, std::uint32_t idx_leaf,
                          const std::uint8_t* pk_root) noexcept {
        Address adrs;
        adrs.set_tree(idx_tree);
        Node node;
        xmss_pk_from_sig(fn, idx_leaf, sig, msg, adrs, node.data());
        for (std::uint32_t j = 1; j < P::d; ++j) {
            idx_leaf = static_cast<std::uint32_t>(idx_tree & ((std::uint64_t{1} << hp) - 1));
            idx_tree >>= hp;
            adrs.set_layer(j);
            adrs.set_tree(idx_tree);
            Node next;
            xmss_pk_from_sig(fn, idx_leaf, sig + j * P::xmss_sig_bytes, node.data(), adrs,
                             next.data());
            node = next;
        }
        return std::equal(node.begin(), node.end(), pk_root);
    }

    // Algorithm 14 (fors_skGen) for `count` consecutive indices. `adrs` has type
    // FORS_TREE and its key pair set.
    static void fors_sk_gen(const Fn& fn, const Address& adrs, std::uint32_t first,
                            std::uint32_t count, std::uint8_t* out) noexcept {
        std::array<Address, std::size_t{1} << kMaxBlock> sk_adrs;
        for (std::uint32_t j = 0; j < count; ++j) {
            sk_adrs[j] = adrs;
            sk_adrs[j].set_type_and_clear(kForsPrf);
            sk_adrs[j].set_key_pair(adrs.key_pair());
            sk_adrs[j].set_tree_index(first + j);
        }
        fn.prf_many({sk_adrs.data(), count}, out);
    }

    // The FORS tree of index `tree` (Algorithm 15, fors_node, with i << z the
    // leftmost leaf): its root, and the authentication path of leaf `target`
    // (indices counted across all k trees) when `auth` is given. A block of leaves
    // is a batch of PRF calls and then of F calls; parents are H.
    static void fors_tree(const Fn& fn, const Address& adrs, std::uint32_t tree,
                          std::uint32_t target, std::uint8_t* root, std::uint8_t* auth) noexcept {
        std::array<Address, std::size_t{1} << kMaxBlock> node_adrs;
        subtree<a>(
            tree << a, static_cast<std::uint32_t>(a), kForsBlock, target, root, auth,
            [&](std::uint32_t first, std::uint32_t count, std::uint8_t* out) {
                std::array<std::uint8_t, (std::size_t{1} << kMaxBlock) * n> sk;
                fors_sk_gen(fn, adrs, first, count, sk.data());
                for (std::uint32_t j = 0; j < count; ++j) {
                    node_adrs[j] = adrs;
                    node_adrs[j].set_tree_height(0);
                    node_adrs[j].set_tree_index(first + j);
                }
                fn.thash_many({node_adrs.data(), count}, sk.data(), n, out);
                secure_wipe(sk);
            },
            [&](std::uint32_t height, std::uint32_t first, std::uint32_t count,
                const std::uint8_t* pairs, std::uint8_t* out) {
                for (std::uint32_t j = 0; j < count; ++j) {
                    node_adrs[j] = adrs;
                    node_adrs[j].set_tree_height(height);
                    node_adrs[j].set_tree_index(first + j);
                }
                fn.thash_many({node_adrs.data(), count}, pairs, 2 * n, out);
            });
    }

    // Algorithm 16 (fors_sign): per tree, the revealed secret value and its a
    // authentication nodes; the FORS public key (T_k of the k roots, as Algorithm
    // 17 would recompute it) goes to `pk`.
    static void fors_sign(const Fn& fn, const std::uint8_t* md, const Address& adrs,
                          std::uint8_t* sig, std::uint8_t* pk) noexcept {
        const auto indices = base_2b<k>(md, static_cast<unsigned>(a));
        std::array<std::uint8_t, k * n> roots;
        for (std::uint32_t i = 0; i < k; ++i) {
            std::uint8_t* part = sig + i * (a + 1) * n;
            const std::uint32_t leaf = (i << a) + indices[i];
            fors_sk_gen(fn, adrs, leaf, 1, part);
            fors_tree(fn, adrs, i, leaf, roots.data() + i * n, part + n);
        }
        fors_pk(fn, adrs, roots.data(), pk);
    }

    static void fors_pk(const Fn& fn, const Address& adrs, const std::uint8_t* roots,
                        std::uint8_t* out) noexcept {
        Address pk_adrs = adrs;
        pk_adrs.set_type_and_clear(kForsRoots);
        pk_adrs.set_key_pair(adrs.key_pair());
        fn.t(pk_adrs, roots, k, out);
    }

    // Algorithm 17 (fors_pkFromSig), the k trees climbed together: all leaves with
    // one batch of F calls, then each level's k nodes with one batch of H calls.
    static void fors_pk_from_sig(const Fn& fn, const std::uint8_t* sig, const std::uint8_t* md,
                                 const Address& adrs, std::uint8_t* out) noexcept {
        const auto indices = base_2b<k>(md, static_cast<unsigned>(a));
        std::array<Address, k> node_adrs;
        std::array<std::uint8_t, k * n> nodes;
        std::array<std::uint8_t, 2 * k * n> pairs;
        for (std::uint32_t i = 0; i < k; ++i) {
            node_adrs[i] = adrs;
            node_adrs[i].set_tree_height(0);
            node_adrs[i].set_tree_index((i << a) + indices[i]);
            std::copy_n(sig + i * (a + 1) * n, n, pairs.begin() + i * n);
        }
        fn.thash_many(node_adrs, pairs.data(), n, nodes.data());
        for (std::uint32_t j = 0; j < a; ++j) {
            for (std::uint32_t i = 0; i < k; ++i) {
                const std::uint8_t* auth = sig + i * (a + 1) * n + (j + 1) * n;
                const std::uint8_t* node = nodes.data() + i * n;
                const bool left = ((indices[i] >> j) & 1u) == 0;
                std::uint8_t* pair = pairs.data() + 2 * i * n;
                std::copy_n(left ? node : auth, n, pair);
                std::copy_n(left ? auth : node, n, pair + n);
                node_adrs[i].set_tree_height(j + 1);
                node_adrs[i].set_tree_index(((i << a) + indices[i]) >> (j + 1));
            }
            fn.thash_many(node_adrs, pairs.data(), 2 * n, nodes.data());
        }
        fors_pk(fn, adrs, nodes.data(), out);
    }
};

}  // namespace bnv::crypto::slh_dsa
