/*
 * Runs the chain in short pieces and, between them, lets Progress redraw its line or throw
 * Interrupted. Evaluation and verification both go through walk(), which feeds each piece's output
 * into the next and hands checkpoint values to a callback: evaluation stores them, verification
 * compares them and can stop early. Ctrl+C arrives through one process-wide flag that the Progress
 * constructor clears and advance() reads, so two Progress objects alive at once would share it.
 */
#include "cli/vdf_run.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>

namespace bnv::cli {

namespace {

// A signal handler may portably do little more than set such a flag, so the throwing is left to
// advance().
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void on_interrupt(int) { g_interrupted = 1; }

// The length of the next piece from step `done`: at most kVdfPieceSteps, and
// ending at the next checkpoint position.
std::uint64_t piece_after(std::uint64_t done, std::uint64_t iterations, std::uint64_t interval) {
    // Needs done < iterations. For 200000 iterations and interval 100000, the first piece is 65536
    // steps and the second min(65536, 100000 - 65536) = 34464, ending on the checkpoint.
    std::uint64_t steps = std::min(iterations - done, kVdfPieceSteps);
    if (interval != 0) steps = std::min(steps, interval - done % interval);
    return steps;
}

// Walks the chain from `seed`, calling `at_checkpoint(value)` at every
// checkpoint position until it returns false; returns the final value, or
// nothing when stopped.
template <typename AtCheckpoint>
std::optional<Bytes64> walk(std::uint64_t interval, ByteView seed, std::uint64_t iterations,
                            Progress& progress, AtCheckpoint at_checkpoint) {
    const PostQuantumVDF chain{0};
    Bytes64 value{};
    std::uint64_t done = 0;
    while (done < iterations) {
        const std::uint64_t steps = piece_after(done, iterations, interval);
        value = chain.evaluate(done == 0 ? seed : ByteView(value), steps).output;
        done += steps;
        // Also true at the last step when iterations is a multiple of the interval, so the final
        // value is then a checkpoint too.
        if (interval != 0 && done % interval == 0 && !at_checkpoint(value)) return std::nullopt;
        progress.advance(done);
    }
    return value;
}

}  // namespace

Progress::Progress(std::string label, std::uint64_t total, bool show)
    : m_label(std::move(label)),
      m_total(total),
      m_show(show),
      m_start(std::chrono::steady_clock::now()),
      m_last_draw(m_start) {
    // Cleared before the handler goes in: the other order could lose a Ctrl+C pressed between the
    // two lines.
    g_interrupted = 0;
    m_previous_handler = std::signal(SIGINT, on_interrupt);
}

Progress::~Progress() {
    erase();
    std::signal(SIGINT, m_previous_handler == SIG_ERR ? SIG_DFL : m_previous_handler);
}

void Progress::advance(std::uint64_t done) {
    if (g_interrupted != 0) {
        erase();
        throw Interrupted();
    }
    if (!m_show) return;
    const auto now = std::chrono::steady_clock::now();
    // With pieces ending at 480, 510, 580 and 620 ms, the line is drawn at 510 and 620.
    if (now - m_start < std::chrono::milliseconds(500) ||
        (m_drawn != 0 && now - m_last_draw < std::chrono::milliseconds(100)))
        return;
    m_last_draw = now;
    draw(done);
}

void Progress::draw(std::uint64_t done) {
    const double share =
        m_total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(m_total);
    char line[160];
    const int length =
        std::snprintf(line, sizeof line, "\r%s: %llu of %llu steps (%d%%)", m_label.c_str(),
                      static_cast<unsigned long long>(done),
                      static_cast<unsigned long long>(m_total), static_cast<int>(share * 100.0));
    if (length <= 0) return;
    std::fputs(line, stderr);
    std::fflush(stderr);
    // Keeps the widest line drawn, so that erase() blanks enough columns.
    m_drawn = std::max(m_drawn, static_cast<std::size_t>(length));
}

void Progress::erase() {
    if (m_drawn == 0) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(m_drawn), "");
    std::fflush(stderr);
    m_drawn = 0;
}

VdfOutput evaluate_in_pieces(const PostQuantumVDF& vdf, ByteView seed, std::uint64_t iterations,
                             Progress& progress) {
    // walk() would make no step here and return its zeroed start value, so the library answers for
    // zero iterations.
    if (iterations == 0) return vdf.evaluate(seed, 0);
    VdfOutput result;
    // The callback never returns false, so walk() has a value to dereference; an interrupt leaves
    // as an exception.
    result.output =
        *walk(vdf.checkpoint_interval, seed, iterations, progress, [&](const Bytes64& value) {
            result.checkpoints.push_back(value);
            return true;
        });
    return result;
}

bool verify_in_pieces(const PostQuantumVDF& vdf, ByteView seed, std::uint64_t iterations,
                      const VdfOutput& claimed, Progress& progress) {
    const std::uint64_t interval = vdf.checkpoint_interval;
    if (iterations == 0 || (claimed.checkpoints.empty() && interval != 0 && iterations > interval))
        return vdf.verify(seed, iterations, claimed.output, claimed.checkpoints);
    std::size_t next = 0;
    const auto last = walk(interval, seed, iterations, progress, [&](const Bytes64& value) {
        // A list that is too short or differs at this position ends the walk here, sparing the
        // remaining steps.
        if (next >= claimed.checkpoints.size() || value != claimed.checkpoints[next]) return false;
        ++next;
        return true;
    });
    return last && *last == claimed.output;
}

}  // namespace bnv::cli
