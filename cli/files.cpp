// File handling on POSIX systems and on Windows (MinGW), through file
// descriptors on both.

#include "cli/files.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "bnv/random.hpp"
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

// Passing through u8string gives messages UTF-8 text on Windows too, where a native path is made
// of wide characters. path_from_utf8 goes the other way.
std::string shown(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

// Describes errno as it is at this moment, so call it before any close or remove that could change
// the value; the cleanup paths below save its text first.
std::string system_error() { return std::strerror(errno); }

#if defined(_WIN32)
// Text mode would translate line ends and take Ctrl-Z for the end of the file, which would damage
// binary messages. _O_NOINHERIT keeps the descriptor out of child processes.
int open_file(const std::filesystem::path& path, int flags) {
    return ::_wopen(path.c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
constexpr int kCreateNew = _O_WRONLY | _O_CREAT | _O_EXCL;
constexpr int kReadOnly = _O_RDONLY;
constexpr int kReadSecret = _O_RDONLY;  // no FIFO can block an open here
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
// Write-through makes the call return only once the move has reached the disk, so after this
// rename flush_folder has nothing left to do.
bool rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::MoveFileExW(from.c_str(), to.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
#else
int open_file(const std::filesystem::path& path, int flags) {
    // The mode matters only when the call creates a file. The umask can take bits away but not add
    // any, so a new file does not start out open to group or others.
    return ::open(path.c_str(), flags | O_CLOEXEC, 0600);
}
// O_EXCL fails with EEXIST when the name is taken, even by a dangling symbolic link.
// create_secret_file and create_temporary both test for that error.
constexpr int kCreateNew = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
constexpr int kReadOnly = O_RDONLY;
// Opening a FIFO for reading waits for a writer; without waiting, the open
// returns and fstat shows what the file is.
constexpr int kReadSecret = O_RDONLY | O_NONBLOCK;
long read_some(int fd, void* data, std::size_t size) { return ::read(fd, data, size); }
long write_some(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
int close_file(int fd) { return ::close(fd); }
bool flush_file(int fd) { return ::fsync(fd) == 0; }
// On POSIX systems flushing a file does not cover its entry in the folder, so a new or renamed
// name could be lost in a crash until the folder is flushed too. A bare "key.txt" has an empty
// parent, which stands for the current folder.
bool flush_folder(const std::filesystem::path& file) {
    std::filesystem::path folder = file.parent_path();
    if (folder.empty()) folder = ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}
// The switch is a single step: whoever opens the path gets the whole old file or the whole new
// one. Both names must lie on one file system, which holds because create_temporary puts its file
// beside the target.
bool rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}
#endif

// Closes on destruction.
class Fd {
public:
    // Takes over the descriptor. A negative one is allowed, so the result of a failed open can be
    // wrapped first and tested through get() afterwards.
    explicit Fd(int fd) noexcept : m_fd(fd) {}
    // The source is set to -1 so that the number is closed once. A second close could hit another
    // file that has since been given the same number.
    Fd(Fd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (m_fd >= 0) close_file(m_fd);
    }
    [[nodiscard]] int get() const noexcept { return m_fd; }
    // Unlike the destructor this reports failure, since some file systems deliver a write error
    // only at close. The member is cleared first, so the destructor does not close the number
    // again even after a failure.
    bool close() noexcept {
        if (m_fd < 0) return true;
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
        // A write may take fewer bytes than offered: if 60 of 100 go out, the next round offers
        // the remaining 40. A result of 0 counts as failure, because the loop could otherwise run
        // on without progress.
        const long n = write_some(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads `fd` to its end into `buffer`; the count, or nothing when it does not fit.
std::optional<std::size_t> read_all(int fd, std::span<std::uint8_t> buffer, std::string_view name) {
    std::size_t done = 0;
    for (;;) {
        // A full buffer does not yet mean the end of the file, so one more byte is asked for. With
        // a buffer of 100 bytes, a file of 100 gives 0 here and the count is returned; a file of
        // 101 gives 1 and does not fit.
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
        if (n < 0) throw UsageError("cannot read " + std::string(name) + ": " + system_error());
        if (n == 0) return done;
        done += static_cast<std::size_t>(n);
    }
}

// What a file that is not a regular file is, for messages.
std::string_view kind_of(unsigned mode) {
#if defined(_WIN32)
    if ((mode & _S_IFMT) == _S_IFDIR) return "a folder";
    if ((mode & _S_IFMT) == _S_IFIFO) return "a pipe";
    return "a device";
#else
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "a device";
#endif
}

// Refuses (UsageError) a secret file that is not a regular file, that another
// user owns, or that group or others may read or write. Standard input may be a
// pipe or a terminal, which hold no lasting copy; when it is a regular file, that
// file is judged like a named one.
void check_secret_fd(int fd, const std::string& name) {
    // The checks use the open descriptor and not the path, so the file that is judged is the one
    // read afterwards, even if the name is pointed elsewhere in between.
    const bool from_stdin = name == "-";
    const std::string shown_name = from_stdin ? "standard input" : name;
#if defined(_WIN32)
    struct _stat64 info {};
    if (::_fstat64(fd, &info) != 0) throw UsageError(shown_name + ": " + system_error());
    if ((info.st_mode & _S_IFMT) != _S_IFREG && !from_stdin)
        throw UsageError(name + ": not a regular file (" + std::string(kind_of(info.st_mode)) +
                         "); a secret is read from a file");
        // The owner and the modes are the file's ACL, which is relied on.
#else
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw UsageError(shown_name + ": " + system_error());
    if (!S_ISREG(info.st_mode)) {
        if (from_stdin) return;
        throw UsageError(name + ": not a regular file (" + std::string(kind_of(info.st_mode)) +
                         "); a secret is read from a file");
    }
    // The effective user counts: a command run through sudo as root refuses a key file that
    // belongs to the ordinary user.
    if (info.st_uid != ::geteuid())
        throw UsageError(shown_name + ": secret file belongs to another user (uid " +
                         std::to_string(info.st_uid) + "); only the owner's own files are read");
    // The mask 077 covers all bits of group and others. Mode 0600 leaves 0 and passes; 0640 leaves
    // 040 and is refused, and so is 0711, where only execute bits are set.
    if ((info.st_mode & 077u) == 0) return;
    char mode[8];
    // The mask drops the file type and keeps the permission, set-id and sticky bits: four octal
    // digits, which fit the buffer with their ending zero.
    std::snprintf(mode, sizeof mode, "%04o", info.st_mode & 07777u);
    if (from_stdin)
        throw UsageError(
            "standard input: the file on standard input is a secret file open to group or "
            "others (mode " +
            std::string(mode) + "); make that file owner-only (chmod 600) and read it again");
    throw UsageError(name + ": secret file is open to group or others (mode " + mode +
                     "); make it owner-only with: chmod 600 " + name);
#endif
}

// Opens the secret file `name` without waiting and checks it (check_secret_fd);
// the descriptor is back in blocking mode.
Fd open_secret(const std::string& name) {
    Fd fd(open_file(path_from_utf8(name), kReadSecret));
    if (fd.get() < 0) throw UsageError("cannot open " + name + ": " + system_error());
    check_secret_fd(fd.get(), name);
#if !defined(_WIN32)
    // F_SETFL replaces the status flags as a whole, so they are read first and written back with
    // only O_NONBLOCK cleared.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw UsageError("cannot read " + name + ": " + system_error());
#endif
    return fd;
}

// The number of names (hard links) of the open file `fd`.
std::uint64_t link_count(int fd, const std::string& name) {
#if defined(_WIN32)
    BY_HANDLE_FILE_INFORMATION info{};
    // The handle still belongs to the descriptor and must not be closed here.
    if (!::GetFileInformationByHandle(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), &info))
        throw UsageError("cannot read " + name + ": cannot query the file");
    return info.nNumberOfLinks;
#else
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw UsageError("cannot read " + name + ": " + system_error());
    return static_cast<std::uint64_t>(info.st_nlink);
#endif
}

Secret<> read_secret_fd(int fd, const std::string& name) {
    // The file is read into a Secret of the largest permitted size, and the result is cut to the
    // bytes found, so the content never passes through an ordinary string or vector here.
    Secret<> buffer(kMaxSecretFileSize);
    const auto size = read_all(fd, buffer.mut(), name == "-" ? "standard input" : name);
    if (!size) throw UsageError(name + ": too large for a secret file");
    return Secret<>(buffer.view().first(*size));
}

#if !defined(_WIN32)
// True when `fd` is still the file at `path`: an unlink or rename of the path
// since it was opened gives false.
bool still_at_path(int fd, const std::filesystem::path& path) {
    // Device and inode number together identify a file. fstat asks about the file held open, stat
    // about whatever the name leads to now; a name that is gone counts as replaced.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0) return false;
    if (::stat(path.c_str(), &named) != 0) return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}
#endif

// A new file beside `path` with a name no other file has, created exclusively
// and owner-only: "<path>.<16 random hex digits>.tmp". Returns the open file
// and its name.
std::pair<int, std::filesystem::path> create_temporary(const std::filesystem::path& path) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // Each round draws 8 new bytes, written as two digits each, so 0x3f becomes "3f". Only a taken
    // name is worth another round; any other error would return with a new name and ends the
    // search at once.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::array<std::uint8_t, 8> draw{};
        if (auto drawn = random_bytes(draw); !drawn)
            throw OperationError("cannot name a temporary file: " + drawn.error());
        std::string suffix = ".";
        for (const std::uint8_t byte : draw) {
            suffix += kDigits[byte >> 4];
            suffix += kDigits[byte & 0x0f];
        }
        suffix += ".tmp";
        std::filesystem::path temporary = path;
        // Appending with += extends the file name itself, where /= would start a path below it, so
        // the new file stays in the target's folder.
        temporary += suffix;
        const int fd = open_file(temporary, kCreateNew);
        if (fd >= 0) return {fd, temporary};
        if (errno != EEXIST)
            throw OperationError("cannot create " + shown(temporary) + ": " + system_error());
    }
    throw OperationError("cannot create a temporary file beside " + shown(path));
}

}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) {
    // The char8_t string marks the text as UTF-8. Built from plain char, the path would be read in
    // the active code page on Windows.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

void for_each_piece(const std::string& name, const std::function<void(ByteView)>& piece) {
    // Filled only for a named file, so standard input is left open when the function returns or
    // `piece` throws.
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
        // The view points into the buffer that the next read overwrites, so `piece` must use or
        // copy the bytes before it returns. Pieces can be shorter than the buffer, and empty input
        // causes no call.
        piece(ByteView(buffer).first(static_cast<std::size_t>(n)));
    }
}

std::string read_public(const std::string& name, std::size_t limit) {
    std::string content;
    for_each_piece(name, [&](ByteView piece) {
        // The content never exceeds the limit, so the subtraction cannot wrap round. With a limit
        // of 100 and 90 bytes held, a piece of 10 fits and one of 11 is refused before it is
        // stored.
        if (piece.size() > limit - content.size())
            throw UsageError((name == "-" ? std::string("standard input") : name) +
                             ": larger than the input limit of " + std::to_string(limit) +
                             " bytes (raise it with --max-input BYTES)");
        content.append(piece.begin(), piece.end());
    });
    return content;
}

Secret<> read_secret(const std::string& name) {
    if (name == "-") {
        check_secret_fd(0, name);
        return read_secret_fd(0, name);
    }
    const Fd fd = open_secret(name);
    return read_secret_fd(fd.get(), name);
}

void create_secret_file(const std::string& name, ByteView content) {
    if (name == "-")
        throw UsageError("secrets are written to files only, never to standard output");
    const std::filesystem::path path = path_from_utf8(name);
    // The exclusive creation is itself the test for an existing file. Looking first and creating
    // later would leave a gap in which another process could take the name.
    Fd fd(open_file(path, kCreateNew));
    if (fd.get() < 0) {
        if (errno == EEXIST)
            throw UsageError(name + " already exists; a secret file is never overwritten");
        throw UsageError("cannot create " + name + ": " + system_error());
    }
    if (!write_all(fd.get(), content) || !flush_file(fd.get()) || !fd.close() ||
        !flush_folder(path)) {
        // The text is saved before the removal can change errno. An incomplete file has to go, or
        // it would block the next attempt, as existing files are never overwritten.
        const std::string error = system_error();
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        throw OperationError("cannot write " + name + ": " + error);
    }
}

void replace_file_durably(const std::filesystem::path& path, ByteView content) {
    // The content is complete and flushed under the temporary name before the rename, so a crash
    // leaves the old or the new content at the path and not a mixture.
    auto [descriptor, temporary] = create_temporary(path);
    Fd fd(descriptor);
    // The temporary file is this writer's own; it goes as soon as a step fails.
    auto fail = [&, own = temporary](std::string text) {
        const std::string error = system_error();
        // Windows does not delete a file that is open in this way, so the descriptor is closed
        // before the removal.
        fd.close();
        std::error_code ignored;
        std::filesystem::remove(own, ignored);
        throw OperationError(text + ": " + error);
    };
    if (!write_all(fd.get(), content) || !flush_file(fd.get()))
        fail("cannot write " + shown(temporary));
    // Windows does not rename a file that is open in this way either, so the close must come
    // before rename_over.
    if (!fd.close()) fail("cannot write " + shown(temporary));
    if (!rename_over(temporary, path)) fail("cannot replace " + shown(path));
    // The new file is already in place and the temporary name is gone, so there is nothing for
    // `fail` to remove. The error means that the replacement might not survive a crash.
    if (!flush_folder(path))
        throw OperationError("cannot flush the folder of " + shown(path) + ": " + system_error());
}

namespace {

// Symbolic links are resolved once, here, so that the lock, the temporary file and the rename all
// concern the real file. A rename over a link would replace the link and leave the file behind it
// unchanged.
std::filesystem::path real_path(const std::string& name) {
    std::error_code error;
    std::filesystem::path path = std::filesystem::canonical(path_from_utf8(name), error);
    if (error) throw UsageError("cannot open " + name + ": no such file");
    if (!std::filesystem::is_regular_file(path, error))
        throw UsageError("cannot open " + name + ": not a regular file");
    return path;
}

// Opens and locks the file to lock for `path` (see LockedStateFile).
int lock_state(const std::filesystem::path& path, const std::string& name) {
#if defined(_WIN32)
    // The state file itself is exchanged by each replacement, so the lock sits on a neighbour that
    // stays in place and where all signers meet.
    std::filesystem::path lock_path = path;
    lock_path += ".lock";
    const int fd = open_file(lock_path, kReadWriteCreate);
    if (fd < 0)
        throw OperationError("cannot open lock file " + shown(lock_path) + ": " + system_error());
    OVERLAPPED whole{};
    // The range starts at offset 0 and has the greatest length, which covers the whole file even
    // when it is empty. The call waits until the present holder lets go.
    if (!::LockFileEx(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), LOCKFILE_EXCLUSIVE_LOCK, 0,
                      MAXDWORD, MAXDWORD, &whole)) {
        close_file(fd);
        throw OperationError("cannot lock " + shown(lock_path));
    }
    (void)name;
    return fd;
#else
    // Every round that finds another file at the path follows a holder's
    // replacement, each of which used up a leaf or a record: the rounds are
    // bounded by the work of the other signers, not by time.
    for (;;) {
        // The path has already been resolved, so a symbolic link found at its end was put there
        // later, and O_NOFOLLOW makes the open fail.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) throw UsageError("cannot open " + name + ": " + system_error());
        int result;
        do result = ::flock(fd, LOCK_EX);
        while (result != 0 && errno == EINTR);
        if (result != 0) {
            const std::string error = system_error();
            ::close(fd);
            throw OperationError("cannot lock " + name + ": " + error);
        }
        // While this process waited, the holder may have renamed a new file over the path, and the
        // lock gained is then on the old one. Without this test two signers could hold a lock
        // each, and the one with the old content could use a one-time key again.
        if (still_at_path(fd, path)) return fd;
        ::close(fd);
    }
#endif
}

}  // namespace

// Members are initialised in the order of their declaration, which must keep m_name and m_path
// ahead of m_fd because lock_state reads both. If a step throws, the destructor does not run;
// lock_state closes its descriptor before it throws.
LockedStateFile::LockedStateFile(const std::string& name)
    : m_name(name), m_path(real_path(name)), m_fd(lock_state(m_path, m_name)) {}

LockedStateFile::~LockedStateFile() { close_file(m_fd); }  // closing releases the lock

Secret<> LockedStateFile::read() const {
#if defined(_WIN32)
    // Here m_fd is the lock file, so the state file is opened separately. It is closed again on
    // return, which leaves replace() free to rename over it.
    const Fd fd(open_file(m_path, kReadSecret));
    if (fd.get() < 0) throw UsageError("cannot open " + m_name + ": " + system_error());
    const int file = fd.get();
#else
    const int file = m_fd;  // the locked file itself, at its start
#endif
    check_secret_fd(file, m_name);
    // A replacement changes one name only. A second hard link would keep the old content and know
    // nothing of what has been recorded since.
    if (const std::uint64_t links = link_count(file, m_name); links != 1)
        throw UsageError(m_name + ": the file has " + std::to_string(links) +
                         " names (hard links); a file that records what was signed must have "
                         "one, or each name would sign again");
#if !defined(_WIN32)
    const int flags = ::fcntl(file, F_GETFL);
    if (flags < 0 || ::fcntl(file, F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw UsageError("cannot read " + m_name + ": " + system_error());
#endif
    return read_secret_fd(file, m_name);
}

// On POSIX systems the lock stays on the old file, which has lost this name. A signer waiting for
// it finds out through still_at_path and goes on to lock the new file.
void LockedStateFile::replace(ByteView content) const { replace_file_durably(m_path, content); }

// Windows starts these streams in text mode, which changes line ends and takes Ctrl-Z for the end
// of input. Call this before either stream is used; on other systems it does nothing.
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
