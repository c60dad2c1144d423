#pragma once
// A text's bytes as owned bytes (no terminator, no length: text_bytes' view,
// copied), for tests that build messages and keys from text.

#include <string_view>

#include "bnv/bytes.hpp"

namespace bnv::test {

inline Bytes bytes_of(std::string_view text) {
    const ByteView view = text_bytes(text);
    return {view.begin(), view.end()};
}

}  // namespace bnv::test
