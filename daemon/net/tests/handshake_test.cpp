// The handshake state machine: agreeing keys for both roles, and refusals of a
// stranger, of a responder that is not the dialed peer, of another chain, of
// every tampered message and of messages out of order.

#include "net/handshake.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace bnv::net {
namespace {

constexpr std::string_view kChain = "bnv-test-chain";

MlDsaSecretKey key_of(std::uint8_t i) {
    std::array<std::uint8_t, 32> seed{};
    seed[0] = i;
    return std::move(*MlDsaSecretKey::generate_with_randomness(MlDsaParameterSet::MlDsa65, seed));
}

class HandshakeTest : public ::testing::Test {
protected:
    MlDsaSecretKey alice = key_of(1);
    MlDsaSecretKey bob = key_of(2);
    MlDsaSecretKey carol = key_of(3);
    PeerSet allowed;  // what a responder accepts: alice and bob

    void SetUp() override {
        allowed.add(alice.public_key());
        allowed.add(bob.public_key());
    }

    // The outcome of one exchange, with `tamper` applied to each message on the wire
    // (0: hello, 1: reply, 2: finish).
    struct Outcome {
        std::string initiator_error;
        std::string responder_error;
        std::optional<HandshakeResult> initiator;
        std::optional<HandshakeResult> responder;
    };
    Outcome exchange(const MlDsaSecretKey& from, const MlDsaSecretKey& to, ByteView expected_key,
                     std::function<void(int, Bytes&)> tamper = {},
                     std::string_view responder_chain = kChain) {
        Outcome out;
        auto initiator = Handshake::initiator(kChain, from, expected_key);
        auto responder = Handshake::responder(responder_chain, to, allowed);
        EXPECT_TRUE(initiator.has_value() && responder.has_value());
        auto hello = initiator->start();
        EXPECT_TRUE(hello.has_value());
        if (tamper) tamper(0, *hello);
        auto reply = responder->receive(*hello);
        if (!reply) {
            out.responder_error = reply.error();
            return out;
        }
        if (tamper) tamper(1, *reply);
        auto finish = initiator->receive(*reply);
        if (!finish) {
            out.initiator_error = finish.error();
            return out;
        }
        EXPECT_TRUE(initiator->complete());
        if (tamper) tamper(2, *finish);
        auto nothing = responder->receive(*finish);
        if (!nothing) {
            out.responder_error = nothing.error();
            return out;
        }
        EXPECT_TRUE(nothing->empty());
        EXPECT_TRUE(responder->complete());
        auto i = initiator->take_result();
        auto r = responder->take_result();
        EXPECT_TRUE(i.has_value() && r.has_value());
        out.initiator.emplace(std::move(*i));
        out.responder.emplace(std::move(*r));
        return out;
    }
};

TEST_F(HandshakeTest, BothDirectionsAgreeOnKeysAndIdentities) {
    struct Case {
        const char* name;
        const MlDsaSecretKey& from;
        const MlDsaSecretKey& to;
    };
    const Case cases[] = {{"alice dials bob", alice, bob}, {"bob dials alice", bob, alice}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = exchange(c.from, c.to, c.to.public_key());
        ASSERT_TRUE(out.initiator && out.responder) << out.initiator_error << out.responder_error;
        EXPECT_TRUE(std::ranges::equal(out.initiator->peer_key, c.to.public_key()));
        EXPECT_TRUE(std::ranges::equal(out.responder->peer_key, c.from.public_key()));
        EXPECT_EQ(out.initiator->transcript_hash, out.responder->transcript_hash);
        EXPECT_TRUE(out.initiator->keys.send == out.responder->keys.receive);
        EXPECT_TRUE(out.initiator->keys.receive == out.responder->keys.send);
        EXPECT_FALSE(out.initiator->keys.send == out.initiator->keys.receive);
    }
    // A fresh exchange between the same validators gives fresh keys.
    auto first = exchange(alice, bob, bob.public_key());
    auto second = exchange(alice, bob, bob.public_key());
    ASSERT_TRUE(first.initiator && second.initiator);
    EXPECT_FALSE(first.initiator->keys.send == second.initiator->keys.send);
}

TEST_F(HandshakeTest, RefusesStrangersWrongPeersAndOtherChains) {
    // Carol is not in the responder's set.
    auto stranger = exchange(carol, bob, bob.public_key());
    EXPECT_EQ(stranger.responder_error, kHandshakeUnknownPeerError);
    // Alice dialed carol's key but reached bob.
    auto misdialed = exchange(alice, bob, carol.public_key());
    EXPECT_EQ(misdialed.initiator_error, kHandshakeWrongPeerError);
    // The chain id is in the transcript: the responder's signature fails.
    auto other_chain = exchange(alice, bob, bob.public_key(), {}, "another-chain");
    EXPECT_EQ(other_chain.initiator_error, kHandshakeSignatureError);
}

TEST_F(HandshakeTest, EveryTamperedMessageIsRefused) {
    using Change = std::function<void(Bytes&)>;
    const auto flip = [](std::size_t offset) -> Change {
        return [offset](Bytes& bytes) { bytes[offset] ^= 0x01; };
    };
    // The first 12-bit coefficient of the KEM key, moved to another value below q,
    // so that the changed key still passes the responder's modulus check.
    const Change change_kem_key = [](Bytes& hello) {
        const unsigned coefficient = hello[1] | (hello[2] & 0x0Fu) << 8;
        const unsigned changed = (coefficient + 1) % 3329;
        hello[1] = static_cast<std::uint8_t>(changed);
        hello[2] = static_cast<std::uint8_t>((hello[2] & 0xF0u) | changed >> 8);
    };
    struct Case {
        const char* name;
        int message;
        Change change;
        bool initiator_refuses;  // else the responder
        std::string_view error;
    };
    const Case cases[] = {
        {"hello tag", 0, flip(0), false, kHandshakeMalformedError},
        // The responder cannot tell a changed KEM key; its signature covers what it
        // received, which the initiator did not send.
        {"hello KEM key", 0, change_kem_key, true, kHandshakeSignatureError},
        {"hello identity", 0, flip(1 + kKemKeySize + 10), false, kHandshakeUnknownPeerError},
        {"reply tag", 1, flip(0), true, kHandshakeMalformedError},
        {"reply ciphertext", 1, flip(1 + 7), true, kHandshakeSignatureError},
        {"reply identity", 1, flip(1 + kKemCiphertextSize + 3), true, kHandshakeWrongPeerError},
        {"reply signature", 1, flip(kReplySize - 40), true, kHandshakeSignatureError},
        {"finish tag", 2, flip(0), false, kHandshakeMalformedError},
        {"finish signature", 2, flip(100), false, kHandshakeSignatureError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = exchange(alice, bob, bob.public_key(), [&](int message, Bytes& bytes) {
            if (message == c.message) c.change(bytes);
        });
        EXPECT_FALSE(out.initiator.has_value() || out.responder.has_value());
        EXPECT_EQ(c.initiator_refuses ? out.initiator_error : out.responder_error, c.error);
    }
    // Cut short or lengthened by a byte.
    for (int message = 0; message < 3; ++message) {
        for (const bool longer : {false, true}) {
            auto out = exchange(alice, bob, bob.public_key(), [&](int m, Bytes& bytes) {
                if (m != message) return;
                if (longer)
                    bytes.push_back(0);
                else
                    bytes.pop_back();
            });
            EXPECT_EQ(out.initiator_error.empty() ? out.responder_error : out.initiator_error,
                      kHandshakeMalformedError);
        }
    }
}

TEST_F(HandshakeTest, FinishOfAnotherSessionIsRefused) {
    // Record a whole exchange, then replay its finish to a responder of a new one.
    Bytes recorded_finish;
    auto recorded = exchange(alice, bob, bob.public_key(), [&](int message, Bytes& bytes) {
        if (message == 2) recorded_finish = bytes;
    });
    ASSERT_TRUE(recorded.responder.has_value());
    auto replayed = exchange(alice, bob, bob.public_key(), [&](int message, Bytes& bytes) {
        if (message == 2) bytes = recorded_finish;
    });
    EXPECT_EQ(replayed.responder_error, kHandshakeSignatureError);
}

TEST_F(HandshakeTest, OutOfOrderAndAfterFailure) {
    auto responder = Handshake::responder(kChain, bob, allowed);
    ASSERT_TRUE(responder.has_value());
    EXPECT_EQ(responder->start().error(), kHandshakeOrderError);
    EXPECT_TRUE(responder->failed());
    EXPECT_EQ(responder->receive(Bytes(kHelloSize)).error(), kHandshakeFailedError);
    EXPECT_FALSE(responder->take_result().has_value());

    // A responder given a finish first reads it as a malformed hello.
    auto fresh = Handshake::responder(kChain, bob, allowed);
    Bytes finish(kFinishSize);
    finish[0] = kFinishTag;
    EXPECT_EQ(fresh->receive(finish).error(), kHandshakeMalformedError);

    auto initiator = Handshake::initiator(kChain, alice, bob.public_key());
    ASSERT_TRUE(initiator.has_value());
    Bytes reply(kReplySize);
    reply[0] = kReplyTag;
    EXPECT_EQ(initiator->receive(reply).error(), kHandshakeOrderError);  // before its hello

    EXPECT_EQ(Handshake::initiator(kChain, alice, Bytes(10)).error(), kHandshakePeerKeyError);
    EXPECT_EQ(Handshake::responder(std::string(256, 'c'), bob, allowed).error(),
              kHandshakeChainIdError);
}

}  // namespace
}  // namespace bnv::net
