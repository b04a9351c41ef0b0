/*
 * Renders the metrics of a traversal as a plain text table. The rows and their nested rows are
 * first flattened to find the totals, the optional columns and the widths; then the header is
 * written, each row prints itself and its children one level deeper, and the total lines close the
 * table. All of these share one set of widths, which must be final before the first line is
 * written.
 */
#include "traversal/metrics.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace marrowvine::traversal::metrics {
namespace {

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx), so "µs" is 2 characters in 3
// bytes.
std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// Widths are byte lengths while padding counts characters, so a cell holding
// a multi-byte character ends up one space wider per extra byte.
void pad_left_aligned(std::string& out, std::string_view cell, std::size_t width) {
    out += cell;
    for (std::size_t n = char_count(cell); n < width; ++n) out.push_back(' ');
}
void pad_right_aligned(std::string& out, std::string_view cell, std::size_t width) {
    for (std::size_t n = char_count(cell); n < width; ++n) out.push_back(' ');
    out += cell;
}

std::size_t digits(std::uint64_t v) { return fmt::formatted_size("{}", v); }

std::string mem_cell(const Metrics& m) {
    if (!m.memory) return "-";
    return format_bytes(m.memory->bytes_materialized, m.memory->source == MemorySource::Tracked);
}
std::string retained_cell(const Metrics& m) {
    if (m.memory && m.memory->bytes_retained) return format_signed_bytes(*m.memory->bytes_retained);
    return "-";
}

// The widths are minimums: the ones that depend on row values are raised before printing, while
// `pct` stays as it is and `step` changes only for nested rows.
struct Layout {
    std::size_t step = 60, call = 4, in = 7, out = 7, bulk = 4, time = 10, mem = 9, retained = 8,
                allocs = 6, pct = 8;
    bool show_bulk = false;
    bool show_memory = false;
};

// Largest character boundary of `s` at or below `limit` bytes.
std::size_t boundary_at_most(std::string_view s, std::size_t limit) {
    // With "5µs" and a limit of 2, the cut lands inside the two-byte character and moves back to
    // 1. The early return keeps `s[cut]` within the text.
    if (limit >= s.size()) return s.size();
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

void format_row(std::string& out, const Metrics& row, std::size_t depth, const Layout& w) {
    std::string prefix;
    if (depth >= 1) {
        // Depth 1 takes 2 spaces and a 3-character marker, depth 2 takes 8 and the marker: 5 and
        // 11 characters. The test on depth keeps the unsigned subtraction from wrapping at 0.
        prefix.append(6 * depth - 4, ' ');
        prefix += "\\> ";
    }
    std::string label = row.path_recording ? fmt::format("{} [path: {}]", row.name, *row.path_recording)
                                           : row.name;
    const std::size_t prefix_len = char_count(prefix);
    const std::size_t room = prefix_len >= w.step ? 0 : w.step - prefix_len;
    if (label.size() > room) {
        if (room >= 4) {
            // The dots take 3 of the room: a 12-byte label in a room of 10 keeps 7 bytes, or fewer
            // where the cut would split a character.
            label = label.substr(0, boundary_at_most(label, room - 3)) + "...";
        } else if (room >= 1) {
            label = label.substr(0, boundary_at_most(label, room));
        } else {
            label.clear();
        }
    }
    std::string cell = prefix;
    pad_left_aligned(cell, label, room);
    pad_left_aligned(out, cell, w.step);
    const auto col = [&](std::string_view text, std::size_t width) {
        out.push_back(' ');
        pad_right_aligned(out, text, width);
    };
    col(fmt::format("{}", row.calls), w.call);
    col(fmt::format("{}", row.count_in), w.in);
    col(fmt::format("{}", row.traverser_count), w.out);
    if (w.show_bulk) col(fmt::format("{}", row.element_count), w.bulk);
    col(format_duration(row.duration), w.time);
    if (w.show_memory) {
        col(mem_cell(row), w.mem);
        col(retained_cell(row), w.retained);
        col(allocs_column(row), w.allocs);
    }
    col(fmt::format("{:.2f}", row.percent_duration), w.pct);
    out.push_back('\n');
    // 6 * depth - 1 equals the prefix length above, so the detail lines start under the label.
    const std::string indent = depth == 0 ? std::string() : std::string(6 * depth - 1, ' ');
    if (row.calls > 1 && row.min_max_duration) {
        // There is more than one call here, so the divisor is not zero. The division drops
        // fractions of a nanosecond: 10 ns over 4 calls shows 2 ns.
        const std::uint64_t divisor = std::min<std::uint64_t>(row.calls, 4294967295ull);
        const Duration avg{row.duration.count() / static_cast<std::int64_t>(divisor)};
        out += indent;
        out += fmt::format("[min: {}, avg: {}, max: {}]\n", format_duration(row.min_max_duration->first),
                           format_duration(avg), format_duration(row.min_max_duration->second));
    }
    if (row.loops) {
        out += indent;
        out += fmt::format("[loops: {}, max_depth: {}, avg_loops: {:.1f}]\n", row.loops->total_loops,
                           row.loops->max_depth, row.loops->avg_loops_per_traverser);
    }
    for (const auto& child : row.nested) format_row(out, child, depth + 1, w);
}

}  // namespace

std::string format_duration(Duration d) {
    // Negative durations show as 0ns. Below a second the unit steps are strict: 1000 stays
    // "1000ns" and 1500 becomes "1.500µs".
    const std::int64_t total = std::max<std::int64_t>(d.count(), 0);
    const std::uint64_t secs = std::uint64_t(total) / 1000000000ull;
    const std::uint64_t nanos = std::uint64_t(total) % 1000000000ull;
    if (secs > 0) return fmt::format("{:.3f}s", double(secs) + double(nanos) / 1e9);
    if (nanos > 1000000) return fmt::format("{:.3f}ms", double(nanos) / 1e6);
    if (nanos > 1000) return fmt::format("{:.3f}\u00b5s", double(nanos) / 1e3);
    return fmt::format("{}ns", nanos);
}

// A leading tilde marks a figure that was not tracked. Units step by 1024 and end at MB, so 1536
// untracked bytes give "~1.50KB" and 2 GiB tracked gives "2048.00MB".
std::string format_bytes(std::uint64_t n, bool tracked) {
    const char* prefix = tracked ? "" : "~";
    if (n < 1024) return fmt::format("{}{}B", prefix, n);
    if (n < 1048576) return fmt::format("{}{:.2f}KB", prefix, double(n) / 1024.0);
    return fmt::format("{}{:.2f}MB", prefix, double(n) / 1048576.0);
}

std::string format_signed_bytes(std::int64_t v) {
    if (v < 0) {
        // Negated as unsigned, because the smallest 64-bit value has no positive counterpart and
        // negating it as signed would overflow.
        const std::uint64_t magnitude = std::uint64_t(0) - std::uint64_t(v);
        return "-" + format_bytes(magnitude, true);
    }
    return format_bytes(std::uint64_t(v), true);
}

std::string allocs_column(const Metrics& row) {
    if (row.memory && row.memory->alloc_count) return fmt::format("{}", *row.memory->alloc_count);
    return "-";
}

// Lists a row before its nested rows, the order in which format_row prints them. The pointers
// refer to the caller's rows, which must stay in place while the list is used.
void walk(const Metrics& row, std::vector<const Metrics*>& out) {
    out.push_back(&row);
    for (const auto& child : row.nested) walk(child, out);
}

bool has_memory(const Metrics& row) {
    if (row.memory) return true;
    return std::any_of(row.nested.begin(), row.nested.end(), [](const Metrics& m) { return has_memory(m); });
}

// The counts differ when traversers stand for more than one element each, and one such row at any
// depth shows the column for the whole table.
bool has_bulk(const Metrics& row) {
    if (row.element_count != row.traverser_count) return true;
    return std::any_of(row.nested.begin(), row.nested.end(), [](const Metrics& m) { return has_bulk(m); });
}

std::string TraversalMetrics::fmt() const {
    std::vector<const Metrics*> flat;
    for (const auto& row : metrics) walk(row, flat);
    Layout w;
    w.show_bulk = std::any_of(metrics.begin(), metrics.end(), [](const Metrics& m) { return has_bulk(m); });
    w.show_memory = std::any_of(metrics.begin(), metrics.end(), [](const Metrics& m) { return has_memory(m); });
    // Looking at the top rows is enough: a deeper row hangs under a top row whose nested list is
    // not empty.
    if (std::any_of(metrics.begin(), metrics.end(), [](const Metrics& m) { return !m.nested.empty(); })) w.step = 70;

    // Totals, computed first because the Mem width depends on them.
    std::uint64_t materialized = 0;
    bool materialized_tracked = true;
    bool first_memory_seen = false;
    std::optional<std::int64_t> retained;
    for (const Metrics* m : flat) {
        if (!m->memory) continue;
        materialized += m->memory->bytes_materialized;
        if (!first_memory_seen) {
            // One total can carry only one mark, so the first row with memory figures decides
            // whether it shows as tracked.
            materialized_tracked = m->memory->source == MemorySource::Tracked;
            first_memory_seen = true;
        }
        if (m->memory->bytes_retained) {
            std::int64_t sum = 0;
            // A sum can overflow only when both numbers have the same sign, so the sign of the new
            // one tells which end of the range to hold the total at.
            if (__builtin_add_overflow(retained.value_or(0), *m->memory->bytes_retained, &sum)) {
                sum = *m->memory->bytes_retained < 0 ? std::numeric_limits<std::int64_t>::min()
                                                     : std::numeric_limits<std::int64_t>::max();
            }
            retained = sum;
        }
    }
    double pct_total = 0.0;
    // Only top rows are added here, while the memory totals above take in rows of every depth.
    for (const auto& m : metrics) pct_total += m.percent_duration;
    const std::string materialized_text = format_bytes(materialized, materialized_tracked);
    const std::string total_time = format_duration(duration);

    // The totals are printed in these columns too, so their texts count towards the widths.
    w.time = std::max(w.time, total_time.size());
    w.mem = std::max(w.mem, materialized_text.size());
    for (const Metrics* m : flat) {
        w.call = std::max(w.call, digits(m->calls));
        w.in = std::max(w.in, digits(m->count_in));
        w.out = std::max(w.out, digits(m->traverser_count));
        w.bulk = std::max(w.bulk, digits(m->element_count));
        w.time = std::max(w.time, format_duration(m->duration).size());
        w.mem = std::max(w.mem, mem_cell(*m).size());
        w.retained = std::max(w.retained, retained_cell(*m).size());
        w.allocs = std::max(w.allocs, allocs_column(*m).size());
    }

    std::string out = "Traversal Metrics\n";
    std::string header;
    pad_left_aligned(header, "Step", w.step);
    const auto title = [&](std::string_view t, std::size_t width) {
        header.push_back(' ');
        pad_right_aligned(header, t, width);
    };
    title("Call", w.call);
    title("In", w.in);
    title("Out", w.out);
    if (w.show_bulk) title("Bulk", w.bulk);
    title("Time", w.time);
    if (w.show_memory) {
        title("Mem", w.mem);
        title("Retained", w.retained);
        title("Allocs", w.allocs);
    }
    title("% Dur", w.pct);
    const std::string separator(char_count(header), '=');
    out += header;
    out += '\n';
    out += separator;
    out += '\n';

    for (const auto& row : metrics) format_row(out, row, 0, w);

    // The label spans the Call, In and Out columns and the 2 spaces between them: 4 + 7 + 7 + 2 =
    // 20 at the smallest widths. A Bulk column adds its width and one more space.
    std::size_t span = w.call + w.in + w.out + 2;
    if (w.show_bulk) span += w.bulk + 1;
    const auto cell = [&](std::string_view text, std::size_t width) {
        out.push_back(' ');
        pad_right_aligned(out, text, width);
    };
    pad_right_aligned(out, "TOTAL:", w.step);
    cell("execute:", span);
    cell(total_time, w.time);
    if (w.show_memory) {
        cell("", w.mem);
        cell("", w.retained);
        cell("", w.allocs);
    }
    cell(fmt::format("{:.2f}", pct_total), w.pct);
    out.push_back('\n');
    if (w.show_memory) {
        pad_right_aligned(out, "TOTAL:", w.step);
        cell("memory materialized:", span);
        cell("", w.time);
        cell(materialized_text, w.mem);
        cell("", w.retained);
        cell("", w.allocs);
        cell("", w.pct);
        out.push_back('\n');
        // Printed only when some row reported a retained figure, so a total of zero is still
        // shown.
        if (retained) {
            pad_right_aligned(out, "TOTAL:", w.step);
            cell("net retained:", span);
            cell("", w.time);
            cell("", w.mem);
            cell(format_signed_bytes(*retained), w.retained);
            cell("", w.allocs);
            cell("", w.pct);
            out.push_back('\n');
        }
    }
    out += separator;
    out += '\n';
    if (!optimizer_rules_applied.empty()) {
        out += fmt::format("Optimizer rules applied: {}\n", fmt::join(optimizer_rules_applied, ", "));
    }
    return out;
}

}  // namespace marrowvine::traversal::metrics
