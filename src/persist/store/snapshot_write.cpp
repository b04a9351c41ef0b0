/*
 * Writes one snapshot of the graph as a directory that gets its final name once its files are
 * complete. The snapshot writer hands its packed stream piece by piece to DirSink, a state machine
 * that walks header, section heads, bodies and trailer and gives each section a file of its own.
 * The manifest section must come before the segments, because its decoded rows supply their file
 * names. Around that, the directory is built under a temporary name, synced and renamed.
 */
#include "persist/store/snapshot_write.hpp"

#include <fmt/format.h>

#include "persist/store/bytes.hpp"
#include "persist/store/store_error.hpp"

namespace marrowvine::persist::store {

namespace {

constexpr std::size_t kPackHeaderBytes = 16;
// One kind byte, then the body length as eight little-endian bytes.
constexpr std::size_t kSectionHeadBytes = 9;
constexpr std::size_t kTrailerBytes = 4;

// Splits a packed snapshot stream, as the encoder emits it, into the files of a
// snapshot directory.
class DirSink {
 public:
  explicit DirSink(DirPath dir) : dir_(std::move(dir)) {}

  // Takes pieces cut at any position. If the 16-byte header arrives as 10 and then 20 bytes, the
  // second call uses 6 to finish it, 9 for a section head, and the last 5 go to that section's
  // body if it is that long.
  Result<void> put(std::string_view bytes) {
    while (!bytes.empty()) {
      if (state_ == State::Header || state_ == State::SectionHead || state_ == State::Trailer) {
        const std::size_t want = need_ - head_.size();
        const std::size_t n = std::min(want, bytes.size());
        head_.append(bytes.substr(0, n));
        bytes.remove_prefix(n);
        if (head_.size() < need_) continue;
        if (auto r = head_done(); !r) return r;
        continue;
      }
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, bytes.size()));
      if (auto r = body(bytes.substr(0, n)); !r) return r;
      bytes.remove_prefix(n);
      left_ -= n;
      if (left_ == 0)
        if (auto r = body_done(); !r) return r;
    }
    return {};
  }

  bool complete() const { return state_ == State::Done; }

 private:
  enum class State : std::uint8_t { Header, SectionHead, Body, Trailer, Done };

  static std::uint64_t le(std::string_view b, std::size_t at, int width) {
    std::uint64_t v = 0;
    // Goes from the highest byte down: bytes 02 01 with width 2 give 1, then 1 * 256 + 2 = 258.
    // The cast to an unsigned byte keeps a char of 0x80 or more from sign-extending into the upper
    // bits.
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + static_cast<std::size_t>(i)]);
    return v;
  }

  PersistError io(const dir::IoError& e) { return io_error("writing a snapshot file", e); }

  Result<void> head_done() {
    switch (state_) {
      case State::Header:
        sections_left_ = le(head_, 12, 4);
        next_head();
        return {};
      case State::SectionHead: {
        kind_ = static_cast<std::uint8_t>(head_[0]);
        left_ = le(head_, 1, 8);
        head_.clear();
        if (auto r = open_section(); !r) return r;
        state_ = State::Body;
        // An empty section still gets its file, synced and closed here without waiting for body
        // bytes.
        if (left_ == 0) return body_done();
        return {};
      }
      case State::Trailer:
        state_ = State::Done;
        return {};
      default:
        return {};
    }
  }

  void next_head() {
    head_.clear();
    if (sections_left_ == 0) {
      state_ = State::Trailer;
      need_ = kTrailerBytes;
    } else {
      --sections_left_;
      state_ = State::SectionHead;
      need_ = kSectionHeadBytes;
    }
  }

  Result<void> open_section() {
    std::string name;
    if (kind_ == snapshot::kSectionManifest) {
      manifest_bytes_.clear();
      name = kManifestFile;
    } else if (kind_ == snapshot::kSectionSchema) {
      name = kSchemaFile;
    } else {
      // Any kind besides manifest and schema counts as a segment; the nth one takes the file name
      // of the nth manifest row. Before the manifest is decoded there are no names, so that fails
      // too.
      if (!rows_ || next_row_ >= rows_->segments.size())
        return std::unexpected(PersistError::other("the snapshot stream holds more segments than its manifest names"));
      name = rows_->segments[next_row_++].file;
    }
    auto f = dir_.dir().create(dir_.join(name).rel(), true);
    if (!f) return std::unexpected(io(f.error()));
    file_ = std::move(*f);
    return {};
  }

  Result<void> body(std::string_view bytes) {
    if (kind_ == snapshot::kSectionManifest) manifest_bytes_.append(bytes);
    if (auto w = file_->write_all(bytes); !w) return std::unexpected(io(w.error()));
    return {};
  }

  Result<void> body_done() {
    if (auto f = file_->flush(); !f) return std::unexpected(io(f.error()));
    if (auto s = file_->sync(); !s) return std::unexpected(io(s.error()));
    file_.reset();
    if (kind_ == snapshot::kSectionManifest) {
      auto m = manifest::Manifest::decode(bytes_of(manifest_bytes_));
      if (!m) return std::unexpected(m.error().at(kManifestFile));
      rows_ = std::move(*m);
    }
    next_head();
    return {};
  }

  DirPath dir_;
  State state_ = State::Header;
  std::size_t need_ = kPackHeaderBytes;
  std::string head_;
  std::uint64_t sections_left_ = 0;
  std::uint8_t kind_ = 0;
  std::uint64_t left_ = 0;
  std::unique_ptr<dir::StoreFile> file_;
  std::string manifest_bytes_;
  std::optional<manifest::Manifest> rows_;
  std::size_t next_row_ = 0;
};

}  // namespace

Result<SnapshotInfo> write_snapshot_dir(const DirPath& store, const graph::TraversalGraph& graph,
                                        std::uint64_t commit_seq, const snapshot::WriteOptions& options) {
  const DirPath snaps = store.join(kSnapshotsDir);
  const DirPath tmp = snaps.join(std::string(kTmpSnapshotPrefix) + seq_name(commit_seq));
  const DirPath final_dir = snaps.join(seq_name(commit_seq));
  auto remove_tmp_dir = [&] { (void)store.dir().remove_tree(tmp.rel()); };
  // An interrupted earlier attempt at this commit may have left files under the same temporary
  // name, which must not mix with the new ones.
  if (auto r = store.dir().remove_tree(tmp.rel()); !r)
    return std::unexpected(io_error("writing a snapshot file", r.error()));
  if (auto c = store.dir().create_dir_all(tmp.rel()); !c)
    return std::unexpected(io_error("writing a snapshot file", c.error()));
  DirSink sink(tmp);
  auto info = snapshot::write_snapshot(graph, [&](std::string_view b) -> std::expected<void, PersistError> {
    return sink.put(b);
  }, options);
  if (!info) {
    remove_tmp_dir();
    return std::unexpected(info.error());
  }
  if (!sink.complete()) {
    remove_tmp_dir();
    return std::unexpected(PersistError::other("the snapshot stream ended early"));
  }
  // The directory's entries are synced before the rename, so the final name does not become
  // durable ahead of them.
  if (auto s = sync_dir(tmp); !s) {
    remove_tmp_dir();
    return std::unexpected(s.error());
  }
  if (auto r = store.dir().rename(tmp.rel(), final_dir.rel()); !r) {
    remove_tmp_dir();
    return std::unexpected(io_error("writing a snapshot file", r.error()));
  }
  // From here the snapshot has its final name: a failing sync returns an error but leaves the
  // directory in place.
  if (auto s = sync_dir(snaps); !s) return std::unexpected(s.error());
  return std::move(*info);
}

}  // namespace marrowvine::persist::store
