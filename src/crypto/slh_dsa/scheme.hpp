#pragma once
// The algorithms of FIPS 205 (sections 4 to 9) for one parameter set `P` and its
// tweakable hash functions `Fn` (ShakeFunctions<n> or Sha2Functions<n>).
//
// Every routine works on caller-provided buffers of the sizes in `P`; nothing
// allocates. The algorithms are those of the standard with two changes of form,
// both computing the same hashes with the same addresses: a subtree root
// (xmss_node, fors_node) is computed leaf by leaf with a small stack (tree_hash)
// instead of by recursion, and the len chains of a WOTS+ key are handed to `Fn`
// together, so that a hash family can run several chains at once.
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
        xmss_node(fn, 0, static_cast<std::uint32_t>(hp), adrs, pk_root);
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
        fors_sign(fn, digest.data(), adrs, sig_fors);
        Node pk_fors;
        fors_pk_from_sig(fn, sig_fors, digest.data(), adrs, pk_fors.data());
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

    // Algorithm 6 (wots_pkGen). `adrs` has type WOTS_HASH and its key pair set.
    // The hash functions run the len chains (PRF, then w - 1 steps of F), several
    // at a time where they can; the chain ends are public.
    static void wots_pk_gen(const Fn& fn, const Address& adrs, std::uint8_t* out) noexcept {
        std::array<std::uint8_t, len * n> chain_ends;
        fn.wots_chain_ends(adrs, len, w - 1, chain_ends.data());
        wots_compress(fn, adrs, chain_ends.data(), out);
    }

    // Algorithm 7 (wots_sign): len values of n bytes into `sig`, chain i walked
    // digits[i] steps from its secret start.
    static void wots_sign(const Fn& fn, const std::uint8_t* msg, const Address& adrs,
                          std::uint8_t* sig) noexcept {
        const auto digits = wots_digits(msg);
        Address sk_adrs = wots_prf_address(adrs);
        for (std::uint32_t i = 0; i < len; ++i) {
            sk_adrs.set_chain(i);
            fn.prf(sk_adrs, sig + i * n);
        }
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

    // The root of the subtree of height `height` whose leftmost leaf is
    // `first_leaf`: leaves from left to right on a stack, two nodes of equal
    // height merged as soon as both are there. `leaf(index, out)` makes leaf
    // `index`; `parent(height, index, left, right, out)` the node at `height` and
    // `index` of its level, where `out` may be `left`.
    template <std::size_t MaxHeight, class Leaf, class Parent>
    static void tree_hash(std::uint32_t first_leaf, std::uint32_t height, std::uint8_t* out,
                          Leaf&& leaf, Parent&& parent) noexcept {
        std::array<Node, MaxHeight + 1> stack;
        std::array<std::uint32_t, MaxHeight + 1> heights;
        std::size_t top = 0;
        for (std::uint32_t offset = 0; offset < (std::uint32_t{1} << height); ++offset) {
            const std::uint32_t index = first_leaf + offset;
            leaf(index, stack[top].data());
            heights[top] = 0;
            ++top;
            while (top >= 2 && heights[top - 1] == heights[top - 2]) {
                const std::uint32_t z = heights[top - 1] + 1;
                parent(z, index >> z, stack[top - 2].data(), stack[top - 1].data(),
                       stack[top - 2].data());
                heights[top - 2] = z;
                --top;
            }
        }
        std::copy(stack[0].begin(), stack[0].end(), out);
    }

    // Algorithm 9 (xmss_node): node `i` at height `z` of the XMSS tree that
    // `adrs` (layer and tree address) names.
    static void xmss_node(const Fn& fn, std::uint32_t i, std::uint32_t z, const Address& adrs,
                          std::uint8_t* out) noexcept {
        tree_hash<hp>(
            i << z, z, out,
            [&](std::uint32_t index, std::uint8_t* node) {
                Address leaf_adrs = adrs;
                leaf_adrs.set_type_and_clear(kWotsHash);
                leaf_adrs.set_key_pair(index);
                wots_pk_gen(fn, leaf_adrs, node);
            },
            [&](std::uint32_t height, std::uint32_t index, const std::uint8_t* left,
                const std::uint8_t* right, std::uint8_t* node) {
                Address node_adrs = adrs;
                node_adrs.set_type_and_clear(kTree);
                node_adrs.set_tree_height(height);
                node_adrs.set_tree_index(index);
                fn.h(node_adrs, left, right, node);
            });
    }

    // Algorithm 10 (xmss_sign): the WOTS+ signature of `msg` by leaf `idx`, then
    // the h' authentication nodes.
    static void xmss_sign(const Fn& fn, const std::uint8_t* msg, std::uint32_t idx,
                          const Address& adrs, std::uint8_t* sig) noexcept {
        std::uint8_t* auth = sig + P::wots_sig_bytes;
        for (std::uint32_t j = 0; j < hp; ++j)
            xmss_node(fn, (idx >> j) ^ 1u, j, adrs, auth + j * n);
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

    // Algorithm 12 (ht_sign): d XMSS signatures, each over the root below it.
    static void ht_sign(const Fn& fn, const std::uint8_t* msg, std::uint64_t idx_tree,
                        std::uint32_t idx_leaf, std::uint8_t* sig) noexcept {
        Address adrs;
        adrs.set_tree(idx_tree);
        xmss_sign(fn, msg, idx_leaf, adrs, sig);
        Node root;
        xmss_pk_from_sig(fn, idx_leaf, sig, msg, adrs, root.data());
        for (std::uint32_t j = 1; j < P::d; ++j) {
            idx_leaf = static_cast<std::uint32_t>(idx_tree & ((std::uint64_t{1} << hp) - 1));
            idx_tree >>= hp;
            adrs.set_layer(j);
            adrs.set_tree(idx_tree);
            std::uint8_t* layer_sig = sig + j * P::xmss_sig_bytes;
            xmss_sign(fn, root.data(), idx_leaf, adrs, layer_sig);
            if (j < P::d - 1) {
                Node next;
                xmss_pk_from_sig(fn, idx_leaf, layer_sig, root.data(), adrs, next.data());
                root = next;
            }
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

    // Algorithm 14 (fors_skGen). `adrs` has type FORS_TREE and its key pair set.
    static void fors_sk_gen(const Fn& fn, const Address& adrs, std::uint32_t idx,
                            std::uint8_t* out) noexcept {
        Address sk_adrs = adrs;
        sk_adrs.set_type_and_clear(kForsPrf);
        sk_adrs.set_key_pair(adrs.key_pair());
        sk_adrs.set_tree_index(idx);
        fn.prf(sk_adrs, out);
    }

    // Algorithm 15 (fors_node): node `i` at height `z`, indices counted across all
    // k trees of the FORS key.
    static void fors_node(const Fn& fn, std::uint32_t i, std::uint32_t z, const Address& adrs,
                          std::uint8_t* out) noexcept {
        tree_hash<a>(
            i << z, z, out,
            [&](std::uint32_t index, std::uint8_t* node) {
                Node sk;
                fors_sk_gen(fn, adrs, index, sk.data());
                Address leaf_adrs = adrs;
                leaf_adrs.set_tree_height(0);
                leaf_adrs.set_tree_index(index);
                fn.f(leaf_adrs, sk.data(), node);
                secure_wipe(sk);
            },
            [&](std::uint32_t height, std::uint32_t index, const std::uint8_t* left,
                const std::uint8_t* right, std::uint8_t* node) {
                Address node_adrs = adrs;
                node_adrs.set_tree_height(height);
                node_adrs.set_tree_index(index);
                fn.h(node_adrs, left, right, node);
            });
    }

    // Algorithm 16 (fors_sign): per tree, the revealed secret value and its a
    // authentication nodes.
    static void fors_sign(const Fn& fn, const std::uint8_t* md, const Address& adrs,
                          std::uint8_t* sig) noexcept {
        const auto indices = base_2b<k>(md, static_cast<unsigned>(a));
        for (std::uint32_t i = 0; i < k; ++i) {
            std::uint8_t* part = sig + i * (a + 1) * n;
            fors_sk_gen(fn, adrs, (i << a) + indices[i], part);
            for (std::uint32_t j = 0; j < a; ++j) {
                const std::uint32_t sibling = (indices[i] >> j) ^ 1u;
                fors_node(fn, (i << (a - j)) + sibling, j, adrs, part + (j + 1) * n);
            }
        }
    }

    // Algorithm 17 (fors_pkFromSig).
    static void fors_pk_from_sig(const Fn& fn, const std::uint8_t* sig, const std::uint8_t* md,
                                 const Address& adrs, std::uint8_t* out) noexcept {
        const auto indices = base_2b<k>(md, static_cast<unsigned>(a));
        std::array<std::uint8_t, k * n> roots;
        Address node_adrs = adrs;
        for (std::uint32_t i = 0; i < k; ++i) {
            const std::uint8_t* sk = sig + i * (a + 1) * n;
            const std::uint8_t* auth = sk + n;
            std::uint8_t* node = roots.data() + i * n;
            std::uint32_t index = (i << a) + indices[i];
            node_adrs.set_tree_height(0);
            node_adrs.set_tree_index(index);
            fn.f(node_adrs, sk, node);
            for (std::uint32_t j = 0; j < a; ++j) {
                node_adrs.set_tree_height(j + 1);
                const bool left = ((indices[i] >> j) & 1u) == 0;
                index >>= 1;
                node_adrs.set_tree_index(index);
                if (left)
                    fn.h(node_adrs, node, auth + j * n, node);
                else
                    fn.h(node_adrs, auth + j * n, node, node);
            }
        }
        Address pk_adrs = adrs;
        pk_adrs.set_type_and_clear(kForsRoots);
        pk_adrs.set_key_pair(adrs.key_pair());
        fn.t(pk_adrs, roots.data(), k, out);
    }
};

}  // namespace bnv::crypto::slh_dsa
