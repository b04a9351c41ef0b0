#include "crash_choices.hpp"

#include <algorithm>
#include <map>
#include <random>

namespace marrowvine::persist::crash::crash_engine_detail {

std::vector<std::uint64_t> cut_lengths(std::size_t len, std::size_t max_cuts) {
    std::vector<std::uint64_t> cuts;
    if (len < 2) return cuts;
    if (len - 1 <= max_cuts) {
        for (std::size_t k = 1; k < len; ++k) cuts.push_back(k);
        return cuts;
    }
    const std::size_t n = std::max<std::size_t>(max_cuts, 2);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t k = 1 + (static_cast<std::uint64_t>(len - 2) * i) / (n - 1);
        if (cuts.empty() || cuts.back() != k) cuts.push_back(k);
    }
    return cuts;
}

constexpr std::size_t kNone = SIZE_MAX;

// The crash states after the first k changes: which unsynced changes a power
// cut keeps, as a choice per change (kKeep, kDrop, kZeros or a cut length).
class StateSearch {
 public:
    StateSearch(const std::vector<Change>& changes, std::size_t k, const CrashLimits& limits)
        : changes_(changes),
          k_(k),
          limits_(limits),
          prev_(k, {kNone, kNone}),
          streams_(k),
          position_(k, {kNone, kNone}),
          forced_(k, false),
          pick_(k, kKeep) {
        std::map<NodeId, std::size_t> last;
        for (std::size_t i = 0; i < k; ++i) {
            const Change& c = changes[i];
            if (is_sync(c)) {
                // A sync makes its stream durable up to here.
                forced_[i] = true;
                if (auto it = last.find(c.node); it != last.end()) forced_[it->second] = true;
                continue;
            }
            const Streams s = streams_of(c);
            for (std::size_t j = 0; j < s.count; ++j) {
                auto it = last.find(s.ids[j]);
                prev_[i][j] = it == last.end() ? kNone : it->second;
                last[s.ids[j]] = i;
            }
            streams_[i] = s;
        }
        // Whatever a durable change follows in any of its streams is durable too.
        for (std::size_t i = k; i-- > 0;)
            if (forced_[i])
                for (std::size_t j = 0; j < streams_[i].count; ++j)
                    if (prev_[i][j] != kNone) forced_[prev_[i][j]] = true;
        for (std::size_t i = 0; i < k; ++i) {
            if (forced_[i]) continue;
            free_.push_back(i);
            for (std::size_t j = 0; j < streams_[i].count; ++j) {
                auto& members = members_[streams_[i].ids[j]];
                position_[i][j] = members.size();
                members.push_back(i);
            }
        }
    }

    // Every choice, or none when there are more than the limit allows.
    std::optional<std::vector<std::vector<std::uint64_t>>> exhaustive() {
        std::vector<std::vector<std::uint64_t>> out;
        if (!ideals(0, out)) return std::nullopt;
        return out;
    }

    // More choices than the limit: every prefix of the unsynced changes in the
    // order they were made, each stream falling behind the others at each of
    // its changes, and a fixed-seed sample of the rest.
    std::vector<std::vector<std::uint64_t>> bounded() {
        std::vector<std::vector<std::uint64_t>> out;
        for (std::size_t keep = free_.size() + 1; keep-- > 0;) {
            keep_where([&](std::size_t i, std::size_t) { return i < keep; });
            with_tails(keep == 0 ? 0 : stream_of_file(free_[keep - 1]), out);
        }
        for (const auto& [stream, members] : members_) {
            for (std::size_t m = members.size(); m-- > 0;) {
                const NodeId s = stream;
                const std::size_t from = m;
                keep_where([&](std::size_t, std::size_t i) { return !in_stream_from(i, s, from); });
                with_tails(is_dir_node(s) ? 0 : s, out);
            }
            if (!is_dir_node(stream)) {
                keep_where([](std::size_t, std::size_t) { return true; });
                with_tails(stream, out);
            }
        }
        std::mt19937_64 random(limits_.seed ^ (static_cast<std::uint64_t>(k_) * 0x9E3779B97F4A7C15ull));
        for (std::size_t n = 0; n < limits_.samples; ++n) {
            std::map<NodeId, std::size_t> cut;
            for (const auto& [stream, members] : members_)
                cut[stream] = std::uniform_int_distribution<std::size_t>(0, members.size())(random);
            keep_where([&](std::size_t, std::size_t i) {
                for (std::size_t s = 0; s < streams_[i].count; ++s)
                    if (position_[i][s] >= cut[streams_[i].ids[s]]) return false;
                return true;
            });
            for (const auto& [stream, members] : members_) {
                if (is_dir_node(stream)) continue;
                auto options = tails(stream);
                const auto o = std::uniform_int_distribution<std::size_t>(0, options.size())(random);
                if (o < options.size())
                    for (const auto& [i, how] : options[o]) pick_[i] = how;
            }
            out.push_back(pick_);
        }
        return out;
    }

 private:
    using Assignment = std::vector<std::pair<std::size_t, std::uint64_t>>;

    // Whether every change that `i` follows in its streams is kept.
    bool may_keep(std::size_t i) const {
        for (std::size_t j = 0; j < streams_[i].count; ++j)
            if (prev_[i][j] != kNone && pick_[prev_[i][j]] == kDrop) return false;
        return true;
    }

    bool in_stream_from(std::size_t i, NodeId stream, std::size_t from) const {
        for (std::size_t j = 0; j < streams_[i].count; ++j)
            if (streams_[i].ids[j] == stream && position_[i][j] >= from) return true;
        return false;
    }

    NodeId stream_of_file(std::size_t i) const {
        const Change& c = changes_[i];
        return c.type == Change::Type::Write || c.type == Change::Type::Truncate ? c.node : 0;
    }

    // Keeps each unsynced change `want`ed (by its rank and index) whose
    // predecessors are kept.
    template <typename Want>
    void keep_where(Want want) {
        for (std::size_t j = 0; j < free_.size(); ++j) {
            const std::size_t i = free_[j];
            pick_[i] = want(j, i) && may_keep(i) ? kKeep : kDrop;
        }
    }

    // The other forms a file's kept unsynced tail may take: its last growing
    // write cut, or the file's length ahead of its data (the last write's, or
    // the whole run of trailing writes', bytes zeros).
    std::vector<Assignment> tails(NodeId file) const {
        std::vector<Assignment> out;
        auto it = members_.find(file);
        if (it == members_.end()) return out;
        std::size_t last = kNone;
        for (std::size_t m = it->second.size(); m-- > 0;)
            if (pick_[it->second[m]] != kDrop) {
                last = m;
                break;
            }
        if (last == kNone) return out;
        const Change& c = changes_[it->second[last]];
        if (c.type != Change::Type::Write || !c.grows) return out;
        for (auto cut : cut_lengths(c.bytes.size(), limits_.max_cuts_per_append))
            out.push_back({{it->second[last], cut}});
        out.push_back({{it->second[last], kZeros}});
        Assignment run;
        for (std::size_t m = last + 1; m-- > 0;) {
            if (changes_[it->second[m]].type != Change::Type::Write) break;
            run.emplace_back(it->second[m], kZeros);
        }
        if (run.size() > 1) out.push_back(std::move(run));
        return out;
    }

    // Adds the current choice, and the same with each tail form of `file`.
    void with_tails(NodeId file, std::vector<std::vector<std::uint64_t>>& out) {
        out.push_back(pick_);
        if (file == 0) return;
        for (const auto& a : tails(file)) {
            auto p = pick_;
            for (const auto& [i, how] : a) p[i] = how;
            out.push_back(std::move(p));
        }
    }

    // Every set of kept changes that keeps each stream in order from rank j on,
    // with every combination of the files' tail forms; false past the limit.
    bool ideals(std::size_t j, std::vector<std::vector<std::uint64_t>>& out) {
        if (j == free_.size()) return combine_tails(out);
        const std::size_t i = free_[j];
        if (may_keep(i)) {
            pick_[i] = kKeep;
            if (!ideals(j + 1, out)) return false;
        }
        pick_[i] = kDrop;
        const bool ok = ideals(j + 1, out);
        pick_[i] = kKeep;
        return ok;
    }

    bool combine_tails(std::vector<std::vector<std::uint64_t>>& out) {
        std::vector<std::vector<Assignment>> per_file;
        for (const auto& [stream, members] : members_) {
            if (is_dir_node(stream)) continue;
            auto options = tails(stream);
            if (!options.empty()) {
                options.insert(options.begin(), Assignment{});
                per_file.push_back(std::move(options));
            }
        }
        std::vector<std::size_t> digit(per_file.size(), 0);
        for (;;) {
            auto p = pick_;
            for (std::size_t f = 0; f < per_file.size(); ++f)
                for (const auto& [i, how] : per_file[f][digit[f]]) p[i] = how;
            out.push_back(std::move(p));
            if (out.size() > limits_.max_combinations) return false;
            std::size_t f = per_file.size();
            while (f > 0) {
                --f;
                if (++digit[f] < per_file[f].size()) break;
                digit[f] = 0;
                if (f == 0) return true;
            }
            if (per_file.empty()) return true;
        }
    }

    const std::vector<Change>& changes_;
    std::size_t k_;
    const CrashLimits& limits_;
    std::vector<std::array<std::size_t, 2>> prev_;
    std::vector<Streams> streams_;
    std::vector<std::array<std::size_t, 2>> position_;
    std::map<NodeId, std::vector<std::size_t>> members_;  // each stream's unsynced changes
    std::vector<bool> forced_;
    std::vector<std::size_t> free_;
    std::vector<std::uint64_t> pick_;
};

std::vector<std::vector<std::uint64_t>> crash_choices(const std::vector<Change>& changes, std::size_t k,
                                                      const CrashLimits& limits) {
    StateSearch search(changes, k, limits);
    if (auto all = search.exhaustive()) return std::move(*all);
    return search.bounded();
}

}  // namespace marrowvine::persist::crash::crash_engine_detail
