/*
 * Reads the marks, identity, snapshots and WAL segments of a store or backup and collects the
 * damage in a Findings passed from check to check. Damage that another copy or the WAL makes good
 * is a warning, other damage a problem. check_segment yields the commits of one segment, and
 * check_continuity then needs these results in WAL order. A null result does not always mean
 * damage, so callers have to look at the problems, which into_error turns into one error.
 */
#include "persist/store/backup_check.hpp"

#include <fmt/format.h>

#include <variant>

#include "persist/journal/marks_file.hpp"
#include "persist/journal/reader.hpp"
#include "persist/journal/segments.hpp"
#include "persist/manifest.hpp"
#include "persist/store/bytes.hpp"
#include "persist/store/snapshot_dirs.hpp"

namespace marrowvine::persist::store {

void Findings::problem(std::string path, std::optional<std::uint64_t> offset, std::string reason) {
  problems.push_back(VerifyProblem{std::move(path), offset, std::move(reason)});
}

PersistError Findings::into_error(DamageSide side, const DirPath& store, std::string backup, bool from_memory) && {
  BackupDamage damage;
  damage.side = side;
  damage.store = store.display();
  damage.backup = std::move(backup);
  damage.problems = std::move(problems);
  damage.from_memory = from_memory;
  return backup_damaged(std::move(damage));
}

namespace backup_check {

namespace {

// A location below the root, as a name relative to it; none when it lies elsewhere.
std::optional<std::string> bc_below_root(const DirPath& root, std::string_view location) {
  const std::string base = root.display();
  if (location.substr(0, base.size()) != base) return std::nullopt;
  location.remove_prefix(base.size());
  while (!location.empty() && location.front() == '/') location.remove_prefix(1);
  return std::string(location);
}

}  // namespace

std::pair<std::optional<std::uint64_t>, std::string> located(const PersistError& error) {
  if (error.kind == PersistError::Kind::Corrupt) return {error.offset, error.reason};
  return {std::nullopt, error.display()};
}

// Returns the raw bytes of a marks file that decodes. Damage is only a warning, as the marks can
// be derived from the WAL again, and a missing file gives none without a warning.
std::optional<std::string> check_marks(const DirPath& root, Findings& findings) {
  const DirPath marks = root.join(kMarksFile);
  auto kind = marks.dir().entry_kind(marks.rel());
  if (!kind || !kind->has_value()) return std::nullopt;
  auto bytes = marks.dir().read(marks.rel(), kBigFileLimit);
  if (!bytes) {
    findings.warnings.push_back(fmt::format(
        "the store's marks file cannot be read ({}): the backup's is rebuilt from the WAL it holds",
        bytes.error().display()));
    return std::nullopt;
  }
  if (!journal::wal_files::decode_marks(*bytes)) {
    findings.warnings.push_back(
        "the store's marks file is damaged (it is derived from the WAL): the backup's is rebuilt from the WAL it "
        "holds");
    return std::nullopt;
  }
  return std::move(*bytes);
}

Result<std::optional<GraphFile>> check_graph_files(const DirPath& root, Findings& findings) {
  auto copies = decode_graph_copies(root);
  if (!copies) return std::unexpected(std::move(copies.error()));
  auto& [main, copy] = *copies;
  if (!main && !copy) {
    findings.problem(kGraphFile, std::nullopt, fmt::format("not usable: {}", main.error()));
    findings.problem(kGraphCopyFile, std::nullopt, fmt::format("not usable: {}", copy.error()));
    return std::optional<GraphFile>();
  }
  if (!main || !copy) {
    findings.warnings.push_back(fmt::format(
        "one copy of GRAPH is not usable ({}); the other one was used and the backup has two intact copies "
        "(`marrowvine store verify` lists it; a repair or the next read-write open of the store rewrites it)",
        main ? copy.error() : main.error()));
    return std::optional<GraphFile>(main ? std::move(*main) : std::move(*copy));
  }
  // Both copies decode here but can still differ. The longer lineage wins: main is taken with 3
  // entries against 2, while at 2 against 2 the copy is returned.
  if (main->lineage.size() > copy->lineage.size()) return std::optional<GraphFile>(std::move(*main));
  return std::optional<GraphFile>(std::move(*copy));
}

// Returns manifest bytes only when one fixed part was repaired from the other. None stands both
// for an intact manifest and for a damaged one, so the caller must tell them apart by the
// findings.
std::optional<std::string> check_snapshot(const DirPath& root, const DirPath& snapshot, bool repair,
                                          Findings& findings) {
  const std::string d = snapshot.relative_to(root);
  const std::string m = d.empty() ? std::string(kManifestFile) : d + "/" + kManifestFile;
  if (auto v = verify_snapshot_dir(snapshot); !v) {
    const PersistError& e = v.error();
    if (e.kind == PersistError::Kind::Corrupt) {
      auto below = bc_below_root(root, e.what);
      findings.problem(below ? *below : d, e.offset, e.reason);
    } else {
      findings.problem(d, std::nullopt, e.display());
    }
    return std::nullopt;
  }
  const DirPath manifest_path = snapshot.join(kManifestFile);
  auto bytes = manifest_path.dir().read(manifest_path.rel(), kBigFileLimit);
  if (!bytes) {
    findings.problem(m, std::nullopt, bytes.error().display());
    return std::nullopt;
  }
  constexpr std::size_t kFixed = manifest::kFixedBytes;
  // Both parts must fit without overlapping, and the substr for the tail would otherwise start
  // below zero.
  if (bytes->size() < 2 * kFixed) {
    findings.problem(m, std::nullopt, "shorter than its two fixed parts");
    return std::nullopt;
  }
  const std::string_view all(*bytes);
  auto head = manifest::ManifestFixed::decode(bytes_of(all.substr(0, kFixed)));
  auto tail = manifest::ManifestFixed::decode(bytes_of(all.substr(all.size() - kFixed)));
  auto repaired_warning = [&](const std::string& reason) {
    findings.warnings.push_back(fmt::format(
        "{}: one copy of the fixed part is damaged ({}); the intact one was used and the backup holds it in both "
        "places: plan a repair of the store",
        m, reason));
  };
  if (!head) {
    // The fixed part stands at both ends, so an intact tail is copied over a damaged head, and
    // further down the other way round. When both are damaged, only the head is reported.
    if (repair && tail) {
      std::string fixed = *bytes;
      fixed.replace(0, kFixed, all.substr(all.size() - kFixed));
      repaired_warning(head.error().message);
      return fixed;
    }
    findings.problem(m, head.error().position, fmt::format("head copy: {}", head.error().message));
    return std::nullopt;
  }
  if (!tail) {
    if (repair) {
      std::string fixed = *bytes;
      fixed.replace(fixed.size() - kFixed, kFixed, all.substr(0, kFixed));
      repaired_warning(tail.error().message);
      return fixed;
    }
    // The position counts from the start of the tail part, so that part's place in the file is
    // added: in a file of 1000 bytes with a fixed part of 100, position 4 is reported as 904.
    findings.problem(m, bytes->size() - kFixed + tail.error().position,
                     fmt::format("tail copy: {}", tail.error().message));
    return std::nullopt;
  }
  if (!(*head == *tail)) findings.problem(m, std::nullopt, "the two copies of the fixed part differ");
  return std::nullopt;
}

// Gives a result only when this segment added no problem. With tail set, an incomplete last record
// is accepted and simply lies beyond check.end; without it, such a record is a problem. A null
// lineage skips the test of the graph id.
std::optional<SegmentCheck> check_segment(const DirPath& root, std::uint64_t first_commit, const DirPath& segment,
                                          std::optional<std::uint64_t> bound, bool tail, const GraphFile* lineage,
                                          Findings& findings) {
  const std::string n = segment.relative_to(root);
  // The findings may already hold problems of other files, so the segment is judged by whether
  // their number has grown.
  const std::size_t before = findings.problems.size();
  auto source = journal::wal_files::open_segment_reader(segment, bound);
  if (!source) {
    auto [offset, reason] = located(source.error());
    findings.problem(n, offset, std::move(reason));
    return std::nullopt;
  }
  auto reader = journal::JournalReader::open(std::move(*source), 0, kWalReaderDepth);
  if (!reader) {
    auto [offset, reason] = located(reader.error());
    findings.problem(n, offset, std::move(reason));
    return std::nullopt;
  }
  const auto& header = reader->header();
  if (header.first_commit != first_commit)
    findings.problem(n, 28,
                     fmt::format("its header says first commit {}, its name {}: another segment's bytes",
                                 header.first_commit, first_commit));
  if (lineage != nullptr) {
    bool on_chain = false;
    for (const auto& entry : lineage->lineage) on_chain = on_chain || wide_id(entry.graph_id) == header.graph_id;
    if (!on_chain) findings.problem(n, 12, "a lineage not on the store's chain");
  }
  SegmentCheck check;
  while (true) {
    auto record = reader->next_record();
    if (!record) {
      auto [offset, reason] = located(record.error());
      findings.problem(n, offset, std::move(reason));
      break;
    }
    if (!record->has_value()) {
      if (const auto& torn = reader->torn_tail(); torn && !tail)
        findings.problem(n, torn->offset,
                         fmt::format("an incomplete record ({} bytes) before the end the backup copies", torn->bytes));
      break;
    }
    const journal::ReadRecord& r = **record;
    // Each whole record moves the end, but only change sets enter the commits. The end thus stays
    // behind the last whole record and leaves out a torn one.
    check.last_record = r.offset;
    check.end = reader->position();
    if (std::holds_alternative<graph::ChangeSet>(r.record)) {
      if (r.commit_seq < first_commit)
        findings.problem(n, r.offset,
                         fmt::format("commit {} before the segment's first commit {}", r.commit_seq, first_commit));
      check.commits.emplace_back(r.offset, r.commit_seq);
    }
  }
  if (findings.problems.size() != before) return std::nullopt;
  return check;
}

// Commits must follow one another across segment borders too, so previous is kept from one segment
// to the next. The first commit is measured against the snapshot: after a snapshot at 10, a first
// commit of 12 is a gap where 11 must follow, while 8 is accepted because the snapshot covers it,
// and 9 must come next.
void check_continuity(const std::vector<std::pair<std::uint64_t, SegmentCheck>>& segments,
                      std::uint64_t snapshot_seq, Findings& findings) {
  std::optional<std::uint64_t> previous;
  for (const auto& [first, check] : segments) {
    for (const auto& [offset, commit] : check.commits) {
      std::optional<std::uint64_t> expected;
      if (previous) {
        expected = *previous == UINT64_MAX ? UINT64_MAX : *previous + 1;
      } else if (commit > snapshot_seq) {
        expected = snapshot_seq == UINT64_MAX ? UINT64_MAX : snapshot_seq + 1;
      }
      if (expected && commit != *expected)
        findings.problem(fmt::format("{}/{}{}", kWalDir, seq_name(first), kWalSuffix), offset,
                         fmt::format("commit {} where commit {} must follow (a gap in the WAL)", commit, *expected));
      // Going on from the commit found, not the one expected, reports a gap once: 11, 14, 15 gives
      // a single problem, at 14.
      previous = commit;
    }
  }
}

}  // namespace backup_check
}  // namespace marrowvine::persist::store
