// POSIX file calls that the save commit and the image reads make, behind one interface so tests can
// make each call fail. Errors are errno values. Directory-relative calls take the descriptor of an
// opened folder, so a path that changes between two calls cannot redirect them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "platform/unique_fd.h"

namespace quillora::platform {

class FileSystem {
  public:
    virtual ~FileSystem() = default;

    // open(2) of a path; `flags` as for open(2), O_CLOEXEC always added.
    virtual std::expected<UniqueFd, int> open(const std::string& path, int flags, mode_t mode = 0) = 0;
    // openat(2) relative to a folder descriptor; O_CLOEXEC always added.
    virtual std::expected<UniqueFd, int> openat(int dir, const std::string& name, int flags,
                                                mode_t mode = 0) = 0;
    virtual std::expected<struct stat, int> fstat(int fd) = 0;
    // lstat(2): a final symbolic link is reported as itself.
    virtual std::expected<struct stat, int> lstat(const std::string& path) = 0;
    // fstatat(2) with AT_SYMLINK_NOFOLLOW.
    virtual std::expected<struct stat, int> lstatat(int dir, const std::string& name) = 0;
    virtual std::expected<std::string, int> realpath(const std::string& path) = 0;
    // One write(2) / read(2); short counts are the caller's to handle (EINTR included).
    virtual std::expected<std::size_t, int> write(int fd, std::span<const std::uint8_t> bytes) = 0;
    virtual std::expected<std::size_t, int> read(int fd, std::span<std::uint8_t> into) = 0;
    virtual std::expected<off_t, int> seek(int fd, off_t offset, int whence) = 0;
    // Flushes the file's data and metadata to stable storage (fsync(2)).
    virtual std::expected<void, int> full_sync(int fd) = 0;
    // Starts writing a range of the file to storage without waiting for it (sync_file_range(2)
    // with SYNC_FILE_RANGE_WRITE), so a large write overlaps its own writeback. A hint only: it
    // reports nothing, and only full_sync makes the data durable.
    virtual void start_writeback(int /*fd*/, off_t /*offset*/, off_t /*length*/) {}
    // renameat2(2) with RENAME_NOREPLACE: fails with EEXIST when the new name exists.
    virtual std::expected<void, int> rename_noreplace(int dir, const std::string& from,
                                                      const std::string& to) = 0;
    // linkat(2) without flags: fails with EEXIST when the new name exists.
    virtual std::expected<void, int> link(int dir, const std::string& from, const std::string& to) = 0;
    virtual std::expected<void, int> unlink(int dir, const std::string& name) = 0;
    // A file with no name in a folder (open(2) with O_TMPFILE, read and write, mode 0600): nothing
    // in the folder shows it, and it is gone with its last descriptor unless linked. Fails
    // (EOPNOTSUPP, EISDIR, ...) where the kernel or the file system has no such files.
    virtual std::expected<UniqueFd, int> open_unnamed(int /*dir*/) { return std::unexpected(EOPNOTSUPP); }
    // Gives such a file a name in a folder (linkat(2) of /proc/self/fd/N): fails with EEXIST when
    // the name exists, never replacing it.
    virtual std::expected<void, int> link_unnamed(int /*fd*/, int /*dir*/, const std::string& /*name*/) {
        return std::unexpected(EOPNOTSUPP);
    }
};

// The real calls.
std::shared_ptr<FileSystem> posix_file_system();

// Calls a FileSystem operation again while it fails with EINTR.
template <class F>
auto retry_eintr(F f) -> decltype(f()) {
    for (;;) {
        auto r = f();
        if (r || r.error() != EINTR) return r;
    }
}

// Writes every byte, going on after short and interrupted writes.
std::expected<void, int> write_all(FileSystem& fs, int fd, std::span<const std::uint8_t> bytes);
// Reads until end of file or `limit` bytes, going on after short and interrupted reads.
std::expected<std::size_t, int> read_up_to(FileSystem& fs, int fd, std::span<std::uint8_t> into);

}  // namespace quillora::platform
