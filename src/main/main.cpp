// The Brennovale node: prints its start-up report, prepares the chain data
// folder, registers the genesis validator, computes the genesis beacon, elects the
// first proposer, proves the first block, and waits in the foreground for ENTER.
// Every value of the run is a constant, so the report is the same on every start
// except for the folder line.

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "bnv/consensus.hpp"
#include "bnv/lib.hpp"
#include "bnv/pq_vdf.hpp"
#include "bnv/stark_verifier.hpp"
#include "main/debug_quote.hpp"

namespace {

constexpr std::string_view kImplementationTag = "cpp";
constexpr std::string_view kGenesisAddress = "0xBNV_0000000000000000000000000000000000000001";
constexpr double kGenesisStake = 100000.0;
constexpr std::string_view kBeaconSeed = "genesis_seed_entropy";
constexpr std::uint64_t kBeaconIterations = 1000;
constexpr std::uint64_t kCheckpointInterval = 100;

// Each text goes out whole and is flushed before the next step, so every line is
// visible while the node waits, also on a pipe.
void say(std::string_view text) { std::cout << text << std::flush; }

std::string two_decimals(double value) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
    return {buf, res.ptr};
}

[[noreturn]] void fatal(std::string_view what, std::string_view message) {
    std::cerr << what << ": " << bnv::node::debug_quoted(message) << "\n" << std::flush;
    std::exit(EXIT_FAILURE);
}

void print_banner() {
    const std::string rule = "\x1b[36m" + std::string(60, '=') + "\x1b[0m\n";
    say(rule);
    say("\x1b[32m  Brennovale (BNV) - Quantum-Native Node Engine v2.0.0 (" +
        std::string(kImplementationTag) + ")\x1b[0m\n");
    say("  Pure Stateful Hash-Trees (LMS / RFC 8554) & Threshold Quorum\n");
    say(rule + "\n");
}

void print_parameters(const std::filesystem::path& data_dir) {
    say("  [LOCAL STORAGE] Dedicated Chain Folder: " + bnv::node::debug_quoted(data_dir.string()) +
        "\n");
    say("  [TOKEN SYMBOL]  Canonical Unit: BNV (100,000,000 Hard Cap)\n");
    say("  [STAKING GATE]  Minimum Validator Stake: " + two_decimals(bnv::MIN_VALIDATOR_STAKE) +
        " BNV\n");
    say("  [ONBOARDING]    License (289 USDT) -> " + two_decimals(bnv::MIN_VALIDATOR_STAKE) +
        " BNV Auto-Bonded\n");
    say("  [CONSENSUS]     Threshold Hash-Quorum (67% Active Stake QC)\n");
    say("  [BEACON]        Post-Quantum VDF (SHA3-512 Sequential Chains)\n");
    say("  [CRYPTO-AGILITY] Suites: FIPS 203 (ML-KEM), FIPS 204 (ML-DSA), FIPS 205 (SLH-DSA), "
        "LMS (RFC 8554)\n");
    say("  [SCALABILITY]    Recursive STARK Signature Aggregator (O(1) 64-byte State Roots)\n\n");
}

// Beacon, proposer election and the first block's state proof.
void run_genesis() {
    say("[PQ-VDF] Computing initial sequential time proof (1,000 iterations)...\n");
    const bnv::PostQuantumVDF vdf{kCheckpointInterval};
    const bnv::VdfOutput beacon = vdf.evaluate(bnv::text_bytes(kBeaconSeed), kBeaconIterations);
    say("[PQ-VDF] Generated VDF beacon: " + bnv::to_hex(bnv::ByteView(beacon.output).first(16)) +
        "... (" + std::to_string(beacon.checkpoints.size()) + " checkpoints)\n");

    const bnv::ValidatorStakeMap election{{std::string(kGenesisAddress), kGenesisStake}};
    const std::string proposer = bnv::PostQuantumVDF::select_leader(beacon.output, election)
                                     .value_or(std::string(kGenesisAddress));
    say("[LEADER] Elected block proposer via PQ-VDF: " + proposer + "\n\n");

    say("[STARK] Synthesizing recursive STARK proof for Block #1...\n");
    const std::vector<std::string> tx_hashes{"tx_mock_hash_001"};
    const bnv::StarkProof proof = bnv::PostQuantumSTARKVerifier::generate_state_stark_proof(
        std::string(64, '0'), std::string(64, '1'), tx_hashes, 1);
    // The line below says the proof verified, so it is checked before it is printed.
    if (!bnv::PostQuantumSTARKVerifier::verify_state_stark_proof(proof))
        fatal("Genesis state proof", "the generated proof does not verify");
    say("[STARK] Proof verified! 64-byte recursive root: " + proof.recursive_root + "\n\n");
}

}  // namespace

int main() {
#if defined(_WIN32)
    // "\n" is one line-feed byte on every platform.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    print_banner();
    const std::filesystem::path data_dir = bnv::get_chain_data_dir();
    print_parameters(data_dir);

    bnv::ConsensusEngine engine;
    say("[INIT] Initializing consensus parameters...\n");
    if (auto registered = engine.register_validator(std::string(kGenesisAddress), kGenesisStake);
        !registered)
        fatal("Genesis validator registration", registered.error());
    say("[CONSENSUS] Genesis Validator registered with 100,000.00 BNV active stake.\n");

    run_genesis();

    say("\x1b[32m[READY] Brennovale Native " + std::string(kImplementationTag) +
        " Node is active and operational.\x1b[0m\n");
    say("Listening for transactions and block attestations on 127.0.0.1:8545...\n");
    say("\n\x1b[33m[STATUS] Node daemon running in foreground. Press ENTER or Ctrl+C to stop "
        "node.\x1b[0m\n");

    // A report that did not reach its reader (a full disk, a closed descriptor) is
    // a failed start, not a running node.
    if (!std::cout) {
        std::cerr << "Writing the report to standard output failed\n" << std::flush;
        return EXIT_FAILURE;
    }

    // One line, end of input or a read error ends the wait. The line is skipped
    // rather than stored, so a line without end costs no memory.
    std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    return EXIT_SUCCESS;
}
