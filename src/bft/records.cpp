// Canonical encodings of the consensus records, the bytes their signatures cover,
// and the certificate check.

#include <algorithm>
#include <utility>

#include "bnv/bft.hpp"
#include "bnv/codec.hpp"
#include "bnv/hash.hpp"
#include "bnv/hex.hpp"
#include "bnv/threshold_quorum.hpp"

namespace bnv::bft {
namespace {

// Turns votes, proposals, certificates, decided blocks and safety records into bytes and back,
// builds the messages that vote and proposal signatures cover, and checks a certificate against a
// validator set. Each write_ helper and its read_ partner walk the same fields in the same order,
// so a change to one needs the matching change in the other. The decoders run their reader through
// read_whole, which also asks the Reader to finish cleanly. verify_certificate rebuilds the
// precommit of each signer, gets its message from vote_signing_bytes, and then hands the
// attestations to ThresholdHashQuorum to be weighed by stake.
constexpr std::string_view kVoteTag = "bnv_bft_vote";
// Rounds are numbered within std::int32_t, so that a valid or locked round (-1 for
// none) has room for every round; a larger round on the wire is refused.
constexpr std::uint32_t kMaxRoundOnWire = 0x7fff'ffff;
constexpr std::string_view kProposalTag = "bnv_bft_proposal";
// Exact sizes for the one parameter set in use, compared in verify_consensus_signature. The
// decoders only apply the upper limit kMaxSignatureLength, so a decoded record can still carry a
// signature of another length.
constexpr std::size_t kSignatureSize = ml_dsa_sizes(MlDsaParameterSet::MlDsa65).signature;
constexpr std::size_t kPublicKeySize = ml_dsa_sizes(MlDsaParameterSet::MlDsa65).public_key;

// Passes a reader's refusal on, or yields the value.
#define BNV_READ(var, expr)                                                 \
    auto var##_read = (expr);                                               \
    if (!var##_read) return std::unexpected(std::move(var##_read.error())); \
    auto var = std::move(*var##_read)

// A vote without a block is written as a false flag with neither hash nor state root, so any
// state_root set on such a vote does not survive a round trip.
void write_vote(Writer& out, const Vote& vote) {
    out.u8(static_cast<std::uint8_t>(vote.kind)).u64(vote.height).u32(vote.round);
    out.boolean(vote.block_hash.has_value());
    if (vote.block_hash) out.fixed(*vote.block_hash).fixed(vote.state_root);
    out.text(vote.validator).bytes(vote.signature);
}

std::expected<Vote, std::string> read_vote(Reader& in) {
    Vote vote;
    // BNV_READ returns from the enclosing function when the reader refuses, so the lines below can
    // use the value directly. It expands to several statements and declares names, so it can't be
    // the unbraced body of an if or a loop.
    BNV_READ(kind, in.u8("vote kind"));
    // Tested before the cast, so that the enum never holds a value other than 1 or 2.
    if (kind != 1 && kind != 2)
        return std::unexpected("vote kind is neither prevote nor precommit");
    vote.kind = static_cast<VoteKind>(kind);
    BNV_READ(height, in.u64("vote height"));
    BNV_READ(round, in.u32("vote round"));
    if (round > kMaxRoundOnWire) return std::unexpected("vote round is out of range");
    BNV_READ(has_block, in.boolean("vote block flag"));
    vote.height = height;
    vote.round = round;
    // With the flag false, block_hash stays empty and state_root keeps its initial value, which
    // matches what write_vote left out.
    if (has_block) {
        BNV_READ(hash, in.array<32>("vote block hash"));
        BNV_READ(root, in.array<32>("vote state root"));
        vote.block_hash = hash;
        vote.state_root = root;
    }
    BNV_READ(validator, in.text(kMaxAddressLength, "vote validator"));
    BNV_READ(signature, in.bytes(kMaxSignatureLength, "vote signature"));
    vote.validator = std::move(validator);
    vote.signature = std::move(signature);
    return vote;
}

// Without the signature an empty byte string takes its place, so the field is still present and
// the layout stays the same. proposal_signing_bytes relies on this form; encode_proposal writes
// the real signature.
void write_proposal(Writer& out, const Proposal& proposal, bool with_signature) {
    out.u64(proposal.height).u32(proposal.round);
    // valid_round + 1, so that -1 is 0 and every value has one form.
    out.u32(static_cast<std::uint32_t>(static_cast<std::int64_t>(proposal.valid_round) + 1));
    out.bytes(proposal.block).fixed(proposal.beacon);
    out.u32(static_cast<std::uint32_t>(proposal.checkpoints.size()));
    for (const auto& checkpoint : proposal.checkpoints) out.fixed(checkpoint);
    out.text(proposal.proposer);
    out.bytes(with_signature ? ByteView(proposal.signature) : ByteView());
}

std::expected<Proposal, std::string> read_proposal(Reader& in) {
    Proposal proposal;
    BNV_READ(height, in.u64("proposal height"));
    BNV_READ(round, in.u32("proposal round"));
    if (round > kMaxRoundOnWire) return std::unexpected("proposal round is out of range");
    BNV_READ(valid_round, in.u32("proposal valid round"));
    // The wire value is the valid round plus one, so "not greater than round" here means strictly
    // earlier once decoded. In round 3, wire 3 is valid round 2 and passes, while wire 4 is valid
    // round 3 and is refused. In round 0 only wire 0, meaning none, passes.
    if (valid_round > round) return std::unexpected("proposal valid round is not before its round");
    BNV_READ(block, in.bytes(kMaxBlockLength, "proposal block"));
    BNV_READ(beacon, in.array<64>("proposal beacon"));
    BNV_READ(count, in.count(kMaxCheckpoints, 64, "proposal checkpoints"));
    proposal.height = height;
    proposal.round = round;
    // Widened before the subtraction so that 0 becomes -1 instead of wrapping. The checks above
    // hold the wire value to kMaxRoundOnWire, so the result fits in std::int32_t.
    proposal.valid_round = static_cast<std::int32_t>(static_cast<std::int64_t>(valid_round) - 1);
    proposal.block = std::move(block);
    proposal.beacon = beacon;
    proposal.checkpoints.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        BNV_READ(checkpoint, in.array<64>("proposal checkpoint"));
        proposal.checkpoints.push_back(checkpoint);
    }
    BNV_READ(proposer, in.text(kMaxAddressLength, "proposal proposer"));
    BNV_READ(signature, in.bytes(kMaxSignatureLength, "proposal signature"));
    proposal.proposer = std::move(proposer);
    proposal.signature = std::move(signature);
    return proposal;
}

// Entries go out in the order they are held, without sorting. The caller must keep them strictly
// ascending by validator address, or read_certificate will refuse the result.
void write_certificate(Writer& out, const QuorumCertificate& certificate) {
    out.u64(certificate.height).u32(certificate.round);
    out.fixed(certificate.block_hash).fixed(certificate.state_root);
    out.u32(static_cast<std::uint32_t>(certificate.entries.size()));
    for (const auto& entry : certificate.entries) out.text(entry.validator).bytes(entry.signature);
}

// Checks layout, limits and entry order, but no signatures or stake; those are left to
// verify_certificate. It doesn't ask for the end of the input, so decode_decided can use it on the
// tail of a larger record.
std::expected<QuorumCertificate, std::string> read_certificate(Reader& in) {
    QuorumCertificate certificate;
    BNV_READ(height, in.u64("certificate height"));
    BNV_READ(round, in.u32("certificate round"));
    if (round > kMaxRoundOnWire) return std::unexpected("certificate round is out of range");
    BNV_READ(hash, in.array<32>("certificate block hash"));
    BNV_READ(root, in.array<32>("certificate state root"));
    BNV_READ(count, in.count(kMaxCertificateEntries, 8, "certificate entries"));
    certificate.height = height;
    certificate.round = round;
    certificate.block_hash = hash;
    certificate.state_root = root;
    certificate.entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        BNV_READ(validator, in.text(kMaxAddressLength, "certificate validator"));
        BNV_READ(signature, in.bytes(kMaxSignatureLength, "certificate signature"));
        // Strictly ascending order also rules out duplicates: "a", "c", "b" stops at "b", and "a",
        // "a" stops at the second. A given set of entries therefore has one accepted order. The
        // comparison must come before validator is moved into the list.
        if (!certificate.entries.empty() && !(certificate.entries.back().validator < validator))
            return std::unexpected(
                "certificate entries are not in strictly ascending address order");
        certificate.entries.push_back({std::move(validator), std::move(signature)});
    }
    return certificate;
}

// Runs the reader over the bytes and then calls finish, whose refusal replaces a value that was
// otherwise read successfully. An error from the reader itself is returned unchanged.
template <typename T, typename Read>
std::expected<T, std::string> read_whole(ByteView bytes, Read read) {
    Reader in(bytes);
    auto value = read(in);
    if (!value) return value;
    auto end = in.finish();
    if (!end) return std::unexpected(std::move(end.error()));
    return value;
}

void append(Bytes& out, std::string_view text) {
    auto view = text_bytes(text);
    out.insert(out.end(), view.begin(), view.end());
}

// Builds the prefix of every signed message: the tag, one length byte, then the chain id. For the
// id "main" the length byte is 4. The length marks where the id ends and the message body begins,
// and since neither tag is a prefix of the other, a vote message can't equal a proposal message.
// The same limit is applied to the length byte and the text so that they agree.
Bytes tagged(std::string_view tag, std::string_view chain_id) {
    Bytes out;
    append(out, tag);
    out.push_back(static_cast<std::uint8_t>(std::min(chain_id.size(), kMaxChainIdLength)));
    append(out, chain_id.substr(0, kMaxChainIdLength));
    return out;
}

}  // namespace

Bytes encode_vote(const Vote& vote) {
    Writer out;
    write_vote(out, vote);
    return std::move(out).take();
}

std::expected<Vote, std::string> decode_vote(ByteView bytes) {
    return read_whole<Vote>(bytes, read_vote);
}

Bytes encode_proposal(const Proposal& proposal) {
    Writer out;
    write_proposal(out, proposal, true);
    return std::move(out).take();
}

std::expected<Proposal, std::string> decode_proposal(ByteView bytes) {
    return read_whole<Proposal>(bytes, read_proposal);
}

Bytes encode_certificate(const QuorumCertificate& certificate) {
    Writer out;
    write_certificate(out, certificate);
    return std::move(out).take();
}

std::expected<QuorumCertificate, std::string> decode_certificate(ByteView bytes) {
    return read_whole<QuorumCertificate>(bytes, read_certificate);
}

// The block comes first as a byte string, followed by the certificate in the same layout
// encode_certificate produces.
Bytes encode_decided(const Decided& decided) {
    Writer out;
    out.bytes(decided.block);
    write_certificate(out, decided.certificate);
    return std::move(out).take();
}

// Checks the encoding only. Whether the certificate verifies, and whether its hash belongs to this
// block, is for the caller to establish.
std::expected<Decided, std::string> decode_decided(ByteView bytes) {
    return read_whole<Decided>(bytes, [](Reader& in) -> std::expected<Decided, std::string> {
        BNV_READ(block, in.bytes(kMaxBlockLength, "decided block"));
        BNV_READ(certificate, read_certificate(in));
        return Decided{std::move(block), std::move(certificate)};
    });
}

// Both rounds are stored plus one, so that -1 becomes 0. Votes and proposals are written as byte
// strings exactly as held, without looking inside them. The size limits are applied when decoding,
// not here.
Bytes encode_safety_record(const SafetyRecord& record) {
    Writer out;
    out.u64(record.height).u32(record.round).u8(static_cast<std::uint8_t>(record.step));
    out.u32(static_cast<std::uint32_t>(static_cast<std::int64_t>(record.locked_round) + 1));
    out.fixed(record.locked_hash);
    out.u32(static_cast<std::uint32_t>(static_cast<std::int64_t>(record.valid_round) + 1));
    out.bytes(record.valid_block);
    out.u32(static_cast<std::uint32_t>(record.votes.size()));
    for (const auto& vote : record.votes) out.bytes(vote);
    out.u32(static_cast<std::uint32_t>(record.proposals.size()));
    for (const auto& proposal : record.proposals) out.bytes(proposal);
    return std::move(out).take();
}

std::expected<SafetyRecord, std::string> decode_safety_record(ByteView bytes) {
    return read_whole<SafetyRecord>(
        bytes, [](Reader& in) -> std::expected<SafetyRecord, std::string> {
            SafetyRecord record;
            BNV_READ(height, in.u64("record height"));
            BNV_READ(round, in.u32("record round"));
            if (round > kMaxRoundOnWire) return std::unexpected("record round is out of range");
            BNV_READ(step, in.u8("record step"));
            // Bounds the byte before it is cast to Step further down.
            if (step > 2)
                return std::unexpected("record step is not propose, prevote or precommit");
            BNV_READ(locked_round, in.u32("record locked round"));
            BNV_READ(locked_hash, in.array<32>("record locked hash"));
            BNV_READ(valid_round, in.u32("record valid round"));
            BNV_READ(valid_block, in.bytes(kMaxBlockLength, "record valid block"));
            // Both wire values are one higher than the round they stand for, so a lock or valid
            // round equal to the current round is allowed, unlike in a proposal. In round 5, wire
            // 6 means round 5 and passes, while wire 7 is refused. The addition can't overflow
            // because round was already held to kMaxRoundOnWire.
            if (locked_round > round + 1u || valid_round > round + 1u)
                return std::unexpected("record lock or valid round is after its round");
            record.height = height;
            record.round = round;
            record.step = static_cast<Step>(step);
            record.locked_round =
                static_cast<std::int32_t>(static_cast<std::int64_t>(locked_round) - 1);
            record.locked_hash = locked_hash;
            record.valid_round =
                static_cast<std::int32_t>(static_cast<std::int64_t>(valid_round) - 1);
            record.valid_block = std::move(valid_block);
            // At most 1,048,576 entries. Nothing is reserved from the count; the list grows as
            // entries are really read.
            BNV_READ(votes, in.count(1u << 20, 4, "record votes"));
            for (std::size_t i = 0; i < votes; ++i) {
                // The limit is the largest signature plus 256 bytes for the other fields. The
                // bytes are kept undecoded, so a malformed vote inside the record is not noticed
                // here.
                BNV_READ(vote, in.bytes(kMaxSignatureLength + 256, "record vote"));
                record.votes.push_back(std::move(vote));
            }
            BNV_READ(proposals, in.count(1u << 20, 4, "record proposals"));
            for (std::size_t i = 0; i < proposals; ++i) {
                BNV_READ(proposal, in.bytes(kMaxBlockLength * 2, "record proposal"));
                record.proposals.push_back(std::move(proposal));
            }
            return record;
        });
}

// Covers the validator, block hash, state root and height, but not the kind or the round, which
// vote_signing_bytes adds. The hash function works on hex text, so the hash and root are converted
// going in and the result is converted back to 32 bytes. A vote without a block passes empty text
// for both.
Bytes32 vote_attestation(const Vote& vote) {
    std::string hash_text;
    std::string root_text;
    if (vote.block_hash) {
        hash_text = to_hex(*vote.block_hash);
        root_text = to_hex(vote.state_root);
    }
    const auto text =
        ThresholdHashQuorum::hash_attestation(vote.validator, hash_text, root_text, vote.height);
    const auto bytes = from_hex(text);
    Bytes32 out{};
    if (bytes && bytes->size() == out.size()) std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

// Layout: tagged prefix, kind byte, round in four bytes, 32-byte attestation. Because the kind and
// round are signed, a prevote signature doesn't pass for a precommit, nor one round's signature
// for another's. Signers and verifiers must build the message here, since any change to the layout
// invalidates existing signatures.
Bytes vote_signing_bytes(std::string_view chain_id, const Vote& vote) {
    Bytes out = tagged(kVoteTag, chain_id);
    out.push_back(static_cast<std::uint8_t>(vote.kind));
    // Most significant byte first: round 258 becomes 0, 0, 1, 2.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(vote.round >> shift));
    const auto attestation = vote_attestation(vote);
    out.insert(out.end(), attestation.begin(), attestation.end());
    return out;
}

// Hashes the proposal with its signature left empty, so the message is the same before signing and
// when checked later against the signed proposal.
Bytes proposal_signing_bytes(std::string_view chain_id, const Proposal& proposal) {
    Bytes out = tagged(kProposalTag, chain_id);
    Writer body;
    write_proposal(body, proposal, false);
    const auto digest = sha3_256(body.data());
    out.insert(out.end(), digest.begin(), digest.end());
    return out;
}

// Remembers successful checks under a hash of key, message and signature, so a repeat skips the
// costly verification. Failures are not stored and are verified again each time. The parameter set
// and context are not part of the hash because they are the same for every entry; if either were
// to vary, it would have to be added.
bool SignatureCache::verify(ByteView public_key, ByteView message, ByteView signature) {
    Sha3_256 hash;
    // The lengths fix where the key ends and the message begins; without them, key "ab" with
    // message "c" would hash like key "a" with message "bc". The signature is whatever remains.
    // Each length is four bytes, high byte first, so 1952 becomes 0, 0, 7, 160.
    const std::uint8_t lengths[8] = {static_cast<std::uint8_t>(public_key.size() >> 24),
                                     static_cast<std::uint8_t>(public_key.size() >> 16),
                                     static_cast<std::uint8_t>(public_key.size() >> 8),
                                     static_cast<std::uint8_t>(public_key.size()),
                                     static_cast<std::uint8_t>(message.size() >> 24),
                                     static_cast<std::uint8_t>(message.size() >> 16),
                                     static_cast<std::uint8_t>(message.size() >> 8),
                                     static_cast<std::uint8_t>(message.size())};
    hash.update(lengths).update(public_key).update(message).update(signature);
    const auto key = hash.finish();
    if (m_verified.contains(key)) return true;
    if (!ml_dsa_verify(MlDsaParameterSet::MlDsa65, public_key, message, signature,
                       text_bytes(kSignatureContext)))
        return false;
    m_verified.insert(key);
    return true;
}

// Sizes are compared before either path, so an input of the wrong length neither reaches the
// verifier nor takes up a cache entry. A null cache means a full verification on every call.
bool verify_consensus_signature(ByteView public_key, ByteView message, ByteView signature,
                                SignatureCache* cache) {
    if (public_key.size() != kPublicKeySize || signature.size() != kSignatureSize) return false;
    if (cache != nullptr) return cache->verify(public_key, message, signature);
    return ml_dsa_verify(MlDsaParameterSet::MlDsa65, public_key, message, signature,
                         text_bytes(kSignatureContext));
}

// Stops at the first entry that is out of order, unknown or badly signed, so one bad entry fails
// the certificate even if the others would hold enough stake. Stake is weighed only after every
// signature has verified.
std::expected<void, std::string> verify_certificate(const QuorumCertificate& certificate,
                                                    std::string_view chain_id,
                                                    const ValidatorSet& validators,
                                                    SignatureCache* cache) {
    AttestationMap attestations;
    attestations.reserve(certificate.entries.size());
    // One vote serves for all entries, since signers of a certificate differ only in their
    // address. With the kind set to Precommit, signatures made for prevotes fail. The signature
    // field stays empty because the signed bytes don't include it.
    Vote vote;
    vote.kind = VoteKind::Precommit;
    vote.height = certificate.height;
    vote.round = certificate.round;
    vote.block_hash = certificate.block_hash;
    vote.state_root = certificate.state_root;
    const std::string* previous = nullptr;
    for (const auto& entry : certificate.entries) {
        // Checked again here because a certificate may have been assembled in memory without
        // passing through read_certificate. It ensures that no validator's stake is counted twice.
        if (previous != nullptr && !(*previous < entry.validator))
            return std::unexpected(
                "certificate entries are not in strictly ascending address order");
        previous = &entry.validator;
        const auto key = validators.public_keys.find(entry.validator);
        // A signer needs both a public key, for the signature check, and an entry in the stakes,
        // for the weighing below.
        if (key == validators.public_keys.end() || !validators.stakes.contains(entry.validator))
            return std::unexpected("certificate signer " + entry.validator + " is not a validator");
        vote.validator = entry.validator;
        const auto attestation = vote_attestation(vote);
        if (!verify_consensus_signature(key->second, vote_signing_bytes(chain_id, vote),
                                        entry.signature, cache))
            return std::unexpected("certificate signature of " + entry.validator +
                                   " does not verify");
        // Stored as hex, the form the quorum code takes. The order check above means an address is
        // never already present, so emplace always inserts.
        attestations.emplace(entry.validator, to_hex(attestation));
    }
    ThresholdHashQuorum quorum;
    quorum.threshold_ratio = kQuorumThreshold;
    const auto result = quorum.aggregate_attestations(
        to_hex(certificate.block_hash), to_hex(certificate.state_root), certificate.height,
        attestations, validators.stakes);
    if (!result.quorum_reached)
        return std::unexpected("certificate signers hold no more than two thirds of the stake: " +
                               result.failure_reason.value_or(""));
    return {};
}

}  // namespace bnv::bft
