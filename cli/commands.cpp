// The command table: every command's name, options, help text and examples.

#include <algorithm>

#include "cli/handlers.hpp"

namespace bnv::cli {

namespace {

std::vector<OptionSpec> with(std::vector<OptionSpec> options, const std::vector<OptionSpec>& more) {
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

const std::vector<OptionSpec> kMessage{kTextOption, kHexOption, kFileOption};
const std::vector<OptionSpec> kDigestOrMessage{kDigestOption, kTextOption, kHexOption, kFileOption};

const OptionSpec kSeedText{"--seed-text", "TEXT", "the beacon seed: these bytes of text"};
const OptionSpec kSeedHex{"--seed-hex", "HEX", "the beacon seed in hex"};
const OptionSpec kIterations{"--iterations", "N", "number of SHA3-512 steps"};
const OptionSpec kInterval{
    "--interval", "N",
    "steps between two checkpoints (default 0: none; at most 1048576 checkpoints)"};
const OptionSpec kPrevRoot{"--prev-root", "TEXT", "the state root before the block"};
const OptionSpec kNewRoot{"--new-root", "TEXT", "the state root after the block"};
const OptionSpec kHeight{"--height", "N", "the block height"};

const std::vector<OptionSpec> kContext{{"--context", "TEXT", "the context string (default empty)"},
                                       {"--context-hex", "HEX", "the context string in hex"}};

const OptionSpec kDeterministic{"--deterministic", "",
                                "sign without fresh randomness (default: hedged)"};

std::vector<OptionSpec> sign_options() {
    return with(
        with({{"--secret-key", "FILE", "the secret key file (\"-\": standard input)"}}, kMessage),
        with(kContext, {kDeterministic}));
}

std::vector<OptionSpec> verify_options() {
    return with(
        with({{"--public-key", "FILE", "the signer's public key record"}, kInOption}, kMessage),
        kContext);
}

constexpr std::string_view kHashInput =
    "Hashes the message given by --text, --hex or --file, or else standard input.";

const OptionSpec kSeedTextBench{"--seed-text", "TEXT",
                                "the text the senders' keys are derived from"};
const OptionSpec kBenchSuite{"--suite", "NAME",
                             "mldsa (ML-DSA-65 keys) or winternitz (one-time keys: one "
                             "transfer each)"};

std::vector<CommandSpec>& command_table() {
    static std::vector<CommandSpec> table{
        {"hash",
         "sha3-256",
         "SHA3-256 of a message (FIPS 202)",
         kHashInput,
         kMessage,
         {"bnv hash sha3-256 --text abc", "bnv hash sha3-256 < file"},
         run_hash},
        {"hash",
         "sha3-512",
         "SHA3-512 of a message (FIPS 202)",
         kHashInput,
         kMessage,
         {"bnv hash sha3-512 --file block.bin"},
         run_hash},
        {"hash",
         "shake256",
         "SHAKE256 output of a message (FIPS 202)",
         kHashInput,
         with(kMessage, {{"--length", "N", "output bytes (default 32, at most 1048576)"}}),
         {"bnv hash shake256 --length 64 --hex 00ff"},
         run_hash},
        {"hash",
         "keccak256",
         "Keccak-256 with the original padding, as addresses use",
         kHashInput,
         kMessage,
         {"bnv hash keccak256 --text abc"},
         run_hash},

        {"address",
         "",
         "Print the account address of a public key",
         "The address is \"0xBNV_\" and the last 20 bytes of Keccak-256(public key) in\n"
         "EIP-55 mixed case; --digits writes 40 given hex digits in that case.\n"
         "--mldsa-key gives the address an ML-DSA key signs transactions for, from the\n"
         "record mldsa keygen prints (the address to fund for tx transfer --from).",
         {{"--public-key", "HEX", "a 32-byte public key"},
          {"--digits", "HEX", "40 hex digits to write in mixed case"},
          {"--mldsa-key", "FILE", "an ML-DSA public key record (\"-\": standard input)"}},
         {"bnv address --public-key 7f3a...(64 hex digits)",
          "bnv address --mldsa-key alice.mldsa.json"},
         run_address},

        {"keypair",
         "new",
         "Make a one-time hash-chain key pair",
         "Draws a 32-byte seed from the system's random source, writes it to a new\n"
         "owner-only file and prints the address and public key. The key pair signs ONE\n"
         "digest: two signatures over different digests let others forge.",
         {{"--seed-out", "FILE", "the new seed file (never overwritten)"}},
         {"bnv keypair new --seed-out alice.seed"},
         run_keypair_new},
        {"keypair",
         "sign",
         "Sign a digest with a one-time key pair",
         "Signs --digest, or SHA3-256 of the message, and prints the public key, the\n"
         "digest and the 2144-byte signature. The first signature records its digest in\n"
         "the seed file (on disk, before the signature is printed); from then on the seed\n"
         "signs that digest again and refuses any other.",
         with({{"--seed", "FILE", "the seed file (a file: it records the digest signed)"}},
              kDigestOrMessage),
         {"bnv keypair sign --seed alice.seed --text 'pay bob 5' > sig.json"},
         run_keypair_sign},
        {"keypair",
         "verify",
         "Check a one-time signature record against a public key",
         "Reads the record keypair sign prints. True only if its public key is --public-key,\n"
         "its digest is the one given (when a digest or message is given) and the\n"
         "signature verifies.",
         with({{"--public-key", "HEX", "the signer's 32-byte public key"}, kInOption},
              kDigestOrMessage),
         {"bnv keypair verify --public-key 7f3a... --text 'pay bob 5' < sig.json"},
         run_keypair_verify},

        {"envelope",
         "sign",
         "Sign a message into a signature envelope",
         "Makes the digest the suite signs and signs it: SHA3-256 of the message with a\n"
         "one-time key pair (keypair new) for Winternitz and Lms; SHA3-256 of the suite's\n"
         "tag, the public key and the message, hedged, with an ML-DSA key (mldsa keygen)\n"
         "for MlDsa or an SLH-DSA key (slhdsa keygen) for SlhDsa. A one-time seed\n"
         "records the digest it signs, as keypair sign does, and signs no other.",
         with({{"--suite", "NAME", "Winternitz, Lms, MlDsa or SlhDsa"},
               {"--key", "FILE",
                "the key file for the suite (\"-\": standard input, not for a one-time seed)"}},
              kMessage),
         {"bnv envelope sign --suite Winternitz --key alice.seed --text hello > env.json",
          "bnv envelope sign --suite MlDsa --key alice.mldsa --text hello > env.json"},
         run_envelope_sign},
        {"envelope",
         "verify",
         "Verify a signature envelope against a message",
         "",
         with({kInOption}, kMessage),
         {"bnv envelope verify --text hello < env.json"},
         run_envelope_verify},

        {"consensus",
         "run",
         "Apply registry operations to one consensus engine",
         "Reads a JSON list of operations, applies them in order to a new engine and\n"
         "prints each result and the final engine. Operations:\n"
         "  {\"op\": \"register_validator\", \"address\": A, \"stake\": X}\n"
         "  {\"op\": \"onboard_with_license\", \"address\": A, \"license_id\": L, \"usdt_paid\": "
         "X}\n"
         "  {\"op\": \"calculate_next_base_fee\", \"gas_used\": N}\n"
         "Exit status 1 when an operation was refused (its text also on standard error).",
         {kInOption},
         {"echo '[{\"op\": \"register_validator\", \"address\": \"0xBNV_a\", \"stake\": 10000}]' "
          "| bnv consensus run"},
         run_consensus},

        {"vdf",
         "evaluate",
         "Run the beacon's sequential SHA3-512 chain",
         "Prints the output and the checkpoints. On a terminal a long run shows its\n"
         "progress on standard error; Ctrl+C stops it (exit status 130).",
         {kSeedText, kSeedHex, kIterations, kInterval},
         {"bnv vdf evaluate --seed-text genesis_seed_entropy --iterations 1000 --interval 100"},
         run_vdf_evaluate},
        {"vdf",
         "verify",
         "Re-run the beacon chain and check an output record",
         "",
         {kSeedText, kSeedHex, kIterations, kInterval, kInOption},
         {"bnv vdf verify --seed-text genesis_seed_entropy --iterations 1000 --interval 100 "
          "< beacon.json"},
         run_vdf_verify},

        {"leader",
         "",
         "Elect the block proposer from a beacon and a stake map",
         "Reads the stake map (an object from address to stake).",
         {{"--beacon", "HEX", "the beacon (its first 8 bytes draw the proposer)"}, kInOption},
         {"echo '{\"0xBNV_a\": 10000}' | bnv leader --beacon 6b2cfa40636f532b"},
         run_leader},

        {"proof",
         "generate",
         "Commit a block's transactions to a state proof",
         "",
         {kPrevRoot,
          kNewRoot,
          kHeight,
          {"--tx", "TEXT", "a transaction hash, in block order (repeatable)", true}},
         {"bnv proof generate --prev-root 0000...0 --new-root 1111...1 --height 1 "
          "--tx tx_mock_hash_001"},
         run_proof_generate},
        {"proof",
         "verify",
         "Verify a state proof record",
         "With --prev-root, --new-root and --height, checks the proof against them;\n"
         "without, only that the proof agrees with itself (which anyone can make for\n"
         "any roots).",
         {kPrevRoot, kNewRoot, kHeight, kInOption},
         {"bnv proof verify --prev-root 0000...0 --new-root 1111...1 --height 1 < proof.json"},
         run_proof_verify},

        {"batch",
         "aggregate",
         "Verify a batch of signed transactions and fold it into one proof",
         "Reads a JSON list of transactions (tx_hash, sender, recipient, amount,\n"
         "envelope); each envelope signs \"sender:recipient:amount:tx_hash\".",
         {kHeight, kPrevRoot, kNewRoot, kInOption},
         {"bnv batch aggregate --height 7 --prev-root aa --new-root bb < txs.json"},
         run_batch_aggregate},
        {"batch",
         "verify",
         "Verify an aggregated batch proof",
         "Checks the inner state proof only, as the library does.",
         {kInOption},
         {"bnv batch verify < batch.json"},
         run_batch_verify},

        {"quorum",
         "attest",
         "Compute a validator's attestation of a block",
         "",
         {{"--validator", "ADDRESS", "the validator's address"},
          {"--block-hash", "TEXT", "the block hash"},
          {"--state-root", "TEXT", "the state root"},
          kHeight},
         {"bnv quorum attest --validator 0xBNV_a --block-hash ab12 --state-root cd34 --height 9"},
         run_quorum_attest},
        {"quorum",
         "aggregate",
         "Count attestations by stake and make the quorum certificate",
         "Reads {\"attestations\": {address: text}, \"stakes\": {address: stake}}.\n"
         "Exit status 1 when the quorum is not reached (the reason on standard error).",
         {{"--block-hash", "TEXT", "the block hash"},
          {"--state-root", "TEXT", "the state root"},
          kHeight,
          {"--threshold", "RATIO",
           "the share of active stake needed, above 0 and at most 1, such as 0.67"},
          kInOption},
         {"bnv quorum aggregate --block-hash ab12 --state-root cd34 --height 9 --threshold 0.67 "
          "< votes.json"},
         run_quorum_aggregate},

        {"tree",
         "new",
         "Make an account tree and its state file",
         "Draws a 64-byte master seed from the system's random source and writes it,\n"
         "with the epoch and next leaf index 0, to a new owner-only state file.",
         {{"--state", "FILE", "the new state file (never overwritten)"},
          {"--epoch", "N", "the epoch (default 0)"}},
         {"bnv tree new --state alice.tree"},
         run_tree_new},
        {"tree",
         "sign",
         "Sign a digest with the next leaf of an account tree",
         "Locks the state file, stores the advanced leaf counter on disk, and only then\n"
         "signs --digest (or SHA3-256 of the message). A leaf whose signature is lost\n"
         "to a crash is skipped, never used again. Each epoch signs 16 times; an epoch\n"
         "below the highest one the state file has reached is refused.",
         with({{"--state", "FILE", "the state file"}}, kDigestOrMessage),
         {"bnv tree sign --state alice.tree --text 'block 12' > tsig.json"},
         run_tree_sign},
        {"tree",
         "ratchet",
         "Move an account tree to its next epoch",
         "Locks the state file and stores the next epoch with leaf counter 0 on disk;\n"
         "prints the new tree's public parts (its root differs). Earlier epochs never\n"
         "sign again: the state file keeps the highest epoch it has reached.",
         {{"--state", "FILE", "the state file"}},
         {"bnv tree ratchet --state alice.tree > alice.tree.json"},
         run_tree_ratchet},
        {"tree",
         "verify",
         "Verify a tree signature against a root",
         "",
         with({{"--root", "HEX", "the signer's root, as a hex text"}, kInOption}, kDigestOrMessage),
         {"bnv tree verify --root 5d0c... --text 'block 12' < tsig.json"},
         run_tree_verify},
        {"tree",
         "status",
         "Print an account tree's public parts and its next leaf",
         "",
         {{"--state", "FILE", "the state file"}},
         {"bnv tree status --state alice.tree"},
         run_tree_status},

        {"kem",
         "keygen",
         "Make a peer key-encapsulation key pair",
         "The peer KEM gives no secrecy against an eavesdropper: the shared secret\n"
         "follows from the public key and the ciphertext. It is kept because peers\n"
         "speak it.",
         {{"--secret-key-out", "FILE", "the new secret key file"}},
         {"bnv kem keygen --secret-key-out peer.key > peer.pub.json"},
         run_kem_keygen},
        {"kem",
         "encapsulate",
         "Make a ciphertext and shared secret for a public key",
         "",
         {kInOption, {"--shared-secret-out", "FILE", "the new shared secret file"}},
         {"bnv kem encapsulate --shared-secret-out link.secret < peer.pub.json > ct.json"},
         run_kem_encapsulate},
        {"kem",
         "decapsulate",
         "Recover the shared secret from a ciphertext",
         "",
         {kInOption,
          {"--secret-key", "FILE", "the secret key file (\"-\": standard input)"},
          {"--public-key", "FILE", "the receiver's public key record"},
          {"--shared-secret-out", "FILE", "the new shared secret file"}},
         {"bnv kem decapsulate --secret-key peer.key --public-key peer.pub.json "
          "--shared-secret-out link.secret < ct.json"},
         run_kem_decapsulate},

        {"mldsa",
         "keygen",
         "Make an ML-DSA key pair (FIPS 204)",
         "Draws the seed from the system's random source, writes the secret key (the\n"
         "standard's encoding) to a new owner-only file and prints the public key.",
         {{"--set", "NAME", "ML-DSA-44, ML-DSA-65 or ML-DSA-87"},
          {"--secret-key-out", "FILE", "the new secret key file"}},
         {"bnv mldsa keygen --set ML-DSA-65 --secret-key-out alice.mldsa > alice.mldsa.json"},
         run_mldsa_keygen},
        {"mldsa",
         "sign",
         "Sign a message with ML-DSA (pure variant)",
         "",
         sign_options(),
         {"bnv mldsa sign --secret-key alice.mldsa --text hello > sig.json"},
         run_mldsa_sign},
        {"mldsa",
         "verify",
         "Verify an ML-DSA signature record",
         "",
         verify_options(),
         {"bnv mldsa verify --public-key alice.mldsa.json --text hello < sig.json"},
         run_mldsa_verify},
        {"slhdsa",
         "keygen",
         "Make an SLH-DSA key pair (FIPS 205), any of the twelve sets",
         "Sets: SLH-DSA-SHA2-128s, -128f, -192s, -192f, -256s, -256f and the same six\n"
         "with SHAKE (SLH-DSA-SHAKE-128s ...). The s sets sign slowly and small.",
         {{"--set", "NAME", "the parameter set, such as SLH-DSA-SHAKE-128f"},
          {"--secret-key-out", "FILE", "the new secret key file"}},
         {"bnv slhdsa keygen --set SLH-DSA-SHAKE-128f --secret-key-out alice.slh > alice.slh.json"},
         run_slhdsa_keygen},
        {"slhdsa",
         "sign",
         "Sign a message with SLH-DSA (pure variant)",
         "",
         sign_options(),
         {"bnv slhdsa sign --secret-key alice.slh --text hello > sig.json"},
         run_slhdsa_sign},
        {"slhdsa",
         "verify",
         "Verify an SLH-DSA signature record",
         "",
         verify_options(),
         {"bnv slhdsa verify --public-key alice.slh.json --text hello < sig.json"},
         run_slhdsa_verify},
        {"mlkem",
         "keygen",
         "Make an ML-KEM key pair (FIPS 203)",
         "Draws d and z from the system's random source, writes them (the 64-byte seed\n"
         "form of the decapsulation key) to a new owner-only file and prints the\n"
         "encapsulation key. ML-KEM-768 unless a peer needs another set. A key file may\n"
         "also hold the expanded decapsulation key, labelled \"ML-KEM-768-secret-key\".",
         {{"--set", "NAME", "ML-KEM-512, ML-KEM-768 or ML-KEM-1024"},
          {"--secret-key-out", "FILE", "the new decapsulation key file"}},
         {"bnv mlkem keygen --set ML-KEM-768 --secret-key-out bob.mlkem > bob.ek.json"},
         run_mlkem_keygen},
        {"mlkem",
         "encaps",
         "Make a ciphertext and shared secret for an encapsulation key",
         "Reads the encapsulation key record mlkem keygen prints; checks it as FIPS 203\n"
         "asks; writes the shared secret to a new owner-only file.",
         {kInOption, {"--shared-secret-out", "FILE", "the new shared secret file"}},
         {"bnv mlkem encaps --shared-secret-out link.secret < bob.ek.json > ct.json"},
         run_mlkem_encaps},
        {"mlkem",
         "decaps",
         "Recover the shared secret from an ML-KEM ciphertext",
         "A ciphertext of the right length always gives a secret: a changed one gives\n"
         "the implicit-rejection secret, which matches nobody's.",
         {kInOption,
          {"--secret-key", "FILE", "the decapsulation key file (\"-\": standard input)"},
          {"--shared-secret-out", "FILE", "the new shared secret file"}},
         {"bnv mlkem decaps --secret-key bob.mlkem --shared-secret-out link.secret < ct.json"},
         run_mlkem_decaps},

        {"chain",
         "genesis",
         "Make a chain's genesis file",
         "Prints the genesis file bnvd starts from: the chain parameters, the\n"
         "validators (ML-DSA-65 public key and stake) and the funded accounts. Amounts\n"
         "are BNV in decimal with at most 8 decimals (1 BNV = 10^8 base units); the\n"
         "file holds base units. KEY is the record `bnv mldsa keygen --set ML-DSA-65`\n"
         "prints, in a file (\"-\": standard input), or the key's 3904 hex digits.\n"
         "What the node refuses at genesis (a stake under 10000 BNV, a key or an\n"
         "account twice, an address not in its EIP-55 form, unusable parameters) is\n"
         "refused here with exit status 1. Parameters not given keep their defaults.",
         {{"--chain-id", "ID", "the chain id (1 to 64 printable ASCII characters)"},
          {"--validator", "KEY:STAKE", "a validator and its stake in BNV (repeatable)", true},
          {"--account", "ADDRESS:BALANCE", "a funded account, its balance in BNV (repeatable)",
           true},
          {"--accounts-file", "FILE", "funded accounts as bench accounts lists them (repeatable)",
           true},
          {"--beacon-iterations", "N", "SHA3-512 steps of each beacon (default 1000)"},
          {"--beacon-interval", "N", "steps between beacon checkpoints (default 100)"},
          {"--max-round", "N", "the highest round of a height (default 1000000)"},
          {"--max-block-transactions", "N", "transactions in a block at most (default 2000)"},
          {"--max-block-gas", "N", "gas of a block at most (default twice the target)"},
          {"--gas-per-transaction", "N", "gas of one transaction (default 7500)"}},
         {"bnv mldsa keygen --set ML-DSA-65 --secret-key-out v1.key > v1.pub.json",
          "bnv chain genesis --chain-id devnet --validator v1.pub.json:10000 "
          "--account 0xBNV_5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed:250.5 > genesis.json"},
         run_chain_genesis},

        {"bench",
         "accounts",
         "Print the funded accounts a load test sends from",
         "Derives the senders of bench tx from --seed-text (the same text gives the\n"
         "same accounts) and prints them as a JSON list of {\"address\", \"balance\"},\n"
         "the form chain genesis --accounts-file reads. The balance is in BNV here and\n"
         "in base units in the list. The keys are as secret as the text: test chains\n"
         "only.",
         {kBenchSuite,
          {"--count", "N", "the number of senders (1 to 1000000)"},
          kSeedTextBench,
          {"--balance", "AMOUNT", "each account's balance in BNV (default 1000)"}},
         {"bnv bench accounts --suite mldsa --count 100 --seed-text load-1 > bench.json"},
         run_bench_accounts},
    };
    return table;
}

}  // namespace

const std::vector<CommandSpec>& commands() { return command_table(); }

void add_commands(const std::vector<CommandSpec>& more) {
    std::vector<CommandSpec>& table = command_table();
    for (const CommandSpec& command : more) {
        // Beside the other commands of its group, so that help lists a group together.
        auto last = std::find_if(table.rbegin(), table.rend(), [&](const CommandSpec& other) {
            return other.group == command.group;
        });
        table.insert(last == table.rend() ? table.end() : last.base(), command);
    }
}

}  // namespace bnv::cli
