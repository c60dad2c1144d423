#pragma once
// Files as the tool uses them: public inputs, secret files that only their owner
// may read, durable replacement of a state file, and an exclusive lock. POSIX
// calls with Windows equivalents.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "bnv/lib.hpp"
#include "bnv/secret.hpp"

namespace bnv::cli {

// A path given on the command line (UTF-8) as a file-system path.
std::filesystem::path path_from_utf8(std::string_view text);

// The whole content of the file `name`, or of standard input for "-".
// UsageError when it cannot be read, and when it holds more than `limit` bytes:
// reading stops there, so no more than `limit` and one piece is ever held.
std::string read_public(const std::string& name, std::size_t limit);

// Calls `piece` with the content of the file `name`, or of standard input for
// "-", in pieces of at most 64 KiB. UsageError when it cannot be read.
void for_each_piece(const std::string& name, const std::function<void(ByteView)>& piece);

// The largest secret file read, in bytes.
inline constexpr std::size_t kMaxSecretFileSize = 64 * 1024;

// The content of the secret file `name`, or of standard input for "-". Refused
// (UsageError) when it is not a regular file (a folder, a FIFO, a device: opened
// without waiting, so a FIFO never blocks), when another user owns it, or when
// group or others may read or write it, with the chmod that fixes it; on Windows
// the file's own ACL is relied on. Standard input may be a pipe or a terminal.
Secret<> read_secret(const std::string& name);

// Creates `name`, which must not exist, readable and writable by its owner only,
// writes `content` and flushes it and its folder to disk. An existing file is
// refused (UsageError): a secret is never overwritten. On a write failure the
// partial file is removed (OperationError).
void create_secret_file(const std::string& name, ByteView content);

// Replaces `path` with `content` so that a crash at any moment leaves either the
// old or the new content: a temporary file beside it, flushed, renamed over
// `path`, then the folder flushed (MoveFileEx with write-through on Windows).
// The temporary file has a name of its own, "<path>.<16 random hex digits>.tmp",
// created exclusively and owner-only, so no other file is ever touched; when
// any step fails it is removed at once (it may hold a secret). OperationError on
// failure.
void replace_file_durably(const std::filesystem::path& path, ByteView content);

// A secret file that changes in place: the tree state, a one-time seed with the
// digest it has signed. The name is resolved to the file's one identity first
// (symbolic links followed, "." and ".." removed), and the temporary files of
// its replacement lie beside the real file. A file with a second hard link is
// refused when read: a replacement through one name would split the names.
//
// The lock. On POSIX the file itself is locked (flock) and, once locked, must
// still be the file at the path (same device and inode); otherwise a holder has
// replaced it in the meantime (its replacement ends its turn) and the lock is
// taken again on the file now there. No separate lock file exists that a removal
// could split into two locks. On Windows a replaced file cannot be held open
// (MoveFileEx refuses), so the lock is the companion file "<file>.lock", opened
// without delete sharing: while a signer holds it, it cannot be removed or
// renamed, so there is only ever one.
class LockedStateFile {
public:
    // Resolves `name` and waits for the lock. UsageError when no such regular
    // file exists.
    explicit LockedStateFile(const std::string& name);
    LockedStateFile(const LockedStateFile&) = delete;
    LockedStateFile& operator=(const LockedStateFile&) = delete;
    ~LockedStateFile();

    // The content, checked as read_secret checks it, and refused (UsageError)
    // when the file has more than one link.
    [[nodiscard]] Secret<> read() const;
    // replace_file_durably on the real file.
    void replace(ByteView content) const;

private:
    std::string m_name;
    std::filesystem::path m_path;
    int m_fd = -1;  // the locked file: the state file (POSIX) or its lock file (Windows)
};

// Standard input and output in binary mode (Windows; nothing elsewhere).
void use_binary_stdio();

bool stderr_is_terminal();

}  // namespace bnv::cli
