#pragma once
// The handshake of a peer link: an ML-KEM-768 key exchange in which each
// validator proves its identity with an ML-DSA-65 signature over the transcript.
// A pure state machine: bytes in, bytes out, no I/O and no clock.
//
// Messages (each travels in one frame; sizes are fixed):
//   hello   I -> R  0x01 || ek (ML-KEM-768 encapsulation key, ephemeral) || pk_I
//   reply   R -> I  0x02 || ct (encapsulation to ek) || pk_R || sig_R
//   finish  I -> R  0x03 || sig_I
// pk_* are the validators' ML-DSA-65 public keys. The transcript is
//   T = "bnv-net/1 handshake" || len(chain_id) (one byte) || chain_id || the messages
// and each signature covers SHA3-256 of T up to the signature itself: sig_R of
// T through reply's pk_R, sig_I of T through finish's tag byte. Each role signs
// with its own ML-DSA context string, so no signature serves the other role.
// Because hello names pk_I and sig_R covers it, a responder's signature also says
// whom it answered; an attacker relaying between two honest validators cannot
// make one of them take it for the other. Identities travel in clear.
//
// The responder refuses a hello whose pk_I is not in its allowed peer set before
// it does any expensive work; the initiator refuses a reply from another key than
// the one it dialed. Session keys (HKDF, RFC 5869, over HMAC-SHA3-256):
//   prk   = HMAC-SHA3-256(key = SHA3-256(T), message = the ML-KEM shared secret)
//   k_i2r = HMAC-SHA3-256(prk, "bnv-net/1 initiator to responder" || 0x01)
//   k_r2i = HMAC-SHA3-256(prk, "bnv-net/1 responder to initiator" || 0x01)
// with T the whole transcript. Any failure leaves the handshake failed for good.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "bnv/bytes.hpp"
#include "bnv/hash.hpp"
#include "bnv/ml_dsa.hpp"
#include "bnv/ml_kem.hpp"
#include "net/aead.hpp"

namespace bnv::net {

inline constexpr MlDsaParameterSet kIdentitySet = MlDsaParameterSet::MlDsa65;
inline constexpr MlKemParameterSet kKemSet = MlKemParameterSet::MlKem768;
inline constexpr std::size_t kIdentityKeySize = ml_dsa_sizes(kIdentitySet).public_key;
inline constexpr std::size_t kIdentitySignatureSize = ml_dsa_sizes(kIdentitySet).signature;
inline constexpr std::size_t kKemKeySize = ml_kem_sizes(kKemSet).encapsulation_key;
inline constexpr std::size_t kKemCiphertextSize = ml_kem_sizes(kKemSet).ciphertext;

inline constexpr std::uint8_t kHelloTag = 0x01;
inline constexpr std::uint8_t kReplyTag = 0x02;
inline constexpr std::uint8_t kFinishTag = 0x03;
inline constexpr std::size_t kHelloSize = 1 + kKemKeySize + kIdentityKeySize;
inline constexpr std::size_t kReplySize =
    1 + kKemCiphertextSize + kIdentityKeySize + kIdentitySignatureSize;
inline constexpr std::size_t kFinishSize = 1 + kIdentitySignatureSize;
// The frame limit of a link until its handshake is done.
inline constexpr std::size_t kMaxHandshakeMessage = kReplySize;

inline constexpr std::size_t kMaxHandshakeChainId = 255;

inline constexpr std::string_view kHandshakeChainIdError = "chain id longer than 255 bytes";
inline constexpr std::string_view kHandshakeIdentityError =
    "handshake identity is not an ML-DSA-65 secret key";
inline constexpr std::string_view kHandshakePeerKeyError =
    "expected peer key is not an ML-DSA-65 public key";
inline constexpr std::string_view kHandshakeMalformedError = "malformed handshake message";
inline constexpr std::string_view kHandshakeOrderError = "handshake message out of order";
inline constexpr std::string_view kHandshakeUnknownPeerError = "initiator is not an allowed peer";
inline constexpr std::string_view kHandshakeWrongPeerError = "responder is not the dialed peer";
inline constexpr std::string_view kHandshakeSignatureError = "handshake signature is invalid";
inline constexpr std::string_view kHandshakeFailedError = "handshake stopped after a failure";

// A validator's identity on the network: SHA3-256 of its ML-DSA-65 public key.
using PeerId = Bytes32;
[[nodiscard]] PeerId peer_id_of(ByteView public_key) noexcept;

// The ML-DSA-65 public keys a responder accepts initiators from, held by their
// PeerIds.
class PeerSet {
public:
    void add(ByteView public_key) { m_ids.insert(peer_id_of(public_key)); }
    [[nodiscard]] bool contains(ByteView public_key) const {
        return m_ids.contains(peer_id_of(public_key));
    }
    [[nodiscard]] std::size_t size() const noexcept { return m_ids.size(); }

private:
    std::set<PeerId> m_ids;
};

struct SessionKeys {
    AeadKey send;
    AeadKey receive;
};

struct HandshakeResult {
    Bytes peer_key;             // the peer's ML-DSA-65 public key
    Bytes32 transcript_hash{};  // SHA3-256 of the transcript: names the session, not secret
    SessionKeys keys;
};

class Handshake {
public:
    enum class Role : std::uint8_t { Initiator, Responder };

    // The dialing side, expecting the responder to hold `responder_key`. `identity`
    // must outlive the handshake. Draws its ephemeral ML-KEM key here.
    [[nodiscard]] static std::expected<Handshake, std::string> initiator(
        std::string_view chain_id, const MlDsaSecretKey& identity, ByteView responder_key);
    // The accepting side, answering initiators in `allowed`; `identity` and
    // `allowed` must outlive the handshake.
    [[nodiscard]] static std::expected<Handshake, std::string> responder(
        std::string_view chain_id, const MlDsaSecretKey& identity, const PeerSet& allowed);

    Handshake(const Handshake&) = delete;
    Handshake& operator=(const Handshake&) = delete;
    Handshake(Handshake&&) noexcept = default;
    Handshake& operator=(Handshake&&) noexcept = default;
    ~Handshake() = default;

    // The initiator's hello, once; the responder has nothing to start with.
    [[nodiscard]] std::expected<Bytes, std::string> start();
    // Takes the peer's next message and returns the message to answer with (empty
    // when there is none).
    [[nodiscard]] std::expected<Bytes, std::string> receive(ByteView message);

    [[nodiscard]] Role role() const noexcept { return m_role; }
    [[nodiscard]] bool complete() const noexcept { return m_state == State::Complete; }
    [[nodiscard]] bool failed() const noexcept { return m_state == State::Failed; }
    // The keys and the peer's identity of a complete handshake, once; the
    // handshake keeps no secret afterwards.
    [[nodiscard]] std::expected<HandshakeResult, std::string> take_result();

private:
    enum class State : std::uint8_t {
        Start,
        AwaitHello,
        AwaitReply,
        AwaitFinish,
        Complete,
        Failed
    };

    Handshake(Role role, std::string_view chain_id, const MlDsaSecretKey& identity);
    std::expected<Bytes, std::string> fail(std::string_view error);
    std::expected<Bytes, std::string> on_hello(ByteView message);
    std::expected<Bytes, std::string> on_reply(ByteView message);
    std::expected<Bytes, std::string> on_finish(ByteView message);
    void derive_keys();

    Role m_role;
    State m_state;
    const MlDsaSecretKey* m_identity;
    const PeerSet* m_allowed = nullptr;
    Bytes m_peer_key;                                // expected (initiator) or received (responder)
    Sha3_256 m_transcript;                           // everything so far
    std::optional<MlKemDecapsulationKey> m_kem_key;  // the initiator's, until the reply
    Secret<kMlKemSharedSecretSize> m_shared_secret;
    std::optional<HandshakeResult> m_result;
};

}  // namespace bnv::net
