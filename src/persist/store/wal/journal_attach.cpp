/*
 * Builds the journal of a loaded store and puts it into the cell. It sets the shared count of
 * journal bytes from the replayed segments, then continues the last WAL segment or creates one
 * numbered after the graph's last commit. The graph must already be loaded, since its id and last
 * commit decide which segment is used and where the journal stands.
 */
#include "persist/store/wal/journal_attach.hpp"

#include "error/graph_error.hpp"
#include "persist/journal/journal_reader.hpp"
#include "persist/store/core/bytes.hpp"
#include "persist/store/core/store_error.hpp"

namespace marrowvine::persist::store {

Result<journal::DurableEnd::Value> attach_journal(const DirPath& store, graph::TraversalGraph& graph,
                                                  wal::JournalCell& cell, const StoreOptions& options,
                                                  const std::shared_ptr<wal::WalShared>& wal,
                                                  const std::shared_ptr<SharedGraphFile>& identity,
                                                  const LoadedFiles& loaded, const std::vector<graph::Mark>& marks) {
    std::uint64_t bytes = 0;
    for (const auto& [n, path] : loaded.replayed_segments) {
        auto len = store.dir().file_len(path.rel());
        // Only bytes after the header count: a segment 100 bytes longer than its header adds 100,
        // and one with just a header adds nothing. The comparison also keeps the unsigned
        // subtraction from wrapping. A segment whose length can't be read is left out of the sum.
        if (len && *len > persist::wal::kHeaderBytes) bytes += *len - persist::wal::kHeaderBytes;
    }
    wal->journal_bytes.store(bytes);

    const value::Uuid lineage = narrow_id(graph.graph_id());
    const std::uint64_t last = graph.undo_log().commit_seq;
    // At the highest number, last + 1 would wrap to 0 and the next segment would be numbered
    // before the others.
    if (last == UINT64_MAX) {
        return std::unexpected(
            PersistError::graph(error::GraphError(error::GraphError::SequenceOverflow{"commit sequence number"})));
    }
    const std::uint64_t next = last + 1;

    std::unique_ptr<dir::StoreFile> file;
    std::uint64_t segment = 0;
    std::uint64_t position = 0;
    if (!loaded.wal_segments.empty()) {
        const auto& [first, path] = loaded.wal_segments.back();
        // The limit stops the reader after the header, which is enough to learn the graph id.
        auto source = wal::open_segment_reader(path, persist::wal::kHeaderBytes);
        if (!source) return std::unexpected(source.error());
        auto reader = journal::JournalReader::open(std::move(*source), 0, options.value_depth());
        // Only an I/O error fails the attach. A header that can't be parsed, or one with another
        // graph's id, leaves file null, and a new segment is started below.
        if (!reader && reader.error().kind == PersistError::Kind::Io) return std::unexpected(reader.error());
        if (reader && narrow_id(reader->header().graph_id) == lineage) {
            auto len = store.dir().file_len(path.rel());
            if (!len) return std::unexpected(io_error("opening the last WAL segment", len.error()));
            {
                // The identity is shared, so its head changes under its mutex. This branch updates
                // the copy in memory only; the branch for a new segment goes through
                // record_wal_head.
                std::lock_guard lock(identity->mutex);
                identity->file.wal_head = first;
            }
            auto w = store.dir().open_write(path.rel(), *len);
            if (!w) return std::unexpected(io_error("opening the last WAL segment", w.error()));
            file = std::move(*w);
            segment = first;
            position = *len;
        }
    }
    if (!file) {
        // With a last commit of 41, the new segment is number 42 and the position is just past its
        // header, while the returned end still carries 41.
        auto created = wal::create_segment(store, lineage, next);
        if (!created) return std::unexpected(io_error("starting a WAL segment", created.error()));
        // The segment counts only once GRAPH names it; a failure here fails the attach.
        if (auto r = wal::record_wal_head(store, *identity, next); !r) return std::unexpected(r.error());
        file = std::move(*created);
        segment = next;
        position = persist::wal::kHeaderBytes;
    }

    auto j =
        std::make_unique<journal::Journal>(std::make_unique<wal::WalSegmentFile>(std::move(file)), options.durability);
    j->set_compression(options.compress);
    j->set_files(
        std::make_unique<wal::StoreWalFiles>(lineage, store, wal, identity, options.wal_segment_bytes, segment));
    absl::flat_hash_set<std::string> names;
    for (const auto& m : marks) names.insert(m.name);
    j->set_mark_names(std::move(names));
    j->set_position(position, segment, last);
    const journal::DurableEnd::Value end{segment, position, last};
    // This comes last because commits can reach the journal as soon as it is in the cell; its
    // files, mark names and position must be set by then.
    cell.set(std::move(j));
    return end;
}

}  // namespace marrowvine::persist::store
