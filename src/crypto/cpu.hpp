#pragma once
// Which instruction-set extensions the hashing and lattice backends may use, and
// the one way every kernel family chooses its backend.
//
// BNV_X86_BACKENDS is defined by the build (CMake) where it compiles the x86-64
// backends: GCC or Clang targeting x86-64. The processor is asked once; setting the
// environment variable BNV_CPU_FEATURES to "portable" before the first hash masks
// every extension, and "avx2" masks AVX-512 alone, so that a user or a benchmark
// can run the slower paths on any machine. Tests do not need it: they run each
// family on each backend in one process (UseBackend below).
//
// A kernel family (the one-state Keccak permutation, the Keccak lanes, SHA-2,
// ML-DSA's and ML-KEM's polynomial kernels) is a table of function pointers with
// one table per backend the build compiles. The family lists its tables best first,
// the portable one last; the process uses the first one whose backend available()
// reports, chosen on first use and read from then on with one load.

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

namespace bnv::crypto {

struct CpuFeatures {
    bool bmi2 = false;  // BMI1 and BMI2
    bool avx2 = false;
    bool avx512 = false;  // AVX-512 F, VL, BW and DQ
    bool vbmi2 = false;   // AVX-512 VBMI2 (word compress), only with avx512
    bool sha_ni = false;  // SHA-256 extensions with SSE4.1 and SSSE3
};

// The features this process uses, read once (and masked as said above).
const CpuFeatures& cpu_features() noexcept;

// The instruction sets a kernel table may be compiled for. A family has tables for
// some of them; Portable (standard C++ only) it always has.
enum class Backend : std::uint8_t {
    Portable,
    Bmi2,         // BMI1 and BMI2 (general-purpose registers)
    ShaNi,        // the SHA-256 extensions
    Avx2,         // 256-bit registers
    Avx512Vl,     // AVX-512 F, VL, BW and DQ instructions on 256-bit registers
    Avx512,       // the same on 512-bit registers
    Avx512Vbmi2,  // Avx512 with VBMI2's word compress
};

inline constexpr std::array<Backend, 7> kBackends = {
    Backend::Portable, Backend::Bmi2,   Backend::ShaNi,      Backend::Avx2,
    Backend::Avx512Vl, Backend::Avx512, Backend::Avx512Vbmi2};

// "portable", "bmi2", "sha-ni", "avx2", "avx512vl", "avx512", "avx512-vbmi2".
[[nodiscard]] std::string_view backend_name(Backend backend) noexcept;

// Whether this build compiles tables for `backend` and the processor runs them
// (after the BNV_CPU_FEATURES mask). Portable always.
[[nodiscard]] bool available(Backend backend) noexcept;

// One family's tables and the one in use. The tables are constants of the
// family's own type (KernelTables below); this part does not need to know it.
class KernelFamily {
public:
    // A table and the backends it needs: its own and, for a table that takes some
    // kernels from a second backend, that one too (Portable for none).
    struct Entry {
        Backend backend;
        const void* table;
        Backend also_needs = Backend::Portable;
    };

    constexpr KernelFamily(std::string_view name, std::span<const Entry> entries) noexcept
        : m_name(name), m_entries(entries) {}
    KernelFamily(const KernelFamily&) = delete;
    KernelFamily& operator=(const KernelFamily&) = delete;

    [[nodiscard]] std::string_view name() const noexcept { return m_name; }
    // The backends this family has a table for that the processor runs, best first,
    // each once (the portable one last).
    [[nodiscard]] std::vector<Backend> backends() const;
    // Whether backends() holds `backend`.
    [[nodiscard]] bool has(Backend backend) const noexcept { return entry(backend) != nullptr; }
    // The backend of the table in use.
    [[nodiscard]] Backend backend() noexcept;

protected:
    [[nodiscard]] const void* active_table() noexcept {
        const void* table = m_active.load(std::memory_order_relaxed);
        return table != nullptr ? table : choose();
    }
    // The best runnable table of `backend`, or nullptr.
    [[nodiscard]] const Entry* entry(Backend backend) const noexcept;

private:
    friend class UseBackend;
    const void* choose() noexcept;

    std::string_view m_name;
    std::span<const Entry> m_entries;
    // Set on first use; racing first uses store the same table.
    std::atomic<const void*> m_active{nullptr};
};

template <typename Kernels>
class KernelTables : public KernelFamily {
public:
    using KernelFamily::KernelFamily;

    // The table this process uses.
    [[nodiscard]] const Kernels& active() noexcept {
        return *static_cast<const Kernels*>(active_table());
    }
    // The table of `backend`, or nullptr where the build or the processor lacks it.
    [[nodiscard]] const Kernels* find(Backend backend) const noexcept {
        const Entry* e = entry(backend);
        return e != nullptr ? static_cast<const Kernels*>(e->table) : nullptr;
    }
    // The table of a backend the family has (has(backend)); anything else is the
    // caller's fault and ends the process.
    [[nodiscard]] const Kernels& table(Backend backend) const noexcept {
        const Entry* e = entry(backend);
        if (e == nullptr) std::abort();
        return *static_cast<const Kernels*>(e->table);
    }
};

// The one override, for tests and benchmarks: the family runs on `backend` (which
// it must have: family.has(backend)) until this object goes, and then on the table
// it used before. Not to be used while another thread runs the family.
class UseBackend {
public:
    UseBackend(KernelFamily& family, Backend backend) noexcept;
    UseBackend(const UseBackend&) = delete;
    UseBackend& operator=(const UseBackend&) = delete;
    ~UseBackend();

private:
    KernelFamily& m_family;
    const void* m_previous;
};

}  // namespace bnv::crypto
