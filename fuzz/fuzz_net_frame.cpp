// The peer link's frame decoder on any byte stream, fed in chunks of a size the
// input picks, under a limit it picks: the frames and the verdict do not depend
// on the chunking, no frame exceeds the limit, and the frames re-encode to the
// bytes the decoder took.

#include <algorithm>

#include "cases.hpp"
#include "net/frame.hpp"

namespace {

struct NetFrameCase {
    std::uint8_t chunk = 0;
    std::uint64_t limit = 0;
    bnv::fuzz::Rest stream;

    template <typename Io>
    void fields(Io& io) {
        io(chunk);
        io(limit);
        io(stream);
    }
};

struct Decoded {
    std::vector<bnv::Bytes> frames;
    std::size_t taken = 0;  // bytes that went into complete frames
    bool failed = false;
};

Decoded decode(bnv::ByteView stream, std::size_t chunk, std::size_t limit) {
    bnv::net::FrameDecoder decoder(limit);
    Decoded out;
    std::size_t offset = 0;
    while (offset < stream.size() && !out.failed) {
        bnv::ByteView piece = stream.subspan(offset, std::min(chunk, stream.size() - offset));
        while (!piece.empty()) {
            const auto used = decoder.feed(piece);
            if (!used) {
                FUZZ_CHECK(used.error() == bnv::net::kFrameTooLargeError);
                FUZZ_CHECK(decoder.failed());
                out.failed = true;
                break;
            }
            FUZZ_CHECK(*used > 0 && *used <= piece.size());
            piece = piece.subspan(*used);
            offset += *used;
            if (decoder.has_frame()) {
                out.frames.push_back(decoder.take_frame());
                FUZZ_CHECK(out.frames.back().size() <= limit);
                out.taken = offset;
            }
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bnv;
    const auto c = fuzz::read_case<NetFrameCase>(data, size);
    const ByteView stream(c.stream.bytes);
    const std::size_t limit = c.limit % (net::kMaxFramePayload + 1);
    const std::size_t chunk = std::size_t{c.chunk} + 1;

    const Decoded whole = decode(stream, stream.size() + 1, limit);
    const Decoded pieces = decode(stream, chunk, limit);
    FUZZ_CHECK(whole.frames == pieces.frames);
    FUZZ_CHECK(whole.failed == pieces.failed);
    FUZZ_CHECK(whole.taken == pieces.taken);

    Bytes again;
    for (const Bytes& frame : whole.frames) {
        const auto encoded = net::encode_frame(frame);
        FUZZ_CHECK(encoded.has_value());
        again.insert(again.end(), encoded->begin(), encoded->end());
    }
    FUZZ_CHECK(std::ranges::equal(again, stream.first(whole.taken)));
    return 0;
}
