// Commands over keys: addresses, the one-time key pair, the signature envelope,
// the account tree and the peer key encapsulation.

#include <algorithm>

#include "bnv/crypto_agility.hpp"
#include "bnv/ledger.hpp"
#include "bnv/lib.hpp"
#include "bnv/ml_dsa.hpp"
#include "bnv/p2p_kem.hpp"
#include "bnv/random.hpp"
#include "bnv/secret.hpp"
#include "bnv/stateful_hash_tree.hpp"
#include "cli/files.hpp"
#include "cli/handlers.hpp"
#include "cli/one_time_key.hpp"
#include "cli/secret_text.hpp"
#include "cli/tree_state.hpp"

namespace bnv::cli {

namespace {

// Commands that create keys, sign, verify, and exchange a shared secret, with secrets kept in
// files and public results printed as JSON. A new secret is written to its labelled file before
// the matching public part is printed. One-time and tree keys change with use, so signing goes
// through claim_one_time_key or sign_with_state, which work on the key's file, and not straight
// from loaded bytes. The verify commands end in a verdict, with malformed input reported as a
// UsageError instead.
constexpr std::string_view kKemSecretKeyLabel = "kem-secret-key";
constexpr std::string_view kKemSharedSecretLabel = "kem-shared-secret";

// Draws the bytes straight into the Secret's own storage, so no second, unprotected buffer holds
// them. A failed draw throws, so a caller never receives a secret that was only partly filled.
// `what` only names the purpose in the error.
template <std::size_t N>
Secret<N> fresh_secret(std::string_view what) {
    Secret<N> secret;
    if (auto drawn = random_bytes(secret.mut()); !drawn)
        throw OperationError("cannot draw " + std::string(what) + ": " + drawn.error());
    return secret;
}

}  // namespace

int run_address(Invocation& in, Output& out) {
    std::string address;
    const std::string_view given = *in.one_of({"--public-key", "--digits", "--mldsa-key"});
    if (given == "--public-key") {
        // The length asked for here matters for the next line: a span of fixed extent 32 built
        // from a pointer does not check that 32 bytes are there.
        const Bytes key = in.hex("--public-key", 32);
        address = address_of_public_key(std::span<const std::uint8_t, 32>(key.data(), 32));
    } else if (given == "--digits") {
        const Bytes digits = in.hex("--digits", 20);  // 40 hex digits
        // The digits go through bytes and back, so the upper or lower case they were typed in has
        // no influence on the checksummed address.
        address = to_eip55_address(to_hex(digits));
    } else {
        // The record mldsa keygen prints: the address its key signs transactions for.
        const RecordSource source = record_source(in, "--mldsa-key");
        const json::Document document = read_document(source);
        try {
            json::ObjectReader record(document, "$");
            const std::string set = record.get<std::string>("parameter_set");
            const Bytes key = record.get<Bytes>("public_key");
            record.finish();
            const auto parsed = ml_dsa_from_name(set);
            // The name must be known before its sizes can be looked up, hence the order of the two
            // tests. The key has to be exactly as long as its set demands, and the address below
            // is taken without a further check because of this. Unlike a genesis validator key,
            // any ML-DSA set that ml_dsa_from_name knows is accepted.
            if (!parsed || key.size() != ml_dsa_sizes(*parsed).public_key)
                throw json::InputError("$: not an ML-DSA public key record");
            address = *address_for_key(QuantumSignatureSuite::MlDsa, key);
        } catch (const json::InputError& error) {
            throw UsageError(source.shown + ": " + error.what());
        }
    }
    json::Json result = json::Json::object();
    result["address"] = address;
    out.json(result);
    return kExitSuccess;
}

int run_keypair_new(Invocation& in, Output& out) {
    const std::string seed_file = in.required("--seed-out");
    const Secret<32> seed = fresh_secret<32>("a seed");
    const QuantumKeyPair key_pair = QuantumKeyPair::from_seed(seed.view());
    // The seed is stored before the public parts are printed: if storing it throws, no public key
    // has been given out that nobody can sign for.
    write_secret_file(seed_file, kKeyPairSeedLabel, seed.view());
    out.json(json::write(json::public_parts(key_pair)));
    return kExitSuccess;
}

int run_keypair_sign(Invocation& in, Output& out) {
    const std::string seed_file = in.required("--seed");
    // Comes before the message is read, so an unsuitable seed argument is reported without waiting
    // for input.
    require_seed_file(seed_file, "--seed");
    const MessageSource message = *digest_source(in);
    const Bytes32 digest = read_digest(in, message);
    // The key is claimed for this digest before the signature is made, and the signature below
    // must be over the same digest. A one-time hash key that signs two different digests gives
    // away enough of its secret to make forgeries possible.
    const QuantumKeyPair key_pair = claim_one_time_key(seed_file, digest);
    const auto signature = key_pair.sign(digest);
    if (!signature) throw OperationError(quote_text(signature.error()));
    // The three members are the ones run_keypair_verify reads back, so this output can serve as
    // its record.
    json::Json result = json::Json::object();
    result["public_key"] = to_hex(key_pair.public_key());
    result["digest"] = to_hex(digest);
    result["signature"] = to_hex(*signature);
    out.json(result);
    return kExitSuccess;
}

int run_keypair_verify(Invocation& in, Output& out) {
    const Bytes key = in.hex("--public-key", 32);
    const RecordSource source = record_source(in);
    // With `true` the message may be left out, and the result is then empty. The signature is in
    // that case checked only against the digest the record itself carries.
    const std::optional<MessageSource> message = digest_source(in, true);
    const json::Document document = read_document(source);
    std::optional<Bytes32> expected_digest;
    if (message) expected_digest = read_digest(in, *message);
    Bytes32 record_key;
    Bytes32 digest;
    Bytes signature;
    try {
        json::ObjectReader record(document, "$");
        record_key = record.get<Bytes32>("public_key");
        digest = record.get<Bytes32>("digest");
        signature = record.get<Bytes>("signature");
        record.finish();
    } catch (const json::InputError& error) {
        throw UsageError(source.shown + ": " + error.what());
    }
    // The record names its own key, so it must equal the key on the command line; otherwise a
    // record signed by anybody would pass. Both are 32 bytes, which std::equal relies on, as it is
    // given no end for the second range. If a message was given, its digest must match too. A
    // mismatch gives a negative verdict, not an error, and the costlier signature check is
    // skipped.
    const bool valid = std::equal(key.begin(), key.end(), record_key.begin()) &&
                       (!expected_digest || *expected_digest == digest) &&
                       QuantumKeyPair::verify(digest, signature, record_key);
    return verdict(out, valid);
}

// The envelope is checked over the message bytes themselves, not over a digest as in the key pair
// and tree commands. The call receives nothing but the message, so the rest of what it needs is
// taken from the envelope.
int run_envelope_verify(Invocation& in, Output& out) {
    const RecordSource source = record_source(in);
    const Bytes message = read_message(in, message_source(in));
    const auto envelope = read_as<AgileSignatureEnvelope>(read_document(source), source);
    return verdict(out, envelope.verify(message));
}

int run_tree_new(Invocation& in, Output& out) {
    const std::string state = in.required("--state");
    const std::uint64_t epoch = in.optional_u64("--epoch").value_or(0);
    out.json(json::write(create_tree_state(state, epoch)));
    return kExitSuccess;
}

int run_tree_sign(Invocation& in, Output& out) {
    const std::string state = in.required("--state");
    // The digest is complete before the tree's state is touched, so a message that cannot be read
    // ends the command without using the state.
    const Bytes32 digest = read_digest(in, *digest_source(in));
    out.json(json::write(sign_with_state(state, digest)));
    return kExitSuccess;
}

int run_tree_ratchet(Invocation& in, Output& out) {
    out.json(json::write(ratchet_state(in.required("--state"))));
    return kExitSuccess;
}

// The root comes from the command line and not from the signature record, so the caller decides
// which tree the signature must belong to.
int run_tree_verify(Invocation& in, Output& out) {
    const std::string root = in.required("--root");
    const RecordSource source = record_source(in);
    const Bytes32 digest = read_digest(in, *digest_source(in));
    const auto signature = read_as<StatefulSignature>(read_document(source), source);
    return verdict(out, AccountChainStatefulHashTree::verify_signature(digest, signature, root));
}

int run_tree_status(Invocation& in, Output& out) {
    out.json(json::write(read_tree_status(in.required("--state"))));
    return kExitSuccess;
}

// The 32 random bytes serve only to derive the key pair; what is stored is the resulting secret
// key under its own label, not the seed. The public key is printed after that file has been
// written.
int run_kem_keygen(Invocation& in, Output& out) {
    const std::string secret_file = in.required("--secret-key-out");
    const Secret<32> seed = fresh_secret<32>("a key seed");
    const KemKeyPair keys = PostQuantumP2PKem::keygen(seed.view());
    write_secret_file(secret_file, kKemSecretKeyLabel, keys.secret_key.view());
    out.json(json::write(keys.public_key));
    return kExitSuccess;
}

// The shared secret goes to a file and the ciphertext to the output, since the ciphertext is what
// the key's holder needs for run_kem_decapsulate. The public key is parsed before random bytes are
// drawn, so a bad record stops the command early.
int run_kem_encapsulate(Invocation& in, Output& out) {
    const std::string secret_file = in.required("--shared-secret-out");
    const auto public_key = read_record<KemPublicKey>(in);
    const Secret<32> ephemeral = fresh_secret<32>("ephemeral bytes");
    const KemEncapsulation encapsulation =
        PostQuantumP2PKem::encapsulate(public_key, ephemeral.view());
    write_secret_file(secret_file, kKemSharedSecretLabel, encapsulation.shared_secret.view());
    out.json(json::write(encapsulation.ciphertext));
    return kExitSuccess;
}

// Prints nothing, which is why Output has no name: the only product is the secret file. It is
// written with the same label as in run_kem_encapsulate, so both ends hold files of one kind.
int run_kem_decapsulate(Invocation& in, Output&) {
    const std::string key_file = secret_source(in, "--secret-key");
    const std::string secret_file = in.required("--shared-secret-out");
    (void)in.required("--public-key");
    // Both sources are settled before either is read, so a wrong option is reported before any
    // input is consumed.
    const RecordSource key_source = record_source(in, "--public-key");
    const RecordSource ciphertext_source = record_source(in);
    const auto public_key = read_as<KemPublicKey>(read_document(key_source), key_source);
    const auto ciphertext =
        read_as<KemCiphertext>(read_document(ciphertext_source), ciphertext_source);
    KemSecretKey secret_key;
    // The copy below writes as many bytes as were stored, so the length demanded here is what
    // keeps it within secret_key. The label keeps another kind of secret, such as a key pair seed,
    // from being used as a KEM key.
    const Secret<> stored = read_secret_file(key_file, kKemSecretKeyLabel, 32);
    std::copy(stored.view().begin(), stored.view().end(), secret_key.mut().begin());
    const auto shared_secret = PostQuantumP2PKem::decapsulate(ciphertext, secret_key, public_key);
    if (!shared_secret) throw OperationError(quote_text(shared_secret.error()));
    write_secret_file(secret_file, kKemSharedSecretLabel, shared_secret->view());
    return kExitSuccess;
}

}  // namespace bnv::cli
