/*
 * Asks the processor once which instruction sets it has, maps them to backends and picks the table
 * each kernel family runs on. Detection feeds available(), which both the family queries and the
 * first-use choice consult, so the environment mask reaches them all. A family's active pointer
 * starts null, is filled on first use and can be swapped for the lifetime of a UseBackend object.
 */
#include "crypto/cpu.hpp"

#include <cstdlib>
#include <cstring>

namespace bnv::crypto {

namespace {

CpuFeatures detect() noexcept {
    CpuFeatures f;
    const char* mask = std::getenv("BNV_CPU_FEATURES");
    // Returns before the probe, so every flag keeps its false default.
    if (mask != nullptr && std::strcmp(mask, "portable") == 0) return f;
#if defined(BNV_X86_BACKENDS)
    __builtin_cpu_init();
    f.bmi2 = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    f.avx2 = __builtin_cpu_supports("avx2") != 0;
    f.avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
    f.sha_ni = __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1") &&
               __builtin_cpu_supports("ssse3");
    f.vbmi2 = f.avx512 && __builtin_cpu_supports("avx512vbmi2");
    // Clears vbmi2 as well, since it may be set only together with avx512; bmi2, avx2 and sha_ni
    // stay as detected.
    if (mask != nullptr && std::strcmp(mask, "avx2") == 0) f.avx512 = f.vbmi2 = false;
#endif
    return f;
}

}  // namespace

const CpuFeatures& cpu_features() noexcept {
    // Initialised once, even when several threads call first together; changing the variable
    // afterwards has no effect.
    static const CpuFeatures features = detect();
    return features;
}

std::string_view backend_name(Backend backend) noexcept {
    switch (backend) {
        case Backend::Portable:
            return "portable";
        case Backend::Bmi2:
            return "bmi2";
        case Backend::ShaNi:
            return "sha-ni";
        case Backend::Avx2:
            return "avx2";
        case Backend::Avx512Vl:
            return "avx512vl";
        case Backend::Avx512:
            return "avx512";
        case Backend::Avx512Vbmi2:
            return "avx512-vbmi2";
    }
    return "?";
}

// The one place where processor features become backends.
bool available(Backend backend) noexcept {
    if (backend == Backend::Portable) return true;
#if defined(BNV_X86_BACKENDS)
    const CpuFeatures& f = cpu_features();
    switch (backend) {
        case Backend::Portable:
            return true;
        case Backend::Bmi2:
            return f.bmi2;
        case Backend::ShaNi:
            return f.sha_ni;
        case Backend::Avx2:
            return f.avx2;
        case Backend::Avx512Vl:
        case Backend::Avx512:
            return f.avx512;
        case Backend::Avx512Vbmi2:
            return f.avx512 && f.vbmi2;
    }
#endif
    return false;
}

// Entries of one backend can differ in also_needs; the first runnable one wins, so the list order
// decides.
const KernelFamily::Entry* KernelFamily::entry(Backend backend) const noexcept {
    for (const Entry& e : m_entries)
        if (e.backend == backend && available(e.backend) && available(e.also_needs)) return &e;
    return nullptr;
}

std::vector<Backend> KernelFamily::backends() const {
    std::vector<Backend> out;
    for (const Entry& e : m_entries) {
        if (entry(e.backend) == nullptr) continue;
        bool seen = false;
        // Without this check, a backend with two entries would be listed twice.
        for (const Backend b : out) seen = seen || b == e.backend;
        if (!seen) out.push_back(e.backend);
    }
    return out;
}

const void* KernelFamily::choose() noexcept {
    // The entry list must not be empty, because back() on an empty span is undefined.
    const void* table = m_entries.back().table;  // the portable table
    for (const Entry& e : m_entries) {
        if (available(e.backend) && available(e.also_needs)) {
            table = e.table;
            break;
        }
    }
    m_active.store(table, std::memory_order_relaxed);
    return table;
}

Backend KernelFamily::backend() noexcept {
    // Makes the first-use choice if none was made yet, so even this query can fix the table.
    const void* table = active_table();
    for (const Entry& e : m_entries)
        if (e.table == table) return e.backend;
    return Backend::Portable;
}

// The saved pointer is null when the family has not chosen a table yet; the destructor then puts
// null back and the next use chooses afresh.
UseBackend::UseBackend(KernelFamily& family, Backend backend) noexcept
    : m_family(family), m_previous(family.m_active.load(std::memory_order_relaxed)) {
    const KernelFamily::Entry* e = family.entry(backend);
    if (e == nullptr) std::abort();  // a caller's fault: the family cannot run it here
    family.m_active.store(e->table, std::memory_order_relaxed);
}

UseBackend::~UseBackend() { m_family.m_active.store(m_previous, std::memory_order_relaxed); }

}  // namespace bnv::crypto
