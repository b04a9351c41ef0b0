/*
 * Decides whether damage costs data and renders the salvage and repair reports as text. The two
 * report displays are built from the smaller ones for donors, id ranges and single damages, so one
 * wording serves both. The code only reads the values it is given and keeps no state. The texts
 * for a damage follow the same donor and kind rules as the loses_data methods, so a change to one
 * side needs the same change on the other.
 */
#include "persist/store/verify/damage_report.hpp"

#include <fmt/format.h>

#include "persist/dir/store_dir.hpp"

namespace marrowvine::persist::store::damage {

namespace damage_text {

// WalGap is left out on purpose of the rule below: a gap without a donor counts as loss even when
// its range is not set.
bool wal_kind(DamageKind kind) { return kind == DamageKind::WalSegment || kind == DamageKind::WalRecord; }

std::string element(const graph::ElementRef& e) {
    return fmt::format("{} {}", e.kind == graph::ElementRefKind::Edge ? "edge" : "vertex", quoted_literal(e.id));
}

}  // namespace damage_text

Damage Damage::make(DamageKind kind, std::string_view location, std::string reason) {
    Damage d;
    d.kind = kind;
    d.location = std::string(location);
    d.reason = std::move(reason);
    return d;
}

// A donor settles it first, even when a lost range is set. Without one, a WalRecord with no lost
// range is harmless, while a Chunk or a WalRecord with commits 7..=9 loses data.
bool Damage::loses_data() const {
    if (donor) return false;
    return !(damage_text::wal_kind(kind) && !lost);
}

bool DamageReport::loses_data() const {
    for (const auto& d : damages)
        if (d.loses_data()) return true;
    return false;
}

std::string quoted_literal(std::string_view text) { return dir::quoted(text); }

// The visitor has one overload per alternative and no catch-all, so a new kind of donor does not
// compile until it gets a text here.
std::string display(const Donor& d) {
    struct V {
        std::string operator()(const donor::OtherCopy&) const { return "the other copy"; }
        std::string operator()(const donor::IntactData&) const { return "intact data (only the framing is damaged)"; }
        std::string operator()(const donor::SnapshotPlusWal& s) const {
            return fmt::format("snapshot {} plus the WAL up to commit {}", s.snapshot, s.commit);
        }
        std::string operator()(const donor::NotNeeded& n) const {
            return fmt::format("not needed: snapshot {} covers it", n.snapshot);
        }
    };
    return std::visit(V{}, d);
}

std::string display(const IdRange& r) {
    return fmt::format("{} ids {}..={}", r.edges ? "edge" : "vertex", quoted_literal(r.first), quoted_literal(r.last));
}

// A WalRecord at offset 120 that lost commits 7 to 9 reads "{location} at byte 120: {reason};
// commits 7..=9; no donor: LOST".
std::string display(const Damage& d) {
    std::string out = d.location;
    if (d.offset) out += fmt::format(" at byte {}", *d.offset);
    out += ": ";
    out += d.reason;
    if (d.ids) out += "; " + display(*d.ids);
    if (d.lost) {
        // The open end is tested first; otherwise kOpenEnd would be printed as if it were a real
        // commit number.
        if (d.lost->open())
            out += fmt::format("; commits from {} on", d.lost->first);
        else if (d.lost->first == d.lost->last)
            out += fmt::format("; commit {}", d.lost->first);
        else
            out += fmt::format("; commits {}..={}", d.lost->first, d.lost->last);
    }
    // These branches mirror Damage::loses_data: the "LOST" endings appear exactly when it returns
    // true.
    if (d.donor)
        out += "; donor: " + display(*d.donor);
    else if (d.lost)
        out += "; no donor: LOST";
    else if (damage_text::wal_kind(d.kind))
        out += "; no commit lost";
    else
        out += "; no donor: LOST";
    return out;
}

// The first line carries the count, the readable state and the verdict; damages and notes follow
// in the order they were recorded.
std::string display(const DamageReport& r) {
    const std::string state = r.snapshot ? fmt::format("snapshot {} + WAL", *r.snapshot) : "no snapshot readable";
    const char* verdict =
        r.loses_data() ? "a repair LOSES data (see the items without a donor)" : "a repair loses nothing";
    std::string out = fmt::format("{} damaged item(s); readable state: {} at commit {}; {}\n", r.damages.size(), state,
                                  r.commit, verdict);
    for (const auto& d : r.damages) out += "  DAMAGE " + display(d) + "\n";
    if (r.lineage_approximate_before)
        out += fmt::format("  note: lineage before commit {} is approximate (both GRAPH copies damaged)\n",
                           *r.lineage_approximate_before);
    for (const auto& n : r.notes) out += "  note: " + n + "\n";
    return out;
}

std::string marks_not_carried_lines(const std::vector<graph::Mark>& marks) {
    std::string out;
    for (const auto& m : marks) out += fmt::format("  mark not carried: {} @ commit {}\n", m.name, m.commit_seq);
    return out;
}

// The headline depends on lossless(), which looks at lost commits, ids, elements and divergences.
// Marks not carried are listed at the end but do not change it, and the nested damage report is
// not printed here.
std::string display(const RepairReport& r) {
    std::string out = fmt::format("Repaired store {} at commit {} (graph {}): {}\n", r.path, r.commit_seq,
                                  std::string_view(value::uuid::format_canonical(r.graph_id)),
                                  r.lossless() ? "nothing lost" : "DATA LOST OR DIVERGED, see below");
    for (const auto& t : r.repaired) out += "  repaired  " + t + "\n";
    for (const auto& c : r.lost_commits) {
        if (c.open())
            out += fmt::format("  lost      commits from {} on (unknown count)\n", c.first);
        else if (c.first == c.last)
            out += fmt::format("  lost      commit {}\n", c.first);
        else
            out += fmt::format("  lost      commits {}..={}\n", c.first, c.last);
    }
    for (const auto& i : r.lost_ids) out += "  lost      " + display(i) + "\n";
    for (const auto& e : r.lost_elements) out += "  lost      " + damage_text::element(e) + "\n";
    for (const auto& d : r.diverged)
        out += fmt::format("  diverged  {} at commit {}: {}\n", damage_text::element(d.element), d.commit, d.reason);
    out += marks_not_carried_lines(r.marks_not_carried);
    return out;
}

}  // namespace marrowvine::persist::store::damage
