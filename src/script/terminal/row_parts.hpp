// A terminal's result rows handed on a part at a time while its run goes on: a host
// that converts each part meanwhile (python/convert.cpp) has the conversion done by
// the time the run ends. The parts stay in the result as well; a part the host took
// is one it may use in place of converting that part itself, or drop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace marrowvine::script::terminal {

class ResultRows;

class RowPartSink {
public:
    virtual ~RowPartSink() = default;
    // On the run's thread: a part that no one changes from here on. `list` is the same for the
    // parts of one result (its one list, or the lists of its one map) and differs between results
    // (new_row_list()).
    virtual void take(std::shared_ptr<const ResultRows> part, std::uint64_t list) noexcept = 0;
};

// A number no other result list of the process has.
std::uint64_t new_row_list() noexcept;

// The sink of the runs on this thread, if any.
RowPartSink* row_part_sink() noexcept;

// Sets the sink of this thread's runs for the scope's life.
class RowPartSinkScope {
public:
    explicit RowPartSinkScope(RowPartSink* sink) noexcept;
    ~RowPartSinkScope();
    RowPartSinkScope(const RowPartSinkScope&) = delete;
    RowPartSinkScope& operator=(const RowPartSinkScope&) = delete;

private:
    RowPartSink* previous_;
};

// The members a script loop reads of each item of the next list this thread's run makes for it,
// when it reads nothing else of them (lang::ScriptCallContext::consumed_members); null when the
// list may be read whole. A map made of an element may then hold just those entries.
const std::vector<std::string>* item_members() noexcept;

// Sets item_members() for the scope's life.
class ItemMembersScope {
public:
    explicit ItemMembersScope(const std::vector<std::string>* members) noexcept;
    ~ItemMembersScope();
    ItemMembersScope(const ItemMembersScope&) = delete;
    ItemMembersScope& operator=(const ItemMembersScope&) = delete;

private:
    const std::vector<std::string>* previous_;
};

}  // namespace marrowvine::script::terminal
