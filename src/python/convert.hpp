// Values across the Python boundary: the `params` dict into named graph values
// before a script runs, and a script's result into native Python objects after
// it has run. Both run on the calling thread with the interpreter lock held.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/pinned.hpp"
#include "lang/error.hpp"
#include "lang/value.hpp"
#include "script/eval/scope.hpp"

#include "script/terminal/row_parts.hpp"

namespace marrowvine::python {

// Converts every entry of `params` (a dict, or null/None for none). Returns
// false with TypeError (a key that is not a str) or MarrowvineError (a value
// with no graph form) set.
bool params_from_dict(PyObject* params, script::eval::NamedParams& out);

// The parts of a result list converted while the script that makes it still runs: its runs hand
// each part of their rows to sink() on the worker, and the caller converts what came, with the
// interpreter lock held, while it waits (convert_new()). Made and destroyed with the lock held,
// and outlives the job whose sink it is; the objects of parts not claimed by the result's
// conversion are freed with it.
class KeyCache;
class ConvertedParts : base::Pinned {
public:
    ConvertedParts();
    ~ConvertedParts();

    // For the job's thread (script::terminal::RowPartSinkScope).
    script::terminal::RowPartSink* sink();
    // Converts the parts handed on so far; true once it takes no more (an object could not be
    // made: the result's conversion makes them all and reports that). Sets no error.
    bool convert_new() noexcept;
    // A new reference to the list made of `part`, handed over once; null when none was made.
    PyObject* claim(const script::terminal::ResultRows* part);
    // The key strs of this result's maps, shared by its parts and the rest of it.
    KeyCache& keys();
    bool made_keys() const { return keys_ != nullptr; }
    // Frees what is left and lets go of the parts: the result holding them frees them where it is
    // dropped (on the worker, for a long one).
    void finish();

private:
    // The parts handed on by the job's runs, until the caller takes them.
    class Queue final : public script::terminal::RowPartSink {
    public:
        struct Part {
            std::shared_ptr<const script::terminal::ResultRows> rows;
            std::uint64_t list;
        };
        void take(std::shared_ptr<const script::terminal::ResultRows> part, std::uint64_t list) noexcept override;
        std::vector<Part> take_all();

    private:
        std::mutex mutex_;
        std::vector<Part> parts_;
    };
    struct Made;
    void drop();

    Queue queue_;
    std::vector<Made> made_;
    std::size_t next_ = 0;  // made_ before this were claimed
    std::uint64_t list_ = 0;  // the list whose parts made_ holds
    std::unique_ptr<KeyCache> keys_;
    bool stopped_ = false;
};

// A new reference to the Python form of `value`, or null with an error set.
// Works with an explicit work list: no recursion, however deep the value.
PyObject* dynamic_to_pyobject(lang::ScriptValue value);
// The same, reading the value in place and leaving it to the caller; the lists of rows whose parts
// `parts` made take them from there.
PyObject* pyobject_of(const lang::ScriptValue& value, ConvertedParts* parts = nullptr);

// Sets and returns (as null) the MarrowvineError refusing a value with no Python form.
// Checked on the script's worker before the result is handed over (inside an
// atomic run's unit, so that a result Python cannot take rolls it back): the
// error naming, as scripts name it, the first value dynamic_to_pyobject could not
// convert; nothing when the whole value converts.
std::expected<void, lang::ScriptEvalError> check_convertible(const lang::ScriptValue& value);
PyObject* type_name_error(const lang::ScriptValue& value);

// The map form of a terminal's result object (an execution result or profile
// metrics), or none for any other value.
std::optional<lang::ScriptValue> terminal_result_map(const lang::ScriptValue& value);

}  // namespace marrowvine::python
