/*
 * Appends records to the container log, writes tables of the whole tree, and rebuilds the open
 * state by scanning. Logging checks an operation against the tree, writes its record at log_end
 * and then applies it. Each head carries the offset below which everything was synced when it was
 * written; the scan uses this mark to tell damage to synced bytes from the remains of a power cut.
 * A table becomes current only when a header slot points at it, and new containers are laid out by
 * the same record writer.
 */
#include "persist/dir/container_log.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "base/byte_order.hpp"
#include "base/crc32c.hpp"
#include "base/saturating.hpp"
#include "persist/dir/container_format.hpp"

namespace marrowvine::persist::single_file {

// Source of load stamps; every fetch_add hands out a value not used before in this process.
std::atomic<std::uint64_t> EPOCH{0};

namespace {

// Small records go out in one write; the bytes are the same either way.
constexpr std::size_t JOIN_LIMIT = 1 << 20;

// Reads in pieces so that a large record needs little memory: 2.5 MiB of data takes reads of 1, 1
// and 0.5 MiB, with the checksum carried from one to the next.
Io<std::uint32_t> data_crc(const SharedFile& file, std::uint64_t off, std::uint64_t len) {
    std::string buf(static_cast<std::size_t>(std::min(len, layout::IO_PIECE)), '\0');
    std::uint32_t crc = 0;
    while (len > 0) {
        auto n = static_cast<std::size_t>(std::min<std::uint64_t>(len, buf.size()));
        if (auto r = file.read_at(buf.data(), n, off); !r) return std::unexpected(r.error());
        crc = base::crc32c::extend(crc, buf.data(), n);
        off += n;
        len -= n;
    }
    return crc;
}

// Whether the bytes after the last record are what a power cut leaves of
// unsynced records: zeros, or zeros around pieces that begin where a record
// write began (with the marker, or as much of it as arrived). Anything else
// there is damage.
Io<bool> torn_tail(const SharedFile& file, std::uint64_t off, std::uint64_t end) {
    std::string buf;
    while (off < end) {
        auto n = static_cast<std::size_t>(std::min(end - off, layout::IO_PIECE));
        buf.resize(n);
        if (auto r = file.read_at(buf.data(), n, off); !r) return std::unexpected(r.error());
        auto first = std::find_if(buf.begin(), buf.end(), [](char c) { return c != 0; });
        if (first == buf.end()) {
            off += n;
            continue;
        }
        char start[4] = {};
        // The four bytes are read again from the file because the marker may run past the end of
        // this piece.
        const std::uint64_t at = off + static_cast<std::uint64_t>(first - buf.begin());
        const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(4, end - at));
        if (auto r = file.read_at(start, k, at); !r) return std::unexpected(r.error());
        // Comparing stops at the first zero, so "MS" followed by zeros passes as a marker that
        // arrived in part, while "MSX" is damage. Only the first non-zero spot is judged.
        for (std::size_t i = 0; i < k && start[i] != 0; ++i) {
            if (start[i] != layout::RECORD_MARKER[i]) return false;
        }
        return true;
    }
    return true;
}

// Writes a head and its data back to back.
Io<void> put_record(const SharedFile& file, std::uint64_t at, const std::string& head, std::string_view data) {
    if (!data.empty() && data.size() <= JOIN_LIMIT) {
        std::string joined;
        joined.reserve(head.size() + data.size());
        joined += head;
        joined += data;
        return file.write_at(joined.data(), joined.size(), at);
    }
    if (auto r = file.write_at(head.data(), head.size(), at); !r) return r;
    if (data.empty()) return {};
    return file.write_at(data.data(), data.size(), at + head.size());
}

}  // namespace

IoError unsynced(std::string_view location, std::string_view reason) {
    return io_error(IoKind::Other, fmt::format("the single-file store {} could not be synced ({}); it takes no more "
                                               "writes until it is opened again",
                                               location, reason));
}

// Both slots lie inside this block and start as zeros, so it names no table until a slot is
// written.
std::string header_block() {
    std::string block(layout::HEADER_BLOCK, '\0');
    std::memcpy(block.data(), layout::FILE_MAGIC.data(), 8);
    base::le::store_u64(block.data() + 8, layout::VERSION);
    return block;
}

Io<std::uint64_t> Open::write_record(const Op& op, std::string_view data) {
    // The head stores `durable` as it stands before this record, so a record never vouches for
    // itself, only for bytes below that offset.
    const std::string head = encode_head(next_seq, durable, op, data.size(), base::crc32c::value(data));
    const std::uint64_t at = log_end;
    // On failure the file is cut back to the old end, while log_end and next_seq stay as they
    // were. The next record reuses both.
    if (auto r = put_record(*file, at, head, data); !r) {
        (void)file->set_len(at);
        return std::unexpected(r.error());
    }
    const std::uint64_t total = head.size() + data.size();
    log_end += total;
    phys_len = std::max(phys_len, log_end);
    ++next_seq;
    since_table += total;
    // Answers where the data begins: a 64-byte head at 20000 gives 20064, and 100 bytes of data
    // move log_end to 20164.
    return at + head.size();
}

// Costs no system call when nothing was logged since the last sync.
Io<void> Open::make_durable() {
    if (durable >= log_end) return {};
    if (auto r = file->sync_data(); !r) {
        // Remembered for good, because after a failed sync the kernel may drop the unwritten pages
        // and let a later sync succeed without them. prepare_write refuses further changes from
        // here on.
        sync_failed = r.error().display();
        return r;
    }
    durable = log_end;
    return {};
}

Io<void> Open::write_table() {
    const std::string bytes = tree.encode();
    const std::uint64_t pos = log_end;
    const std::uint64_t seq = next_seq;
    if (auto r = write_record(Op::table(), bytes); !r) return std::unexpected(r.error());
    // The record must be on disk before a slot names it; otherwise a power cut could leave a slot
    // pointing at bytes that never arrived.
    if (auto r = make_durable(); !r) return r;
    const std::uint64_t gen = generation + 1;
    const auto slot = Header::encode(gen, pos, log_end - pos, seq);
    // Generations alternate between the slots: 2 goes to offset 4096 and 3 to 8192. A torn slot
    // write therefore leaves the slot of the previous generation whole.
    if (auto r = file->write_at(slot.data(), slot.size(), layout::SLOT_OFFSET[gen % 2]); !r) return r;
    if (auto r = file->sync_data(); !r) {
        sync_failed = r.error().display();
        return r;
    }
    // Taken over only after the second sync. If a step fails earlier, the fields still describe
    // the previous table, and the new record is just one more in the log.
    generation = gen;
    table_pos = pos;
    table_len = log_end - pos;
    since_table = 0;
    return {};
}

Io<void> Open::log(const Op& op, std::string_view data) {
    // Checked before writing, so an operation the tree rejects leaves no record behind.
    if (auto r = tree.check(op); !r) return r;
    auto pos = write_record(op, data);
    if (!pos) return std::unexpected(pos.error());
    (void)tree.apply(op, *pos, data.size());
    return {};
}

Io<void> Open::prepare_write(std::string_view location) {
    if (!problems.empty()) {
        return std::unexpected(io_error(
            IoKind::InvalidData,
            fmt::format("the single-file store {} is damaged ({}); it is read-only: open it (maintenance mode) and "
                        "repair it into a new store",
                        location, fmt::join(problems, "; "))));
    }
    if (sync_failed) {
        return std::unexpected(unsynced(location, *sync_failed));
    }
    // Bytes behind log_end are what the scan rejected. They are cut off and the cut is synced
    // before new records go there; otherwise the rest of an old tail could follow a shorter new
    // record and confuse a later scan.
    if (log_end < phys_len) {
        if (auto r = file->set_len(log_end); !r) return r;
        if (auto r = file->sync_all(); !r) return r;
        phys_len = log_end;
        tail_len = 0;
    }
    // The notes tell of damaged table copies, which a fresh table makes obsolete.
    if (table_needed) {
        if (auto r = write_table(); !r) return r;
        table_needed = false;
        notes.clear();
    }
    return {};
}

void Open::maybe_table() {
    // With a last table of 3 MiB the next is due after 48 MiB; with one of 100 KiB the 16 MiB
    // minimum applies. The cost of tables thus stays small beside the log.
    if (since_table < std::max(layout::TABLE_MIN_BYTES, base::sat_mul(layout::TABLE_FACTOR, table_len))) return;
    // Only a warning, since the records themselves are already logged. since_table is not reset,
    // so a later call tries again, but a failed sync still blocks further writes.
    if (auto r = write_table(); !r) {
        warn(fmt::format("writing the table of a single-file store failed: {}", r.error().display()));
    }
}

// Replays records from `start`, where `n` is the sequence number expected next. It stops at a torn
// tail, and steps over damage to synced bytes after noting it. Findings go to `problems`, which
// make the store read-only, or to `notes`, which do not.
Io<void> Open::scan_from(const std::uint64_t start, std::uint64_t n) {
    const std::uint64_t end = phys_len;
    std::uint64_t p = start;
    // The last valid record after the first fault, found once per scan.
    struct {
        bool walked = false;
        bool found = false;
        std::uint64_t off = 0;
        std::uint64_t durable = 0;
    } last;
    // Follows heads only, without checking data, to find the last readable record and its durable
    // mark. It runs once per scan, as later faults can use the same answer.
    auto walk = [&](std::uint64_t from) -> Io<void> {
        if (last.walked) return {};
        last.walked = true;
        std::uint64_t q = from;
        while (q < end) {
            auto h = read_head(*file, q, end);
            if (!h) return std::unexpected(h.error());
            if (h->status == HeadStatus::Ok) {
                last.found = true;
                last.off = q;
                last.durable = h->head.durable;
                q += h->head.total_len;
                continue;
            }
            if (h->status != HeadStatus::NotRecord) break;
            auto next = resync(*file, q + 1, end);
            if (!next) return std::unexpected(next.error());
            if (!*next) break;
            q = **next;
        }
        return {};
    };
    auto has_later = [&](std::uint64_t at) { return last.found && last.off > at; };
    // Marks advance from one record end to another, so a mark above a record's start covers all of
    // it. For a fault at 20000, a later mark of 25000 proves damage; a mark of exactly 20000
    // proves nothing, and the fault counts as torn.
    auto covered = [&](std::uint64_t at) { return has_later(at) && last.durable > at; };

    while (p < end) {
        auto hr = read_head(*file, p, end);
        if (!hr) return std::unexpected(hr.error());
        if (hr->status == HeadStatus::Short || hr->status == HeadStatus::BeyondEnd) {
            // A torn tail, unless a later record vouches that these bytes had been
            // synced (a damaged length field makes a sound record look cut off).
            auto q = resync(*file, p + 1, end);
            if (!q) return std::unexpected(q.error());
            // No valid record follows, so nothing can vouch for these bytes and the log ends here.
            if (!*q) break;
            if (auto w = walk(**q); !w) return w;
            if (!covered(p)) break;
            problems.push_back(fmt::format("bytes {}..{} are not readable records", p, **q));
            p = **q;
            continue;
        }
        if (hr->status == HeadStatus::Ok && hr->head.seq >= n) {
            const RecordHead& h = hr->head;
            // Expecting 7 and finding 10 reports records 7..9 as missing; the scan then goes on
            // from 10.
            if (h.seq > n)
                problems.push_back(fmt::format("records {}..{} are missing before offset {}", n, h.seq - 1, p));
            bool good = true;
            if (h.data_len > 0) {
                auto c = data_crc(*file, p + h.head_len, h.data_len);
                if (!c) return std::unexpected(c.error());
                good = *c == h.data_crc;
            }
            bool stop = false;
            if (good) {
                if (auto note = tree.apply(h.op, p + h.head_len, h.data_len)) problems.push_back(std::move(*note));
            } else {
                if (auto w = walk(p + h.total_len); !w) return w;
                const bool cov = covered(p);
                switch (h.op.kind) {
                    case OpKind::Append:
                        // Unless a later record vouches that it was synced, bad data is a
                        // torn tail: applying it would show bytes nobody wrote.
                        if (cov) {
                            problems.push_back(fmt::format("record {} at offset {} ({}): its data fails its checksum",
                                                           h.seq, p, op_text(h.op)));
                            (void)tree.apply(h.op, p + h.head_len, h.data_len);
                        } else {
                            stop = true;
                        }
                        break;
                    case OpKind::Table:
                        if (cov) {
                            notes.push_back(fmt::format(
                                "the table record {} at offset {} is damaged (a redundant copy; nothing is lost)",
                                h.seq, p));
                        } else {
                            stop = true;
                        }
                        break;
                    // Unlike a covered append, these operations are not applied when their data is
                    // bad. The scan still moves past the record and expects the next number.
                    default:
                        if (cov) {
                            problems.push_back(
                                fmt::format("record {} at offset {} ({}): it fails its checksum and was skipped", h.seq,
                                            p, op_text(h.op)));
                        } else {
                            stop = true;
                        }
                        break;
                }
            }
            if (stop) break;
            p += h.total_len;
            n = h.seq + 1;
            continue;
        }
        // Reached for bytes that are no record and for a valid record with a number below `n`,
        // which has no place at this point of the log.
        auto q = resync(*file, p + 1, end);
        if (!q) return std::unexpected(q.error());
        if (*q) {
            if (auto w = walk(**q); !w) return w;
            if (!covered(p)) break;
            problems.push_back(fmt::format("bytes {}..{} are not readable records", p, **q));
            p = **q;
            continue;
        }
        auto torn = torn_tail(*file, p, end);
        if (!torn) return std::unexpected(torn.error());
        if (!*torn) problems.push_back(fmt::format("bytes {}..{} at the end of the file are not records", p, end));
        break;
    }
    // The replayed bytes count towards the next table, as if they had just been logged.
    since_table += p - start;
    log_end = p;
    next_seq = n;
    tail_len = end - p;
    return {};
}

// The image must already be synced, since everything up to its end is declared durable here.
// Generation 1 makes the next table use slot 0.
Open Open::from_compacted(std::shared_ptr<SharedFile> file, Compacted image) {
    Open o;
    o.file = std::move(file);
    o.load_stamp = EPOCH.fetch_add(1);
    o.phys_len = o.log_end = o.durable = image.log_end;
    o.next_seq = image.next_seq;
    o.tree = std::move(image.tree);
    o.generation = 1;
    o.table_pos = image.table_pos;
    o.table_len = image.table_len;
    return o;
}

Io<std::optional<std::uint64_t>> resync(const SharedFile& file, std::uint64_t from, std::uint64_t end) {
    std::string buf;
    std::uint64_t w = from;
    while (w < end) {
        auto n = static_cast<std::size_t>(std::min(end - w, layout::IO_PIECE));
        buf.resize(n);
        if (auto r = file.read_at(buf.data(), n, w); !r) return std::unexpected(r.error());
        std::string_view view(buf);
        for (std::size_t i = view.find(layout::RECORD_MARKER); i != std::string_view::npos;
             i = view.find(layout::RECORD_MARKER, i + 1)) {
            auto h = read_head(file, w + i, end);
            if (!h) return std::unexpected(h.error());
            // The marker may also occur by chance inside data, so a hit counts only when a valid
            // head starts there.
            if (h->status == HeadStatus::Ok) return std::optional<std::uint64_t>(w + i);
        }
        if (w + n >= end) break;
        // Pieces overlap by three bytes, so a four-byte marker across a border is found whole in
        // the next piece.
        w += n - 3;
    }
    return std::optional<std::uint64_t>();
}

// One sync at the end covers block, table and slot, so the file is a usable container only after
// this succeeds. The table is record 1, and generation 1 belongs in slot 1.
Io<void> write_empty(const SharedFile& file) {
    const std::string block = header_block();
    if (auto r = file.write_at(block.data(), block.size(), 0); !r) return r;
    const std::string tree = Tree{}.encode();
    const std::string head = encode_head(1, 0, Op::table(), tree.size(), base::crc32c::value(tree));
    if (auto r = put_record(file, layout::HEADER_BLOCK, head, tree); !r) return r;
    const auto slot = Header::encode(1, layout::HEADER_BLOCK, head.size() + tree.size(), 1);
    if (auto r = file.write_at(slot.data(), slot.size(), layout::SLOT_OFFSET[1]); !r) return r;
    return file.sync_all();
}

LogWriter::LogWriter(const SharedFile& file) : file_(file), pos_(layout::HEADER_BLOCK) {}

// Does not sync, and writes a durable mark of 0, so these records vouch for nothing. Operations
// are not checked first: the caller must pass them in an order the tree accepts. The tree gathered
// here holds the offsets in the new file.
Io<void> LogWriter::put(const Op& op, std::string_view data) {
    const std::string head = encode_head(seq_, 0, op, data.size(), base::crc32c::value(data));
    if (auto r = put_record(file_, pos_, head, data); !r) return r;
    const std::uint64_t data_pos = pos_ + head.size();
    pos_ += head.size() + data.size();
    ++seq_;
    (void)tree_.apply(op, data_pos, data.size());
    return {};
}

}  // namespace marrowvine::persist::single_file
