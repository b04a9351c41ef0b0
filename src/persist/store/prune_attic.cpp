// The attic as seen by prune and verification: only what they need of each
// entry (its id, its base snapshot and its snapshot directories), read
// straight from the entry's ATTIC file and listings.
#include <algorithm>

#include <fmt/format.h>

#include "persist/store/prune.hpp"
#include "persist/store/store_error.hpp"
#include "value/json_reader.hpp"
#include "value/utf8_check.hpp"

namespace marrowvine::persist::maintenance {

using namespace marrowvine::persist::store;

namespace {

// Reads the attic entries straight from disk and measures how many bytes a directory tree takes.
// read_attic picks the entry names out of the attic directory, sorts them and hands them one by
// one to pa_read_entry, which checks the entry's JSON before it lists the snapshots.
// attic_snapshot_dirs flattens that result into bare paths. One entry that cannot be read fails
// the whole call, whereas tree_bytes has no error result and counts what it cannot read as zero.
constexpr std::uint64_t kAtticFileLimit = 1048576;
constexpr char kAtticDir[] = "attic";
constexpr char kRemovingPrefix[] = "removing-";

// Takes decimal digits after one optional plus sign. An empty text, a lone plus, a foreign
// character or a value past 64 bits gives nullopt.
std::optional<std::uint64_t> pa_parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // The test comes before the multiplication because an unsigned product would wrap silently.
    // With v at 1844674407370955161 a digit 5 still fits and gives UINT64_MAX, while a digit 6
    // lowers the bound to 1844674407370955160 and is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

bool pa_is_lineage_id(std::string_view text) {
  if (text.size() != 32) return false;
  if (text.front() == '+') text.remove_prefix(1);
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

Result<AtticSnapshots> pa_read_entry(const DirPath& root, const std::string& name) {
  const DirPath entry = root.join(kAtticDir).join(name);
  const std::string file = fmt::format("{}/{}/ATTIC", kAtticDir, name);
  auto bytes = root.dir().read(entry.join("ATTIC").rel(), kAtticFileLimit);
  if (!bytes) return std::unexpected(io_error("reading an attic entry", bytes.error()));
  auto corrupt = [&](std::string reason) { return std::unexpected(PersistError::corrupt(file, 0, std::move(reason))); };
  if (!value::is_valid_utf8(*bytes)) return corrupt("not UTF-8");
  value::JsonReader reader(*bytes, 64);
  reader.skip_ws();
  auto v = reader.value(0);
  if (!v) return corrupt(fmt::format("{} at byte {}", v.error().message, v.error().offset));
  reader.skip_ws();
  if (!reader.at_end()) return corrupt(fmt::format("unexpected text after the JSON value at byte {}", reader.position()));
  if (v->kind != value::PhysicalValue::Kind::Object) return corrupt("not a JSON object");
  auto get = [&](std::string_view key) -> std::optional<std::string> {
    std::optional<std::string> found;
    // The loop does not stop at a match, so the last string under a repeated key wins. A value of
    // another JSON kind counts as absent, which means the numbers below must be written as
    // strings.
    for (const auto& m : v->object)
      if (m.key.view() == key && m.value.kind == value::PhysicalValue::Kind::Str) found = std::string(m.value.str.view());
    return found;
  };
  for (const char* key : {"graph_id", "new_graph_id"}) {
    auto t = get(key);
    if (!t || !pa_is_lineage_id(*t)) return corrupt(fmt::format("no lineage id {}", dir::quoted(key)));
  }
  std::uint64_t base = 0;
  // All three must parse, but base keeps only the value of the last pass, so base_snapshot has to
  // stay at the end of this list.
  for (const char* key : {"target", "last_commit", "base_snapshot"}) {
    auto t = get(key);
    auto n = t ? pa_parse_u64(*t) : std::nullopt;
    if (!n) return corrupt(fmt::format("no number {}", dir::quoted(key)));
    base = *n;
  }
  AtticSnapshots out;
  out.id = name;
  out.base_snapshot = base;
  auto kind = root.dir().entry_kind(entry.join(kSnapshotsDir).rel());
  // An entry without a snapshots directory is valid and keeps an empty snapshot list.
  if (kind && kind->has_value()) {
    auto snaps = list_snapshots(entry);
    if (!snaps) return std::unexpected(snaps.error());
    out.snapshots = std::move(*snaps);
  }
  return out;
}

}  // namespace

Result<std::vector<AtticSnapshots>> read_attic(const DirPath& root) {
  std::vector<AtticSnapshots> out;
  auto entries = root.dir().list(root.join(kAtticDir).rel());
  // A listing that fails gives an empty result and not an error, so callers cannot tell it from an
  // attic without entries.
  if (!entries) return out;
  std::vector<std::string> names;
  for (const auto& e : *entries)
    if (e.kind == dir::EntryKind::Dir && !e.name.starts_with(kRemovingPrefix)) names.push_back(e.name);
  std::stable_sort(names.begin(), names.end());
  for (const auto& n : names) {
    auto entry = pa_read_entry(root, n);
    if (!entry) return std::unexpected(entry.error());
    out.push_back(std::move(*entry));
  }
  return out;
}

Result<std::vector<DirPath>> attic_snapshot_dirs(const DirPath& root) {
  auto attic = read_attic(root);
  if (!attic) return std::unexpected(attic.error());
  std::vector<DirPath> out;
  for (auto& e : *attic)
    for (auto& s : e.snapshots) out.push_back(std::move(s.second));
  return out;
}

// A file gives its length and a directory the sum over its children, found by recursion.
// Unreadable parts add 0, so the result can be lower than the real size.
std::uint64_t tree_bytes(const DirPath& path) {
  const auto& d = path.dir();
  auto kind = d.entry_kind(path.rel());
  if (kind && kind->has_value() && **kind == dir::EntryKind::File) {
    auto len = d.file_len(path.rel());
    return len ? *len : 0;
  }
  auto list = d.list(path.rel());
  if (!list) return 0;
  std::uint64_t total = 0;
  for (const auto& e : *list) {
    const DirPath child = path.join(e.name);
    std::uint64_t add = 0;
    if (e.kind == dir::EntryKind::Dir) {
      add = tree_bytes(child);
    } else {
      auto len = d.file_len(child.rel());
      add = len ? *len : 0;
    }
    // The sum stops at UINT64_MAX; comparing with UINT64_MAX - add avoids the overflow that
    // testing total + add would cause.
    total = total > UINT64_MAX - add ? UINT64_MAX : total + add;
  }
  return total;
}

}  // namespace marrowvine::persist::maintenance
