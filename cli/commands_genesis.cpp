// Commands that make a chain's starting point: the genesis file, and the funded
// senders of a load test.

#include <algorithm>
#include <limits>

#include "bnv/json_ledger.hpp"
#include "bnv/ledger.hpp"
#include "bnv/ml_dsa.hpp"
#include "cli/amount.hpp"
#include "cli/bench_keys.hpp"
#include "cli/files.hpp"
#include "cli/handlers.hpp"

namespace bnv::cli {

namespace {

// Builds a genesis from command-line options and account files, has make_genesis accept it and
// prints it; a second command derives funded accounts for load-test senders. The genesis is
// gathered in one local object: parameters first, then validators, then accounts, and it is
// printed only after it was accepted. Both commands handle accounts as a list of GenesisAccount,
// the type --accounts-file reads. Amounts are converted from BNV text to whole base units as soon
// as they are read.
constexpr std::size_t kMlDsa65KeyDigits = 2 * 1952;

// The conversion's own reason is kept, with the option's name put before it and the offending text
// after it, so each option taking an amount reports errors in the same form.
std::uint64_t amount_of(std::string_view text, const std::string& where) {
    const auto units = units_from_bnv_text(text);
    if (!units) throw UsageError(where + ": " + units.error() + ", got " + quote_text(text));
    return *units;
}

// "LEFT:AMOUNT", split at the last colon (a file name may hold colons).
std::pair<std::string, std::uint64_t> split_amount(const std::string& value,
                                                   std::string_view option,
                                                   std::string_view left_name) {
    // Searching from the right keeps colons in the left part: "a:b:5" gives "a:b" and the amount
    // "5". A colon in first place means an empty left part and is refused, while an empty amount,
    // as in "KEY:", is left for amount_of to judge.
    const std::size_t colon = value.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw UsageError(std::string(option) + ": expected " + std::string(left_name) +
                         ":AMOUNT, got " + quote_text(value));
    return {value.substr(0, colon),
            amount_of(std::string_view(value).substr(colon + 1), std::string(option))};
}

// Plain range comparisons keep the answer independent of the locale. Empty text counts as hex
// here, so the caller tests the length as well.
bool all_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// A validator's ML-DSA-65 public key: its 3904 hex digits, or a file holding the
// record `bnv mldsa keygen --set ML-DSA-65` prints.
Bytes validator_key(Invocation& in, const std::string& given) {
    // 1952 key bytes make 3904 digits, and only text of exactly that length and made of hex digits
    // is taken as a key. Anything else is a file name, so a key one digit short ends in an error
    // about reading a file.
    if (given.size() == kMlDsa65KeyDigits && all_hex(given)) {
        try {
            return json::read<Bytes>(json::Document(given), "--validator");
        } catch (const json::InputError& error) {
            throw UsageError(error.what());
        }
    }
    if (given == "-") in.claim_stdin("a validator key (--validator -:STAKE)");
    const RecordSource source{given, given == "-" ? "standard input" : given, in.input_limit()};
    const json::Document document = read_document(source);
    try {
        json::ObjectReader record(document, "$");
        const std::string set = record.get<std::string>("parameter_set");
        // Tested before the key is read, so a record of another parameter set is refused by its
        // name and not by a complaint about its key.
        if (set != ml_dsa_name(MlDsaParameterSet::MlDsa65))
            throw json::InputError(record.path_of("parameter_set") + ": " + quote_text(set) +
                                   ", a validator key is ML-DSA-65");
        Bytes key = record.get<Bytes>("public_key");
        record.finish();
        return key;
    } catch (const json::InputError& error) {
        throw UsageError(source.shown + ": " + error.what());
    }
}

// Callers pass the field's present value as the fallback, so an option left out keeps the default
// that ChainParams brings along.
std::uint64_t parameter(Invocation& in, std::string_view option, std::uint64_t fallback) {
    return in.optional_u64(option).value_or(fallback);
}

}  // namespace

int run_chain_genesis(Invocation& in, Output& out) {
    json::GenesisFile genesis;
    ChainParams& params = genesis.params;
    params.chain_id = in.required("--chain-id");
    params.beacon_iterations = parameter(in, "--beacon-iterations", params.beacon_iterations);
    params.beacon_checkpoint_interval =
        parameter(in, "--beacon-interval", params.beacon_checkpoint_interval);
    const std::uint64_t max_round = parameter(in, "--max-round", params.max_round);
    // The value is read as 64 bits and must be checked before the cast below, which would
    // otherwise wrap: 4294967296 would become 0.
    if (max_round > std::numeric_limits<std::uint32_t>::max())
        throw UsageError("--max-round: at most 4294967295");
    params.max_round = static_cast<std::uint32_t>(max_round);
    params.max_block_transactions =
        parameter(in, "--max-block-transactions", params.max_block_transactions);
    params.max_block_gas = parameter(in, "--max-block-gas", params.max_block_gas);
    params.gas_per_transaction = parameter(in, "--gas-per-transaction", params.gas_per_transaction);

    // The left part may be the key itself, a file or "-", which validator_key sorts out; the right
    // part is the stake in base units.
    for (const std::string& value : in.all("--validator")) {
        auto [key, stake] = split_amount(value, "--validator", "KEY");
        genesis.validators.push_back({validator_key(in, key), stake});
    }
    for (const std::string& value : in.all("--account")) {
        auto [address, balance] = split_amount(value, "--account", "ADDRESS");
        genesis.accounts.push_back({std::move(address), balance});
    }
    // Accounts from files are appended after those given by --account. Addresses are neither
    // compared nor merged here.
    for (const std::string& file : in.all("--accounts-file")) {
        if (file == "-") in.claim_stdin("an accounts file (--accounts-file -)");
        const RecordSource source{file, file == "-" ? "standard input" : file, in.input_limit()};
        auto more = read_as<std::vector<GenesisAccount>>(read_document(source), source);
        // The strings are moved and not copied, which is fine because `more` is dropped at the end
        // of this pass.
        genesis.accounts.insert(genesis.accounts.end(), std::make_move_iterator(more.begin()),
                                std::make_move_iterator(more.end()));
    }

    // The daemon starts from make_genesis over this file: what it refuses is
    // refused here, with its reason.
    if (const auto made = make_genesis(params, genesis.validators, genesis.accounts); !made)
        throw OperationError(quote_text(made.error()));
    // What is printed is the gathered input and not the result of make_genesis, which served only
    // as the check.
    out.json(json::write(genesis));
    return kExitSuccess;
}

int run_bench_accounts(Invocation& in, Output& out) {
    const auto suite = bench_suite_named(in.required("--suite"));
    if (!suite)
        throw UsageError("--suite: expected mldsa or winternitz, got " +
                         quote_text(*in.text("--suite")));
    const std::uint64_t count = in.u64("--count");
    // The count must be bounded before the reserve below, which allocates room for all the
    // accounts at once. Zero is refused rather than answered with an empty list.
    if (count == 0 || count > kMaxBenchSenders)
        throw UsageError("--count: from 1 to " + std::to_string(kMaxBenchSenders));
    const std::string text = in.required("--seed-text");
    // Without --balance each account gets 1000 BNV. One BNV has 8 decimals, so that is
    // 100000000000 base units.
    const std::uint64_t balance = in.has("--balance")
                                      ? amount_of(in.required("--balance"), "--balance")
                                      : 1000 * kUnitsPerBnv;

    std::vector<GenesisAccount> accounts;
    accounts.reserve(static_cast<std::size_t>(count));
    // An account depends on the suite, the text and its index alone. A run with --count 5
    // therefore begins with the same three accounts as one with --count 3, and a list can be made
    // longer without changing its start.
    for (std::uint64_t i = 0; i < count; ++i)
        accounts.push_back({BenchSender::derive(*suite, text, i).address(), balance});
    out.json(json::write(accounts));
    return kExitSuccess;
}

}  // namespace bnv::cli
