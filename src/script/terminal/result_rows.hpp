// A terminal's results of plain values (whole vertices, value and element maps,
// and plain values of their own) kept in one compact form until something reads
// them: each key once, the entries of all maps in one array, the texts in one
// buffer. A script that reads the list gets the script values made from it; a
// host converts the form itself, with no script value made per result
// (python/convert.cpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "base/plain_list.hpp"
#include "lang/value.hpp"
#include "value/small_string.hpp"

namespace marrowvine::script::terminal {

class ResultRows final : public lang::DeferredItems {
public:
    // Unit, Bool, Int and Float hold the value in the cell itself; Other holds the index of a
    // script value kept aside. Cells need no destructor: dropping a result of plain values
    // touches none of them.
    enum class CellKind : std::uint8_t { Unit, Bool, Int, Float, Text, List, Other, Map };
    // One entry of a map, or one item of a list (whose key is then unused). A list or a map
    // nested in a row (a fold of vertices, a group's lists) is a List or Map cell followed by the
    // cells that are its items or entries, themselves lists and maps as deep as they nest.
    struct Cell {
        union {
            std::int64_t i;        // Bool (0 or 1), Int
            double f;              // Float
            std::uint64_t at = 0;  // Text: where its bytes start in the text buffer; Other: its index
        };
        // Text: its length in bytes; List and Map: how many cells follow that are its own (its
        // items' or entries' cells, and theirs).
        std::uint32_t size = 0;
        std::uint32_t key = 0;   // an index into keys()
        CellKind kind = CellKind::Unit;
    };

    // The key of a row that is one value of its own rather than a map.
    static constexpr std::uint32_t kItem = UINT32_MAX;
    // The index of key `text`; `position` is the entry's place in its map (maps of one shape
    // have the same key at the same place, found by comparing the text alone).
    std::uint32_t key(std::string_view text, std::size_t position);
    // The entries of one map follow, in ascending key order, each key once; then end_row(). A row
    // that is a value of its own is one value() or text() keyed kItem, then end_row(); a row that
    // is a list of its own is one list() keyed kItem and its items, then end_row().
    void value(std::uint32_t key, lang::ScriptValue v) {
        if (bare_) spill();
        Cell& c = cells_.emplace_back();
        c.key = key;
        switch (v.kind()) {
            case lang::ValueKind::Unit: break;
            case lang::ValueKind::Bool: c.kind = CellKind::Bool; c.i = v.as_bool() ? 1 : 0; break;
            case lang::ValueKind::Int: c.kind = CellKind::Int; c.i = v.as_int(); break;
            case lang::ValueKind::Float: c.kind = CellKind::Float; c.f = v.as_float(); break;
            default: other(c, std::move(v)); break;
        }
    }
    // value() of an integer or a float, without the script value.
    void integer(std::uint32_t key, std::int64_t i) {
        Cell& c = plain_cell(key, CellKind::Int);
        c.i = i;
    }
    void floating(std::uint32_t key, double f) {
        Cell& c = plain_cell(key, CellKind::Float);
        c.f = f;
    }
    // value() of a boolean or of ().
    void boolean(std::uint32_t key, bool b) {
        Cell& c = plain_cell(key, CellKind::Bool);
        c.i = b ? 1 : 0;
    }
    void unit(std::uint32_t key) { plain_cell(key, CellKind::Unit); }
    void text(std::uint32_t key, std::string_view t) {
        if (bare_) {
            if (key == kItem && !bare_open_) {
                chars_.append(t);
                text_ends_.push_back(chars_.size());
                bare_open_ = true;
                return;
            }
            spill();
        }
        Cell& c = cells_.emplace_back();
        c.key = key;
        set_text(c, t);
    }
    // `n` cells more, each () keyed 0, for the caller to set (a cell's text through set_text()):
    // the cells of a row made at once. They stay put until more are added.
    std::span<Cell> add_cells(std::size_t n) {
        if (bare_) spill();
        return {cells_.add(n), n};
    }
    // Makes `c`, one of this part's cells, the text `t`.
    void set_text(Cell& c, std::string_view t) {
        if (t.size() > UINT32_MAX) return other(c, lang::ScriptValue::string(std::string(t)));
        c.at = chars_.size();
        c.size = static_cast<std::uint32_t>(t.size());
        c.kind = CellKind::Text;
        chars_.append(t);
    }
    // An entry whose value is a list of the `count` item cells that follow (value() or text()).
    void list(std::uint32_t key, std::size_t count) {
        if (bare_) spill();
        Cell& c = cells_.emplace_back();
        c.key = key;
        c.size = static_cast<std::uint32_t>(count);
        c.kind = CellKind::List;
    }
    // Opens a list or a map (a list row is one keyed kItem), whose cells follow; close() of the
    // place returned sets how many did.
    std::size_t open(CellKind kind, std::uint32_t key = kItem) {
        if (bare_) spill();
        Cell& c = cells_.emplace_back();
        c.key = key;
        c.kind = kind;
        return cells_.size() - 1;
    }
    void close(std::size_t opened) { cells_[opened].size = static_cast<std::uint32_t>(cells_.size() - opened - 1); }
    // What this part holds so far, to go back to with undo() when a row is given up half made
    // (bare texts become cells first, which undo() keeps).
    struct Mark {
        std::size_t cells;
        std::size_t chars;
        std::size_t others;
    };
    Mark mark() {
        if (bare_) spill();
        return Mark{cells_.size(), chars_.size(), others_.size()};
    }
    void undo(const Mark& m) {
        cells_.shrink_to(m.cells);
        chars_.resize(m.chars);
        others_.resize(m.others);
    }
    void end_row() {
        if (bare_ && bare_open_) {
            bare_open_ = false;
            if (text_ends_.size() == 1 && expected_ > 1) {
                text_ends_.reserve(expected_);
                chars_.reserve(std::min<std::size_t>(chars_.size() * expected_, kReserveChars));
            }
            return;
        }
        if (bare_) spill();
        row_ends_.push_back(cells_.size());
        // The rows of one result mostly have one shape: room for that many cells each, once.
        if (row_ends_.size() == 1 && expected_ > 1) {
            cells_.reserve(cells_.size() * expected_);
            chars_.reserve(std::min<std::size_t>(chars_.size() * expected_, kReserveChars));
        }
    }
    // Rows that are each one text of its own, `text(i)` for i below `n`: as text(kItem, ...)
    // then end_row() for each, with the room for them all made once.
    template <class Text>
    void bare_texts(std::size_t n, Text text) {
        if (!bare_ || bare_open_) {
            for (std::size_t i = 0; i < n; ++i) {
                this->text(kItem, text(i));
                end_row();
            }
            return;
        }
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < n; ++i) bytes += text(i).size();
        if (text_ends_.empty() && n != 0 && expected_ > n) {
            // The rows to come mostly have texts of these lengths.
            text_ends_.reserve(expected_);
            chars_.reserve(std::min<std::size_t>(bytes / n * expected_ + bytes, kReserveChars));
        }
        std::size_t at = chars_.size();
        if (chars_.capacity() < at + bytes) chars_.reserve(std::max(at + bytes, chars_.capacity() * 2));
        chars_.resize(at + bytes);
        char* out = chars_.data();
        for (std::size_t i = 0; i < n; ++i) {
            const std::string_view t = text(i);
            copy_text(out + at, t);
            at += t.size();
            text_ends_.push_back(at);
        }
    }
    // About `n` rows are coming.
    void expect(std::size_t n) {
        expected_ = std::min<std::size_t>(n, kReserveRows);
    }

    // The bytes of `t` at `to`: a short text (most are) without a call.
    static void copy_text(char* to, std::string_view t) {
        if (t.size() <= 32) {
            value::copy_short_bytes(to, t.data(), t.size());
        } else {
            std::memcpy(to, t.data(), t.size());
        }
    }

    // Every row, those of the parts before this one's included.
    std::size_t rows() const { return parts_rows_ + own_rows(); }
    // The rows of this part alone (the accessors below read this part's rows).
    std::size_t own_rows() const { return bare_ ? text_ends_.size() - (bare_open_ ? 1 : 0) : row_ends_.size(); }
    // The parts whose rows come before this one's, each complete and unchanged from when it was
    // ended (next_part): a reader on another thread may convert them while rows are still added here.
    std::span<const std::shared_ptr<const ResultRows>> parts() const { return parts_; }
    // Ends the part `head` and starts the one that goes on after it, about `expected` rows, which
    // is returned; `ended` is the part ended.
    static std::unique_ptr<ResultRows> next_part(std::unique_ptr<ResultRows> head, std::size_t expected,
                                                 std::shared_ptr<const ResultRows>& ended);
    // Every row of this part so far is one text of its own: the rows are bare_text(i), and have no cells.
    bool bare() const { return bare_; }
    std::string_view bare_text(std::size_t i) const {
        const std::size_t start = i == 0 ? 0 : text_ends_[i - 1];
        return std::string_view(chars_).substr(start, text_ends_[i] - start);
    }
    // The bytes of every text of the rows.
    std::string_view chars() const { return chars_; }
    // Row i's cells; the rows are not bare().
    std::span<const Cell> row(std::size_t i) const {
        const std::size_t start = i == 0 ? 0 : row_ends_[i - 1];
        return {cells_.data() + start, row_ends_[i] - start};
    }
    static bool is_item(std::span<const Cell> cells) {
        return cells.size() == 1 && cells[0].key == kItem && cells[0].kind != CellKind::List;
    }
    // A row that is a list of its own: cells[0] is the list and the rest its items.
    static bool is_list(std::span<const Cell> cells) {
        return !cells.empty() && cells[0].key == kItem && cells[0].kind == CellKind::List;
    }
    // How many cells after `c` are its own.
    static std::size_t owned(const Cell& c) {
        return c.kind == CellKind::List || c.kind == CellKind::Map ? c.size : 0;
    }
    // How many items (or entries) the cells `items` of a list (or map) are: a list or map among
    // them and its own cells are one.
    static std::size_t items_in(std::span<const Cell> items) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < items.size(); ++i, ++n) i += owned(items[i]);
        return n;
    }
    const std::vector<std::string>& keys() const { return keys_; }
    std::string_view text_of(const Cell& c) const { return std::string_view(chars_).substr(c.at, c.size); }
    // The script value of a cell that is neither a text nor a list.
    lang::ScriptValue value_of(const Cell& c) const {
        switch (c.kind) {
            case CellKind::Bool: return lang::ScriptValue::boolean(c.i != 0);
            case CellKind::Int: return lang::ScriptValue::integer(c.i);
            case CellKind::Float: return lang::ScriptValue::floating(c.f);
            case CellKind::Other: return others_[c.at];
            default: return lang::ScriptValue();
        }
    }
    // No cell is Other, in this part or one before it: every value is (), a boolean, a number or a text.
    bool simple() const { return others_.empty() && parts_simple_; }

    // The script values, in row order.
    void fill(std::vector<lang::ScriptValue>& items) const override;
    std::size_t size() const override { return rows(); }
    bool fill_range(std::size_t first, std::size_t n, lang::ScriptValue* out,
                    const std::vector<std::string>* only_keys) const override;
    // Of rows of plain cells and texts (not a row of texts alone), in a part with none before it.
    bool refill(std::size_t i, lang::ScriptValue& at, const std::vector<std::string>* only_keys) const override;
    // The script map of row i put at out[places[i]], for each row.
    void fill_at(std::vector<lang::ScriptValue>& out, std::span<const std::size_t> places) const;

private:
    // The bare texts so far become cells: a row of another form is coming.
    void spill();
    Cell& plain_cell(std::uint32_t key, CellKind kind) {
        if (bare_) spill();
        Cell& c = cells_.emplace_back();
        c.key = key;
        c.kind = kind;
        return c;
    }
    void other(Cell& c, lang::ScriptValue v) {
        c.kind = CellKind::Other;
        c.at = others_.size();
        others_.push_back(std::move(v));
    }
    template <class Place>
    void make_maps(Place place) const;
    // This part's rows from `lo` up to `hi` alone, its first row at place(before).
    template <class Place>
    void make_own_maps(Place& place, std::size_t before, std::size_t lo, std::size_t hi,
                       const std::vector<std::string>* only_keys = nullptr) const;

    static constexpr std::size_t kRecent = 16;
    // Bounds on the room made ahead for rows of the first one's shape.
    static constexpr std::size_t kReserveRows = std::size_t(1) << 20;
    static constexpr std::size_t kReserveChars = std::size_t(1) << 24;
    std::vector<std::string> keys_;
    absl::flat_hash_map<std::string, std::uint32_t> key_index_;
    std::uint32_t recent_[kRecent] = {};
    bool recent_set_[kRecent] = {};
    base::PlainList<Cell> cells_;  // appended to without a call for each
    std::vector<lang::ScriptValue> others_;  // the values of the Other cells
    std::vector<std::size_t> row_ends_;
    std::string chars_;
    // While bare_: where each row's text ends in chars_ (the last one's row may still be open).
    std::vector<std::size_t> text_ends_;
    std::size_t expected_ = 0;
    std::vector<std::shared_ptr<const ResultRows>> parts_;
    std::size_t parts_rows_ = 0;
    bool parts_simple_ = true;
    // refill()'s wanted keys, by key index, for the key list `refill_only_`.
    mutable std::vector<char> refill_wanted_;
    mutable const std::vector<std::string>* refill_only_ = nullptr;
    bool bare_ = true;
    bool bare_open_ = false;
};

}  // namespace marrowvine::script::terminal
