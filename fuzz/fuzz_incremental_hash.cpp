// The incremental hashes against their one-shot forms: however the message is
// cut into pieces (empty pieces included), update() and finish() give the
// one-shot digest, absorb() and squeeze() in pieces the one-shot output, and a
// finished object hashes its next message as a new one.

#include <algorithm>

#include "bnv/hash.hpp"
#include "cases.hpp"

namespace {

using namespace bnv;

// Calls `piece` with consecutive parts of `message` whose lengths are the bytes
// of `cuts` in turn (the whole rest when there are none).
template <typename Piece>
void in_pieces(ByteView message, ByteView cuts, Piece piece) {
    std::size_t at = 0;
    for (std::size_t i = 0; at < message.size(); ++i) {
        const std::size_t length =
            cuts.empty() ? message.size()
                         : std::min<std::size_t>(cuts[i % cuts.size()], message.size() - at);
        piece(message.subspan(at, length));
        at += length;
        if (i > message.size() + cuts.size()) {  // only empty pieces: feed the rest
            piece(message.subspan(at));
            break;
        }
    }
}

template <typename Hash, typename OneShot>
void check_fixed(ByteView message, ByteView cuts, OneShot one_shot) {
    Hash hash;
    in_pieces(message, cuts, [&](ByteView piece) { hash.update(piece); });
    FUZZ_CHECK(hash.finish() == one_shot(message));
    // finish() leaves a fresh object.
    hash.update(cuts);
    FUZZ_CHECK(hash.finish() == one_shot(cuts));
}

template <typename Xof, typename OneShot>
void check_xof(ByteView message, ByteView cuts, std::size_t length, OneShot one_shot) {
    Bytes expected(length);
    one_shot(message, expected);
    Xof xof;
    in_pieces(message, cuts, [&](ByteView piece) { xof.absorb(piece); });
    Bytes squeezed(length);
    std::size_t at = 0;
    in_pieces(squeezed, cuts, [&](ByteView piece) {
        FUZZ_CHECK(xof.squeeze(std::span<std::uint8_t>(squeezed).subspan(at, piece.size())));
        at += piece.size();
    });
    FUZZ_CHECK(squeezed == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto c = fuzz::read_case<fuzz::IncrementalHashCase>(data, size);
    const ByteView message = c.message.bytes;
    const ByteView cuts = c.cuts;
    check_fixed<Sha3_256>(message, cuts, [](ByteView m) { return sha3_256(m); });
    check_fixed<Sha3_512>(message, cuts, [](ByteView m) { return sha3_512(m); });
    check_fixed<Keccak256>(message, cuts, [](ByteView m) { return keccak256(m); });
    check_fixed<Sha256>(message, cuts, [](ByteView m) { return sha256(m); });
    check_fixed<Sha512>(message, cuts, [](ByteView m) { return sha512(m); });
    const std::size_t length = std::size_t{c.output_length} * 3;  // past one rate block
    check_xof<Shake128>(message, cuts, length,
                        [](ByteView m, std::span<std::uint8_t> out) { shake128(m, out); });
    check_xof<Shake256>(message, cuts, length,
                        [](ByteView m, std::span<std::uint8_t> out) { shake256(m, out); });
    return 0;
}
