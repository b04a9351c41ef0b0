// Path requirements and label sets, and the path analysis over one level:
// what each step's output must carry, retraction at as(), count shortcuts.
#include <gtest/gtest.h>

#include "traversal/optimizer/path_analysis.hpp"
#include "traversal/step/as_step.hpp"
#include "traversal/step/barrier_steps/step_count.hpp"
#include "traversal/step/barrier_steps/step_fold.hpp"
#include "traversal/step/map_steps/step_select.hpp"
#include "traversal/step/navigation/navigation.hpp"
#include "traversal/step/start_steps.hpp"

namespace mvt = marrowvine::traversal;
using mvt::PathRequirement;

namespace {

// Takes a vector so that the tests can pass unsorted, repeated or empty lists, which the factory
// has to normalise.
PathRequirement pathreq_labels(std::vector<std::string> l) { return PathRequirement::labels(l); }

mvt::GraphStep pathreq_v() { return mvt::GraphStep::make<mvt::StepV>("v", std::nullopt); }
mvt::GraphStep pathreq_as(std::string l) { return mvt::GraphStep::make<mvt::StepAs>("as", l); }
mvt::GraphStep pathreq_out() {
    return mvt::GraphStep::make<mvt::step::navigation::StepOut>("out", std::nullopt);
}
mvt::GraphStep pathreq_select(std::string l) {
    return mvt::GraphStep::make<mvt::map_steps::StepSelect>("select",
                                                            std::vector<std::string>{l}, mvt::map_steps::Pop::last);
}
mvt::GraphStep pathreq_fold() {
    return mvt::GraphStep::make<mvt::step_fold::StepFold>("fold");
}
mvt::GraphStep pathreq_count() {
    return mvt::GraphStep::make<mvt::step_count::StepCount>("count");
}

// Turns requirements into their display text, so a failed comparison prints readable labels for
// the whole level at once.
std::vector<std::string> pathreq_texts(const std::vector<PathRequirement>& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r.display());
    return out;
}

}  // namespace

TEST(PathRequirement, LabelsUnionAndRetract) {
    // An empty label list collapses to none, so there is no separate state for a label set without
    // labels.
    EXPECT_TRUE(pathreq_labels({}).is_none());
    // Labels are sorted and repeats dropped, which makes the display text independent of the order
    // given.
    EXPECT_EQ(pathreq_labels({"b", "a", "b"}).display(), "labels(a,b)");
    EXPECT_EQ(PathRequirement::labels("a").display(), "labels(a)");
    EXPECT_EQ(PathRequirement::none().display(), "none");
    EXPECT_EQ(PathRequirement::full().display(), "full");
    // Byte order: A before a, a prefix before the longer label.
    EXPECT_EQ(pathreq_labels({"b", "ab", "a", "A"}).display(), "labels(A,a,ab,b)");

    struct Union {
        PathRequirement a, b;
        std::string expected;
    };
    // Full absorbs whatever it is joined with, and none adds nothing. The {a,c} and {b} pair
    // appears in both orders because the merge must interleave correctly whichever side holds the
    // middle label.
    for (const auto& row : std::vector<Union>{
             {PathRequirement::none(), PathRequirement::none(), "none"},
             {PathRequirement::full(), PathRequirement::none(), "full"},
             {pathreq_labels({"a"}), PathRequirement::full(), "full"},
             {pathreq_labels({"a", "c"}), pathreq_labels({"b"}), "labels(a,b,c)"},
             {pathreq_labels({"b"}), pathreq_labels({"a", "c"}), "labels(a,b,c)"},
             {PathRequirement::none(), pathreq_labels({"x"}), "labels(x)"},
         }) {
        EXPECT_EQ(PathRequirement::union_(row.a, row.b).display(), row.expected);
    }
    // Nothing new on the right: the left set itself is kept.
    const PathRequirement ab = pathreq_labels({"a", "b"});
    EXPECT_EQ(PathRequirement::union_(ab, pathreq_labels({"b"})).set, ab.set);

    // Retracting removes the labels that a step declares from what is asked of the steps before
    // it.
    struct Retract {
        PathRequirement r;
        std::vector<std::string> declared;
        std::string expected;
    };
    // Removing the last label gives none rather than an empty set. Full stays full, because a need
    // for the whole path is not met by declaring one label.
    for (const auto& row : std::vector<Retract>{
             {ab, {"a"}, "labels(b)"},
             {pathreq_labels({"a"}), {"a"}, "none"},
             {pathreq_labels({"a"}), {}, "labels(a)"},
             {pathreq_labels({"a"}), {"x"}, "labels(a)"},
             {PathRequirement::full(), {"a"}, "full"},
             {PathRequirement::none(), {"a"}, "none"},
         }) {
        EXPECT_EQ(PathRequirement::retract(row.r, row.declared).display(), row.expected);
    }
    // Retracting a label that is not in the set changes nothing, so the existing set is kept here
    // too.
    EXPECT_EQ(PathRequirement::retract(ab, std::vector<std::string>{"x"}).set, ab.set);

    const auto empty = mvt::SmallLabelSet::make({});
    EXPECT_FALSE(empty->contains("a"));
    // An empty list intersects nothing, and the next line shows that one shared label is enough,
    // wherever it stands in the list.
    EXPECT_FALSE(ab.set->intersects(std::vector<std::string>{}));
    EXPECT_TRUE(ab.set->intersects(std::vector<std::string>{"z", "b"}));
    EXPECT_EQ(ab.set->without(std::vector<std::string>{"a"}), std::vector<std::string>{"b"});
}

TEST(PathAnalysis, LabelsReachBackToTheirAs) {
    // Entry i of expected is what the output of step i must carry, and input is what must already
    // be present before the first step. The builder is a plain function pointer, so the lambdas in
    // the table cannot capture anything.
    struct Row {
        std::string name;
        std::vector<mvt::GraphStep> (*build)();
        bool full_paths;
        std::vector<std::string> expected;
        std::string input;
    };
    const std::vector<Row> rows = {
        {"select after out",
         [] {
             // Read this row from the end. Nothing follows select, so its output needs none;
             // select needs "a" from out, and out passes that need back to as. The as step
             // supplies the label itself, so v is asked for none.
             std::vector<mvt::GraphStep> s;
             s.push_back(pathreq_v());
             s.push_back(pathreq_as("a"));
             s.push_back(pathreq_out());
             s.push_back(pathreq_select("a"));
             return s;
         },
         false,
         {"none", "labels(a)", "labels(a)", "none"},
         "none"},
        {"a reducing barrier cuts the requirement",
         [] {
             // The label is required of fold's own output, but the need does not travel back
             // through it, so the as step before it is asked for none.
             std::vector<mvt::GraphStep> s;
             s.push_back(pathreq_as("a"));
             s.push_back(pathreq_fold());
             s.push_back(pathreq_select("a"));
             return s;
         },
         false,
         {"none", "labels(a)", "none"},
         "none"},
        {"a map that drops nothing before count() asks nothing",
         [] {
             // count() asks nothing of select's output, hence the third none. The label that
             // select needs still goes back through out to as, where it is retracted, so the input
             // is none.
             std::vector<mvt::GraphStep> s;
             s.push_back(pathreq_as("a"));
             s.push_back(pathreq_out());
             s.push_back(pathreq_select("a"));
             s.push_back(pathreq_count());
             return s;
         },
         // select of a key may drop a traverser: it still asks for its label.
         false,
         {"labels(a)", "labels(a)", "none", "none"},
         "none"},
        {"path analysis off",
         [] {
             // With full_paths set, each output and the input become full, even though none is
             // passed in as the requirement after the level.
             std::vector<mvt::GraphStep> s;
             s.push_back(pathreq_v());
             s.push_back(pathreq_out());
             return s;
         },
         true,
         {"full", "full"},
         "full"},
    };
    for (const auto& row : rows) {
        std::vector<mvt::GraphStep> steps = row.build();
        mvt::PathAnalysis analysis;
        analysis.full_paths = row.full_paths;
        auto [list, input] = analysis.analyze_level(steps, PathRequirement::none());
        EXPECT_EQ(pathreq_texts(list), row.expected) << row.name;
        EXPECT_EQ(input.display(), row.input) << row.name;
        // Must follow analyze_level, which gathers the labels. It holds for these rows because a
        // label that is selected is also declared by an as step in the same level.
        EXPECT_TRUE(analysis.check_undeclared_labels()) << row.name;
    }

    // An empty level hands its requirement through.
    std::vector<mvt::GraphStep> none;
    // With no steps to add or retract anything, the requirement given for the end of the level
    // comes back unchanged as its input.
    mvt::PathAnalysis analysis;
    EXPECT_EQ(analysis.analyze_level(none, PathRequirement::labels("q")).second.display(), "labels(q)");

    // The second pass narrows label requirements to declared labels.
    std::vector<mvt::GraphStep> steps;
    // The level declares "a" but selects "zz". The first pass therefore finds a required label
    // that no step declares, and check_undeclared_labels returns false.
    steps.push_back(pathreq_as("a"));
    steps.push_back(pathreq_select("zz"));
    mvt::PathAnalysis first;
    (void)first.analyze_level(steps, PathRequirement::none());
    EXPECT_TRUE(first.restricted);
    EXPECT_FALSE(first.check_undeclared_labels());
    mvt::PathAnalysis second;
    // The second pass starts from a fresh analysis and takes just the declared labels from the
    // first. The set holds "a" alone, so the need for "zz" is filtered out and the as step's
    // output drops to none.
    second.restrict_to = mvt::SmallLabelSet::make(first.declared);
    EXPECT_EQ(pathreq_texts(second.analyze_level(steps, PathRequirement::none()).first),
              (std::vector<std::string>{"none", "none"}));
}
