/*
 * Runs a network of validator processes on loopback and drives it from a test. Cluster's
 * constructor writes keys, folders and one genesis file; start launches a node as a ChildProcess
 * with a log of its own; wait_ready reads from that log which RPC port the node took and creates
 * its RpcClient. Calls that go through rpc, such as height and wait_height, therefore need start
 * and then wait_ready first, again after each restart. Waits and RPC calls report failure as an
 * error text, while setup that fails or calls out of order throw.
 */
#include "validator_cluster.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iostream>
#include <random>
#include <stdexcept>
#include <thread>

#include "bnv/hex.hpp"
#include "bnv/json_bft.hpp"
#include "bnv/json_ledger.hpp"
#include "bnv/secret.hpp"
#include "cli/secret_text.hpp"

namespace bnv::process_test {

namespace {

using namespace std::chrono_literals;

// How often the waits look again at a log or a node's status: well within a
// block's time, and 20 requests a second, well under the RPC server's
// per-client rate.
constexpr auto kPollPause = 50ms;

// The whole text has to be a decimal number: empty text, a sign, trailing characters as in "12a"
// or a value beyond 64 bits all give nullopt.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint16_t> port_of(std::string_view host_port) {
    // Searches from the right, so a host that itself contains colons still splits at the port.
    const auto colon = host_port.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto number = parse_number(host_port.substr(colon + 1));
    // Port 0 is refused too: it only asks the system to choose, so it is no port a client could
    // connect to.
    if (!number || *number == 0 || *number > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(*number);
}

// Folds both ways of ending into one number, as shells do: an exit status stays as it is, and
// death by a signal is 128 plus its number, so SIGKILL (9) gives 137.
int decoded_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

std::string tail(const std::vector<std::string>& lines, std::size_t count) {
    std::string text;
    // The comparison comes first because the sizes are unsigned and would wrap: of 30 lines with
    // count 25 it starts at index 5, of 10 lines at 0.
    const std::size_t first = lines.size() > count ? lines.size() - count : 0;
    for (std::size_t i = first; i < lines.size(); ++i) text += "    " + lines[i] + "\n";
    return text;
}

}  // namespace

// ---- folders and ports -------------------------------------------------------

TempFolder::TempFolder(std::string_view prefix) {
    // The X's are appended after the path is joined, so they end the name as mkdtemp requires; it
    // overwrites them with the folder's real suffix.
    std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempFolder::~TempFolder() {
    // Errors are dropped, because a destructor must not throw; at worst the folder stays.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::vector<std::uint16_t> free_loopback_ports(std::size_t count) {
    // Below the system's range of ephemeral ports, so that no port the validators
    // take with port 0 (their RPC) or for outgoing connections lands on a port
    // chosen here before its validator has bound it.
    unsigned low = 32768;
    unsigned high = 60999;
    // If the file cannot be opened, the reads leave both numbers at the defaults set above.
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    constexpr unsigned kFirst = 10000;
    // Asks for at least 1000 candidates; with the default range there are 32768 - 10000 = 22768.
    if (low < kFirst + 1000) throw std::runtime_error("no port range below the ephemeral ports");
    std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    std::vector<int> sockets;
    std::vector<std::uint16_t> ports;
    // A port already in use costs an attempt too. The limit stops the search on a crowded machine,
    // and the size check at the end then throws instead of giving fewer ports than asked.
    for (int attempt = 0; ports.size() < count && attempt < 1000; ++attempt) {
        // The upper end is excluded: with low = 32768 this gives 10000 to 32767.
        const auto port = static_cast<std::uint16_t>(kFirst + random() % (low - kFirst));
        if (std::find(ports.begin(), ports.end(), port) != ports.end()) continue;
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) break;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        // A successful bind shows that the port is free, with no need to listen. The socket stays
        // open until all ports are chosen, which holds each port while the others are sought.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            sockets.push_back(fd);
            ports.push_back(port);
        } else {
            ::close(fd);
        }
    }
    // All are released together, also when the check below throws, so that the validators can bind
    // the ports themselves.
    for (const int fd : sockets) ::close(fd);
    if (ports.size() != count) throw std::runtime_error("no free loopback port");
    return ports;
}

// ---- processes ---------------------------------------------------------------

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::filesystem::path& log) {
    // Everything the child needs is made before fork: between fork and exec it
    // only calls async-signal-safe functions.
    std::vector<char*> argv;
    // execv takes pointers to mutable characters but does not write through them. They point into
    // `program` and `args`, which stay alive through this constructor, and the child has its own
    // copy after fork.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const std::string log_name = log.string();
    // Taken before fork, so that the child can tell whether its parent is still the same process.
    const pid_t parent = ::getpid();
    // fork and exec rather than posix_spawn: the child asks the kernel to kill it
    // when this process dies (PR_SET_PDEATHSIG), so a test program killed by a
    // time limit leaves no validator running.
    m_pid = ::fork();
    if (m_pid == 0) {
        // The death signal covers only a parent that dies after this call. If the parent died
        // between fork and prctl, the child already has another parent, and it leaves by itself.
        // Status 125 marks this stage, 126 a failed open and 127 a failed exec.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(125);
        const int in = ::open("/dev/null", O_RDONLY);
        // Standard output and standard error share this one file, so the log shows both in the
        // order written.
        const int out = ::open(log_name.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (in < 0 || out < 0) ::_exit(126);
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::close(in);
        ::close(out);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    if (m_pid < 0) throw std::runtime_error("fork failed");
}

ChildProcess::~ChildProcess() {
    // With m_status set, the child has been reaped and the system may have given its pid to
    // another process, so it must not be signalled. Otherwise the kill is followed by waitpid,
    // which leaves no zombie and no process still writing to its folder.
    if (m_pid > 0 && !m_status) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

void ChildProcess::signal(int number) const {
    if (!m_status) ::kill(m_pid, number);
}

// Polls without blocking and keeps the status in m_status, since a child can be reaped only once;
// later calls return the kept value at once. The child is looked at before the clock, so a
// deadline already past still gives one look.
std::optional<int> ChildProcess::wait(Clock::time_point deadline) {
    while (!m_status) {
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_status = decoded_status(status);
            break;
        }
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
    return m_status;
}

// A deadline of now makes this a single look, which also reaps a child that has ended.
bool ChildProcess::exited() { return wait(Clock::now()).has_value(); }

// ---- JSON-RPC ----------------------------------------------------------------

std::expected<RpcAnswer, std::string> RpcClient::post(const std::string& body) const {
    // Limits only the retries after HTTP 429. Once it has passed, the 429 itself is returned as
    // the answer, and a transport error is returned at once without a retry.
    const auto deadline = deadline_in(20s);
    for (;;) {
        httplib::Client client("127.0.0.1", m_port);
        client.set_connection_timeout(10s);
        client.set_read_timeout(30s);
        client.set_write_timeout(30s);
        auto result = client.Post("/", body, "application/json");
        if (!result)
            return std::unexpected("no HTTP answer from port " + std::to_string(m_port) + ": " +
                                   httplib::to_string(result.error()));
        if (result->status == 429 && Clock::now() < deadline) {
            std::this_thread::sleep_for(100ms);
            continue;
        }
        RpcAnswer answer;
        answer.http_status = result->status;
        answer.body = result->body;
        answer.value = Document::parse(answer.body, nullptr, /*allow_exceptions=*/false);
        // A body that is not JSON is no failure here: the value becomes null, and the caller still
        // gets the HTTP status and the raw text.
        if (answer.value.is_discarded()) answer.value = nullptr;
        return answer;
    }
}

// Makes a single attempt and does not judge the status, so unlike post it hands a 429 straight to
// the caller.
std::expected<std::pair<int, std::string>, std::string> RpcClient::get(
    const std::string& path) const {
    httplib::Client client("127.0.0.1", m_port);
    client.set_connection_timeout(10s);
    client.set_read_timeout(30s);
    auto result = client.Get(path);
    if (!result)
        return std::unexpected("no HTTP answer from port " + std::to_string(m_port) + ": " +
                               httplib::to_string(result.error()));
    return std::pair{result->status, result->body};
}

std::expected<Document, std::string> RpcClient::call(std::string_view method, Json params) const {
    Json request = Json::object();
    request["jsonrpc"] = "2.0";
    request["id"] = 1;
    request["method"] = method;
    request["params"] = std::move(params);
    auto answer = post(request.dump());
    if (!answer) return std::unexpected(answer.error());
    const Document& value = answer->value;
    // This also catches a body that was not JSON, which post turned into null; the HTTP status is
    // then the useful part of the message.
    if (!value.is_object())
        return std::unexpected(std::string(method) + ": HTTP " +
                               std::to_string(answer->http_status) + ", body not a JSON object");
    // Checked before the result, so an answer carrying both counts as an error. A null result is
    // no error: get_block reads it as "no such block".
    if (value.contains("error")) return std::unexpected(std::string(method) + ": " + value.dump());
    if (!value.contains("result"))
        return std::unexpected(std::string(method) + ": no result in " + value.dump());
    return value["result"];
}

std::expected<std::optional<FetchedBlock>, std::string> get_block(const RpcClient& rpc,
                                                                  std::uint64_t height) {
    auto value = rpc.call("bnv_getBlock", Json::array({height}));
    if (!value) return std::unexpected(value.error());
    // An empty optional, not an error, so callers can tell a height without a block from a failed
    // call.
    if (value->is_null()) return std::nullopt;
    // The reader reports a missing or malformed member by throwing; the catch below turns that
    // into an error text naming the height.
    try {
        FetchedBlock fetched;
        json::ObjectReader reader(*value, "$");
        fetched.hash = reader.get<std::string>("hash");
        fetched.block = reader.get<Block>("block");
        fetched.certificate = reader.get<bft::QuorumCertificate>("certificate");
        reader.finish();
        return fetched;
    } catch (const json::InputError& error) {
        return std::unexpected("bnv_getBlock " + std::to_string(height) + ": " + error.what());
    }
}

// ---- logs --------------------------------------------------------------------

std::optional<std::string> log_field(std::string_view line, std::string_view key) {
    // The leading space and the equals sign make the key match as a whole word: looking for "hash"
    // does not find "txhash=". In "info finalized height=5 hash=ab", "height" gives "5", and
    // "hash", with no space after it, runs to the end of the line.
    const std::string needle = " " + std::string(key) + "=";
    const auto at = line.find(needle);
    if (at == std::string_view::npos) return std::nullopt;
    const auto start = at + needle.size();
    const auto end = line.find(' ', start);
    return std::string(line.substr(start, end == std::string_view::npos ? end : end - start));
}

// Reads the log from its start on each call, so it can be polled while the validator still writes.
// A log that does not exist yet gives an empty LogRead.
LogRead read_log(const std::filesystem::path& log) {
    LogRead read;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 only tests the beginning of the line, so the same words later in a
        // message do not count.
        if (line.rfind("info finalized ", 0) == 0) {
            const auto height = log_field(line, "height");
            const auto hash = log_field(line, "hash");
            const auto txs = log_field(line, "txs");
            const auto height_number = height ? parse_number(*height) : std::nullopt;
            const auto txs_number = txs ? parse_number(*txs) : std::nullopt;
            // A line counts only with all three fields readable; one caught half written and still
            // lacking a field is skipped and found whole by a later read.
            if (height_number && hash && txs_number)
                read.finalized.push_back({*height_number, *hash, *txs_number});
        } else if (line.rfind("info listening ", 0) == 0) {
            const auto p2p = log_field(line, "p2p");
            const auto rpc = log_field(line, "rpc");
            if (p2p) read.p2p_port = port_of(*p2p);
            if (rpc) read.rpc_port = port_of(*rpc);
        }
        // Comes last because it empties `line`, which the code above still reads; getline fills it
        // again.
        read.lines.push_back(std::move(line));
    }
    return read;
}

// ---- keys --------------------------------------------------------------------

MlDsaSecretKey test_key(std::uint8_t role, std::uint8_t index) {
    Secret<32> seed;
    // The seed is fixed, so a role and index give the same key, and the same address, in every
    // run. Bytes 0 and 1 are then replaced by role and index, which keeps the keys apart; the
    // filler stays from byte 2 on, 0xa5 ^ 2 = 0xa7.
    for (std::size_t i = 0; i < seed.size(); ++i)
        seed.mut()[i] = static_cast<std::uint8_t>(0xa5 ^ i);
    seed.mut()[0] = role;
    seed.mut()[1] = index;
    auto key = MlDsaSecretKey::generate_with_randomness(MlDsaParameterSet::MlDsa65, seed.view());
    if (!key) throw std::runtime_error(key.error());
    return std::move(*key);
}

std::string address_of(const MlDsaSecretKey& key) {
    auto address = address_for_key(QuantumSignatureSuite::MlDsa, key.public_key());
    if (!address) throw std::runtime_error("no address for an ML-DSA-65 key");
    return *address;
}

// ---- the cluster -------------------------------------------------------------

namespace {

ChainParams fast_params() {
    ChainParams params;
    params.chain_id = "bnv-process-test";
    // A short beacon, so that a block's time is the consensus timeouts' and not
    // the beacon's.
    params.beacon_iterations = 100;
    params.beacon_checkpoint_interval = 10;
    return params;
}

}  // namespace

// Prepares everything on disk but starts no process, so a test can still look at or change files
// before start.
Cluster::Cluster(ClusterOptions options) : m_folder("bnv-process-"), m_params(fast_params()) {
    json::GenesisFile file;
    file.params = m_params;
    const auto ports = free_loopback_ports(options.validators);
    for (std::size_t i = 0; i < options.validators; ++i) {
        // The index is cut to one byte, so keys, and with them addresses, are distinct for at most
        // 256 validators; the same holds for the wallets below.
        const auto key = test_key(kValidatorRole, static_cast<std::uint8_t>(i));
        Node node;
        node.address = address_of(key);
        const auto folder = m_folder.path() / ("node-" + std::to_string(i));
        std::filesystem::create_directories(folder);
        node.key_file = folder / "validator.key";
        cli::write_secret_file(node.key_file.string(), "ML-DSA-65-secret-key", key.bytes());
        node.data_dir = folder / "data";
        node.p2p_port = ports[i];
        const Bytes public_key(key.public_key().begin(), key.public_key().end());
        file.validators.push_back({public_key, options.stake});
        // The same key goes into the genesis file and into m_set, so the set the test holds agrees
        // with what the validators load. The stakes follow below, from the genesis state.
        m_set.public_keys[node.address] = public_key;
        m_nodes.push_back(std::move(node));
    }
    for (std::size_t i = 0; i < options.wallets; ++i) {
        auto key = test_key(kWalletRole, static_cast<std::uint8_t>(i));
        const std::string address = address_of(key);
        file.accounts.push_back({address, options.wallet_balance});
        m_wallets.push_back({address, std::move(key), 0});
    }
    // Built from the same three parts that are written to the file, so m_genesis is the test's own
    // copy of the validators' starting state. Refused input throws here, before any validator is
    // given the file.
    auto genesis = make_genesis(file.params, file.validators, file.accounts);
    if (!genesis) throw std::runtime_error("genesis refused: " + genesis.error());
    m_genesis = std::move(*genesis);
    m_set.stakes = m_genesis.state.stake_map();
    m_genesis_file = m_folder.path() / "genesis.json";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a validator can read it.
    std::ofstream(m_genesis_file) << json::to_text(file);
}

Cluster::~Cluster() {
    // The logs lie in m_folder, which is removed when the members are destroyed after this body,
    // so this is the last chance to show them.
    if (::testing::Test::HasFailure()) dump_logs();
    // Kills and reaps each validator before the folder goes, so that none is still writing into it
    // while it is being removed.
    for (Node& node : m_nodes) node.process.reset();
}

// Covers every start of each validator, not only the latest, since the cause of a failure may lie
// before a restart.
void Cluster::dump_logs() const {
    for (std::size_t i = 0; i < m_nodes.size(); ++i) {
        for (const auto& file : m_nodes[i].log_files) {
            std::cerr << "--- validator " << i << ", " << file.filename().string() << ":\n"
                      << tail(read_log(file).lines, 25);
        }
    }
}

// at() makes a wrong index throw std::out_of_range, here and in the other methods that take a
// node.
const std::string& Cluster::validator_address(std::size_t node) const {
    return m_nodes.at(node).address;
}
const std::filesystem::path& Cluster::data_dir(std::size_t node) const {
    return m_nodes.at(node).data_dir;
}
std::uint16_t Cluster::p2p_port(std::size_t node) const { return m_nodes.at(node).p2p_port; }
const std::filesystem::path& Cluster::key_file(std::size_t node) const {
    return m_nodes.at(node).key_file;
}

void Cluster::start(std::size_t index) {
    Node& node = m_nodes.at(index);
    // A validator that has ended may be started again; it keeps its key, data folder and peer
    // port, so it returns under the same identity and address.
    if (node.process && !node.process->exited())
        throw std::logic_error("validator " + std::to_string(index) + " is running");
    // The peer port is fixed beforehand because the other validators are told it on their command
    // lines. The RPC port is 0, left to the system, and is learned from the log in wait_ready.
    std::vector<std::string> args = {"--genesis",   m_genesis_file.string(),
                                     "--key",       node.key_file.string(),
                                     "--data-dir",  node.data_dir.string(),
                                     "--listen",    "127.0.0.1:" + std::to_string(node.p2p_port),
                                     "--rpc",       "127.0.0.1:0",
                                     "--log-level", "info"};
    // Names all the others, whether they are running yet or not, so validators can be started in
    // any order.
    for (std::size_t j = 0; j < m_nodes.size(); ++j) {
        if (j == index) continue;
        args.push_back("--peer");
        args.push_back(m_nodes[j].address + "@127.0.0.1:" + std::to_string(m_nodes[j].p2p_port));
    }
    const auto log =
        node.data_dir.parent_path() / ("start-" + std::to_string(node.log_files.size()) + ".log");
    // Each start gets a file of its own, start-0.log, then start-1.log, so the last entry never
    // shows the ports of an earlier run.
    node.log_files.push_back(log);
    // The old client holds the previous run's port. Without it, rpc() throws until wait_ready has
    // read the new one.
    node.rpc.reset();
    node.process = std::make_unique<ChildProcess>(BNVD_PATH, args, log);
}

void Cluster::start_all() {
    for (std::size_t i = 0; i < m_nodes.size(); ++i) start(i);
}

bool Cluster::running(std::size_t node) {
    // exited() may reap the process and record its status, which is why this query is not const.
    const auto& process = m_nodes.at(node).process;
    return process && !process->exited();
}

void Cluster::signal(std::size_t node, int number) {
    // Does nothing for a validator that was never started or whose end has already been recorded.
    if (const auto& process = m_nodes.at(node).process) process->signal(number);
}

std::expected<int, std::string> Cluster::wait_exit(std::size_t node, Clock::time_point deadline) {
    const auto& process = m_nodes.at(node).process;
    if (!process) return std::unexpected("validator " + std::to_string(node) + " never started");
    const auto status = process->wait(deadline);
    if (!status) return std::unexpected("validator " + std::to_string(node) + " still runs");
    // Death by a signal counts as an exit here: a validator killed with SIGKILL gives 137.
    return *status;
}

std::expected<void, std::string> Cluster::wait_ready(std::size_t index,
                                                     Clock::time_point deadline) {
    Node& node = m_nodes.at(index);
    const std::string name = "validator " + std::to_string(index);
    if (!node.process) return std::unexpected(name + " never started");
    // Skipped when an earlier call for this start already found the port; then only the status
    // call below is repeated.
    while (!node.rpc) {
        const LogRead log = read_log(node.log_files.back());
        if (log.rpc_port) {
            // A listening line without a readable peer port is refused as well, since an empty
            // optional equals no number.
            if (log.p2p_port != node.p2p_port)
                return std::unexpected(name + " listens for peers elsewhere than asked");
            node.rpc.emplace(*log.rpc_port);
            break;
        }
        // Looked at only after the log showed no port, so a validator that dies on startup is
        // reported at once with its last lines, not after the full deadline.
        if (const auto status = node.process->wait(Clock::now()))
            return std::unexpected(name + " ended (status " + std::to_string(*status) +
                                   ") before listening:\n" + tail(log.lines, 10));
        if (Clock::now() >= deadline)
            return std::unexpected(name + " logged no \"info listening\" line:\n" +
                                   tail(log.lines, 10));
        std::this_thread::sleep_for(kPollPause);
    }
    for (;;) {
        // A logged port does not yet prove that requests are answered, so readiness also needs one
        // successful bnv_status. Errors are retried until the process ends or the deadline passes,
        // and the last one is reported.
        auto status = node.rpc->call("bnv_status");
        if (status) return {};
        if (node.process->exited() || Clock::now() >= deadline)
            return std::unexpected(name + " does not answer bnv_status: " + status.error());
        std::this_thread::sleep_for(kPollPause);
    }
}

std::expected<void, std::string> Cluster::wait_all_ready(Clock::time_point deadline) {
    // The deadline is a point in time shared by all, so time spent on one validator is not added
    // for the next. The first failure is returned.
    for (std::size_t i = 0; i < m_nodes.size(); ++i) {
        auto ready = wait_ready(i, deadline);
        if (!ready) return ready;
    }
    return {};
}

// The reference holds only until that validator is started again, because start drops the client.
const RpcClient& Cluster::rpc(std::size_t node) const {
    const auto& rpc = m_nodes.at(node).rpc;
    if (!rpc) throw std::logic_error("validator " + std::to_string(node) + " is not ready");
    return *rpc;
}

std::vector<LogRead> Cluster::logs(std::size_t node) const {
    std::vector<LogRead> reads;
    // One entry per start, oldest first; finalized joins them in this order, so its lines run on
    // across restarts.
    for (const auto& file : m_nodes.at(node).log_files) reads.push_back(read_log(file));
    return reads;
}

std::vector<FinalizedLine> Cluster::finalized(std::size_t node) const {
    std::vector<FinalizedLine> lines;
    for (const LogRead& log : logs(node))
        lines.insert(lines.end(), log.finalized.begin(), log.finalized.end());
    return lines;
}

std::expected<std::uint64_t, std::string> Cluster::height(std::size_t node) const {
    auto status = rpc(node).call("bnv_status");
    if (!status) return std::unexpected(status.error());
    // A negative or fractional height fails this check too, so the conversion below cannot wrap.
    if (!status->is_object() || !status->contains("height") ||
        !(*status)["height"].is_number_unsigned())
        return std::unexpected("bnv_status without a height: " + status->dump());
    return (*status)["height"].get<std::uint64_t>();
}

std::expected<std::uint64_t, std::string> Cluster::wait_height(std::size_t node,
                                                               std::uint64_t target,
                                                               Clock::time_point deadline) const {
    for (;;) {
        auto now = height(node);
        // A failed call ends the wait at once, so this suits a validator that stays up; after a
        // restart, wait_ready has to come first.
        if (!now) return now;
        // The height returned may lie above the target, as several blocks can be finalized between
        // two looks. It is compared before the clock, so a target reached just at the deadline
        // still counts.
        if (*now >= target) return now;
        if (Clock::now() >= deadline)
            return std::unexpected("validator " + std::to_string(node) + " at height " +
                                   std::to_string(*now) + ", not " + std::to_string(target));
        std::this_thread::sleep_for(kPollPause);
    }
}

std::string Cluster::signed_transfer(std::size_t from, const std::string& recipient,
                                     std::uint64_t amount, std::uint64_t base_fee,
                                     Transaction* out) {
    Wallet& wallet = m_wallets.at(from);
    Transaction tx;
    tx.kind = TransactionKind::Transfer;
    tx.recipient = recipient;
    tx.amount = amount;
    // Twice the minimum, so that a base fee that rises before the block is built
    // still admits it.
    tx.fee = 2 * m_params.gas_per_transaction * base_fee;
    tx.nonce = wallet.nonce;
    auto signed_tx = sign_transaction(std::move(tx), m_params.chain_id, wallet.key);
    if (!signed_tx) throw std::runtime_error("signing refused: " + signed_tx.error());
    // The nonce is counted here and not asked from a node, so several transfers can be signed
    // before the first is in a block. It moves on only after signing succeeded, so a refusal uses
    // none up.
    ++wallet.nonce;
    // Optional: a caller that needs the transaction itself, not just the hex text to submit,
    // passes a place for it.
    if (out != nullptr) *out = *signed_tx;
    return to_hex(signed_tx->encode());
}

}  // namespace bnv::process_test
