/*
 * Pins kernel families to one backend at a time and runs a test body under each pin. run walks the
 * backend list from its end, skips a backend that none of the families has, and builds an
 * OnBackend that lives for one pass. OnBackend holds one UseBackend per family, so the pins last
 * until its destructor drops them.
 */
#include "support/backends.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "crypto/keccak/keccak_lanes.hpp"
#include "crypto/keccak/keccak_p1600.hpp"
#include "crypto/ml_dsa/kernels.hpp"
#include "crypto/ml_kem/poly.hpp"
#include "crypto/sha2/sha2_lane_kernels.hpp"

namespace bnv::test {

std::vector<crypto::KernelFamily*> all_kernel_families() {
    return {&crypto::keccak_kernels(), &crypto::keccak_lane_kernels(), &crypto::sha2_kernels(),
            &crypto::ml_dsa::ml_dsa_kernels(), &crypto::ml_kem::ml_kem_kernels()};
}

OnBackend::OnBackend(crypto::Backend backend, const std::vector<crypto::KernelFamily*>& families)
    : m_description(std::string(crypto::backend_name(backend)) + " backend:") {
    for (crypto::KernelFamily* f : families) {
        const crypto::Backend chosen = f->has(backend) ? backend : crypto::Backend::Portable;
        m_uses.push_back(std::make_unique<crypto::UseBackend>(*f, chosen));
        m_description += ' ';
        m_description += f->name();
        m_description += '=';
        m_description += crypto::backend_name(chosen);
    }
}

// A vector does not promise the order in which it destroys its elements, so they are popped last
// first. A family listed twice then loses its later override before its earlier one.
OnBackend::~OnBackend() {
    while (!m_uses.empty()) m_uses.pop_back();
}

bool any_family_has(crypto::Backend backend, const std::vector<crypto::KernelFamily*>& families) {
    return std::any_of(families.begin(), families.end(),
                       [&](crypto::KernelFamily* f) { return f->has(backend); });
}

namespace {

void run(const std::vector<crypto::KernelFamily*>& families, const std::function<void()>& body) {
    // Best first, Portable last.
    for (auto b = crypto::kBackends.rbegin(); b != crypto::kBackends.rend(); ++b) {
        // Without this skip the body would run once more with each family on its portable table.
        if (!any_family_has(*b, families)) continue;
        const OnBackend on(*b, families);
        SCOPED_TRACE(on.description());
        body();
    }
}

}  // namespace

void for_each_backend(std::initializer_list<crypto::KernelFamily*> families,
                      const std::function<void()>& body) {
    run(std::vector<crypto::KernelFamily*>(families), body);
}

void for_each_backend(const std::function<void()>& body) { run(all_kernel_families(), body); }

}  // namespace bnv::test
