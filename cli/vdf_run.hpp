#pragma once
// The beacon chain run in pieces through the library, so that a long evaluation
// or verification can show how far it has got and stop on Ctrl+C.
//
// A piece is PostQuantumVDF::evaluate without checkpoints, started from the
// value the previous piece ended on (a 64-byte seed is the start value itself),
// and pieces end at every checkpoint position, so the values, checkpoints and
// verdicts are those of one evaluate or verify call.

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "bnv/pq_vdf.hpp"

namespace bnv::cli {

// Thrown when Ctrl+C stopped a run.
class Interrupted : public std::runtime_error {
public:
    Interrupted() : std::runtime_error("interrupted") {}
};

// While alive: Ctrl+C sets a flag instead of ending the process, and, when
// `show` is set, a progress line on standard error is redrawn now and then
// once the run has taken more than half a second. The line is erased at the end.
class Progress {
public:
    Progress(std::string label, std::uint64_t total, bool show);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress();

    // Records `done` steps; throws Interrupted after Ctrl+C.
    void advance(std::uint64_t done);

private:
    void draw(std::uint64_t done);
    void erase();

    std::string m_label;
    std::uint64_t m_total;
    bool m_show;
    std::size_t m_drawn = 0;  // characters of the line on screen
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_last_draw;
    void (*m_previous_handler)(int);
};

// The most checkpoints vdf evaluate makes (about 140 MB of JSON); a run with a
// longer list is refused before it starts, as the list is held until the end.
inline constexpr std::uint64_t kMaxVdfCheckpoints = std::uint64_t{1} << 20;

// Steps per piece: about 20 to 40 ms of hashing, so Ctrl+C answers at once.
inline constexpr std::uint64_t kVdfPieceSteps = 1 << 16;

VdfOutput evaluate_in_pieces(const PostQuantumVDF& vdf, ByteView seed, std::uint64_t iterations,
                             Progress& progress);

bool verify_in_pieces(const PostQuantumVDF& vdf, ByteView seed, std::uint64_t iterations,
                      const VdfOutput& claimed, Progress& progress);

}  // namespace bnv::cli
