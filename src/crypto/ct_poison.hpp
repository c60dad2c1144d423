#pragma once
// Marks for the constant-time check: bytes marked secret count as uninitialised, so
// a checker that tracks initialisation reports every branch or memory index that
// depends on them. Code that computes a value the algorithm makes public (a public
// key from secret seeds, the verdict of a rejection loop) declassifies it first.
//
// One set of marks, two back ends, chosen when the library is compiled with
// BNV_CT_CHECK defined:
// - under MemorySanitizer (Clang's -fsanitize=memory) the marks poison and unpoison
//   the bytes' shadow; MSan instruments the compiled code itself, vector
//   extensions included;
// - otherwise they are valgrind's client requests, seen by memcheck, and a build
//   without valgrind's header fails rather than check nothing.
// Without BNV_CT_CHECK both calls compile to nothing. Outside valgrind the valgrind
// marks are no-ops even when compiled in.

#include <cstddef>

#if defined(BNV_CT_CHECK)
#if defined(__has_feature)
#if __has_feature(memory_sanitizer)
#define BNV_CT_CHECK_MSAN 1
#endif
#endif
#if defined(BNV_CT_CHECK_MSAN)
#include <sanitizer/msan_interface.h>
#elif __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define BNV_CT_CHECK_VALGRIND 1
#else
#error "BNV_CT_CHECK needs valgrind's header valgrind/memcheck.h, or a MemorySanitizer build"
#endif
#endif

namespace bnv::crypto {

inline void ct_mark_secret([[maybe_unused]] const void* data,
                           [[maybe_unused]] std::size_t size) noexcept {
#if defined(BNV_CT_CHECK_MSAN)
    __msan_poison(data, size);
#elif defined(BNV_CT_CHECK_VALGRIND)
    VALGRIND_MAKE_MEM_UNDEFINED(data, size);
#endif
}

inline void ct_declassify([[maybe_unused]] const void* data,
                          [[maybe_unused]] std::size_t size) noexcept {
#if defined(BNV_CT_CHECK_MSAN)
    __msan_unpoison(data, size);
#elif defined(BNV_CT_CHECK_VALGRIND)
    VALGRIND_MAKE_MEM_DEFINED(data, size);
#endif
}

}  // namespace bnv::crypto
