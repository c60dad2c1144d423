// Commands over the chain's operations: the consensus engine, the beacon and the
// proposer election, state proofs, batches and the threshold quorum.

#include "bnv/batch_aggregator.hpp"
#include "bnv/consensus.hpp"
#include "bnv/pq_vdf.hpp"
#include "bnv/stark_verifier.hpp"
#include "bnv/threshold_quorum.hpp"
#include "cli/files.hpp"
#include "cli/handlers.hpp"
#include "cli/vdf_run.hpp"

namespace bnv::cli {

namespace {

// Command handlers that carry options and JSON records from an Invocation to the library and print
// the answer as JSON or as a verdict. The commands keep no state between runs, so a sequence of
// consensus operations has to arrive as one array and runs on one engine. Bad options and
// malformed records end in UsageError, and a library refusal mostly in OperationError. The
// consensus and quorum aggregation commands instead print a refusal as part of their result and
// return the failure status.
struct ConsensusOperation {
    enum class Kind { Register, Onboard, BaseFee } kind;
    std::string address;
    std::string license_id;
    double amount = 0.0;  // stake or USDT paid
    std::int64_t gas_used = 0;
};

// These names are both matched against the input and echoed in the results. The error text in
// read_operation spells them out again, so a renamed operation must be changed there too.
constexpr std::string_view kRegister = "register_validator";
constexpr std::string_view kOnboard = "onboard_with_license";
constexpr std::string_view kBaseFee = "calculate_next_base_fee";

// The "op" member decides which other members are read; the fields another kind uses keep their
// defaults. For a base fee operation, for example, address and license_id stay empty and amount
// stays 0.0.
ConsensusOperation read_operation(const json::Document& value, const std::string& path) {
    json::ObjectReader in(value, path);
    const std::string name = in.get<std::string>("op");
    // The braces give kind a defined start value, Register. It never leaves the function unchosen,
    // because each branch either sets it or throws.
    ConsensusOperation op{};
    if (name == kRegister) {
        op.kind = ConsensusOperation::Kind::Register;
        op.address = in.get<std::string>("address");
        op.amount = in.get<double>("stake");
    } else if (name == kOnboard) {
        op.kind = ConsensusOperation::Kind::Onboard;
        op.address = in.get<std::string>("address");
        op.license_id = in.get<std::string>("license_id");
        op.amount = in.get<double>("usdt_paid");
    } else if (name == kBaseFee) {
        op.kind = ConsensusOperation::Kind::BaseFee;
        op.gas_used = in.get<std::int64_t>("gas_used");
    } else {
        throw json::InputError(in.path_of("op") + ": unknown operation " + quote_text(name) +
                               " (register_validator, onboard_with_license or "
                               "calculate_next_base_fee)");
    }
    in.finish();
    return op;
}

// The seed of a beacon: --seed-text or --seed-hex.
Bytes beacon_seed(Invocation& in) {
    // Text is taken byte for byte, with no hashing or decoding, so --seed-text ab and --seed-hex
    // 6162 stand for the same two-byte seed.
    if (in.one_of({"--seed-text", "--seed-hex"}) == "--seed-text") {
        const std::string text = *in.raw("--seed-text");
        return Bytes(text.begin(), text.end());
    }
    return in.hex("--seed-hex");
}

// An absent --interval becomes 0, the value run_vdf_evaluate exempts from its checkpoint limit.
// Evaluation and verification both build their chain here, so they treat the option alike.
PostQuantumVDF beacon_chain(Invocation& in) {
    return PostQuantumVDF{in.optional_u64("--interval").value_or(0)};
}

json::Json text_field(std::string_view name, const std::string& value) {
    json::Json out = json::Json::object();
    out[std::string(name)] = value;
    return out;
}

}  // namespace

// Parses the whole array before the engine exists: a malformed operation at index 3 means that
// operations 0 to 2 are not run either. After that, a refused operation is recorded and the loop
// goes on, while the exit status stays at failure even if later ones succeed.
int run_consensus(Invocation& in, Output& out) {
    const RecordSource source = record_source(in);
    const json::Document document = read_document(source);
    std::vector<ConsensusOperation> operations;
    try {
        const json::Document& list = json::expect_array(document, "$");
        for (std::size_t i = 0; i < list.size(); ++i)
            operations.push_back(read_operation(list[i], json::element_path("$", i)));
    } catch (const json::InputError& error) {
        throw UsageError(source.shown + ": " + error.what());
    }

    // One engine serves the whole list, so the order of the array matters: an operation meets the
    // engine as the earlier ones left it.
    ConsensusEngine engine;
    json::Json results = json::Json::array();
    int status = kExitSuccess;
    for (std::size_t i = 0; i < operations.size(); ++i) {
        const ConsensusOperation& op = operations[i];
        json::Json result = json::Json::object();
        std::optional<std::string> error;
        switch (op.kind) {
            case ConsensusOperation::Kind::Register: {
                result["op"] = kRegister;
                auto done = engine.register_validator(op.address, op.amount);
                if (!done) error = std::move(done).error();
                break;
            }
            case ConsensusOperation::Kind::Onboard: {
                result["op"] = kOnboard;
                auto bonded = engine.onboard_with_license(op.address, op.license_id, op.amount);
                // The member is present in both outcomes, null when onboarding was refused, so a
                // reader of the results need not test for it.
                result["bonded_stake"] = bonded ? json::write(*bonded) : json::Json(nullptr);
                if (!bonded) error = std::move(bonded).error();
                break;
            }
            case ConsensusOperation::Kind::BaseFee:
                result["op"] = kBaseFee;
                result["next_base_fee"] = json::write(engine.calculate_next_base_fee(op.gas_used));
                break;
        }
        // Registration and onboarding can be refused, so their results carry an error member
        // whether or not one occurred. A base fee calculation has no refusal and gets no such
        // member.
        if (op.kind != ConsensusOperation::Kind::BaseFee) result["error"] = json::write(error);
        if (error) {
            // The index counts from 0 and equals the position of the same entry in "results",
            // since one result is pushed for each operation.
            out.note("operation " + std::to_string(i) + ": " + quote_text(*error));
            status = kExitFailure;
        }
        results.push_back(std::move(result));
    }
    json::Json report = json::Json::object();
    report["results"] = std::move(results);
    // Written once after the loop, so it shows the engine after the last operation and not the
    // steps in between.
    report["engine"] = json::write_engine(engine);
    out.json(report);
    return status;
}

int run_vdf_evaluate(Invocation& in, Output& out) {
    const Bytes seed = beacon_seed(in);
    const std::uint64_t iterations = in.u64("--iterations");
    const PostQuantumVDF vdf = beacon_chain(in);
    // The zero test must come first, as it keeps the division from dividing by zero. The quotient
    // rounds down: 1005 steps with an interval of 10 count as 100 checkpoints. The limit is tested
    // before any evaluation starts, so an oversized request costs no work.
    if (vdf.checkpoint_interval != 0 && iterations / vdf.checkpoint_interval > kMaxVdfCheckpoints)
        throw UsageError("--interval: " + std::to_string(iterations) + " steps every " +
                         std::to_string(vdf.checkpoint_interval) + " make more than " +
                         std::to_string(kMaxVdfCheckpoints) +
                         " checkpoints; give a larger interval");
    Progress progress("vdf evaluate", iterations, stderr_is_terminal());
    out.json(json::write(evaluate_in_pieces(vdf, seed, iterations, progress)));
    return kExitSuccess;
}

// Seed, step count and interval come from the command line and not from the claimed record, so the
// caller states which evaluation the record has to match. Options are read before the record, so a
// missing one is reported first.
int run_vdf_verify(Invocation& in, Output& out) {
    const Bytes seed = beacon_seed(in);
    const std::uint64_t iterations = in.u64("--iterations");
    const PostQuantumVDF vdf = beacon_chain(in);
    const auto claimed = read_record<VdfOutput>(in);
    Progress progress("vdf verify", iterations, stderr_is_terminal());
    return verdict(out, verify_in_pieces(vdf, seed, iterations, claimed, progress));
}

int run_leader(Invocation& in, Output& out) {
    const Bytes beacon = in.hex("--beacon");
    const auto stakes = read_record<ValidatorStakeMap>(in);
    const auto leader = PostQuantumVDF::select_leader(beacon, stakes);
    // An empty result is an operation failure and not a usage error: the record was well formed
    // but held nobody to choose.
    if (!leader) throw OperationError("no proposer to elect: the stake map is empty");
    out.json(text_field("leader", *leader));
    return kExitSuccess;
}

int run_proof_generate(Invocation& in, Output& out) {
    const std::string prev = in.required("--prev-root");
    const std::string next = in.required("--new-root");
    const std::uint64_t height = in.u64("--height");
    const std::vector<std::string> txs = in.all("--tx");
    out.json(
        json::write(PostQuantumSTARKVerifier::generate_state_stark_proof(prev, next, txs, height)));
    return kExitSuccess;
}

int run_proof_verify(Invocation& in, Output& out) {
    // Any one of the three options switches to the check against given values, and then all three
    // are required. With --height alone, for example, the command stops at the missing --prev-root
    // instead of quietly ignoring the height. With none of them, the proof is checked by the call
    // that takes only the proof.
    const bool against_given = in.has("--prev-root") || in.has("--new-root") || in.has("--height");
    std::string prev;
    std::string next;
    std::uint64_t height = 0;
    if (against_given) {
        prev = in.required("--prev-root");
        next = in.required("--new-root");
        height = in.u64("--height");
    }
    const auto proof = read_record<StarkProof>(in);
    return verdict(
        out, against_given ? PostQuantumSTARKVerifier::verify_stark_proof(proof, prev, next, height)
                           : PostQuantumSTARKVerifier::verify_state_stark_proof(proof));
}

// The height and both roots come from options, and only the transactions from the record. The
// aggregator may refuse them, and its reason is then quoted in the error and no proof is printed.
int run_batch_aggregate(Invocation& in, Output& out) {
    const std::uint64_t height = in.u64("--height");
    const std::string prev = in.required("--prev-root");
    const std::string next = in.required("--new-root");
    const auto transactions = read_record<std::vector<BatchedTransaction>>(in);
    const auto proof = BatchSignatureAggregator::aggregate_batch(height, prev, next, transactions);
    if (!proof) throw OperationError(quote_text(proof.error()));
    out.json(json::write(*proof));
    return kExitSuccess;
}

int run_batch_verify(Invocation& in, Output& out) {
    const auto proof = read_record<AggregatedBatchProof>(in);
    return verdict(out, BatchSignatureAggregator::verify_aggregated_batch(proof));
}

// Computes one validator's attestation from the same block hash, state root and height that
// run_quorum_aggregate passes on, so both commands need the same three values for one block.
int run_quorum_attest(Invocation& in, Output& out) {
    const std::string validator = in.required("--validator");
    const std::string block_hash = in.required("--block-hash");
    const std::string state_root = in.required("--state-root");
    const std::uint64_t height = in.u64("--height");
    out.json(text_field("attestation", ThresholdHashQuorum::hash_attestation(validator, block_hash,
                                                                             state_root, height)));
    return kExitSuccess;
}

int run_quorum_aggregate(Invocation& in, Output& out) {
    const std::string block_hash = in.required("--block-hash");
    const std::string state_root = in.required("--state-root");
    const std::uint64_t height = in.u64("--height");
    // A share of 0 or less is reached by no stake at all, one above 1 never.
    const double threshold = in.finite_double("--threshold");
    // The range is tested in negated form, so a value that compares false with everything, such as
    // NaN, would be refused too. 0.67 and 1 pass; 0 and 1.01 do not.
    if (!(threshold > 0.0 && threshold <= 1.0))
        throw UsageError(
            "--threshold: expected a share of active stake above 0 and at most 1, "
            "got " +
            quote_text(*in.raw("--threshold")));
    const ThresholdHashQuorum quorum{threshold};
    const RecordSource source = record_source(in);
    const json::Document document = read_document(source);
    // Declared outside the try block because the aggregation below needs them, while only the
    // parsing should have its errors turned into a UsageError that names the source.
    AttestationMap attestations;
    ValidatorStakeMap stakes;
    try {
        json::ObjectReader input(document, "$");
        attestations = input.get<AttestationMap>("attestations");
        stakes = input.get<ValidatorStakeMap>("stakes");
        input.finish();
    } catch (const json::InputError& error) {
        throw UsageError(source.shown + ": " + error.what());
    }
    const QuorumResult result =
        quorum.aggregate_attestations(block_hash, state_root, height, attestations, stakes);
    // Printed before the outcome is judged, so a missed quorum still leaves its full result on the
    // output. The reason goes out as a note, and the exit status follows quorum_reached alone.
    out.json(json::write(result));
    if (result.failure_reason) out.note(quote_text(*result.failure_reason));
    return result.quorum_reached ? kExitSuccess : kExitFailure;
}

}  // namespace bnv::cli
