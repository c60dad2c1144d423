#pragma once
// Validators as real bnvd processes on 127.0.0.1, for the process-level tests
// (POSIX only): deterministic ML-DSA-65 validator and wallet keys, their key
// files in the tool's format, a genesis file with a fast beacon, free loopback
// ports, the processes (started, signalled, restarted on the same data folder),
// their logs, and a JSON-RPC client.
//
// A Cluster owns everything it makes: its destructor kills the processes that
// still run, reaps them and removes its temporary folder, so a failing test
// leaves nothing behind. Every wait takes a deadline and reports a miss as an
// error text instead of blocking.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bnv/bft.hpp"
#include "bnv/json.hpp"
#include "bnv/ledger.hpp"
#include "bnv/ml_dsa.hpp"

namespace bnv::process_test {

using Clock = std::chrono::steady_clock;
using json::Document;
using json::Json;

// A time limit for a wait: now plus `limit`.
[[nodiscard]] inline Clock::time_point deadline_in(Clock::duration limit) {
    return Clock::now() + limit;
}

// A folder under the system's temporary folder, removed with its content when
// the owner goes.
class TempFolder {
public:
    explicit TempFolder(std::string_view prefix);
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return m_path; }

private:
    std::filesystem::path m_path;
};

// Distinct loopback TCP ports below the ephemeral range that were free when
// asked (each was bound), released for the processes to take.
[[nodiscard]] std::vector<std::uint16_t> free_loopback_ports(std::size_t count);

// One child process, its standard output and error appended to `log`, standard
// input /dev/null. The destructor kills and reaps a process still running.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::filesystem::path& log);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    [[nodiscard]] pid_t pid() const noexcept { return m_pid; }
    void signal(int number) const;
    // The exit status (128 + signal number when a signal ended it), or nothing
    // when it still runs at `deadline`.
    [[nodiscard]] std::optional<int> wait(Clock::time_point deadline);
    [[nodiscard]] bool exited();

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// A JSON-RPC 2.0 answer: the HTTP status and the body's JSON (discarded when the
// body is no JSON).
struct RpcAnswer {
    int http_status = 0;
    std::string body;
    Document value;  // null when the body is not JSON
};

// JSON-RPC over HTTP POST / to 127.0.0.1:port, through cpp-httplib's client.
// A refusal for the client's rate (429) is retried until the deadline, since the
// tests poll the same node often.
class RpcClient {
public:
    explicit RpcClient(std::uint16_t port) : m_port(port) {}

    [[nodiscard]] std::uint16_t port() const noexcept { return m_port; }
    // POSTs `body` as it is; an error text when no HTTP answer came.
    [[nodiscard]] std::expected<RpcAnswer, std::string> post(const std::string& body) const;
    // GETs `path`: the HTTP status and body, or an error text.
    [[nodiscard]] std::expected<std::pair<int, std::string>, std::string> get(
        const std::string& path) const;
    // Calls `method` with `params` (an array) and gives its "result", or an error
    // text naming the transport failure or the answer's error object.
    [[nodiscard]] std::expected<Document, std::string> call(std::string_view method,
                                                            Json params = Json::array()) const;

private:
    std::uint16_t m_port;
};

// One "info finalized height=H hash=X txs=N" line of a log.
struct FinalizedLine {
    std::uint64_t height = 0;
    std::string hash;
    std::uint64_t txs = 0;
};

// The events of a log file so far: every line, the finalized lines, and the
// bound addresses of the last "info listening" line.
struct LogRead {
    std::vector<std::string> lines;
    std::vector<FinalizedLine> finalized;
    std::optional<std::uint16_t> p2p_port;
    std::optional<std::uint16_t> rpc_port;
};
[[nodiscard]] LogRead read_log(const std::filesystem::path& log);
// The value of `key=` in a log line, or nothing.
[[nodiscard]] std::optional<std::string> log_field(std::string_view line, std::string_view key);

// A deterministic ML-DSA-65 key: the seed is `role` and `index` in the first
// bytes, a fixed pattern after them. The cluster's validators and wallets have
// roles of their own; tests take recipients from kRecipientRole.
inline constexpr std::uint8_t kValidatorRole = 1;
inline constexpr std::uint8_t kWalletRole = 2;
inline constexpr std::uint8_t kRecipientRole = 3;
[[nodiscard]] MlDsaSecretKey test_key(std::uint8_t role, std::uint8_t index);
[[nodiscard]] std::string address_of(const MlDsaSecretKey& key);

struct Wallet {
    std::string address;
    MlDsaSecretKey key;
    std::uint64_t nonce = 0;  // the next transaction's
};

struct ClusterOptions {
    std::size_t validators = 4;
    std::size_t wallets = 2;
    std::uint64_t wallet_balance = 1'000'000 * kUnitsPerBnv;
    std::uint64_t stake = 20'000 * kUnitsPerBnv;
};

class Cluster {
public:
    explicit Cluster(ClusterOptions options = {});
    Cluster(const Cluster&) = delete;
    Cluster& operator=(const Cluster&) = delete;
    // Kills (SIGKILL) and reaps every process still running; on a failed test,
    // prints the end of each validator's logs first.
    ~Cluster();

    [[nodiscard]] std::size_t size() const noexcept { return m_nodes.size(); }
    [[nodiscard]] const ChainParams& params() const noexcept { return m_params; }
    [[nodiscard]] const Genesis& genesis() const noexcept { return m_genesis; }
    [[nodiscard]] const bft::ValidatorSet& validator_set() const noexcept { return m_set; }
    [[nodiscard]] const std::string& validator_address(std::size_t node) const;
    [[nodiscard]] std::vector<Wallet>& wallets() noexcept { return m_wallets; }
    [[nodiscard]] const std::filesystem::path& data_dir(std::size_t node) const;
    [[nodiscard]] std::uint16_t p2p_port(std::size_t node) const;
    [[nodiscard]] const std::filesystem::path& genesis_file() const noexcept {
        return m_genesis_file;
    }
    [[nodiscard]] const std::filesystem::path& key_file(std::size_t node) const;
    // A file for a test's own use in the cluster's folder (removed with it).
    [[nodiscard]] std::filesystem::path scratch(std::string_view name) const {
        return m_folder.path() / name;
    }

    // Starts validator `node` (not running) on its data folder, its ports and
    // every other validator as a peer; its log is a new file per start.
    void start(std::size_t node);
    void start_all();
    [[nodiscard]] bool running(std::size_t node);
    void signal(std::size_t node, int number);
    // Waits for the process to end: its exit status, or an error at the deadline.
    [[nodiscard]] std::expected<int, std::string> wait_exit(std::size_t node,
                                                            Clock::time_point deadline);
    // Waits for the "info listening" line of the current start and then for an
    // answer to bnv_status; an error text (with the log's end) otherwise.
    [[nodiscard]] std::expected<void, std::string> wait_ready(std::size_t node,
                                                              Clock::time_point deadline);
    [[nodiscard]] std::expected<void, std::string> wait_all_ready(Clock::time_point deadline);

    // The RPC client of the current start (after wait_ready).
    [[nodiscard]] const RpcClient& rpc(std::size_t node) const;
    // Every log file of `node`, oldest start first, read now.
    [[nodiscard]] std::vector<LogRead> logs(std::size_t node) const;
    // The finalized lines of every start of `node`, in order.
    [[nodiscard]] std::vector<FinalizedLine> finalized(std::size_t node) const;

    // bnv_status "height".
    [[nodiscard]] std::expected<std::uint64_t, std::string> height(std::size_t node) const;
    // Waits until bnv_status of `node` reports at least `height`.
    [[nodiscard]] std::expected<std::uint64_t, std::string> wait_height(
        std::size_t node, std::uint64_t height, Clock::time_point deadline) const;

    // A signed transfer of `amount` from wallet `from` to `recipient` with the
    // wallet's next nonce (which advances) and a fee of twice the minimum at
    // `base_fee`, as the hex that bnv_sendTransaction takes.
    [[nodiscard]] std::string signed_transfer(std::size_t from, const std::string& recipient,
                                              std::uint64_t amount, std::uint64_t base_fee,
                                              Transaction* out = nullptr);

private:
    struct Node {
        std::string address;
        std::filesystem::path key_file;
        std::filesystem::path data_dir;
        std::uint16_t p2p_port = 0;
        std::vector<std::filesystem::path> log_files;
        std::unique_ptr<ChildProcess> process;
        std::optional<RpcClient> rpc;
    };

    void dump_logs() const;

    TempFolder m_folder;
    ChainParams m_params;
    Genesis m_genesis;
    bft::ValidatorSet m_set;
    std::filesystem::path m_genesis_file;
    std::vector<Node> m_nodes;
    std::vector<Wallet> m_wallets;
};

// Fetched through bnv_getBlock: the block, its certificate and the hash the node
// gave.
struct FetchedBlock {
    std::string hash;
    Block block;
    bft::QuorumCertificate certificate;
};
[[nodiscard]] std::expected<std::optional<FetchedBlock>, std::string> get_block(
    const RpcClient& rpc, std::uint64_t height);

}  // namespace bnv::process_test
