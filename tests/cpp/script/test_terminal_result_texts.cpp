// The texts of a result list (stored and computed values, ids and labels, in
// maps, in value_map's lists and alone) are made into strings together, many
// to a block: the list must read as the general materialisation of fold()
// gives it, past the size of one block, and each string must outlive the list
// and the other strings of its block.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "graph/shared/graph.hpp"
#include "graph/traversal_graph.hpp"
#include "script/dynamic/text.hpp"
#include "script/eval/eval.hpp"
#include "script/terminal/result_rows.hpp"
#include "script/terminal/row_parts.hpp"

namespace marrowvine::script {
namespace result_text_cases {

constexpr const char* kSeed = R"(
for i in 0..5000 {
  let v = g.add_v(if i % 2 == 0 { "even" } else { "odd" }).property(T.id, "v" + i).property("n", i);
  if i % 97 == 0 { v = v.property("s", long + i) } else if i % 13 == 0 { v = v.property("s", i * 0.5) }
  else if i % 17 != 0 { v = v.property("s", "text-of-vertex-" + i) }
  v.iterate();
}
)";

std::shared_ptr<graph::shared::Graph> seeded() {
    auto g = graph::shared::Graph::new_(graph::TraversalGraph());
    eval::NamedParams params;
    params.insert_or_assign("long", value::ElementProperty::string(std::string(300, 'x')));
    auto done = eval::eval_value_with_limits(g, kSeed, std::move(params), ScriptLimits{}, nullptr);
    if (!done) ADD_FAILURE() << done.error().text();
    return g;
}

std::string answer(const std::shared_ptr<graph::shared::Graph>& g, const std::string& script) {
    auto v = eval::eval_value_with_limits(g, script, {}, ScriptLimits{}, nullptr);
    return v ? dynamic::dynamic_text(*v) : "error: " + v.error().text();
}

TEST(ResultTexts, ListsReadAsTheirGeneralMaterialisation) {
    const auto g = seeded();
    for (const char* traversal : {"g.v().element_map()", "g.v().value_map()", "g.v().value_map(true, \"s\")",
                                  "g.v().id()", "g.v().label()", "g.v().values(\"s\")",
                                  "g.v().project(\"a\", \"b\").by(T.id).by(\"s\")"}) {
        SCOPED_TRACE(traversal);
        const std::string listed = answer(g, std::string(traversal) + ".to_list()");
        EXPECT_EQ(listed, answer(g, std::string(traversal) + ".fold().next()"));
        EXPECT_EQ(listed.rfind("error", 0), std::string::npos);
    }
}

TEST(ResultTexts, StringsOutliveTheirListAndBlock) {
    const auto g = seeded();
    EXPECT_EQ(answer(g, "let ms = g.v().element_map().to_list(); let kept = [ms[4999][\"id\"], ms[1][\"s\"], "
                        "ms[97][\"s\"].len()]; ms = (); let ids = g.v().id().to_list(); let one = ids[4098]; "
                        "ids = (); kept.push(one); kept.push(one + \"!\"); kept"),
              "[\"v4999\", \"text-of-vertex-1\", 302, \"v4098\", \"v4098!\"]");
}

// The parts a run hands on, as a host converting them meanwhile would get them.
struct HandedParts final : terminal::RowPartSink {
    std::vector<std::pair<std::shared_ptr<const terminal::ResultRows>, std::uint64_t>> got;
    void take(std::shared_ptr<const terminal::ResultRows> part, std::uint64_t list) noexcept override {
        got.emplace_back(std::move(part), list);
    }
};

// With a host taking parts while the run goes on, the list the script gets is still the whole of
// it, and the parts handed on are the leading rows, complete, one list number each list.
TEST(ResultTexts, ListsHandedOnInPartsReadAsTheirGeneralMaterialisation) {
    const auto g = seeded();
    for (const char* traversal : {"g.v().element_map()", "g.v().value_map()", "g.v().value_map(true, \"s\")",
                                  "g.v().id()", "g.v().label()", "g.v().values(\"s\")", "g.v()"}) {
        SCOPED_TRACE(traversal);
        HandedParts parts;
        std::string listed;
        {
            const terminal::RowPartSinkScope scope(&parts);
            listed = answer(g, std::string(traversal) + ".to_list()");
        }
        EXPECT_EQ(listed, answer(g, std::string(traversal) + ".fold().next()"));
        std::size_t rows = 0;
        for (const auto& [part, list] : parts.got) {
            EXPECT_EQ(list, parts.got.front().second);
            EXPECT_TRUE(part->parts().empty());
            rows += part->own_rows();
        }
        EXPECT_LE(rows, 5000u);
    }
    HandedParts parts;
    {
        const terminal::RowPartSinkScope scope(&parts);
        EXPECT_EQ(answer(g, "let a = g.v().id().to_list(); let b = g.v().element_map().to_list(); "
                            "[a.len(), b.len(), a[4097], b[2049][\"id\"], a[0], b[4999][\"n\"]]"),
                  "[5000, 5000, \"v4097\", \"v2049\", \"v0\", 4999]");
    }
    std::set<std::uint64_t> lists;
    for (const auto& handed : parts.got) lists.insert(handed.second);
    EXPECT_EQ(lists.size(), 2u);  // each list its own number: a host keeps only the later one's
}

TEST(ResultTexts, StringsOutliveTheirListAndItsParts) {
    const auto g = seeded();
    HandedParts parts;
    const terminal::RowPartSinkScope scope(&parts);
    EXPECT_EQ(answer(g, "let ms = g.v().element_map().to_list(); let kept = [ms[4999][\"id\"], ms[1][\"s\"], "
                        "ms[97][\"s\"].len()]; ms = (); let ids = g.v().id().to_list(); let one = ids[4098]; "
                        "ids = (); kept.push(one); kept.push(one + \"!\"); kept"),
              "[\"v4999\", \"text-of-vertex-1\", 302, \"v4098\", \"v4098!\"]");
    parts.got.clear();  // the last holders of the parts
}

}  // namespace result_text_cases
}  // namespace marrowvine::script
