// Arithmetic and ordering shared by the reducing barriers and the local-scope
// reducers: reading a number out of a traverser value, folding numbers without
// silent overflow, a bulk-weighted mean and a minimum or maximum that orders
// numbers across int and float but refuses to mix kinds. Also the bounded
// preview of a value and the origin of a value, for error messages.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error_context.hpp"
#include "traversal/failure.hpp"
#include "value/element_property.hpp"
#include "value/graph_reader.hpp"
#include "value/small_string.hpp"
#include "value/traverser_value.hpp"

namespace marrowvine::traversal::numeric {

using value::EdgeHandle;
using value::ElementProperty;
using value::GraphReader;
using value::TraverserValue;
using value::VertexHandle;

struct StreamNumber {
    bool is_float = false;
    std::int64_t i = 0;
    double f = 0.0;

    static StreamNumber integer(std::int64_t v) { return {false, v, 0.0}; }
    static StreamNumber floating(double v) { return {true, 0, v}; }
    double as_double() const { return is_float ? f : double(i); }
    // The number times a bulk; `step` names the caller in the overflow reason.
    TResult<StreamNumber> times(std::uint64_t bulk, std::string_view step) const;
};

// Where a value came from, for error details.
struct ValueSource {
    enum class Kind : std::uint8_t { Free, Vertex, Edge };
    Kind kind = Kind::Free;
    VertexHandle vertex{};
    EdgeHandle edge{};
    std::optional<value::SmallString> key;

    static ValueSource free() { return {}; }
    static ValueSource of_vertex(VertexHandle h, std::optional<value::SmallString> key = std::nullopt) {
        ValueSource s;
        s.kind = Kind::Vertex;
        s.vertex = h;
        s.key = std::move(key);
        return s;
    }
    static ValueSource of_edge(EdgeHandle h, std::optional<value::SmallString> key = std::nullopt) {
        ValueSource s;
        s.kind = Kind::Edge;
        s.edge = h;
        s.key = std::move(key);
        return s;
    }
    std::optional<error::ValueOrigin> origin(const GraphReader& graph) const;
};

using IntOp = bool (*)(std::int64_t running, std::int64_t next, std::int64_t* out);
using FloatOp = double (*)(double running, double next);

class WideningNumeric {
 public:
    enum class State : std::uint8_t { Empty, Int, Float };
    State state = State::Empty;
    std::int64_t i = 0;
    double f = 0.0;

    // Folds one number; on failure the state stays as it was.
    Status push(std::string_view step, StreamNumber n, IntOp int_op, FloatOp float_op);
};

// Checked addition and plain float addition, the operations of sum().
bool checked_add(std::int64_t a, std::int64_t b, std::int64_t* out);
inline double float_add(double a, double b) { return a + b; }

struct MeanAccumulator {
    double total = 0.0;
    std::uint64_t count = 0;
    Status push_n(StreamNumber n, std::uint64_t bulk);
};

struct ExtremumAccumulator {
    WideningNumeric numeric;
    std::optional<ElementProperty> scalar;
    bool is_max = false;

    std::string_view step() const { return is_max ? "max" : "min"; }
    Status push_property(const ElementProperty& value, const GraphReader& graph, const ValueSource& source);
    // Whether push_property() of `value` cannot fail, so that no source need name it: a null, a
    // number meeting numbers alone so far, a first value that is no container, or a value of the
    // kind of the scalar held (texts meeting texts).
    bool takes_without_fail(const ElementProperty& value) const;
    // Folds each float in order as push_property() of it would, where no scalar is held (so that
    // none is refused).
    void push_floats(std::span<const double> xs);
    // The same for small integers.
    void push_integers(std::span<const std::int32_t> xs);
    // The extremum held, none when nothing was folded; a negative zero reads as positive zero.
    std::optional<ElementProperty> result() const;
};

// Resolves a traverser value to a property value and folds it into the extremum.
Status push_extremum_value(ExtremumAccumulator& acc, const GraphReader& graph, TraverserValue value);
// The number a traverser value stands for; none for null or a reference that no longer resolves.
// A number read through a reference comes with a free source: only errors name where it came from.
TResult<std::optional<std::pair<StreamNumber, ValueSource>>> resolve_value_number(const GraphReader& graph,
                                                                                  TraverserValue value);
// The number a stored value holds, none for any other kind.
std::optional<StreamNumber> stored_number(const ElementProperty& value);
TResult<std::optional<StreamNumber>> number_of(const GraphReader& graph, const ElementProperty& value,
                                               const ValueSource& source);
BoxedError incomparable(std::string_view step, const std::vector<std::string_view>& expected,
                        const ElementProperty& value, const GraphReader& graph, const ValueSource& source);
// The literal text, cut to 96 characters and "…".
std::string preview(const ElementProperty& value);

// A float result: -0.0 becomes 0.0, everything else stays.
inline double positive_zero(double x) { return x == 0.0 ? 0.0 : x; }

}  // namespace marrowvine::traversal::numeric
