/*
 * Manages a store kept in a single file: a header block with two slots, then a log of records,
 * where a slot points at a table record that sums up the log before it. refresh brings the state
 * in open into line with the file on disk, either by scanning newly added records or through a
 * full load. Writes go through write_sequence, which creates a missing file, gets the writer lock,
 * refreshes, and then runs the caller's body. compact copies the live contents into a temporary
 * file and renames it over the store. sync locks the mutex itself, whereas the other methods here
 * do not.
 */
#include "persist/dir/container.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/byte_order.hpp"
#include "base/crc32c.hpp"
#include "base/saturating.hpp"
#include "persist/dir/container_format.hpp"
#include "persist/dir/container_reader.hpp"

namespace marrowvine::persist::single_file {

namespace {

// Text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_text(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length, or 0 if it cannot start one. A failed sequence
        // consumes a single byte, so the scan resumes at the next one: E2 82 41 becomes two
        // replacement characters followed by "A".
        std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        bool ok = n != 0 && i + n <= s.size();
        for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        if (ok) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

IoError would_block(std::string_view message) { return io_error(IoKind::WouldBlock, std::string(message)); }

}  // namespace

// path_ and location_ are built from written_, and members are initialised in declaration order,
// so written_ must be declared before them in the class. ops is kept as a pointer and has to
// outlive the container.
Container::Container(std::string written, const dir::FsOps& ops, std::string path)
    : written_(std::move(written)),
      path_(path.empty() ? written_ : std::move(path)),
      location_(lossy_text(written_)),
      ops_(&ops) {}

// The temporary file sits in the store's own directory because link and rename do not work across
// filesystems. For "/a/db", kind "create" and token 0x1f the result is
// "/a/db.create-000000000000001f.tmp". remove_leftovers recognises files by this shape, so the two
// must change together.
std::string Container::temp_path(std::string_view kind, std::uint64_t token) const {
    std::string_view last = last_component(path_);
    std::string name = last.empty() || last == "/" ? std::string("store") : lossy_text(last);
    std::string file = fmt::format("{}.{}-{:016x}.tmp", name, kind, token);
    auto slash = path_.rfind('/');
    if (slash == std::string::npos) return file;
    return path_.substr(0, slash + 1) + file;
}

// Builds a complete empty store under a temporary name and only then gives it the real one, so
// another process does not find a half-written file at path_.
Io<void> Container::create_file() {
    const std::string parent = parent_dir(path_);
    if (path_.find('/') != std::string::npos && parent != "/") {
        if (auto r = create_dirs(*ops_, parent); !r) return r;
    }
    // The counter tells calls within one process apart, and the process id in the upper half tells
    // processes apart. O_EXCL below turns any clash that remains into an error.
    const std::uint64_t token = EPOCH.fetch_add(1) ^ (static_cast<std::uint64_t>(::getpid()) << 32);
    const std::string tmp = temp_path("create", token);
    Io<void> result;
    {
        auto fd = open_file(*ops_, tmp, O_RDWR | O_CREAT | O_EXCL, 0666);
        if (!fd) return std::unexpected(fd.error());
        auto file = fd->share();
        result = write_empty(*file);
    }
    if (result) {
        // link does not replace an existing file, so when two processes create the store at once
        // the loser gets EEXIST. That counts as success, as the winner's file is then the store.
        // rename is the fallback when link fails for another reason and nothing exists at path_,
        // as on a filesystem without hard links.
        auto linked = ops_->link(tmp, path_);
        if (!linked && linked.error() != EEXIST) {
            auto there = ops_->stat(path_);
            if (!there && there.error() == ENOENT) {
                auto moved = ops_->rename(tmp, path_);
                if (!moved) result = std::unexpected(os_error(moved.error()));
            } else {
                result = std::unexpected(os_error(linked.error()));
            }
        }
    }
    (void)ops_->unlink(tmp);
    if (!result) return result;
    // Syncing a file does not cover its directory entry; without this step the new name could be
    // lost in a crash.
    return sync_directory(*ops_, parent);
}

Io<void> Container::refresh() {
    // The loaded state stays fixed while this process is the writer or a backup shares it.
    // write_sequence sets backup_shares to 0 for a moment to get past this test.
    if (open && (writer_held || backup_shares > 0)) return {};
    auto st = stat_path(*ops_, path_);
    if (!st) {
        if (st.error().kind == IoKind::NotFound) {
            // A missing file is not an error: open is left empty, which write_sequence takes as
            // the signal to create the store.
            open.reset();
            return {};
        }
        return std::unexpected(st.error());
    }
    if (!st->regular)
        return std::unexpected(io_error(IoKind::InvalidInput, fmt::format("{} is not a file", location_)));
    // For the same file, only the new tail is scanned. With log_end and phys_len both 5000, a size
    // of 5600 scans from 5000, while 4800 has cut into known records and needs a full load.
    // Another device or inode number means the file was replaced, as compact does.
    if (open && open->dev == st->dev && open->ino == st->ino && open->problems.empty()) {
        if (st->size == open->phys_len) return {};
        if (st->size >= open->log_end) {
            open->phys_len = st->size;
            return open->scan_from(open->log_end, open->next_seq);
        }
    }
    return load();
}

Io<void> Container::load() {
    auto fd = open_file(*ops_, path_, O_RDWR, 0);
    // A file without write permission can still be loaded for reading. os_lock insists on O_RDWR,
    // so taking the writer lock on it fails there.
    if (!fd && (fd.error().os_errno == EACCES || fd.error().os_errno == EPERM)) {
        fd = open_file(*ops_, path_, O_RDONLY, 0);
    }
    if (!fd) return std::unexpected(fd.error());
    auto st = stat_fd(*ops_, fd->get());
    if (!st) return std::unexpected(st.error());
    auto file = fd->share();
    if (st->size < layout::HEADER_BLOCK) {
        return std::unexpected(io_error(
            IoKind::InvalidData, fmt::format("not a single-file store: {} bytes, shorter than its header", st->size)));
    }
    {
        // Reading starts at offset 1, so head holds bytes 1 to 7 of the magic, and head + 7 is the
        // version field at file offset 8. The first byte of the file takes no part in this
        // comparison.
        unsigned char head[11];
        if (file->read_at(head, sizeof head, 1)) {
            const std::uint32_t version = base::le::load_u32(head + 7);
            if (std::memcmp(head, layout::FILE_MAGIC.data() + 1, 7) == 0 && version >= 2) {
                return std::unexpected(io_error(
                    IoKind::InvalidData,
                    fmt::format(
                        "a single-file store of container version {}, written by a newer Marrowvine (this build "
                        "reads up to version {})",
                        version, layout::VERSION)));
            }
        }
    }
    // Notes describe damage that loading worked around. The problems collected further down weigh
    // more: they make compact refuse and keep refresh from taking its short path.
    std::vector<std::string> notes;
    struct Candidate {
        int slot;
        Header header;
    };
    std::vector<Candidate> candidates;
    std::uint64_t generation = 0;
    for (int slot = 0; slot < 2; ++slot) {
        std::array<std::uint8_t, 64> bytes{};
        if (auto r = file->read_at(bytes.data(), bytes.size(), layout::SLOT_OFFSET[slot]); !r) {
            return std::unexpected(r.error());
        }
        if (Header::is_empty(bytes)) continue;
        std::string reason;
        auto h = Header::decode(bytes, reason);
        if (!h) {
            notes.push_back(fmt::format("header slot {} is damaged ({})", slot, reason));
            continue;
        }
        // Counts a slot's generation even if its table later proves unusable and an older one is
        // loaded.
        generation = std::max(generation, h->generation);
        candidates.push_back({slot, *h});
    }
    // Two empty slots mean there is nothing to go on, and the load fails. A damaged slot leaves a
    // note instead, so the load continues and can still rebuild the names from the records.
    if (candidates.empty() && notes.empty()) return std::unexpected(invalid());
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.header.generation > b.header.generation; });

    // Assembled separately and moved into open as the last step, so a load that fails on the way
    // leaves the previous state as it was.
    Open next;
    next.phys_len = st->size;
    // A table is synced before a header slot points at it, so a slot pointing
    // past the end proves the file was longer: what it held there is lost.
    for (const Candidate& c : candidates) {
        const Header& h = c.header;
        // The first test guarantees that the subtraction cannot wrap, whereas adding position and
        // length could overflow. In a file of 9000 bytes, a table at 8000 with length 1500 is
        // reported, because only 1000 bytes follow its start.
        if (h.table_pos > st->size || h.table_len > st->size - h.table_pos)
            next.problems.push_back(
                fmt::format("header slot {} points at the table of generation {} at bytes {}..{}, past "
                            "the end of the file ({} bytes): the file was cut short",
                            c.slot, h.generation, h.table_pos, base::sat_add(h.table_pos, h.table_len), st->size));
    }
    bool loaded = false;
    // Candidates run from the newest generation to the oldest, and the first usable table ends the
    // loop. The record must be a table with the sequence number and length the slot names, and its
    // data must match the checksum before it is decoded.
    for (const Candidate& c : candidates) {
        const Header& h = c.header;
        std::string reason;
        auto hr = read_head(*file, h.table_pos, st->size);
        if (!hr) {
            reason = hr.error().display();
        } else if (hr->status != HeadStatus::Ok) {
            reason = "no valid record where the header points";
        } else if (hr->head.op.kind != OpKind::Table || hr->head.seq != h.table_seq ||
                   hr->head.total_len != h.table_len) {
            reason = "the record the header points at is not its table";
        } else {
            std::string data(hr->head.data_len, '\0');
            if (auto r = file->read_at(data.data(), data.size(), h.table_pos + hr->head.head_len); !r) {
                reason = r.error().display();
            } else if (base::crc32c::value(data) != hr->head.data_crc) {
                reason = "checksum mismatch";
            } else {
                auto tree = Tree::decode(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
                                         h.table_pos);
                if (!tree) {
                    reason = tree.error();
                } else {
                    next.tree = std::move(*tree);
                    // The table stands for everything before it, so scanning resumes right behind
                    // it. A table at 8192 with length 300 and sequence number 12 gives a scan from
                    // 8492 that expects number 13.
                    next.log_end = h.table_pos + h.table_len;
                    next.next_seq = h.table_seq + 1;
                    next.table_pos = h.table_pos;
                    next.table_len = h.table_len;
                    loaded = true;
                    break;
                }
            }
        }
        notes.push_back(
            fmt::format("the table of generation {} is damaged ({}); an older one and the records after it "
                        "were used",
                        h.generation, reason));
    }
    // Without a table the scan has to cover the whole log, from the first byte after the header
    // block and sequence number 1.
    if (!loaded) {
        notes.push_back("no usable table: the names were rebuilt from every record of the file");
        next.log_end = layout::HEADER_BLOCK;
        next.next_seq = 1;
        next.table_pos = layout::HEADER_BLOCK;
        next.table_len = 0;
        next.table_needed = true;
    }
    next.file = std::move(file);
    // Each load gets a fresh stamp, by which sync can tell that open was replaced while it was
    // waiting for the disk.
    next.load_stamp = EPOCH.fetch_add(1);
    next.dev = st->dev;
    next.ino = st->ino;
    next.durable = next.log_end;
    next.generation = generation;
    next.notes = std::move(notes);
    if (auto r = next.scan_from(next.log_end, next.next_seq); !r) return r;
    next.durable = next.log_end;
    // Loading the file again is no reopening: a failed sync keeps refusing
    // writes until the writer lock is taken anew.
    if (open && open->sync_failed) next.sync_failed = open->sync_failed;
    open = std::move(next);
    return {};
}

// Returns the descriptor that carries the lock, or an empty optional when flock did not grant it.
// The lock lasts as long as that descriptor stays open.
Io<std::optional<OwnedFd>> Container::os_lock() {
    for (int attempt = 0; attempt < layout::LOCK_ATTEMPTS; ++attempt) {
        auto fd = open_file(*ops_, path_, O_RDWR, 0);
        if (!fd) return std::unexpected(fd.error());
        auto before = stat_fd(*ops_, fd->get());
        if (!before) return std::unexpected(before.error());
        if (!ops_->flock(fd->get(), LOCK_EX | LOCK_NB)) return std::optional<OwnedFd>();
        auto now = stat_path(*ops_, path_);
        if (!now) return std::unexpected(now.error());
        // Between the open and the flock another process may have renamed a new file over path_.
        // The lock would then be on the replaced file and exclude nobody who opens the path now,
        // so the attempt starts over with a new descriptor.
        if (now->dev != before->dev || now->ino != before->ino) continue;
        return std::optional<OwnedFd>(std::move(*fd));
    }
    return std::unexpected(
        io_error(IoKind::Other, fmt::format("{}: the file kept changing while it was being locked", location_)));
}

Io<void> Container::write_sequence(const std::function<Io<void>(Open&)>& body, bool durable) {
    if (auto r = refresh(); !r) return r;
    if (!open) {
        if (auto r = create_file(); !r) return r;
        if (auto r = refresh(); !r) return r;
    }
    // Lives until the function returns, so a lock taken just for this call also covers the sync
    // and maybe_table.
    OwnedFd lock;
    if (!writer_held) {
        auto fd = os_lock();
        if (!fd) return std::unexpected(fd.error());
        if (!*fd)
            return std::unexpected(
                would_block(fmt::format("{} is in use by another process (it holds the writer lock)", location_)));
        lock = std::move(**fd);
        // Other processes may have written before the lock was granted, so the state must be
        // refreshed now. A backup share would make refresh return early and the body would run on
        // old data; the count is put back before the result is looked at.
        const std::uint64_t shares = std::exchange(backup_shares, 0);
        auto r = refresh();
        backup_shares = shares;
        if (!r) return r;
    }
    if (!open) return std::unexpected(io_error(IoKind::Other, fmt::format("{}: the file disappeared", location_)));
    if (auto r = open->prepare_write(location_); !r) return r;
    if (auto r = body(*open); !r) return r;
    if (durable) {
        if (auto r = open->make_durable(); !r) return r;
    }
    open->maybe_table();
    return {};
}

Io<void> Container::truncate_file(std::string_view name, std::uint64_t len) {
    // A writer cuts off what it could not make durable. After a failed sync that
    // cut must still get through, or the refused bytes stay in the file for the
    // next open to read: it runs on the state loaded afresh from the file (as
    // taking the writer lock again would), and the refusal of every other write
    // stays until then.
    std::optional<std::string> failed;
    if (open && open->sync_failed && writer_held) {
        // Must be cleared before load, which copies a set sync_failed into the state it builds and
        // would leave the cut refused.
        failed = std::exchange(open->sync_failed, std::nullopt);
        if (auto r = load(); !r) {
            open->sync_failed = failed;
            return r;
        }
    }
    auto cut = truncate_sequence(name, len);
    // A failure recorded during the cut itself is newer and is left in place.
    if (failed && open && !open->sync_failed) open->sync_failed = failed;
    return cut;
}

Io<void> Container::truncate_sequence(std::string_view name, std::uint64_t len) {
    return write_sequence(
        [&](Open& o) -> Io<void> {
            const Entry* e = o.tree.file(name);
            if (e == nullptr) return std::unexpected(not_found(name));
            // For a file of 100 bytes, a cut to 40 logs a truncate record, while 100 or 150 logs
            // nothing. The sequence is durable in either case, so make_durable still runs.
            if (len < e->length) return o.log(Op::truncate(std::string(name), len), {});
            return {};
        },
        true);
}

Io<void> Container::sync() {
    std::shared_ptr<SharedFile> file;
    std::uint64_t stamp = 0;
    std::uint64_t end = 0;
    {
        std::lock_guard lock(mutex);
        if (!open || open->durable >= open->log_end) return {};
        // Copied under the mutex so that the slow sync can run without it. The shared pointer
        // keeps the file open if open is replaced meanwhile, and end is fixed now because records
        // appended during the sync may not be covered by it.
        file = open->file;
        stamp = open->load_stamp;
        end = open->log_end;
    }
    auto r = file->sync_data();
    std::lock_guard lock(mutex);
    // The result belongs to the file that was synced. If open was loaded again in between, neither
    // the failure nor the new durable mark applies to it.
    if (open && open->load_stamp == stamp) {
        if (!r) {
            open->sync_failed = r.error().display();
        } else {
            // durable may have advanced past end while the mutex was free, and it must not move
            // backwards.
            open->durable = std::max(open->durable, end);
        }
    }
    return r;
}

void Container::remove_leftovers() {
    const std::string parent = parent_dir(path_);
    auto names = ops_->list_dir(parent);
    if (!names) return;
    std::string_view last = last_component(path_);
    // Has to be built the same way as the name in temp_path. For a store named "db",
    // "db.compact-1.tmp" matches and "db.old.tmp" is left alone.
    const std::string prefix = (last.empty() || last == "/" ? std::string("store") : lossy_text(last)) + ".";
    for (const std::string& n : *names) {
        if (!n.starts_with(prefix) || !n.ends_with(".tmp")) continue;
        std::string_view rest = std::string_view(n).substr(prefix.size());
        if (!rest.starts_with("compact-") && !rest.starts_with("create-")) continue;
        (void)ops_->unlink(parent == "." && path_.find('/') == std::string::npos ? n : parent + "/" + n);
    }
}

// Gives the file sizes before and after, or an empty optional when there is no store. Up to the
// rename a failure leaves the old file in place under path_.
Io<std::optional<Container::Sizes>> Container::compact() {
    if (auto r = refresh(); !r) return std::unexpected(r.error());
    if (!open) return std::optional<Sizes>();
    OwnedFd op_lock;
    if (!writer_held) {
        auto fd = os_lock();
        if (!fd) return std::unexpected(fd.error());
        if (!*fd) return std::unexpected(would_block(fmt::format("{} is in use by another process", location_)));
        op_lock = std::move(**fd);
        if (auto r = refresh(); !r) return std::unexpected(r.error());
    }
    if (!open) return std::optional<Sizes>();
    if (!open->problems.empty()) {
        return std::unexpected(
            io_error(IoKind::InvalidData,
                     fmt::format("the single-file store {} is damaged; repair it before compacting", location_)));
    }
    if (open->sync_failed) {
        return std::unexpected(unsynced(location_, *open->sync_failed));
    }
    const bool had_writer = writer_held;
    const std::uint64_t before = open->phys_len;
    const std::string tmp = temp_path("compact", EPOCH.fetch_add(1));
    auto fail = [&](IoError e) -> Io<std::optional<Sizes>> {
        (void)ops_->unlink(tmp);
        return std::unexpected(std::move(e));
    };
    auto fd = open_file(*ops_, tmp, O_RDWR | O_CREAT | O_EXCL, 0666);
    if (!fd) return std::unexpected(fd.error());
    auto file = fd->share();
    auto image = write_compacted(*file, open->file, open->tree, open->log_end);
    if (!image) return fail(image.error());
    OwnedFd new_lock;
    // The new file is locked before the rename, while it does not yet carry the store's name.
    // Locking it afterwards would leave a gap in which another process could take the writer lock.
    if (had_writer) {
        // A flock lock belongs to one open file description, so a second open gives the lock a
        // descriptor of its own that can move into held_lock apart from the one used for data.
        auto second = open_file(*ops_, tmp, O_RDWR, 0);
        if (!second) return fail(second.error());
        if (auto r = ops_->flock(second->get(), LOCK_EX | LOCK_NB); !r) return fail(os_error(r.error()));
        new_lock = std::move(*second);
    }
    // The rename swaps the files in one step, so whoever opens path_ gets either the old store or
    // the finished new one. Processes that still have the old file loaded notice the new inode
    // number in refresh.
    if (auto r = ops_->rename(tmp, path_); !r) return fail(os_error(r.error()));
    // The new file is in place: whatever fails now, the state and the writer
    // lock follow it, so this process never writes to or holds the replaced one.
    auto synced = sync_directory(*ops_, parent_dir(path_));
    auto st = stat_fd(*ops_, file->fd());
    if (st) {
        Open next = Open::from_compacted(std::move(file), std::move(*image));
        next.dev = st->dev;
        next.ino = st->ino;
        open = std::move(next);
    } else {
        open.reset();  // the next refresh loads the new file
    }
    if (new_lock.valid()) held_lock = std::move(new_lock);
    if (!synced) return std::unexpected(synced.error());
    if (!st) return std::unexpected(st.error());
    return std::optional<Sizes>(Sizes{before, open->phys_len});
}

Io<Compacted> write_compacted(const SharedFile& out, const std::shared_ptr<SharedFile>& old, const Tree& tree,
                              std::uint64_t old_log_end) {
    const std::string block = header_block();
    if (auto r = out.write_at(block.data(), block.size(), 0); !r) return std::unexpected(r.error());
    LogWriter w(out);
    for (const std::string& d : tree.dirs) {
        if (auto r = w.put(Op::directory(d), {}); !r) return std::unexpected(r.error());
    }
    std::string piece;
    for (const auto& [name, entry] : tree.files) {
        // The loop below writes nothing for an empty file, which would vanish from the new store
        // without this create record.
        if (entry.length == 0) {
            if (auto r = w.put(Op::create(name), {}); !r) return std::unexpected(r.error());
            continue;
        }
        const std::uint64_t bound = read_bound(entry.extents, std::max(old_log_end, layout::HEADER_BLOCK));
        ExtentReader reader(entry.extents, old, entry.length, bound);
        // Long contents are split into several append records, so only one piece is in memory at a
        // time. If the piece size were 1000, a file of 2500 bytes would give records at offsets 0,
        // 1000 and 2000, the last with 500 bytes.
        for (std::uint64_t off = 0; off < entry.length; off += layout::COMPACT_PIECE) {
            piece.resize(std::min(layout::COMPACT_PIECE, entry.length - off));
            if (auto r = reader.read_exact(piece.data(), piece.size()); !r) return std::unexpected(r.error());
            if (auto r = w.put(Op::append(name, off), piece); !r) return std::unexpected(r.error());
        }
    }
    const std::uint64_t table_pos = w.position();
    const std::uint64_t table_seq = w.next_seq();
    if (auto r = w.put(Op::table(), w.tree().encode()); !r) return std::unexpected(r.error());
    // The table must be on disk before a slot points at it. If the slot were written first, a
    // crash could leave a header naming a table that is not there, which load reports as a file
    // cut short.
    if (auto r = out.sync_all(); !r) return std::unexpected(r.error());
    const std::uint64_t table_len = w.position() - table_pos;
    // The new file starts again at generation 1, whatever the old store had reached, and only slot
    // 1 is filled.
    const auto slot = Header::encode(1, table_pos, table_len, table_seq);
    if (auto r = out.write_at(slot.data(), slot.size(), layout::SLOT_OFFSET[1]); !r) return std::unexpected(r.error());
    if (auto r = out.sync_all(); !r) return std::unexpected(r.error());
    return Compacted{std::move(w.tree()), w.position(), w.next_seq(), table_pos, table_len};
}

}  // namespace marrowvine::persist::single_file
