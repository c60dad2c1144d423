// File handling on POSIX systems and on Windows (MinGW), through file
// descriptors on both.

#include "cli/files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "cli/command_line.hpp"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace bnv::cli {

namespace {

std::string shown(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

std::string system_error() { return std::strerror(errno); }

#if defined(_WIN32)
int open_file(const std::filesystem::path& path, int flags) {
    return ::_wopen(path.c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
constexpr int kCreateNew = _O_WRONLY | _O_CREAT | _O_EXCL;
constexpr int kReadOnly = _O_RDONLY;
constexpr int kReadWriteCreate = _O_RDWR | _O_CREAT;
long read_some(int fd, void* data, std::size_t size) {
    return ::_read(fd, data, static_cast<unsigned>(size));
}
long write_some(int fd, const void* data, std::size_t size) {
    return ::_write(fd, data, static_cast<unsigned>(size));
}
int close_file(int fd) { return ::_close(fd); }
bool flush_file(int fd) { return ::_commit(fd) == 0; }
bool flush_folder(const std::filesystem::path&) { return true; }  // write-through rename
bool rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::MoveFileExW(from.c_str(), to.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
#else
int open_file(const std::filesystem::path& path, int flags) {
    return ::open(path.c_str(), flags | O_CLOEXEC, 0600);
}
constexpr int kCreateNew = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
constexpr int kReadOnly = O_RDONLY;
constexpr int kReadWriteCreate = O_RDWR | O_CREAT;
long read_some(int fd, void* data, std::size_t size) { return ::read(fd, data, size); }
long write_some(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
int close_file(int fd) { return ::close(fd); }
bool flush_file(int fd) { return ::fsync(fd) == 0; }
bool flush_folder(const std::filesystem::path& file) {
    std::filesystem::path folder = file.parent_path();
    if (folder.empty()) folder = ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}
bool rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}
#endif

// Closes on destruction.
class Fd {
public:
    explicit Fd(int fd) noexcept : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (m_fd >= 0) close_file(m_fd);
    }
    [[nodiscard]] int get() const noexcept { return m_fd; }
    bool close() noexcept {
        const int fd = m_fd;
        m_fd = -1;
        return close_file(fd) == 0;
    }

private:
    int m_fd;
};

bool write_all(int fd, ByteView content) {
    std::size_t done = 0;
    while (done < content.size()) {
        const long n = write_some(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads `fd` to its end into `buffer`; the count, or nothing when it does not fit.
std::optional<std::size_t> read_all(int fd, std::span<std::uint8_t> buffer) {
    std::size_t done = 0;
    for (;;) {
        if (done == buffer.size()) {
            std::uint8_t probe;
            long n;
            do n = read_some(fd, &probe, 1);
            while (n < 0 && errno == EINTR);
            if (n != 0) return std::nullopt;
            return done;
        }
        const long n = read_some(fd, buffer.data() + done, buffer.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw UsageError("cannot read: " + system_error());
        if (n == 0) return done;
        done += static_cast<std::size_t>(n);
    }
}

void check_fd_owner_only(int fd, std::string_view name) {
#if defined(_WIN32)
    (void)fd;
    (void)name;
#else
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw UsageError(std::string(name) + ": " + system_error());
    if (!S_ISREG(info.st_mode)) return;  // a pipe or terminal has no lasting content
    const unsigned open_bits = info.st_mode & 077u;
    if (open_bits == 0) return;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", info.st_mode & 07777u);
    throw UsageError(std::string(name) + ": secret file is open to group or others (mode " + mode +
                     "); make it owner-only with: chmod 600 " + std::string(name));
#endif
}

}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

void for_each_piece(const std::string& name, const std::function<void(ByteView)>& piece) {
    std::optional<Fd> owned;
    int fd = 0;  // standard input
    if (name != "-") {
        owned.emplace(open_file(path_from_utf8(name), kReadOnly));
        if (owned->get() < 0) throw UsageError("cannot open " + name + ": " + system_error());
        fd = owned->get();
    }
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (;;) {
        const long n = read_some(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw UsageError("cannot read " + name + ": " + system_error());
        if (n == 0) return;
        piece(ByteView(buffer).first(static_cast<std::size_t>(n)));
    }
}

std::string read_public(const std::string& name, std::size_t limit) {
    std::string content;
    for_each_piece(name, [&](ByteView piece) {
        if (piece.size() > limit - content.size())
            throw UsageError((name == "-" ? std::string("standard input") : name) +
                             ": larger than the input limit of " + std::to_string(limit) +
                             " bytes (raise it with --max-input BYTES)");
        content.append(piece.begin(), piece.end());
    });
    return content;
}

Secret<> read_secret(const std::string& name) {
    std::optional<Fd> owned;
    int fd = 0;  // standard input
    if (name != "-") {
        owned.emplace(open_file(path_from_utf8(name), kReadOnly));
        if (owned->get() < 0) throw UsageError("cannot open " + name + ": " + system_error());
        fd = owned->get();
    }
    check_fd_owner_only(fd, name == "-" ? "standard input" : name);
    Secret<> buffer(kMaxSecretFileSize);
    const auto size = read_all(fd, buffer.mut());
    if (!size) throw UsageError(name + ": too large for a secret file");
    return Secret<>(buffer.view().first(*size));
}

void check_owner_only(const std::filesystem::path& path, std::string_view shown_name) {
    Fd fd(open_file(path, kReadOnly));
    if (fd.get() < 0)
        throw UsageError("cannot open " + std::string(shown_name) + ": " + system_error());
    check_fd_owner_only(fd.get(), shown_name);
}

void create_secret_file(const std::string& name, ByteView content) {
    if (name == "-")
        throw UsageError("secrets are written to files only, never to standard output");
    const std::filesystem::path path = path_from_utf8(name);
    Fd fd(open_file(path, kCreateNew));
    if (fd.get() < 0) {
        if (errno == EEXIST)
            throw UsageError(name + " already exists; a secret file is never overwritten");
        throw UsageError("cannot create " + name + ": " + system_error());
    }
    if (!write_all(fd.get(), content) || !flush_file(fd.get()) || !fd.close() ||
        !flush_folder(path)) {
        const std::string error = system_error();
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        throw OperationError("cannot write " + name + ": " + error);
    }
}

void replace_file_durably(const std::filesystem::path& path, ByteView content) {
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);  // left by a writer that was stopped
    Fd fd(open_file(temporary, kCreateNew));
    if (fd.get() < 0)
        throw OperationError("cannot create " + shown(temporary) + ": " + system_error());
    if (!write_all(fd.get(), content) || !flush_file(fd.get()) || !fd.close())
        throw OperationError("cannot write " + shown(temporary) + ": " + system_error());
    if (!rename_over(temporary, path))
        throw OperationError("cannot replace " + shown(path) + ": " + system_error());
    if (!flush_folder(path))
        throw OperationError("cannot flush the folder of " + shown(path) + ": " + system_error());
}

FileLock::FileLock(const std::filesystem::path& path) {
    m_fd = open_file(path, kReadWriteCreate);
    if (m_fd < 0)
        throw OperationError("cannot open lock file " + shown(path) + ": " + system_error());
#if defined(_WIN32)
    OVERLAPPED whole{};
    if (!::LockFileEx(reinterpret_cast<HANDLE>(::_get_osfhandle(m_fd)), LOCKFILE_EXCLUSIVE_LOCK, 0,
                      MAXDWORD, MAXDWORD, &whole)) {
        close_file(m_fd);
        throw OperationError("cannot lock " + shown(path));
    }
#else
    int result;
    do result = ::flock(m_fd, LOCK_EX);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        const std::string error = system_error();
        ::close(m_fd);
        throw OperationError("cannot lock " + shown(path) + ": " + error);
    }
#endif
}

FileLock::~FileLock() { close_file(m_fd); }  // closing releases the lock

void use_binary_stdio() {
#if defined(_WIN32)
    ::_setmode(::_fileno(stdin), _O_BINARY);
    ::_setmode(::_fileno(stdout), _O_BINARY);
#endif
}

bool stderr_is_terminal() {
#if defined(_WIN32)
    return ::_isatty(::_fileno(stderr)) != 0;
#else
    return ::isatty(STDERR_FILENO) != 0;
#endif
}

}  // namespace bnv::cli
