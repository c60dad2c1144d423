// OpenSSL's SHA-3 measured in the same run, as a reference point for the
// library's own figures. Only this benchmark links OpenSSL.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

void BM_OpenSSL_Sha3_256_51Bytes(benchmark::State& state) {
    std::array<std::uint8_t, 51> msg{};
    std::array<std::uint8_t, 32> digest{};
    const EVP_MD* md = EVP_sha3_256();
    for (auto _ : state) {
        EVP_Digest(msg.data(), msg.size(), digest.data(), nullptr, md, nullptr);
        msg[0] = digest[0];
        benchmark::DoNotOptimize(msg);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenSSL_Sha3_256_51Bytes);

// The yardstick for speed ratios: the digest fetched once (EVP_MD_fetch) and one
// context reused, as OpenSSL's own applications hash. EVP_sha3_256() in the form
// above looks the provider up on every call, which costs about as much again.
void BM_OpenSSL_Sha3_256_51Bytes_Fetched(benchmark::State& state) {
    std::array<std::uint8_t, 51> msg{};
    std::array<std::uint8_t, 32> digest{};
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA3-256", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        EVP_DigestInit_ex2(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, msg.data(), msg.size());
        EVP_DigestFinal_ex(ctx, digest.data(), nullptr);
        msg[0] = digest[0];
        benchmark::DoNotOptimize(msg);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenSSL_Sha3_256_51Bytes_Fetched);

// A reused context, the fastest way through the EVP interface.
void BM_OpenSSL_Sha3_256_51Bytes_ReusedContext(benchmark::State& state) {
    std::array<std::uint8_t, 51> msg{};
    std::array<std::uint8_t, 32> digest{};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const EVP_MD* md = EVP_sha3_256();
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, msg.data(), msg.size());
        EVP_DigestFinal_ex(ctx, digest.data(), nullptr);
        msg[0] = digest[0];
        benchmark::DoNotOptimize(msg);
    }
    EVP_MD_CTX_free(ctx);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenSSL_Sha3_256_51Bytes_ReusedContext);

void BM_OpenSSL_Sha3_256_Long(benchmark::State& state) {
    const std::vector<std::uint8_t> msg(static_cast<std::size_t>(state.range(0)), 0xA5);
    std::array<std::uint8_t, 32> digest{};
    for (auto _ : state) {
        EVP_Digest(msg.data(), msg.size(), digest.data(), nullptr, EVP_sha3_256(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenSSL_Sha3_256_Long)->Arg(1 << 20);

// The beacon's chain: 1000 SHA3-512 steps over 64 + 12 bytes each.
void BM_OpenSSL_Sha3_512_Chain(benchmark::State& state) {
    std::array<std::uint8_t, 76> msg{};
    const std::uint8_t tag[12] = {'b', 'n', 'v', '_', 'v', 'd', 'f', '_', 's', 't', 'e', 'p'};
    std::copy(std::begin(tag), std::end(tag), msg.begin() + 64);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const EVP_MD* md = EVP_sha3_512();
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            EVP_DigestInit_ex(ctx, md, nullptr);
            EVP_DigestUpdate(ctx, msg.data(), msg.size());
            EVP_DigestFinal_ex(ctx, msg.data(), nullptr);
        }
        benchmark::DoNotOptimize(msg);
    }
    EVP_MD_CTX_free(ctx);
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_OpenSSL_Sha3_512_Chain);

}  // namespace
