#pragma once
// Frames of the peer link: a 4-byte big-endian payload length, then the payload.
//
// FrameDecoder reads frames out of a byte stream fed in chunks of any size. It
// checks a length against its limit as soon as the four length bytes are in,
// before it keeps any payload, and grows its buffer only as payload bytes
// arrive, so a peer cannot make it allocate more than it has sent. The one
// malformed input is a length over the limit; after it the decoder refuses
// everything, since the stream has lost its framing.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "bnv/bft.hpp"
#include "bnv/bytes.hpp"

namespace bnv::net {

inline constexpr std::size_t kFrameHeaderSize = 4;
// The largest payload of a frame: 16 MiB of message and room for the cipher's
// tag and later envelope fields.
inline constexpr std::size_t kMaxFramePayload = (std::size_t{16} << 20) + 1024;
static_assert(kMaxFramePayload >= bft::kMaxBlockLength + (std::size_t{64} << 10),
              "a frame must carry the largest block with its consensus envelope");

inline constexpr std::string_view kFrameTooLargeError = "frame length exceeds the limit";
inline constexpr std::string_view kFrameDecoderFailedError =
    "frame decoder stopped after malformed input";
inline constexpr std::string_view kFrameNotTakenError = "a complete frame waits to be taken";

// The frame of `payload`; fails for a payload over kMaxFramePayload.
[[nodiscard]] std::expected<Bytes, std::string> encode_frame(ByteView payload);

class FrameDecoder {
public:
    // Frames longer than `max_payload` (at most kMaxFramePayload) are refused.
    explicit FrameDecoder(std::size_t max_payload = kMaxFramePayload) noexcept;

    // Reads from `input` until one frame is complete or `input` ends, and returns
    // how many bytes it took: the caller feeds the rest after take_frame(). Fails
    // with kFrameTooLargeError for a length over the limit, and with
    // kFrameDecoderFailedError on every call after a failure, and with
    // kFrameNotTakenError while a complete frame waits to be taken.
    [[nodiscard]] std::expected<std::size_t, std::string> feed(ByteView input);

    [[nodiscard]] bool has_frame() const noexcept { return m_complete; }
    // The complete frame's payload (only when has_frame()); the decoder then reads
    // the next frame.
    [[nodiscard]] Bytes take_frame() noexcept;

    // Sets the limit for frames whose length has not been read yet (a link
    // allows larger frames once its handshake is done).
    void set_max_payload(std::size_t max_payload) noexcept;
    [[nodiscard]] bool failed() const noexcept { return m_failed; }

private:
    std::size_t m_max_payload;
    std::uint8_t m_header[kFrameHeaderSize] = {};
    std::size_t m_header_filled = 0;
    std::size_t m_length = 0;
    Bytes m_payload;
    bool m_complete = false;
    bool m_failed = false;
};

}  // namespace bnv::net
