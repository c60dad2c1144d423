#pragma once
// How much processor time another process has used, read from /proc (Linux), for
// tests that must let a child run "for a while" without trusting the wall clock:
// on a loaded machine a child may not have run at all after a second of waiting.

#if !defined(_WIN32)

#include <sys/types.h>

#include <chrono>

namespace bnv::test {

// Waits until process `pid` has used at least `cpu` of processor time (user and
// system); false when it ended, or could not be read, first, or `limit` passed.
[[nodiscard]] bool has_run_for(pid_t pid, std::chrono::milliseconds cpu,
                               std::chrono::milliseconds limit);

}  // namespace bnv::test

#endif
