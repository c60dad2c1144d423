/*
 * Derives the byte lengths and offsets of a parameter set at compile time from four numbers, so
 * that buffers and spans can have fixed extents. Each offset in the decapsulation key starts where
 * the previous field ends, and the assertions at the end stop the build if a change alters a
 * total.
 */
#pragma once
// ML-KEM parameters (FIPS 203, section 8, Table 2) and the sizes of its encodings.

#include <cstddef>
#include <cstdint>

namespace bnv::crypto::ml_kem {

inline constexpr std::size_t kN = 256;
inline constexpr std::int16_t kQ = 3329;
inline constexpr std::size_t kSymBytes = 32;    // seeds, hashes, the message and K
// 256 coefficients of 12 bits: 256 * 12 / 8 = 384; 12 bits suffice as q < 4096.
inline constexpr std::size_t kPolyBytes = 384;  // ByteEncode_12 of one polynomial

template <std::size_t K, unsigned Eta1, unsigned Du, unsigned Dv>
struct Params {
    static constexpr std::size_t k = K;
    static constexpr unsigned eta1 = Eta1;
    // The same in all three sets, so not a template parameter.
    static constexpr unsigned eta2 = 2;
    static constexpr unsigned du = Du;
    static constexpr unsigned dv = Dv;

    static constexpr std::size_t poly_vec_bytes = k * kPolyBytes;
    static constexpr std::size_t ek_bytes = poly_vec_bytes + kSymBytes;
    static constexpr std::size_t dk_pke_bytes = poly_vec_bytes;
    // dk = dk_PKE || ek || H(ek) || z
    static constexpr std::size_t dk_bytes = dk_pke_bytes + ek_bytes + 2 * kSymBytes;
    static constexpr std::size_t dk_ek_offset = dk_pke_bytes;
    static constexpr std::size_t dk_hash_offset = dk_ek_offset + ek_bytes;
    static constexpr std::size_t dk_z_offset = dk_hash_offset + kSymBytes;
    // For ML-KEM-768, 3 * 10 * 256 / 8 = 960 bytes, and c2 adds 4 * 256 / 8 = 128, giving 1088.
    static constexpr std::size_t c1_bytes = k * du * kN / 8;
    static constexpr std::size_t c2_bytes = dv * kN / 8;
    static constexpr std::size_t ct_bytes = c1_bytes + c2_bytes;
};

using MlKem512 = Params<2, 3, 10, 4>;
using MlKem768 = Params<3, 2, 10, 4>;
using MlKem1024 = Params<4, 2, 11, 5>;

static_assert(MlKem512::ek_bytes == 800 && MlKem512::dk_bytes == 1632 && MlKem512::ct_bytes == 768);
static_assert(MlKem768::ek_bytes == 1184 && MlKem768::dk_bytes == 2400 &&
              MlKem768::ct_bytes == 1088);
static_assert(MlKem1024::ek_bytes == 1568 && MlKem1024::dk_bytes == 3168 &&
              MlKem1024::ct_bytes == 1568);

}  // namespace bnv::crypto::ml_kem
