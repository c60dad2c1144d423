// Commands over the standard primitives: the hash functions, FIPS 204 ML-DSA,
// FIPS 205 SLH-DSA, FIPS 203 ML-KEM, and envelope signing, which reaches every
// kind of key.
//
// Standard secret keys are stored in the standard's own encoding (skEncode for
// ML-DSA, SK.seed || SK.prf || PK.seed || PK.root for SLH-DSA, and for ML-KEM the
// 64-byte seed d || z or the expanded decapsulation key), so keys move to and
// from other implementations; the file's label names the parameter set
// ("ML-DSA-65-secret-key", "ML-KEM-768-seed").

#include <algorithm>

#include "bnv/crypto_agility.hpp"
#include "bnv/hash.hpp"
#include "bnv/ml_dsa.hpp"
#include "bnv/ml_kem.hpp"
#include "bnv/quantum_key_pair.hpp"
#include "bnv/slh_dsa.hpp"
#include "cli/files.hpp"
#include "cli/handlers.hpp"
#include "cli/one_time_key.hpp"
#include "cli/secret_text.hpp"

namespace bnv::cli {

namespace {

// This suffix turns a parameter set's name into the label of a stored secret key. key_label
// appends it, while standard_key and read_ml_kem_key strip it, so a change here makes existing key
// files unreadable.
constexpr std::string_view kSecretKeySuffix = "-secret-key";
// 1 << 20 is 1,048,576 bytes. run_hash holds the whole digest in memory and then writes it as hex
// at twice the size, so this bounds what --length can make it allocate.
constexpr std::size_t kMaxShakeLength = 1 << 20;

// Adapter that gives the templates below one shape for ML-DSA: parsing and printing set names,
// making and decoding keys, signing and verifying. SlhDsa has the same members, so another scheme
// of this shape could be passed to run_keygen, run_sign and run_verify without touching them.
struct MlDsa {
    using Set = MlDsaParameterSet;
    using Key = MlDsaSecretKey;
    static constexpr std::string_view kFamily = "ML-DSA";
    static constexpr std::string_view kSetNames = "ML-DSA-44, ML-DSA-65 or ML-DSA-87";
    static std::optional<Set> parse(std::string_view name) { return ml_dsa_from_name(name); }
    static std::string_view name(Set set) { return ml_dsa_name(set); }
    static auto generate(Set set) { return Key::generate(set); }
    static auto from_bytes(Set set, ByteView bytes) { return Key::from_bytes(set, bytes); }
    // Only the choice of function depends on `deterministic`; message and context reach either one
    // unchanged, and a failure comes back in the result for run_sign to report.
    static auto sign(const Key& key, ByteView message, ByteView context, bool deterministic) {
        return deterministic ? ml_dsa_sign_deterministic(key, message, context)
                             : ml_dsa_sign(key, message, context);
    }
    // The key, message, signature and context are all ByteView, so swapped arguments would still
    // compile. The order has to stay the one run_verify passes.
    static bool verify(Set set, ByteView key, ByteView message, ByteView signature,
                       ByteView context) {
        return ml_dsa_verify(set, key, message, signature, context);
    }
};

struct SlhDsa {
    using Set = SlhDsaParameterSet;
    using Key = SlhDsaSecretKey;
    static constexpr std::string_view kFamily = "SLH-DSA";
    static constexpr std::string_view kSetNames =
        "SLH-DSA-SHA2-128s, -128f, -192s, -192f, -256s, -256f or the same with SHAKE";
    static std::optional<Set> parse(std::string_view name) { return slh_dsa_from_name(name); }
    static std::string_view name(Set set) { return slh_dsa_name(set); }
    static auto generate(Set set) { return Key::generate(set); }
    static auto from_bytes(Set set, ByteView bytes) { return Key::from_bytes(set, bytes); }
    static auto sign(const Key& key, ByteView message, ByteView context, bool deterministic) {
        return deterministic ? slh_dsa_sign_deterministic(key, message, context)
                             : slh_dsa_sign(key, message, context);
    }
    static bool verify(Set set, ByteView key, ByteView message, ByteView signature,
                       ByteView context) {
        return slh_dsa_verify(set, key, message, signature, context);
    }
};

// Turns a name into a parameter set or throws InputError, which read_set_record catches together
// with the errors of the record itself. `where` opens the message: an option such as --set, or the
// path of the JSON field.
template <typename Scheme>
typename Scheme::Set set_named(std::string_view name, const std::string& where) {
    const auto set = Scheme::parse(name);
    if (!set)
        throw json::InputError(where + ": unknown " + std::string(Scheme::kFamily) +
                               " parameter set " + quote_text(name) + " (" +
                               std::string(Scheme::kSetNames) + ")");
    return *set;
}

template <typename Scheme>
typename Scheme::Set set_option(Invocation& in) {
    try {
        return set_named<Scheme>(in.required("--set"), "--set");
    } catch (const json::InputError& error) {
        // A bad name on the command line is a usage error, so the exception changes its type here
        // and keeps its text.
        throw UsageError(error.what());
    }
}

// The standard key stored in `secret` under `label`, when the label names a
// parameter set of Scheme.
template <typename Scheme>
std::optional<typename Scheme::Key> standard_key(const LabelledSecret& secret,
                                                 const std::string& file) {
    // A label without the suffix, or one that names no set of Scheme, gives nothing instead of an
    // error, so each caller can word its own message about the key it expected.
    // "ML-DSA-65-secret-key" has 20 characters; without the last 11, "ML-DSA-65" is left to parse.
    if (!secret.label.ends_with(kSecretKeySuffix)) return std::nullopt;
    const auto set = Scheme::parse(
        std::string_view(secret.label).substr(0, secret.label.size() - kSecretKeySuffix.size()));
    if (!set) return std::nullopt;
    // The label has matched by now, so a key that does not decode is an error in this very file.
    // That is why this step throws where the ones above return nothing.
    auto key = Scheme::from_bytes(*set, secret.bytes.view());
    if (!key) throw UsageError(file + ": " + quote_text(key.error()));
    return *std::move(key);
}

template <typename Scheme>
typename Scheme::Key read_standard_key(const std::string& file) {
    // The strict form of standard_key: a file with another scheme's key or another kind of secret
    // is refused, and the message shows the label that was found.
    const LabelledSecret secret = read_labelled_secret(file);
    auto key = standard_key<Scheme>(secret, file);
    if (!key)
        throw UsageError(file + ": holds " + quote_text(secret.label) + ", expected an " +
                         std::string(Scheme::kFamily) + " secret key");
    return *std::move(key);
}

template <typename Scheme>
std::string key_label(typename Scheme::Set set) {
    // standard_key takes this label apart again, so name() and parse() of a scheme have to agree;
    // otherwise run_keygen would write key files that run_sign cannot read.
    return std::string(Scheme::name(set)) + std::string(kSecretKeySuffix);
}

// The optional context: --context TEXT or --context-hex HEX.
Bytes context_of(Invocation& in) {
    // Without either option the context is empty. run_sign and run_verify both come through here,
    // so --context abc on one side and --context-hex 616263 on the other give the same bytes.
    const auto given = in.one_of({"--context", "--context-hex"}, true);
    if (!given) return {};
    if (*given == "--context-hex") return in.hex("--context-hex");
    const std::string text = *in.raw("--context");
    return Bytes(text.begin(), text.end());
}

// A record of two fields: the parameter set's name and one hex value.
template <typename Scheme>
json::Json set_record(typename Scheme::Set set, std::string_view field, ByteView value) {
    // read_set_record asks for the same two fields, so what run_keygen and run_sign print can be
    // handed to run_verify as it is.
    json::Json out = json::Json::object();
    out["parameter_set"] = std::string(Scheme::name(set));
    out[std::string(field)] = to_hex(value);
    return out;
}

template <typename Scheme>
std::pair<typename Scheme::Set, Bytes> read_set_record(const json::Document& document,
                                                       const RecordSource& source,
                                                       std::string_view field) {
    try {
        json::ObjectReader record(document, "$");
        const auto set = set_named<Scheme>(record.get<std::string>("parameter_set"),
                                           record.path_of("parameter_set"));
        Bytes value = record.get<Bytes>(field);
        record.finish();
        return {set, std::move(value)};
    } catch (const json::InputError& error) {
        // The caught error speaks of a place inside the JSON only. run_verify reads two records,
        // and the source's name in front tells which of them was wrong.
        throw UsageError(source.shown + ": " + error.what());
    }
}

template <typename Scheme>
int run_keygen(Invocation& in, Output& out) {
    const auto set = set_option<Scheme>(in);
    const std::string key_file = in.required("--secret-key-out");
    auto key = Scheme::generate(set);
    if (!key) throw OperationError(quote_text(key.error()));
    // The secret file is written before the public key is printed. If the write throws, no public
    // key has gone out whose secret half was never stored.
    write_secret_file(key_file, key_label<Scheme>(set), key->bytes());
    out.json(set_record<Scheme>(set, "public_key", key->public_key()));
    return kExitSuccess;
}

template <typename Scheme>
int run_sign(Invocation& in, Output& out) {
    const std::string key_file = secret_source(in, "--secret-key");
    const MessageSource message_from = message_source(in);
    const Bytes context = context_of(in);
    // The key is read before the message, so a wrong key file is reported without first consuming
    // a message that may be long or come from a pipe.
    const auto key = read_standard_key<Scheme>(key_file);
    const Bytes message = read_message(in, message_from);
    const auto signature = Scheme::sign(key, message, context, in.flag("--deterministic"));
    if (!signature) throw OperationError(quote_text(signature.error()));
    // Signing takes no --set option: the set printed is the one that the key file's label
    // selected.
    out.json(set_record<Scheme>(key.parameter_set(), "signature", *signature));
    return kExitSuccess;
}

template <typename Scheme>
int run_verify(Invocation& in, Output& out) {
    (void)in.required("--public-key");
    const RecordSource key_source = record_source(in, "--public-key");
    const RecordSource signature_source = record_source(in);
    const MessageSource message_from = message_source(in);
    const Bytes context = context_of(in);
    // Both records are decoded before the message is read, so a malformed key or signature record
    // ends the command early with its own message.
    const auto [key_set, public_key] =
        read_set_record<Scheme>(read_document(key_source), key_source, "public_key");
    const auto [signature_set, signature] =
        read_set_record<Scheme>(read_document(signature_source), signature_source, "signature");
    const Bytes message = read_message(in, message_from);
    // A signature of another parameter set than the key's is no signature by it.
    return verdict(out, key_set == signature_set &&
                            Scheme::verify(key_set, public_key, message, signature, context));
}

// Feeds the message to `absorb` in pieces: the bytes of --text or --hex, or the
// file or standard input read 64 KiB at a time.
template <typename Absorb>
void stream_message(const Invocation& in, const MessageSource& source, Absorb absorb) {
    // These two options carry the message on the command line, so it arrives as one piece. In the
    // other case it comes in several, and `absorb` must therefore give the borders between pieces
    // no meaning.
    if (source.option == "--text" || source.option == "--hex") {
        absorb(read_message(in, source));
        return;
    }
    // An empty `option` means that no message option was given; for_each_piece takes "-" for
    // standard input.
    for_each_piece(source.option.empty() ? "-" : in.required("--file"), absorb);
}

// Tells the two stored forms of an ML-KEM key apart, as in "ML-KEM-768-seed" and
// "ML-KEM-768-secret-key". Neither suffix ends with the other, so a label can match only one of
// them.
constexpr std::string_view kMlKemSeedSuffix = "-seed";
// Encapsulation and decapsulation both store their result under this label. Unlike the key labels,
// it does not name the parameter set.
constexpr std::string_view kMlKemSharedSecretLabel = "ml-kem-shared-secret";
constexpr std::string_view kMlKemSetNames = "ML-KEM-512, ML-KEM-768 or ML-KEM-1024";

// The ML-KEM counterpart of set_named. Its InputError must not leave the handlers as it is:
// run_mlkem_keygen and read_ml_kem_record each catch it and throw a UsageError.
MlKemParameterSet ml_kem_set_named(std::string_view name, const std::string& where) {
    const auto set = ml_kem_from_name(name);
    if (!set)
        throw json::InputError(where + ": unknown ML-KEM parameter set " + quote_text(name) + " (" +
                               std::string(kMlKemSetNames) + ")");
    return *set;
}

// {"parameter_set": name, field: hex} read from `source`.
std::pair<MlKemParameterSet, Bytes> read_ml_kem_record(const RecordSource& source,
                                                       std::string_view field) {
    // This read stands outside the try block; only errors in the record's content are caught below
    // and given the source's name.
    const json::Document document = read_document(source);
    try {
        json::ObjectReader record(document, "$");
        const auto set = ml_kem_set_named(record.get<std::string>("parameter_set"),
                                          record.path_of("parameter_set"));
        Bytes value = record.get<Bytes>(field);
        record.finish();
        return {set, std::move(value)};
    } catch (const json::InputError& error) {
        throw UsageError(source.shown + ": " + error.what());
    }
}

json::Json ml_kem_record(MlKemParameterSet set, std::string_view field, ByteView value) {
    json::Json out = json::Json::object();
    out["parameter_set"] = std::string(ml_kem_name(set));
    out[std::string(field)] = to_hex(value);
    return out;
}

// A decapsulation key from its file: "<set>-seed" (d || z) or
// "<set>-secret-key" (the expanded encoding).
MlKemDecapsulationKey read_ml_kem_key(const std::string& file) {
    const LabelledSecret secret = read_labelled_secret(file);
    std::string_view label = secret.label;
    const bool seed_form = label.ends_with(kMlKemSeedSuffix);
    const bool expanded_form = label.ends_with(kSecretKeySuffix);
    // `label` is a view, so trimming it leaves secret.label whole for the error message.
    // "ML-KEM-768-seed" loses its last 5 characters and becomes "ML-KEM-768".
    if (seed_form) label.remove_suffix(kMlKemSeedSuffix.size());
    if (expanded_form) label.remove_suffix(kSecretKeySuffix.size());
    const auto set = ml_kem_from_name(label);
    // The test of the two forms is needed even when the set is known: a bare "ML-KEM-768" names a
    // set but does not say which encoding the bytes have.
    if (!set || !(seed_form || expanded_form))
        throw UsageError(file + ": holds " + quote_text(secret.label) +
                         ", expected an ML-KEM seed or secret key");
    // The halves are cut with first() and last(), which would read out of range on a very short
    // seed and skip the middle of a long one, so the exact size is settled before the key is
    // built.
    if (seed_form && secret.bytes.size() != kMlKemSeedSize)
        throw UsageError(file + ": an ML-KEM seed has 64 bytes, this one " +
                         std::to_string(secret.bytes.size()));
    // A seed goes through key generation again, with d as the first half and z as the second; the
    // same pair always yields the same key. The expanded form is decoded as it stands.
    auto key = seed_form ? MlKemDecapsulationKey::generate_with_randomness(
                               *set, secret.bytes.view().first(kMlKemSeedHalfSize),
                               secret.bytes.view().last(kMlKemSeedHalfSize))
                         : MlKemDecapsulationKey::from_bytes(*set, secret.bytes.view());
    if (!key) throw UsageError(file + ": " + quote_text(key.error()));
    return *std::move(key);
}

}  // namespace

int run_mlkem_keygen(Invocation& in, Output& out) {
    // Declared before the try block because it is needed after it. The initial value is never
    // used, since a failed parse leaves the function by the throw.
    MlKemParameterSet set{};
    try {
        set = ml_kem_set_named(in.required("--set"), "--set");
    } catch (const json::InputError& error) {
        throw UsageError(error.what());
    }
    const std::string key_file = in.required("--secret-key-out");
    auto key = MlKemDecapsulationKey::generate(set);
    if (!key) throw OperationError(quote_text(key.error()));
    // The seed is stored rather than the expanded key, and read_ml_kem_key rebuilds the key from
    // it. The file comes before the printed record, so a failed write publishes no encapsulation
    // key.
    write_secret_file(key_file, std::string(ml_kem_name(set)) + std::string(kMlKemSeedSuffix),
                      key->seed());
    out.json(ml_kem_record(set, "encapsulation_key", key->encapsulation_key()));
    return kExitSuccess;
}

int run_mlkem_encaps(Invocation& in, Output& out) {
    const std::string secret_file = in.required("--shared-secret-out");
    const auto [set, encapsulation_key] =
        read_ml_kem_record(record_source(in), "encapsulation_key");
    const auto encapsulation = ml_kem_encapsulate(set, encapsulation_key);
    if (!encapsulation) throw OperationError(quote_text(encapsulation.error()));
    // The shared secret is stored before the ciphertext is printed. Otherwise a failed write could
    // leave the other side with a ciphertext whose secret this side no longer has.
    write_secret_file(secret_file, kMlKemSharedSecretLabel, encapsulation->shared_secret.view());
    out.json(ml_kem_record(set, "ciphertext", encapsulation->ciphertext));
    return kExitSuccess;
}

int run_mlkem_decaps(Invocation& in, Output&) {
    const std::string key_file = secret_source(in, "--secret-key");
    const std::string secret_file = in.required("--shared-secret-out");
    const RecordSource source = record_source(in);
    const MlKemDecapsulationKey key = read_ml_kem_key(key_file);
    const auto [set, ciphertext] = read_ml_kem_record(source, "ciphertext");
    // Comparing the sets first gives a message that names both of them, instead of leaving the
    // mismatch to the decapsulation.
    if (set != key.parameter_set())
        throw UsageError(source.shown + ": an " + std::string(ml_kem_name(set)) +
                         " ciphertext for an " + std::string(ml_kem_name(key.parameter_set())) +
                         " key");
    // ML-KEM answers an altered ciphertext of the right length with a pseudorandom secret, not
    // with an error. Success here is therefore no proof that both sides hold the same secret.
    const auto shared_secret = ml_kem_decapsulate(key, ciphertext);
    if (!shared_secret) throw OperationError(quote_text(shared_secret.error()));
    write_secret_file(secret_file, kMlKemSharedSecretLabel, shared_secret->view());
    return kExitSuccess;
}

int run_hash(Invocation& in, Output& out) {
    // One handler serves several commands. The command's name selects the algorithm and is printed
    // with the digest, so renaming a command means changing the comparisons below as well.
    const std::string algorithm(in.command().name);
    const MessageSource source = message_source(in, true);
    Bytes digest;
    if (algorithm == "shake256") {
        const std::uint64_t length = in.optional_u64("--length").value_or(32);
        // The limit is tested on the 64-bit value, before the message is read and before the cast
        // to std::size_t.
        if (length > kMaxShakeLength)
            throw UsageError("--length: at most " + std::to_string(kMaxShakeLength) + " bytes");
        Shake256 shake;
        stream_message(in, source, [&](ByteView piece) { shake.absorb(piece); });
        digest.resize(static_cast<std::size_t>(length));
        if (auto squeezed = shake.squeeze(digest); !squeezed)
            throw OperationError(squeezed.error());
    } else {
        // A generic lambda, because each hash is a class of its own. The object arrives by value,
        // so every call works on a fresh state.
        auto finish = [&](auto hash) {
            stream_message(in, source, [&](ByteView piece) { hash.update(piece); });
            const auto value = hash.finish();
            digest.assign(value.begin(), value.end());
        };
        // The names exclude one another, so the message is consumed only once. A new hash command
        // needs its own line here.
        if (algorithm == "sha3-256") finish(Sha3_256{});
        if (algorithm == "sha3-512") finish(Sha3_512{});
        if (algorithm == "keccak256") finish(Keccak256{});
    }
    json::Json result = json::Json::object();
    result["algorithm"] = algorithm;
    result["digest"] = to_hex(digest);
    out.json(result);
    return kExitSuccess;
}

// These six are plain functions, so the templates can stay in the unnamed namespace above and
// callers need not know the adapters.
int run_mldsa_keygen(Invocation& in, Output& out) { return run_keygen<MlDsa>(in, out); }
int run_mldsa_sign(Invocation& in, Output& out) { return run_sign<MlDsa>(in, out); }
int run_mldsa_verify(Invocation& in, Output& out) { return run_verify<MlDsa>(in, out); }
int run_slhdsa_keygen(Invocation& in, Output& out) { return run_keygen<SlhDsa>(in, out); }
int run_slhdsa_sign(Invocation& in, Output& out) { return run_sign<SlhDsa>(in, out); }
int run_slhdsa_verify(Invocation& in, Output& out) { return run_verify<SlhDsa>(in, out); }

int run_envelope_sign(Invocation& in, Output& out) {
    // The lambda is called on the spot, which lets `suite` be const although reading it can fail
    // and has to turn an InputError into a UsageError.
    const QuantumSignatureSuite suite = [&] {
        try {
            return json::read<QuantumSignatureSuite>(json::Document(in.required("--suite")),
                                                     "--suite");
        } catch (const json::InputError& error) {
            throw UsageError(error.what());
        }
    }();
    const std::string key_file = secret_source(in, "--key");
    // For these two suites the key pair is later claimed through the file's name, not built from
    // the bytes read below, so the source is put to require_seed_file before anything is read.
    const bool one_time =
        suite == QuantumSignatureSuite::Winternitz || suite == QuantumSignatureSuite::Lms;
    if (one_time) require_seed_file(key_file, "--key");
    const MessageSource message_from = message_source(in);
    const LabelledSecret secret = read_labelled_secret(key_file);
    const Bytes message = read_message(in, message_from);

    // Starts as a failure without text, meaning that no signing function was called. A case
    // replaces it only when the file holds the kind of key the suite needs; `needed` names that
    // kind for the message after the switch.
    std::expected<AgileSignatureEnvelope, std::string> envelope = std::unexpected(std::string());
    std::string_view needed;
    switch (suite) {
        case QuantumSignatureSuite::Winternitz:
        case QuantumSignatureSuite::Lms:
            needed = "a keypair-seed";
            if (secret.label == kKeyPairSeedLabel) {
                // The size is checked before the claim, so a seed of the wrong length never gets
                // that far.
                if (secret.bytes.size() != 32)
                    throw UsageError(key_file + ": a keypair-seed has 32 bytes, this one " +
                                     std::to_string(secret.bytes.size()));
                // The key signs this digest only (the one the suite signs).
                const QuantumKeyPair key_pair =
                    claim_one_time_key(key_file, envelope_digest(suite, {}, message));
                // The key pair comes only from claim_one_time_key, which was given this message's
                // digest, so neither of these two suites can sign here without a claim.
                envelope = suite == QuantumSignatureSuite::Lms
                               ? AgileSignatureEnvelope::sign_lms(key_pair, message)
                               : AgileSignatureEnvelope::sign_winternitz(key_pair, message);
            }
            break;
        case QuantumSignatureSuite::MlDsa:
            needed = "an ML-DSA secret key";
            // Another label leaves the placeholder in `envelope`; an ML-DSA key that does not
            // decode throws inside standard_key.
            if (const auto key = standard_key<MlDsa>(secret, key_file))
                envelope = AgileSignatureEnvelope::sign_ml_dsa(*key, message);
            break;
        case QuantumSignatureSuite::SlhDsa:
            needed = "an SLH-DSA secret key";
            // Given an "ML-DSA-65-secret-key" file, the SLH-DSA parser does not know the set, so
            // nothing is signed and the message below names the key this suite needs.
            if (const auto key = standard_key<SlhDsa>(secret, key_file))
                envelope = AgileSignatureEnvelope::sign_slh_dsa(*key, message);
            break;
    }
    // The failure without text has to be tested first: it means the wrong kind of file, a usage
    // error. A failure with text comes from signing and is reported as an OperationError.
    if (!envelope && envelope.error().empty())
        throw UsageError(key_file + ": holds " + quote_text(secret.label) + "; the " +
                         std::string(json::write(suite).get<std::string>()) + " suite signs with " +
                         std::string(needed));
    if (!envelope) throw OperationError(quote_text(envelope.error()));
    out.json(json::write(*envelope));
    return kExitSuccess;
}

}  // namespace bnv::cli
