// properties(), the key-path forms of values() and properties(), element(),
// unfold() and the cast steps, one traverser at a time on the modern graph.
#include <gtest/gtest.h>

#include "access_slicing_support.hpp"
#include "traversal/step/flatmap_steps/step_cast.hpp"
#include "traversal/step/flatmap_steps/step_properties.hpp"
#include "traversal/step/flatmap_steps/step_unfold.hpp"
#include "traversal/step/map_steps/step_value_map.hpp"
#include "traversal/step/support/prop_path.hpp"
#include "value/json_path/json_path.hpp"
#include "value/stream_map.hpp"

using namespace access_slicing_testing;
namespace sc = marrowvine::traversal::step_cast;
namespace tv = marrowvine::value::tv;

namespace {

// Builds access and cast steps, sends single traversers through them and compares what comes out
// as printed text. The fixture's run() does this for most checks: it gives the traverser a fixed
// path and sack reference, checks that the outputs still carry them, and turns a failure into one
// text that starts with "!". Where a test needs the kind or the parts of an output and not its
// text, it calls process() itself and opens the first output. Inputs come from the modern graph or
// from vertices the test adds to it.
value::PropKey acs_name(std::string_view n) { return value::PropKey::name(value::SmallString(n)); }
// The parse result is dereferenced unchecked, so p must be a path that parses. The leading "$."
// may be left out: "meta.k" prints as "$.meta.k" below.
value::PropKey acs_path(std::string_view p) { return value::PropKey::path(*value::json_path::JsonPath::from_str(p)); }

class AccessCastTest : public ModernGraphTest {
 protected:
    TraverserValue v(std::string_view id) { return TraverserValue::vertex(vertex(id)); }
    static TraverserValue num(std::int64_t n) { return TraverserValue::computed(ElementProperty::integer(n)); }
    static TraverserValue str(std::string_view s) { return TraverserValue::computed(ElementProperty::string(s)); }

    // The outputs as script texts (each with its bulk when not 1), or "!" and the message.
    std::vector<std::string> run(const GraphStepFlatMap& step, TraverserValue value, std::uint64_t bulk = 1) {
        // process() appends to this vector and reports success separately, so one input may give
        // no output, one or several.
        std::vector<Traverser> out;
        auto s = step.process(ctx, Traverser(std::move(value), PathRef{4}, bulk, SackRef{2}), out);
        // A failure gives this single text, whatever was already appended to out.
        if (!s) return {"!" + message(s.error())};
        std::vector<std::string> texts;
        for (const auto& t : out) {
            // The indexes 4 and 2 were given to the input above; a step that dropped or replaced
            // the path or the sack would show here.
            EXPECT_EQ(t.path.index, 4u);
            EXPECT_EQ(t.sack.index, 2u);
            // A bulk of 3 on the value 29 prints as "29 x3", and a bulk of 1 as plain "29".
            texts.push_back(text(t.value) + (t.bulk == 1 ? "" : " x" + std::to_string(t.bulk)));
        }
        return texts;
    }
    // A vertex whose property meta holds {k: 1, tags: [a, b, c]}.
    TraverserValue meta_vertex() {
        value::PropertyMap meta;
        meta.insert(value::SmallString("k"), ElementProperty::integer(1));
        meta.insert(value::SmallString("tags"), ElementProperty::array({ElementProperty::string("a"), ElementProperty::string("b"), ElementProperty::string("c")}));
        value::PropertyMap props;
        // The map is stored as the value of one property, so k and tags can be reached only by a
        // key path, not by a plain name.
        props.insert(value::SmallString("meta"), ElementProperty::property_map(std::move(meta)));
        return TraverserValue::vertex(*g.add_vertex("m", {"thing"}, std::move(props)));
    }
};

using Texts = std::vector<std::string>;

TEST_F(AccessCastTest, PropertiesGivesPropertyObjectsInOrder) {
    const auto all = step_properties::properties_step(value::PropKeys::all());
    // The bulk is copied to both properties and not shared out between them.
    EXPECT_EQ(run(all.flat_map(), v("1"), 3), (Texts{"\"marko\" x3", "29 x3"}));
    const auto named = step_properties::properties_step(value::PropKeys::many({acs_name("age"), acs_name("missing"), acs_name("age")}));
    // Keys are read one by one in the order given: the missing one gives nothing and the repeated
    // one is read again, hence 29 twice.
    EXPECT_EQ(run(named.flat_map(), v("1")), (Texts{"29", "29"}));
    EXPECT_EQ(named.get_name(), "properties(\"age\", \"missing\", \"age\")");
    std::vector<Traverser> out;
    // The traverser itself is needed here, both to look at its kind and to feed it back into the
    // step below.
    ASSERT_TRUE(all.flat_map().process(ctx, Traverser(v("1"), PathRef::none(), 1, SackRef::none()), out));
    const auto* p = out[0].value.as<tv::VertexProperty>();
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->lazy_value);
    // A property object is not an element, so the step refuses its own output.
    EXPECT_EQ(run(all.flat_map(), out[0].value), (Texts{"!Cast exception: expected type [vertex or edge], got type 'vertexProperty'"}));
    EXPECT_EQ(run(all.flat_map(), num(1)), (Texts{"!Cast exception: expected type [vertex or edge], got type 'computed'"}));
}

TEST_F(AccessCastTest, KeyPathsReadBelowPropertyValues) {
    const auto m = meta_vertex();
    struct Case {
        std::vector<value::PropKey> keys;
        Texts values;
        Texts properties;
    };
    // With tags holding three elements, index -1 counts from the end and gives "c", while index 3
    // is one past the last. That index and an absent first key both give an empty result and not
    // an error.
    const std::vector<Case> cases = {
        {{acs_path("meta.k")}, {"1"}, {"p[$.meta.k->1]"}},
        {{acs_path("meta.tags[-1]")}, {"\"c\""}, {"p[$.meta.tags[-1]->\"c\"]"}},
        {{acs_path("meta.tags[3]")}, {}, {}},
        {{acs_path("missing.k")}, {}, {}},
    };
    for (const auto& c : cases) {
        const auto values = step_values::values_step(value::PropKeys::many(c.keys));
        EXPECT_EQ(run(values.flat_map(), m), c.values) << values.get_name();
    }
    // The plain name and the one-part path lead to the same stored value, so "marko" comes out
    // twice, each time with the input's bulk of 2.
    const auto mixed = step_values::values_step(value::PropKeys::many({acs_name("name"), acs_path("name")}));
    EXPECT_EQ(mixed.get_name(), "values(\"name\", jpath(\"$.name\"))");
    EXPECT_EQ(run(mixed.flat_map(), v("1"), 2), (Texts{"\"marko\" x2", "\"marko\" x2"}));
    const auto props = step_properties::properties_step(value::PropKeys::many({acs_path("meta.k")}));
    std::vector<Traverser> out;
    // An ASSERT, since the lines below index into out and need it filled.
    ASSERT_TRUE(props.flat_map().process(ctx, Traverser(m, PathRef::none(), 1, SackRef::none()), out));
    ASSERT_EQ(out.size(), 1u);
    const auto* pp = out[0].value.as<tv::PathProperty>();
    ASSERT_NE(pp, nullptr);
    // The key of a path property is the whole path as printed, not just its last part "k".
    EXPECT_EQ(pp->payload->key.view(), "$.meta.k");
    EXPECT_EQ(run(props.flat_map(), num(1)), (Texts{"!Cast exception: expected type [vertex or edge], got type 'computed'"}));
    // values() also takes objects, as its message says, which properties() does not; a path is
    // neither an element nor an object.
    EXPECT_EQ(run(mixed.flat_map(), TraverserValue::path(value::TraverserPath{})),
              (Texts{"!Cast exception: expected type [vertex or edge or object], got type 'path'"}));
}

TEST_F(AccessCastTest, PathKeysOfValueMapAndElementMapFollowThePlainNames) {
    const auto m = meta_vertex();
    // A lambda, so that both map steps and the split get a fresh list. A path stands before the
    // plain name on purpose for the order checks below.
    const auto keys = [] {
        return value::PropKeys::many({acs_path("meta.tags[0]"), acs_name("meta"), acs_path("meta.z"), acs_path("[0]")});
    };
    auto [names, paths] = step::support::PathKeys::split(keys());
    // Both halves must be present before *names is read and before they are moved into the step.
    ASSERT_TRUE(names && paths);
    EXPECT_EQ(*names, (std::vector<std::string>{"meta"}));
    map_steps::StepValueMap value_map(std::move(names), std::move(paths), 0);
    // The call text keeps the order in which the keys were written, although they were split into
    // names and paths.
    EXPECT_EQ(value_map.text(), "value_map(jpath(\"$.meta.tags[0]\"), \"meta\", jpath(\"$.meta.z\"), jpath(\"$[0]\"))");
    auto r = value_map.process(ctx, Traverser(m, PathRef::none(), 1, SackRef::none()));
    ASSERT_TRUE(r);
    const auto* rec = r->as<tv::Record>();
    ASSERT_NE(rec, nullptr);
    // Four keys go in and two come out: meta has no z, and "[0]" finds nothing on the vertex, so
    // neither leaves an entry.
    ASSERT_EQ(rec->keys->size(), 2u);
    EXPECT_EQ((*rec->keys)[0].view(), "meta");
    // The path was written first but lands after the plain name.
    EXPECT_EQ((*rec->keys)[1].view(), "$.meta.tags[0]");
    // value_map() wraps what a path finds in a list, so "a" becomes ["a"]; element_map() below
    // gives the bare "a".
    EXPECT_EQ(text(rec->values[1]), "[\"a\"]");
    map_steps::StepElementMap element_map(keys());
    auto e = element_map.process(ctx, Traverser(m, PathRef::none(), 1, SackRef::none()));
    ASSERT_TRUE(e);
    // Only the last entry is looked at, so the check does not depend on what element_map() puts
    // before the path keys.
    EXPECT_EQ(e->as<tv::Record>()->keys->back().view(), "$.meta.tags[0]");
    EXPECT_EQ(text(e->as<tv::Record>()->values.back()), "\"a\"");
}

TEST_F(AccessCastTest, ElementLeadsFromAPropertyToItsOwner) {
    step_unfold::StepElement element;
    const Texts marko{text(v("1"))};
    EXPECT_EQ(run(element, TraverserValue::vertex_property(value::SmallString("name"), vertex("1"), false)), marko);
    // A vertex counts as its own element and passes through.
    EXPECT_EQ(run(element, v("1")), marko);
    // A number has no owner and gives no output instead of an error. The same goes for a list,
    // even one that holds a vertex.
    EXPECT_EQ(run(element, num(3)), Texts{});
    EXPECT_EQ(run(element, TraverserValue::array({v("1")})), Texts{});
}

TEST_F(AccessCastTest, UnfoldSpreadsOneLevel) {
    step_unfold::StepUnfold unfold;
    const auto nested = TraverserValue::computed(ElementProperty::array(
        {ElementProperty::array({ElementProperty::integer(1), ElementProperty::integer(2)}), ElementProperty::integer(3)}));
    // From [[1, 2], 3] only the outer list is opened, so the inner one stays whole, and both
    // outputs keep the bulk of 3.
    EXPECT_EQ(run(unfold, nested, 3), (Texts{"[1, 2] x3", "3 x3"}));
    // An empty list ends the traverser, whereas the scalar on the next line comes out unchanged.
    EXPECT_EQ(run(unfold, TraverserValue::computed(ElementProperty::array({}))), Texts{});
    EXPECT_EQ(run(unfold, num(5)), Texts{"5"});
    // A record pairs its shared key list with its values by position, so the two must have equal
    // length: here a goes with 1 and b with 2.
    auto record = TraverserValue::record(std::make_shared<const std::vector<value::SmallString>>(
                                             std::vector<value::SmallString>{value::SmallString("a"), value::SmallString("b")}),
                                         {num(1), num(2)});
    EXPECT_EQ(run(unfold, record).size(), 2u);
    std::vector<Traverser> out;
    ASSERT_TRUE(unfold.process(ctx, Traverser(record, PathRef::none(), 1, SackRef::none()), out));
    // A record unfolds into entries and not bare values, in record order, so the first one carries
    // the key "a".
    EXPECT_EQ(out[0].value.kind(), value::TvKind::Entry);
    EXPECT_EQ(text(out[0].value.entry_key()), "\"a\"");
    // A stored list behind a property reference; a scalar stays whole.
    value::PropertyMap props;
    props.insert(value::SmallString("tags"), ElementProperty::array({ElementProperty::string("x"), ElementProperty::string("y")}));
    const auto h = *g.add_vertex("t", {"thing"}, std::move(props));
    // The step has to read the stored value behind the reference before it can tell that there is
    // a list to open.
    EXPECT_EQ(run(unfold, TraverserValue::vertex_property(value::SmallString("tags"), h, true)), (Texts{"\"x\"", "\"y\""}));
    const auto name = TraverserValue::vertex_property(value::SmallString("name"), vertex("1"), true);
    EXPECT_EQ(run(unfold, name), Texts{"\"marko\""});
}

TEST_F(AccessCastTest, CastConversionsByTarget) {
    using value::CastPolicy;
    using VK = value::ValueType::Kind;
    const auto number = [] { return sc::CastTarget{sc::CastTarget::Number{}}; };
    const auto type = [](VK k) { return sc::CastTarget{sc::CastTarget::Type{value::ValueType::of(k)}}; };
    struct Case {
        // Selects the name given to cast_step() in the loop below. It matters for the result: for
        // null and a String target, "cast" gives null back and "as_string" fails.
        std::string name;
        sc::CastTarget target;
        TraverserValue in;
        std::string want;
    };
    // Common start of the cast messages; a row adds the expected type and the type it got.
    const std::string ce = "!Cast exception: expected type [";
    // Text is parsed and numbers are converted, by different rules. To Int64, the float -3.9 is
    // cut towards zero and gives -3, but the text "3.9" is refused. The Boolean target reads
    // "TRUE" and takes -2 as true, while a plain cast to the Boolean type refuses that same text.
    // For vertex_property, a last argument of false makes a property object, printed as
    // "vp[age->29]", and true makes a reference that stands for its value, printed as "29".
    const std::vector<Case> cases = {
        {"as_number", number(), str("42"), "42"},
        {"as_number", number(), str("42.0"), "42.0"},
        {"as_number", number(), str("+7"), "7"},
        {"as_number", number(), str("abc"), ce + "float64], got type 'string'"},
        {"as_number", sc::CastTarget{sc::CastTarget::Int64{}}, TraverserValue::computed(ElementProperty::floating(-3.9)), "-3"},
        {"as_number", sc::CastTarget{sc::CastTarget::Int64{}}, str("3.9"), ce + "int64], got type 'string'"},
        {"as_bool", sc::CastTarget{sc::CastTarget::Boolean{}}, str("TRUE"), "true"},
        {"as_bool", sc::CastTarget{sc::CastTarget::Boolean{}}, str("yes"), ce + "boolean], got type 'string'"},
        {"as_bool", sc::CastTarget{sc::CastTarget::Boolean{}}, num(-2), "true"},
        {"as_bool", sc::CastTarget{sc::CastTarget::Boolean{}}, TraverserValue(), ce + "boolean], got type 'null'"},
        {"cast", type(VK::Boolean), str("TRUE"), ce + "boolean], got type 'string'"},
        {"cast", type(VK::String), TraverserValue(), "()"},
        {"as_string", type(VK::String), TraverserValue(), ce + "string], got type 'null'"},
        {"as_string", type(VK::String), v("1"), "\"v[1]\""},
        {"as_string", type(VK::String), TraverserValue::edge(edge("0")), "\"e[0][1-knows->2]\""},
        {"as_string", type(VK::String), TraverserValue::vertex_property(value::SmallString("age"), vertex("1"), false), "\"vp[age->29]\""},
        {"as_string", type(VK::String), TraverserValue::vertex_property(value::SmallString("age"), vertex("1"), true), "\"29\""},
        {"as_number", number(), TraverserValue::vertex_property(value::SmallString("id"), vertex("1"), true), "1"},
        {"as_number", number(), v("1"), ce + "number], got type 'vertex'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.want);
        // Hands over a literal instead of c.name. Any name not listed falls through to
        // "as_string", so a row with a new name needs its own branch.
        const auto step = sc::cast_step(c.name == "as_number" ? "as_number" : c.name == "as_bool" ? "as_bool" : c.name == "cast" ? "cast" : "as_string",
                                        c.target, CastPolicy::error(), true, false);
        const auto got = run(step.flat_map(), c.in);
        // Error rows fit here too, because run() gives a failure as one text.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], c.want);
    }
}

TEST_F(AccessCastTest, CastPoliciesLocalScopeAndCallTexts) {
    using value::CastPolicy;
    // Without a target type the call text names only the policy. Skip drops a traverser whose
    // value cannot be converted, so no output and no error remain.
    const auto skip = sc::cast_step("as_number", sc::CastTarget::numeric(std::nullopt), CastPolicy::skip(), true, false);
    EXPECT_EQ(run(skip.flat_map(), str("x")), Texts{});
    EXPECT_EQ(skip.get_name(), "as_number(CastPolicy.Skip)");
    const auto deflt = sc::cast_step("as_number", sc::CastTarget::numeric(value::GType::of_value(value::ValueType::of(value::ValueType::Kind::Int64))),
                                     CastPolicy::default_(ElementProperty::integer(0)), true, false);
    // The default takes the place of the value only; the traverser keeps its bulk of 3.
    EXPECT_EQ(run(deflt.flat_map(), str("x"), 3), Texts{"0 x3"});
    EXPECT_EQ(deflt.get_name(), "as_number(GType.LONG, CastPolicy.Default(0))");
    const auto unsupported = sc::cast_step("cast", sc::CastTarget::of_cast(value::GType::list()), CastPolicy::skip(), true, false);
    // A target that cannot be cast to is not a failed conversion, so it is reported even though
    // the policy is Skip.
    EXPECT_EQ(run(unsupported.flat_map(), num(1)), Texts{"!Unsupported cast target 'list'"});
    // The last two arguments are false, true here and true, false in the other casts; the call
    // text then shows Scope.local.
    const auto local = sc::cast_step("as_string", {sc::CastTarget::Type{value::ValueType::of(value::ValueType::Kind::String)}},
                                     CastPolicy::error(), false, true);
    EXPECT_EQ(local.get_name(), "as_string(Scope.local)");
    const auto list = TraverserValue::computed(ElementProperty::array({ElementProperty::integer(1), ElementProperty::integer(2)}));
    // Local scope casts the elements and keeps the list together as one output.
    EXPECT_EQ(run(local.flat_map(), list), Texts{"[\"1\", \"2\"]"});
    const auto with_null = TraverserValue::computed(ElementProperty::array({ElementProperty::integer(1), ElementProperty::null()}));
    // One null fails the whole list under the error policy. Positions count from 0, so element 1
    // is the second one.
    EXPECT_EQ(run(local.flat_map(), with_null),
              Texts{"!Cast exception: The asString(local) step can only take non-null elements (Can't parse null as a "
                    "string), but element 1 of the list has type 'null'"});
    // A value that is not a list is cast as a whole, as without local scope.
    EXPECT_EQ(run(local.flat_map(), num(3)), Texts{"\"3\""});
}

}  // namespace
