// A segment file verified while it is read as a stream: the header, then one
// chunk at a time, then the footer, so any segment is checked in bounded
// memory. Used where segments are verified from their files rather than held
// whole (store verification, merges).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "persist/manifest.hpp"
#include "persist/persist_error.hpp"
#include "persist/segment.hpp"
#include "persist/snapshot.hpp"

namespace marrowvine::persist::snapshot {

// What ends a stream read: a visitor's own error, a failing reader, or damage.
struct StreamFault {
    std::variant<PersistError, std::string, codec::DecodeError> fault;
    static StreamFault persist(PersistError e) { return StreamFault{std::move(e)}; }
    static StreamFault io(std::string e) { return StreamFault{std::move(e)}; }
    static StreamFault decode(std::string message, std::uint64_t position) {
        return StreamFault{codec::DecodeError::make(std::move(message), position)};
    }
};

// Counts and checksums every byte it reads from the source.
class SegmentStream {
 public:
    explicit SegmentStream(ByteSource& reader) : reader_(reader) {}
    // Replaces `buffer` with the next `n` bytes; fewer mean "{what} truncated".
    std::expected<void, StreamFault> read(std::uint64_t n, std::string& buffer, std::string_view what);
    std::uint64_t position() const noexcept { return position_; }
    std::uint32_t crc() const noexcept { return crc_; }

 private:
    ByteSource& reader_;
    std::uint64_t position_ = 0;
    std::uint32_t crc_ = 0;
};

// Called once per verified chunk, in file order; the chunk's bytes are reused
// by the next one.
using ChunkVisitor =
    std::function<std::expected<void, StreamFault>(const manifest::ChunkRow&, const segment::RawChunk&)>;

std::expected<void, PersistError> read_segment_stream(const manifest::Manifest& m, std::size_t index,
                                                      ByteSource& reader, const std::string& name,
                                                      const ChunkVisitor& visitor);
std::expected<void, PersistError> check_segment_stream(const manifest::Manifest& m, std::size_t index,
                                                       ByteSource& reader, const std::string& name);

}  // namespace marrowvine::persist::snapshot
