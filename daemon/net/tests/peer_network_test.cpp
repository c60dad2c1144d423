// Peer networks linked over loopback: validators that dial each other exchange
// messages once each, a lost peer is redialed, and links that send garbage, an
// oversized frame, nothing, a failed tag, a stranger's key or the wrong key are
// dropped while the real peers go on. Every wait is for an event, with a deadline.

#include "net/peer_network.hpp"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <atomic>
#include <deque>
#include <thread>

#include "net/frame.hpp"

namespace bnv::net {
namespace {

using namespace std::chrono_literals;
using tcp = asio::ip::tcp;

constexpr std::string_view kChain = "bnv-loopback";
constexpr auto kDeadline = 20s;

MlDsaSecretKey key_of(std::uint8_t i) {
    std::array<std::uint8_t, 32> seed{};
    seed[0] = i;
    seed[1] = 0x4E;
    return std::move(*MlDsaSecretKey::generate_with_randomness(MlDsaParameterSet::MlDsa65, seed));
}

Bytes public_key_of(std::uint8_t i) {
    const auto key = key_of(i);
    return Bytes(key.public_key().begin(), key.public_key().end());
}

Bytes text_message(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A port nobody listens on right now, for networks that must know each other's
// ports before they start.
std::uint16_t free_port(asio::io_context& io) {
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return probe.local_endpoint().port();
}

// One validator: its network and what it has seen.
struct Node {
    std::uint8_t index = 0;
    std::unique_ptr<PeerNetwork> network;
    std::vector<std::pair<PeerId, Bytes>> received;
    std::set<PeerId> connected;
    int connects = 0;
    int disconnects = 0;
    std::vector<std::string> log;

    bool logged(std::string_view needle) const {
        return std::ranges::any_of(
            log, [&](const std::string& line) { return line.find(needle) != std::string::npos; });
    }
    std::size_t count_received(const PeerId& from, const Bytes& message) const {
        return static_cast<std::size_t>(std::ranges::count(received, std::pair(from, message)));
    }
};

class PeerNetworkTest : public ::testing::Test {
protected:
    asio::io_context io;
    std::deque<Node> nodes;

    PeerNetworkConfig config_for(std::uint16_t port = 0) {
        PeerNetworkConfig config;
        config.chain_id = std::string(kChain);
        config.listen_address = "127.0.0.1";
        config.listen_port = port;
        config.handshake_timeout = 2s;
        config.reconnect_initial = 20ms;
        config.reconnect_max = 200ms;
        return config;
    }

    Node& add_node(std::uint8_t index, PeerNetworkConfig config) {
        Node& node = nodes.emplace_back();
        node.index = index;
        PeerNetworkEvents events;
        events.on_message = [&node](const PeerId& from, ByteView message) {
            node.received.emplace_back(from, Bytes(message.begin(), message.end()));
        };
        events.on_connected = [&node](const PeerId& peer) {
            node.connected.insert(peer);
            ++node.connects;
        };
        events.on_disconnected = [&node](const PeerId& peer) {
            node.connected.erase(peer);
            ++node.disconnects;
        };
        events.on_log = [&node](std::string_view line) { node.log.emplace_back(line); };
        auto network = PeerNetwork::create(io, std::move(config), key_of(index), std::move(events));
        EXPECT_TRUE(network.has_value());
        node.network = std::move(*network);
        const auto started = node.network->start();
        EXPECT_TRUE(started.has_value()) << started.error();
        return node;
    }

    // Runs the context until `done` holds or the deadline passes.
    bool run_until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            io.run_one_for(50ms);
        }
        return true;
    }

    void TearDown() override {
        for (Node& node : nodes) node.network.reset();
        io.poll();
    }
};

PeerAddress address_of(std::uint8_t index, std::uint16_t port) {
    return {"127.0.0.1", port, public_key_of(index)};
}

TEST_F(PeerNetworkTest, ThreeValidatorsDialingEachOtherExchangeMessagesOnce) {
    const std::uint16_t ports[3] = {free_port(io), free_port(io), free_port(io)};
    for (std::uint8_t i = 0; i < 3; ++i) {
        auto config = config_for(ports[i]);
        for (std::uint8_t j = 0; j < 3; ++j)
            if (j != i) config.peers.push_back(address_of(j, ports[j]));
        add_node(i, std::move(config));
    }
    ASSERT_TRUE(run_until([&] {
        return std::ranges::all_of(nodes, [](const Node& n) { return n.connected.size() == 2; });
    }));
    // Simultaneous dials left two sessions per pair; one message still arrives once.
    for (Node& node : nodes)
        node.network->broadcast(text_message("from " + std::to_string(node.index)));
    nodes[0].network->send(nodes[2].network->id(), text_message("direct"));
    const auto all_arrived = [&] {
        for (const Node& to : nodes)
            for (const Node& from : nodes)
                if (&to != &from &&
                    to.count_received(from.network->id(),
                                      text_message("from " + std::to_string(from.index))) == 0)
                    return false;
        return nodes[2].count_received(nodes[0].network->id(), text_message("direct")) == 1;
    };
    ASSERT_TRUE(run_until(all_arrived));
    // Nothing came twice.
    EXPECT_EQ(nodes[0].received.size(), 2u);
    EXPECT_EQ(nodes[1].received.size(), 2u);
    EXPECT_EQ(nodes[2].received.size(), 3u);
    for (const Node& node : nodes) EXPECT_EQ(node.disconnects, 0) << int(node.index);
}

// A raw TCP client that writes `bytes` and reports when the network drops it.
struct RawClient {
    tcp::socket socket;
    std::array<std::uint8_t, 256> buffer{};
    bool dropped = false;
    // False once the client is gone: its read may still complete (aborted) later.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    RawClient(asio::io_context& io, std::uint16_t port) : socket(io) {
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    ~RawClient() { *alive = false; }
    void write_then_watch(ByteView bytes) {
        if (!bytes.empty()) asio::write(socket, asio::buffer(bytes.data(), bytes.size()));
        watch();
    }
    void watch() {
        socket.async_read_some(
            asio::buffer(buffer),
            [this, still_here = alive](const asio::error_code& error, std::size_t) {
                if (!*still_here) return;
                if (error)
                    dropped = true;
                else
                    watch();  // the network's handshake messages
            });
    }
};

Bytes header_of(std::uint32_t length) {
    return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

TEST_F(PeerNetworkTest, GarbageOversizeAndSilenceAreDroppedWhilePeersGoOn) {
    auto config_a = config_for();
    config_a.accepted_keys.push_back(public_key_of(1));
    config_a.handshake_timeout = 1s;
    Node& a = add_node(0, std::move(config_a));
    auto config_b = config_for();
    config_b.peers.push_back(address_of(0, a.network->listen_port()));
    Node& b = add_node(1, std::move(config_b));
    ASSERT_TRUE(run_until([&] { return a.connected.size() == 1 && b.connected.size() == 1; }));

    Bytes garbage = *encode_frame(Bytes(kHelloSize, 0xAB));
    struct Case {
        const char* name;
        Bytes bytes;
        std::string_view logged;
    };
    const Case cases[] = {
        {"largest length field", header_of(0xFFFFFFFF), kFrameTooLargeError},
        {"frame over the handshake limit",
         header_of(static_cast<std::uint32_t>(kMaxHandshakeMessage + 1)), kFrameTooLargeError},
        {"hello-sized garbage", garbage, kHandshakeMalformedError},
        {"silence", Bytes{}, kNetworkHandshakeTimeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a.log.clear();
        RawClient client(io, a.network->listen_port());
        client.write_then_watch(c.bytes);
        ASSERT_TRUE(run_until([&] { return client.dropped && a.logged(c.logged); }));
        // The real peers still talk, both ways.
        const Bytes ping = text_message(std::string("after ") + c.name);
        a.network->send(b.network->id(), ping);
        b.network->send(a.network->id(), ping);
        ASSERT_TRUE(run_until([&] {
            return a.count_received(b.network->id(), ping) == 1 &&
                   b.count_received(a.network->id(), ping) == 1;
        }));
    }
    EXPECT_EQ(a.disconnects, 0);
}

TEST_F(PeerNetworkTest, LinksBeyondTheCapAreRefusedAtTheDoor) {
    // One accepted key: room for 4 links per known validator plus 32 spare.
    constexpr std::size_t kCap = 4 + 32;
    auto config_a = config_for();
    config_a.accepted_keys.push_back(public_key_of(1));
    config_a.handshake_timeout = 30s;  // the silent links stay open meanwhile
    Node& a = add_node(0, std::move(config_a));
    std::deque<RawClient> clients;
    for (std::size_t i = 0; i < kCap + 4; ++i) {
        clients.emplace_back(io, a.network->listen_port()).watch();
        // Accepted in order: the links beyond the cap are the last four.
        ASSERT_TRUE(
            run_until([&] { return i < kCap ? a.log.empty() : a.logged("too many open links"); }));
        if (i >= kCap) {
            ASSERT_TRUE(run_until([&] { return clients.back().dropped; }));
        }
    }
    for (std::size_t i = 0; i < kCap; ++i) EXPECT_FALSE(clients[i].dropped) << i;
    // Once the crowd leaves, a validator gets in.
    clients.clear();
    auto config_b = config_for();
    config_b.peers.push_back(address_of(0, a.network->listen_port()));
    Node& b = add_node(1, std::move(config_b));
    ASSERT_TRUE(run_until([&] { return a.connected.size() == 1 && b.connected.size() == 1; }));
}

TEST_F(PeerNetworkTest, FrameFailingItsTagEndsThatLinkOnly) {
    // A validator in A's set that completes the handshake by hand (on a thread of
    // its own, over a blocking socket) and then sends a frame no key sealed.
    auto config_a = config_for();
    config_a.accepted_keys.push_back(public_key_of(7));
    Node& a = add_node(0, std::move(config_a));
    const std::uint16_t port = a.network->listen_port();
    const Bytes a_key = public_key_of(0);

    std::atomic<bool> finished = false;
    std::string client_error;
    std::thread client([&] {
        const auto done = [&](std::string error) {
            client_error = std::move(error);
            finished = true;
        };
        asio::io_context client_io;
        tcp::socket socket(client_io);
        asio::error_code error;
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), error);
        if (error) return done("connect: " + error.message());
        const auto identity = key_of(7);
        auto handshake = Handshake::initiator(kChain, identity, a_key);
        const auto write_frame = [&](ByteView payload) {
            asio::write(socket, asio::buffer(*encode_frame(payload)), error);
        };
        write_frame(*handshake->start());
        Bytes header(4);
        asio::read(socket, asio::buffer(header), error);
        if (error) return done("read: " + error.message());
        Bytes reply((std::size_t{header[2]} << 8) | header[3]);
        asio::read(socket, asio::buffer(reply), error);
        auto finish = handshake->receive(reply);
        if (!finish) return done("handshake: " + finish.error());
        write_frame(*finish);
        write_frame(Bytes(64, 0x11));  // not sealed by the session key
        // The network must close the link: the read ends.
        std::array<std::uint8_t, 64> rest{};
        while (!error) socket.read_some(asio::buffer(rest), error);
        done("");
    });
    const bool ended = run_until([&] { return finished.load(); });
    if (!ended) {
        a.network.reset();  // closes the link so the thread ends
    }
    client.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(client_error, "");
    ASSERT_TRUE(run_until([&] { return a.logged(kAeadTagError); }));
    EXPECT_EQ(a.connects, 1);
    EXPECT_EQ(a.disconnects, 1);
}

TEST_F(PeerNetworkTest, StrangerAndWrongKeyAreRefused) {
    auto config_a = config_for();
    config_a.accepted_keys.push_back(public_key_of(2));  // not 1
    Node& a = add_node(0, std::move(config_a));
    struct Case {
        const char* name;
        std::uint8_t dialer;
        std::uint8_t expected_key;  // what the dialer believes A's key is
        std::string_view dialer_log;
    };
    const Case cases[] = {
        {"stranger", 1, 0, "connection closed by peer"},
        {"dialed another key", 2, 3, kHandshakeWrongPeerError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = config_for();
        config.peers.push_back(address_of(c.expected_key, a.network->listen_port()));
        Node& dialer = add_node(c.dialer, std::move(config));
        ASSERT_TRUE(run_until([&] { return dialer.logged(c.dialer_log); }));
        EXPECT_TRUE(dialer.connected.empty());
        EXPECT_TRUE(a.connected.empty());
        dialer.network->stop();
    }
    EXPECT_TRUE(a.logged(kHandshakeUnknownPeerError));
}

TEST_F(PeerNetworkTest, LostPeerIsRedialedAndFullQueueDisconnects) {
    // B dials A; A's queue holds at most 4 KiB.
    auto config_a = config_for();
    config_a.accepted_keys.push_back(public_key_of(1));
    config_a.send_queue_bytes = 4096;
    Node& a = add_node(0, std::move(config_a));
    auto config_b = config_for();
    config_b.peers.push_back(address_of(0, a.network->listen_port()));
    Node& b = add_node(1, std::move(config_b));
    ASSERT_TRUE(run_until([&] { return a.connects == 1 && b.connects == 1; }));

    // A message beyond A's queue bound drops the peer; B redials.
    a.network->send(b.network->id(), Bytes(5000, 0x22));
    ASSERT_TRUE(run_until([&] { return a.logged(kNetworkQueueFull) && b.disconnects == 1; }));
    ASSERT_TRUE(run_until([&] { return a.connects == 2 && b.connects == 2; }));
    const Bytes small = text_message("fits");
    a.network->send(b.network->id(), small);
    ASSERT_TRUE(run_until([&] { return b.count_received(a.network->id(), small) == 1; }));
    EXPECT_EQ(b.count_received(a.network->id(), Bytes(5000, 0x22)), 0u);
}

}  // namespace
}  // namespace bnv::net
