// Account addresses with the EIP-55 mixed-case checksum.

#include "bnv/address.hpp"

#include <string>

#include "bnv/bytes.hpp"
#include "common/text_rules.hpp"
#include "crypto/keccak/sha3.hpp"
#include "lib/hex.hpp"

namespace bnv {

std::string to_eip55_address(std::string_view hex_address) {
    std::string lower(hex_address);
    for (char& c : lower) c = ascii_lower(c);

    // EIP-55 hashes the lower-case digits without any prefix; digit i of the
    // digest (high nibble of byte i / 2 first) decides the case of character i.
    const Bytes32 h = crypto::keccak_256({crypto::as_bytes(lower)});
    const std::size_t decided = std::min(lower.size(), std::size_t{2} * h.size());
    for (std::size_t i = 0; i < decided; ++i) {
        const unsigned nibble = (i % 2 == 0) ? h[i / 2] >> 4u : h[i / 2] & 0x0Fu;
        if (nibble >= 8 && lower[i] >= 'a' && lower[i] <= 'z')
            lower[i] = static_cast<char>(lower[i] - 'a' + 'A');
    }

    std::string address;
    address.reserve(kAddressPrefix.size() + lower.size());
    address.append(kAddressPrefix);
    address.append(lower);
    return address;
}

std::string address_of_public_key(Digest32View public_key) {
    const Bytes32 k = crypto::keccak_256({public_key});
    return to_eip55_address(crypto::to_hex(std::span(k).last<20>()));
}

}  // namespace bnv
