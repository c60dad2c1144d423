// The library's hashing figures next to OpenSSL doing the same hashing, in one run.
//
// OpenSSL's side renders each workload with one EVP call per hash: digests
// fetched once (EVP_MD_fetch) and one reused context, HMAC-SHA3-256 through one
// reused EVP_MAC context. Each Versus row alternates the two sides in short
// rounds and reports the medians of their times per operation (this thread's
// processor time) and the median of the per-round ratios (OpenSSL time / library time; above 1 the
// library is faster), with the yardstick (OpenSSL SHA3-256 of 51 bytes) timed in the same rounds.
// Only this file links OpenSSL.

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "bnv/batch_aggregator.hpp"
#include "bnv/crypto_agility.hpp"
#include "bnv/lib.hpp"
#include "bnv/pq_vdf.hpp"
#include "bnv/stateful_hash_tree.hpp"
#include "common/chain_step.hpp"

namespace {

// ---------------------------------------------------------------------------
// OpenSSL's side

class OpenSsl {
public:
    static OpenSsl& get() {
        static OpenSsl instance;
        return instance;
    }

    void sha3_256(const std::uint8_t* in, std::size_t size, std::uint8_t* out) {
        digest(m_sha3_256, in, size, out);
    }
    void sha3_512(const std::uint8_t* in, std::size_t size, std::uint8_t* out) {
        digest(m_sha3_512, in, size, out);
    }
    void shake256(const std::uint8_t* in, std::size_t size, std::uint8_t* out,
                  std::size_t out_size) {
        EVP_DigestInit_ex2(m_ctx, m_shake256, nullptr);
        EVP_DigestUpdate(m_ctx, in, size);
        EVP_DigestFinalXOF(m_ctx, out, out_size);
    }
    void hmac_sha3_256(const std::uint8_t* key, std::size_t key_size, const std::uint8_t* msg,
                       std::size_t size, std::uint8_t* out) {
        std::size_t written = 0;
        EVP_MAC_init(m_mac, key, key_size, nullptr);
        EVP_MAC_update(m_mac, msg, size);
        EVP_MAC_final(m_mac, out, &written, 32);
    }

    // x <- SHA3-256(x || tag || BE16(i)) for i = start .. start + steps - 1.
    void chain(std::uint8_t* x, const char* tag17, unsigned start, unsigned steps) {
        std::array<std::uint8_t, 51> block;
        std::memcpy(block.data() + 32, tag17, 17);
        for (unsigned i = start; i < start + steps; ++i) {
            std::memcpy(block.data(), x, 32);
            block[49] = static_cast<std::uint8_t>(i >> 8);
            block[50] = static_cast<std::uint8_t>(i);
            sha3_256(block.data(), block.size(), x);
        }
    }

private:
    OpenSsl() {
        m_sha3_256 = EVP_MD_fetch(nullptr, "SHA3-256", nullptr);
        m_sha3_512 = EVP_MD_fetch(nullptr, "SHA3-512", nullptr);
        m_shake256 = EVP_MD_fetch(nullptr, "SHAKE256", nullptr);
        m_ctx = EVP_MD_CTX_new();
        EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        m_mac = EVP_MAC_CTX_new(mac);
        EVP_MAC_free(mac);
        char digest_name[] = "SHA3-256";
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
            OSSL_PARAM_construct_end()};
        EVP_MAC_CTX_set_params(m_mac, params);
    }

    void digest(EVP_MD* md, const std::uint8_t* in, std::size_t size, std::uint8_t* out) {
        unsigned written = 0;
        EVP_DigestInit_ex2(m_ctx, md, nullptr);
        EVP_DigestUpdate(m_ctx, in, size);
        EVP_DigestFinal_ex(m_ctx, out, &written);
    }

    EVP_MD* m_sha3_256 = nullptr;
    EVP_MD* m_sha3_512 = nullptr;
    EVP_MD* m_shake256 = nullptr;
    EVP_MD_CTX* m_ctx = nullptr;
    EVP_MAC_CTX* m_mac = nullptr;
};

constexpr const char* kKeyTag = "brennovale_pqc_v1";
constexpr const char* kTreeTag = "brennovale_lms_v2";

// The digits of a digest: 64 nibbles, then the checksum of 15 - d in three.
std::array<unsigned, 67> digits_of(const std::uint8_t* digest) {
    std::array<unsigned, 67> d{};
    unsigned sum = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        d[2 * i] = digest[i] >> 4;
        d[2 * i + 1] = digest[i] & 15u;
    }
    for (std::size_t i = 0; i < 64; ++i) sum += 15 - d[i];
    d[64] = (sum >> 8) & 15u;
    d[65] = (sum >> 4) & 15u;
    d[66] = sum & 15u;
    return d;
}

// 67 chain starts by HMAC, each walked 15 steps, and the hash of the 2144-byte ends.
void openssl_key_generation(const std::uint8_t* seed, std::size_t seed_size, const char* label,
                            unsigned leaf, const char* tag, std::uint8_t* public_key) {
    OpenSsl& o = OpenSsl::get();
    std::array<std::uint8_t, 67 * 32> ends;
    char text[32];
    for (unsigned i = 0; i < 67; ++i) {
        const int size = label == nullptr
                             ? std::snprintf(text, sizeof text, "leaf_%u_chain_%u", leaf, i)
                             : std::snprintf(text, sizeof text, "%s%u", label, i);
        std::uint8_t* x = ends.data() + 32 * i;
        o.hmac_sha3_256(seed, seed_size, reinterpret_cast<const std::uint8_t*>(text),
                        static_cast<std::size_t>(size), x);
        o.chain(x, tag, 0, 15);
    }
    o.sha3_256(ends.data(), ends.size(), public_key);
}

// SHA3-256 of the message, its digits, every chain finished to position 14, the
// hash of the ends compared with the key.
bool openssl_verify(const std::uint8_t* message, std::size_t size, const std::uint8_t* signature,
                    const std::uint8_t* public_key) {
    OpenSsl& o = OpenSsl::get();
    std::uint8_t digest[32];
    o.sha3_256(message, size, digest);
    const auto d = digits_of(digest);
    std::array<std::uint8_t, 67 * 32> ends;
    std::memcpy(ends.data(), signature, ends.size());
    for (unsigned i = 0; i < 67; ++i) o.chain(ends.data() + 32 * i, kKeyTag, d[i], 15 - d[i]);
    std::uint8_t candidate[32];
    o.sha3_256(ends.data(), ends.size(), candidate);
    return std::memcmp(candidate, public_key, 32) == 0;
}

// ---------------------------------------------------------------------------
// Paired rounds

// One Versus row: `ops` operations per call on both sides.
void versus(benchmark::State& state, std::function<void()> openssl, std::function<void()> bnv,
            double ops) {
    std::array<std::uint8_t, 51> block{};
    std::array<std::uint8_t, 32> digest{};
    std::function<void()> yardstick = [&] {
        OpenSsl::get().sha3_256(block.data(), block.size(), digest.data());
        block[0] = digest[0];
    };
    bnv::bench::paired_rounds(state, openssl, bnv, ops, "openssl_ns", "bnv_ns", &yardstick);
    state.counters["core_GHz"] = bnv::bench::core_ghz();
}

// ---------------------------------------------------------------------------
// The rows

bnv::Bytes32 seed_of(std::uint8_t value) {
    bnv::Bytes32 seed;
    seed.fill(value);
    return seed;
}

// Independent chain steps on one thread: the 67 x 15 walk of a key.
void BM_Versus_ChainSteps(benchmark::State& state) {
    std::array<std::array<std::uint8_t, 32>, 67> a{};
    std::array<std::uint8_t, 67 * 32> b{};
    static const bnv::crypto::ChainTag tag(kKeyTag);
    versus(
        state,
        [&] {
            for (auto& x : a) OpenSsl::get().chain(x.data(), kKeyTag, 0, 15);
        },
        [&] { bnv::crypto::walk_chains(b, tag, 0, 15); }, 67 * 15);
}
BENCHMARK(BM_Versus_ChainSteps)->Iterations(21)->UseManualTime();

void BM_Versus_KeyPairFromSeed(benchmark::State& state) {
    const bnv::Bytes32 seed = seed_of(0x42);
    std::uint8_t pk[32];
    versus(
        state, [&] { openssl_key_generation(seed.data(), 32, "bnv_priv_chain_", 0, kKeyTag, pk); },
        [&] { benchmark::DoNotOptimize(bnv::QuantumKeyPair::from_seed(seed)); }, 1);
}
BENCHMARK(BM_Versus_KeyPairFromSeed)->Iterations(21)->UseManualTime();

// A Winternitz envelope over a 64-byte message.
struct SignedMessage {
    std::string message = "0xBNV_sender_0001:0xBNV_recipient_0002:1000.0:tx_mock_hash_001_";
    bnv::QuantumKeyPair key = bnv::QuantumKeyPair::from_seed(seed_of(9));
    bnv::AgileSignatureEnvelope envelope;
    SignedMessage() {
        const auto sig = key.sign(bnv::sha3_256(bnv::text_bytes(message))).value();
        envelope = {bnv::Bytes(key.public_key().begin(), key.public_key().end()),
                    bnv::Bytes(sig.begin(), sig.end()), bnv::QuantumSignatureSuite::Winternitz};
    }
};

void BM_Versus_WinternitzVerify(benchmark::State& state) {
    const SignedMessage s;
    const auto* msg = reinterpret_cast<const std::uint8_t*>(s.message.data());
    versus(
        state,
        [&] {
            benchmark::DoNotOptimize(openssl_verify(
                msg, s.message.size(), s.envelope.signature.data(), s.envelope.public_key.data()));
        },
        [&] { benchmark::DoNotOptimize(s.envelope.verify(bnv::text_bytes(s.message))); }, 1);
}
BENCHMARK(BM_Versus_WinternitzVerify)->Iterations(21)->UseManualTime();

// 64 Winternitz transactions: OpenSSL verifies each and hashes the tx hashes and
// signatures; the library also builds its state proof over the tx hashes.
void BM_Versus_AggregateBatch64(benchmark::State& state) {
    std::vector<bnv::BatchedTransaction> batch;
    std::vector<std::string> messages;
    for (std::uint8_t i = 0; i < 64; ++i) {
        const bnv::QuantumKeyPair key = bnv::QuantumKeyPair::from_seed(seed_of(i));
        bnv::BatchedTransaction tx{
            "tx_" + std::to_string(i), key.address(), "0xBNV_recipient", 1.5 * i, {}};
        messages.push_back(bnv::batch_transaction_message(tx));
        const auto sig = key.sign(bnv::sha3_256(bnv::text_bytes(messages.back()))).value();
        tx.envelope = {bnv::Bytes(key.public_key().begin(), key.public_key().end()),
                       bnv::Bytes(sig.begin(), sig.end()), bnv::QuantumSignatureSuite::Winternitz};
        batch.push_back(std::move(tx));
    }
    std::vector<std::uint8_t> hashed;
    versus(
        state,
        [&] {
            hashed.clear();
            for (std::size_t k = 0; k < batch.size(); ++k) {
                const auto& e = batch[k].envelope;
                const auto* m = reinterpret_cast<const std::uint8_t*>(messages[k].data());
                if (!openssl_verify(m, messages[k].size(), e.signature.data(), e.public_key.data()))
                    std::abort();
                hashed.insert(hashed.end(), batch[k].tx_hash.begin(), batch[k].tx_hash.end());
                hashed.insert(hashed.end(), e.signature.begin(), e.signature.end());
            }
            std::uint8_t out[32];
            OpenSsl::get().sha3_256(hashed.data(), hashed.size(), out);
        },
        [&] {
            auto proof = bnv::BatchSignatureAggregator::aggregate_batch(
                1, std::string(64, '0'), std::string(64, '1'), batch);
            if (!proof) std::abort();
            benchmark::DoNotOptimize(proof);
        },
        1);
}
BENCHMARK(BM_Versus_AggregateBatch64)->Iterations(21)->UseManualTime();

// The account tree of one epoch: epoch seed, 16 x 67 chain starts and walks, 16
// leaf keys and 15 nodes.
void BM_Versus_TreeCreate(benchmark::State& state) {
    bnv::Bytes64 master;
    for (std::size_t i = 0; i < master.size(); ++i)
        master[i] = static_cast<std::uint8_t>(7 * i + 1);
    versus(
        state,
        [&] {
            OpenSsl& o = OpenSsl::get();
            std::array<std::uint8_t, 64 + 16> input;
            std::memcpy(input.data(), master.data(), 64);
            const int label =
                std::snprintf(reinterpret_cast<char*>(input.data() + 64), 16, "bnv_epoch_%d", 1);
            std::uint8_t epoch_seed[64];
            o.shake256(input.data(), 64 + static_cast<std::size_t>(label), epoch_seed, 64);
            std::array<std::uint8_t, 16 * 32> level;
            for (unsigned q = 0; q < 16; ++q)
                openssl_key_generation(epoch_seed, 64, nullptr, q, kTreeTag, level.data() + 32 * q);
            for (std::size_t width = 16; width > 1; width /= 2)
                for (std::size_t j = 0; j < width / 2; ++j)
                    o.sha3_256(level.data() + 64 * j, 64, level.data() + 32 * j);
        },
        [&] {
            auto tree = bnv::AccountChainStatefulHashTree::create(master, 1, 0);
            benchmark::DoNotOptimize(tree.root());
        },
        1);
}
BENCHMARK(BM_Versus_TreeCreate)->Iterations(21)->UseManualTime();

// The beacon: 1,000 steps x <- SHA3-512(x || "bnv_vdf_step"), each needing the last.
void BM_Versus_BeaconStep(benchmark::State& state) {
    const bnv::PostQuantumVDF vdf{0};
    const std::string_view seed = "genesis_seed_entropy";
    std::array<std::uint8_t, 76> block{};
    std::memcpy(block.data() + 64, "bnv_vdf_step", 12);
    versus(
        state,
        [&] {
            OpenSsl& o = OpenSsl::get();
            o.sha3_512(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size(),
                       block.data());
            for (int i = 0; i < 1000; ++i) o.sha3_512(block.data(), block.size(), block.data());
        },
        [&] { benchmark::DoNotOptimize(vdf.evaluate(bnv::text_bytes(seed), 1000)); }, 1000);
}
BENCHMARK(BM_Versus_BeaconStep)->Iterations(21)->UseManualTime();

// The yardstick alone: SHA3-256 of 51 bytes, digest fetched once, context reused.
void BM_OpenSSL_Sha3_256_51Bytes(benchmark::State& state) {
    std::array<std::uint8_t, 51> msg{};
    std::array<std::uint8_t, 32> digest{};
    for (auto _ : state) {
        OpenSsl::get().sha3_256(msg.data(), msg.size(), digest.data());
        msg[0] = digest[0];
        benchmark::DoNotOptimize(msg);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenSSL_Sha3_256_51Bytes);

}  // namespace
