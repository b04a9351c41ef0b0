/*
 * Passes file-system calls on to a real implementation while telling a CrashEngine what changed. A
 * changing call first asks the engine, which may answer with an error to return, then runs for
 * real, and is recorded only if it succeeded. Calls that name a descriptor need to know which file
 * it stands for, so open fills a table of descriptors that writes, truncates and syncs consult and
 * close clears. Seeks, mode changes, stats and listings go straight through without asking the
 * engine. The two functions at the end build stores that carry their own recording layer with
 * them.
 */
#include "recording_fs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "persist/dir/container.hpp"
#include "persist/dir/fs_dir.hpp"
#include "persist/dir/single_file_dir.hpp"

namespace marrowvine::persist::crash {

namespace recording_fs_detail {

// What open learned about a descriptor. The defaults also serve as the answer for a descriptor
// that is not in the table.
struct OpenFile {
    std::string path;
    // Stays kNoFile for a directory, for anything else that is not a regular file, and when fstat
    // failed after the open.
    CrashEngine::FileId id = CrashEngine::kNoFile;
    bool dir = false;
    bool append = false;
};

// A plain-directory store that owns the recording layer it runs on.
class RecordedFsDir final {
 public:
    RecordedFsDir(const std::string& root, CrashEngine& engine) : ops(engine), dir(root, ops) {}
    // Declared ahead of dir because members are built in this order and destroyed in reverse: the
    // store is given a finished layer and is gone before the layer is.
    RecordingFsOps ops;
    dir::FsDir dir;
};

// A single-file store that owns the recording layer its container runs on.
class RecordedContainer final {
 public:
    RecordedContainer(const std::string& path, CrashEngine& engine, const dir::FsOps& real)
        : ops(engine, real), dir(std::make_shared<single_file::Container>(path, ops)) {}
    // The same order matters here, as the container is constructed on ops.
    RecordingFsOps ops;
    single_file::SingleFileDir dir;
};

}  // namespace recording_fs_detail

using namespace recording_fs_detail;

struct RecordingFsOps::Impl {
    Impl(CrashEngine& e, const dir::FsOps& r) : engine(e), real(r) {}
    CrashEngine& engine;
    const dir::FsOps& real;
    // Guards the files table alone; calls into the engine are made without holding it.
    std::mutex mutex;
    std::map<int, OpenFile> files;

    // Returns a copy, so the caller can go on to slow calls after the lock is released and a
    // concurrent close cannot pull the entry away.
    OpenFile file(int fd) {
        std::lock_guard lock(mutex);
        auto it = files.find(fd);
        return it == files.end() ? OpenFile{} : it->second;
    }
};

RecordingFsOps::RecordingFsOps(CrashEngine& engine, const dir::FsOps& real)
    : impl_(std::make_unique<Impl>(engine, real)) {}

RecordingFsOps::~RecordingFsOps() = default;

dir::SysResult<int> RecordingFsOps::open(const std::string& path, int flags, mode_t mode) const {
    if (int err = impl_->engine.before(OpKind::Open)) return std::unexpected(err);
    auto fd = impl_->real.open(path, flags, mode);
    if (!fd) return fd;
    OpenFile f;
    f.path = path;
    f.append = (flags & O_APPEND) != 0;
    // The kind of file comes from the open descriptor rather than from the path or flags. A
    // failing fstat does not fail the open; the descriptor is then tracked without a file id.
    auto st = impl_->real.fstat(*fd);
    if (st && S_ISDIR(st->st_mode)) {
        f.dir = true;
    } else if (st && S_ISREG(st->st_mode)) {
        f.id = impl_->engine.opened(path, (flags & O_CREAT) != 0, (flags & O_TRUNC) != 0);
    }
    std::lock_guard lock(impl_->mutex);
    // Assignment, not insertion, so a reused descriptor number takes on the new file's details.
    impl_->files[*fd] = std::move(f);
    return fd;
}

void RecordingFsOps::close(int fd) const {
    {
        // The entry goes before the real close. Once closed, the number can be handed out again by
        // another open, and a later erase could remove that newer entry.
        std::lock_guard lock(impl_->mutex);
        impl_->files.erase(fd);
    }
    impl_->real.close(fd);
}

dir::SysResult<std::size_t> RecordingFsOps::read(int fd, char* buffer, std::size_t size) const {
    if (int err = impl_->engine.before(OpKind::Read)) return std::unexpected(err);
    return impl_->real.read(fd, buffer, size);
}

dir::SysResult<std::size_t> RecordingFsOps::pread(int fd, char* buffer, std::size_t size, std::uint64_t offset) const {
    if (int err = impl_->engine.before(OpKind::Read)) return std::unexpected(err);
    return impl_->real.pread(fd, buffer, size, offset);
}

dir::SysResult<std::size_t> RecordingFsOps::write(int fd, const char* bytes, std::size_t size) const {
    if (int err = impl_->engine.before(OpKind::Write)) return std::unexpected(err);
    const OpenFile f = impl_->file(fd);
    std::uint64_t offset = 0;
    // In append mode the data lands at the end of the file whatever the current position is, so
    // the engine's size gives the offset: after "head", an append is recorded at 4.
    if (f.append) {
        offset = impl_->engine.size_of(f.id);
    } else {
        // Has to be read before the write, which moves the position. If the position cannot be
        // read, nothing is written.
        auto at = impl_->real.lseek(fd, 0, SEEK_CUR);
        if (!at) return std::unexpected(at.error());
        offset = *at;
    }
    auto n = impl_->real.write(fd, bytes, size);
    // Records the count actually written, not the one asked for: if 6 of 10 bytes went out, the
    // engine is told of those 6.
    if (n) impl_->engine.wrote(f.id, offset, std::string_view(bytes, *n));
    return n;
}

dir::SysResult<std::size_t> RecordingFsOps::pwrite(int fd, const char* bytes, std::size_t size,
                                                   std::uint64_t offset) const {
    if (int err = impl_->engine.before(OpKind::Write)) return std::unexpected(err);
    auto n = impl_->real.pwrite(fd, bytes, size, offset);
    if (n) impl_->engine.wrote(impl_->file(fd).id, offset, std::string_view(bytes, *n));
    return n;
}

dir::SysResult<std::uint64_t> RecordingFsOps::lseek(int fd, std::int64_t offset, int whence) const {
    return impl_->real.lseek(fd, offset, whence);
}

// Both syncs record alike: a directory's makes its entries durable, a file's its data.
dir::SysResult<void> RecordingFsOps::synced_by(int fd, dir::SysResult<void> (dir::FsOps::*sync)(int) const) const {
    // Looked up before asking the engine, because the fault kind depends on whether the descriptor
    // is a directory.
    const OpenFile f = impl_->file(fd);
    if (int err = impl_->engine.before(f.dir ? OpKind::SyncDir : OpKind::Sync)) return std::unexpected(err);
    // Calling through the member pointer still dispatches virtually, so the override in real runs,
    // and fsync and fdatasync can share this body.
    auto r = (impl_->real.*sync)(fd);
    // A failed sync is not recorded, so the engine is never told that the data became durable.
    if (r) {
        if (f.dir)
            impl_->engine.synced_dir(f.path);
        else
            impl_->engine.synced(f.id);
    }
    return r;
}

dir::SysResult<void> RecordingFsOps::fsync(int fd) const { return synced_by(fd, &dir::FsOps::fsync); }

dir::SysResult<void> RecordingFsOps::fdatasync(int fd) const { return synced_by(fd, &dir::FsOps::fdatasync); }

dir::SysResult<void> RecordingFsOps::ftruncate(int fd, std::uint64_t len) const {
    if (int err = impl_->engine.before(OpKind::Truncate)) return std::unexpected(err);
    auto r = impl_->real.ftruncate(fd, len);
    // The new length is recorded whether the file shrank or grew.
    if (r) impl_->engine.truncated(impl_->file(fd).id, len);
    return r;
}

dir::SysResult<void> RecordingFsOps::fchmod(int fd, mode_t mode) const { return impl_->real.fchmod(fd, mode); }

// A lock can be made to fail, but it changes nothing on disk and so leaves no record.
dir::SysResult<void> RecordingFsOps::flock(int fd, int operation) const {
    if (int err = impl_->engine.before(OpKind::Lock)) return std::unexpected(err);
    return impl_->real.flock(fd, operation);
}

dir::SysResult<void> RecordingFsOps::rename(const std::string& from, const std::string& to) const {
    if (int err = impl_->engine.before(OpKind::Rename)) return std::unexpected(err);
    // The real call comes first, so a rename the disk refused leaves no change to replay. The
    // other calls that alter names below follow the same order.
    auto r = impl_->real.rename(from, to);
    if (r) impl_->engine.renamed(from, to);
    return r;
}

dir::SysResult<void> RecordingFsOps::link(const std::string& from, const std::string& to) const {
    if (int err = impl_->engine.before(OpKind::Link)) return std::unexpected(err);
    auto r = impl_->real.link(from, to);
    if (r) impl_->engine.linked(from, to);
    return r;
}

dir::SysResult<void> RecordingFsOps::unlink(const std::string& path) const {
    if (int err = impl_->engine.before(OpKind::Unlink)) return std::unexpected(err);
    auto r = impl_->real.unlink(path);
    if (r) impl_->engine.unlinked(path);
    return r;
}

dir::SysResult<void> RecordingFsOps::mkdir(const std::string& path, mode_t mode) const {
    if (int err = impl_->engine.before(OpKind::Mkdir)) return std::unexpected(err);
    auto r = impl_->real.mkdir(path, mode);
    if (r) impl_->engine.made_dir(path);
    return r;
}

dir::SysResult<void> RecordingFsOps::rmdir(const std::string& path) const {
    if (int err = impl_->engine.before(OpKind::Rmdir)) return std::unexpected(err);
    auto r = impl_->real.rmdir(path);
    if (r) impl_->engine.removed_dir(path);
    return r;
}

dir::SysResult<struct stat> RecordingFsOps::stat(const std::string& path) const { return impl_->real.stat(path); }

dir::SysResult<struct stat> RecordingFsOps::lstat(const std::string& path) const { return impl_->real.lstat(path); }

dir::SysResult<struct stat> RecordingFsOps::fstat(int fd) const { return impl_->real.fstat(fd); }

dir::SysResult<std::vector<std::string>> RecordingFsOps::list_dir(const std::string& path) const {
    return impl_->real.list_dir(path);
}

std::shared_ptr<const dir::StoreDir> crash_dir(const std::string& root, CrashEngine& engine) {
    auto owner = std::make_shared<RecordedFsDir>(root, engine);
    // The returned pointer shares ownership of the whole owner while pointing at its dir member,
    // so the recording layer lives as long as any copy of the handle. The engine is only
    // referenced and must outlive them.
    return std::shared_ptr<const dir::StoreDir>(owner, &owner->dir);
}

std::shared_ptr<const dir::StoreDir> crash_container(const std::string& path, CrashEngine& engine,
                                                     const dir::FsOps& real) {
    // Ownership works as in crash_dir, with real held by reference as well.
    auto owner = std::make_shared<RecordedContainer>(path, engine, real);
    return std::shared_ptr<const dir::StoreDir>(owner, &owner->dir);
}

}  // namespace marrowvine::persist::crash
