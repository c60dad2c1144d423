// JSON forms of the consensus records: the written form reads back as the same
// value, and the reader refuses what has no place in the record.

#include "bnv/json_bft.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace bnv::json {
namespace {

// A nil vote leaves block_hash unset and never touches state_root. The two belong together: the
// refusal cases below reject a root without a block and a nil block with a root.
bft::Vote vote(bool nil) {
    bft::Vote v;
    v.kind = bft::VoteKind::Precommit;
    v.height = 9;
    // Above the signed 32-bit maximum of 2147483647 but within unsigned range, so a trip through a
    // signed 32-bit integer would show.
    v.round = 4'000'000'000u;
    if (!nil) {
        // The optional has to hold a value before fill can reach it through the arrow.
        v.block_hash = Bytes32{};
        v.block_hash->fill(0x11);
        v.state_root.fill(0x22);
    }
    v.validator = "0xBNV_00000000000000000000000000000000000000a1";
    v.signature = {1, 2, 3};
    return v;
}

bft::Proposal proposal() {
    bft::Proposal p;
    p.height = 3;
    p.round = 2;
    // Must stay below round: the refusal case that raises it to 2, equal to round, depends on this
    // record being valid.
    p.valid_round = 1;
    p.block = {9, 8, 7};
    p.beacon.fill(0x33);
    // Copies the beacon, so it has to come after the fill.
    p.checkpoints = {Bytes64{}, p.beacon};
    p.proposer = "0xBNV_00000000000000000000000000000000000000b2";
    p.signature = {4, 5};
    return p;
}

bft::QuorumCertificate certificate() {
    bft::QuorumCertificate c;
    c.height = 3;
    c.round = 1;
    c.block_hash.fill(0x44);
    c.state_root.fill(0x55);
    // Kept in ascending order and with two entries, because the reader refuses swapped or repeated
    // ones and the cases below make both by editing this list.
    c.entries = {{"a", {1}}, {"b", {2}}};
    return c;
}

TEST(JsonBft, RecordsReadBackAsWritten) {
    for (const bool nil : {false, true}) {
        const auto text = to_text(vote(nil));
        EXPECT_EQ(from_text<bft::Vote>(text).value(), vote(nil)) << text;
    }
    EXPECT_EQ(from_text<bft::Proposal>(to_text(proposal())).value(), proposal());
    EXPECT_EQ(from_text<bft::QuorumCertificate>(to_text(certificate())).value(), certificate());
}

TEST(JsonBft, ReaderRefusesWhatTheRecordCannotHold) {
    // Takes the record by value, so each case changes its own copy and v, p and c stay valid for
    // the next one.
    const auto edit = [](Json json, const std::function<void(Json&)>& change) {
        change(json);
        return json.dump();
    };
    const Json v = write(vote(false));
    const Json p = write(proposal());
    const Json c = write(certificate());
    struct Case {
        const char* name;
        std::string text;
        int record;  // 0 vote, 1 proposal, 2 certificate
    };
    // Each edit spoils one rule of a record that otherwise reads. The round 4294967296 is 2^32,
    // which would become 0 if cut to 32 bits, and the all-zero root shows that its presence
    // counts, not its value.
    const std::vector<Case> bad = {
        {"nil vote with a root", edit(v, [](Json& j) { j["block_hash"] = nullptr; }), 0},
        {"root without a block",
         edit(write(vote(true)), [](Json& j) { j["state_root"] = std::string(64, '0'); }), 0},
        {"unknown kind", edit(v, [](Json& j) { j["kind"] = "commit"; }), 0},
        {"round above 32 bits", edit(v, [](Json& j) { j["round"] = 4294967296ULL; }), 0},
        {"extra member", edit(v, [](Json& j) { j["extra"] = 1; }), 0},
        {"missing member", edit(v, [](Json& j) { j.erase("signature"); }), 0},
        {"short hash", edit(v, [](Json& j) { j["block_hash"] = "11"; }), 0},
        {"valid round not before round", edit(p, [](Json& j) { j["valid_round"] = 2; }), 1},
        {"valid round below -1", edit(p, [](Json& j) { j["valid_round"] = -2; }), 1},
        {"entries out of order",
         edit(c, [](Json& j) { std::swap(j["entries"][0], j["entries"][1]); }), 2},
        {"entry twice", edit(c, [](Json& j) { j["entries"][1] = j["entries"][0]; }), 2},
        {"entry with an extra member", edit(c, [](Json& j) { j["entries"][0]["stake"] = 1; }), 2},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        // The record type is a template argument, so the integer picks the call at run time and
        // each result is reduced to a bool.
        const bool read = b.record == 0   ? from_text<bft::Vote>(b.text).has_value()
                          : b.record == 1 ? from_text<bft::Proposal>(b.text).has_value()
                                          : from_text<bft::QuorumCertificate>(b.text).has_value();
        EXPECT_FALSE(read) << b.text;
    }
}

}  // namespace
}  // namespace bnv::json
