// The canonical codec: what a Writer writes a Reader reads back, and every
// malformed input is refused with the field it broke.

#include "bnv/codec.hpp"

#include <gtest/gtest.h>

namespace bnv {
namespace {

// The fields take 1+4+8+1 bytes, then a four-byte length before the two of "hi", then a bare zero
// length for the empty byte string: 24 in all. The reads must follow the order of the writes,
// since no field carries a tag.
TEST(Codec, WriterLayoutIsBigEndianWithLengthPrefixes) {
    Writer w;
    w.u8(0xab).u32(0x01020304).u64(0x05060708090a0b0c).boolean(true).text("hi").bytes({});
    const Bytes expected = {0xab, 1, 2, 3, 4, 5, 6,   7,   8, 9, 10, 11,
                            12,   1, 0, 0, 0, 2, 'h', 'i', 0, 0, 0,  0};
    EXPECT_EQ(w.data(), expected);

    Reader r(expected);
    EXPECT_EQ(r.u8("a").value(), 0xab);
    EXPECT_EQ(r.u32("b").value(), 0x01020304U);
    EXPECT_EQ(r.u64("c").value(), 0x05060708090a0b0cULL);
    EXPECT_TRUE(r.boolean("d").value());
    EXPECT_EQ(r.text(2, "e").value(), "hi");
    EXPECT_TRUE(r.bytes(0, "f").value().empty());
    EXPECT_TRUE(r.finish().has_value());
}

TEST(Codec, RefusesMalformedInputNamingTheField) {
    struct Case {
        const char* name;
        Bytes input;
        std::string reason;
    };
    // Length 5 breaks the maximum of 4 with all five bytes present. Count 9 is within 16, but
    // three bytes cannot hold nine entries of at least one byte. Count 256 has no bytes behind it
    // and still reports the maximum, so that check comes before the one on the remaining input.
    const Case cases[] = {
        {"truncated integer", {0, 0, 1}, "count: input ends inside the field"},
        {"length over maximum",
         {0, 0, 0, 5, 'a', 'b', 'c', 'd', 'e'},
         "name: longer than its maximum"},
        {"length past the end", {0, 0, 0, 3, 'a', 'b'}, "name: input ends inside the field"},
        {"boolean byte 2", {2}, "flag: a boolean byte must be 0 or 1"},
        {"list longer than input", {0, 0, 0, 9, 1, 2, 3}, "items: input ends inside the list"},
        {"list over maximum", {0, 0, 1, 0}, "items: more entries than allowed"},
    };
    for (const Case& c : cases) {
        Reader r(c.input);
        // The prefix of the expected reason picks the read. A row with an unknown prefix leaves
        // this empty and fails the comparison.
        std::string reason;
        if (c.reason.starts_with("count")) reason = r.u32("count").error();
        if (c.reason.starts_with("name")) reason = r.text(4, "name").error();
        if (c.reason.starts_with("flag")) reason = r.boolean("flag").error();
        if (c.reason.starts_with("items")) reason = r.count(16, 1, "items").error();
        EXPECT_EQ(reason, c.reason) << c.name;
    }
}

TEST(Codec, FinishRefusesTrailingBytes) {
    const Bytes input = {0, 0, 0, 1, 0xff};
    Reader r(input);
    ASSERT_EQ(r.u32("n").value(), 1U);
    // A refused finish consumes nothing: the trailing 0xff can still be read, after which finish
    // succeeds.
    EXPECT_FALSE(r.finish().has_value());
    ASSERT_EQ(r.u8("last").value(), 0xff);
    EXPECT_TRUE(r.finish().has_value());
}

}  // namespace
}  // namespace bnv
