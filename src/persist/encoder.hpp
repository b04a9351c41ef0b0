// Planning and emitting one element kind from a stream of elements rather than
// from a graph: merges feed the elements of an older snapshot combined with
// later changes, in id order, once to plan every segment and once more to
// write the planned bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "persist/segment.hpp"
#include "persist/segment_file.hpp"
#include "persist/write_options.hpp"

namespace marrowvine::persist::encoder {

// "the input changed while the snapshot was written (a chunk differs from its plan)".
PersistError changed();

// What a merge feeds its elements to, one kind at a time, in id order.
class ElementSink {
 public:
    virtual ~ElementSink() = default;
    virtual std::expected<void, PersistError> vertex(std::string_view id, const std::vector<std::string_view>& labels,
                                                     const value::PropertyMap& properties) = 0;
    virtual std::expected<void, PersistError> edge(std::string_view id, std::optional<std::string_view> label,
                                                   std::string_view out_id, std::string_view in_id,
                                                   const value::PropertyMap* properties) = 0;
};

// Where emitted segment files go.
class SegmentSink {
 public:
    virtual ~SegmentSink() = default;
    virtual std::expected<void, PersistError> begin(const SegmentPlan& plan) = 0;
    virtual std::expected<void, PersistError> put(std::string_view bytes) = 0;
    virtual std::expected<void, PersistError> end() = 0;
};

class KindPlanner final : public ElementSink {
 public:
    KindPlanner(std::uint8_t kind, value::Uuid graph_id, const snapshot::WriteOptions& options);
    std::expected<void, PersistError> vertex(std::string_view id, const std::vector<std::string_view>& labels,
                                             const value::PropertyMap& properties) override;
    std::expected<void, PersistError> edge(std::string_view id, std::optional<std::string_view> label,
                                           std::string_view out_id, std::string_view in_id,
                                           const value::PropertyMap* properties) override;
    void added(std::optional<segment::EncodedChunk> chunk, std::uint64_t properties);
    void closed(const segment::EncodedChunk& chunk);
    // After the last element: plans the open chunk and the open segment.
    void finish();

    const std::vector<SegmentPlan>& plans() const noexcept { return plans_; }
    std::vector<SegmentPlan> take_plans() { return std::move(plans_); }
    std::uint64_t elements() const noexcept { return elements_; }
    std::uint64_t properties() const noexcept { return properties_; }
    // The largest working-memory estimate of one chunk planned so far.
    std::uint64_t peak_chunk_bytes() const noexcept { return peak_chunk_bytes_; }

 private:
    segment::ChunkEncoder encoder_;
    SegmentBuilder builder_;
    std::vector<SegmentPlan> plans_;
    std::uint64_t position_ = 0;
    std::uint64_t chunk_start_ = 0;
    std::uint64_t elements_ = 0;
    std::uint64_t properties_ = 0;
    std::uint64_t peak_chunk_bytes_ = 0;
};

class KindEmitter final : public ElementSink {
 public:
    KindEmitter(std::uint8_t kind, const snapshot::WriteOptions& options, SegmentSink& sink,
                const std::vector<SegmentPlan>& plans);
    std::expected<void, PersistError> vertex(std::string_view id, const std::vector<std::string_view>& labels,
                                             const value::PropertyMap& properties) override;
    std::expected<void, PersistError> edge(std::string_view id, std::optional<std::string_view> label,
                                           std::string_view out_id, std::string_view in_id,
                                           const value::PropertyMap* properties) override;
    std::expected<void, PersistError> write(const segment::EncodedChunk& chunk);
    // After the last element: writes the open chunk and fails unless every plan was written.
    std::expected<void, PersistError> finish();

 private:
    std::expected<void, PersistError> written(std::expected<std::optional<segment::EncodedChunk>, PersistError> r);

    segment::ChunkEncoder encoder_;
    SegmentSink& sink_;
    const std::vector<SegmentPlan>& plans_;
    std::size_t plan_ = 0;
    std::size_t chunk_ = 0;
    bool begun_ = false;
};

}  // namespace marrowvine::persist::encoder
