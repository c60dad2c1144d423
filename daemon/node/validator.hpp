#pragma once
// The validator: TendermintMachine driven by the peer network, a real clock and
// the chain store, with JSON-RPC over HTTP and the metrics.
//
// One thread (the one that calls run()) runs the network, the timers and the
// machine; every action the machine emits is performed there in order, so a
// SafetyRecord is stored (a synced write) before any vote that follows it leaves,
// and a finalized block is stored before the next event is handled. JSON-RPC
// handlers run on the HTTP server's threads: they read blocks from the store
// directly and post everything else to the validator's thread. A submitted
// transaction's signature is verified on the server's thread and a relayed one's
// on a checker thread, so the validator's thread only inserts it into the pool.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bnv/bft.hpp"
#include "bnv/ledger.hpp"
#include "bnv/ml_dsa.hpp"
#include "net/peer_network.hpp"
#include "node/log.hpp"
#include "node/options.hpp"

namespace bnv::node {

struct ValidatorConfig {
    ChainParams params;
    Genesis genesis;
    std::filesystem::path store_dir;
    net::PeerNetworkConfig network;  // chain id, listen address, peers, accepted keys
    Endpoint rpc;
    double rpc_rate = 50;
    bft::Timeouts timeouts;
};

// Reads the options' files into a configuration and the validator's key: the
// genesis (refused as make_genesis refuses it), the key (an owner-only ML-DSA-65
// key file of a validator of the genesis), the peers (validators of the genesis).
struct LoadedConfig {
    ValidatorConfig config;
    MlDsaSecretKey key;
};
[[nodiscard]] std::expected<LoadedConfig, std::string> load_config(const NodeOptions& options);

class Validator {
public:
    // Opens the store and resumes the chain from it: its head and state, the
    // stored vote record, and its blocks for peers that fall behind. Refused when
    // the store cannot be opened or holds another chain.
    [[nodiscard]] static std::expected<std::unique_ptr<Validator>, std::string> open(
        ValidatorConfig config, MlDsaSecretKey key, Log& log);

    Validator(const Validator&) = delete;
    Validator& operator=(const Validator&) = delete;
    ~Validator();

    // Binds the peer and JSON-RPC addresses and logs them
    // ("listening p2p=HOST:PORT rpc=HOST:PORT").
    [[nodiscard]] std::expected<void, std::string> start();
    // Runs the validator until stop() or SIGINT/SIGTERM; an error when it stopped
    // because it could not store what it must (it then signs nothing more).
    [[nodiscard]] std::expected<void, std::string> run();
    // Asks run() to return after the event in progress; any thread.
    void stop();

    struct Impl;

private:
    explicit Validator(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m;
};

}  // namespace bnv::node
