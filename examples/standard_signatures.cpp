// ML-DSA (FIPS 204) and SLH-DSA (FIPS 205) in the library's one dialect: a key
// from the system's random source, hedged signing with a context, verification,
// storage of the key's encoding, and wiping.

#include <bnv/ml_dsa.hpp>
#include <bnv/slh_dsa.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

const std::string_view kMessage = "block 42 attestation";
const std::string_view kContext = "bnv-example";

bool fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return false;
}

bool ml_dsa_round_trip() {
    const auto set = bnv::MlDsaParameterSet::MlDsa65;
    auto key = bnv::MlDsaSecretKey::generate(set);
    if (!key) return fail(key.error());

    const auto message = bnv::text_bytes(kMessage);
    const auto context = bnv::text_bytes(kContext);
    const auto signature = bnv::ml_dsa_sign(*key, message, context);  // hedged
    if (!signature) return fail(signature.error());
    const bool ok = bnv::ml_dsa_verify(set, key->public_key(), message, *signature, context);
    const bool without_context = bnv::ml_dsa_verify(set, key->public_key(), message, *signature);

    // The encoding is what a key store keeps (secret); it reads back as the same key.
    const auto restored = bnv::MlDsaSecretKey::from_bytes(set, key->bytes());
    if (!restored) return fail(restored.error());
    key->wipe();  // the public key stays readable, signing is refused
    const bool refused = !bnv::ml_dsa_sign(*key, message);

    std::printf(
        "%s: %zu-byte public key, %zu-byte signature; verifies: %s, "
        "without its context: %s, wiped key refused: %s\n",
        std::string(bnv::ml_dsa_name(set)).c_str(), key->public_key().size(), signature->size(),
        ok ? "yes" : "no", without_context ? "yes" : "no", refused ? "yes" : "no");
    return ok && !without_context && refused;
}

bool slh_dsa_round_trip() {
    const auto set = bnv::slh_dsa_from_name("SLH-DSA-SHAKE-128f").value();
    auto key = bnv::SlhDsaSecretKey::generate(set);
    if (!key) return fail(key.error());

    const auto message = bnv::text_bytes(kMessage);
    const auto context = bnv::text_bytes(kContext);
    const auto signature = bnv::slh_dsa_sign(*key, message, context);  // hedged
    if (!signature) return fail(signature.error());
    const bool ok = bnv::slh_dsa_verify(set, key->public_key(), message, *signature, context);
    // Deterministic signing gives the same bytes every time.
    const bool repeatable = bnv::slh_dsa_sign_deterministic(*key, message, context) ==
                            bnv::slh_dsa_sign_deterministic(*key, message, context);

    std::printf(
        "%s: %zu-byte public key, %zu-byte signature; verifies: %s, "
        "deterministic signing repeats: %s\n",
        std::string(bnv::slh_dsa_name(set)).c_str(), key->public_key().size(), signature->size(),
        ok ? "yes" : "no", repeatable ? "yes" : "no");
    return ok && repeatable;
}

}  // namespace

int main() {
    const bool ml = ml_dsa_round_trip();
    const bool slh = slh_dsa_round_trip();
    return ml && slh ? EXIT_SUCCESS : EXIT_FAILURE;
}
