#pragma once
// Marks for the constant-time check ("ctgrind"): under valgrind's memcheck, bytes
// marked secret count as undefined, so every branch or memory index that depends
// on them is reported. Code that computes a value the algorithm makes public (a
// public key from secret seeds, the verdict of a rejection loop) declassifies it
// first.
//
// Active only in builds configured with BNV_CT_CHECK=ON where valgrind's header is
// installed; everywhere else both calls compile to nothing. Outside valgrind the
// marks are no-ops even when active.

#include <cstddef>

#if defined(BNV_CT_CHECK) && __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define BNV_CT_CHECK_ACTIVE 1
#endif

namespace bnv::crypto {

inline void ct_mark_secret([[maybe_unused]] const void* data,
                           [[maybe_unused]] std::size_t size) noexcept {
#if defined(BNV_CT_CHECK_ACTIVE)
    VALGRIND_MAKE_MEM_UNDEFINED(data, size);
#endif
}

inline void ct_declassify([[maybe_unused]] const void* data,
                          [[maybe_unused]] std::size_t size) noexcept {
#if defined(BNV_CT_CHECK_ACTIVE)
    VALGRIND_MAKE_MEM_DEFINED(data, size);
#endif
}

}  // namespace bnv::crypto
