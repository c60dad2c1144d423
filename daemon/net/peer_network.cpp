/*
 * Holds a sealed session with each reachable validator over TCP, both listening and dialing. A
 * link starts in accept() or dial(), runs its handshake in Connection, then goes to admit(), which
 * gives it the peer's slot or settles a duplicate. Connection::close() ends a link and reports to
 * closed(), which plans the next dial of a configured peer. Impl owns the connections while they
 * and the pending handlers hold Impl; close() breaks that cycle. Nothing is locked, so this state
 * needs one thread at a time, and sends from outside are posted to the io_context.
 */
#include "net/peer_network.hpp"

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <charconv>
#include <deque>
#include <map>
#include <optional>
#include <set>

#include "bnv/hex.hpp"
#include "net/aead.hpp"
#include "net/frame.hpp"

namespace bnv::net {

namespace {

using tcp = asio::ip::tcp;

// The largest port, 65535, takes five characters, so eight always suffice and the conversion
// cannot fail. to_chars writes no terminating zero, hence the explicit end pointer.
std::string port_text(std::uint16_t port) {
    std::array<char, 8> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), port).ptr;
    return std::string(text.data(), end);
}

// How a peer is named in the log: the first four bytes of its PeerId.
std::string short_id(const PeerId& id) { return to_hex(ByteView(id).first(4)); }

constexpr std::size_t kReadChunk = 64 * 1024;
// A failed accept is retried after this pause.
constexpr std::chrono::milliseconds kAcceptRetry{100};
// Open links allowed beyond four per known validator (handshakes in progress).
constexpr std::size_t kSpareConnections = 32;

}  // namespace

class Connection;

// The network's state, shared by its connections and pending operations so
// that none outlives what it uses.
class PeerNetwork::Impl : public std::enable_shared_from_this<PeerNetwork::Impl> {
public:
    Impl(asio::io_context& io, PeerNetworkConfig config, MlDsaSecretKey identity,
         PeerNetworkEvents events);

    // Works once: a second call is refused even when the first one failed to listen.
    std::expected<void, std::string> start();
    void stop();
    void send(const PeerId& peer, const Bytes& message);
    void broadcast(const Bytes& message, bool droppable);
    std::vector<PeerId> connected_peers() const;

    // From connections.
    void admit(const std::shared_ptr<Connection>& connection);
    void closed(const std::shared_ptr<Connection>& connection, std::string_view reason);
    void deliver(const PeerId& peer, ByteView message);
    void log(std::string_view line);

    asio::io_context& io() noexcept { return m_io; }
    const PeerNetworkConfig& config() const noexcept { return m_config; }
    // Handshakes keep pointers to the identity and the allowed set, so both live here, in the
    // object that each connection holds on to.
    const MlDsaSecretKey& identity() const noexcept { return m_identity; }
    const PeerSet& allowed() const noexcept { return m_allowed; }
    bool stopped() const noexcept { return m_stopped; }

    PeerId self;
    // Stays 0 until start() has bound the acceptor, and for good when no listen address is
    // configured.
    std::uint16_t bound_port = 0;

private:
    // A known peer: its session, and its dialer when it is one of the configured peers.
    struct Slot {
        explicit Slot(asio::io_context& io) : timer(io) {}
        // Empty for a peer known only by an accepted key: such a peer may connect to us but is not
        // dialed.
        std::optional<PeerAddress> address;
        // The one link that send() and broadcast() use for this peer. A link being retired is no
        // longer here, though it is still in m_connections.
        std::shared_ptr<Connection> session;
        asio::steady_timer timer;
        // The wait before the next redial. redial_later() doubles it up to the configured maximum,
        // and a completed dial puts it back to the initial value.
        std::chrono::milliseconds backoff{0};
        // Keeps a slot to a single chain of dial attempts: closed() starts a new chain for a lost
        // session only while this is false.
        bool dialing = false;  // a wait, a resolve, a connect or a handshake is under way
    };

    Slot& slot_of(const PeerId& peer);
    void dial(Slot& slot);
    void redial_later(Slot& slot);
    void accept();
    // With four configured peers and no accepted keys the limit is 4 * 4 + 32 = 48. Dialed links
    // count towards it, but only incoming ones are refused because of it.
    std::size_t max_connections() const noexcept {
        return 4 * (m_config.peers.size() + m_config.accepted_keys.size()) + kSpareConnections;
    }

    asio::io_context& m_io;
    PeerNetworkConfig m_config;
    MlDsaSecretKey m_identity;
    PeerNetworkEvents m_events;
    PeerSet m_allowed;
    tcp::acceptor m_acceptor;
    asio::steady_timer m_accept_timer;  // the pause after a failed accept
    // Slots are never erased and each sits in its own allocation, so the Slot& held by timer,
    // resolve and connect handlers stays valid for as long as they hold Impl.
    std::map<PeerId, std::unique_ptr<Slot>> m_slots;
    // Holds each link from before its start() until close(), including those still in their
    // handshake or being retired.
    std::set<std::shared_ptr<Connection>> m_connections;
    bool m_started = false;
    bool m_stopped = false;
};

// One TCP link: its handshake, then its sealed messages.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    // Members are initialised in declaration order: m_network comes first because the timer takes
    // its io_context from it, and m_handshake precedes m_role, which is read from it. The role is
    // copied because the handshake is dropped once it is done.
    Connection(std::shared_ptr<PeerNetwork::Impl> network, tcp::socket socket, Handshake handshake,
               std::string remote)
        : m_network(std::move(network)),
          m_socket(std::move(socket)),
          m_timer(m_network->io()),
          m_handshake(std::move(handshake)),
          m_decoder(kMaxHandshakeMessage),
          m_read_buffer(kReadChunk),
          m_role(m_handshake->role()),
          m_remote(std::move(remote)) {}

    // The initiator speaks first; a responder only arms the deadline and reads. The timer is armed
    // before anything else so that a silent peer cannot hold the link open in either role.
    void start() {
        arm_timer();
        if (m_role == Handshake::Role::Initiator) {
            auto hello = m_handshake->start();
            if (!hello) return close("handshake failed: " + hello.error());
            queue_frame(*hello);
        }
        read();
    }

    // Seals and queues one message; a full queue or a failing cipher closes the link.
    void send(ByteView message, bool droppable = false) {
        // There is no sealer before the handshake completes, so a message sent too early is
        // dropped without an error.
        if (m_closed || m_retired || !m_sealer) return;
        const auto& config = m_network->config();
        // Droppable messages may fill only half of the queue, which leaves room for the others.
        // With a limit of 1000 messages, gossip is skipped once 500 are queued, while an ordinary
        // message closes the link at 1000. The check comes before sealing, so a skipped message
        // never passes through the sealer.
        if (droppable && (m_queue.size() >= config.send_queue_messages / 2 ||
                          m_queued_bytes + message.size() > config.send_queue_bytes / 2))
            return;
        // The frame being written still counts, since it leaves the queue only when its write
        // completes. The byte total is of encoded frames while the new message is measured
        // unsealed, so the limit can be passed by the sealing and framing overhead.
        if (m_queue.size() >= config.send_queue_messages ||
            m_queued_bytes + message.size() > config.send_queue_bytes)
            return close(kNetworkQueueFull);
        auto sealed = m_sealer->seal(message);
        if (!sealed) return close(sealed.error());
        queue_frame(*sealed);
    }

    // Sends what is queued, then half-closes; the link closes when the peer's side ends.
    void retire() {
        if (m_closed || m_retired) return;
        // From here send() takes nothing new, but reading goes on, so messages the peer sent
        // before it noticed are still delivered.
        m_retired = true;
        arm_timer();
        write();
    }

    // Safe to repeat: only the first call acts, and its reason is the one logged. m_closed is set
    // before the timer and socket are cancelled because their handlers run later and return when
    // they see it.
    void close(std::string_view reason) {
        if (m_closed) return;
        m_closed = true;
        m_timer.cancel();
        asio::error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
        m_queue.clear();
        m_sealer.reset();
        m_opener.reset();
        m_handshake.reset();
        // Comes last, when the link is fully shut down, because the network may call the owner's
        // events from here. The pointer made for this call keeps the object alive while the
        // network erases its own.
        m_network->closed(shared_from_this(), reason);
    }

    [[nodiscard]] Handshake::Role role() const noexcept { return m_role; }
    [[nodiscard]] bool established() const noexcept { return m_established; }
    [[nodiscard]] bool retired() const noexcept { return m_retired; }
    [[nodiscard]] const PeerId& peer() const noexcept { return m_peer; }
    [[nodiscard]] const std::string& remote() const noexcept { return m_remote; }
    // The configured peer this link was dialed to, if any.
    std::optional<PeerId> dial_target;

private:
    // The deadline of the handshake, or of a retired link's end.
    void arm_timer() {
        // Setting a new expiry cancels an earlier wait, so retire() can reuse the timer for its
        // own deadline.
        m_timer.expires_after(m_network->config().handshake_timeout);
        m_timer.async_wait([self = shared_from_this()](const asio::error_code& error) {
            if (error || self->m_closed) return;
            // A wait that had already expired when the handshake completed can still arrive
            // without an error. The link is then established and not retired, so neither line
            // closes it.
            if (!self->m_established) return self->close(kNetworkHandshakeTimeout);
            if (self->m_retired) self->close("retired link did not end in time");
        });
    }

    void read() {
        m_socket.async_read_some(
            asio::buffer(m_read_buffer),
            [self = shared_from_this()](const asio::error_code& error, std::size_t length) {
                self->on_read(error, length);
            });
    }

    void on_read(const asio::error_code& error, std::size_t length) {
        if (m_closed) return;
        if (error) {
            // End of stream on a retired link is the expected finish, after our half-close; on a
            // live link it means the peer left.
            if (error == asio::error::eof)
                return close(m_retired ? "replaced by another session" : kNetworkClosedByPeer);
            return close("read failed: " + error.message());
        }
        ByteView input = ByteView(m_read_buffer).first(length);
        // One read may hold several frames or part of one. The decoder takes what it can and
        // reports how much, and each frame is handled before more input is fed, because a frame
        // may complete the handshake and so change how the next is treated. The m_closed test
        // stops the loop before a closed link's missing opener is used.
        while (!input.empty() && !m_closed) {
            auto used = m_decoder.feed(input);
            if (!used) return close(used.error());
            input = input.subspan(*used);
            if (m_decoder.has_frame()) on_frame(m_decoder.take_frame());
        }
        if (!m_closed) read();
    }

    void on_frame(Bytes frame) {
        if (m_established) {
            auto message = m_opener->open(frame);
            if (!message) return close(message.error());
            m_network->deliver(m_peer, *message);
            return;
        }
        auto answer = m_handshake->receive(frame);
        if (!answer) return close("handshake failed: " + answer.error());
        // The answer is queued before the sealer exists, so the initiator's finish always goes out
        // ahead of its first sealed message.
        if (!answer->empty()) queue_frame(*answer);
        if (!m_handshake->complete()) return;
        auto result = m_handshake->take_result();
        m_handshake.reset();
        if (!result) return close("handshake failed: " + result.error());
        m_peer = peer_id_of(result->peer_key);
        m_sealer.emplace(std::move(result->keys.send));
        m_opener.emplace(std::move(result->keys.receive));
        // Until now frames were limited to the largest handshake message. The limit is raised
        // here, within the read loop, so that sealed frames which arrived right behind the last
        // handshake message are accepted.
        m_decoder.set_max_payload(kMaxFramePayload);
        // Set before admit(), which may close or retire this link: closed() and the timer handler
        // both go by this flag.
        m_established = true;
        m_timer.cancel();
        m_network->admit(shared_from_this());
    }

    void queue_frame(ByteView payload) {
        auto frame = encode_frame(payload);
        if (!frame) return close(frame.error());
        m_queued_bytes += frame->size();
        m_queue.push_back(std::move(*frame));
        write();
    }

    void write() {
        // Only one write runs at a time, since overlapping async_write calls on a socket could
        // interleave their bytes. A call made meanwhile can just return, as the completion handler
        // calls write() again.
        if (m_writing || m_closed) return;
        if (m_queue.empty()) {
            // A retired link with nothing left to send shuts down only its sending side. The peer
            // can read everything first, and its own end of stream then closes the link in
            // on_read().
            if (m_retired) {
                asio::error_code ignored;
                m_socket.shutdown(tcp::socket::shutdown_send, ignored);
            }
            return;
        }
        m_writing = true;
        // The buffer points into the front frame, which must stay in place until the handler pops
        // it. Adding to the back of a deque does not move its elements, so queueing during a write
        // is fine.
        asio::async_write(m_socket, asio::buffer(m_queue.front()),
                          [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                              self->m_writing = false;
                              if (self->m_closed) return;
                              if (error) return self->close("write failed: " + error.message());
                              self->m_queued_bytes -= self->m_queue.front().size();
                              self->m_queue.pop_front();
                              self->write();
                          });
    }

    std::shared_ptr<PeerNetwork::Impl> m_network;
    tcp::socket m_socket;
    asio::steady_timer m_timer;
    std::optional<Handshake> m_handshake;
    FrameDecoder m_decoder;
    Bytes m_read_buffer;
    std::deque<Bytes> m_queue;
    std::size_t m_queued_bytes = 0;
    std::optional<FrameSealer> m_sealer;
    std::optional<FrameOpener> m_opener;
    Handshake::Role m_role;
    std::string m_remote;
    PeerId m_peer{};
    bool m_writing = false;
    bool m_established = false;
    bool m_retired = false;
    bool m_closed = false;
};

PeerNetwork::Impl::Impl(asio::io_context& io, PeerNetworkConfig config, MlDsaSecretKey identity,
                        PeerNetworkEvents events)
    : self(peer_id_of(identity.public_key())),
      m_io(io),
      m_config(std::move(config)),
      m_identity(std::move(identity)),
      m_events(std::move(events)),
      m_acceptor(io),
      m_accept_timer(io) {
    // Configured peers get their slots now, since start() dials by walking the slots. Accepted
    // keys only join the allowed set, and their slots are made when admit() first sees them.
    for (const auto& peer : m_config.peers) {
        m_allowed.add(peer.public_key);
        Slot& slot = slot_of(peer_id_of(peer.public_key));
        slot.address = peer;
        slot.backoff = m_config.reconnect_initial;
    }
    for (const auto& key : m_config.accepted_keys) m_allowed.add(key);
}

PeerNetwork::Impl::Slot& PeerNetwork::Impl::slot_of(const PeerId& peer) {
    auto& slot = m_slots[peer];
    if (!slot) slot = std::make_unique<Slot>(m_io);
    return *slot;
}

void PeerNetwork::Impl::log(std::string_view line) {
    if (!m_stopped && m_events.on_log) m_events.on_log(line);
}

std::expected<void, std::string> PeerNetwork::Impl::start() {
    if (m_started) return std::unexpected(std::string(kNetworkStartedError));
    m_started = true;
    if (!m_config.listen_address.empty()) {
        asio::error_code error;
        const auto address = asio::ip::make_address(m_config.listen_address, error);
        if (error) return std::unexpected(std::string(kNetworkListenAddressError));
        const tcp::endpoint endpoint(address, m_config.listen_port);
        m_acceptor.open(endpoint.protocol(), error);
        if (!error) m_acceptor.set_option(tcp::acceptor::reuse_address(true), error);
        if (!error) m_acceptor.bind(endpoint, error);
        if (!error) m_acceptor.listen(asio::socket_base::max_listen_connections, error);
        if (error)
            return std::unexpected("cannot listen on " + m_config.listen_address + ":" +
                                   port_text(m_config.listen_port) + ": " + error.message());
        // Asked of the socket because a configured port of 0 lets the system choose one.
        bound_port = m_acceptor.local_endpoint().port();
        accept();
    }
    // The configured list may contain this node's own key, which is not dialed here.
    for (auto& [id, slot] : m_slots)
        if (slot->address && id != self) dial(*slot);
    return {};
}

void PeerNetwork::Impl::accept() {
    m_acceptor.async_accept([self = shared_from_this()](const asio::error_code& error,
                                                        tcp::socket socket) {
        // stop() closes the acceptor, which aborts the pending accept; returning without a new
        // accept() ends the loop.
        if (self->m_stopped || error == asio::error::operation_aborted) return;
        if (error) {
            // Out of descriptors or memory, most likely: accepting again at once
            // would fail again at once, so wait a little.
            self->log("accept failed: " + error.message());
            self->m_accept_timer.expires_after(kAcceptRetry);
            self->m_accept_timer.async_wait([self](const asio::error_code& waited) {
                if (!waited && !self->m_stopped) self->accept();
            });
            return;
        }
        asio::error_code ignored;
        // The client may already be gone, in which case the endpoint is left at its default and
        // the first read reports the failure.
        const auto remote = socket.remote_endpoint(ignored);
        const std::string name = remote.address().to_string() + ":" + port_text(remote.port());
        // Links are few (a session or two per validator): anyone holding many
        // open at once is refused at the door rather than given descriptors.
        if (self->m_connections.size() >= self->max_connections()) {
            self->log(name + ": refused, too many open links");
            socket.close(ignored);
        } else {
            socket.set_option(tcp::no_delay(true), ignored);
            socket.set_option(asio::socket_base::keep_alive(true), ignored);
            auto handshake =
                Handshake::responder(self->m_config.chain_id, self->m_identity, self->m_allowed);
            if (handshake) {
                auto connection = std::make_shared<Connection>(self, std::move(socket),
                                                               std::move(*handshake), name);
                // Inserted before start(), which can close the link at once: closed() must find it
                // in the set to erase it.
                self->m_connections.insert(connection);
                connection->start();
            }
        }
        // Reached after a refusal as well as after a new link, so one refused client does not stop
        // the listening.
        self->accept();
    });
}

void PeerNetwork::Impl::dial(Slot& slot) {
    // The peer may have connected to us during the wait. Clearing the flag ends this chain, and
    // closed() can begin another when that session is lost.
    if (m_stopped || slot.session) {
        slot.dialing = false;
        return;
    }
    slot.dialing = true;
    // The handler holds the resolver, because destroying it would cancel the lookup.
    auto resolver = std::make_shared<tcp::resolver>(m_io);
    const PeerAddress& address = *slot.address;
    resolver->async_resolve(
        address.host, port_text(address.port),
        [self = shared_from_this(), resolver, &slot](const asio::error_code& error,
                                                     tcp::resolver::results_type endpoints) {
            if (self->m_stopped) return;
            if (error) {
                self->log("cannot resolve " + slot.address->host + ": " + error.message());
                return self->redial_later(slot);
            }
            auto socket = std::make_shared<tcp::socket>(self->m_io);
            asio::async_connect(
                *socket, endpoints,
                [self, socket, &slot](const asio::error_code& connect_error,
                                      const tcp::endpoint& endpoint) {
                    if (self->m_stopped) return;
                    const PeerId target = peer_id_of(slot.address->public_key);
                    if (connect_error) {
                        self->log("peer " + short_id(target) +
                                  ": connect failed: " + connect_error.message());
                        return self->redial_later(slot);
                    }
                    asio::error_code ignored;
                    socket->set_option(tcp::no_delay(true), ignored);
                    socket->set_option(asio::socket_base::keep_alive(true), ignored);
                    // Made only after the connection is up, so a failed connect costs no ephemeral
                    // key, and each attempt has a fresh one.
                    auto handshake = Handshake::initiator(self->m_config.chain_id, self->m_identity,
                                                          slot.address->public_key);
                    if (!handshake) {
                        self->log("peer " + short_id(target) + ": " + handshake.error());
                        return self->redial_later(slot);
                    }
                    auto connection = std::make_shared<Connection>(
                        self, std::move(*socket), std::move(*handshake),
                        endpoint.address().to_string() + ":" + port_text(endpoint.port()));
                    // Set before start(): if the link closes before its handshake is done,
                    // closed() knows only from this which slot to redial.
                    connection->dial_target = target;
                    self->m_connections.insert(connection);
                    connection->start();
                });
        });
}

void PeerNetwork::Impl::redial_later(Slot& slot) {
    if (m_stopped || slot.session) {
        slot.dialing = false;
        return;
    }
    slot.dialing = true;
    const auto delay = slot.backoff;
    // The current value is used for this wait and the next one is doubled. With an initial 1 s and
    // a maximum of 5 s the waits are 1, 2, 4, 5 and 5 s.
    slot.backoff = std::min(slot.backoff * 2, m_config.reconnect_max);
    slot.timer.expires_after(delay);
    slot.timer.async_wait([self = shared_from_this(), &slot](const asio::error_code& error) {
        if (error || self->m_stopped) return;
        self->dial(slot);
    });
}

void PeerNetwork::Impl::admit(const std::shared_ptr<Connection>& connection) {
    if (m_stopped) return;
    const PeerId& peer = connection->peer();
    if (peer == self) return connection->close("connected to itself");
    Slot& slot = slot_of(peer);
    // The dial has ended whether or not its link is kept below, so a later loss may start a new
    // one from the shortest delay.
    if (connection->dial_target) {
        slot.dialing = false;
        slot.backoff = m_config.reconnect_initial;
    }
    // Only a peer's first session raises on_connected. Swapping one session for another below
    // raises no event, since the peer stays reachable throughout.
    if (!slot.session) {
        slot.session = connection;
        log("peer " + short_id(peer) + " " + connection->remote() + ": connected");
        if (m_events.on_connected) m_events.on_connected(peer);
        return;
    }
    // Two sessions with one peer: both sides keep the same one (see the header).
    const auto preferred = self < peer ? Handshake::Role::Initiator : Handshake::Role::Responder;
    // Of two links in opposite directions, the one dialed by the smaller PeerId stays: that side
    // prefers its initiator role and the other its responder role, which is the same link. Two
    // links in the same direction cannot be told apart by role, so the newer replaces the older.
    if (connection->role() == slot.session->role() || connection->role() == preferred) {
        auto replaced = std::exchange(slot.session, connection);
        replaced->retire();
    } else {
        connection->retire();
    }
}

void PeerNetwork::Impl::closed(const std::shared_ptr<Connection>& connection,
                               std::string_view reason) {
    m_connections.erase(connection);
    if (m_stopped) return;
    std::string line = "peer ";
    if (connection->established()) line += short_id(connection->peer()) + " ";
    line += connection->remote() + ": ";
    line += reason;
    log(line);
    if (connection->established()) {
        Slot& slot = slot_of(connection->peer());
        // A retired link no longer matches the slot, so its end is not reported as a disconnect
        // while its replacement carries on.
        if (slot.session == connection) {
            slot.session.reset();
            if (m_events.on_disconnected) m_events.on_disconnected(connection->peer());
        }
        // Redials only a configured peer that has neither a session nor a dial under way;
        // otherwise the loss of one link could start a second chain.
        if (slot.address && !slot.session && !slot.dialing) redial_later(slot);
    } else if (connection->dial_target) {
        // A dial whose handshake failed: try again later.
        Slot& slot = slot_of(*connection->dial_target);
        // The dialing flag is still set from the attempt that failed, so it is not tested here:
        // this continues the same chain. If the peer has connected to us meanwhile, redial_later()
        // clears the flag and stops.
        if (slot.address) redial_later(slot);
    }
}

void PeerNetwork::Impl::deliver(const PeerId& peer, ByteView message) {
    if (!m_stopped && m_events.on_message) m_events.on_message(peer, message);
}

void PeerNetwork::Impl::send(const PeerId& peer, const Bytes& message) {
    if (m_stopped) return;
    const auto found = m_slots.find(peer);
    if (found == m_slots.end() || !found->second->session) return;
    // Keep the session alive while send() may close it.
    const auto session = found->second->session;
    session->send(message);
}

void PeerNetwork::Impl::broadcast(const Bytes& message, bool droppable) {
    if (m_stopped) return;
    // Sending can close a link, which empties its slot and may run the owner's events. Collecting
    // the sessions first keeps the walk over the slots apart from that and keeps each link alive
    // for its turn.
    std::vector<std::shared_ptr<Connection>> sessions;
    for (const auto& [id, slot] : m_slots)
        if (slot->session) sessions.push_back(slot->session);
    for (const auto& session : sessions) session->send(message, droppable);
}

std::vector<PeerId> PeerNetwork::Impl::connected_peers() const {
    std::vector<PeerId> peers;
    for (const auto& [id, slot] : m_slots)
        if (slot->session) peers.push_back(id);
    return peers;
}

void PeerNetwork::Impl::stop() {
    if (m_stopped) return;
    // Set before any link is closed, so that closed() neither redials nor raises events, and log()
    // stays silent. A resolve or connect still under way ends on its own and its handler returns
    // on seeing the flag.
    m_stopped = true;
    asio::error_code ignored;
    m_acceptor.close(ignored);
    m_accept_timer.cancel();
    for (auto& [id, slot] : m_slots) {
        slot->timer.cancel();
        slot->session.reset();
    }
    // close() removes each connection from the set.
    const auto connections = m_connections;
    for (const auto& connection : connections) connection->close("network stopped");
    m_connections.clear();
}

std::expected<std::unique_ptr<PeerNetwork>, std::string> PeerNetwork::create(
    asio::io_context& io, PeerNetworkConfig config, MlDsaSecretKey identity,
    PeerNetworkEvents events) {
    if (config.chain_id.size() > kMaxHandshakeChainId)
        return std::unexpected(std::string(kHandshakeChainIdError));
    // A wiped key can no longer sign, and the peer keys below must have the exact ML-DSA-65 size.
    // Checking here makes a bad configuration fail at creation rather than on each link.
    if (identity.parameter_set() != kIdentitySet || identity.wiped())
        return std::unexpected(std::string(kNetworkConfigError));
    for (const auto& peer : config.peers)
        if (peer.public_key.size() != kIdentityKeySize)
            return std::unexpected(std::string(kNetworkConfigError));
    for (const auto& key : config.accepted_keys)
        if (key.size() != kIdentityKeySize)
            return std::unexpected(std::string(kNetworkConfigError));
    // A zero delay would redial in a busy loop.
    config.reconnect_initial = std::max(config.reconnect_initial, std::chrono::milliseconds{1});
    // Uses the initial delay as already raised, so the maximum is never below it: with both
    // configured as 0, both become 1 ms.
    config.reconnect_max = std::max(config.reconnect_initial, config.reconnect_max);
    auto impl =
        std::make_shared<Impl>(io, std::move(config), std::move(identity), std::move(events));
    return std::unique_ptr<PeerNetwork>(new PeerNetwork(std::move(impl)));
}

PeerNetwork::PeerNetwork(std::shared_ptr<Impl> impl) noexcept : m_impl(std::move(impl)) {}

// Stops directly instead of posting, so it must not run at the same time as handlers of the
// io_context. Handlers still queued hold Impl and find it stopped.
PeerNetwork::~PeerNetwork() { m_impl->stop(); }

std::expected<void, std::string> PeerNetwork::start() { return m_impl->start(); }

std::uint16_t PeerNetwork::listen_port() const noexcept { return m_impl->bound_port; }

const PeerId& PeerNetwork::id() const noexcept { return m_impl->self; }

std::vector<PeerId> PeerNetwork::connected_peers() const { return m_impl->connected_peers(); }

void PeerNetwork::send(const PeerId& peer, Bytes message) {
    // The task holds Impl rather than this object, so it may run after the PeerNetwork is gone,
    // and then does nothing. Whether the peer is connected is decided when it runs, not when
    // send() is called.
    asio::post(m_impl->io(),
               [impl = m_impl, peer, message = std::move(message)] { impl->send(peer, message); });
}

void PeerNetwork::broadcast(Bytes message) {
    asio::post(m_impl->io(),
               [impl = m_impl, message = std::move(message)] { impl->broadcast(message, false); });
}

// Differs from broadcast() only in being droppable: a link with a half-full queue misses the
// message, where broadcast() would go on queueing and close the link at the full limit.
void PeerNetwork::gossip(Bytes message) {
    asio::post(m_impl->io(),
               [impl = m_impl, message = std::move(message)] { impl->broadcast(message, true); });
}

void PeerNetwork::stop() {
    // Returns before the network has stopped; tasks posted earlier from the same thread, such as
    // sends, run first.
    asio::post(m_impl->io(), [impl = m_impl] { impl->stop(); });
}

}  // namespace bnv::net
