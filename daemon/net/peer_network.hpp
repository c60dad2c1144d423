#pragma once
// The daemon's peer network: validators linked over TCP by the handshake of
// net/handshake.hpp, their messages sealed by net/aead.hpp in frames of
// net/frame.hpp.
//
// A PeerNetwork listens on its address, dials a static list of peers (address
// and expected ML-DSA-65 key) and redials a lost peer with exponential backoff,
// from reconnect_initial doubling up to reconnect_max (back to the start once a
// session is made). It accepts initiators whose keys it dials or lists in
// accepted_keys. A link that sends an oversized frame, a frame that fails its
// tag, or a handshake that fails or does not finish within handshake_timeout is
// closed and logged; the rest of the network goes on. Open links are capped at
// four per known validator plus 32: a link beyond the cap is closed as soon as it
// is accepted. A failed accept (out of descriptors) is retried after 100 ms.
//
// At most one session per peer carries messages. When two validators dial each
// other at once, both keep the session that the one with the smaller PeerId
// initiated (two sessions in the same role: the newer one). The other session
// is retired: it sends what it has queued, half-closes, and is still read to its
// end, so no message in flight is lost.
//
// Backpressure: each session queues at most send_queue_messages messages and
// send_queue_bytes bytes not yet written to its socket. A send beyond either
// bound disconnects that peer rather than dropping messages silently: the peer
// is too slow to follow, its queue's memory is freed at once, and it is redialed
// (or redials) and catches up through the consensus protocol.
//
// Threading: the network runs on one asio::io_context, which is to be run by
// one thread. send(), broadcast() and stop() may be called from any thread (they
// post to the context); the event callbacks run on the context's thread; the
// rest is for that thread or for before the context runs. Nothing secret is
// logged: log lines name peers by the first bytes of their PeerId.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bnv/bytes.hpp"
#include "bnv/ml_dsa.hpp"
#include "net/handshake.hpp"

namespace asio {
class io_context;
}

namespace bnv::net {

struct PeerAddress {
    std::string host;  // a name or a numeric address
    std::uint16_t port = 0;
    Bytes public_key;  // the peer's ML-DSA-65 public key
};

struct PeerNetworkConfig {
    std::string chain_id;
    std::string listen_address;        // numeric; empty: no listening
    std::uint16_t listen_port = 0;     // 0: a port chosen by the system
    std::vector<PeerAddress> peers;    // dialed, and accepted as initiators
    std::vector<Bytes> accepted_keys;  // accepted as initiators, not dialed
    std::chrono::milliseconds handshake_timeout{5000};
    std::chrono::milliseconds reconnect_initial{250};
    std::chrono::milliseconds reconnect_max{30000};
    std::size_t send_queue_messages = 1024;
    std::size_t send_queue_bytes = std::size_t{64} << 20;
};

struct PeerNetworkEvents {
    std::function<void(const PeerId&, ByteView)> on_message;
    std::function<void(const PeerId&)> on_connected;     // the first session with a peer
    std::function<void(const PeerId&)> on_disconnected;  // its last session closed
    std::function<void(std::string_view)> on_log;
};

inline constexpr std::string_view kNetworkListenAddressError = "listen address is not numeric";
inline constexpr std::string_view kNetworkConfigError =
    "peer network needs an ML-DSA-65 identity and peer keys";
inline constexpr std::string_view kNetworkStartedError = "peer network already started";

// Close reasons, logged with the peer.
inline constexpr std::string_view kNetworkHandshakeTimeout = "handshake timeout";
inline constexpr std::string_view kNetworkQueueFull = "send queue full";
inline constexpr std::string_view kNetworkClosedByPeer = "connection closed by peer";

class PeerNetwork {
public:
    // Checks the configuration; nothing runs before start().
    [[nodiscard]] static std::expected<std::unique_ptr<PeerNetwork>, std::string> create(
        asio::io_context& io, PeerNetworkConfig config, MlDsaSecretKey identity,
        PeerNetworkEvents events);

    PeerNetwork(const PeerNetwork&) = delete;
    PeerNetwork& operator=(const PeerNetwork&) = delete;
    // Stops the network at once (on the context's thread, or while the context
    // does not run): no callback runs afterwards. Operations still pending keep
    // the network's state alive until the context runs or is destroyed.
    ~PeerNetwork();

    // Binds and listens (when configured) and starts dialing the peers.
    [[nodiscard]] std::expected<void, std::string> start();
    // The bound port, once started (0 when not listening).
    [[nodiscard]] std::uint16_t listen_port() const noexcept;
    [[nodiscard]] const PeerId& id() const noexcept;
    // Peers with a session, for the context's thread.
    [[nodiscard]] std::vector<PeerId> connected_peers() const;

    // Queues `message` (at most kMaxMessageSize bytes) for `peer`; dropped when
    // there is no session with it.
    void send(const PeerId& peer, Bytes message);
    // Queues `message` for every peer with a session.
    void broadcast(Bytes message);
    // broadcast() of a message that peers can do without (a relayed transaction):
    // skipped for a peer whose queue holds half its bounds or more, so that a
    // backed-up link keeps the other half for the messages that cannot be lost
    // and is not closed for gossip.
    void gossip(Bytes message);
    // Closes every link and stops listening and dialing.
    void stop();

    class Impl;

private:
    explicit PeerNetwork(std::shared_ptr<Impl> impl) noexcept;
    std::shared_ptr<Impl> m_impl;
};

}  // namespace bnv::net
