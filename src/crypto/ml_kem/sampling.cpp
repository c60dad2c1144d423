#include "crypto/ml_kem/sampling.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "crypto/byte_order.hpp"
#include "crypto/keccak/keccak_lanes.hpp"
#include "crypto/secure_wipe.hpp"

namespace bnv::crypto::ml_kem {

namespace {

constexpr std::size_t kShake128Rate = 168;
constexpr std::size_t kShake256Rate = 136;
constexpr std::size_t kMaxJobs = 4 * 4 + 2 * 4 + 1 + 1;

// One sponge run in a lane: a matrix stream (SHAKE128 of rho || j || i), a noise
// stream (SHAKE256 of sigma || N) or the side hash.
struct Job {
    enum class Kind : std::uint8_t { Matrix, Noise, Hash };
    Kind kind = Kind::Matrix;
    std::size_t rate = kShake128Rate;
    std::uint8_t pad = kShakePad;
    std::array<std::uint8_t, kSymBytes + 2> seed{};  // the input of a stream
    std::span<const std::uint8_t> input;             // what is absorbed
    Poly* out = nullptr;
    unsigned eta = 2;
    std::span<std::uint8_t> hash_out;
};

struct JobList {
    std::array<Job, kMaxJobs> jobs;
    std::size_t count = 0;
    ~JobList() { secure_wipe(&jobs, sizeof(jobs)); }  // noise seeds hold sigma

    void add_hash(const SideHash& side) noexcept {
        Job& job = jobs[count++];
        job.kind = Job::Kind::Hash;
        job.rate = kShake256Rate;
        job.pad = side.pad;
        job.input = side.input;
        job.hash_out = side.out;
    }
    void add_matrix(std::span<const std::uint8_t, kSymBytes> rho, std::size_t k, bool transposed,
                    Poly* a) noexcept {
        for (std::size_t row = 0; row < k; ++row) {
            for (std::size_t column = 0; column < k; ++column) {
                Job& job = jobs[count++];
                std::copy(rho.begin(), rho.end(), job.seed.begin());
                job.seed[kSymBytes] = static_cast<std::uint8_t>(column);
                job.seed[kSymBytes + 1] = static_cast<std::uint8_t>(row);
                job.input = std::span<const std::uint8_t>(job.seed.data(), kSymBytes + 2);
                job.out = &a[transposed ? column * k + row : row * k + column];
            }
        }
    }
    void add_noise(std::span<const std::uint8_t, kSymBytes> sigma,
                   std::span<const NoiseJob> noise) noexcept {
        for (const NoiseJob& n : noise) {
            Job& job = jobs[count++];
            job.kind = Job::Kind::Noise;
            job.rate = kShake256Rate;
            std::copy(sigma.begin(), sigma.end(), job.seed.begin());
            job.seed[kSymBytes] = n.nonce;
            job.input = std::span<const std::uint8_t>(job.seed.data(), kSymBytes + 1);
            job.out = n.out;
            job.eta = n.eta;
        }
    }
};

// Where one lane stands in its job.
struct Lane {
    const Job* job = nullptr;
    std::size_t next_block = 0;  // blocks absorbed so far
    std::size_t produced = 0;    // coefficients (matrix) or bytes (noise) so far
    std::array<std::uint8_t, 2 * kShake256Rate> buffer;  // a noise stream's bytes

    [[nodiscard]] bool absorbing() const noexcept {
        return next_block <= job->input.size() / job->rate;
    }
};

// XORs the lane's next input block into its state; the last block (the one with
// fewer than `rate` bytes left, possibly none) carries the pad10*1 padding.
template <std::size_t W>
void absorb_block(KeccakStates<W>& state, std::size_t lane, Lane& l) noexcept {
    const Job& job = *l.job;
    const std::size_t start = l.next_block * job.rate;
    const std::size_t take = std::min(job.rate, job.input.size() - start);
    const std::uint8_t* p = job.input.data() + start;
    std::size_t i = 0;
    for (; i + 8 <= take; i += 8) state.lanes[i / 8][lane] ^= load_le64(p + i);
    for (; i < take; ++i) state.lanes[i / 8][lane] ^= std::uint64_t{p[i]} << (8 * (i % 8));
    if (take < job.rate) {
        state.lanes[take / 8][lane] ^= std::uint64_t{job.pad} << (8 * (take % 8));
        state.lanes[(job.rate - 1) / 8][lane] ^= std::uint64_t{0x80} << (8 * ((job.rate - 1) % 8));
    }
    ++l.next_block;
}

// Takes one block of output; true when the job is complete.
template <std::size_t W>
bool squeeze_block(const Kernels& kernels, const KeccakStates<W>& state, std::size_t lane,
                   Lane& l) noexcept {
    const Job& job = *l.job;
    std::array<std::uint8_t, kShake128Rate> block;
    for (std::size_t w = 0; w < job.rate / 8; ++w)
        store_le64(state.lanes[w][lane], block.data() + 8 * w);
    switch (job.kind) {
        case Job::Kind::Matrix:
            l.produced =
                kernels.rejection_sample(job.out->c.data(), l.produced, block.data(), job.rate);
            return l.produced == kN;
        case Job::Kind::Noise:
            std::copy_n(block.begin(), job.rate,
                        l.buffer.begin() + static_cast<std::ptrdiff_t>(l.produced));
            l.produced += job.rate;
            secure_wipe(block);
            if (l.produced < 64 * job.eta) return false;
            if (job.eta == 3) {
                kernels.cbd3(*job.out, l.buffer.data());
            } else {
                kernels.cbd2(*job.out, l.buffer.data());
            }
            return true;
        case Job::Kind::Hash:
            std::copy_n(block.begin(), job.hash_out.size(), job.hash_out.begin());
            secure_wipe(block);
            return true;
    }
    return true;
}

void permute(KeccakStates<4>& state) noexcept { keccak_f1600_x4(state); }
void permute(KeccakStates<8>& state) noexcept { keccak_f1600_x8(state); }

// Runs every job on W lanes; each permutation call advances all lanes by one
// block, and a lane that finishes its job starts the next waiting one in the next
// call.
template <std::size_t W>
void run_lanes(const Kernels& kernels, const JobList& list) noexcept {
    KeccakStates<W> state{};
    std::array<Lane, W> lanes;  // a noise buffer is read only where written
    std::size_t next = 0;
    for (Lane& l : lanes)
        if (next < list.count) l.job = &list.jobs[next++];
    for (;;) {
        bool any = false;
        for (std::size_t j = 0; j < W; ++j) {
            if (lanes[j].job == nullptr) continue;
            any = true;
            if (lanes[j].absorbing()) absorb_block(state, j, lanes[j]);
        }
        if (!any) break;
        permute(state);
        for (std::size_t j = 0; j < W; ++j) {
            Lane& l = lanes[j];
            if (l.job == nullptr || l.absorbing()) continue;
            if (!squeeze_block(kernels, state, j, l)) continue;
            for (auto& row : state.lanes) row[j] = 0;
            l.job = next < list.count ? &list.jobs[next++] : nullptr;
            l.next_block = 0;
            l.produced = 0;
        }
    }
    secure_wipe(&state, sizeof(state));
    secure_wipe(&lanes, sizeof(lanes));
}

// Eight lanes where the eight-state permutation runs in one call (it costs about
// as much as a four-state one there), else four.
void run(const Kernels& kernels, const JobList& list) noexcept {
    if (lane_width(lane_backend()) >= 8) {
        run_lanes<8>(kernels, list);
    } else {
        run_lanes<4>(kernels, list);
    }
}

}  // namespace

// Three blocks (504 bytes) fill a matrix polynomial with probability above 0.999;
// the side hash, when there is one, goes first so that its long sequence of
// blocks starts at once.
void expand_matrix(const Kernels& kernels, std::span<const std::uint8_t, kSymBytes> rho,
                   std::size_t k, bool transposed, Poly* a, const SideHash* side) noexcept {
    JobList list;
    if (side != nullptr) list.add_hash(*side);
    list.add_matrix(rho, k, transposed, a);
    run(kernels, list);
}

void sample_noise(const Kernels& kernels, std::span<const std::uint8_t, kSymBytes> sigma,
                  std::span<const NoiseJob> jobs, const SideHash* side) noexcept {
    JobList list;
    if (side != nullptr) list.add_hash(*side);
    list.add_noise(sigma, jobs);
    run(kernels, list);
}

void expand_matrix_and_sample_noise(const Kernels& kernels,
                                    std::span<const std::uint8_t, kSymBytes> rho, std::size_t k,
                                    bool transposed, Poly* a,
                                    std::span<const std::uint8_t, kSymBytes> sigma,
                                    std::span<const NoiseJob> jobs) noexcept {
    JobList list;
    list.add_matrix(rho, k, transposed, a);
    list.add_noise(sigma, jobs);
    run(kernels, list);
}

}  // namespace bnv::crypto::ml_kem
