// The JSON records read from any text, as the tool reads its input. A document
// that reads as a record writes back to a text that reads back as the same
// value and writes back to the same bytes.

#include <string>
#include <string_view>

#include "bnv/json.hpp"
#include "cases.hpp"

namespace {

using namespace bnv;

// Records without doubles compare as values; a double may be NaN, which equals
// nothing, so records with one are compared by their written bytes alone.
template <typename T>
void round_trip(std::string_view text, bool compare_values) {
    const auto first = json::from_text<T>(text);
    if (!first) {
        FUZZ_CHECK(!first.error().empty());
        return;
    }
    const std::string written = json::to_text(*first);
    const auto second = json::from_text<T>(written);
    FUZZ_CHECK(second.has_value());
    FUZZ_CHECK(json::to_text(*second) == written);
    if constexpr (requires(const T& a) { a == a; }) {
        if (compare_values) FUZZ_CHECK(*first == *second);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto c = fuzz::read_case<fuzz::JsonRecordCase>(data, size);
    const std::string_view text(reinterpret_cast<const char*>(c.text.bytes.data()),
                                c.text.bytes.size());
    switch (c.kind % 13) {
        case 0:
            round_trip<StarkProof>(text, true);
            break;
        case 1:
            round_trip<AggregatedBatchProof>(text, false);
            break;
        case 2:
            round_trip<BatchedTransaction>(text, false);
            break;
        case 3:
            round_trip<QuorumResult>(text, false);
            break;
        case 4:
            round_trip<AgileSignatureEnvelope>(text, true);
            break;
        case 5:
            round_trip<KemPublicKey>(text, true);
            break;
        case 6:
            round_trip<KemCiphertext>(text, true);
            break;
        case 7:
            round_trip<StatefulSignature>(text, true);
            break;
        case 8:
            round_trip<VdfOutput>(text, true);
            break;
        case 9:
            round_trip<json::KeyPairPublic>(text, true);
            break;
        case 10:
            round_trip<json::TreePublic>(text, true);
            break;
        case 11:
            round_trip<ValidatorStakeMap>(text, false);
            break;
        default:
            round_trip<AttestationMap>(text, true);
            break;
    }
    return 0;
}
