// Saved-query definitions: parameter declarations, argument checks, the checks
// before storing and the catalog document.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "error/schema_error.hpp"
#include "script/saved_query/saved_queries.hpp"
#include "value/property_map.hpp"

namespace marrowvine::script::saved_query {
namespace {

using value::ElementProperty;
using value::PropertyMap;

// Builds parameter documents and query definitions in memory and runs them through the saved-query
// functions, without opening a graph or a catalog. parse_param turns a document into a QueryParam,
// check_value fits an argument to it, and validate returns the first objection to a whole
// definition, or nothing. to_document and from_document convert a definition to its stored form
// and back. Refusals are compared by their message text, so rewording an error breaks these tests.
ElementProperty sqdef_map(std::vector<std::pair<std::string, ElementProperty>> entries) {
    PropertyMap m;
    for (auto& [k, v] : entries) m.insert(value::SmallString(k), std::move(v));
    return ElementProperty::property_map(std::move(m));
}

// Sets only the dialect and the source, which validate requires to be non-empty. Tests then change
// a single field, so a refusal can be traced to that change.
QueryDefinition sqdef_query(std::string source) {
    QueryDefinition d;
    d.dialect = std::string(error::kSavedQueryDialect);
    d.source = std::move(source);
    return d;
}

// Gives a readable word when there is no error, so a refusal that fails to appear shows up as
// "(valid)" in a failed comparison and no empty optional is read.
std::string sqdef_reason(const std::optional<error::DefinitionError>& e) { return e ? e->message() : "(valid)"; }

// The schema node form, an object with a "type" key, as opposed to the bare type name that
// sqdef_param passes.
ElementProperty sqdef_type(std::string_view type) { return sqdef_map({{"type", ElementProperty::string(type)}}); }

// Dereferences the result unchecked, so it may only be given type names that parse_param accepts.
QueryParam sqdef_param(std::string_view type) { return *parse_param("p", ElementProperty::string(type)); }

// A bare type name is a complete parameter document and declares no default. Other forms must be
// an object with a "schema" key.
TEST(SavedQueryParams, TypeNamesAndRefusals) {
    auto uuid = parse_param("u", ElementProperty::string("uuid"));
    ASSERT_TRUE(uuid);
    EXPECT_EQ(declared_type_name(*uuid), "uuid");
    EXPECT_FALSE(uuid->default_value);

    // Each reason is the text after the common prefix, which the loop adds before comparing the
    // whole message.
    const std::vector<std::pair<ElementProperty, std::string>> refused = {
        {ElementProperty::string("date"),
         "'date' is not a type name (integer, number, string, boolean, array, object, null, uuid)"},
        {ElementProperty::integer(5), R"(a parameter is an object {"schema": .., "default": ..} or a type name)"},
        {sqdef_map({}), "'schema' is missing"},
        {sqdef_map({{"schema", sqdef_type("integer")}, {"description", ElementProperty::string("x")}}),
         R"(unknown key 'description' (a parameter has "schema" and "default"; a description belongs into the schema))"},
        // The schema is a schema node: a type name is no node.
        {sqdef_map({{"schema", ElementProperty::string("integer")}}),
         "invalid schema at /: a schema node must be an object, found a string"},
        {sqdef_map({{"schema", sqdef_type("date")}}), "invalid schema at /type: unknown type 'date'"},
    };
    for (const auto& [doc, reason] : refused) {
        auto p = parse_param("x", doc);
        // Stops here if the document was accepted, because there would be no error to read on the
        // next line.
        ASSERT_FALSE(p) << reason;
        EXPECT_EQ(p.error().message(), "Invalid parameter 'x': " + reason);
    }
}

TEST(SavedQueryParams, DefaultsAreCoercedWhereNothingIsLost) {
    auto number = parse_param("n", sqdef_map({{"schema", sqdef_map({{"type", ElementProperty::string("number")}})},
                                         {"default", ElementProperty::integer(1)}}));
    ASSERT_TRUE(number);
    ASSERT_TRUE(number->default_value);
    // The integer 1 is stored as the float 1.0, since the declared type is number and the
    // conversion loses nothing.
    EXPECT_EQ(*number->default_value, ElementProperty::floating(1.0));

    // An unconvertible default survives the parser and is refused before storing.
    auto integer = parse_param("n", sqdef_map({{"schema", sqdef_map({{"type", ElementProperty::string("integer")}})},
                                          {"default", ElementProperty::string("x")}}));
    ASSERT_TRUE(integer);
    QueryDefinition d = sqdef_query("fn q(n) { n }");
    d.params.emplace_back("n", *integer);
    EXPECT_NE(sqdef_reason(validate("q", d)).find("the default does not satisfy the schema: "), std::string::npos);
}

// Widening goes one way only. The integer 3 becomes 3.0 for a number parameter, but 3.0 is refused
// for an integer parameter even though it has no fraction, and the text "3" is not parsed into a
// number.
TEST(SavedQueryParams, ArgumentsAreCheckedByType) {
    auto number = sqdef_param("number");
    auto integer = sqdef_param("integer");
    EXPECT_EQ(*saved_query::check_value("q", "n", number, ElementProperty::integer(3)), ElementProperty::floating(3.0));
    EXPECT_FALSE(saved_query::check_value("q", "n", integer, ElementProperty::floating(3.0)));
    EXPECT_FALSE(saved_query::check_value("q", "n", integer, ElementProperty::string("3")));
    auto text = sqdef_param("string");
    // The text contains quotes and brackets that look like script code. To the check it is an
    // ordinary string value, and it comes back unchanged.
    const ElementProperty injection = ElementProperty::string("\"); g.v().drop(); (\"");
    EXPECT_EQ(*saved_query::check_value("q", "s", text, injection), injection);
}

TEST(SavedQueryValidation, RefusalsInOrder) {
    struct Case {
        std::string name;
        std::function<void(QueryDefinition&)> change;
        std::string reason;
    };
    // Each case breaks one rule of an otherwise valid definition. The length and count cases sit
    // one past the limit: nine folder segments where eight are allowed, and 256 bytes where 255
    // are.
    const std::vector<Case> cases = {
        {"1q", [](QueryDefinition&) {}, "not an identifier"},
        {"q", [](QueryDefinition& d) { d.folder = "a//b"; }, "a segment is empty ('//')"},
        {"q", [](QueryDefinition& d) { d.folder = "/a"; }, "a folder path has no leading or trailing '/'"},
        {"q", [](QueryDefinition& d) { d.folder = "a/b/c/d/e/f/g/h/i"; }, "it has 9 segments, at most 8 are allowed"},
        {"q", [](QueryDefinition& d) { d.folder = "a/ b"; }, "the segment ' b' has surrounding spaces"},
        {"q", [](QueryDefinition& d) { d.folder = std::string(256, 'a'); }, "it is 256 bytes long, at most 255"},
        {"q", [](QueryDefinition& d) { d.source = " \n "; }, "it is empty"},
        {"q", [](QueryDefinition& d) { d.dialect.clear(); }, "it is empty"},
        {"q", [](QueryDefinition& d) { d.params.emplace_back("g", sqdef_param("integer")); },
         "the name is a global of the DSL"},
        {"q", [](QueryDefinition& d) {
             auto p = sqdef_param("integer");
             // Parameters are a list of pairs, not a map, so the same name can be added twice and
             // it is up to validate to notice.
             d.params.emplace_back("a", p);
             d.params.emplace_back("a", p);
         },
         "the name is declared twice"},
        {"q", [](QueryDefinition& d) {
             // Creates p0 to p64, which is 65 parameters. The names differ, so the duplicate check
             // cannot be what refuses them.
             for (int i = 0; i < 65; ++i) d.params.emplace_back("p" + std::to_string(i), sqdef_param("integer"));
         },
         "a saved query has at most 64 parameters"},
    };
    for (const auto& c : cases) {
        QueryDefinition d = sqdef_query("fn q() { 1 }");
        c.change(d);
        EXPECT_NE(sqdef_reason(validate(c.name, d)).find(c.reason), std::string::npos)
            << c.reason << " / " << sqdef_reason(validate(c.name, d));
    }
    // The accepted side of the same limits: a folder of exactly eight segments, and a parameter G,
    // which does not clash with the global g because names are case-sensitive.
    QueryDefinition ok = sqdef_query("fn q() { 1 }");
    ok.folder = "a/b/c/d/e/f/g/h";
    ok.params.emplace_back("G", sqdef_param("integer"));
    EXPECT_FALSE(validate("q", ok)) << sqdef_reason(validate("q", ok));
}

TEST(SavedQueryDocument, RoundTripsThroughTheCatalogDocument) {
    QueryDefinition d = sqdef_query("fn q(n) { n }");
    d.folder = "reports";
    d.description = "One.";
    // An empty text is still written: the key list below contains "meta".
    d.meta = "";
    auto p = *parse_param("n", sqdef_map({{"schema", sqdef_type("integer")}, {"default", ElementProperty::integer(30)}}));
    d.params.emplace_back("n", p);
    const ElementProperty doc = to_document("q", d);
    const PropertyMap& m = doc.map();
    std::vector<std::string> keys;
    for (const auto& e : m) keys.push_back(e.key.str());
    // The envelope keys (kind, name, flags) are the catalog's, never the payload's.
    EXPECT_EQ(keys, (std::vector<std::string>{"folder", "description", "dialect", "source", "params", "meta"}));
    auto back = from_document(doc);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->source, d.source);
    EXPECT_EQ(back->folder, d.folder);
    EXPECT_EQ(back->description, d.description);
    EXPECT_EQ(back->meta, d.meta);
    ASSERT_EQ(back->params.size(), 1u);
    EXPECT_EQ(back->params[0].second.default_value, std::optional(ElementProperty::integer(30)));
    // Keys this build does not know are kept, in the document and in a stored parameter document.
    PropertyMap stored = doc.map();
    // Adds one unknown key to the query and one to a parameter. Reading a stored document keeps
    // them, whereas parse_param refuses an unknown key in a new declaration.
    stored.insert(value::SmallString("owner"), ElementProperty::string("ops"));
    PropertyMap params;
    params.insert(value::SmallString("n"), sqdef_map({{"schema", sqdef_type("integer")}, {"note", ElementProperty::integer(1)}}));
    // Replaces the params entry written by to_document, so the parameter read back is the one that
    // carries the note.
    stored.insert(value::SmallString("params"), ElementProperty::property_map(std::move(params)));
    auto kept = from_document(ElementProperty::property_map(stored));
    ASSERT_TRUE(kept);
    ASSERT_NE(kept->extra.get("owner"), nullptr);
    EXPECT_EQ(*kept->extra.get("owner"), ElementProperty::string("ops"));
    ASSERT_NE(kept->params[0].second.extra.get("note"), nullptr);
    const ElementProperty again = to_document("q", *kept);
    keys.clear();
    for (const auto& e : again.map()) keys.push_back(e.key.str());
    // Unknown keys are written after the known ones, whose order does not change.
    EXPECT_EQ(keys, (std::vector<std::string>{"folder", "description", "dialect", "source", "params", "meta", "owner"}));
    const ElementProperty* n = again.map().get("params")->map().get("n");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(*n->map().get("note"), ElementProperty::integer(1));
    // A document this version cannot read is no query.
    EXPECT_FALSE(from_document(sqdef_map({{"source", ElementProperty::integer(5)}})));
    EXPECT_FALSE(from_document(sqdef_map({{"folder", ElementProperty::string("x")}})));
}

}  // namespace
}  // namespace marrowvine::script::saved_query
