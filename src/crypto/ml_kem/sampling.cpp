#include "crypto/ml_kem/sampling.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "crypto/byte_order.hpp"
#include "crypto/keccak/keccak_constants.hpp"
#include "crypto/keccak/keccak_lanes.hpp"
#include "crypto/keccak/keccak_p1600.hpp"
#include "crypto/keccak/sponge.hpp"
#include "crypto/secure_wipe.hpp"

namespace bnv::crypto::ml_kem {

namespace {

using keccak::kShake128Rate;
using keccak::kShake256Rate;
static_assert(keccak::kSha3_256Rate == kShake256Rate);  // the side hash's rate either way
constexpr std::size_t kMaxJobs = 4 * 4 + 2 * 4 + 1 + 1;

// One sponge run in a lane: a matrix stream (SHAKE128 of rho || j || i), a noise
// stream (SHAKE256 of sigma || N) or the side hash. Left uninitialised in the
// list until added, so that a list costs only the jobs it holds.
struct Job {
    enum class Kind : std::uint8_t { Matrix, Noise, Hash };
    Kind kind;
    std::uint8_t pad;
    std::uint8_t group;  // for a growing hash: the group whose completion it counts to
    unsigned eta;
    std::size_t rate;
    std::array<std::uint8_t, kSymBytes + 2> seed;  // the input of a stream
    std::span<const std::uint8_t> input;           // what is absorbed
    Poly* out;
    std::span<std::uint8_t> hash_out;
};

struct JobList {
    std::array<Job, kMaxJobs> jobs;
    std::size_t count = 0;
    const GrowingHash* growing = nullptr;
    std::array<std::uint8_t, 4> group_jobs{};  // jobs per group
    std::size_t groups = 0;
    ~JobList() { secure_wipe(jobs.data(), count * sizeof(Job)); }  // noise seeds hold sigma

    Job& add(Job::Kind kind, std::size_t rate, std::size_t group) noexcept {
        ++group_jobs[group];
        Job& job = jobs[count++];
        job = Job{
            kind, keccak::kShakeDomain, static_cast<std::uint8_t>(group), 2, rate, {}, {}, nullptr,
            {}};
        return job;
    }
    void add_hash(const SideHash& side) noexcept {
        Job& job = add(Job::Kind::Hash, kShake256Rate, 0);
        job.pad = side.pad;
        job.input = side.input;
        job.hash_out = side.out;
    }
    // Rows [first, last) of the matrix; row i in group i.
    void add_matrix(std::span<const std::uint8_t, kSymBytes> rho, std::size_t k, bool transposed,
                    Poly* a, std::size_t first = 0, std::size_t last = 4) noexcept {
        for (std::size_t row = first; row < std::min(k, last); ++row) {
            for (std::size_t column = 0; column < k; ++column) {
                Job& job = add(Job::Kind::Matrix, kShake128Rate, row);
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
            Job& job = add(Job::Kind::Noise, kShake256Rate, 0);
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
    keccak::absorb_block(keccak::lanes_of(state, lane), job.rate, job.pad, job.input,
                         l.next_block++);
}

// Takes one block of output; true when the job is complete.
template <std::size_t W>
bool squeeze_block(const Kernels& kernels, const KeccakStates<W>& state, std::size_t lane,
                   Lane& l) noexcept {
    const Job& job = *l.job;
    const std::size_t rate = job.rate;  // read once: the byte stores below may alias it
    const auto take = [&](std::uint8_t* to, std::size_t words) noexcept {
        for (std::size_t w = 0; w < words; ++w) store_le64(state.lanes[w][lane], to + 8 * w);
    };
    switch (job.kind) {
        case Job::Kind::Matrix: {
            std::array<std::uint8_t, kShake128Rate> block;
            take(block.data(), rate / 8);
            l.produced =
                kernels.rejection_sample(job.out->c.data(), l.produced, block.data(), rate);
            return l.produced == kN;
        }
        case Job::Kind::Noise:
            take(l.buffer.data() + l.produced, rate / 8);
            l.produced += rate;
            if (l.produced < 64 * job.eta) return false;
            if (job.eta == 3) {
                kernels.cbd3(*job.out, l.buffer.data());
            } else {
                kernels.cbd2(*job.out, l.buffer.data());
            }
            return true;
        case Job::Kind::Hash: {
            std::array<std::uint8_t, kShake256Rate> block;
            take(block.data(), rate / 8);
            std::copy_n(block.begin(), job.hash_out.size(), job.hash_out.begin());
            secure_wipe(block);
            return true;
        }
    }
    return true;
}

// XORs block `index` of the growing SHA3-256 input into a state.
template <typename Lanes>
void absorb_sha3_block(Lanes&& lanes, std::span<const std::uint8_t> input,
                       std::size_t index) noexcept {
    keccak::absorb_block(lanes, keccak::kSha3_256Rate, keccak::kSha3Domain, input, index);
}

// A growing hash between permutation calls: its state, its next block, and how
// much of its input is final.
struct Growing {
    const GrowingHash* hash = nullptr;
    KeccakLanes state{};
    std::size_t next_block = 0;
    std::size_t ready = 0;
    std::size_t groups_done = 0;

    [[nodiscard]] std::size_t blocks() const noexcept {
        return hash->input.size() / keccak::kSha3_256Rate + 1;
    }
    [[nodiscard]] bool block_ready() const noexcept {
        if (next_block == blocks()) return false;
        return ready == hash->input.size() || (next_block + 1) * keccak::kSha3_256Rate <= ready;
    }
    void finish() noexcept {
        while (next_block < blocks()) {
            absorb_sha3_block(keccak::lanes_of(state), hash->input, next_block++);
            keccak_f1600(state);
        }
        for (std::size_t w = 0; w < 4; ++w) store_le64(state[w], hash->out.data() + 8 * w);
    }
};

// Runs every job on W lanes; each permutation call advances all lanes by one
// block, and a lane that finishes its job starts the next waiting one in the next
// call. A growing hash borrows a lane that has no job, for a call at a time, while
// its next block is final; what is left of it runs on the one-state permutation.
template <std::size_t W>
void run_lanes(const Kernels& kernels, JobList& list) noexcept {
    KeccakStates<W> state{};
    std::array<Lane, W> lanes;  // a noise buffer is read only where written
    Growing growing;
    growing.hash = list.growing;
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
        std::size_t borrowed = W;
        if (growing.hash != nullptr && growing.block_ready()) {
            for (std::size_t j = 0; j < W && borrowed == W; ++j)
                if (lanes[j].job == nullptr) borrowed = j;
            if (borrowed != W) {
                for (std::size_t w = 0; w < 25; ++w) state.lanes[w][borrowed] = growing.state[w];
                absorb_sha3_block(keccak::lanes_of(state, borrowed), growing.hash->input,
                                  growing.next_block++);
            }
        }
        keccak_f1600_states(state);
        if (borrowed != W) {
            for (std::size_t w = 0; w < 25; ++w) {
                growing.state[w] = state.lanes[w][borrowed];
                state.lanes[w][borrowed] = 0;
            }
        }
        for (std::size_t j = 0; j < W; ++j) {
            Lane& l = lanes[j];
            if (l.job == nullptr || l.absorbing()) continue;
            if (!squeeze_block(kernels, state, j, l)) continue;
            for (auto& row : state.lanes) row[j] = 0;
            --list.group_jobs[l.job->group];
            l.job = next < list.count ? &list.jobs[next++] : nullptr;
            l.next_block = 0;
            l.produced = 0;
        }
        if (growing.hash != nullptr) {
            while (growing.groups_done < list.group_jobs.size() &&
                   list.group_jobs[growing.groups_done] == 0 && growing.groups_done < list.groups)
                growing.ready = growing.hash->advance(growing.hash->context, growing.groups_done++);
        }
    }
    if (growing.hash != nullptr) growing.finish();
    secure_wipe(&state, sizeof(state));
    secure_wipe(&lanes, sizeof(lanes));
    secure_wipe(&growing.state, sizeof(growing.state));
}

// Eight lanes where the eight-state permutation runs in one call (it costs about
// as much as a four-state one there), else four.
void run(const Kernels& kernels, JobList& list) noexcept {
    if (lane_width() >= 8) {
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

// Row 0 of the matrix goes before the noise, so that the growing hash's first
// group is complete as early as the three blocks of its streams allow.
void expand_matrix_and_sample_noise(const Kernels& kernels,
                                    std::span<const std::uint8_t, kSymBytes> rho, std::size_t k,
                                    bool transposed, Poly* a,
                                    std::span<const std::uint8_t, kSymBytes> sigma,
                                    std::span<const NoiseJob> jobs,
                                    const GrowingHash* hash) noexcept {
    JobList list;
    list.add_matrix(rho, k, transposed, a, 0, 1);
    list.add_noise(sigma, jobs);
    list.add_matrix(rho, k, transposed, a, 1, k);
    list.growing = hash;
    list.groups = k;
    run(kernels, list);
}

}  // namespace bnv::crypto::ml_kem
