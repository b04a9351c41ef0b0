// Salvage in two phases. The scan reads every file once in a fixed order and
// records each damaged item; the second phase works out lost commits, picks
// donors, rebuilds the state from the newest readable snapshot (damaged schema,
// definitions and chunk ranges from older snapshots plus the WAL), replays the
// WAL on top and rebuilds a lost identity.
#include "persist/store/salvage.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <type_traits>

#include <fmt/format.h>

#include "base/saturating.hpp"
#include "graph/replay.hpp"
#include "persist/codec.hpp"
#include "persist/definitions.hpp"
#include "persist/journal/journal_format.hpp"
#include "persist/journal/segments.hpp"
#include "persist/journal/wal.hpp"
#include "persist/manifest.hpp"
#include "persist/segment.hpp"
#include "persist/store/bytes.hpp"
#include "persist/store/checkpoint.hpp"
#include "persist/store/loading.hpp"
#include "persist/store/snapshot_dirs.hpp"
#include "persist/store/version_refusal.hpp"
#include "value/json_reader.hpp"
#include "value/utf8_check.hpp"

namespace marrowvine::persist::store::damage {

namespace {

using Uint128 = unsigned __int128;

// Read limit of 256 MiB for manifests and schemas; the one below, 16 GiB, is for segment and WAL
// files. A file that cannot be read within its limit is recorded as damage.
constexpr std::uint64_t kSvTextLimit = 268435456;
constexpr std::uint64_t kSvFileLimit = 17179869184ULL;
constexpr std::size_t kSvChunkHead = segment::kChunkHeadBytes;
constexpr std::size_t kSvFrameHead = wal::kFrameHeadBytes;
constexpr std::uint64_t kSvRecordsAt = wal::kHeaderBytes;
using base::sat_add;

// Byte-wise id order: the common prefix byte by byte, then the shorter first.
bool sv_id_le(std::string_view a, std::string_view b) { return a.compare(b) <= 0; }
// Both ends belong to the range, as the first and last ids in chunk rows are themselves elements
// of the chunk.
bool sv_in_range(std::string_view id, const IdRange& r) { return sv_id_le(r.first, id) && sv_id_le(id, r.last); }

// One chunk named by a manifest, with the outcome of its check. The file is empty when the row's
// path was refused.
struct SvChunk {
  manifest::ChunkRow row;
  std::uint8_t kind = 0;
  bool damaged = false;
  // Index into the damage list, meaningful just while damaged is true.
  std::size_t item = 0;
  std::optional<DirPath> file;
};

// A snapshot whose manifest decoded. Its schema, definitions and chunks are judged separately, so
// a snapshot with one bad part can still serve as donor for the others.
struct SvSnap {
  std::uint64_t commit = 0;
  DirPath dir;
  manifest::Manifest manifest;
  bool schema_ok = false;
  // Empty while schema_ok is true means that the snapshot has no schema, which differs from a
  // schema that could not be read.
  std::optional<graph::schema::GraphSchema> schema;
  std::optional<std::size_t> schema_item;
  bool defs_ok = false;
  std::vector<graph::definition::Definition> defs;
  std::optional<std::size_t> defs_item;
  std::vector<SvChunk> chunks;
};

// One entry of the WAL in reading order. For a commit it says where the record lies; otherwise
// just item counts and points to the damage found at that place. The lost-commit search depends on
// this order.
struct SvEvent {
  bool commit = false;
  std::uint64_t number = 0;
  std::size_t segment = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::size_t item = 0;
};

struct SvSegment {
  std::uint64_t first = 0;
  DirPath path;
  // Byte offset at which the identity file cuts this segment. It is kept so that a later read
  // trims the file just as the scan did.
  std::optional<std::uint64_t> limit;
};

struct SvWal {
  std::vector<SvSegment> segments;
  std::vector<SvEvent> events;
  // Each pair is a graph id and the first commit number of the segment where it takes over.
  // Consecutive segments with the same id add one pair.
  std::vector<std::pair<Uint128, std::uint64_t>> lineages;
};

// State shared by the scan and the rebuild. Snapshots, chunks and events refer to damages by
// index, so that list may grow but must not be reordered or shortened before it moves into the
// report.
struct SvCtx {
  DirPath root;
  SalvageLimits limits;
  std::vector<Damage> damages;
  std::vector<std::string> notes;
  std::vector<CommitRange> lost;
  std::vector<SvSnap> snaps;
  SvWal wal;

  std::string rel(const DirPath& p) const { return p.relative_to(root); }
  // Hands out an index because a reference could dangle when the vector grows.
  std::size_t add(Damage d) {
    damages.push_back(std::move(d));
    return damages.size() - 1;
  }
};

// An empty JSON object means that there is no schema; it sets none and returns a blank schema the
// caller does not store.
std::expected<graph::schema::GraphSchema, std::string> sv_parse_schema(std::string_view text, std::size_t depth,
                                                                       bool& none) {
  none = false;
  auto doc = value::read_json(text, depth);
  if (!doc) return std::unexpected(fmt::format("invalid schema: {}", doc.error().to_string()));
  if (doc->kind == value::PhysicalValue::Kind::Object && doc->object.empty()) {
    none = true;
    return graph::schema::GraphSchema{};
  }
  auto parsed = graph::schema::GraphSchema::from_physical(*doc);
  if (!parsed) return std::unexpected(fmt::format("invalid schema: {}", parsed.error().message()));
  return std::move(*parsed);
}

// An unusable manifest is recorded and ends the scan of this snapshot, which then never enters the
// list. Damage found later in the function is recorded without giving up the rest.
void sv_scan_snapshot(SvCtx& c, std::uint64_t commit, const DirPath& dir) {
  const auto& d = c.root.dir();
  const std::string base = c.rel(dir);
  const std::string mloc = base + "/" + kManifestFile;
  auto item = [&](DamageKind kind, const std::string& loc, std::string reason) {
    Damage x = Damage::make(kind, loc, std::move(reason));
    x.snapshot = commit;
    return x;
  };
  auto bytes = d.read(dir.join(kManifestFile).rel(), kSvTextLimit);
  if (!bytes) {
    c.add(item(DamageKind::ManifestFile, mloc, bytes.error().display()));
    return;
  }
  const auto all = bytes_of(*bytes);
  // The fixed part stands at the front and again at the end, and each copy is decoded on its own.
  // One bad copy is recorded with the other as its donor. If both are bad, nothing is noted here
  // and the full decode below decides.
  if (bytes->size() > 8195) {
    auto head = manifest::ManifestFixed::decode(all.subspan(0, manifest::kFixedBytes));
    const std::size_t tail_at = bytes->size() - manifest::kFixedBytes;
    auto tail = manifest::ManifestFixed::decode(all.subspan(tail_at, manifest::kFixedBytes));
    std::optional<Damage> x;
    if (!head && tail) {
      x = item(DamageKind::ManifestCopy, mloc, fmt::format("head copy: {}", head.error().message));
      x->offset = head.error().position;
    } else if (head && !tail) {
      x = item(DamageKind::ManifestCopy, mloc, fmt::format("tail copy: {}", tail.error().message));
      // The decoder counts from the start of the copy, so the copy's own position is added to get
      // an offset in the file.
      x->offset = tail_at + tail.error().position;
    } else if (head && tail && !(*head == *tail)) {
      x = item(DamageKind::ManifestCopy, mloc, "the two copies of the fixed part differ");
      x->offset = 0;
    }
    if (x) {
      x->donor = donor::OtherCopy{};
      c.add(std::move(*x));
    }
  }
  auto m = manifest::Manifest::decode(all);
  if (!m) {
    Damage x = item(DamageKind::ManifestFile, mloc, fmt::format("{} (the snapshot is unusable)", m.error().message));
    x.offset = m.error().position;
    c.add(std::move(x));
    return;
  }
  // The directory name and the manifest must agree, as later steps use the number to choose which
  // WAL commits go on top.
  if (m->commit_seq != commit) {
    c.add(item(DamageKind::ManifestFile, mloc,
               fmt::format("it says commit {}, the directory {} (the snapshot is unusable)", m->commit_seq, commit)));
    return;
  }
  SvSnap s;
  s.commit = commit;
  s.dir = dir;

  const std::string sloc = base + "/" + kSchemaFile;
  {
    // Length and checksum come first, then the encoding, then the parse; the first failure is the
    // one reported.
    std::optional<std::string> problem;
    auto text = d.read(dir.join(kSchemaFile).rel(), kSvTextLimit);
    if (!text) {
      problem = text.error().display();
    } else if (text->size() != m->schema_len || codec::crc(*text) != m->schema_crc) {
      problem = "length or checksum differs from the manifest";
    } else if (!value::is_valid_utf8(*text)) {
      problem = "not UTF-8";
    } else {
      bool none = false;
      auto parsed = sv_parse_schema(*text, c.limits.value_depth, none);
      if (!parsed)
        problem = parsed.error();
      else if (!none)
        s.schema = std::move(*parsed);
    }
    if (problem)
      s.schema_item = c.add(item(DamageKind::Schema, sloc, std::move(*problem)));
    else
      s.schema_ok = true;
  }

  // Definitions count as a whole. One that fails to decode empties the list, so a rebuild starts
  // from an older complete set and not from a partial one.
  s.defs_ok = true;
  for (const auto& rec : m->definitions) {
    auto def = definitions::decode(rec, c.limits.value_depth);
    if (!def) {
      s.defs_ok = false;
      s.defs.clear();
      s.defs_item = c.add(item(DamageKind::Definitions, mloc,
                               fmt::format("definition '{}' of kind {}: {} (payload byte {})", rec.name, rec.kind,
                                           def.error().message, def.error().position)));
      break;
    }
    s.defs.push_back(std::move(*def));
  }

  for (std::size_t i = 0; i < m->segments.size(); ++i) {
    const auto& row = m->segments[i];
    const std::string loc = base + "/" + row.file;
    auto path = store::segment_path(dir, row.file);
    // The result starts as a refusal and is replaced when the path resolves, so a bad path, a
    // failed read and good bytes all go through the same chunk loop.
    std::expected<std::string, std::string> file = std::unexpected(std::string("unsafe segment path"));
    if (path) {
      auto r = d.read(path->rel(), kSvFileLimit);
      if (r)
        file = std::move(*r);
      else
        file = std::unexpected(r.error().display());
    }
    bool any_damaged = false;
    // Chunks are checked one by one even when the file is missing, because each damaged chunk must
    // record its id range for the rebuild.
    for (const auto* cr : m->chunks_of(i)) {
      SvChunk ch;
      ch.row = *cr;
      ch.kind = row.kind;
      ch.file = path;
      std::optional<std::string> problem;
      if (!file) {
        problem = fmt::format("the segment file is unreadable ({})", file.error());
      } else if (auto checked = chunk_at(*file, cr->offset, cr->crc); !checked) {
        problem = checked.error();
      }
      if (problem) {
        Damage x = item(DamageKind::Chunk, loc, std::move(*problem));
        x.offset = cr->offset;
        // Any kind other than vertices is marked as edges here. The rebuild and the loading passes
        // divide chunks in the same way, so the three places have to agree.
        x.ids = IdRange{cr->first_id, cr->last_id, row.kind != segment::kKindVertices};
        ch.damaged = true;
        ch.item = c.add(std::move(x));
        any_damaged = true;
      }
      s.chunks.push_back(std::move(ch));
    }
    // The file-wide check matters just when all chunks passed, since a bad chunk would already
    // explain a wrong checksum. For vertex and edge files the fault then lies outside the chunks,
    // and the data itself serves as donor.
    if (file && !any_damaged && (file->size() != row.length || codec::crc(*file) != row.crc)) {
      const bool elements = row.kind == segment::kKindVertices || row.kind == segment::kKindEdges;
      if (elements) {
        Damage x = item(DamageKind::Segment, loc, "the segment's header, footer or length is damaged; every chunk is intact");
        x.ids = IdRange{row.first_id, row.last_id, row.kind == segment::kKindEdges};
        x.donor = donor::IntactData{};
        c.add(std::move(x));
      } else {
        c.add(item(DamageKind::Segment, loc, "the file's length or checksum differs from the manifest"));
      }
    }
  }
  // Moved last, because the loops above still read its rows.
  s.manifest = std::move(*m);
  c.snaps.push_back(std::move(s));
}

// Apart from Ok, the values follow the order of the checks: too few bytes for a header, a bad
// header, a length beyond the file, a wrong payload checksum.
enum class SvFrame : std::uint8_t { Ok, Incomplete, HeadBad, PastEnd, PayloadBad };

struct SvFrameInfo {
  SvFrame status = SvFrame::Ok;
  std::uint32_t length = 0;
  std::uint64_t commit = 0;
  std::uint8_t type = 0;
};

// The position must not exceed the size, or the unsigned subtraction would wrap. Length, commit
// and type are filled once the header decodes, even if the payload then fails.
SvFrameInfo sv_frame_at(std::string_view b, std::uint64_t pos) {
  SvFrameInfo f;
  if (b.size() - pos < kSvFrameHead) {
    f.status = SvFrame::Incomplete;
    return f;
  }
  const auto head = wal::decode_frame_header(bytes_of(b.substr(pos, kSvFrameHead)));
  if (!head) {
    f.status = SvFrame::HeadBad;
    return f;
  }
  f.length = head->length;
  f.commit = head->commit_seq;
  f.type = head->record_type;
  // Compares with the bytes that remain instead of adding to the position, so an absurd length
  // cannot overflow the test.
  if (f.length > b.size() - pos - kSvFrameHead) {
    f.status = SvFrame::PastEnd;
    return f;
  }
  if (codec::crc(b.substr(pos + kSvFrameHead, f.length)) != head->payload_crc) f.status = SvFrame::PayloadBad;
  return f;
}

const char* sv_frame_problem(SvFrame s) {
  switch (s) {
    case SvFrame::Incomplete: return "an incomplete record frame";
    case SvFrame::HeadBad: return "record header damaged (sync marker or header checksum)";
    case SvFrame::PastEnd: return "the record runs past the end of the segment";
    default: return "record checksum mismatch";
  }
}

// Tells a write cut short from damage. Zero bytes to the end count as cut short, and so does a
// whole header whose payload runs past the end. A whole header that is itself bad, or a wrong
// payload checksum, is damage.
bool sv_interrupted_tail(std::string_view b, std::uint64_t pos, SvFrame status) {
  const std::string_view rest = b.substr(pos);
  if (std::all_of(rest.begin(), rest.end(), [](char ch) { return ch == 0; })) return true;
  if (rest.size() >= kSvFrameHead) return status == SvFrame::PastEnd;
  // Fewer bytes than a header remain, so they are compared with as much of the sync word as is
  // there: three leftover bytes must match its first three.
  return std::memcmp(rest.data(), wal::kSyncWord, std::min<std::size_t>(rest.size(), 4)) == 0;
}

// Walks the segments in order and turns them into one stream of events. Just the last segment is
// allowed an unfinished ending.
void sv_scan_wal(SvCtx& c, const std::optional<GraphFile>& identity, const std::vector<Numbered>& listed) {
  const auto& d = c.root.dir();
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const auto& [first, path] = listed[i];
    const std::string loc = c.rel(path);
    const bool last = i + 1 == listed.size();
    auto read = d.read(path.rel(), kSvFileLimit);
    if (!read) {
      c.add(Damage::make(DamageKind::WalSegment, loc, read.error().display()));
      continue;
    }
    std::string b = std::move(*read);
    std::optional<std::uint64_t> limit;
    // Bytes behind the cut are dropped before parsing, so they give neither events nor damage.
    if (identity && identity->wal_cut && identity->wal_cut->segment == first) {
      limit = identity->wal_cut->offset;
      if (b.size() > *limit) b.resize(static_cast<std::size_t>(*limit));
    }
    // A last segment this short is passed over silently, as its creation may have been
    // interrupted. An earlier one is damage.
    if (b.size() < kSvRecordsAt) {
      if (!last) c.add(Damage::make(DamageKind::WalSegment, loc, "the segment is shorter than its header"));
      continue;
    }
    auto header = wal::WalHeader::decode(bytes_of(std::string_view(b).substr(0, kSvRecordsAt)));
    // A bad header does not cost the records, since each frame has its own checksums. The lineage
    // cannot be checked or noted for this segment, though.
    if (!header) {
      Damage x = Damage::make(DamageKind::WalSegment, loc,
                              fmt::format("{}; the records are read without it", header.error().message));
      x.offset = header.error().position;
      x.donor = donor::IntactData{};
      c.add(std::move(x));
    } else {
      // Without a readable identity there is no chain to compare with, so each decoded header's
      // lineage is accepted.
      if (identity) {
        const value::Uuid id = narrow_id(header->graph_id);
        const bool known = std::any_of(identity->lineage.begin(), identity->lineage.end(),
                                       [&](const LineageEntry& e) { return e.graph_id == id; });
        if (!known) {
          Damage x = Damage::make(DamageKind::ForeignLineage, loc,
                                  "a lineage that is not on the store's chain; its records are ignored");
          x.offset = 12;
          c.add(std::move(x));
          continue;
        }
      }
      if (c.wal.lineages.empty() || c.wal.lineages.back().first != header->graph_id)
        c.wal.lineages.emplace_back(header->graph_id, first);
    }
    // Position in the kept list, not in the directory listing: skipped segments have no entry, so
    // the two can differ.
    const std::size_t seg = c.wal.segments.size();
    c.wal.segments.push_back(SvSegment{first, path, limit});

    std::uint64_t pos = kSvRecordsAt;
    while (pos < b.size()) {
      const SvFrameInfo f = sv_frame_at(b, pos);
      if (f.status != SvFrame::Ok) {
        if (last && sv_interrupted_tail(b, pos, f.status)) {
          c.notes.push_back(fmt::format("{}: an interrupted last write at byte {} ({} bytes) is ignored", loc, pos,
                                        b.size() - pos));
          break;
        }
        // Tries each following byte until a complete frame passes both checksums. With damage at
        // 500 and the next good frame at 740, 240 bytes are reported and reading goes on at 740.
        // If none is found, the segment ends here.
        std::uint64_t next = pos + 1;
        while (next < b.size() && sv_frame_at(b, next).status != SvFrame::Ok) ++next;
        Damage x = Damage::make(DamageKind::WalRecord, loc,
                                fmt::format("{}; {} bytes up to the next valid record", sv_frame_problem(f.status),
                                            next - pos));
        x.offset = pos;
        // The damage takes its place among the commits, which later shows which missing numbers it
        // accounts for.
        SvEvent e;
        e.item = c.add(std::move(x));
        c.wal.events.push_back(e);
        pos = next;
        continue;
      }
      if (f.type == wal::kRecordCommit) {
        auto cs = wal::decode_commit(bytes_of(std::string_view(b).substr(pos + kSvFrameHead, f.length)),
                                     c.limits.value_depth);
        SvEvent e;
        // The number inside the payload must match the one in the frame header; a record that
        // contradicts itself is treated as damage and not as a commit.
        if (cs && cs->commit_seq == f.commit) {
          e.commit = true;
          e.number = f.commit;
          e.segment = seg;
          e.offset = pos;
          e.length = f.length;
        } else {
          Damage x = Damage::make(DamageKind::WalRecord, loc, "a commit record whose payload does not decode");
          x.offset = pos;
          e.item = c.add(std::move(x));
        }
        c.wal.events.push_back(e);
      } else if (f.type != wal::kRecordMark && f.type != wal::kRecordCheckpoint) {
        // Mark and checkpoint records pass without an event, as they carry no commit. An unknown
        // type is noted, but its frame is intact, so reading continues right behind it.
        Damage x = Damage::make(DamageKind::WalRecord, loc, fmt::format("unknown record type {}", f.type));
        x.offset = pos;
        SvEvent e;
        e.item = c.add(std::move(x));
        c.wal.events.push_back(e);
      }
      pos += kSvFrameHead + f.length;
    }
  }
}

// Whether walking the commit events from `a` reaches past `b`.
bool sv_wal_holds(const SvCtx& c, std::uint64_t a, std::uint64_t b) {
  // An empty range counts as held. For 11 to 13, events 11, 12, 12, 13 move the wanted number to
  // 14 and succeed, while without 12 it stays there and the answer is no.
  if (a > b) return true;
  std::uint64_t x = a;
  for (const auto& e : c.wal.events)
    if (e.commit && e.number == x && x <= b) ++x;
  return x > b;
}

// The start is excluded and the end included. A loss of 5 to 7 touches the span after 6, but not
// the span after 7.
bool sv_lost_overlaps(const SvCtx& c, std::uint64_t after, std::uint64_t upto) {
  return std::any_of(c.lost.begin(), c.lost.end(),
                     [&](const CommitRange& r) { return r.first <= upto && r.last > after; });
}

// Reads the commit records of one segment at a time, as long as consecutive commits come from it.
class SvCommitReader {
 public:
  explicit SvCommitReader(const SvCtx& c) : c_(c) {}
  std::expected<graph::ChangeSet, std::string> read(const SvEvent& e) {
    // The segment is marked as loaded after its read has succeeded, so a failed read leaves the
    // earlier bytes and their index matching.
    if (!loaded_ || *loaded_ != e.segment) {
      const auto& s = c_.wal.segments[e.segment];
      auto r = c_.root.dir().read(s.path.rel(), UINT64_MAX);
      if (!r) return std::unexpected(r.error().display());
      bytes_ = std::move(*r);
      // Trims as the scan did, so bytes behind the cut cannot come back through this second read.
      if (s.limit && bytes_.size() > *s.limit) bytes_.resize(static_cast<std::size_t>(*s.limit));
      loaded_ = e.segment;
    }
    // The file is read anew after the scan and may have become shorter, so the recorded offsets
    // are tested before they are used.
    if (e.offset + kSvFrameHead + e.length > bytes_.size())
      return std::unexpected(std::string("a WAL segment shrank while it was read"));
    auto cs = wal::decode_commit(bytes_of(std::string_view(bytes_).substr(e.offset + kSvFrameHead, e.length)),
                                 c_.limits.value_depth);
    if (!cs) return std::unexpected(cs.error().message);
    return std::move(*cs);
  }

 private:
  const SvCtx& c_;
  std::optional<std::size_t> loaded_;
  std::string bytes_;
};

// Calls `fn` for each commit after `after` up to `upto` once, in event order; the first failure.
template <class Fn>
std::optional<std::string> sv_each_commit(const SvCtx& c, std::uint64_t after, std::uint64_t upto, Fn&& fn) {
  SvCommitReader reader(c);
  std::optional<std::uint64_t> applied;
  for (const auto& e : c.wal.events) {
    if (!e.commit || e.number <= after || e.number > upto) continue;
    // A commit found twice in the WAL is handed on once; numbers at or below the last one applied
    // are passed over.
    if (applied && e.number <= *applied) continue;
    auto cs = reader.read(e);
    if (!cs) return cs.error();
    if (auto f = fn(*cs)) return f;
    applied = e.number;
  }
  return std::nullopt;
}

// The newest snapshot before `s` whose part `usable` says is intact, when the WAL holds every
// commit from it to snapshot `s` and none of them is lost.
template <class Usable>
std::optional<std::size_t> sv_donor_before(const SvCtx& c, std::size_t s, Usable usable) {
  // Just the nearest usable snapshot is tried. An older one would need the same commits and more,
  // so it could not succeed where this one fails. A donor at 60 for a snapshot at 90 needs commits
  // 61 to 90.
  std::optional<std::size_t> donor;
  for (std::size_t i = s; i-- > 0;)
    if (usable(c.snaps[i])) {
      donor = i;
      break;
    }
  if (!donor) return std::nullopt;
  const std::uint64_t from = c.snaps[*donor].commit;
  const std::uint64_t to = c.snaps[s].commit;
  if (sv_lost_overlaps(c, from, to) || !sv_wal_holds(c, from + 1, to)) return std::nullopt;
  return donor;
}

// Starts from the donor's schema and lets each schema change up to the snapshot replace it, so the
// last one stands. The outer optional says whether the rebuild worked; the inner one is empty when
// there is no schema at that point.
std::optional<std::pair<std::uint64_t, std::optional<graph::schema::GraphSchema>>> sv_rebuild_schema(
    const SvCtx& c, std::size_t s) {
  const auto donor = sv_donor_before(c, s, [](const auto& snap) { return snap.schema_ok; });
  if (!donor) return std::nullopt;
  const std::uint64_t from = c.snaps[*donor].commit;
  const std::uint64_t to = c.snaps[s].commit;
  std::optional<graph::schema::GraphSchema> schema = c.snaps[*donor].schema;
  auto failed = sv_each_commit(c, from, to, [&](graph::ChangeSet& cs) -> std::optional<std::string> {
    for (const auto& m : cs.mutations)
      if (const auto* set = m.as<graph::mutation::SetSchema>()) schema = set->after;
    return std::nullopt;
  });
  if (failed) return std::nullopt;
  return std::pair{from, std::move(schema)};
}

// Returns the donor's commit number with the definitions as they stood at snapshot s, or nothing
// if no donor fits or a commit cannot be read.
std::optional<std::pair<std::uint64_t, std::vector<graph::definition::Definition>>> sv_rebuild_definitions(
    const SvCtx& c, std::size_t s) {
  const auto donor = sv_donor_before(c, s, [](const auto& snap) { return snap.defs_ok; });
  if (!donor) return std::nullopt;
  const std::uint64_t from = c.snaps[*donor].commit;
  const std::uint64_t to = c.snaps[s].commit;
  std::vector<graph::definition::Definition> defs = c.snaps[*donor].defs;
  auto failed = sv_each_commit(c, from, to, [&](graph::ChangeSet& cs) -> std::optional<std::string> {
    for (const auto& m : cs.mutations) {
      const auto* set = m.as<graph::mutation::SetDefinition>();
      if (!set) continue;
      // The old entry goes first, so a changed definition is not held twice. If the change has no
      // new value, the removal is the whole effect.
      std::erase_if(defs, [&](const graph::definition::Definition& d) {
        return d.kind == set->kind && d.name == set->name;
      });
      if (set->after) defs.push_back(*set->after);
    }
    return std::nullopt;
  });
  if (failed) return std::nullopt;
  return std::pair{from, std::move(defs)};
}

// Keeps one segment file in memory while consecutive chunks come from it.
class SvChunkFiles {
 public:
  explicit SvChunkFiles(const DirPath& root) : root_(root) {}
  // The returned view points into this object's buffer and is valid until a call with a different
  // path replaces the bytes.
  std::expected<std::string_view, std::string> file(const DirPath& path) {
    if (!name_ || *name_ != path.rel()) {
      auto r = root_.dir().read(path.rel(), kSvFileLimit);
      if (!r) return std::unexpected(r.error().display());
      bytes_ = std::move(*r);
      name_ = path.rel();
    }
    return std::string_view(bytes_);
  }

 private:
  const DirPath& root_;
  std::optional<std::string> name_;
  std::string bytes_;
};

// The rows of one chunk (vertex or edge records): its file read, its head and checksum checked, its rows decoded.
template <class Record>
std::expected<std::vector<Record>, std::string> sv_chunk_records(SvChunkFiles& files, const SvChunk& ch,
                                                                 std::size_t depth) {
  // The chunk is checked again although the scan did so, because the file has been read anew and
  // the scan kept no bytes.
  if (!ch.file) return std::unexpected(std::string("unsafe segment path"));
  auto f = files.file(*ch.file);
  if (!f) return std::unexpected(f.error());
  auto checked = chunk_at(*f, ch.row.offset, ch.row.crc);
  if (!checked) return std::unexpected(checked.error());
  auto recs = [&] {
    if constexpr (std::is_same_v<Record, segment::VertexRecord>)
      return segment::decode_vertex_chunk(checked->raw, depth);
    else
      return segment::decode_edge_chunk(checked->raw, depth);
  }();
  if (!recs) return std::unexpected(recs.error().message);
  return std::move(*recs);
}

// Drops repeated labels and keeps the order in which they first appear.
std::vector<std::string> sv_distinct(const std::vector<std::string>& labels) {
  std::vector<std::string> out;
  for (const auto& l : labels)
    if (std::find(out.begin(), out.end(), l) == out.end()) out.push_back(l);
  return out;
}

// The element a mutation changes, when it changes one.
std::optional<graph::ElementRef> sv_element_of(const graph::Mutation& m) {
  using graph::ElementRef;
  using graph::ElementRefKind;
  namespace mu = graph::mutation;
  // Schema and definition changes match none of these cases and give nothing. Callers use that to
  // leave them out of a range rebuild, or to report them as catalog changes.
  if (const auto* a = m.as<mu::AddVertex>()) return ElementRef{ElementRefKind::Vertex, a->id};
  if (const auto* a = m.as<mu::DropVertex>()) return ElementRef{ElementRefKind::Vertex, a->id};
  if (const auto* a = m.as<mu::AddEdge>()) return ElementRef{ElementRefKind::Edge, a->id};
  if (const auto* a = m.as<mu::DropEdge>()) return ElementRef{ElementRefKind::Edge, a->id};
  if (const auto* a = m.as<mu::SetProperty>()) return a->element;
  if (const auto* a = m.as<mu::RemoveProperty>()) return a->element;
  if (const auto* a = m.as<mu::AddLabel>()) return ElementRef{ElementRefKind::Vertex, a->id};
  if (const auto* a = m.as<mu::RemoveLabel>()) return ElementRef{ElementRefKind::Vertex, a->id};
  if (const auto* a = m.as<mu::SetEdgeLabel>()) return ElementRef{ElementRefKind::Edge, a->id};
  return std::nullopt;
}

struct SvRebuilt {
  std::uint64_t donor = 0;
  std::vector<segment::VertexRecord> vertices;
  std::vector<segment::EdgeRecord> edges;
  std::size_t count() const { return vertices.size() + edges.size(); }
};

// Recreates the elements of a damaged id range as they stood at snapshot n: an older snapshot's
// chunks fill a scratch graph, the WAL up to n is replayed on it, and what remains is read out as
// records.
std::expected<SvRebuilt, std::string> sv_rebuild_range(const SvCtx& c, std::size_t n, const IdRange& range) {
  const std::uint8_t kind = range.edges ? segment::kKindEdges : segment::kKindVertices;
  auto same_kind = [&](const SvChunk& ch) { return range.edges ? ch.kind != segment::kKindVertices : ch.kind == kind; };
  auto overlaps = [&](const SvChunk& ch) {
    // True when the spans share at least one id. A chunk from c to k overlaps the range h to p,
    // and a shared end point is enough.
    return sv_id_le(ch.row.first_id, range.last) && sv_id_le(range.first, ch.row.last_id);
  };
  std::optional<std::size_t> donor;
  for (std::size_t i = n; i-- > 0;) {
    const auto& chunks = c.snaps[i].chunks;
    // A snapshot with no chunk at all over the range qualifies too: the elements were then added
    // later, and the WAL replay supplies them.
    if (std::none_of(chunks.begin(), chunks.end(),
                     [&](const SvChunk& ch) { return ch.damaged && same_kind(ch) && overlaps(ch); })) {
      donor = i;
      break;
    }
  }
  if (!donor) return std::unexpected(std::string("no older snapshot holds the range intact"));
  const std::uint64_t dc = c.snaps[*donor].commit;
  const std::uint64_t nc = c.snaps[n].commit;
  // Without each commit in between, the replay would give a state that never existed, so the range
  // is given up with a reason.
  if (sv_lost_overlaps(c, dc, nc) || !sv_wal_holds(c, dc + 1, nc))
    return std::unexpected(fmt::format("the WAL between snapshot {} and snapshot {} is incomplete", dc, nc));

  graph::TraversalGraph scratch;
  std::set<std::string> placeholders;
  // An edge can be inserted only between existing vertices, so bare ones stand in for its ends.
  // For an edge range just the edges are read out, and these never reach the result.
  auto placeholder = [&](const std::string& id) {
    if (scratch.find_vertex(id)) return;
    scratch.insert_vertex_raw(id, {}, {});
    placeholders.insert(id);
  };
  SvChunkFiles files(c.root);
  for (const auto& ch : c.snaps[*donor].chunks) {
    // Overlapping is enough to read a chunk, as chunk borders differ between snapshots; the id
    // test on each record below then trims to the range.
    if (ch.damaged || ch.kind != kind || !overlaps(ch)) continue;
    if (!range.edges) {
      auto recs = sv_chunk_records<segment::VertexRecord>(files, ch, c.limits.value_depth);
      if (!recs) return std::unexpected(recs.error());
      for (auto& r : *recs)
        if (sv_in_range(r.id, range) && !scratch.find_vertex(r.id))
          scratch.insert_vertex_raw(r.id, sv_distinct(r.labels), std::move(r.properties));
    } else {
      auto recs = sv_chunk_records<segment::EdgeRecord>(files, ch, c.limits.value_depth);
      if (!recs) return std::unexpected(recs.error());
      for (auto& r : *recs) {
        if (!sv_in_range(r.id, range) || scratch.find_edge(r.id)) continue;
        placeholder(r.out_id);
        placeholder(r.in_id);
        // Both lookups can be dereferenced, as placeholder has just made sure that each end
        // exists.
        auto from = scratch.find_vertex(r.out_id);
        auto to = scratch.find_vertex(r.in_id);
        scratch.insert_edge_raw(r.id, r.label, std::move(r.properties), *from, *to);
      }
    }
  }
  std::optional<std::string> apply_failure;
  // Set before the first change is replayed. It is not put back, because the scratch graph is
  // thrown away.
  scratch.undo_log().replaying = true;
  auto failed = sv_each_commit(c, dc, nc, [&](graph::ChangeSet& cs) -> std::optional<std::string> {
    for (auto& m : cs.mutations) {
      auto element = sv_element_of(m);
      // Changes to the other element kind or to ids outside the range are skipped, since the
      // scratch graph does not hold those elements.
      if (!element || (element->kind == graph::ElementRefKind::Edge) != range.edges) continue;
      if (!sv_in_range(element->id, range)) continue;
      if (const auto* add = m.as<graph::mutation::AddEdge>()) {
        placeholder(add->out_id);
        placeholder(add->in_id);
      }
      // One failed change gives up the whole range; a half-replayed state is not returned.
      if (auto r = graph::replay::apply_mutation(scratch, std::move(m)); !r) {
        apply_failure = r.error().message();
        return fmt::format("replaying the WAL onto donor snapshot {} failed: {}", dc, *apply_failure);
      }
    }
    return std::nullopt;
  });
  if (failed) return std::unexpected(*failed);

  SvRebuilt out;
  out.donor = dc;
  if (!range.edges) {
    scratch.for_each_vertex([&](graph::VertexHandle h) {
      std::string id(scratch.vertex_id_at(h.index));
      if (placeholders.contains(id)) return;
      segment::VertexRecord r;
      r.id = std::move(id);
      r.labels = scratch.vertex_labels_at(h.index).to_vec();
      r.properties = scratch.vertex_properties_at(h.index);
      out.vertices.push_back(std::move(r));
    });
  } else {
    scratch.for_each_edge([&](graph::EdgeHandle h) {
      segment::EdgeRecord r;
      r.id = std::string(scratch.edge_id_at(h.index));
      if (auto label = scratch.edge_label_at(h.index)) r.label = std::string(*label);
      auto ends = scratch.edge_endpoints(h);
      if (!ends) return;
      r.out_id = std::string(scratch.vertex_id_at(ends->first.index));
      r.in_id = std::string(scratch.vertex_id_at(ends->second.index));
      if (const auto* p = scratch.edge_properties_at(h.index)) r.properties = *p;
      out.edges.push_back(std::move(r));
    });
  }
  return out;
}

}  // namespace

// Checks one chunk against the file's bounds and the checksum from the manifest, then hands out
// its still encoded bytes. The scan and the later decoding both use it.
std::expected<CheckedChunk, std::string> chunk_at(std::string_view bytes, std::uint64_t offset,
                                                  std::uint32_t expected) {
  const std::uint64_t length = bytes.size();
  // The saturating sum keeps an offset near the 64-bit maximum from wrapping to a small number and
  // passing the test.
  if (sat_add(offset, kSvChunkHead) > length) return std::unexpected(std::string("the chunk lies past the end of the file"));
  const auto head_bytes = bytes_of(bytes.substr(offset, kSvChunkHead));
  const segment::ChunkHead head = segment::parse_head(head_bytes);
  if (offset + kSvChunkHead + head.stored_len > length)
    return std::unexpected(std::string("the chunk runs past the end of the file"));
  const auto stored = bytes_of(bytes.substr(offset + kSvChunkHead, head.stored_len));
  // The computed checksum and the one in the chunk's head must both equal the manifest's. A chunk
  // that is consistent in itself but is not the one the manifest names is thus refused.
  if (segment::chunk_crc(head_bytes.first(13), stored) != expected || head.crc != expected)
    return std::unexpected(std::string("chunk checksum mismatch"));
  CheckedChunk out;
  out.raw = segment::RawChunk{stored, offset, head.raw_len, head.count, expected, head.codec};
  return out;
}

// The order matters: identity first, as the WAL scan needs its chain and cut; then snapshots and
// WAL; then lost commits, on which the choice of donors rests; then the graph; and last the
// report, which takes over the damage list.
Result<Salvage> salvage(const DirPath& root, const SalvageLimits& limits) {
  SvCtx c;
  c.root = root;
  c.limits = limits;
  if (auto r = refuse_other_version(root); !r) return std::unexpected(r.error());

  auto check = root.dir().check();
  for (auto& p : check.problems) c.add(Damage::make(DamageKind::Container, ".", std::move(p)));
  for (auto& n : check.notes) c.notes.push_back(std::move(n));

  std::optional<GraphFile> identity;
  if (auto read = read_graph_file(root); read) {
    identity = std::move(read->file);
    // The file was readable, but with a remark, so the identity is used and the damage is recorded
    // as covered by the other copy.
    if (read->note) {
      Damage x = Damage::make(DamageKind::Graph, kGraphFile, *read->note);
      x.donor = donor::OtherCopy{};
      c.add(std::move(x));
    }
  } else {
    // An older format is a reason to refuse, not damage to work around. Other read failures lead
    // to a rebuilt identity at the end.
    if (read.error().kind == PersistError::Kind::OlderFormat) return std::unexpected(read.error());
    Damage x = Damage::make(DamageKind::Graph, kGraphFile,
                            fmt::format("{}; the identity is rebuilt from the snapshots and WAL headers",
                                        read.error().display()));
    x.donor = donor::IntactData{};
    c.add(std::move(x));
  }
  const std::optional<std::uint64_t> cut =
      identity && identity->wal_cut ? std::optional<std::uint64_t>(identity->wal_cut->segment) : std::nullopt;

  auto snaps = list_snapshots(root);
  if (!snaps) return std::unexpected(snaps.error());
  for (const auto& [commit, dir] : *snaps) sv_scan_snapshot(c, commit, dir);

  {
    auto wal = list_wal(root);
    if (!wal) return std::unexpected(wal.error());
    drop_refused_segments(*wal, cut);
    sv_scan_wal(c, identity, *wal);
  }

  // Lost commits.
  const bool have_snap = !c.snaps.empty();
  // Commit of the newest usable snapshot, or 0 without one. From here on N separates what the
  // snapshot already covers from what the WAL must add.
  const std::uint64_t N = have_snap ? c.snaps.back().commit : 0;
  {
    // Collects the damage seen since the last counted commit, so that a jump in the numbers can be
    // blamed on it.
    std::vector<std::size_t> pending;
    std::optional<std::uint64_t> L;
    for (const auto& e : c.wal.events) {
      if (!e.commit) {
        pending.push_back(e.item);
        continue;
      }
      const std::uint64_t cn = e.number;
      if (L && cn <= *L) continue;
      // Before the first commit, the WAL should continue the snapshot or reach back behind it.
      // With N at 100, a first commit 105 means 101 to 104 are missing, whereas a first commit 80
      // sets expect to 80 and no gap arises.
      const std::uint64_t expect = L ? *L + 1 : std::min(sat_add(N, 1), cn);
      if (cn > expect) {
        // After commit 40, a commit 44 gives the range 41 to 43. Damaged records in between
        // receive it as their loss; without any, the gap becomes an item of its own.
        const CommitRange r{expect, cn - 1};
        if (!pending.empty()) {
          for (auto i : pending) c.damages[i].lost = r;
        } else {
          Damage x = Damage::make(DamageKind::WalGap, "wal", fmt::format("commits {}..={} are missing", expect, cn - 1));
          x.lost = r;
          c.add(std::move(x));
        }
        c.lost.push_back(r);
      }
      // If the numbers simply continued, the damage cost no commit, and its items keep no lost
      // range.
      pending.clear();
      L = cn;
    }
    // No commit follows this damage, so nothing tells how many were lost, and the range is left
    // open at its end.
    if (!pending.empty()) {
      const CommitRange r{L ? sat_add(*L, 1) : sat_add(N, 1), kOpenEnd};
      for (auto i : pending) c.damages[i].lost = r;
      c.lost.push_back(r);
    }
  }

  // Donors for unusable snapshots newer than N.
  if (have_snap)
    for (auto& x : c.damages)
      if (x.kind == DamageKind::ManifestFile && x.snapshot && *x.snapshot > N && !sv_lost_overlaps(c, N, *x.snapshot) &&
          sv_wal_holds(c, N + 1, *x.snapshot))
        x.donor = donor::SnapshotPlusWal{N, *x.snapshot};

  Salvage out;
  graph::TraversalGraph& g = out.graph;
  if (have_snap) {
    const std::size_t ni = c.snaps.size() - 1;
    SvSnap& n = c.snaps[ni];
    // Identity, position and sequences come from the manifest before the contents are loaded; the
    // WAL replay raises them further.
    g.set_graph_id(wide_id(n.manifest.graph_id));
    g.raise_position(n.manifest.commit_seq, n.manifest.last_commit_at);
    g.raise_node_sequence(n.manifest.node_sequence);
    g.raise_edge_sequence(n.manifest.edge_sequence);

    if (n.schema_ok) {
      if (n.schema) g.load_schema(*n.schema);
    } else if (auto rebuilt = sv_rebuild_schema(c, ni)) {
      if (rebuilt->second) g.load_schema(std::move(*rebuilt->second));
      // A schema that is not intact has its item set by the scan, so the index can be
      // dereferenced. The item then names the snapshot and WAL span that replaced it.
      c.damages[*n.schema_item].donor = donor::SnapshotPlusWal{rebuilt->first, N};
      out.repaired.push_back(fmt::format("the schema of snapshot {} from snapshot {} plus the WAL", N, rebuilt->first));
    } else {
      c.notes.push_back(
          fmt::format("the schema of snapshot {} is lost: the state has no schema until the WAL sets one", N));
    }

    std::vector<graph::definition::Definition> defs;
    if (n.defs_ok) {
      defs = n.defs;
    } else if (auto rebuilt = sv_rebuild_definitions(c, ni)) {
      defs = std::move(rebuilt->second);
      c.damages[*n.defs_item].donor = donor::SnapshotPlusWal{rebuilt->first, N};
      out.repaired.push_back(
          fmt::format("the definitions of snapshot {} from snapshot {} plus the WAL", N, rebuilt->first));
    } else {
      c.notes.push_back(fmt::format(
          "the definitions of snapshot {} are lost: the catalog holds only what the WAL defines after it", N));
    }
    for (auto& d : defs) g.load_definition(std::move(d));

    // Edges from intact and rebuilt chunks are gathered here and inserted together at the end of
    // the second pass.
    std::vector<segment::EdgeRecord> edges;
    // Vertices come first because inserting an edge needs the handles of both its ends.
    for (const bool edge_pass : {false, true}) {
      auto of_pass = [&](const SvChunk& ch) {
        return edge_pass ? ch.kind != segment::kKindVertices : ch.kind == segment::kKindVertices;
      };
      SvChunkFiles files(c.root);
      // A chunk that passes its checksum but does not decode ends the reading of intact chunks in
      // this pass, with a note. The damaged ranges below are still rebuilt.
      bool stopped = false;
      for (const auto& ch : n.chunks) {
        if (ch.damaged || !of_pass(ch) || stopped) continue;
        if (ch.kind != segment::kKindVertices && ch.kind != segment::kKindEdges) continue;
        if (!edge_pass) {
          auto recs = sv_chunk_records<segment::VertexRecord>(files, ch, c.limits.value_depth);
          if (!recs) {
            c.notes.push_back(fmt::format("snapshot {}: a chunk did not decode: {}", N, recs.error()));
            stopped = true;
            continue;
          }
          for (auto& r : *recs)
            if (!g.find_vertex(r.id)) g.insert_vertex_raw(r.id, sv_distinct(r.labels), std::move(r.properties));
        } else {
          auto recs = sv_chunk_records<segment::EdgeRecord>(files, ch, c.limits.value_depth);
          if (!recs) {
            c.notes.push_back(fmt::format("snapshot {}: a chunk did not decode: {}", N, recs.error()));
            stopped = true;
            continue;
          }
          for (auto& r : *recs) edges.push_back(std::move(r));
        }
      }
      // The reference into the damage list stays valid because nothing is added to that list in
      // this loop. The scan gives each damaged chunk an id range, so ids can be dereferenced.
      for (const auto& ch : n.chunks) {
        if (!ch.damaged || !of_pass(ch)) continue;
        Damage& item = c.damages[ch.item];
        const IdRange range = *item.ids;
        auto rebuilt = sv_rebuild_range(c, ni, range);
        // The range stays lost, and the reason for the failed rebuild is appended to that of the
        // damage.
        if (!rebuilt) {
          item.reason = fmt::format("{}; {}", item.reason, rebuilt.error());
          out.lost_ids.push_back(range);
          continue;
        }
        for (auto& r : rebuilt->vertices)
          if (!g.find_vertex(r.id)) g.insert_vertex_raw(r.id, sv_distinct(r.labels), std::move(r.properties));
        const std::size_t count = rebuilt->count();
        for (auto& r : rebuilt->edges) edges.push_back(std::move(r));
        item.donor = donor::SnapshotPlusWal{rebuilt->donor, N};
        out.repaired.push_back(fmt::format("{} of snapshot {} ({} elements) from snapshot {} plus the WAL",
                                           display(range), N, count, rebuilt->donor));
      }
      if (edge_pass) {
        // The first edge with an id wins. One whose end vertex is missing, perhaps lost with its
        // chunk, cannot be inserted and is listed as a lost element.
        for (auto& r : edges) {
          if (g.find_edge(r.id)) continue;
          auto from = g.find_vertex(r.out_id);
          auto to = g.find_vertex(r.in_id);
          if (!from || !to) {
            out.lost_elements.push_back(graph::ElementRef{graph::ElementRefKind::Edge, r.id});
            continue;
          }
          g.insert_edge_raw(r.id, r.label, std::move(r.properties), *from, *to);
        }
      }
    }
    // Runs once, after the definitions and the snapshot's elements are all in the graph and before
    // the WAL changes them.
    g.compression_load_pass();
    c.notes.push_back(fmt::format("built on snapshot {} ({})", N, c.rel(n.dir)));
  } else {
    c.notes.push_back("no snapshot is readable: the state is built from the WAL alone");
    // Starts with the earliest lineage found; the replay below switches to later ones as their
    // commits come up.
    if (!c.wal.lineages.empty()) g.set_graph_id(c.wal.lineages.front().first);
  }

  // Items that need no rebuild.
  if (have_snap)
    for (auto& x : c.damages) {
      // A donor chosen earlier stays. Otherwise damage in an older snapshot, or in WAL records
      // whose lost commits end at or before N, does no harm: with N at 60, losing 40 to 45 is
      // covered by the snapshot.
      if (x.donor) continue;
      if (x.snapshot && *x.snapshot < N) x.donor = donor::NotNeeded{N};
      else if ((x.kind == DamageKind::WalRecord || x.kind == DamageKind::WalGap) && x.lost && !x.lost->open() &&
               x.lost->last <= N)
        x.donor = donor::NotNeeded{N};
    }

  // The WAL replayed on top.
  {
    // Remembers elements already reported, keyed by edge or vertex and id, so each appears once,
    // with the first disagreement found.
    std::set<std::pair<bool, std::string>> diverged;
    std::optional<Uint128> in_effect;
    SvCommitReader reader(c);
    std::optional<std::uint64_t> applied;
    const bool was = g.undo_log().replaying;
    g.undo_log().replaying = true;
    for (const auto& e : c.wal.events) {
      // The snapshot already contains these commits, and applying them again would undo later
      // changes.
      if (!e.commit || e.number <= N) continue;
      if (applied && e.number <= *applied) continue;
      auto cs = reader.read(e);
      // Later commits build on this one, so the replay ends here and does not skip it.
      if (!cs) {
        c.notes.push_back(fmt::format("the WAL replay stopped: {}", cs.error()));
        break;
      }
      // The last lineage that begins at or before this commit is in effect. With one from 1 and
      // another from 50, commit 49 belongs to the first and commit 50 to the second.
      for (const auto& [id, first] : c.wal.lineages)
        if (first <= e.number) in_effect = id;
      for (auto& m : cs->mutations) {
        const auto element = sv_element_of(m);
        std::vector<std::string> issues;
        // Has to run before the change is applied, as it compares the recorded old value with the
        // graph's present one. A mismatch is reported, but the change still goes ahead.
        if (auto diff = graph::replay::before_mismatch(g, m, true)) issues.push_back(*diff);
        const auto* set_schema = m.as<graph::mutation::SetSchema>();
        const auto* set_def = m.as<graph::mutation::SetDefinition>();
        // The new values are copied out beforehand, so that they are at hand if applying the
        // change fails.
        std::optional<graph::schema::GraphSchema> schema_after;
        std::optional<graph::definition::Definition> def_after;
        if (set_schema) schema_after = set_schema->after;
        if (set_def) def_after = set_def->after;
        // A schema or definition that fails to apply is stored directly, because later commits
        // were written with it in force. A failed change to an element is just reported.
        if (auto r = graph::replay::apply_mutation(g, m); !r) {
          issues.push_back(r.error().message());
          if (schema_after) g.load_schema(std::move(*schema_after));
          if (set_def && def_after) {
            const bool compression = def_after->kind == graph::definition::DefinitionKind::Compression;
            const std::string name = def_after->name;
            // The old definition must be looked up before the new one is loaded over it, since the
            // compression update needs both.
            std::optional<graph::definition::Definition> old;
            for (const auto& d : g.catalog().all())
              if (d.kind == def_after->kind && d.name == name) old = d;
            g.load_definition(std::move(*def_after));
            if (compression) g.compression_after_change(old, name);
          }
        }
        for (auto& issue : issues) {
          if (!element) {
            c.notes.push_back(fmt::format(
                "commit {}: a schema or catalog change did not apply as recorded and was stored anyway: {}", e.number,
                issue));
            continue;
          }
          const std::pair<bool, std::string> key{element->kind == graph::ElementRefKind::Edge, element->id};
          if (diverged.insert(key).second) out.diverged.push_back(Diverged{*element, issue, e.number});
        }
      }
      // The position moves on even if single changes disagreed, so the result stands at the last
      // commit that was read.
      g.raise_position(cs->commit_seq, cs->committed_at);
      g.raise_node_sequence(cs->node_sequence);
      g.raise_edge_sequence(cs->edge_sequence);
      applied = e.number;
    }
    g.undo_log().replaying = was;
    // Set after the loop, so the graph carries the lineage of the last replayed commit. Without
    // such a commit it keeps the id set above.
    if (in_effect && *in_effect != g.graph_id()) g.set_graph_id(*in_effect);
  }

  const std::uint64_t last = g.undo_log().commit_seq;
  if (identity) {
    // Checks the segment set against the head noted in the identity. Whatever such a problem hides
    // lies after the last recovered commit, so its range starts there and has no end.
    auto wal = list_wal(root);
    if (!wal) return std::unexpected(wal.error());
    drop_refused_segments(*wal, cut);
    for (auto& p : journal::wal_files::wal_set_problems(root, *wal, identity->wal_head)) {
      Damage x = Damage::make(DamageKind::WalGap, DirPath(root.shared_dir(), p.file).relative_to(root), std::move(p.reason));
      x.lost = CommitRange{sat_add(last, 1), kOpenEnd};
      c.lost.push_back(*x.lost);
      c.add(std::move(x));
    }
    // A clean close names the commit the files should reach. If that is 120 and the replay ended
    // at 115, commits 116 to 120 are reported missing even though no record looks damaged.
    if (identity->closed_cleanly && identity->clean_close_commit && *identity->clean_close_commit >= sat_add(last, 1)) {
      const std::uint64_t cc = *identity->clean_close_commit;
      Damage x = Damage::make(DamageKind::WalGap, "wal",
                              fmt::format("the store was closed cleanly at commit {}, but its files end at commit {}",
                                          cc, last));
      x.lost = CommitRange{last + 1, cc};
      c.lost.push_back(*x.lost);
      c.add(std::move(x));
    }
  }

  // Losses that end at or before N are contained in the snapshot and not reported as lost. A range
  // reaching across N is reported whole.
  for (const auto& r : c.lost)
    if (r.last > N) out.lost_commits.push_back(r);

  if (identity) {
    // The optional still holds a moved-from value afterwards, so the later test for a missing
    // identity keeps its meaning.
    out.graph_file = std::move(*identity);
  } else {
    GraphFile f;
    std::vector<LineageEntry> entries;
    auto listed = [&](value::Uuid id) {
      return std::any_of(entries.begin(), entries.end(), [&](const LineageEntry& e) { return e.graph_id == id; });
    };
    // Goes from the newest lineage to the oldest, listing each id once, so the current one ends up
    // in front. A lineage starting at commit 51 branched after commit 50; a start of 0 stays 0.
    for (auto it = c.wal.lineages.rbegin(); it != c.wal.lineages.rend(); ++it) {
      const value::Uuid id = narrow_id(it->first);
      if (!listed(id)) entries.push_back(LineageEntry{id, it->second == 0 ? 0 : it->second - 1, 0});
    }
    if (have_snap) {
      const auto& m = c.snaps.back().manifest;
      // The manifest can add ids the WAL no longer shows: its own and its parent's, unless the
      // parent id is blank.
      if (!listed(m.graph_id)) entries.push_back(LineageEntry{m.graph_id, m.parent_commit_seq, 0});
      if (!(m.parent_graph_id == value::Uuid{}) && !listed(m.parent_graph_id))
        entries.push_back(LineageEntry{m.parent_graph_id, 0, 0});
    }
    // Guarantees at least one entry, since the graph id below is taken from the front of the list.
    if (entries.empty()) entries.push_back(LineageEntry{narrow_id(g.graph_id()), 0, 0});
    f.lineage = std::move(entries);
    f.graph_id = f.lineage.front().graph_id;
    f.store_id = value::uuid::new_v7();
    f.created_at = now();
    f.format_version = 2;
    f.closed_cleanly = false;
    // Taken from the newest usable snapshot but never 0; without a snapshot, 1 MiB is used.
    f.chunk_bytes = have_snap ? std::max<std::uint32_t>(c.snaps.back().manifest.chunk_bytes, 1) : 1048576;
    out.graph_file = std::move(f);
  }

  DamageReport& rep = out.report;
  if (have_snap) rep.snapshot = N;
  // With a rebuilt identity, the history before this commit is uncertain. The bound is the
  // snapshot if there is one, else the start of the earliest WAL lineage, else the last commit
  // reached.
  if (!identity) {
    if (have_snap)
      rep.lineage_approximate_before = N;
    else if (!c.wal.lineages.empty())
      rep.lineage_approximate_before = c.wal.lineages.front().second;
    else
      rep.lineage_approximate_before = last;
  }
  // Moved at the very end, because the steps above still reach into the list by index.
  rep.damages = std::move(c.damages);
  rep.notes = std::move(c.notes);
  rep.commit = last;
  return out;
}

}  // namespace marrowvine::persist::store::damage
