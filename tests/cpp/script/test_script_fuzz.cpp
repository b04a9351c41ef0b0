// A bounded fuzz of the script front end: valid scripts mutated and truncated
// with a fixed seed, and deeply nested texts and values. Every input must end
// in a value or an error; none may crash, hang or exhaust the stack.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "graph/traversal_graph.hpp"
#include "script/eval/eval.hpp"
#include "script/limits.hpp"
#include "script/traversal_value.hpp"

namespace marrowvine::script {
namespace {

// A small deterministic generator, the same on every platform.
class FuzzRng {
public:
    // The seed must not be zero: shifts and exclusive ors of zero give zero, so the generator
    // would return 0 forever.
    explicit FuzzRng(std::uint64_t seed) : state_(seed) {}
    // A xorshift step. The unsigned 64-bit type matters: bits shifted out are dropped by
    // definition, and the right shift brings in zeros.
    std::uint64_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    // Gives 0 to n - 1. For n of 0 it returns 0 without a division by zero and without advancing
    // the state.
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }

private:
    std::uint64_t state_;
};

// Valid scripts that serve as starting points for the mutations. Picks are made by remainder of
// the list size, so adding or removing an entry changes which inputs the fixed seed produces.
const std::vector<std::string_view>& fuzz_corpus() {
    static const std::vector<std::string_view> corpus = {
        "1 + 2 * 3",
        "let a = [1, 2, 3]; a.push(4); a.len()",
        "let m = #{a: 1, b: [2, 3]}; m.b[1] + m.a",
        "fn f(x) { if x < 2 { x } else { f(x - 1) + f(x - 2) } } f(10)",
        "let s = \"abc\"; s + `${s}!` + s.to_upper()",
        "let t = 0; for i in 0..10 { t += i; } t",
        "let x = 5; while x > 0 { x -= 1; } x",
        "g.V().out('knows').values('name').to_list()",
        "g.V().has('person', 'age', P.gt(30)).count().next()",
        "g.V().has_label('software').in('created').dedup().values('name').to_list()",
        "__.out().in().to_string()",
        "g.V().not(__.out()).where(__.in('created')).local(__.both()).to_list()",
        "g.V().union(__.out(), __.in()).group_count().by('name').next()",
        "g.V().repeat(__.out()).times(2).path().to_list()",
        "g.add_v('x').property('k', [1, #{a: 2}]).iterate(); g.V().has_label('x').count().next()",
        "g.V(1).out_e('knows').as('e').in_v().select('e').to_list()",
        "g.V().order().by('name', Order.desc).limit(2).values('name').to_list()",
        "let p = P.within([1, 2]).and(P.gt(0)); g.inject(1, 2, 3).is(p).to_list()",
        "g.V().choose(__.has('age'), __.values('age'), __.constant(0)).sum().next()",
        "let f = |x| x * 2; [1, 2, 3].map(f)",
        "parse_json(\"{\\\"a\\\": [1, 2, {\\\"b\\\": null}]}\")",
        "switch 3 { 1 => \"a\", 3 => \"c\", _ => \"z\" }",
        "let r = 1..=5; r.contains(3)",
        "g.V().project('a', 'b').by('name').by(__.out().count()).to_list()",
    };
    return corpus;
}

// Pieces chosen to disturb the syntax when dropped into a script: brackets and quotes left open,
// operators without operands, numbers at the edge of their range, and bytes such as 0xff that are
// not valid UTF-8. As with the corpus, the length of this list shapes the sequence of inputs.
const std::vector<std::string_view>& fuzz_fragments() {
    static const std::vector<std::string_view> fragments = {
        "(", ")", "[", "]", "{", "}", "#{", ".", ",", ";", "\"", "'", "`", "${", "..", "..=", "|", "||",
        "=>", "let ", "fn ", "if ", "else ", "loop ", "return ", "__.", "g.V()", ".out()", ".not(", "P.gt(",
        "0", "-1", "9223372036854775807", "1e308", "0.0/0.0", "\\", "\\u{", "\x00", "\xff", "\xc3", "\n",
        "import \"", "this", "throw ", "x", "=", "+=", "*", "/", "%", "!", "?", ":", "::", "Order.", "T.id",
    };
    return fragments;
}

std::string fuzz_mutate(std::string text, FuzzRng& rng) {
    const auto& fragments = fuzz_fragments();
    // One to four edits, each applied to what the previous one left, so a later edit can cut off
    // or repeat an earlier one.
    const std::size_t edits = 1 + rng.below(4);
    for (std::size_t e = 0; e < edits; ++e) {
        // The position may equal the length, which lets insertions append. Erasing and overwriting
        // need an existing character and so test for it; on an empty text those two do nothing.
        const std::size_t at = rng.below(text.size() + 1);
        switch (rng.below(5)) {
            case 0: text.resize(at); break;  // truncated
            case 1:
                if (at < text.size()) text.erase(at, 1 + rng.below(4));
                break;
            case 2: text.insert(at, fragments[rng.below(fragments.size())]); break;
            case 3: {
                // A slice repeated, which nests whatever brackets it holds.
                const std::size_t len = rng.below(std::min<std::size_t>(text.size() - std::min(at, text.size()), 12) + 1);
                // At most 12 characters, and fewer near the end. At the very end the slice is
                // empty and the edit changes nothing.
                std::string slice = text.substr(at, len);
                // The copies go in before the original: "f(" with three copies becomes "f(f(f(f(".
                // At most 64 copies of 12 characters add 768 characters in one edit.
                const std::size_t times = 1 + rng.below(64);
                std::string repeated;
                for (std::size_t i = 0; i < times; ++i) repeated += slice;
                text.insert(at, repeated);
                break;
            }
            default:
                // Any byte value can result, so the text may stop being valid UTF-8.
                if (at < text.size()) text[at] = static_cast<char>(rng.next() & 0xff);
                break;
        }
    }
    return text;
}

std::string fuzz_repeat(std::string_view part, std::size_t n) {
    std::string out;
    // Reserves the exact final length, so the long texts below are built without repeated
    // reallocation.
    out.reserve(part.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += part;
    return out;
}

// Low caps keep thousands of runs short. The operation cap matters most, since a mutation can
// easily turn a loop into one that never ends by itself.
ScriptLimits fuzz_limits() {
    ScriptLimits limits;
    limits.max_operations = 20'000;
    limits.max_string_size = 1 << 16;
    limits.max_array_size = 10'000;
    limits.max_map_size = 10'000;
    return limits;
}

// Runs one input; any value or error is an answer.
void fuzz_run(const std::shared_ptr<graph::AnyGraph>& graph, std::string_view script) {
    auto result = eval::eval_value_with_limits(graph, script, {}, fuzz_limits(), nullptr);
    // Asks for the message as well, so that composing the text of an error is exercised along with
    // the failure.
    if (!result) (void)result.error().text();
}

// Nothing is asserted about results; the test fails by crashing or hanging. The corpus runs
// unchanged first, then 2000 mutated scripts follow. All runs share one graph, so the outcome of
// an input may depend on those before it.
TEST(ScriptFuzz, MutatedAndTruncatedScriptsEndInAnAnswer) {
    FuzzRng rng(0x5eed'f00d'cafe'2026ULL);
    auto graph = source::make_shared_graph(graph::TraversalGraph::tinkerpop_modern());
    const auto& corpus = fuzz_corpus();
    for (std::string_view script : corpus) fuzz_run(graph, script);
    for (int i = 0; i < 2000; ++i) {
        std::string script(corpus[rng.below(corpus.size())]);
        script = fuzz_mutate(std::move(script), rng);
        // Attaches the mutated script to any failure reported while it runs.
        SCOPED_TRACE(script);
        fuzz_run(graph, script);
    }
}

// Two sorts of depth are covered. The repeated texts strain the parser, some of them with brackets
// never closed. The loops are short to read but build values nested 30,000 deep at run time, which
// must then be returned, compared, rendered, injected or used as a filter without exhausting the
// stack.
TEST(ScriptFuzz, DeeplyNestedTextsAndValuesEndInAnAnswer) {
    auto graph = source::make_shared_graph(graph::TraversalGraph::tinkerpop_modern());
    constexpr std::size_t kDeep = 20'000;
    // The union loop names t twice per round. Written out in full, the result would hold 2 to the
    // power 30,000 copies of the innermost step, so rendering it can end only by being cut short.
    const std::vector<std::string> scripts = {
        fuzz_repeat("(", kDeep) + "1" + fuzz_repeat(")", kDeep),
        fuzz_repeat("[", kDeep) + fuzz_repeat("]", kDeep),
        fuzz_repeat("#{a:", kDeep) + "1" + fuzz_repeat("}", kDeep),
        fuzz_repeat("{", kDeep) + fuzz_repeat("}", kDeep),
        fuzz_repeat("-", kDeep) + "1",
        fuzz_repeat("!", kDeep) + "true",
        "1" + fuzz_repeat(" + 1", kDeep),
        fuzz_repeat("if true { ", kDeep) + "1" + fuzz_repeat(" }", kDeep),
        fuzz_repeat("|x| ", kDeep) + "1",
        "`" + fuzz_repeat("${`", 10'000) + fuzz_repeat("`}", 10'000) + "`",
        fuzz_repeat("__.not(", kDeep) + "__.out()" + fuzz_repeat(")", kDeep),
        "g.V()" + fuzz_repeat(".out()", kDeep / 10) + ".count().next()",
        fuzz_repeat("(", kDeep),
        fuzz_repeat("[", kDeep),
        "let a = 1; for i in 0..30000 { a = [a]; } a",
        "let m = 1; for i in 0..30000 { m = #{k: m}; } m",
        "let a = 1; for i in 0..30000 { a = [a]; } a == a",
        "let a = 1; for i in 0..30000 { a = [a]; } `${a}`",
        "let a = 1; for i in 0..30000 { a = [a]; } g.inject(a).to_list()",
        "let t = __.out(); for i in 0..30000 { t = __.not(t); } t",
        "let t = __.out(); for i in 0..30000 { t = __.union(t, t); } `${t}`",
        "let t = __.out(); for i in 0..30000 { t = __.where(t); } g.V().filter(t).to_list()",
        "let t = __.out(); for i in 0..30000 { t = __.order().by(t); } t == t",
        "let p = P.gt(1); for i in 0..30000 { p = P.not(p); } g.inject(1).is(p).to_list()",
        "let p = P.gt(1); for i in 0..30000 { p = p.and(P.lt(5)); } `${p}`",
        "fn f(x) { f(x + 1) } f(0)",
    };
    ScriptLimits limits = fuzz_limits();
    // The loops take 30,000 rounds, more than the 20,000 operations of fuzz_limits, so under that
    // cap they would stop before reaching full depth.
    limits.max_operations = 2'000'000;
    limits.max_array_size = 0;
    for (const auto& script : scripts) {
        // Only the start of the script is kept, as some of these texts exceed 200,000 characters.
        SCOPED_TRACE(script.substr(0, 60));
        // Called directly rather than through fuzz_run, which would apply the lower limits.
        auto result = eval::eval_value_with_limits(graph, script, {}, limits, nullptr);
        if (!result) (void)result.error().text();
    }
}

}  // namespace
}  // namespace marrowvine::script
