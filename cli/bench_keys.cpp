/*
 * Derives the keys and addresses of a load test from a seed text, so equal inputs give equal
 * accounts on every run. BenchSender::derive hashes text and index into a seed, builds one key of
 * the chosen suite from it and stores the matching address; sign then uses whichever key is
 * present. The sink address takes a separate path with its own tag and involves no key.
 */
#include "cli/bench_keys.hpp"

#include <stdexcept>

#include "bnv/address.hpp"
#include "bnv/hash.hpp"
#include "bnv/hex.hpp"
#include "bnv/secret.hpp"

namespace bnv::cli {

namespace {

constexpr std::string_view kSenderTag = "bnv_bench_sender_v1";
constexpr std::string_view kSinkTag = "bnv_bench_sink_v1";

void update_be64(Sha3_256& hash, std::uint64_t value) {
    std::array<std::uint8_t, 8> bytes{};
    // Most significant byte first: for 258, i = 6 shifts by 8 and stores 1, i = 7 shifts by 0 and
    // stores 2, and the rest stay 0.
    for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
    hash.update(bytes);
}

Secret<32> sender_seed(std::string_view text, std::uint64_t index) {
    Sha3_256 hash;
    hash.update(text_bytes(kSenderTag));
    // The length goes in before the text, so the hash input marks where the text ends and the
    // index begins.
    update_be64(hash, text.size());
    hash.update(text_bytes(text));
    update_be64(hash, index);
    Bytes32 digest = hash.finish();
    Secret<32> seed{std::span<const std::uint8_t, 32>(digest)};
    // The digest is the seed itself in a plain array, so it is wiped as soon as the Secret has
    // been built from it.
    secure_wipe(digest);
    return seed;
}

}  // namespace

std::optional<BenchSuite> bench_suite_named(std::string_view name) {
    if (name == "mldsa") return BenchSuite::MlDsa;
    if (name == "winternitz") return BenchSuite::Winternitz;
    return std::nullopt;
}

std::string_view bench_suite_name(BenchSuite suite) {
    return suite == BenchSuite::MlDsa ? "mldsa" : "winternitz";
}

BenchSender BenchSender::derive(BenchSuite suite, std::string_view text, std::uint64_t index) {
    const Secret<32> seed = sender_seed(text, index);
    BenchSender sender;
    sender.m_suite = suite;
    if (suite == BenchSuite::Winternitz) {
        sender.m_one_time.emplace(QuantumKeyPair::from_seed(seed.view()));
        sender.m_address = sender.m_one_time->address();
        return sender;
    }
    auto key = MlDsaSecretKey::generate_with_randomness(MlDsaParameterSet::MlDsa65, seed.view());
    // A 32-byte seed and a known set: generation cannot refuse.
    if (!key) throw std::logic_error(key.error());
    sender.m_ml_dsa.emplace(*std::move(key));
    sender.m_address =
        *address_for_key(QuantumSignatureSuite::MlDsa, sender.m_ml_dsa->public_key());
    return sender;
}

std::expected<Transaction, std::string> BenchSender::sign(Transaction tx,
                                                          std::string_view chain_id) const {
    // derive fills exactly one of the two optionals, so a missing one-time key means that the
    // ML-DSA key is there.
    if (m_one_time) return sign_transaction(std::move(tx), chain_id, *m_one_time);
    return sign_transaction(std::move(tx), chain_id, *m_ml_dsa);
}

std::string bench_sink_address(std::string_view text) {
    Sha3_256 hash;
    hash.update(text_bytes(kSinkTag));
    hash.update(text_bytes(text));
    const Bytes32 digest = hash.finish();
    return to_eip55_address(to_hex(ByteView(digest).last(20)));
}

}  // namespace bnv::cli
