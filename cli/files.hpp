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
// (UsageError) when group or others may read or write the file, with the chmod
// that fixes it; on Windows the file's own ACL is relied on.
Secret<> read_secret(const std::string& name);

// Creates `name`, which must not exist, readable and writable by its owner only,
// writes `content` and flushes it and its folder to disk. An existing file is
// refused (UsageError): a secret is never overwritten. On a write failure the
// partial file is removed (OperationError).
void create_secret_file(const std::string& name, ByteView content);

// Replaces `path` with `content` so that a crash at any moment leaves either the
// old or the new content: a temporary file beside it (owner-only), flushed,
// renamed over `path`, then the folder flushed (MoveFileEx with write-through on
// Windows). OperationError on failure.
void replace_file_durably(const std::filesystem::path& path, ByteView content);

// Throws UsageError when the secret file at `path` is open to group or others.
void check_owner_only(const std::filesystem::path& path, std::string_view shown_name);

// An exclusive lock on `path` (created owner-only when missing), held until
// destruction or process exit; the constructor waits for it.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& path);
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    int m_fd = -1;
};

// Standard input and output in binary mode (Windows; nothing elsewhere).
void use_binary_stdio();

bool stderr_is_terminal();

}  // namespace bnv::cli
