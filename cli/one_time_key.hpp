#pragma once
// One-time key pairs that sign one digest only. A second signature over another
// digest reveals chain values from which others can forge, so the seed file
// records the first digest it signs, on disk, before that signature leaves:
//   keypair-seed <64 hex digits>
//   signed <64 hex digits of the digest>
// A seed file without the second line has signed nothing yet. The same digest
// may be signed again (the signature is the same); any other is refused. The file
// is updated like the tree state (LockedStateFile: one identity, a lock, durable
// replacement), so two signers racing on one seed cannot both record a digest.

#include <string>
#include <string_view>

#include "bnv/lib.hpp"

namespace bnv::cli {

// UsageError for "-": a one-time seed is read from a file, where the digest it
// signs can be recorded. `option` names the option in the message.
void require_seed_file(const std::string& name, std::string_view option);

// The key pair of the seed file `name`, allowed to sign `digest` and nothing
// else: records `digest` durably when the file has signed nothing yet, and
// refuses (OperationError) when it has signed another digest. UsageError for a
// file that is not a keypair seed (with or without its record).
QuantumKeyPair claim_one_time_key(const std::string& name, const Bytes32& digest);

}  // namespace bnv::cli
