// Transactions from the wire: the decoder accepts only canonical bytes (a decoded
// transaction encodes to exactly the input), and the stateless checks of a
// decoded one end in a verdict, never a crash.

#include "bnv/ledger.hpp"
#include "cases.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bnv;
    const ByteView input(data, size);
    const auto tx = Transaction::decode(input);
    if (!tx) return 0;
    FUZZ_CHECK(tx->encode() == Bytes(input.begin(), input.end()));
    ChainParams params;
    (void)check_transaction(params, *tx);
    FUZZ_CHECK(tx->tx_hash(params.chain_id).size() == 64);
    return 0;
}
