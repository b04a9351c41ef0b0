// Error kinds, texts and positions; limits; nothing crashes on bad input.
#include <random>

#include "lang_fixture.hpp"

namespace marrowvine::lang::testing {
namespace {

TEST_F(LangTest, ErrorTexts) {
    check_table({
        {"let x = ;", "error: Syntax error: Unexpected ';' (expecting an expression) (line 1, position 9)"},
        {"let switch = 1;", "error: Syntax error: 'switch' is a reserved keyword (line 1, position 5)"},
        {"9223372036854775808", "error: Syntax error: Integer literal out of range: 9223372036854775808 (line 1, position 1)"},
        {"99999999999999999999", "error: Syntax error: Integer literal out of range: 99999999999999999999 (line 1, position 1)"},
        {"#{a: 1, a: 2}", "error: Syntax error: Duplicated property 'a' in object map literal (line 1, position 9)"},
        {"\"abc", "error: Syntax error: Unterminated string (line 1, position 1)"},
        {"'\\xFF'", "error: Syntax error: Invalid escape sequence (line 1, position 2)"},
        {"fn a() { fn b() {} }", "error: Syntax error: Functions can only be defined at the top level (line 1, position 10)"},
        {"fn T.name() {}", "error: Syntax error: Functions cannot be defined as methods (line 1, position 5)"},
        {"break;", "error: Syntax error: 'break' outside a loop (line 1, position 1)"},
        {"x", "error: Variable not found: x (line 1, position 1)"},
        {"x = 1;", "error: Variable not found: x (line 1, position 1)"},
        {"let a = 1;\n  nope(a, \"s\")", "error: Function not found: nope (i64, string) (line 2, position 3)"},
        {"[1].nope(2.5)", "error: Function not found: nope (array, f64) (line 1, position 5)"},
        {"1 < \"a\"", "error: Function not found: < (i64, string) (line 1, position 3)"},
        {"-\"a\"", "error: Function not found: - (string) (line 1, position 1)"},
        {"if 1 { }", "error: Data type incorrect: i64 (expecting bool) (line 1, position 4)"},
        {"1 && true", "error: Data type incorrect: i64 (expecting bool) (line 1, position 3)"},
        {"for x in 5 {}", "error: Data type incorrect: i64 (expecting array, range, string, map or iterable) (line 1, position 10)"},
        {"5[0]", "error: Indexing not supported for i64 (line 1, position 2)"},
        {"[1, 2][2]", "error: Array index 2 out of bounds: 2 elements (line 1, position 7)"},
        {"[1, 2][-3]", "error: Array index -3 out of bounds: 2 elements (line 1, position 7)"},
        {"\"ab\"[5]", "error: String index 5 out of bounds: 2 characters (line 1, position 5)"},
        {"[1].x", "error: Property not found: x (line 1, position 5)"},
        {"const C = 1; C = 2;", "error: Cannot modify constant C (line 1, position 14)"},
        {"1 / 0", "error: Arithmetic error: Division by zero: 1 / 0 (line 1, position 3)"},
        {"5 % 0", "error: Arithmetic error: Division by zero: 5 % 0 (line 1, position 3)"},
        {"9223372036854775807 + 1", "error: Arithmetic error: Integer overflow: 9223372036854775807 + 1 (line 1, position 21)"},
        {"let m = -9223372036854775807 - 1; m / -1", "error: Arithmetic error: Integer overflow: -9223372036854775808 / -1 (line 1, position 37)"},
        {"throw \"boom\";", "error: boom"},
        {"throw #{a: 1};", "error: #{\"a\": 1}"},
        {"fn f(x) { x + \"\" + y } f(1)",
         "error: Error in call to function 'f': Variable not found: y (line 1, position 20) (line 1, position 24)"},
        {"let g = 1; fn f() { g } f()",
         "error: Error in call to function 'f': Variable not found: g (line 1, position 21) (line 1, position 25)"},
        {"let f = |x| x; f(1, 2)", "error: Function not found: f (i64, i64) (line 1, position 16)"},
        {"call(|| 1)", "error: Function not found: call (Fn) (line 1, position 1)"},
        {"parse_json(\"[1,\")", "error: parse_json: unexpected end of input at byte 3"},
        {"[1, \"a\"].sort()", "error: Data type incorrect: string (expecting i64) (line 1, position 10)"},
    });
}

TEST_F(LangTest, InnermostErrorAndRebuild) {
    auto r = eval("fn inner() { throw 7; } fn outer() { inner() } outer()");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::InFunctionCall);
    EXPECT_EQ(r.error().innermost().kind(), ErrorKind::Runtime);
    EXPECT_EQ(r.error().innermost().value().as_int(), 7);
    ScriptEvalError e = ScriptEvalError::data_type_mismatch("a::ScriptX", "i64", ScriptPosition::at(2, 3));
    e.set_text1("X");
    EXPECT_EQ(e.text(true), "Data type incorrect: X (expecting i64) (line 2, position 3)");
    EXPECT_EQ(e.text(false), "Data type incorrect: X (expecting i64)");
}

TEST_F(LangTest, Positions) {
    // Columns count characters, a tab counts one.
    auto r = eval("\t\"é\" + x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().position(), ScriptPosition::at(1, 8));
}

TEST_F(LangTest, Limits) {
    engine.set_max_operations(1000);
    EXPECT_EQ(run("loop {}"), "error: Too many operations (line 1, position 1)");
    EXPECT_EQ(run("fn f() { loop {} } f()").substr(0, 40), "error: Error in call to function 'f': To");
    engine.set_max_operations(0);
    engine.set_max_call_levels(8);
    EXPECT_EQ(run("fn f(n) { f(n + 1) } f(0)").find("Stack overflow") != std::string::npos, true);
    EXPECT_EQ(run("fn f(n) { if n == 0 { 0 } else { f(n - 1) } } f(7)"), "0");
    EXPECT_EQ(run("let f = |g, n| g(g, n + 1); f(f, 0)").find("Stack overflow") != std::string::npos, true);
    engine.set_max_call_levels(32);
    engine.set_max_string_size(10);
    EXPECT_EQ(run("\"abcdef\" + \"ghijkl\""), "error: Length of string exceeds maximum limit (line 1, position 10)");
    engine.set_max_string_size(0);
    engine.set_max_array_size(3);
    EXPECT_EQ(run("let a = []; for i in 0..10 { a.push(i); } a"),
              "error: Size of array exceeds maximum limit (line 1, position 32)");
    EXPECT_EQ(run("[1, 2, 3, 4]"), "error: Size of array exceeds maximum limit (line 1, position 1)");
    EXPECT_EQ(run("\"a,b,c,d\".split(\",\")"), "error: Size of array exceeds maximum limit (line 1, position 11)");
    EXPECT_EQ(run("\"abcd\".split(\"\")"), "error: Size of array exceeds maximum limit (line 1, position 8)");
    EXPECT_EQ(run("\"a,b,c\".split(\",\").len()"), "3");
    // Rows split into one variable: the row past the limit fails where it is split.
    EXPECT_EQ(run("let n = 0; for line in [\"a,b\", \"c,d,e\", \"f,g,h,i\"] { let f = line.split(\",\"); n += f.len(); } n"),
              "error: Size of array exceeds maximum limit (line 1, position 67)");
    // A text short enough that even one piece per byte fits, and one just too long for that.
    EXPECT_EQ(run("[\",,\".split(\",\").len(), \"ab\".split(\",\").len(), \"a,\".split(',')]"), "[3, 1, [\"a\", \"\"]]");
    EXPECT_EQ(run("\",,,\".split(\",\")"), "error: Size of array exceeds maximum limit (line 1, position 7)");
    EXPECT_EQ(run("\"ab,c\".split(\",\").len()"), "2");
    EXPECT_EQ(run("\"a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r\".split(\",\")"),
              "error: Size of array exceeds maximum limit (line 1, position 39)");
    // A long text, whose pieces point into it, at the limit and one piece past it.
    engine.set_max_array_size(600);
    const std::string build = "let s = \"\"; for i in 0..599 { s += \"a,\"; }; ";
    EXPECT_EQ(run(build + "[s.split(\",\").len(), (s + \"b\").split(',')[599]]"), "[600, \"b\"]");
    EXPECT_EQ(run(build + "(s + \",\").split(\",\").len()"),
              "error: Size of array exceeds maximum limit (line 1, position 55)");
    engine.set_max_array_size(0);
    engine.set_max_map_size(1);
    EXPECT_EQ(run("let m = #{a: 1}; m.b = 2; m"), "error: Size of object map exceeds maximum limit (line 1, position 22)");
    engine.set_max_map_size(0);
}

TEST_F(LangTest, NestingLimits) {
    std::string deep(200, '(');
    deep += "1" + std::string(200, ')');
    EXPECT_EQ(run(deep).substr(0, 58), "error: Syntax error: Expression exceeds maximum complexity");
    std::string ok(100, '(');
    ok += "1" + std::string(100, ')');
    EXPECT_EQ(run(ok), "1");
    std::string fn_body = "fn f() { " + std::string(70, '[') + std::string(70, ']') + " }";
    EXPECT_EQ(run(fn_body).substr(0, 58), "error: Syntax error: Expression exceeds maximum complexity");
    // Long runs of binary operators and postfix chains add one level only.
    std::string sum = "1";
    for (int i = 0; i < 20000; ++i) sum += " + 1";
    EXPECT_EQ(run(sum), "20001");
    std::string chain = "let m = #{a: 1}; m";
    for (int i = 0; i < 20000; ++i) chain += ".a.b";
    EXPECT_EQ(run(chain).substr(0, 30), "error: Property not found: b (");
    std::string unary(500, '-');
    EXPECT_EQ(run(unary + "1").substr(0, 58), "error: Syntax error: Expression exceeds maximum complexity");
    std::string elifs = "let x = 3; if x == 0 { 0 }";
    for (int i = 1; i < 5000; ++i) elifs += " else if x == " + std::to_string(i) + " { " + std::to_string(i) + " }";
    EXPECT_EQ(run(elifs), "3");
}

TEST_F(LangTest, DeepValuesDoNotRecurse) {
    // Deeply nested arrays built at run time: display stops at depth 128,
    // equality and destruction use explicit work lists.
    auto r = eval("let a = []; for i in 0..100000 { a = [a]; } let b = a; [a == b, to_string(a).len() < 1000]");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(debug_text(*r), "[true, true]");
}

// The same call site seeing receivers of other types, more sites than share
// a cache set, errors part way through a loop, and calls deep enough that
// their slots span several chunks of the slot stack.
TEST_F(LangTest, CallSitesAcrossTypesErrorsAndDepth) {
    check_table({
        {"let r = []; for v in [\"abc\", [1, 2], #{a: 1}, \"de\", [], 1..4] { r.push(v.len()); } r", "[3, 2, 1, 2, 0, 3]"},
        {"let r = []; for v in [\"ab\", [1]] { r.push(v.len() + v.len()); r.push(v.is_empty()); r.push(v.len() * 10); "
         "r.push(type_of(v).len()); r.push(v.contains(\"b\") || v.contains(1)); } r",
         "[4, false, 20, 6, true, 2, false, 10, 5, true]"},
        {"let n = 0; for line in [\"a,b\", \"c\", \"d,e\"] { let f = line.split(\",\"); n += f[1].len(); } n",
         "error: Array index 1 out of bounds: 1 elements (line 1, position 77)"},
        {"let n = 0; for x in [\"a\", 1] { n += x.len(); } n", "error: Function not found: len (i64) (line 1, position 39)"},
        // A by-reference method on an element works on the element in place.
        {"let a = [[1], [2]]; let i = 1; a[0].push(5); a[-1].push(6); a[i].push(a[0].len()); a", "[[1, 5], [2, 6, 2]]"},
        {"let a = [[1]]; let g = || a; a[0].push(2); a[0].len() + g()[0].len()", "4"},
        {"const c = [[1]]; c[0].push(2)", "error: Cannot modify constant c (line 1, position 23)"},
        {"let a = [\"x\"]; a[0].push(1)", "error: Function not found: push (string, i64) (line 1, position 21)"},
        {"fn f(n) { let a = 1; let b = 2; let c = 3; let d = 4; let e = [n, a, b, c, d]; "
         "if n == 0 { return e.len(); } let r = f(n - 1); r + e.len() + \"x,y\".split(\",\").len() } [f(25), f(3), f(25)]",
         "[180, 26, 180]"},
    });
}

TEST_F(LangTest, FuzzedScriptsEndWithValueOrError) {
    engine.set_max_operations(2000);
    engine.set_max_array_size(1000);
    engine.set_max_string_size(10000);
    engine.set_max_map_size(1000);
    const std::vector<std::string> seeds = {
        "let a = [1, 2, 3]; for x in a { a.push(x * 2); } a.len()",
        "fn f(n) { if n < 2 { n } else { f(n - 1) + f(n - 2) } } f(10)",
        "let m = #{a: [1, #{b: \"c\"}]}; m.a[1].b += \"d\"; m",
        "let s = \"héllo\"; s.sub_string(1, 3).to_upper() + s[0]",
        "let f = |x| x * 2; [1, 2].map(f).reduce(|a, b| a + b, 0)",
        "loop { let x = 1; if x > 0 { break; } }",
        "let v = parse_json(\"{\\\"a\\\": [1, 2.5, null, true]}\"); v.a",
        "const X = 5; let i = 0; while i < X { i += 1; } do { i -= 1; } until i == 0;",
    };
    const std::string alphabet = "()[]{}#;:,.+-*/%!&|^<>=\"'\\ 0123456789abcxyzfnletifforin_\n";
    std::mt19937 rng(12345);
    int runs = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string s = seeds[rng() % seeds.size()];
        int edits = 1 + static_cast<int>(rng() % 6);
        for (int k = 0; k < edits; ++k) {
            size_t pos = s.empty() ? 0 : rng() % s.size();
            switch (rng() % 4) {
                case 0: s.insert(pos, 1, alphabet[rng() % alphabet.size()]); break;
                case 1: if (!s.empty()) s.erase(pos, 1 + rng() % 3); break;
                case 2: if (!s.empty()) s[pos] = alphabet[rng() % alphabet.size()]; break;
                case 3: s.insert(pos, s.substr(rng() % (s.size() + 1), rng() % 12)); break;
            }
        }
        if (round % 7 == 0) {
            s.clear();
            for (int k = 0; k < 60; ++k) s += alphabet[rng() % alphabet.size()];
        }
        auto r = eval(s);
        if (r) (void)debug_text(*r);
        else (void)r.error().text(true);
        ++runs;
    }
    EXPECT_EQ(runs, 3000);
}

// A loop over an array without a counter copies each element straight into
// its variable; with a counter it takes the general path. Both count the same
// operations and fail alike (the texts line up, so positions agree).
TEST_F(LangTest, ArrayLoopsCountAndFailAsTheGeneralPath) {
    const std::vector<std::string> bodies = {
        "let n = 0; FOR [1, 2, 3, 4] { n += x; if x == 3 { break; } } n",
        "let n = 0; FOR [1, 2, 3, 4] { if x % 2 == 0 { continue; } n += x; } n",
        "let a = [3, 2, 0]; let n = 0; FOR a { n += 6 / x; } n",
        "let n = 0; FOR [[1], [2, 3]] { FOR x { n += x; } } n",
        "fn f(a) { FOR a { if x > 1 { return x; } } 0 } f([1, 2, 3])",
    };
    auto with = [](std::string body, const std::string& loop) {
        for (size_t at = body.find("FOR"); at != std::string::npos; at = body.find("FOR")) body.replace(at, 3, loop);
        return body;
    };
    for (const auto& body : bodies) {
        const std::string plain = with(body, "for x      in");
        const std::string counted = with(body, "for (x, i) in");
        for (uint64_t limit = 0; limit <= 120; ++limit) {
            engine.set_max_operations(limit);
            EXPECT_EQ(run(plain), run(counted)) << limit << ": " << plain;
        }
    }
    engine.set_max_operations(0);
}

// A for or while statement ends with its block, as any statement ending with a block does: what
// follows is the next statement, not an index, a member or an operand of the loop.
TEST_F(LangTest, ForAndWhileStatementsEndWithTheirBlock) {
    check_table({
        {"let t = 0; for x in [1, 2] { t += x; } [t, 1]", "[3, 1]"},
        {"let n = 0; while n < 3 { n += 1; } [n]", "[3]"},
        {"let n = 0; while n < 3 { n += 1; } (n)", "3"},
        {"loop { break 5; } * 2", "10"},
        {"let n = 0; for x in 0..3 { n += x; } -n", "-3"},
        {"let n = 0; for x in 0..3 { n += x; } (n)", "3"},
        {"for x in [1] { }", "()"},
        {"let v = loop { break 7; }; v + 1", "8"},
        {"let v = [for x in [1] { }, 2]; v", "[(), 2]"},
    });
}

// An integer meeting a float, each from a variable (no run of literals folds them): the integer
// counts as the float it converts to, operands kept in their order; == and != compare exactly.
TEST_F(LangTest, IntegersBesideFloats) {
    check_table({
        {"let a = 7; let b = 2.0; [a - b, b - a, a / b, b / a, a * b, a + b, b + a]",
         "[5.0, -5.0, 3.5, 0.2857142857142857, 14.0, 9.0, 9.0]"},
        {"let a = 3; let b = 2.5; [a < b, a <= b, a > b, a >= b, b < a, b <= a, b > a, b >= a]",
         "[false, false, true, true, true, true, false, false]"},
        {"let a = 1; let n = 0.0 / 0.0; [a < n, a >= n, n > a, n <= a, a == n, a != n]",
         "[false, false, false, false, false, true]"},
        {"let a = 9007199254740993; let b = 9007199254740992.0; [a == b, a != b, b == a, a > b, a >= b, a - b]",
         "[false, true, false, false, true, 0.0]"},
        {"let a = 2; let b = 2.0; [a == b, a != b, a % 1.5, a / 0.0, -a / 0.0]", "[true, false, 0.5, inf, -inf]"},
        {"let t = 0.0; for w in [1, 2, 3] { t += w; t -= 0.5; } let u = 10; for x in [0.5, 1.5] { u -= x; } [t, u]",
         "[4.5, 8.0]"},
        {"let n = 0; for x in [0.5, 1.0, 2.5] { if x > 1 { n += 1; } if 1 >= x { n += 10; } } n", "21"},
    });
}

// Runs of operators over number literals and plain locals are worked out without the node
// dispatch, and an assignment of one to a plain local counts its operations at once; a
// variable captured by a closure (in a shared cell) takes the general path. Both give the same
// values, count the same operations and fail alike (the texts line up, so positions agree).
TEST_F(LangTest, NumberRunsCountAndFailAsTheGeneralPath) {
    // OUT names a variable a closure made before the loop captures, IN one a closure made in
    // the loop's body captures: b (no variable of the run) or t or w.
    const std::vector<std::string> bodies = {
        "let t = 0; let g = || OUT; for w in [1, 2, 3] { let h = || IN; t += w * 2 + 1; } t",
        "let t = 0.5; let g = || OUT; for w in [1.5, 2.5] { let h = || IN; t -= w * 2.0 - 0.25; t *= w / 2.0 + 1.0; } t",
        // Integers and floats mixed, and a float with an integer literal: the general meanings.
        "let t = 0; let g = || OUT; for w in [1, 2.5, 3] { let h = || IN; t += w * 2 + 1; } t",
        "let t = 1.5; let g = || OUT; for w in [1, 2] { let h = || IN; t += w * 2 + 1; } t",
        // Overflow, division and remainder by zero, the smallest integer over -1.
        "let t = 9223372036854775000; let g = || OUT; for w in [1, 2] { let h = || IN; t += w * 500 - 1; } t",
        "let t = 0; let g = || OUT; for w in [3037000499, 3037000500] { let h = || IN; t = w * w - 1 + 0; } t",
        "let t = 0; let g = || OUT; for w in [2, 1, 0] { let h = || IN; t += 6 / w + w % 2; } t",
        "let t = 0; let g = || OUT; for w in [2, 0] { let h = || IN; t += 7 % w - w; } t",
        "let t = -9223372036854775807; let g = || OUT; for w in [1, -1] { let h = || IN; t = (t - 1) / w + 0; } t",
        // Comparisons, as conditions, as values and inside bigger runs (a boolean operand).
        "let n = 0; let t = 0; let g = || OUT; for w in [1, 5, 9] { let h = || IN; if w * 2 + 1 > 6 { n += 1; } "
        "let c = w * 3 - 1 == 14; if c { n += 10; } } n",
        "let t = 0; let g = || OUT; for w in [1, 2] { let h = || IN; t = w * 2 > 3 + 1; } t",
        "let t = 0; let g = || OUT; for w in [1, 2] { let h = || IN; t += (w < 2) + 1 * 2; } t",
        // Bit operators; a run inside brackets is a run of its own.
        "let t = 0; let g = || OUT; for w in [3, 5, 12] { let h = || IN; t = t ^ (w & 6 | 1) + w * 2; } t",
        "let t = 0; let g = || OUT; for w in [3, 5, 12] { let h = || IN; t = t ^ w * 3 | w & 6 ^ 1; } t",
        "let t = 0; let g = || OUT; for w in [1.5, 2.5] { let h = || IN; t = w % 1.0 + w * 2.0; } t",
        // A long run (postfix code) and runs read for their values alone.
        "let t = 0; let g = || OUT; for w in [1, 2, 3] { let h = || IN; t += w + 1 + w * 2 - 3 + w * w - 1 + 7 - w; } t",
        "let w = 4; let t = 2; let g = || OUT; let h = || IN; [w * t + 1, w - t * 3 - 1 + w * w * w * w * w * w * w * w]",
        // Other kinds: texts, a unit, a boolean.
        "let t = \"a\"; let g = || OUT; for w in [\"b\", \"c\"] { let h = || IN; t += w + t + w; } t",
        "let t = 0; let w = (); let g = || OUT; let h = || IN; t += w * 2 + 1; t",
        "let t = 0; let w = true; let g = || OUT; let h = || IN; t = w * 2 + 1; t",
    };
    auto with = [](std::string body, const std::string& out, const std::string& in) {
        body.replace(body.find("OUT"), 3, out);
        body.replace(body.find("IN"), 2, in);
        return "let b = 0; " + body;
    };
    for (const auto& body : bodies) {
        const std::string plain = with(body, "b", "b");
        // An assignment to a variable in a cell reads it as a node of its own (one more
        // operation than `x op= ..` on a plain local), so t is captured only where it is read.
        for (const auto& [out, in] : {std::pair{"b", "w"}, std::pair{"t", "w"}}) {
            if (std::string(out) == "t" && (body.find("t +=") != std::string::npos || body.find("t -=") != std::string::npos))
                continue;
            const std::string cell = with(body, out, in);
            for (uint64_t limit = 0; limit <= 160; ++limit) {
                engine.set_max_operations(limit);
                EXPECT_EQ(run(cell), run(plain)) << limit << ": " << cell;
            }
        }
    }
    engine.set_max_operations(0);
    // The values themselves, for a few (the general path's meanings).
    EXPECT_EQ(run(with(bodies[0], "b", "b")), "15");
    EXPECT_EQ(run(with(bodies[3], "b", "b")), "9.5");
    EXPECT_EQ(run(with(bodies[6], "b", "b")), "error: Arithmetic error: Division by zero: 6 / 0 (line 1, position 79)");
    EXPECT_EQ(run(with(bodies[15], "b", "b")), "38");
}

// A plain local array is indexed in place, a captured one (in a shared cell)
// through the general path: both count the same operations and fail alike.
TEST_F(LangTest, IndexingALocalInPlaceCountsAndFailsAsTheGeneralPath) {
    const std::vector<std::string> bodies = {
        "let n = 0; for i in 0..6 { n += a[1] + a[-1] + a[i % 3]; } n",
        "let s = \"\"; for i in 0..6 { s += w[0].to_upper() + w[i % 2].len(); } s",
        "a[3]",
        "a[-4]",
        "w[1][9]",
        "let k = \"x\"; a[k]",
        "let n = 0; for i in 0..4 { let f = \"ab,c\".split(\",\"); n += f[0].len() + f[i % 2].len() + a[i % 3]; } n",
        "let n = 0; for i in 0..4 { n += a.len() + w[i % 2].len() + w[1].to_upper().len(); } n",
        "let n = 0; for i in 0..4 { n += w[i].len(); } n",
        // `let` of an element: read in place with its operations counted at once, or not.
        "let n = 0; for i in 0..6 { let x = a[1]; let y = a[-1]; let z = w[0]; n += x + y + z.len(); } n",
        "let n = 0; for i in 0..3 { let x = a[i]; let y = w[1]; let h = || y; n += x + h().len(); } n",
        "let x = a[2]; let y = a[3]; x",
        "let x = a[-3]; let y = a[-4]; x",
        "let x = w[0][1]; let y = w[1][0]; let z = w[1][1]; x",
        "let k = 0; let x = a[k]; let y = w[k + 1]; [x, y]",
        // An element as a call's argument: read where it is, its operations counted at once, or not.
        "let n = 0; for i in 0..6 { n += \"a,c,b\".split(w[1]).len() + \"abc\".index_of(w[i % 2]) + a.index_of(a[-1]); } n",
        "let s = \"\"; for i in 0..4 { s += \"abc\".starts_with(w[i % 2]).to_string() + w[0].contains(w[1]).to_string(); } s",
        "\"ab\".contains(w[2])",
        "a.index_of(a[-4])",
    };
    for (const auto& body : bodies) {
        // Same text length, so positions agree: only which variable the closure captures differs.
        const std::string plain = "let a = [1, 2, 3]; let w = [\"ab\", \"c\"]; let b = 0; let g = || b; " + body;
        const std::string cell = "let a = [1, 2, 3]; let w = [\"ab\", \"c\"]; let b = 0; let g = || a; " + body;
        const std::string cell_w = "let a = [1, 2, 3]; let w = [\"ab\", \"c\"]; let b = 0; let g = || w; " + body;
        for (uint64_t limit = 0; limit <= 200; ++limit) {
            engine.set_max_operations(limit);
            const std::string expected = run(plain);
            EXPECT_EQ(run(cell), expected) << limit << ": " << body;
            EXPECT_EQ(run(cell_w), expected) << limit << ": " << body;
        }
    }
    engine.set_max_operations(0);
    EXPECT_EQ(run("let a = [1, 2, 3]; a[3]"), "error: Array index 3 out of bounds: 3 elements (line 1, position 21)");
}

}  // namespace
}  // namespace marrowvine::lang::testing
