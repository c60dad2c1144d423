#pragma once
// The validator's inside, shared by its driver (validator.cpp) and its JSON-RPC
// methods (rpc_methods.cpp).

#include <asio.hpp>
#include <atomic>
#include <charconv>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "bnv/bft_ledger.hpp"
#include "bnv/hex.hpp"
#include "bnv/thread_pool.hpp"
#include "node/recent_checks.hpp"
#include "node/validator.hpp"
#include "rpc/http_server.hpp"
#include "rpc/json_rpc.hpp"
#include "rpc/metrics.hpp"
#include "store/chain_store.hpp"

namespace bnv::node {

inline std::string number(std::uint64_t value) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

// The state after `block`, applied to the state after its parent. The block was
// validated in full when the machine decided it (its signatures among them), so
// the transactions are applied without checking their signatures again; the
// state root is checked all the same.
inline std::expected<void, std::string> apply_decided(const ChainParams& params, LedgerState& state,
                                                      const Block& block) {
    for (const Transaction& tx : block.transactions)
        if (auto applied =
                apply_transaction(params, state, tx, block.header.base_fee, block.header.proposer);
            !applied)
            return std::unexpected(applied.error());
    if (state.state_root() != block.header.state_root)
        return std::unexpected("the state after the block does not match its state root");
    return {};
}

// Registers the JSON-RPC methods on the validator's dispatcher.
void register_rpc_methods(Validator::Impl& node);

// The stored blocks, from which the machine answers validators that fall behind
// (so that it keeps none in memory).
class StoredBlocks final : public bft::DecidedBlocks {
public:
    explicit StoredBlocks(const store::ChainStore& store) : m_store(store) {}
    [[nodiscard]] std::optional<std::pair<Bytes, Bytes>> decided(
        std::uint64_t height) const override {
        auto block = m_store.block(height);
        auto certificate = m_store.certificate(height);
        if (!block || !*block || !certificate || !*certificate) return std::nullopt;
        return std::pair{(*block)->encode(), bft::encode_certificate(**certificate)};
    }

private:
    const store::ChainStore& m_store;
};

struct Validator::Impl {
    ValidatorConfig config;
    Log& log;
    store::ChainStore store;
    StoredBlocks stored_blocks{store};
    std::string address;
    MlDsaSecretKey network_key;

    asio::io_context io;
    asio::signal_set signals{io, SIGINT, SIGTERM};
    ThreadPool pool{std::max(1u, std::thread::hardware_concurrency())};
    bft::SignatureCache cache;
    std::unique_ptr<bft::TendermintMachine> machine;
    bft::LedgerApp* app = nullptr;  // the machine's
    std::unique_ptr<net::PeerNetwork> network;
    // Peers as the machine numbers them: the other validators in address order.
    std::vector<net::PeerId> peer_ids;
    std::map<net::PeerId, std::uint32_t> peer_index;

    // The state and head after the last stored block, kept apart from the app's,
    // which may be a block further when the machine decides twice in one event.
    LedgerState stored_state;
    BlockHeader stored_head;

    rpc::Metrics metrics;
    rpc::Gauge* height_gauge = nullptr;
    rpc::Gauge* round_gauge = nullptr;
    rpc::Gauge* peers_gauge = nullptr;
    rpc::Gauge* mempool_gauge = nullptr;
    rpc::Counter* blocks_total = nullptr;
    rpc::Counter* transactions_total = nullptr;
    rpc::Counter* refused_total = nullptr;
    rpc::Counter* busy_microseconds = nullptr;

    rpc::Dispatcher dispatcher;
    std::unique_ptr<rpc::HttpServer> http;

    std::atomic<bool> stopping{false};
    std::optional<std::string> failure;

    // Signatures of submitted and relayed transactions are verified off the
    // validator's thread (JSON-RPC ones on the server's threads, relayed ones on
    // `checker`), which then only inserts them into the pool.
    RecentChecks recent_checks{4096};
    // Relayed transactions waiting for `checker`; past kMaxPendingTransactions
    // more are dropped (counted as refused), as a full pool would refuse them.
    std::atomic<std::size_t> relayed_waiting{0};
    // Last, so that it stops (and its thread joins) before anything it uses goes.
    asio::thread_pool checker{1};

    Impl(ValidatorConfig c, Log& l, store::ChainStore s, std::string a, MlDsaSecretKey k)
        : config(std::move(c)),
          log(l),
          store(std::move(s)),
          address(std::move(a)),
          network_key(std::move(k)) {}

    void register_metrics() {
        height_gauge = *metrics.gauge("bnv_height", "Height of the last finalized block");
        round_gauge = *metrics.gauge("bnv_round", "Consensus round at the next height");
        peers_gauge = *metrics.gauge("bnv_peers", "Validators with a peer session");
        mempool_gauge = *metrics.gauge("bnv_mempool_size", "Transactions waiting for a block");
        blocks_total = *metrics.counter("bnv_finalized_blocks_total", "Blocks finalized");
        transactions_total =
            *metrics.counter("bnv_finalized_transactions_total", "Transactions finalized");
        refused_total =
            *metrics.counter("bnv_refused_messages_total", "Peer messages refused by consensus");
        busy_microseconds = *metrics.counter(
            "bnv_consensus_busy_microseconds_total",
            "Time spent handling consensus events, signature and block verification included");
    }

    void update_gauges() {
        height_gauge->set(static_cast<std::int64_t>(stored_head.height));
        round_gauge->set(machine->round());
        mempool_gauge->set(static_cast<std::int64_t>(app->pending()));
    }

    // Stops signing for good: a validator that cannot store its votes or blocks
    // must not go on.
    void fail(std::string why) {
        log.error("stopping", "reason=\"" + why + "\"");
        if (!failure) failure = std::move(why);
        shut_down();
    }

    void shut_down() {
        stopping = true;
        signals.cancel();
        if (network) network->stop();
        io.stop();
    }

    void commit(const bft::CommitAction& action) {
        auto block = Block::decode(action.block);
        auto certificate = bft::decode_certificate(action.certificate);
        if (!block || !certificate) return fail("a decided block does not decode");
        if (auto applied = apply_decided(config.params, stored_state, *block); !applied)
            return fail("decided block " + number(action.height) + ": " + applied.error());
        if (auto written = store.commit_block(*block, *certificate, stored_state); !written)
            return fail("cannot store block " + number(action.height) + ": " + written.error());
        stored_head = block->header;
        blocks_total->add();
        transactions_total->add(block->transactions.size());
        log.info("finalized", "height=" + number(action.height) + " hash=" + to_hex(block->hash()) +
                                  " round=" + number(block->header.round) +
                                  " txs=" + number(block->transactions.size()));
    }

    void set_timer(const bft::SetTimerAction& action) {
        auto timer =
            std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(action.delay_ms));
        timer->async_wait([this, timer, fired = action.timer](const std::error_code& error) {
            if (error || stopping) return;
            perform(timed([&] { return machine->on_timer(fired); }));
        });
    }

    // Performs the machine's actions in order.
    void perform(const std::vector<bft::Action>& actions) {
        for (const bft::Action& action : actions) {
            if (stopping) return;
            if (const auto* persist = std::get_if<bft::PersistAction>(&action)) {
                auto record = bft::decode_safety_record(persist->record);
                if (!record) return fail("the machine's vote record does not decode");
                if (auto saved = store.save_safety_record(*record); !saved)
                    return fail("cannot store the vote record: " + saved.error());
            } else if (const auto* send = std::get_if<bft::SendAction>(&action)) {
                if (send->to < peer_ids.size()) network->send(peer_ids[send->to], send->message);
            } else if (const auto* broadcast = std::get_if<bft::BroadcastAction>(&action)) {
                network->broadcast(broadcast->message);
            } else if (const auto* timer = std::get_if<bft::SetTimerAction>(&action)) {
                set_timer(*timer);
            } else if (const auto* decided = std::get_if<bft::CommitAction>(&action)) {
                commit(*decided);
            }
        }
        update_gauges();
    }

    // Runs a machine call and counts the time it took.
    template <typename Call>
    std::invoke_result_t<Call> timed(Call call) {
        const auto begin = std::chrono::steady_clock::now();
        auto result = call();
        const auto spent = std::chrono::steady_clock::now() - begin;
        busy_microseconds->add(static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(spent).count()));
        return result;
    }

    // A transaction checked already, into the pool; sent on to the peers when
    // `relay` (a submission to this validator). The pool's refusal, if any.
    // For the validator's thread.
    std::optional<std::string> admit(bft::CheckedTransaction checked, ByteView relay) {
        auto added = app->submit_checked(std::move(checked));
        if (!added) return "transaction: " + added.error();
        if (!relay.empty()) {
            Bytes message;
            message.reserve(relay.size() + 1);
            message.push_back(static_cast<std::uint8_t>(bft::MessageTag::Transaction));
            message.insert(message.end(), relay.begin(), relay.end());
            network->gossip(std::move(message));
        }
        mempool_gauge->set(static_cast<std::int64_t>(app->pending()));
        return std::nullopt;
    }

    void refused(const net::PeerId& peer, const std::string& why) {
        refused_total->add();
        if (log.enabled(LogLevel::Debug))
            log.debug("refused",
                      "peer=" + to_hex(ByteView(peer).first(4)) + " reason=\"" + why + "\"");
    }

    // A transaction relayed by a peer: checked on `checker`, then admitted here.
    void on_relayed_transaction(const net::PeerId& peer, ByteView body) {
        if (relayed_waiting.load() >= bft::kMaxPendingTransactions)
            return refused(peer, "transaction: too many relayed transactions waiting");
        auto tx = Transaction::decode(body);
        if (!tx) return refused(peer, "transaction: " + tx.error());
        ++relayed_waiting;
        asio::post(checker, [this, peer, tx = std::move(*tx)]() mutable {
            auto checked = recent_checks.check(config.params, std::move(tx));
            --relayed_waiting;
            asio::post(io, [this, peer, checked = std::move(checked)]() mutable {
                if (stopping) return;
                if (!checked) return refused(peer, "transaction: " + checked.error());
                if (auto why = admit(std::move(*checked), {})) refused(peer, *why);
            });
        });
    }

    void on_message(const net::PeerId& peer, ByteView message) {
        if (stopping) return;
        const auto index = peer_index.find(peer);
        if (index == peer_index.end()) return;
        if (!message.empty() &&
            message[0] == static_cast<std::uint8_t>(bft::MessageTag::Transaction))
            return on_relayed_transaction(peer, message.subspan(1));
        auto actions = timed([&] { return machine->on_message(index->second, message); });
        if (!actions) return refused(peer, actions.error());
        perform(*actions);
    }

    // Runs `call` on the validator's thread and gives its result; nothing when the
    // validator stops or does not get to it within `limit` (it is busy with a
    // block). For JSON-RPC handlers, which run on the server's threads.
    template <typename Call>
    auto on_validator_thread(Call call, std::chrono::milliseconds limit = std::chrono::seconds(10))
        -> std::optional<decltype(call())> {
        using Result = decltype(call());
        if (stopping) return std::nullopt;
        auto promise = std::make_shared<std::promise<Result>>();
        auto future = promise->get_future();
        asio::post(io, [promise, call = std::move(call)]() mutable { promise->set_value(call()); });
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            if (stopping || std::chrono::steady_clock::now() > deadline) return std::nullopt;
        }
        return future.get();
    }

    void wait_for_signals() {
        signals.async_wait([this](const std::error_code& error, int) {
            if (error) return;
            log.info("stopping", "reason=signal");
            shut_down();
        });
    }
};

}  // namespace bnv::node
