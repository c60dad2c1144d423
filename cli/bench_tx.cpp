// bench tx: a load generator. Every transfer is signed before the first is sent,
// so signing never holds back the rate; the transfers then go out on their
// schedule (transfer i at i / rate seconds) from worker threads, each with its own
// connection, while the main thread follows the finalized blocks of the first
// node and notes when each transfer appears in one.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "bnv/json_ledger.hpp"
#include "bnv/ledger.hpp"
#include "cli/amount.hpp"
#include "cli/bench_keys.hpp"
#include "cli/rpc_commands.hpp"

namespace bnv::cli {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMaxRate = 100'000;
constexpr double kMaxDuration = 86'400;
// Every signed transfer is held in memory until it is sent.
constexpr std::uint64_t kMaxTransfers = 100'000;
constexpr std::size_t kMaxNodes = 64;
constexpr std::size_t kWorkersPerNode = 8;
constexpr std::uint64_t kDefaultMlDsaSenders = 100;
constexpr auto kWatchInterval = std::chrono::milliseconds(100);

// The checked options of one run. read_plan fills it and nothing changes it afterwards; Run keeps
// a reference to it, so it has to outlive the run.
struct Plan {
    std::vector<RpcEndpoint> nodes;
    RpcLimits limits;
    std::uint64_t rate = 0;
    double planned_seconds = 0;  // --duration
    std::uint64_t count = 0;     // transfers
    std::uint64_t senders = 0;   // senders used: first .. first + senders - 1
    std::uint64_t first = 0;
    BenchSuite suite = BenchSuite::MlDsa;
    std::string seed_text;
    std::string recipient;
    std::uint64_t amount = 1;
    // Empty when --fee is not given; run_bench_tx then works out a fee from the node's base fee.
    std::optional<std::uint64_t> fee;
    std::chrono::seconds finality_timeout{60};
};

// One transfer: signed before the run, then its fate.
struct Transfer {
    Bytes encoded;
    std::string hash;
    // Taken just before the RPC call, so the latency includes the request's own round trip.
    std::optional<Clock::time_point> submitted;
    bool accepted = false;
    // When the watcher saw the block, not when the block was made. It can be set before accepted
    // is, because a block may show up before the node's answer has been handled.
    std::optional<Clock::time_point> finalized;
};

// Empty parts are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty part. The
// result therefore has at least one element, which lets later code use nodes.front() without a
// check.
std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        // At the last part comma is npos, so the length is far too large and substr cuts it at the
        // end of the text.
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return parts;
        start = comma + 1;
    }
}

// Reads an amount in BNV and returns it in units. The fallback is returned without a range check,
// so callers must pass a valid one.
std::uint64_t units_option(const Invocation& in, std::string_view option, std::uint64_t fallback,
                           bool zero_allowed) {
    if (!in.has(option)) return fallback;
    const std::string text = in.required(option);
    const auto units = units_from_bnv_text(text);
    if (!units)
        throw UsageError(std::string(option) + ": " + units.error() + ", got " + quote_text(text));
    if ((*units == 0 && !zero_allowed) || *units > kMaxTransferUnits)
        throw UsageError(std::string(option) + ": at most 10000000 BNV" +
                         (zero_allowed ? "" : ", and above 0"));
    return *units;
}

Plan read_plan(const Invocation& in) {
    Plan plan;
    const std::vector<std::string> urls =
        split_list(in.text("--rpc").value_or(std::string(kDefaultRpcUrl)));
    if (urls.size() > kMaxNodes)
        throw UsageError("--rpc: at most " + std::to_string(kMaxNodes) + " nodes");
    for (const std::string& url : urls) plan.nodes.push_back(endpoint_of(url));
    plan.limits = limits_of(in);

    plan.rate = in.u64("--rate");
    if (plan.rate == 0 || plan.rate > kMaxRate)
        throw UsageError("--rate: from 1 to " + std::to_string(kMaxRate) + " transfers a second");
    const double duration = in.finite_double("--duration");
    // Written as a negation so that a NaN would fail the test too.
    if (!(duration > 0) || duration > kMaxDuration)
        throw UsageError("--duration: above 0 and at most 86400 seconds");
    plan.planned_seconds = duration;
    // Rounded up, so a part of a transfer counts as a whole one: a rate of 3 for 0.5 seconds gives
    // 1.5, hence 2 transfers. The limit is checked on the double, before the cast to an integer.
    const double count = std::ceil(static_cast<double>(plan.rate) * duration);
    if (count > static_cast<double>(kMaxTransfers))
        throw UsageError("--rate x --duration: at most " + std::to_string(kMaxTransfers) +
                         " transfers in a run");
    plan.count = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(count));

    const auto suite = bench_suite_named(in.required("--suite"));
    if (!suite)
        throw UsageError("--suite: expected mldsa or winternitz, got " +
                         quote_text(*in.text("--suite")));
    plan.suite = *suite;
    plan.seed_text = in.required("--seed-text");
    // A Winternitz key signs once, so its default is one account per transfer; ML-DSA accounts can
    // be reused and default to a fixed number.
    const std::uint64_t accounts =
        in.optional_u64("--accounts")
            .value_or(plan.suite == BenchSuite::Winternitz ? plan.count : kDefaultMlDsaSenders);
    if (accounts == 0 || accounts > kMaxBenchSenders)
        throw UsageError("--accounts: from 1 to " + std::to_string(kMaxBenchSenders));
    if (plan.suite == BenchSuite::Winternitz && accounts < plan.count)
        throw UsageError("--accounts: a winternitz sender sends once, so " +
                         std::to_string(plan.count) + " transfers need as many senders");
    // With more accounts than transfers the surplus is never used: 100 accounts and 10 transfers
    // leave 10 senders. This also gives each sender at least one transfer.
    plan.senders = std::min(accounts, plan.count);
    plan.first = in.optional_u64("--first-account").value_or(0);
    // Compared by subtraction, so a huge --first-account cannot wrap around; accounts is already
    // known to be no larger than the maximum. With 100 accounts the highest first index is 999900.
    // The check uses the accounts asked for, even if fewer of them send.
    if (plan.first > kMaxBenchSenders - accounts)
        throw UsageError("--first-account: the senders' indices stop at " +
                         std::to_string(kMaxBenchSenders - 1));

    if (in.has("--to")) {
        plan.recipient = in.required("--to");
        if (!is_canonical_address(plan.recipient))
            throw UsageError("--to: " + quote_text(plan.recipient) +
                             " is no address in its EIP-55 form");
    } else {
        plan.recipient = bench_sink_address(plan.seed_text);
    }
    plan.amount = units_option(in, "--amount", 1, false);
    if (in.has("--fee")) plan.fee = units_option(in, "--fee", 0, true);
    const std::uint64_t timeout = in.optional_u64("--finality-timeout").value_or(60);
    if (timeout == 0 || timeout > 86'400)
        throw UsageError("--finality-timeout: from 1 to 86400 seconds");
    plan.finality_timeout = std::chrono::seconds(timeout);
    return plan;
}

// hardware_concurrency may return 0 when the number is unknown, and a thread count of 0 would mean
// no work done and a loop stride of 0.
unsigned thread_count() { return std::max(1u, std::thread::hardware_concurrency()); }

// Runs `work(t)` for t in 0..threads-1 on threads of their own; the first
// exception any of them throws is thrown again here once all have ended.
template <typename Work>
void in_parallel(std::size_t threads, Work work) {
    std::mutex mutex;
    std::exception_ptr first_error;
    {
        // The pool lives in an inner block because the jthread destructors join there. After the
        // block no thread is running, so first_error can be read without the lock and the captured
        // references are no longer in use.
        std::vector<std::jthread> pool;
        for (std::size_t t = 0; t < threads; ++t) {
            // t is captured by value because the loop goes on changing it while the threads start.
            // The work object is shared by all threads and must bear being called at the same
            // time.
            pool.emplace_back([&, t] {
                try {
                    work(t);
                } catch (...) {
                    // An exception leaving a thread's function would end the program, so it is
                    // kept here instead. The other threads are not stopped; they finish their
                    // share first.
                    const std::lock_guard lock(mutex);
                    if (!first_error) first_error = std::current_exception();
                }
            });
        }
    }
    if (first_error) std::rethrow_exception(first_error);
}

// The transfers, signed: transfer i is sent by sender i mod senders, whose
// transfers take its nonces in turn from `nonces` on.
std::vector<Transfer> sign_transfers(const Plan& plan, const std::string& chain_id,
                                     std::uint64_t fee, const std::vector<std::uint64_t>& nonces) {
    // Sized in full up front: the threads write to different elements and the vector never
    // reallocates, so no lock is needed.
    std::vector<Transfer> transfers(static_cast<std::size_t>(plan.count));
    const std::size_t threads = std::min<std::size_t>(thread_count(), plan.senders);
    in_parallel(threads, [&](std::size_t t) {
        // The threads share out senders, not transfers, so each key is derived by one thread and
        // one sender's transfers are signed in turn. With 4 threads and 10 senders, thread 1 takes
        // senders 1, 5 and 9.
        for (std::uint64_t s = t; s < plan.senders; s += threads) {
            const BenchSender sender =
                BenchSender::derive(plan.suite, plan.seed_text, plan.first + s);
            // k counts this sender's own transfers. With 4 senders and 10 transfers, sender 1
            // signs transfers 1, 5 and 9 with k = 0, 1 and 2, so from a starting nonce of 7 they
            // carry 7, 8 and 9.
            for (std::uint64_t i = s, k = 0; i < plan.count; i += plan.senders, ++k) {
                Transaction tx;
                tx.kind = TransactionKind::Transfer;
                tx.recipient = plan.recipient;
                tx.amount = plan.amount;
                tx.fee = fee;
                tx.nonce = nonces[s] + k;
                auto signed_tx = sender.sign(std::move(tx), chain_id);
                // Thrown inside a worker thread; in_parallel passes it on to the caller, so one
                // failed signature stops the run before anything is sent.
                if (!signed_tx) throw OperationError(quote_text(signed_tx.error()));
                Transfer& transfer = transfers[static_cast<std::size_t>(i)];
                transfer.encoded = signed_tx->encode();
                // The chain id enters the hash, so it must be the one signed for; the watcher
                // finds the transfer in blocks by this hash.
                transfer.hash = signed_tx->tx_hash(chain_id);
            }
        }
    });
    return transfers;
}

// Nearest-rank percentile of values that are already sorted in ascending order. For 5 values and a
// share of 0.50 the rank is ceil(2.5) = 3, which is element 2. The result is always a measured
// value, never an interpolation, and 0 when there are none.
double percentile(const std::vector<double>& sorted, double share) {
    if (sorted.empty()) return 0;
    const auto rank =
        static_cast<std::size_t>(std::ceil(share * static_cast<double>(sorted.size())));
    // The clamp keeps the rank from 1 to the size, so the subtraction cannot go below element 0 or
    // the index past the end.
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

double milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Rounded to a thousandth, so the report reads cleanly.
double rounded(double value) { return std::round(value * 1000) / 1000; }

// One load run, meant to be used once: go starts the sending workers, watches the chain on the
// calling thread and returns the report. Workers and watcher meet only in the transfers' fates and
// the counters, under m_mutex. The plan, the hash index and the start time are fixed before the
// threads start and are read without it.
class Run {
public:
    Run(const Plan& plan, std::string chain_id, std::vector<Transfer> transfers)
        : m_plan(plan), m_chain_id(std::move(chain_id)), m_transfers(std::move(transfers)) {
        for (std::size_t i = 0; i < m_transfers.size(); ++i) m_by_hash[m_transfers[i].hash] = i;
    }

    json::Json go(std::uint64_t start_height) {
        // No more workers than senders, since a sender belongs to one worker and any further
        // worker would have nothing to send. With 2 nodes, 100 senders give 16 workers and 10
        // senders give 10.
        const std::size_t workers =
            std::min<std::size_t>(m_plan.senders, kWorkersPerNode * m_plan.nodes.size());
        // Set before any worker exists, because they all compute their due times from it without a
        // lock.
        m_start = Clock::now();
        {
            std::vector<std::jthread> pool;
            for (std::size_t w = 0; w < workers; ++w)
                pool.emplace_back([this, w, workers] { send(w, workers); });
            // Runs inside the pool's block. It returns normally only once every worker has
            // reported itself done, and the block's end then joins them, so report can read
            // everything without the lock.
            watch(start_height, workers);
        }
        return report();
    }

private:
    // Worker w sends the transfers of the senders s with s mod workers == w, in
    // order, each at its time, to node w mod nodes.
    void send(std::size_t w, std::size_t workers) {
        RpcClient client(m_plan.nodes[w % m_plan.nodes.size()], m_plan.limits);
        const double per_transfer = 1.0 / static_cast<double>(m_plan.rate);
        for (std::uint64_t i = 0; i < m_plan.count; ++i) {
            // The choice goes by sender and not by transfer, so one worker sends all of a sender's
            // transfers and their nonces go out in ascending order. With 100 senders and 8
            // workers, transfer 109 belongs to sender 9 and so to worker 1.
            if ((i % m_plan.senders) % workers != w) continue;
            // Counted from the start of the run and not from the previous send, so delays do not
            // add up: at a rate of 50, transfer 100 is due at 2 seconds however long the earlier
            // calls took.
            const auto due =
                m_start + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(static_cast<double>(i) * per_transfer));
            // A time already past returns at once, so a worker held up by slow answers sends its
            // overdue transfers without a pause until it has caught up.
            std::this_thread::sleep_until(due);
            Transfer& transfer = m_transfers[static_cast<std::size_t>(i)];
            json::Json params = json::Json::array();
            params.push_back(to_hex(transfer.encoded));
            {
                const std::lock_guard lock(m_mutex);
                transfer.submitted = Clock::now();
            }
            // Called without the lock; holding it over the network would make the other workers
            // and the watcher wait for this answer.
            auto answer = client.call("bnv_sendTransaction", params);
            const std::lock_guard lock(m_mutex);
            // The time of the answer, not of the sending. The finality timeout and send_seconds
            // are both measured to or from it.
            m_last_submission = Clock::now();
            ++m_sent;
            if (answer) {
                transfer.accepted = true;
                ++m_accepted;
            } else {
                // A refusal does not stop the worker: the sender's later transfers are still sent,
                // and only the first refusal's text is kept for the report.
                ++m_refused;
                if (m_first_refusal.empty()) m_first_refusal = answer.error().text;
            }
        }
        const std::lock_guard lock(m_mutex);
        // Counted after the worker's last update of the shared state, so once the count is full
        // the watcher sees every transfer's final answer.
        ++m_workers_done;
    }

    // Follows the finalized blocks from start_height on until every accepted
    // transfer is in one, or the finality timeout has passed since the last
    // submission.
    void watch(std::uint64_t height, std::size_t workers) {
        RpcClient client(m_plan.nodes.front(), m_plan.limits);
        while (true) {
            try {
                const NodeStatus status = node_status(client);
                // height is the last block dealt with and moves on only after a block has been
                // read in full. A break or an exception leaves it where it was, so the next round
                // asks for the same block again and none is skipped.
                for (; height < status.height; ++height) {
                    json::Json params = json::Json::array();
                    params.push_back(height + 1);
                    params.push_back(false);  // the transactions' hashes, not the transactions
                    const json::Document found = client.call_or_throw("bnv_getBlock", params);
                    // The node reported this height but has no block to give for it yet; the next
                    // round tries again.
                    if (found.is_null()) break;
                    const auto hashes =
                        result_member<std::vector<std::string>>(found, "bnv_getBlock", "tx_hashes");
                    // One time for the whole block. It can lie behind the actual finality by the
                    // polling interval and the calls in between, which sets how fine the latencies
                    // are.
                    const auto seen = Clock::now();
                    const std::lock_guard lock(m_mutex);
                    for (const std::string& hash : hashes) {
                        const auto it = m_by_hash.find(hash);
                        // Blocks may also hold transactions that are not part of this run.
                        if (it == m_by_hash.end()) continue;
                        Transfer& transfer = m_transfers[it->second];
                        // The first sighting counts; a later one must not lengthen the latency.
                        if (!transfer.finalized) {
                            transfer.finalized = seen;
                            m_last_finalized = seen;
                        }
                    }
                }
            } catch (const OperationError& error) {
                // A failed query is counted and the watch goes on, so a node that fails for a
                // moment does not end the run.
                const std::lock_guard lock(m_mutex);
                ++m_watch_errors;
                if (m_first_watch_error.empty()) m_first_watch_error = error.what();
            }
            {
                const std::lock_guard lock(m_mutex);
                // Until all workers are done, more transfers may still be accepted and
                // m_last_submission may still move, so neither test below would mean anything yet.
                if (m_workers_done == workers) {
                    const bool waiting =
                        std::any_of(m_transfers.begin(), m_transfers.end(),
                                    [](const Transfer& t) { return t.accepted && !t.finalized; });
                    // Refused transfers are not waited for, so a run with nothing accepted ends
                    // here at once. Otherwise the timeout runs from the last answer, not from the
                    // start of the run.
                    if (!waiting || Clock::now() >= m_last_submission + m_plan.finality_timeout)
                        return;
                }
            }
            std::this_thread::sleep_for(kWatchInterval);
        }
    }

    json::Json report() const {
        std::vector<double> latencies;
        for (const Transfer& transfer : m_transfers) {
            // Accepted transfers that no block showed before the timeout have no latency; they are
            // left out of the percentiles and show up as the gap between accepted and finalized.
            if (transfer.accepted && transfer.finalized && transfer.submitted)
                latencies.push_back(
                    std::max(0.0, milliseconds(*transfer.finalized - *transfer.submitted)));
        }
        std::sort(latencies.begin(), latencies.end());
        const auto finalized = static_cast<std::uint64_t>(
            std::count_if(m_transfers.begin(), m_transfers.end(),
                          [](const Transfer& t) { return t.accepted && t.finalized; }));
        // If no transfer was seen in a block, m_last_finalized still has its default value and
        // this window means nothing; the rate below tests for that case and gives 0.
        const double window = milliseconds(m_last_finalized - m_start) / 1000;
        json::Json out = json::Json::object();
        out["suite"] = std::string(bench_suite_name(m_plan.suite));
        out["rate"] = m_plan.rate;
        out["planned_seconds"] = rounded(m_plan.planned_seconds);
        out["sent"] = m_sent;
        out["accepted"] = m_accepted;
        out["refused"] = m_refused;
        out["finalized"] = finalized;
        out["send_seconds"] = rounded(milliseconds(m_last_submission - m_start) / 1000);
        out["finalized_per_second"] =
            finalized == 0 || window <= 0 ? 0.0 : rounded(static_cast<double>(finalized) / window);
        json::Json latency = json::Json::object();
        latency["p50"] = rounded(percentile(latencies, 0.50));
        latency["p99"] = rounded(percentile(latencies, 0.99));
        out["latency_ms"] = latency;
        // Present in every report and null without a refusal, whereas first_watch_error is left
        // out when there was none.
        out["first_refusal"] = m_first_refusal.empty() ? json::Json() : json::Json(m_first_refusal);
        out["watch_errors"] = m_watch_errors;
        if (!m_first_watch_error.empty()) out["first_watch_error"] = m_first_watch_error;
        return out;
    }

    // Held by reference, so the caller's plan must live as long as this object.
    const Plan& m_plan;
    std::string m_chain_id;
    std::vector<Transfer> m_transfers;
    // Hash to position in m_transfers. Filled by the constructor and only read afterwards; the
    // positions hold because the vector is never resized.
    std::unordered_map<std::string, std::size_t> m_by_hash;
    Clock::time_point m_start;

    std::mutex m_mutex;  // guards everything below and the transfers' fates
    std::size_t m_workers_done = 0;
    std::uint64_t m_sent = 0;
    std::uint64_t m_accepted = 0;
    std::uint64_t m_refused = 0;
    std::uint64_t m_watch_errors = 0;
    std::string m_first_refusal;
    std::string m_first_watch_error;
    Clock::time_point m_last_submission;
    Clock::time_point m_last_finalized;
};

}  // namespace

int run_bench_tx(Invocation& in, Output& out) {
    // All option errors come up here, before the first request to a node.
    const Plan plan = read_plan(in);

    RpcClient client(plan.nodes.front(), plan.limits);
    const NodeStatus status = node_status(client);
    // The transfers are signed for one chain id and spread over all the nodes, so a node on
    // another chain is an error before any signing starts.
    for (std::size_t i = 1; i < plan.nodes.size(); ++i) {
        RpcClient other(plan.nodes[i], plan.limits);
        const std::string chain_id = node_status(other).chain_id;
        if (chain_id != status.chain_id)
            throw OperationError(plan.nodes[i].url + " is on chain " + quote_text(chain_id) + ", " +
                                 plan.nodes.front().url + " on " + quote_text(status.chain_id));
    }
    std::uint64_t fee = 0;
    if (plan.fee) {
        fee = *plan.fee;
    } else {
        // Twice the least fee at the start, so a base fee that rises under the
        // load does not price the signed transfers out.
        const std::uint64_t least = status.base_fee * status.gas_per_transaction;
        // The product may wrap around in 64 bits, and dividing it back reveals that. The second
        // test keeps the doubled fee within the transfer limit. A base fee of 5 and 1000 gas give
        // a least fee of 5000 and a fee of 10000.
        if ((status.base_fee != 0 && least / status.base_fee != status.gas_per_transaction) ||
            least > kMaxTransferUnits / 2)
            throw OperationError("the node's base fee is too high for a default fee; give --fee");
        fee = 2 * least;
    }

    // A one-time sender has sent nothing (nonce 0) or cannot send; an ML-DSA
    // sender goes on from its nonce.
    std::vector<std::uint64_t> nonces(static_cast<std::size_t>(plan.senders), 0);
    if (plan.suite == BenchSuite::MlDsa) {
        std::vector<std::string> addresses(nonces.size());
        const std::size_t threads = std::min<std::size_t>(thread_count(), plan.senders);
        // Only the addresses are kept from this pass; sign_transfers derives the keys again, so
        // the secret keys of all senders are not held at once.
        in_parallel(threads, [&](std::size_t t) {
            for (std::size_t s = t; s < addresses.size(); s += threads)
                addresses[s] =
                    BenchSender::derive(plan.suite, plan.seed_text, plan.first + s).address();
        });
        for (std::size_t s = 0; s < addresses.size(); ++s)
            nonces[s] = node_nonce(client, addresses[s]);
    }

    std::vector<Transfer> transfers = sign_transfers(plan, status.chain_id, fee, nonces);
    Run run(plan, status.chain_id, std::move(transfers));
    // The height was read before signing, thus before the first submission, so no block that holds
    // one of the transfers lies below the watcher's starting point.
    out.json(run.go(status.height));
    return kExitSuccess;
}

}  // namespace bnv::cli
