/*
 * Writes and reads length-prefixed frames. FrameDecoder::feed() fills the header, then the
 * payload, keeping its position in members between calls; once a frame is complete it takes no
 * more input until take_frame() resets them.
 */
#include "net/frame.hpp"

#include <algorithm>

namespace bnv::net {

std::expected<Bytes, std::string> encode_frame(ByteView payload) {
    if (payload.size() > kMaxFramePayload) return std::unexpected(std::string(kFrameTooLargeError));
    const auto length = static_cast<std::uint32_t>(payload.size());
    Bytes frame;
    frame.reserve(kFrameHeaderSize + payload.size());
    // Highest byte first: a payload of 258 bytes gets the header 00 00 01 02.
    for (int shift = 24; shift >= 0; shift -= 8)
        frame.push_back(static_cast<std::uint8_t>(length >> shift));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

FrameDecoder::FrameDecoder(std::size_t max_payload) noexcept
    : m_max_payload(std::min(max_payload, kMaxFramePayload)) {}

void FrameDecoder::set_max_payload(std::size_t max_payload) noexcept {
    m_max_payload = std::min(max_payload, kMaxFramePayload);
}

std::expected<std::size_t, std::string> FrameDecoder::feed(ByteView input) {
    if (m_failed) return std::unexpected(std::string(kFrameDecoderFailedError));
    if (m_complete) return std::unexpected(std::string(kFrameNotTakenError));
    std::size_t used = 0;
    if (m_header_filled < kFrameHeaderSize) {
        const std::size_t take = std::min(kFrameHeaderSize - m_header_filled, input.size());
        std::copy_n(input.begin(), take, m_header + m_header_filled);
        m_header_filled += take;
        used += take;
        // The header can arrive split over several calls; the length is decoded once all four
        // bytes are in.
        if (m_header_filled < kFrameHeaderSize) return used;
        m_length = std::size_t{m_header[0]} << 24 | std::size_t{m_header[1]} << 16 |
                   std::size_t{m_header[2]} << 8 | std::size_t{m_header[3]};
        if (m_length > m_max_payload) {
            m_failed = true;
            return std::unexpected(std::string(kFrameTooLargeError));
        }
    }
    // With length 5, 3 bytes stored and 10 offered, this takes 2 and leaves 8 to the caller. A
    // length of 0 takes nothing and completes the frame at once.
    const std::size_t take = std::min(m_length - m_payload.size(), input.size() - used);
    m_payload.insert(m_payload.end(), input.begin() + static_cast<std::ptrdiff_t>(used),
                     input.begin() + static_cast<std::ptrdiff_t>(used + take));
    used += take;
    m_complete = m_payload.size() == m_length;
    return used;
}

Bytes FrameDecoder::take_frame() noexcept {
    Bytes frame = std::move(m_payload);
    // feed() counts m_payload.size() as bytes already received, so the next frame must start from
    // an empty buffer.
    m_payload = Bytes();
    m_header_filled = 0;
    m_length = 0;
    m_complete = false;
    return frame;
}

}  // namespace bnv::net
