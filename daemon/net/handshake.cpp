/*
 * Authenticates two peers and agrees on one AEAD key per direction, in three messages. The
 * initiator's start() makes the hello; receive() then turns hello into reply, reply into finish,
 * and finish into an empty answer, after which take_result() hands out the keys. Both sides feed
 * the same bytes into a running SHA3-256 transcript, which the ML-DSA signatures and the key
 * derivation both cover, so a difference in any message makes a signature check fail. The state
 * member enforces the order, and fail() ends the handshake for good.
 */
#include "net/handshake.hpp"

#include <algorithm>

namespace bnv::net {

namespace {

constexpr std::string_view kTranscriptLabel = "bnv-net/1 handshake";
// Each role signs under its own context, so a signature made by one role cannot pass as the
// other's.
constexpr std::string_view kResponderContext = "bnv-net/1 responder";
constexpr std::string_view kInitiatorContext = "bnv-net/1 initiator";
// Distinct labels make expand() draw two different keys from the same prk.
constexpr std::string_view kInitiatorToResponder = "bnv-net/1 initiator to responder";
constexpr std::string_view kResponderToInitiator = "bnv-net/1 responder to initiator";

// The hash of the transcript so far, with `extra` appended, leaving the running
// transcript as it is.
Bytes32 transcript_hash(const Sha3_256& transcript, ByteView extra = {}) {
    // finish() is called on the copy, so the running hash can go on absorbing later messages.
    Sha3_256 fork = transcript;
    return fork.update(extra).finish();
}

// HKDF-Expand (RFC 5869) of one 32-byte block.
AeadKey expand(ByteView prk, std::string_view info) {
    // The first HKDF block is HMAC(prk, info || 0x01), with no previous block to chain in. Its 32
    // bytes fill the whole key, so no second block is needed.
    HmacSha3_256 mac(prk);
    const std::uint8_t block_index = 0x01;
    mac.update(text_bytes(info)).update(ByteView(&block_index, 1));
    Bytes32 block = mac.finish();
    AeadKey key{std::span<const std::uint8_t, kAeadKeySize>(block)};
    secure_wipe(block);
    return key;
}

}  // namespace

PeerId peer_id_of(ByteView public_key) noexcept { return sha3_256(public_key); }

// Keeps a pointer to the identity, which must outlive the handshake. Peers with different chain
// ids start from different transcripts, so the initiator rejects the responder's signature.
Handshake::Handshake(Role role, std::string_view chain_id, const MlDsaSecretKey& identity)
    : m_role(role),
      m_state(role == Role::Initiator ? State::Start : State::AwaitHello),
      m_identity(&identity) {
    // The callers have checked the size against kMaxHandshakeChainId before this narrowing. The
    // prefix marks where the id ends: "ab" is hashed as 02 61 62.
    const auto length = static_cast<std::uint8_t>(chain_id.size());
    m_transcript.update(text_bytes(kTranscriptLabel))
        .update(ByteView(&length, 1))
        .update(text_bytes(chain_id));
}

std::expected<Handshake, std::string> Handshake::initiator(std::string_view chain_id,
                                                           const MlDsaSecretKey& identity,
                                                           ByteView responder_key) {
    if (chain_id.size() > kMaxHandshakeChainId)
        return std::unexpected(std::string(kHandshakeChainIdError));
    if (identity.parameter_set() != kIdentitySet || identity.wiped())
        return std::unexpected(std::string(kHandshakeIdentityError));
    if (responder_key.size() != kIdentityKeySize)
        return std::unexpected(std::string(kHandshakePeerKeyError));
    // A new KEM key pair for each handshake: the long-term identity key only signs and cannot
    // recover the shared secret of an earlier link.
    auto kem_key = MlKemDecapsulationKey::generate(kKemSet);
    if (!kem_key) return std::unexpected(std::move(kem_key).error());
    Handshake handshake(Role::Initiator, chain_id, identity);
    handshake.m_peer_key.assign(responder_key.begin(), responder_key.end());
    handshake.m_kem_key.emplace(std::move(*kem_key));
    return handshake;
}

std::expected<Handshake, std::string> Handshake::responder(std::string_view chain_id,
                                                           const MlDsaSecretKey& identity,
                                                           const PeerSet& allowed) {
    if (chain_id.size() > kMaxHandshakeChainId)
        return std::unexpected(std::string(kHandshakeChainIdError));
    if (identity.parameter_set() != kIdentitySet || identity.wiped())
        return std::unexpected(std::string(kHandshakeIdentityError));
    Handshake handshake(Role::Responder, chain_id, identity);
    // Held by pointer as well, and read only when the hello arrives, so the set must live at least
    // until then.
    handshake.m_allowed = &allowed;
    return handshake;
}

// Drops the KEM key, the shared secret and any result not yet taken. Later calls to start() or
// receive() return kHandshakeFailedError.
std::expected<Bytes, std::string> Handshake::fail(std::string_view error) {
    m_state = State::Failed;
    if (m_kem_key) m_kem_key->wipe();
    m_kem_key.reset();
    m_shared_secret.wipe();
    m_result.reset();
    return std::unexpected(std::string(error));
}

std::expected<Bytes, std::string> Handshake::start() {
    if (m_state == State::Failed) return std::unexpected(std::string(kHandshakeFailedError));
    // A second start(), or one on a responder, is fatal and not merely ignored.
    if (m_state != State::Start) return fail(kHandshakeOrderError);
    Bytes hello;
    hello.reserve(kHelloSize);
    hello.push_back(kHelloTag);
    const ByteView ek = m_kem_key->encapsulation_key();
    const ByteView own_key = m_identity->public_key();
    hello.insert(hello.end(), ek.begin(), ek.end());
    hello.insert(hello.end(), own_key.begin(), own_key.end());
    // The whole hello is absorbed, tag included, just as on_hello() absorbs it on the other side.
    m_transcript.update(hello);
    m_state = State::AwaitReply;
    return hello;
}

std::expected<Bytes, std::string> Handshake::receive(ByteView message) {
    switch (m_state) {
        case State::AwaitHello:
            return on_hello(message);
        case State::AwaitReply:
            return on_reply(message);
        case State::AwaitFinish:
            return on_finish(message);
        case State::Failed:
            return std::unexpected(std::string(kHandshakeFailedError));
        case State::Start:
        case State::Complete:
            break;
    }
    // Receiving before start() or after completion lands here, and also discards a result that was
    // not taken.
    return fail(kHandshakeOrderError);
}

std::expected<Bytes, std::string> Handshake::on_hello(ByteView message) {
    // The size test comes first, so message[0] and the fixed-offset slices below stay in range
    // even for an empty message.
    if (message.size() != kHelloSize || message[0] != kHelloTag)
        return fail(kHandshakeMalformedError);
    const ByteView ek = message.subspan(1, kKemKeySize);
    const ByteView initiator_key = message.subspan(1 + kKemKeySize, kIdentityKeySize);
    // The cheap check first: strangers cost no KEM or signature.
    if (!m_allowed->contains(initiator_key)) return fail(kHandshakeUnknownPeerError);
    auto encapsulation = ml_kem_encapsulate(kKemSet, ek);
    if (!encapsulation) return fail(kHandshakeMalformedError);
    m_peer_key.assign(initiator_key.begin(), initiator_key.end());
    m_transcript.update(message);

    Bytes reply;
    reply.reserve(kReplySize);
    reply.push_back(kReplyTag);
    const ByteView own_key = m_identity->public_key();
    reply.insert(reply.end(), encapsulation->ciphertext.begin(), encapsulation->ciphertext.end());
    reply.insert(reply.end(), own_key.begin(), own_key.end());
    // Covers the label, the chain id, the hello and the reply up to its signature. The signature
    // joins the transcript only afterwards, so on_reply() must cut it off to get the same hash.
    const Bytes32 signed_hash = transcript_hash(m_transcript, reply);
    auto signature = ml_dsa_sign(*m_identity, signed_hash, text_bytes(kResponderContext));
    if (!signature) return fail(signature.error());
    reply.insert(reply.end(), signature->begin(), signature->end());
    m_transcript.update(reply);
    // Kept without deriving keys, because the initiator has not yet proved that it holds its
    // identity key; on_finish() checks that.
    m_shared_secret = std::move(encapsulation->shared_secret);
    m_state = State::AwaitFinish;
    return reply;
}

std::expected<Bytes, std::string> Handshake::on_reply(ByteView message) {
    if (message.size() != kReplySize || message[0] != kReplyTag)
        return fail(kHandshakeMalformedError);
    const ByteView ciphertext = message.subspan(1, kKemCiphertextSize);
    const ByteView responder_key = message.subspan(1 + kKemCiphertextSize, kIdentityKeySize);
    const ByteView signature = message.subspan(1 + kKemCiphertextSize + kIdentityKeySize);
    // The initiator chose its peer beforehand, so a valid signature by another key does not help.
    if (!std::ranges::equal(responder_key, m_peer_key)) return fail(kHandshakeWrongPeerError);
    const Bytes32 signed_hash =
        transcript_hash(m_transcript, message.first(message.size() - kIdentitySignatureSize));
    // Verified before decapsulation: ML-KEM answers an altered ciphertext with a different secret
    // instead of an error, so it is the signature that shows the ciphertext came from the peer.
    if (!ml_dsa_verify(kIdentitySet, m_peer_key, signed_hash, signature,
                       text_bytes(kResponderContext)))
        return fail(kHandshakeSignatureError);
    auto shared_secret = ml_kem_decapsulate(*m_kem_key, ciphertext);
    // Wiped before the outcome is looked at, so the one-time key is gone on success and failure
    // alike.
    m_kem_key->wipe();
    m_kem_key.reset();
    if (!shared_secret) return fail(kHandshakeMalformedError);
    m_shared_secret = std::move(*shared_secret);
    m_transcript.update(message);

    Bytes finish{kFinishTag};
    // The transcript now holds the full reply with its signature, so the finish signature also
    // confirms which reply the initiator accepted.
    const Bytes32 own_hash = transcript_hash(m_transcript, finish);
    auto own_signature = ml_dsa_sign(*m_identity, own_hash, text_bytes(kInitiatorContext));
    if (!own_signature) return fail(own_signature.error());
    finish.insert(finish.end(), own_signature->begin(), own_signature->end());
    m_transcript.update(finish);
    // This side is complete before the responder has seen the finish, so completion here does not
    // mean that the responder accepted it.
    derive_keys();
    return finish;
}

std::expected<Bytes, std::string> Handshake::on_finish(ByteView message) {
    if (message.size() != kFinishSize || message[0] != kFinishTag)
        return fail(kHandshakeMalformedError);
    // The first byte is the tag, the only part of the finish that its signature covers besides the
    // earlier transcript.
    const Bytes32 signed_hash = transcript_hash(m_transcript, message.first(1));
    if (!ml_dsa_verify(kIdentitySet, m_peer_key, signed_hash, message.subspan(1),
                       text_bytes(kInitiatorContext)))
        return fail(kHandshakeSignatureError);
    m_transcript.update(message);
    derive_keys();
    // An empty value means success with nothing left to send.
    return Bytes{};
}

// Call only after the finish is absorbed, when both transcripts are equal. HKDF's extract step
// mixes the transcript hash with the shared secret, which ties the keys to this exact exchange.
void Handshake::derive_keys() {
    HandshakeResult result;
    result.transcript_hash = m_transcript.finish();
    Bytes32 prk = hmac_sha3_256(result.transcript_hash, m_shared_secret.view());
    m_shared_secret.wipe();
    AeadKey initiator_to_responder = expand(prk, kInitiatorToResponder);
    AeadKey responder_to_initiator = expand(prk, kResponderToInitiator);
    secure_wipe(prk);
    // The assignment is mirrored, so what one side sends with is what the other receives with.
    if (m_role == Role::Initiator) {
        result.keys.send = std::move(initiator_to_responder);
        result.keys.receive = std::move(responder_to_initiator);
    } else {
        result.keys.send = std::move(responder_to_initiator);
        result.keys.receive = std::move(initiator_to_responder);
    }
    result.peer_key = m_peer_key;
    m_result.emplace(std::move(result));
    m_state = State::Complete;
}

// Gives the keys out once. A call that is too early or repeated gets an error but, unlike one to
// start() or receive(), leaves the handshake's state unchanged.
std::expected<HandshakeResult, std::string> Handshake::take_result() {
    if (m_state != State::Complete || !m_result)
        return std::unexpected(std::string(kHandshakeOrderError));
    HandshakeResult result = std::move(*m_result);
    m_result.reset();
    return result;
}

}  // namespace bnv::net
