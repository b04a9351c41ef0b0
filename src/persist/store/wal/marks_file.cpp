/*
 * Stores marks as a plain run of checksummed frames and reads them back, from the marks file or
 * from the WAL's own records. Decoding the file is all or nothing, so one bad frame yields nullopt
 * and callers can turn to the WAL scan. That scan instead keeps whatever it can read and reports
 * no errors.
 */
#include "persist/store/wal/marks_file.hpp"

#include "base/byte_order.hpp"
#include "base/crc32c.hpp"
#include "persist/journal/journal_reader.hpp"
#include "persist/journal/wal.hpp"
#include "persist/store/core/layout_names.hpp"
#include "persist/store/core/store_error.hpp"
#include "persist/store/wal/segments.hpp"

namespace marrowvine::persist::store::wal {

using journal::JournalReader;

// A frame is the payload length, the payload's CRC and the payload, with both numbers as
// little-endian u32. A 20-byte payload therefore makes a frame of 28 bytes. decode_marks reads the
// same layout, so the two must change together.
std::string mark_frame(const graph::Mark& mark) {
    const std::string payload = persist::wal::encode_mark(mark);
    std::string out;
    base::le::append_u32(out, static_cast<std::uint32_t>(payload.size()));
    base::le::append_u32(out, base::crc32c::value(payload));
    out += payload;
    return out;
}

std::string marks_bytes(const std::vector<graph::Mark>& marks) {
    std::string out;
    for (const auto& m : marks) out += mark_frame(m);
    return out;
}

// Adds one frame without rewriting the earlier ones. If only part of it reaches the file,
// decode_marks refuses the whole file the next time it is read.
store::Result<void> append_mark(const store::DirPath& root, const graph::Mark& mark) {
    auto a = root.dir().append(root.join(store::kMarksFile).rel(), mark_frame(mark));
    if (!a) return std::unexpected(store::io_error("writing the marks file", a.error()));
    return {};
}

store::Result<void> write_marks(const store::DirPath& root, const std::vector<graph::Mark>& marks) {
    return store::write_atomic(root, store::kMarksFile, marks_bytes(marks));
}

// A failed read and a file that doesn't decode both give nullopt, while a file without frames
// gives an empty list.
std::optional<std::vector<graph::Mark>> read_marks(const store::DirPath& root) {
    auto bytes = root.dir().read(root.join(store::kMarksFile).rel(), kMarksReadLimit);
    if (!bytes) return std::nullopt;
    return decode_marks(*bytes);
}

std::optional<std::vector<graph::Mark>> decode_marks(std::string_view bytes) {
    std::vector<graph::Mark> marks;
    std::size_t at = 0;
    while (at < bytes.size()) {
        // With one whole frame of 28 bytes and 5 stray bytes after it, at is 28 and 5 bytes
        // remain, too few for a frame head, so even the first mark is given up.
        if (bytes.size() - at < kMarkFrameHeadBytes) return std::nullopt;
        const std::uint32_t len = base::le::load_u32(bytes.data() + at);
        const std::uint32_t crc = base::le::load_u32(bytes.data() + at + 4);
        at += kMarkFrameHeadBytes;
        // Comparing len with the bytes that remain avoids the sum at + len, which could overflow
        // where size_t has 32 bits.
        if (bytes.size() - at < len) return std::nullopt;
        const std::string_view payload = bytes.substr(at, len);
        if (base::crc32c::value(payload) != crc) return std::nullopt;
        auto mark =
            persist::wal::decode_mark(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
        if (!mark) return std::nullopt;
        // A payload with bytes after the name is refused by decode_mark's own end check.
        marks.push_back(std::move(*mark));
        at += len;
    }
    return marks;
}

std::vector<graph::Mark> scan_marks(const std::vector<store::DirPath>& segments, std::uint64_t value_depth) {
    std::vector<graph::Mark> marks;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        auto source = open_segment_reader(segments[i], std::nullopt);
        // A segment that can't be opened, or whose header can't be read, is passed over and the
        // scan goes on with the next one.
        if (!source) continue;
        auto reader = JournalReader::open(std::move(*source), i, value_depth);
        if (!reader) continue;
        while (true) {
            auto rec = reader->next_record();
            // A read error and the end of the records are treated alike: marks found so far stay,
            // and the scan moves to the next segment. The result can therefore be incomplete
            // without the caller being told.
            if (!rec || !*rec) break;
            if (auto* m = std::get_if<graph::Mark>(&(*rec)->record)) marks.push_back(*m);
        }
    }
    return marks;
}

}  // namespace marrowvine::persist::store::wal
