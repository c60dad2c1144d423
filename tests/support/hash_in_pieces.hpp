#pragma once
// Feeds a message to an incremental hash in pieces of 1, 2, 3, ... bytes, so that
// piece boundaries fall at every offset within a block over a long message.

#include <algorithm>
#include <cstdint>
#include <span>

namespace bnv::test {

template <typename Hash>
typename Hash::Digest hash_in_pieces(std::span<const std::uint8_t> msg) {
    Hash h;
    std::size_t pos = 0;
    for (std::size_t piece = 1; pos < msg.size(); ++piece) {
        const std::size_t take = std::min(piece, msg.size() - pos);
        h.update(msg.subspan(pos, take));
        pos += take;
    }
    return h.finish();
}

}  // namespace bnv::test
