// Whole snapshots: the two-pass encoder over a graph, the packed single-stream
// file (.msnap) writer and reader, and the one loader that fills a graph from a
// snapshot stream. Layout in FORMAT.md.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graph/traversal_graph.hpp"
#include "persist/manifest.hpp"
#include "persist/persist_error.hpp"
#include "persist/segment.hpp"
#include "persist/segment_file.hpp"
#include "persist/write_options.hpp"

namespace marrowvine::persist::snapshot {

inline constexpr char kPackMagic[] = "MRVNPACK";
inline constexpr std::uint64_t kSectionLimit = 268435456;
inline constexpr std::uint8_t kSectionManifest = 1;
inline constexpr std::uint8_t kSectionSchema = 2;
inline constexpr std::uint8_t kSectionVertices = 3;
inline constexpr std::uint8_t kSectionEdges = 4;
inline constexpr std::uint8_t kSectionExtra = 5;

struct SnapshotInfo : manifest::SnapshotSummary {
    std::string note;
    static SnapshotInfo from_manifest(const manifest::Manifest& m);
    friend bool operator==(const SnapshotInfo&, const SnapshotInfo&) = default;
};

// What one write cost: the largest working memory of one chunk, the chunks encoded (planning
// and emitting each encode every chunk, so a whole write counts each twice) and the bytes of the
// sorted id lists (24 per element).
struct WriteStatistics {
    std::uint64_t peak_chunk_bytes = 0;
    std::uint64_t chunk_count = 0;
    std::uint64_t id_list_bytes = 0;
};

// Where written bytes go.
using ByteSink = std::function<std::expected<void, PersistError>(std::string_view)>;

// Forward-only byte source: fills a prefix of the buffer, 0 only at the end.
class ByteSource {
 public:
    virtual ~ByteSource() = default;
    virtual std::expected<std::size_t, std::string> read(char* buffer, std::size_t size) = 0;
    // How many bytes are left to read, when the source knows; none otherwise.
    virtual std::optional<std::uint64_t> remaining() const { return std::nullopt; }
};

class MemorySource : public ByteSource {
 public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    std::expected<std::size_t, std::string> read(char* buffer, std::size_t size) override;
    std::optional<std::uint64_t> remaining() const override { return bytes_.size() - pos_; }

 private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

// Reads a store file through its reader; at most `limit` bytes when one is given.
class StoreFileSource final : public ByteSource {
 public:
    explicit StoreFileSource(std::unique_ptr<dir::StoreReader> reader,
                             std::optional<std::uint64_t> limit = std::nullopt)
        : reader_(std::move(reader)), left_(limit) {}
    std::expected<std::size_t, std::string> read(char* buffer, std::size_t size) override;

 private:
    std::unique_ptr<dir::StoreReader> reader_;
    std::optional<std::uint64_t> left_;
};

// Reads a file through a 1 MiB buffer.
class FileSource : public ByteSource {
 public:
    static std::expected<std::unique_ptr<FileSource>, PersistError> open(const std::string& path);
    ~FileSource() override;
    std::expected<std::size_t, std::string> read(char* buffer, std::size_t size) override;
    std::optional<std::uint64_t> remaining() const override;

 private:
    int fd_ = -1;
};

struct LoadLimits {
    std::optional<std::uint64_t> memory_limit;
    std::size_t depth_limit = format::kReadDepthLimit;
};

// The name prefix of a named-extra-file section: uvar length, then the name.
std::string extra_file_prefix(std::string_view name);

// The schema text of a graph, and its parse.
std::string schema_text(const graph::TraversalGraph& graph);

// Writes a packed snapshot of the graph to the sink. The graph must not change
// during the call. `statistics`, when given, receives the write's statistics after a success.
std::expected<SnapshotInfo, PersistError> write_snapshot(const graph::TraversalGraph& graph, const ByteSink& sink,
                                                         const WriteOptions& options,
                                                         WriteStatistics* statistics = nullptr);
// Where a snapshot written as separate files goes: each segment file by name, its bytes put
// by `emit`, then "schema.json" and "manifest" whole.
struct SnapshotFileSink {
    std::function<std::expected<void, PersistError>(
        const std::string& name, const std::function<std::expected<void, PersistError>(const ByteSink&)>& emit)>
        segment;
    std::function<std::expected<void, PersistError>(const std::string& name, std::string_view bytes)> file;
};
// Writes a full snapshot of the graph as the files of a snapshot directory. The graph must not
// change during the call.
std::expected<SnapshotInfo, PersistError> write_snapshot_files(const graph::TraversalGraph& graph,
                                                               const WriteOptions& options,
                                                               const SnapshotFileSink& files);
// Saves to a file without ever destroying the file it replaces.
std::expected<SnapshotInfo, PersistError> save_file(const graph::TraversalGraph& graph, const std::string& path,
                                                    const WriteOptions& options);

// Fills an empty graph from a snapshot stream.
std::expected<void, PersistError> load_snapshot(std::unique_ptr<ByteSource> source, const LoadLimits& limits,
                                                graph::TraversalGraph& graph);
std::expected<void, PersistError> load_file(const std::string& path, const LoadLimits& limits,
                                            graph::TraversalGraph& graph);

// Decodes the chunks of one segment on up to min(chunks, processors) threads.
template <class Record>
using ChunkDecoder = codec::Decoded<std::vector<Record>> (*)(const segment::RawChunk&, std::size_t);
template <class Record>
codec::Decoded<std::vector<std::vector<Record>>> decode_chunks(const std::vector<segment::RawChunk>& chunks,
                                                               std::size_t limit, ChunkDecoder<Record> decoder,
                                                               std::size_t threads);

}  // namespace marrowvine::persist::snapshot
