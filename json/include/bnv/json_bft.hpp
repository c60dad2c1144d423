#pragma once
// JSON forms of the consensus records (bnv/bft.hpp), as strict as the others:
// every member present, no other member, hex for bytes.
//
//   Vote: {"kind": "prevote" | "precommit", "height", "round", "block_hash": hex or
//          null (nil), "state_root": hex, null exactly for nil, "validator",
//          "signature"}
//   Proposal: {"height", "round", "valid_round" (-1 or before round), "block",
//          "beacon", "checkpoints": [hex], "proposer", "signature"}
//   QuorumCertificate: {"height", "round", "block_hash", "state_root",
//          "entries": [{"validator", "signature"}] in strictly ascending address order}

#include "bnv/bft.hpp"
#include "bnv/json.hpp"

namespace bnv::json {

template <>
struct Codec<bft::Vote> {
    static bft::Vote read(const Document& value, const std::string& path);
    static Json write(const bft::Vote& value);
};
template <>
struct Codec<bft::Proposal> {
    static bft::Proposal read(const Document& value, const std::string& path);
    static Json write(const bft::Proposal& value);
};
template <>
struct Codec<bft::QuorumCertificate> {
    static bft::QuorumCertificate read(const Document& value, const std::string& path);
    static Json write(const bft::QuorumCertificate& value);
};

}  // namespace bnv::json
