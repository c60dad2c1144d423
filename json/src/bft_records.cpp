// JSON forms of the consensus records.

#include <limits>
#include <utility>

#include "bnv/hex.hpp"
#include "bnv/json_bft.hpp"

namespace bnv::json {
namespace {

// Throws InputError with the JSON path in front of the problem, such as "$.round: round above 2^32
// - 1". Because it never returns, the readers can call it in a final else branch and go on with
// the value known to be good.
[[noreturn]] void fail(const std::string& path, std::string_view problem) {
    throw InputError(path + ": " + std::string(problem));
}

// Takes the number as 64 bits first and narrows it after the check. Narrowing at once would turn
// 4294967296 into round 0 and accept it.
std::uint32_t read_round(ObjectReader& in, std::string_view key) {
    const auto round = in.get<std::uint64_t>(key);
    if (round > std::numeric_limits<std::uint32_t>::max())
        fail(in.path_of(key), "round above 2^32 - 1");
    return static_cast<std::uint32_t>(round);
}

std::string read_address(ObjectReader& in, std::string_view key) {
    auto text = in.get<std::string>(key);
    // The limit counts bytes, not characters, and a text of exactly kMaxAddressLength bytes
    // passes.
    if (text.size() > bft::kMaxAddressLength) fail(in.path_of(key), "address too long");
    return text;
}

}  // namespace

bft::Vote Codec<bft::Vote>::read(const Document& value, const std::string& path) {
    ObjectReader in(value, path);
    bft::Vote vote;
    const auto kind = in.get<std::string>("kind");
    if (kind == "prevote")
        vote.kind = bft::VoteKind::Prevote;
    else if (kind == "precommit")
        vote.kind = bft::VoteKind::Precommit;
    else
        fail(in.path_of("kind"), "neither \"prevote\" nor \"precommit\"");
    vote.height = in.get<std::uint64_t>("height");
    vote.round = read_round(in, "round");
    vote.block_hash = in.get<std::optional<Bytes32>>("block_hash");
    const auto root = in.get<std::optional<Bytes32>>("state_root");
    // A hash with a null root and a null hash with a root are both refused, so a vote is either
    // wholly for a block or wholly for nil.
    if (root.has_value() != vote.block_hash.has_value())
        fail(in.path_of("state_root"), "null exactly when block_hash is null (a vote for nil)");
    // state_root is not optional in the struct, so a nil vote gets a value-initialised one.
    // Whether a vote is nil must be asked of block_hash, never of this field.
    vote.state_root = root.value_or(Bytes32{});
    vote.validator = read_address(in, "validator");
    vote.signature = in.get<Bytes>("signature");
    in.finish();
    return vote;
}

Json Codec<bft::Vote>::write(const bft::Vote& vote) {
    Json out = Json::object();
    // Each kind other than Prevote is written as "precommit", so a further VoteKind would need its
    // own branch here and in read.
    out["kind"] = vote.kind == bft::VoteKind::Prevote ? "prevote" : "precommit";
    out["height"] = vote.height;
    out["round"] = vote.round;
    out["block_hash"] = json::write(vote.block_hash);
    // Null is chosen by block_hash, not by looking at the root, which keeps the pairing that read
    // insists on.
    out["state_root"] = vote.block_hash ? Json(to_hex(vote.state_root)) : Json(nullptr);
    out["validator"] = vote.validator;
    out["signature"] = to_hex(vote.signature);
    return out;
}

bft::Proposal Codec<bft::Proposal>::read(const Document& value, const std::string& path) {
    ObjectReader in(value, path);
    bft::Proposal proposal;
    proposal.height = in.get<std::uint64_t>("height");
    proposal.round = read_round(in, "round");
    const auto valid_round = in.get<std::int64_t>("valid_round");
    // The round has to be read before this test. A proposal in round 3 may name -1, 0, 1 or 2, and
    // one in round 0 may name nothing but -1.
    if (valid_round < -1 || valid_round >= static_cast<std::int64_t>(proposal.round))
        fail(in.path_of("valid_round"), "neither -1 nor a round before the proposal's");
    proposal.valid_round = static_cast<std::int32_t>(valid_round);
    proposal.block = in.get<Bytes>("block");
    // Measured on the decoded bytes, not on the hex digits. The block stays an opaque byte string
    // here and is not decoded into a Block.
    if (proposal.block.size() > bft::kMaxBlockLength) fail(in.path_of("block"), "block too long");
    proposal.beacon = in.get<Bytes64>("beacon");
    proposal.checkpoints = in.get<std::vector<Bytes64>>("checkpoints");
    if (proposal.checkpoints.size() > bft::kMaxCheckpoints)
        fail(in.path_of("checkpoints"), "too many checkpoints");
    proposal.proposer = read_address(in, "proposer");
    proposal.signature = in.get<Bytes>("signature");
    in.finish();
    return proposal;
}

Json Codec<bft::Proposal>::write(const bft::Proposal& proposal) {
    Json out = Json::object();
    out["height"] = proposal.height;
    out["round"] = proposal.round;
    out["valid_round"] = static_cast<std::int64_t>(proposal.valid_round);
    out["block"] = to_hex(proposal.block);
    out["beacon"] = to_hex(proposal.beacon);
    out["checkpoints"] = json::write(proposal.checkpoints);
    out["proposer"] = proposal.proposer;
    out["signature"] = to_hex(proposal.signature);
    return out;
}

bft::QuorumCertificate Codec<bft::QuorumCertificate>::read(const Document& value,
                                                           const std::string& path) {
    ObjectReader in(value, path);
    bft::QuorumCertificate certificate;
    certificate.height = in.get<std::uint64_t>("height");
    certificate.round = read_round(in, "round");
    certificate.block_hash = in.get<Bytes32>("block_hash");
    certificate.state_root = in.get<Bytes32>("state_root");
    const Document& entries = in.member("entries");
    const std::string entries_path = in.path_of("entries");
    if (!entries.is_array()) fail(entries_path, "not an array");
    // The count is checked on the raw array, before an entry is converted, so an oversized list is
    // refused without decoding its signatures.
    if (entries.size() > bft::kMaxCertificateEntries) fail(entries_path, "too many entries");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string at = entries_path + "[" + std::to_string(i) + "]";
        // Each entry has its own reader and path, so a fault inside the third one is reported
        // under "$.entries[2]".
        ObjectReader entry(entries[i], at);
        bft::CertificateEntry e{read_address(entry, "validator"), entry.get<Bytes>("signature")};
        entry.finish();
        // Comparing with the last accepted entry is enough to order the whole list. Equal
        // addresses fail too, so no validator can appear twice: "a", "b", "b" is refused at index
        // 2.
        if (!certificate.entries.empty() && !(certificate.entries.back().validator < e.validator))
            fail(at, "entries are not in strictly ascending address order");
        certificate.entries.push_back(std::move(e));
    }
    in.finish();
    return certificate;
}

Json Codec<bft::QuorumCertificate>::write(const bft::QuorumCertificate& certificate) {
    Json out = Json::object();
    out["height"] = certificate.height;
    out["round"] = certificate.round;
    out["block_hash"] = to_hex(certificate.block_hash);
    out["state_root"] = to_hex(certificate.state_root);
    Json entries = Json::array();
    // Entries are written in the order held, without sorting. A certificate whose entries are out
    // of order can be written but will not be read back.
    for (const auto& entry : certificate.entries) {
        Json e = Json::object();
        e["validator"] = entry.validator;
        e["signature"] = to_hex(entry.signature);
        entries.push_back(std::move(e));
    }
    out["entries"] = std::move(entries);
    return out;
}

}  // namespace bnv::json
