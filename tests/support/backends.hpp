#pragma once
// Runs a test's body once per backend this machine has, in this process: every
// kernel family is tested on every table the processor runs, without rerunning
// the suite under BNV_CPU_FEATURES.

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "crypto/cpu.hpp"

namespace bnv::test {

// The families: one-state Keccak, Keccak lanes, SHA-2, ML-DSA, ML-KEM.
std::vector<crypto::KernelFamily*> all_kernel_families();

// For the object's lifetime, each of `families` runs `backend`'s table where it
// has one and its portable table where it does not.
class OnBackend {
public:
    explicit OnBackend(crypto::Backend backend,
                       const std::vector<crypto::KernelFamily*>& families = all_kernel_families());
    OnBackend(const OnBackend&) = delete;
    OnBackend& operator=(const OnBackend&) = delete;
    ~OnBackend();
    // "avx2 backend: keccak-f1600=portable keccak-lanes=avx2 ...", for traces.
    [[nodiscard]] const std::string& description() const noexcept { return m_description; }

private:
    std::vector<std::unique_ptr<crypto::UseBackend>> m_uses;
    std::string m_description;
};

// Whether one of `families` has `backend` here.
[[nodiscard]] bool any_family_has(
    crypto::Backend backend,
    const std::vector<crypto::KernelFamily*>& families = all_kernel_families());

// Calls `body` once per backend that one of `families` has here, best first and
// Portable last, with each of `families` running that backend's table where it has
// one and its portable table where it does not. A failure inside names the backend
// (SCOPED_TRACE). Every family is back on its earlier table afterwards.
void for_each_backend(std::initializer_list<crypto::KernelFamily*> families,
                      const std::function<void()>& body);
// The same over all families.
void for_each_backend(const std::function<void()>& body);

}  // namespace bnv::test
