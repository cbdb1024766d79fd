// The real file calls with faults a test asks for: a call can fail with a chosen errno (once or
// every time), and a hook can run just before a call (to create a file at a target, say).
#pragma once

#include <cerrno>
#include <functional>
#include <map>
#include <mutex>

#include "platform/file_system.h"

namespace quillora::testing {

class FaultFileSystem final : public platform::FileSystem {
  public:
    enum class Call {
        Open,
        OpenAt,
        Fstat,
        Lstat,
        LstatAt,
        Realpath,
        Write,
        Read,
        Seek,
        FullSync,
        Rename,
        Link,
        Unlink,
        OpenUnnamed,
        LinkUnnamed
    };

    // The next `times` calls of `call` fail with `error` (times < 0: every call).
    void fail(Call call, int error, int times = -1) {
        std::lock_guard lock(mu_);
        faults_[call] = {error, times};
    }
    // Files with no name, as the real calls make them (without this: unsupported, as on a file
    // system that has none).
    void allow_unnamed() { unnamed_ = true; }
    // Short writes and reads: at most this many bytes per call (0: no limit).
    void limit_chunk(std::size_t bytes) { chunk_ = bytes; }
    // Runs before every call of `call` (the real call follows, unless a fault is due).
    void before(Call call, std::function<void()> hook) {
        std::lock_guard lock(mu_);
        hooks_[call] = std::move(hook);
    }
    int calls(Call call) const {
        std::lock_guard lock(mu_);
        const auto it = counts_.find(call);
        return it == counts_.end() ? 0 : it->second;
    }

    std::expected<platform::UniqueFd, int> open(const std::string& path, int flags, mode_t mode) override {
        if (auto e = enter(Call::Open)) return std::unexpected(e);
        return real_->open(path, flags, mode);
    }
    std::expected<platform::UniqueFd, int> openat(int dir, const std::string& name, int flags,
                                                  mode_t mode) override {
        if (auto e = enter(Call::OpenAt)) return std::unexpected(e);
        return real_->openat(dir, name, flags, mode);
    }
    std::expected<struct stat, int> fstat(int fd) override {
        if (auto e = enter(Call::Fstat)) return std::unexpected(e);
        return real_->fstat(fd);
    }
    std::expected<struct stat, int> lstat(const std::string& path) override {
        if (auto e = enter(Call::Lstat)) return std::unexpected(e);
        return real_->lstat(path);
    }
    std::expected<struct stat, int> lstatat(int dir, const std::string& name) override {
        if (auto e = enter(Call::LstatAt)) return std::unexpected(e);
        return real_->lstatat(dir, name);
    }
    std::expected<std::string, int> realpath(const std::string& path) override {
        if (auto e = enter(Call::Realpath)) return std::unexpected(e);
        return real_->realpath(path);
    }
    std::expected<std::size_t, int> write(int fd, std::span<const std::uint8_t> bytes) override {
        if (auto e = enter(Call::Write)) return std::unexpected(e);
        if (chunk_ && bytes.size() > chunk_) bytes = bytes.first(chunk_);
        return real_->write(fd, bytes);
    }
    std::expected<std::size_t, int> read(int fd, std::span<std::uint8_t> into) override {
        if (auto e = enter(Call::Read)) return std::unexpected(e);
        if (chunk_ && into.size() > chunk_) into = into.first(chunk_);
        return real_->read(fd, into);
    }
    std::expected<off_t, int> seek(int fd, off_t offset, int whence) override {
        if (auto e = enter(Call::Seek)) return std::unexpected(e);
        return real_->seek(fd, offset, whence);
    }
    std::expected<void, int> full_sync(int fd) override {
        if (auto e = enter(Call::FullSync)) return std::unexpected(e);
        return real_->full_sync(fd);
    }
    std::expected<void, int> rename_noreplace(int dir, const std::string& from,
                                              const std::string& to) override {
        if (auto e = enter(Call::Rename)) return std::unexpected(e);
        return real_->rename_noreplace(dir, from, to);
    }
    std::expected<void, int> link(int dir, const std::string& from, const std::string& to) override {
        if (auto e = enter(Call::Link)) return std::unexpected(e);
        return real_->link(dir, from, to);
    }
    std::expected<void, int> unlink(int dir, const std::string& name) override {
        if (auto e = enter(Call::Unlink)) return std::unexpected(e);
        return real_->unlink(dir, name);
    }

    std::expected<platform::UniqueFd, int> open_unnamed(int dir) override {
        if (auto e = enter(Call::OpenUnnamed)) return std::unexpected(e);
        if (!unnamed_) return std::unexpected(EOPNOTSUPP);
        return real_->open_unnamed(dir);
    }
    std::expected<void, int> link_unnamed(int fd, int dir, const std::string& name) override {
        if (auto e = enter(Call::LinkUnnamed)) return std::unexpected(e);
        if (!unnamed_) return std::unexpected(EOPNOTSUPP);
        return real_->link_unnamed(fd, dir, name);
    }

  private:
    struct Fault {
        int error = 0;
        int times = 0;
    };
    // Counts the call, runs its hook and answers the errno of a due fault (0: none).
    int enter(Call call) {
        std::function<void()> hook;
        int error = 0;
        {
            std::lock_guard lock(mu_);
            ++counts_[call];
            if (auto h = hooks_.find(call); h != hooks_.end()) hook = h->second;
            if (auto f = faults_.find(call); f != faults_.end() && f->second.times != 0) {
                error = f->second.error;
                if (f->second.times > 0) --f->second.times;
            }
        }
        if (hook) hook();
        return error;
    }

    std::shared_ptr<platform::FileSystem> real_ = platform::posix_file_system();
    mutable std::mutex mu_;
    std::map<Call, Fault> faults_;
    std::map<Call, std::function<void()>> hooks_;
    std::map<Call, int> counts_;
    std::size_t chunk_ = 0;
    bool unnamed_ = false;
};

}  // namespace quillora::testing
