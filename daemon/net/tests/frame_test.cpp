// The frame codec: frames cut out of a stream fed in pieces of every size,
// lengths checked against the limit before any payload is kept, and a decoder
// that stays failed after malformed input.

#include "net/frame.hpp"

#include <gtest/gtest.h>

#include <string>

namespace bnv::net {
namespace {

// Byte i is (31 * i + salt) mod 256, so salt 7 gives 7, 38, 69. Neighbouring bytes differ and the
// pattern repeats only after 256 bytes, so a payload that lost or gained a few bytes does not
// compare equal.
Bytes payload_of(std::size_t length, std::uint8_t salt) {
    Bytes payload(length);
    for (std::size_t i = 0; i < length; ++i) payload[i] = static_cast<std::uint8_t>(i * 31 + salt);
    return payload;
}

// The four length bytes, highest first: 0x010203 gives 00 01 02 03. Being built without
// encode_frame, it can check the encoder and can also announce lengths that the encoder refuses.
Bytes header_of(std::uint32_t length) {
    return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

// Feeds `stream` in pieces of `chunk` bytes; returns the frames, or the error.
std::expected<std::vector<Bytes>, std::string> decode_all(FrameDecoder& decoder, ByteView stream,
                                                          std::size_t chunk) {
    // Only completed frames end up here. A frame still partial when the stream ends stays in the
    // decoder, and an error discards the frames collected so far.
    std::vector<Bytes> frames;
    while (!stream.empty()) {
        ByteView piece = stream.first(std::min(chunk, stream.size()));
        stream = stream.subspan(piece.size());
        // One feed stops at the end of a frame, so a piece holding several frames takes several
        // calls. Each success must use at least one byte, or this loop would not end.
        while (!piece.empty()) {
            auto used = decoder.feed(piece);
            if (!used) return std::unexpected(used.error());
            EXPECT_GT(*used, 0u);
            piece = piece.subspan(*used);
            // The frame has to be taken before the next feed, which would otherwise be refused
            // with kFrameNotTakenError.
            if (decoder.has_frame()) frames.push_back(decoder.take_frame());
        }
    }
    return frames;
}

TEST(Frame, EncodesBigEndianLengthThenPayload) {
    // The length has a different value in each byte, so a swapped byte order would show in the
    // header.
    const auto frame = encode_frame(payload_of(0x010203, 7));
    ASSERT_TRUE(frame.has_value());
    ASSERT_EQ(frame->size(), 4u + 0x010203u);
    EXPECT_EQ(Bytes(frame->begin(), frame->begin() + 4), header_of(0x010203));
    EXPECT_EQ(Bytes(frame->begin() + 4, frame->end()), payload_of(0x010203, 7));
}

TEST(Frame, StreamOfFramesSurvivesEveryChunkSize) {
    // Empty frames come first and between others, 255 and 256 sit on either side of a carry into
    // the second length byte, and 70000 needs a third.
    const std::vector<std::size_t> lengths = {0, 1, 3, 4, 5, 255, 256, 70000, 0, 2};
    Bytes stream;
    std::vector<Bytes> payloads;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        payloads.push_back(payload_of(lengths[i], static_cast<std::uint8_t>(i)));
        const auto frame = encode_frame(payloads.back());
        ASSERT_TRUE(frame.has_value());
        stream.insert(stream.end(), frame->begin(), frame->end());
    }
    // Small chunks split the 4-byte header at different places; the last one hands over the whole
    // stream at once, so the decoder itself must stop at each frame boundary.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5},
                                    std::size_t{4096}, stream.size()}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        FrameDecoder decoder;
        const auto frames = decode_all(decoder, stream, chunk);
        ASSERT_TRUE(frames.has_value()) << frames.error();
        EXPECT_EQ(*frames, payloads);
        EXPECT_FALSE(decoder.has_frame());
    }
}

TEST(Frame, LimitIsCheckedWhenTheLengthIsRead) {
    struct Case {
        const char* name;
        std::size_t limit;
        std::uint32_t length;
        bool accepted;
    };
    // The last case sets a limit 10 above kMaxFramePayload, yet a length one over that maximum is
    // refused: a caller's limit can lower the maximum but not raise it.
    const Case cases[] = {
        {"exactly the limit", 100, 100, true},
        {"one over the limit", 100, 101, false},
        {"zero length", 100, 0, true},
        {"largest length field", 100, 0xFFFFFFFF, false},
        {"over the absolute limit", kMaxFramePayload + 10,
         static_cast<std::uint32_t>(kMaxFramePayload + 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameDecoder decoder(c.limit);
        // The header alone, a byte at a time: a refusal comes with its last byte,
        // before any payload has arrived.
        const Bytes header = header_of(c.length);
        // The first three bytes are accepted even for 0xFFFFFFFF, since the length is judged only
        // when complete.
        for (std::size_t i = 0; i < 3; ++i)
            ASSERT_EQ(decoder.feed(ByteView(header).subspan(i, 1)), 1u);
        const auto last = decoder.feed(ByteView(header).subspan(3, 1));
        if (!c.accepted) {
            ASSERT_FALSE(last.has_value());
            EXPECT_EQ(last.error(), kFrameTooLargeError);
            EXPECT_TRUE(decoder.failed());
            // Nothing more is taken from a stream that lost its framing.
            const auto after = decoder.feed(header_of(0));
            // Even a valid empty frame is refused now, with the error of the failed state instead
            // of the one that caused it.
            ASSERT_FALSE(after.has_value());
            EXPECT_EQ(after.error(), kFrameDecoderFailedError);
            continue;
        }
        ASSERT_EQ(last, 1u);
        const Bytes payload = payload_of(c.length, 1);
        const auto frames = decode_all(decoder, payload, 7);
        ASSERT_TRUE(frames.has_value());
        // An empty payload gives decode_all nothing to feed, so the frame completed by the last
        // header byte is still waiting in the decoder.
        if (c.length == 0) {
            ASSERT_TRUE(decoder.has_frame());
            EXPECT_TRUE(decoder.take_frame().empty());
        } else {
            ASSERT_EQ(frames->size(), 1u);
            EXPECT_EQ(frames->front(), payload);
        }
    }
}

TEST(Frame, LargestFrameRoundTripsAndOneMoreIsRefused) {
    const Bytes largest(kMaxFramePayload, 0x5A);
    const auto frame = encode_frame(largest);
    ASSERT_TRUE(frame.has_value());
    FrameDecoder decoder;
    const auto frames = decode_all(decoder, *frame, 1 << 20);
    ASSERT_TRUE(frames.has_value());
    ASSERT_EQ(frames->size(), 1u);
    EXPECT_EQ(frames->front(), largest);

    // The encoder holds to the same maximum as the decoder, so an oversized payload never becomes
    // a frame.
    const auto over = encode_frame(Bytes(kMaxFramePayload + 1));
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), kFrameTooLargeError);
}

TEST(Frame, RaisedLimitAppliesToTheNextFrame) {
    FrameDecoder decoder(10);
    // The stream is a 14-byte frame (4 + 10) followed by a 15-byte one (4 + 11), whose payload is
    // one over the decoder's limit of 10.
    Bytes stream = *encode_frame(payload_of(10, 0));
    const Bytes big = *encode_frame(payload_of(11, 0));
    stream.insert(stream.end(), big.begin(), big.end());
    auto used = decoder.feed(stream);
    ASSERT_EQ(used, 14u);  // stops at the end of the first frame
    ASSERT_TRUE(decoder.has_frame());
    // A waiting frame must be taken before anything else is read.
    const auto refused = decoder.feed(ByteView(stream).subspan(14));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), kFrameNotTakenError);
    // The refused feed left the waiting frame intact.
    EXPECT_EQ(decoder.take_frame(), payload_of(10, 0));

    FrameDecoder raised(10);
    ASSERT_EQ(raised.feed(ByteView(stream).first(14)), 14u);
    (void)raised.take_frame();
    // Raised after the first frame is taken and before any byte of the second header is fed,
    // because the limit is checked as that header completes.
    raised.set_max_payload(11);
    const auto frames = decode_all(raised, ByteView(stream).subspan(14), 3);
    ASSERT_TRUE(frames.has_value());
    ASSERT_EQ(frames->size(), 1u);
    EXPECT_EQ(frames->front(), payload_of(11, 0));
}

}  // namespace
}  // namespace bnv::net
