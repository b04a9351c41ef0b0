// Core language: literals, operators, statements, functions and closures.
#include "lang_fixture.hpp"

#include <thread>

#include "base/alloc_tracking.hpp"

namespace marrowvine::lang::testing {
namespace {

// Scripts run through the fixture and their displayed results are compared with expected text, so
// one table row pins parsing, evaluation and printing together. The last tests go beneath the
// scripts and work on script values directly. Where memory is the subject, the work runs on a
// thread of its own, and that thread's live byte count is compared before and after, once warm-up
// has filled what the thread keeps. The deferred array test counts with atomics instead, because
// one of several threads may do the work. Natives must be published to the engine before a script
// that calls them runs.
TEST_F(LangTest, LiteralsAndDisplay) {
    // Expected text is the display form: strings keep their quotes, whole floats keep ".0", and
    // map keys come out sorted, which puts "$schema" before "a". The mixed-base row adds 31 + 15 +
    // 5 = 51. The lowest 64-bit integer must be accepted although its digits without the sign
    // would overflow. A backslash at a line end drops the line break but keeps the next line's
    // indentation, hence the three spaces before "cd".
    check_table({
        {"42", "42"},
        {"0x1F + 0o17 + 0b101", "51"},
        {"1_000_000", "1000000"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"1.5", "1.5"},
        {"2.0", "2.0"},
        {"1e10", "10000000000.0"},
        {"1e100", "1e100"},
        {"1.5e-7", "1.5e-7"},
        {"0.000001", "0.000001"},
        {"-0.0", "-0.0"},
        {"\"a\\tb\\u{41}\\x41\"", "\"a\\tbAA\""},
        {"'c'", "'c'"},
        {"()", "()"},
        {"true", "true"},
        {"[1, \"a\", [2], 2.5,]", "[1, \"a\", [2], 2.5]"},
        {"#{b: 1, a: 2, \"key with space\": 3, \"$schema\": 4, if: 5}",
         "#{\"$schema\": 4, \"a\": 2, \"b\": 1, \"if\": 5, \"key with space\": 3}"},
        {"\"ab\\\n   cd\"", "\"ab   cd\""},
        {"0..3", "0..3"},
        {"0..=3", "0..=3"},
        {"to_string(1.0 / 0.0) + \" \" + to_string(-1.0 / 0.0) + \" \" + to_string(0.0 / 0.0)", "\"inf -inf NaN\""},
    });
}

TEST_F(LangTest, Operators) {
    // Integer division rounds toward zero and the remainder takes the sign of the left operand: -7
    // / 2 is -3, -7 % 3 is -1 and 7 % -3 is 1. In 6 & 3 | 8 ^ 1 the & goes first, giving 2, and
    // the rest brings it to 11; had the | bound tighter, the answer would differ. The row with 1 /
    // 0 behind false && holds because the right side is skipped.
    check_table({
        {"1 + 2 * 3 - 4 / 2", "5"},
        {"7 / 2", "3"},
        {"-7 / 2", "-3"},
        {"-7 % 3", "-1"},
        {"7 % -3", "1"},
        {"1 + 2.5", "3.5"},
        {"\"a\" + 1", "\"a1\""},
        {"1 + \"a\"", "\"1a\""},
        {"\"x\" + [1, \"b\"]", "\"x[1, \\\"b\\\"]\""},
        {"[1] + [2, 3]", "[1, 2, 3]"},
        {"#{a: 1, b: 2} + #{b: 3}", "#{\"a\": 1, \"b\": 3}"},
        {"1 == 1.0", "true"},
        {"[1, [2]] == [1, [2.0]]", "true"},
        {"#{a: 1} != #{a: 2}", "true"},
        {"1 == \"1\"", "false"},
        {"\"abc\" < \"abd\"", "true"},
        {"'a' < 'b'", "true"},
        {"2 < 2.5", "true"},
        {"6 & 3 | 8 ^ 1", "11"},
        {"2 in [1, 2]", "true"},
        {"\"a\" in #{a: 1}", "true"},
        {"\"bc\" in \"abcd\"", "true"},
        {"'z' in \"abc\"", "false"},
        {"3 in 0..3", "false"},
        {"3 in 0..=3", "true"},
        {"true && false || true", "true"},
        {"false && (1 / 0 == 0)", "false"},
        {"!true", "false"},
        {"-(3)", "-3"},
        {"1 + 2 + 3 + 4 + 5 * 2 - 1 == 19 && 2 > 1", "true"},
    });
}

TEST_F(LangTest, Statements) {
    // The compound assignment row goes 5, 7, 21, 20, 10 and ends at 2. Arrays behave as values:
    // pushing to b leaves a alone, and a loop that pushes to its own array walks the elements it
    // started with, so [1, 2] ends as [1, 2, 1, 2] rather than growing without end. String indexes
    // count characters, not bytes, so index 1 of "héllo" is the accented letter. An if without a
    // taken branch, like a block ending in a semicolon, yields the unit value.
    check_table({
        {"let x = 1; x = x + 1; x", "2"},
        {"let x; x", "()"},
        {"let x = 1; let x = x + 10; x", "11"},
        {"let x = 5; x += 2; x *= 3; x -= 1; x /= 2; x %= 4; x", "2"},
        {"let x = 6; x &= 3; x |= 8; x ^= 1; x", "11"},
        {"let x = if 1 > 2 { 1 } else if 2 > 1 { 2 } else { 3 }; x", "2"},
        {"if false { 1 }", "()"},
        {"let s = 0; let i = 0; while i < 10 { i += 1; if i % 2 == 0 { continue; } s += i; } s", "25"},
        {"let i = 0; loop { i += 1; if i == 5 { break; } } i", "5"},
        {"let i = 0; let v = loop { i += 1; if i == 3 { break i * 10; } }; v", "30"},
        {"let i = 0; do { i += 1; } while i < 3; i", "3"},
        {"let i = 0; do { i += 1; } until i >= 4; i", "4"},
        {"let s = 0; for x in [1, 2, 3] { s += x; } s", "6"},
        {"let s = \"\"; for (x, i) in [\"a\", \"b\"] { s += x + i; } s", "\"a0b1\""},
        {"let s = 0; for i in 0..=4 { s += i; } s", "10"},
        {"let s = \"\"; for c in \"héj\" { s = c + s; } s", "\"jéh\""},
        {"let s = []; for k in #{b: 1, a: 2} { s.push(k); } s", "[\"a\", \"b\"]"},
        {"let a = [1, 2]; for x in a { a.push(x); } a", "[1, 2, 1, 2]"},
        // Loops over arrays: break, continue and return in the body, a closure
        // keeping each element, the source replaced while it is iterated.
        {"let n = 0; for x in [1, 2, 3, 4] { if x == 3 { break; } n += x; } n", "3"},
        {"let n = 0; for x in [1, 2, 3, 4] { if x == 2 { continue; } n += x; } n", "8"},
        {"fn f(a) { for x in a { if x > 1 { return x * 10; } } 0 } [f([1, 5, 7]), f([1])]", "[50, 0]"},
        {"let v = loop { for x in [1, 2] { break; } break 9; }; v", "9"},
        {"let fs = []; for x in [1, 2, 3] { fs.push(|| x); } fs.map(|f| f.call())", "[1, 2, 3]"},
        {"let a = [1, 2]; let n = 0; for x in a { a = [9]; n += x; }; [n, a]", "[3, [9]]"},
        {"let out = []; for (x, i) in [\"a\", \"b\"] { out.push(x + i); } out", "[\"a0\", \"b1\"]"},
        // An array made for the loop alone gives its elements up to the variable; one the
        // script still holds (a literal run twice, a variable, an element kept) stays whole.
        {"let out = []; for x in \"a,b,c\".split(\",\") { out.push(x); let y = x; } out", "[\"a\", \"b\", \"c\"]"},
        {"fn f() { let out = []; for x in [\"a\", [1]] { out.push(x); } out } [f(), f()]",
         "[[\"a\", [1]], [\"a\", [1]]]"},
        {"let a = \"p,q\".split(\",\"); let n = \"\"; for x in a { n += x; }; [n, a]", "[\"pq\", [\"p\", \"q\"]]"},
        {"let n = []; for x in [\"1,2\".split(\",\"), [3]] { for y in x { n.push(y); if y == \"1\" { break; } } } n",
         "[\"1\", 3]"},
        {"let k = (); for x in \"u,v,w\".split(\",\") { if x == \"v\" { k = x; break; } } k", "\"v\""},
        // A loop's flow changed inside the value of a `let`.
        {"let n = 0; for i in 0..5 { let x = if i == 2 { break; } else { i }; n += x + 10; } n", "21"},
        {"let n = 0; for i in 0..5 { let x = if i % 2 == 0 { continue; } else { i }; n += x; } n", "4"},
        {"fn f() { for i in 0..5 { let x = if i == 3 { return i * 10; } else { i }; } 99 } f()", "30"},
        {"let i = 0; let v = loop { i += 1; let x = if i == 4 { break i; } else { 0 }; }; v", "4"},
        {"{ let x = 1; x + 1 }", "2"},
        {"{ 1; }", "()"},
        {"let x = 1;;; x", "1"},
        {"return 5; 6", "5"},
        {"const X = 3; X * 2", "6"},
        {"let a = [1, [2, 3]]; a[1][0] = 9; a[-1]", "[9, 3]"},
        {"let m = #{a: #{b: 1}}; m.a.b = 5; m.a.c = 6; m[\"x\"] = 1; m", "#{\"a\": #{\"b\": 5, \"c\": 6}, \"x\": 1}"},
        {"let m = #{}; m.missing", "()"},
        {"let s = \"héllo\"; s[1]", "'é'"},
        {"let s = \"abc\"; s[-1] = 'z'; s", "\"abz\""},
        {"let a = [1, 2]; let b = a; b.push(3); a", "[1, 2]"},
        {"let a = [[1]]; a[0].push(2); a", "[[1, 2]]"},
        {"let m = #{l: []}; m.l.push(1); m", "#{\"l\": [1]}"},
        {"let a = [1]; a[0] += 5; a", "[6]"},
    });
}

TEST_F(LangTest, FunctionsAndClosures) {
    // Script functions are told apart by parameter count, so f(1) + f(1, 2) is 1 + 3; a later
    // definition with the same count replaces the earlier one. Arguments are passed by value,
    // which is why pushing inside f leaves x empty. Closures share the captured variable instead:
    // setting n to 5 after making f is seen by f. A loop variable is new for each turn, giving [0,
    // 1, 2]. exit ends the whole script, so the trailing 0 is not its result.
    check_table({
        {"fn add(a, b) { a + b } add(2, 3)", "5"},
        {"fn f(x) { x } fn f(x, y) { x + y } f(1) + f(1, 2)", "4"},
        {"fn f() { 1 } fn f() { 2 } f()", "2"},
        {"fn fib(n) { if n < 2 { n } else { fib(n - 1) + fib(n - 2) } } fib(15)", "610"},
        {"fn f(a) { a.push(1); a } let x = []; f(x); x", "[]"},
        {"fn f() { return 3; 4 } f()", "3"},
        {"const K = 10; fn f() { K } f()", "10"},
        {"fn twice(x) { x * 2 } [1, 2].map(|v| twice(v))", "[2, 4]"},
        {"let f = |x| x + 1; f(1)", "2"},
        {"let f = |x| x + 1; f.call(1)", "2"},
        {"let n = 1; let f = || { n += 1; }; f(); f(); n", "3"},
        {"let n = 1; let f = || n; n = 5; f()", "5"},
        {"let make = |a| |b| a + b; let add2 = make(2); add2(5)", "7"},
        {"let c = 0; [1, 2, 3].for_each(|x| { c += x; }); c", "6"},
        {"fn values(x) { x * 2 } let values = 3; values(values)", "6"},
        {"let f = || { let y = 2; y * 3 }; f()", "6"},
        {"fn f(x) { let g = |y| x + y; g(1) } f(10)", "11"},
        {"let a = []; for i in 0..3 { a.push(|| i); } a.map(|f| f())", "[0, 1, 2]"},
        {"let f = |x| { return x * 2; }; f(4)", "8"},
        {"fn f(n) { exit(n * 2); } f(21); 0", "42"},
        {"/// doc\nfn documented() { 1 } documented()", "1"},
    });
}

TEST_F(LangTest, MemberNamesAreIdentifiers) {
    ScriptModule m;
    // These names double as operators, statement words or words a parser might reserve.
    // Registering them as natives shows that the parser decides by place: after a dot or before an
    // opening parenthesis they are plain names.
    for (const char* name : {"in", "as", "until", "match", "or", "global", "is", "where", "with", "default"}) {
        NativeFnSpec fn_def;
        fn_def.name = name;
        fn_def.params = {t_int()};
        fn_def.result_type = "string";
        // The name is copied into a string that the callable captures by value, because the
        // callable outlives this turn of the loop and a reference to the local would dangle.
        std::string n = name;
        fn_def.fn = [n](ScriptCallContext&, std::span<ScriptValue>) -> NativeResult { return ScriptValue::string(n); };
        m.set_native_fn(std::move(fn_def));
    }
    // The engine gets a copy of the finished module, made after the loop, so it holds the whole
    // set of names before the table runs.
    engine.publish_global_module(std::make_shared<ScriptModule>(m));
    // The last row checks the other side: between two operands, "in" is still the membership
    // operator, even though a native of that name is now published.
    check_table({
        {"1.in()", "\"in\""},
        {"1.as()", "\"as\""},
        {"1.until()", "\"until\""},
        {"1.match()", "\"match\""},
        {"is(1)", "\"is\""},
        {"where(1) + with(1) + default(1)", "\"wherewithdefault\""},
        {"let __ = 5; __", "5"},
        {"let is = 1; is", "1"},
        {"1 in [1]", "true"},
    });
}

// A map a literal built serves, once given up, the next literal of the same keys on its thread:
// each map has its own values, one still held is never served again, one changed in place or
// built by a literal of other keys is not taken for these, and while kept it counts as released.
TEST_F(LangTest, LiteralMapsOfTheSameKeys) {
    // Rows differ in what could leak from a reused map. In the second, m gains a key c after it
    // was built, so the literal for n in the same turn must come out with a and b alone. In the
    // fourth, the loop adds 0 + 1 + 2 = 3 while dropping a map per turn, then a changed map and a
    // fresh literal with the same key must keep separate values.
    check_table({
        {"let kept = []; for i in 0..3 { kept.push(#{a: i, b: i * 2}); } kept",
         "[#{\"a\": 0, \"b\": 0}, #{\"a\": 1, \"b\": 2}, #{\"a\": 2, \"b\": 4}]"},
        {"let r = []; for i in 0..3 { let m = #{a: i, b: 1}; m.c = i; r.push(m); let n = #{a: i, b: 2}; r.push(n); } r",
         "[#{\"a\": 0, \"b\": 1, \"c\": 0}, #{\"a\": 0, \"b\": 2}, #{\"a\": 1, \"b\": 1, \"c\": 1}, "
         "#{\"a\": 1, \"b\": 2}, #{\"a\": 2, \"b\": 1, \"c\": 2}, #{\"a\": 2, \"b\": 2}]"},
        {"let r = []; for i in 0..2 { r.push(#{a: #{a: i}}.a); r.push(#{b: i, a: 1}); r.push(#{a: i, b: 3}); } r",
         "[#{\"a\": 0}, #{\"a\": 1, \"b\": 0}, #{\"a\": 0, \"b\": 3}, #{\"a\": 1}, #{\"a\": 1, \"b\": 1}, "
         "#{\"a\": 1, \"b\": 3}]"},
        {"let t = 0; for i in 0..3 { t += #{a: i}.a; } let m = #{a: 9}; m.a = 4; [t, m, #{a: 1}]",
         "[3, #{\"a\": 4}, #{\"a\": 1}]"},
    });
    // A new thread starts without maps kept from earlier tests, so the byte counts depend on these
    // scripts alone. The join comes before the test returns, which keeps the captured fixture
    // alive while the thread uses it.
    std::thread([this] {
        namespace at = marrowvine::base::alloc_tracking;
        for (const char* text : {"#{a_key_longer_than_any_inline_text: 1, b: \"x\"}",
                                 "let m = #{a: 1, b: 2}; m.c = 3; m"}) {
            // Compiling happens once, ahead of the measurement, so the bytes held by the compiled
            // script are part of the baseline.
            auto compiled = engine.compile(scope, text);
            ASSERT_TRUE(compiled) << text;
            // A failed assertion in here leaves just this lambda; the loop around it carries on
            // and the failure is still recorded.
            const auto once = [&] { ASSERT_TRUE(engine.eval(scope, *compiled)) << text; };
            // Two warm-up runs come before the baseline: the first may create maps and buffers
            // that the thread keeps, and the second runs with those in place. Measuring from the
            // first run would count that kept memory as growth.
            once();
            once();
            const std::int64_t before = at::thread_live_bytes();
            once();
            // Equality is demanded, not just an upper bound: a map kept for reuse but still
            // counted would raise the figure, and one released twice would lower it.
            EXPECT_EQ(at::thread_live_bytes(), before) << text;
        }
    }).join();
}

// A list whose items are strings of other blocks of pieces (texts made a block at a time), in runs
// and interleaved, with some strings held elsewhere too: dropping it gives every block back exactly
// once, after the last of its strings, and the strings held elsewhere keep their texts meanwhile.
TEST(StringPieces, ListsOfOtherBlocksPiecesGiveTheirBlocksBack) {
    std::thread([] {
        namespace at = marrowvine::base::alloc_tracking;
        // The pairs are offset and length, not begin and end: on "uvwxyz123" they cut "uv", "wxy"
        // and "z", and the last three characters belong to no piece.
        const std::pair<size_t, size_t> ranges[] = {{0, 2}, {2, 3}, {5, 1}};
        // A small block given back is kept for the thread's next one: one is kept before and after.
        (void)ScriptValue::string_pieces("abcdefghi", ranges);
        // The baseline is read after the warm-up call above, so the small block the thread keeps
        // does not show up as a difference at the end.
        const std::int64_t before = at::thread_live_bytes();
        {
            ScriptValue one = ScriptValue::string_pieces("abcdefghi", ranges);
            ScriptValue two = ScriptValue::string_pieces("uvwxyz123", ranges);
            // These references point into the arrays of one and two, so they may be used until
            // those values are replaced further down, and not after.
            const auto& a = one.as_array();
            const auto& b = two.as_array();
            // This extra handle on "wxy" keeps the second block in use after the list itself is
            // gone.
            ScriptValue held = b[1];
            // The order mixes the cases: a run of two pieces from the first block, one from the
            // second, back to the first, an integer in between, a run from the second, and a[0]
            // once more. That repeat means one string is dropped twice within a single list.
            ScriptValue list = ScriptValue::array(std::vector<ScriptValue>{a[0], a[1], b[0], a[2], ScriptValue::integer(7), b[1], b[2], a[0]});
            // The two source arrays go first, so that dropping the list afterwards releases the
            // last handles on the first block's pieces. In any other order the list would not be
            // the one giving that block back.
            one = ScriptValue();
            two = ScriptValue();
            list = ScriptValue();
            EXPECT_EQ(held.as_string(), "wxy");
        }
        // Read outside the inner braces, where held has been destroyed too; a check inside them
        // would still see the second block.
        EXPECT_EQ(at::thread_live_bytes(), before);
    }).join();
}


// Items kept in their maker's form: made once, by whichever of several threads reads first, never
// while a reader of that form holds it; a copy made for a change leaves the shared array whole;
// an array dropped unread frees its form.
class CountedItems final : public DeferredItems {
public:
    // The counters belong to the test and are held by reference, so they must outlive the arrays
    // that own such an object.
    CountedItems(std::atomic<int>& fills, std::atomic<int>& alive) : fills_(fills), alive_(alive) { ++alive_; }
    ~CountedItems() override { --alive_; }
    // The method is const, yet it can count, because the counter is reached through a reference.
    // It appends the integers 0 to 999, so a full read sums to 499500.
    void fill(std::vector<ScriptValue>& items) const override {
        ++fills_;
        for (int i = 0; i < 1000; ++i) items.push_back(ScriptValue::integer(i));
    }
    // The length is given without making the items and has to agree with the number fill appends.
    std::size_t size() const override { return 1000; }

private:
    std::atomic<int>& fills_;
    std::atomic<int>& alive_;
};

TEST(DeferredItems, MadeOnceOnFirstReadAndFreedWithTheArray) {
    // Declared ahead of the arrays, the counters are destroyed after them, so a late destructor
    // still has something to decrement. They are atomic because fill may run on a reader thread.
    std::atomic<int> fills = 0, alive = 0;
    {
        ScriptValue unread = ScriptValue::deferred_array(std::make_unique<CountedItems>(fills, alive));
        EXPECT_TRUE(unread.has_deferred_items());
        // The reader is declared after the array and so lets go of it first. A non-null result
        // means the maker's form is still there and can be read without making the items.
        DeferredItemsRead read(unread);
        EXPECT_NE(read.items(), nullptr);
    }
    // Looking at the form does not count as reading the items: nothing was filled, and the object
    // still went away with its array.
    EXPECT_EQ(fills.load(), 0);
    EXPECT_EQ(alive.load(), 0);

    ScriptValue shared = ScriptValue::deferred_array(std::make_unique<CountedItems>(fills, alive));
    std::vector<std::thread> readers;
    std::atomic<std::int64_t> sum = 0;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            // Each thread reads through its own copy of the value, so the four copies race to make
            // the items of one shared array.
            ScriptValue mine = shared;
            std::int64_t s = 0;
            for (const ScriptValue& v : mine.as_array()) s += v.as_int();
            sum += s;
        });
    }
    for (auto& r : readers) r.join();
    EXPECT_EQ(fills.load(), 1);
    // The maker's object is freed as soon as the items exist, although shared is still alive and
    // holds them.
    EXPECT_EQ(alive.load(), 0);
    // Four threads each add 0 to 999, so the total is 4 * 499500 = 1998000; a thread that saw a
    // half-filled array would fall short.
    EXPECT_EQ(sum.load(), 4 * 999 * 1000 / 2);
    EXPECT_FALSE(shared.has_deferred_items());
    EXPECT_EQ(DeferredItemsRead(shared).items(), nullptr);

    ScriptValue kept = ScriptValue::deferred_array(std::make_unique<CountedItems>(fills, alive));
    ScriptValue changed = kept;
    // Changing the copy forces the items to be made, which brings the running count from 1 to 2.
    // The new element goes to the copy's own array: changed has 1001 items, while kept has 1000
    // and still ends in 999.
    changed.as_array_mut().push_back(ScriptValue::integer(-1));
    EXPECT_EQ(fills.load(), 2);
    EXPECT_EQ(kept.as_array().size(), 1000u);
    EXPECT_EQ(changed.as_array().size(), 1001u);
    EXPECT_EQ(kept.as_array()[999].as_int(), 999);
}

}  // namespace
}  // namespace marrowvine::lang::testing
