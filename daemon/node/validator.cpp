/*
 * Turns options into a running validator in steps that depend on their order: load_config reads
 * the files and checks the key and peers against the genesis, open rebuilds the chain and the
 * consensus machine from the store, and start binds the sockets and queues the machine's first
 * event. run then gives its thread to the io_context, which works through what was queued until a
 * signal, stop or a storage failure ends it. From open onward the methods share one Impl, whose
 * stored_state and stored_head start at the genesis or the stored head and advance with each
 * commit.
 */
#include "node/validator.hpp"

#include <asio.hpp>
#include <atomic>
#include <charconv>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "bnv/bft_ledger.hpp"
#include "bnv/consensus.hpp"
#include "bnv/hex.hpp"
#include "bnv/json_bft.hpp"
#include "bnv/json_ledger.hpp"
#include "bnv/thread_pool.hpp"
#include "cli/command_line.hpp"
#include "cli/secret_text.hpp"
#include "node/validator_impl.hpp"
#include "rpc/http_server.hpp"
#include "rpc/metrics.hpp"
#include "store/chain_store.hpp"

namespace bnv::node {

namespace {

constexpr std::string_view kKeyLabel = "ML-DSA-65-secret-key";
// A genesis file larger than this is refused before it is read.
constexpr std::uintmax_t kMaxGenesisFile = 64u << 20;

std::string endpoint_text(std::string_view host, std::uint16_t port) {
    const bool v6 = host.find(':') != std::string_view::npos;
    return (v6 ? "[" : "") + std::string(host) + (v6 ? "]:" : ":") + number(port);
}

// The size is checked before the file is opened, and a file of exactly `limit` bytes still passes.
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path,
                                                       std::uintmax_t limit) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) return std::unexpected("cannot read " + path.string() + ": " + error.message());
    if (size > limit) return std::unexpected(path.string() + " is too large");
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A failed open leaves failbit on `in` without eofbit. An empty file sets failbit on `text`
    // alone, so it is returned as an empty string and left to the caller's parser.
    if (!in && !in.eof()) return std::unexpected("cannot read " + path.string());
    return std::move(text).str();
}

}  // namespace

std::expected<LoadedConfig, std::string> load_config(const NodeOptions& options) {
    auto text = read_text_file(options.genesis, kMaxGenesisFile);
    if (!text) return std::unexpected(text.error());
    auto file = json::from_text<json::GenesisFile>(*text);
    if (!file) return std::unexpected("genesis " + options.genesis.string() + ": " + file.error());
    auto genesis = make_genesis(file->params, file->validators, file->accounts);
    if (!genesis)
        return std::unexpected("genesis " + options.genesis.string() + ": " + genesis.error());

    // Declared outside the try so that the key outlives `secret`, which is destroyed when the
    // block ends. This initial error is never reported: either from_bytes replaces it or the catch
    // returns.
    std::expected<MlDsaSecretKey, std::string> key = std::unexpected("");
    try {
        const Secret<> secret = cli::read_secret_file(options.key.string(), kKeyLabel, 0);
        key = MlDsaSecretKey::from_bytes(MlDsaParameterSet::MlDsa65, secret.view());
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
    if (!key) return std::unexpected("key " + options.key.string() + ": " + key.error());
    const auto address = address_for_key(QuantumSignatureSuite::MlDsa, key->public_key());
    const auto& validators = genesis->state.validators();
    if (!address || !validators.contains(*address))
        return std::unexpected("key " + options.key.string() +
                               ": not the key of a validator of the genesis");

    ValidatorConfig config;
    config.params = file->params;
    config.store_dir = options.data_dir.value_or(get_chain_data_dir()) / "store";
    config.rpc = options.rpc;
    config.rpc_rate = options.rpc_rate;
    // Only the commit timeout comes from the options; the others keep the defaults of
    // bft::Timeouts.
    config.timeouts.commit_ms = options.block_pause_ms;
    net::PeerNetworkConfig& network = config.network;
    network.chain_id = config.params.chain_id;
    network.listen_address = options.listen.host;
    network.listen_port = options.listen.port;
    // A peer option gives an address and an endpoint; the public key to expect there is taken from
    // the genesis. The list holds the peers to dial, a separate matter from who may dial in: with
    // four validators and two options, `peers` gets two entries and `accepted_keys` three.
    for (const PeerOption& peer : options.peers) {
        const auto found = validators.find(peer.address);
        if (found == validators.end())
            return std::unexpected("--peer " + peer.address + ": not a validator of the genesis");
        if (peer.address == *address)
            return std::unexpected("--peer " + peer.address + ": this validator itself");
        network.peers.push_back({peer.endpoint.host, peer.endpoint.port, found->second.public_key});
    }
    // Every other validator may dial in.
    for (const auto& [validator, info] : validators)
        if (validator != *address) network.accepted_keys.push_back(info.public_key);
    // Moved only now, because the loops above still read `validators`, which comes from this
    // genesis.
    config.genesis = std::move(*genesis);
    return LoadedConfig{std::move(config), std::move(*key)};
}

std::expected<std::unique_ptr<Validator>, std::string> Validator::open(ValidatorConfig config,
                                                                       MlDsaSecretKey key,
                                                                       Log& log) {
    auto store = store::ChainStore::open(config.store_dir);
    if (!store) return std::unexpected("store " + config.store_dir.string() + ": " + store.error());
    const auto address = address_for_key(QuantumSignatureSuite::MlDsa, key.public_key());
    if (!address) return std::unexpected("no address for the validator key");
    // A second copy of the key, since the machine takes `key` itself below and the network needs
    // one for its sessions.
    auto network_key = MlDsaSecretKey::from_bytes(MlDsaParameterSet::MlDsa65, key.bytes());
    if (!network_key) return std::unexpected(network_key.error());
    auto impl = std::make_unique<Impl>(std::move(config), log, std::move(*store), *address,
                                       std::move(*network_key));
    Impl& m = *impl;
    m.register_metrics();

    // The chain: from the genesis, or resumed from the stored head.
    const auto head = m.store.head();
    std::unique_ptr<bft::LedgerApp> app;
    if (head) {
        // Block 1 names the genesis as its parent, so its parent hash tells whether the store
        // belongs to this genesis. A block 1 that is absent or unreadable is refused with the same
        // message.
        auto first = m.store.block(1);
        if (!first || !*first || (*first)->header.parent_hash != m.config.genesis.header.hash())
            return std::unexpected("store " + m.config.store_dir.string() +
                                   " holds another chain than this genesis");
        auto state = m.store.state();
        if (!state) return std::unexpected("the store has a head but no state");
        // `*state` is used here before it is moved into stored_state; in the other order resume
        // would get a moved-from state.
        auto resumed = bft::LedgerApp::resume(m.config.params, *state, head->header, &m.pool);
        if (!resumed) return std::unexpected(resumed.error());
        app = std::move(*resumed);
        m.stored_state = std::move(*state);
        m.stored_head = head->header;
    } else {
        app = std::make_unique<bft::LedgerApp>(m.config.params, m.config.genesis, &m.pool);
        // With an empty store the genesis itself is the base to which commit applies the first
        // decided block.
        m.stored_state = m.config.genesis.state;
        m.stored_head = m.config.genesis.header;
    }
    // Taken before `app` is moved into the machine, which owns it from then on; the raw pointer is
    // valid only as long as the machine lives.
    m.app = app.get();

    // The machine is constructed with the stored vote record so that after a restart it does not
    // contradict votes it has already sent.
    auto record = m.store.safety_record();
    if (!record) return std::unexpected(record.error());
    m.machine = std::make_unique<bft::TendermintMachine>(
        m.address, std::move(key), std::move(app), m.config.timeouts, std::move(*record), &m.cache);
    // The stored blocks, for peers that fall behind.
    const std::uint64_t stored = head ? head->height : 0;
    for (std::uint64_t h = 1; h <= stored; ++h) {
        auto block = m.store.block(h);
        auto certificate = m.store.certificate(h);
        if (!block || !*block || !certificate || !*certificate)
            return std::unexpected("stored block " + number(h) + " cannot be read");
        m.machine->remember_decided(h, (*block)->encode(), bft::encode_certificate(**certificate));
    }

    // A peer's number is its position in peer_ids, so the index is read from the size before the
    // push. If this validator is the second of A, B, C and D, then A is 0, C is 1 and D is 2.
    // on_message maps a peer to its number and perform maps it back for a SendAction, so both
    // containers must stay in step.
    for (const auto& [validator, info] : m.config.genesis.state.validators()) {
        if (validator == m.address) continue;
        m.peer_index.emplace(net::peer_id_of(info.public_key),
                             static_cast<std::uint32_t>(m.peer_ids.size()));
        m.peer_ids.push_back(net::peer_id_of(info.public_key));
    }
    register_rpc_methods(m);
    return std::unique_ptr<Validator>(new Validator(std::move(impl)));
}

Validator::Validator(std::unique_ptr<Impl> impl) : m(std::move(impl)) {}

// The HTTP server goes first because its threads use the dispatcher and metrics held in Impl.
// After run() its thread is already joined and this stop returns at once.
Validator::~Validator() {
    if (m->http) m->http->stop();
    m->shut_down();
}

// Call once, between open and run, as it moves network_key away. JSON-RPC requests are accepted
// from here on, but whatever they post to the validator's thread waits until run().
std::expected<void, std::string> Validator::start() {
    Impl& n = *m;
    net::PeerNetworkEvents events;
    events.on_message = [&n](const net::PeerId& peer, ByteView message) {
        n.on_message(peer, message);
    };
    events.on_connected = [&n](const net::PeerId& peer) {
        n.peers_gauge->add(1);
        n.log.info("peer-connected", "peer=" + to_hex(ByteView(peer).first(4)));
    };
    events.on_disconnected = [&n](const net::PeerId& peer) {
        n.peers_gauge->add(-1);
        n.log.info("peer-disconnected", "peer=" + to_hex(ByteView(peer).first(4)));
    };
    events.on_log = [&n](std::string_view line) { n.log.info("network", line); };
    auto network = net::PeerNetwork::create(n.io, n.config.network, std::move(n.network_key),
                                            std::move(events));
    if (!network) return std::unexpected("peer network: " + network.error());
    n.network = std::move(*network);
    if (auto started = n.network->start(); !started)
        return std::unexpected("peer network: " + started.error());

    rpc::ServerConfig server;
    server.host = n.config.rpc.host;
    server.port = n.config.rpc.port;
    server.rate_per_second = n.config.rpc_rate;
    // A client's bucket starts full: at a rate of 50 it may send 100 requests at once, then 50 a
    // second.
    server.rate_burst = 2 * n.config.rpc_rate;
    n.http = std::make_unique<rpc::HttpServer>(
        n.dispatcher, server, [&n] { return n.metrics.render(); }, &n.metrics);
    auto rpc_port = n.http->start();
    if (!rpc_port) return std::unexpected("JSON-RPC: " + rpc_port.error());

    n.log.info("listening",
               "p2p=" + endpoint_text(n.config.network.listen_address, n.network->listen_port()) +
                   " rpc=" + endpoint_text(n.config.rpc.host, *rpc_port));
    // The height logged is the one to be decided next: a stored head at 41 gives 42.
    n.log.info("starting", "validator=" + n.address +
                               " height=" + number(n.stored_head.height + 1) +
                               " peers=" + number(n.config.network.peers.size()));
    n.wait_for_signals();
    // Posted rather than called, so that the machine's first actions are performed on run()'s
    // thread like all later ones.
    asio::post(n.io, [&n] { n.perform(n.timed([&] { return n.machine->start(); })); });
    return {};
}

std::expected<void, std::string> Validator::run() {
    m->io.run();
    // Stop serving before the validator's state goes away; handlers waiting on
    // the validator's thread give up as soon as `stopping` is set.
    m->stopping = true;
    if (m->http) m->http->stop();
    // fail() sets this on the thread that ran the io_context, which is this one, so no lock is
    // needed. After a signal or stop() it is empty and run succeeds.
    if (m->failure) return std::unexpected(*m->failure);
    return {};
}

// Posting makes the shutdown run between events on the validator's thread. A call made before
// run() stays queued and ends run() once it is reached.
void Validator::stop() {
    asio::post(m->io, [impl = m.get()] { impl->shut_down(); });
}

}  // namespace bnv::node
