#pragma once
// The account tree's state file and the signer that never uses a leaf twice.
//
// The state file is a secret file (owner-only) of five lines:
//   bnv-tree-state 2
//   epoch <decimal>
//   highest_epoch <decimal>
//   next_leaf_index <decimal>
//   master_seed <128 hex digits>
// `highest_epoch` is the highest epoch the file has ever reached; an epoch below
// it has signed before (its leaves may be spent), so signing from it is refused.
// The earlier form "bnv-tree-state 1" has no highest_epoch line and is read with
// highest_epoch = epoch; it is rewritten in the new form on the next change.
// Signers serialise on an exclusive lock of the companion file "<state>.lock"
// beside the real file (LockedStateFile: the state file itself is replaced by
// rename, so it cannot carry the lock). Under the lock a signer reads the state,
// writes the advanced counter durably, and only then computes the signature: a
// crash or kill after the write loses that leaf's signature and the leaf is
// skipped, never used again.

#include <cstdint>
#include <filesystem>
#include <string>

#include "bnv/json.hpp"
#include "bnv/secret.hpp"
#include "bnv/stateful_hash_tree.hpp"

namespace bnv::cli {

struct TreeState {
    std::uint64_t epoch = 0;
    std::uint64_t highest_epoch = 0;
    std::uint64_t next_leaf_index = 0;
    Secret<kTreeMasterSeedSize> master_seed;
};

// The file's text (the current form), held as a secret.
Secret<> format_tree_state(const TreeState& state);
// UsageError naming `name` for anything but the lines of either form above.
TreeState parse_tree_state(std::span<const std::uint8_t> text, const std::string& name);

// `tree new`: a fresh master seed from the system's random source, written to
// the new file `name` (never over an existing one). Returns the tree's public parts.
json::TreePublic create_tree_state(const std::string& name, std::uint64_t epoch);

// `tree status`: the public parts of the tree the state file describes.
json::TreePublic read_tree_status(const std::string& name);

// `tree sign`: takes the lock, refuses an exhausted tree with the system's
// "capacity exhausted" text (OperationError), writes next_leaf_index + 1
// durably, then signs `digest` with leaf next_leaf_index.
// Refuses (OperationError) a state whose epoch is below its highest_epoch.
StatefulSignature sign_with_state(const std::string& name, Digest32View digest);

// `tree ratchet`: under the same lock, moves the state to the epoch after the
// highest one reached (also when the epoch line was set back), with counter 0,
// durably. Returns the new tree's public parts.
json::TreePublic ratchet_state(const std::string& name);

}  // namespace bnv::cli
