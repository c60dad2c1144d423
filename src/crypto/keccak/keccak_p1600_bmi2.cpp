// The rounds compiled for BMI1 and BMI2 (x86-64): ANDN does chi's and-not in one
// instruction and RORX rotates without overwriting its source, which saves most
// register moves of the round. Selected at run time when the processor has both.
#include "crypto/keccak/keccak_p1600_rounds.inc"

namespace bnv::crypto {

void keccak_f1600_bmi2(KeccakLanes& state) noexcept { keccak_rounds(state); }

}  // namespace bnv::crypto
