// The link cipher: a stream of sealed messages opens in order, and a tampered,
// replayed, reordered or foreign frame fails and stops the receiving side, as
// does the end of the counter.

#include "net/aead.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace bnv::net {
namespace {

// Equal fill bytes give equal keys, which is how the tests pair a sealer with its opener; a
// different fill stands for a foreign key.
AeadKey key_of(std::uint8_t fill) {
    std::array<std::uint8_t, kAeadKeySize> bytes{};
    bytes.fill(fill);
    return AeadKey(std::span<const std::uint8_t, kAeadKeySize>(bytes));
}

// Byte i is (i + salt) mod 256, so with salt 3 the message starts 3, 4, 5 and wraps to 0 at index
// 253. Messages of one length but different salts differ.
Bytes message_of(std::size_t length, std::uint8_t salt) {
    Bytes message(length);
    for (std::size_t i = 0; i < length; ++i) message[i] = static_cast<std::uint8_t>(i + salt);
    return message;
}

TEST(Aead, StreamOfMessagesRoundTrips) {
    FrameSealer sealer(key_of(1));
    FrameOpener opener(key_of(1));
    Bytes previous;
    // One sealer and one opener serve the whole list, so each step also needs both counters to
    // have advanced together. Length 0 seals to a bare tag.
    for (const std::size_t length : {0u, 1u, 15u, 16u, 1000u, 70000u, 1000u}) {
        const Bytes message = message_of(length, 3);
        const auto sealed = sealer.seal(message);
        ASSERT_TRUE(sealed.has_value());
        ASSERT_EQ(sealed->size(), length + kAeadTagSize);
        // The same message under the next counter seals differently.
        EXPECT_NE(*sealed, previous);
        previous = *sealed;
        const auto opened = opener.open(*sealed);
        ASSERT_TRUE(opened.has_value()) << opened.error();
        EXPECT_EQ(*opened, message);
    }
}

TEST(Aead, RefusedFramesStopTheReceiver) {
    struct Case {
        const char* name;
        // The result is the first thing a fresh opener sees, at the point where it expects frame
        // 0.
        std::function<Bytes(const std::vector<Bytes>&)> deliver;  // from frames 0, 1, 2
    };
    const Case cases[] = {
        {"flipped ciphertext byte",
         [](const std::vector<Bytes>& f) {
             // Work on a copy: the genuine frame 0 is offered to the same opener afterwards.
             Bytes b = f[0];
             b[3] ^= 0x80;
             return b;
         }},
        {"flipped tag byte",
         [](const std::vector<Bytes>& f) {
             Bytes b = f[0];
             b.back() ^= 0x01;
             return b;
         }},
        {"truncated",
         [](const std::vector<Bytes>& f) { return Bytes(f[0].begin(), f[0].end() - 1); }},
        {"shorter than a tag", [](const std::vector<Bytes>&) { return Bytes(kAeadTagSize - 1); }},
        {"out of order", [](const std::vector<Bytes>& f) { return f[1]; }},
        {"sealed under another key",
         [](const std::vector<Bytes>&) { return *FrameSealer(key_of(2)).seal(message_of(40, 0)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own sealer and opener, because one refusal ends an opener for good.
        FrameSealer sealer(key_of(1));
        std::vector<Bytes> frames;
        for (int i = 0; i < 3; ++i)
            frames.push_back(*sealer.seal(message_of(40, static_cast<std::uint8_t>(i))));
        FrameOpener opener(key_of(1));
        const auto refused = opener.open(c.deliver(frames));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), kAeadTagError);
        // The link is over: not even the genuine next frame opens.
        const auto after = opener.open(frames[0]);
        // Frame 0 is what this opener would have accepted first, and the error is no longer the
        // tag error: the refusal now comes from the failed state.
        ASSERT_FALSE(after.has_value());
        EXPECT_EQ(after.error(), kAeadFailedError);
    }
}

TEST(Aead, ReplayedFrameIsRefused) {
    FrameSealer sealer(key_of(1));
    FrameOpener opener(key_of(1));
    const Bytes first = *sealer.seal(message_of(10, 0));
    ASSERT_TRUE(opener.open(first).has_value());
    // The first open moved the opener to the next counter, so the same bytes no longer match and
    // fail as a tampered frame would.
    const auto replay = opener.open(first);
    ASSERT_FALSE(replay.has_value());
    EXPECT_EQ(replay.error(), kAeadTagError);
}

TEST(Aead, CounterEndClosesBothSides) {
    // 2^64 - 2 is the last counter that can seal or open a message; the maximum value itself is
    // never used.
    constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max() - 1;
    FrameSealer sealer(key_of(1), kLast);
    FrameOpener opener(key_of(1), kLast);
    const auto last = sealer.seal(message_of(5, 0));
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(opener.open(*last), message_of(5, 0));
    const auto beyond = sealer.seal(message_of(5, 0));
    ASSERT_FALSE(beyond.has_value());
    EXPECT_EQ(beyond.error(), kAeadCounterExhaustedError);
    EXPECT_TRUE(sealer.failed());
    // The opener has also used its last counter, so it reports exhaustion rather than a tag
    // mismatch for this repeated frame.
    const auto opened_beyond = opener.open(*last);
    ASSERT_FALSE(opened_beyond.has_value());
    EXPECT_EQ(opened_beyond.error(), kAeadCounterExhaustedError);
}

TEST(Aead, MessageOverTheFrameLimitIsRefused) {
    FrameSealer sealer(key_of(1));
    const auto sealed = sealer.seal(Bytes(kMaxMessageSize + 1));
    ASSERT_FALSE(sealed.has_value());
    EXPECT_EQ(sealed.error(), kAeadMessageTooLargeError);
    // The limit is inclusive, and the refusal above does not fail the sealer, unlike running out
    // of counters.
    EXPECT_TRUE(sealer.seal(Bytes(kMaxMessageSize)).has_value());
}

}  // namespace
}  // namespace bnv::net
