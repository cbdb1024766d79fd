/*
 * Carries out the FileSystem interface with direct Linux system calls and adds two loops on top of
 * it. Each fallible override turns a failed call into an unexpected value holding errno, while
 * descriptors it opens come back owned by a UniqueFd. The overrides make one attempt and may
 * transfer fewer bytes than asked; write_all and read_up_to repeat them through the interface, so
 * they work with any FileSystem. The class holds no state, so one shared instance serves every
 * caller.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/file_system.h"

namespace quillora::platform {

std::expected<void, int> write_all(FileSystem& fs, int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        auto n = fs.write(fd, bytes);
        if (!n) {
            // A signal interrupted the call before any byte was transferred, so the same span is
            // tried again.
            if (n.error() == EINTR) continue;
            return std::unexpected(n.error());
        }
        // A write of zero bytes makes no progress, and without this exit the loop could spin
        // forever.
        if (*n == 0) return std::unexpected(EIO);
        // Drops what was accepted: if 4 of 10 bytes went out, the next pass offers the remaining
        // 6.
        bytes = bytes.subspan(*n);
    }
    return {};
}

// A total below into.size() means the end of the file was reached, not a failure. On an error the
// count so far is lost, though the descriptor may already have advanced.
std::expected<std::size_t, int> read_up_to(FileSystem& fs, int fd, std::span<std::uint8_t> into) {
    std::size_t total = 0;
    while (total < into.size()) {
        auto n = fs.read(fd, into.subspan(total));
        if (!n) {
            if (n.error() == EINTR) continue;
            return std::unexpected(n.error());
        }
        if (*n == 0) break;
        total += *n;
    }
    return total;
}

namespace {

class PosixFileSystem final : public FileSystem {
  public:
    std::expected<UniqueFd, int> open(const std::string& path, int flags, mode_t mode) override {
        // O_CLOEXEC is set in the same call, so no program started by another thread can inherit
        // the descriptor in between.
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        if (fd < 0) return std::unexpected(errno);
        return UniqueFd(fd);
    }
    std::expected<UniqueFd, int> openat(int dir, const std::string& name, int flags, mode_t mode) override {
        const int fd = ::openat(dir, name.c_str(), flags | O_CLOEXEC, mode);
        if (fd < 0) return std::unexpected(errno);
        return UniqueFd(fd);
    }
    std::expected<struct stat, int> fstat(int fd) override {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return std::unexpected(errno);
        return st;
    }
    std::expected<struct stat, int> lstat(const std::string& path) override {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return std::unexpected(errno);
        return st;
    }
    std::expected<struct stat, int> lstatat(int dir, const std::string& name) override {
        struct stat st {};
        // Without this flag a symbolic link would be followed and its target described instead.
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
        return st;
    }
    std::expected<std::string, int> realpath(const std::string& path) override {
        // Given a null buffer, realpath allocates the result with malloc, hence the std::free
        // deleter.
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
        if (!resolved) return std::unexpected(errno);
        return std::string(resolved.get());
    }
    std::expected<std::size_t, int> write(int fd, std::span<const std::uint8_t> bytes) override {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) return std::unexpected(errno);
        return static_cast<std::size_t>(n);
    }
    std::expected<std::size_t, int> read(int fd, std::span<std::uint8_t> into) override {
        const ssize_t n = ::read(fd, into.data(), into.size());
        if (n < 0) return std::unexpected(errno);
        return static_cast<std::size_t>(n);
    }
    std::expected<off_t, int> seek(int fd, off_t offset, int whence) override {
        const off_t at = ::lseek(fd, offset, whence);
        if (at < 0) return std::unexpected(errno);
        return at;
    }
    std::expected<void, int> full_sync(int fd) override {
        if (::fsync(fd) != 0) return std::unexpected(errno);
        return {};
    }
    // Only starts the writing of dirty pages and ignores failure; durability still needs
    // full_sync.
    void start_writeback(int fd, off_t offset, off_t length) override {
        (void)::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
    }
    std::expected<void, int> rename_noreplace(int dir, const std::string& from,
                                              const std::string& to) override {
        // The kernel checks and renames in one step, so an existing target gives EEXIST and stays
        // untouched.
        if (::syscall(SYS_renameat2, dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) != 0)
            return std::unexpected(errno);
        return {};
    }
    std::expected<void, int> link(int dir, const std::string& from, const std::string& to) override {
        if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return std::unexpected(errno);
        return {};
    }
    std::expected<void, int> unlink(int dir, const std::string& name) override {
        if (::unlinkat(dir, name.c_str(), 0) != 0) return std::unexpected(errno);
        return {};
    }
    std::expected<UniqueFd, int> open_unnamed(int dir) override {
        // The file has no name and disappears when closed unless link_unnamed gives it one first.
        const int fd = ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) return std::unexpected(errno);
        return UniqueFd(fd);
    }
    std::expected<void, int> link_unnamed(int fd, int dir, const std::string& name) override {
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        // The /proc entry is a symbolic link, for descriptor 7 "/proc/self/fd/7", so it must be
        // followed to link the open file itself.
        if (::linkat(AT_FDCWD, path.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return std::unexpected(errno);
        return {};
    }
};

}  // namespace

std::shared_ptr<FileSystem> posix_file_system() {
    // Built on the first call; the language makes this initialisation happen once even with
    // concurrent callers.
    static const std::shared_ptr<FileSystem> fs = std::make_shared<PosixFileSystem>();
    return fs;
}

}  // namespace quillora::platform
