#pragma once
// The senders of a load test, derived from a seed text so that the accounts a
// genesis funds (bench accounts) are the ones that later send (bench tx). Sender
// i's 32-byte seed is SHA3-256 of the tag "bnv_bench_sender_v1", the text's
// length (BE64), the text and i (BE64); an ML-DSA-65 key is generated from it
// (FIPS 204 key generation with that seed), or a one-time Winternitz key pair is
// made from it, which signs one transaction only.
//
// These keys are as secret as the seed text, which is meant for test chains.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "bnv/ledger.hpp"
#include "bnv/ml_dsa.hpp"
#include "bnv/quantum_key_pair.hpp"

namespace bnv::cli {

enum class BenchSuite { MlDsa, Winternitz };

// "mldsa" or "winternitz".
[[nodiscard]] std::optional<BenchSuite> bench_suite_named(std::string_view name);
[[nodiscard]] std::string_view bench_suite_name(BenchSuite suite);

// The most senders one seed text gives.
inline constexpr std::uint64_t kMaxBenchSenders = 1'000'000;

// One sender's key, move-only (its secrets are wiped when it goes).
class BenchSender {
public:
    [[nodiscard]] static BenchSender derive(BenchSuite suite, std::string_view text,
                                            std::uint64_t index);

    [[nodiscard]] BenchSuite suite() const noexcept { return m_suite; }
    [[nodiscard]] const std::string& address() const noexcept { return m_address; }
    // sign_transaction with this sender's key. A Winternitz sender signs once:
    // the caller gives it one transaction only.
    [[nodiscard]] std::expected<Transaction, std::string> sign(Transaction tx,
                                                               std::string_view chain_id) const;

private:
    BenchSender() = default;
    BenchSuite m_suite = BenchSuite::MlDsa;
    std::string m_address;
    std::optional<MlDsaSecretKey> m_ml_dsa;
    std::optional<QuantumKeyPair> m_one_time;
};

// The address the load test pays to unless told otherwise: the EIP-55 address of
// the last 20 bytes of SHA3-256("bnv_bench_sink_v1" || text). Nobody holds its key.
[[nodiscard]] std::string bench_sink_address(std::string_view text);

}  // namespace bnv::cli
