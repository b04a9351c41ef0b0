/*
 * Encodes the same stream of elements twice: KindPlanner turns it into segment plans, and
 * KindEmitter encodes it again and passes the bytes to a SegmentSink. Both passes need the same
 * kind, options and element order, because the emitter compares each chunk with its plan and fails
 * with changed() on a difference. In both, finish() must follow the last element, or the open
 * chunk is lost.
 */
#include "persist/encoder.hpp"

#include <algorithm>

namespace marrowvine::persist::encoder {

PersistError changed() {
    return PersistError::encode("a snapshot",
                                "the input changed while the snapshot was written (a chunk differs from its plan)");
}

KindPlanner::KindPlanner(std::uint8_t kind, value::Uuid graph_id, const snapshot::WriteOptions& options)
    : encoder_(kind, options.compress, options.chunk_bytes), builder_(kind, graph_id, options) {}

std::expected<void, PersistError> KindPlanner::vertex(std::string_view id, const std::vector<std::string_view>& labels,
                                                      const value::PropertyMap& properties) {
    auto r = encoder_.vertex(id, labels, &properties);
    if (!r) return std::unexpected(std::move(r.error()));
    added(std::move(*r), properties.size());
    return {};
}

std::expected<void, PersistError> KindPlanner::edge(std::string_view id, std::optional<std::string_view> label,
                                                    std::string_view out_id, std::string_view in_id,
                                                    const value::PropertyMap* properties) {
    auto r = encoder_.edge(id, label, out_id, in_id, properties);
    if (!r) return std::unexpected(std::move(r.error()));
    added(std::move(*r), properties ? properties->size() : 0);
    return {};
}

// The counters move before the chunk is closed, so its range takes in the element just added. If
// the third element closes the first chunk, closed() pushes the range 0 to 3 and the next chunk
// starts at 3.
void KindPlanner::added(std::optional<segment::EncodedChunk> chunk, std::uint64_t properties) {
    ++position_;
    ++elements_;
    properties_ += properties;
    if (chunk) closed(*chunk);
}

void KindPlanner::closed(const segment::EncodedChunk& chunk) {
    peak_chunk_bytes_ = std::max(peak_chunk_bytes_, encoder_.closed_chunk_bytes());
    // The builder returns a plan only when this push completes a segment; otherwise the segment
    // stays open.
    if (auto plan = builder_.push(chunk_start_, position_, chunk)) plans_.push_back(std::move(*plan));
    chunk_start_ = position_;
}

// The last chunk has to reach the builder before close(), or the final segment would be planned
// without it.
void KindPlanner::finish() {
    if (auto last = encoder_.finish()) closed(*last);
    if (auto plan = builder_.close()) plans_.push_back(std::move(*plan));
}

// The sink and the plans are held by reference and must outlive the emitter.
KindEmitter::KindEmitter(std::uint8_t kind, const snapshot::WriteOptions& options, SegmentSink& sink,
                         const std::vector<SegmentPlan>& plans)
    : encoder_(kind, options.compress, options.chunk_bytes), sink_(sink), plans_(plans) {}

std::expected<void, PersistError> KindEmitter::written(
    std::expected<std::optional<segment::EncodedChunk>, PersistError> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    if (*r) return write(**r);
    return {};
}

std::expected<void, PersistError> KindEmitter::vertex(std::string_view id, const std::vector<std::string_view>& labels,
                                                      const value::PropertyMap& properties) {
    return written(encoder_.vertex(id, labels, &properties));
}

std::expected<void, PersistError> KindEmitter::edge(std::string_view id, std::optional<std::string_view> label,
                                                    std::string_view out_id, std::string_view in_id,
                                                    const value::PropertyMap* properties) {
    return written(encoder_.edge(id, label, out_id, in_id, properties));
}

// Compares the chunk with its plan before the sink sees anything of it. A failure after begin()
// returns without end(), so a sink can be left with a begun segment.
std::expected<void, PersistError> KindEmitter::write(const segment::EncodedChunk& chunk) {
    if (plan_ >= plans_.size()) return std::unexpected(changed());
    const SegmentPlan& plan = plans_[plan_];
    if (chunk_ >= plan.chunks.size()) return std::unexpected(changed());
    const ChunkPlan& expected = plan.chunks[chunk_];
    // The planned length counts the chunk's head as well as its bytes, hence the added constant.
    if (chunk.crc != expected.entry.crc || segment::kChunkHeadBytes + chunk.bytes.size() != expected.length)
        return std::unexpected(changed());
    // The segment is begun by its first matching chunk, so a mismatch there starts no segment.
    if (!begun_) {
        if (auto r = sink_.begin(plan); !r) return r;
        if (auto r = sink_.put(plan.header); !r) return r;
        begun_ = true;
    }
    if (auto r = sink_.put(chunk.head); !r) return r;
    if (auto r = sink_.put(chunk.bytes); !r) return r;
    if (++chunk_ == plan.chunks.size()) {
        if (auto r = sink_.put(plan.footer); !r) return r;
        if (auto r = sink_.end(); !r) return r;
        ++plan_;
        chunk_ = 0;
        begun_ = false;
    }
    return {};
}

std::expected<void, PersistError> KindEmitter::finish() {
    if (auto last = encoder_.finish())
        if (auto r = write(*last); !r) return r;
    // Input that ended early leaves plan_ short, also in the middle of a segment, since plan_
    // moves only after a segment's last chunk. No elements and no plans is a success.
    if (plan_ != plans_.size()) return std::unexpected(changed());
    return {};
}

}  // namespace marrowvine::persist::encoder
