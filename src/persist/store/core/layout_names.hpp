// The names of a store's entries. Layout in ../FORMAT.md, "Store directory".
#pragma once

#include <cstddef>
#include <cstdint>

namespace marrowvine::persist::store {

inline constexpr char kLockFile[] = "LOCK";
inline constexpr char kBackupFile[] = "BACKUP";
inline constexpr char kGraphFile[] = "GRAPH";
inline constexpr char kGraphCopyFile[] = "GRAPH.copy";
inline constexpr char kIntentFile[] = "INTENT";
inline constexpr char kMarksFile[] = "marks";
inline constexpr char kWalDir[] = "wal";
inline constexpr char kSnapshotsDir[] = "snapshots";
inline constexpr char kAtticDir[] = "attic";
inline constexpr char kManifestFile[] = "manifest";
inline constexpr char kSchemaFile[] = "schema.json";

inline constexpr char kWalSuffix[] = ".wal";
inline constexpr char kTmpSnapshotPrefix[] = "tmp-";
inline constexpr char kTmpRootSuffix[] = ".tmp";
inline constexpr char kRemovingAtticPrefix[] = "removing-";

// A commit sequence number in a name: exactly this many decimal digits.
inline constexpr std::size_t kSeqDigits = 20;

// Whole-file reads of the store's small files.
inline constexpr std::uint64_t kSmallFileLimit = 67108864;

}  // namespace marrowvine::persist::store
