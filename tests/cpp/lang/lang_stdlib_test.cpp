// The standard library.
#include "lang_fixture.hpp"

#include <thread>

namespace marrowvine::lang::testing {
namespace {

TEST_F(LangTest, StdlibCore) {
    check_table({
        {"type_of(1) + type_of(1.0) + type_of(\"\") + type_of(()) + type_of([]) + type_of(#{}) + type_of(|| 1)",
         "\"i64f64string()arraymapFn\""},
        {"type_of('c') + type_of(true) + type_of(0..1)", "\"charboolrange\""},
        {"to_string([1, \"a\", 'b', #{k: \"v\"}])", "\"[1, \\\"a\\\", 'b', #{\\\"k\\\": \\\"v\\\"}]\""},
        {"to_debug(\"a\\\"b\\n\")", "\"\\\"a\\\\\\\"b\\\\n\\\"\""},
        {"to_debug('\\'')", "\"'\\\\''\""},
        {"to_debug(\"\\x01\")", "\"\\\"\\\\u{1}\\\"\""},
        {"parse_int(\" 42 \") + parse_int(\"-7\")", "35"},
        {"parse_int(\"4x\")", "error: Invalid integer: '4x'"},
        {"parse_float(\"2.5\")", "2.5"},
        {"to_int(3.9) + to_int(-3.9) + to_int('A')", "65"},
        {"to_int(1e300)", "error: Arithmetic error: Integer overflow: to_int(1e300) (line 1, position 1)"},
        {"to_float(3)", "3.0"},
        {"to_char(65)", "'A'"},
        {"to_char(-1)", "error: Invalid character code: -1"},
        {"exit(5); 6", "5"},
        {"to_int(\"5\")", "error: Function not found: to_int (string) (line 1, position 1)"},
    });
}

TEST_F(LangTest, StdlibJson) {
    check_table({
        {"parse_json(\" {\\\"b\\\": [1, 2.5, -3e2, null, true, \\\"x\\\\u00e9\\\"], \\\"a\\\": {}} \")",
         "#{\"a\": #{}, \"b\": [1, 2.5, -300.0, (), true, \"xé\"]}"},
        {"parse_json(\"{\\\"a\\\": 1, \\\"a\\\": 2}\")", "#{\"a\": 2}"},
        {"parse_json(\"[NaN, Infinity, -Infinity, 12345678901234567890]\")", "[NaN, inf, -inf, 1.2345678901234567e19]"},
        {"parse_json(\"[1] x\")", "error: parse_json: unexpected trailing characters at byte 4"},
        {"parse_json(\"\\\"\\\\q\\\"\")", "error: parse_json: invalid escape at byte 2"},
        {"let s = \"\"; for i in 0..200 { s += \"[\"; } parse_json(s)",
         "error: parse_json: nesting deeper than 128 levels at byte 128"},
    });
}

TEST_F(LangTest, StdlibNumbers) {
    check_table({
        {"[abs(-3), abs(-2.5), sign(-4), sign(0.5), min(3, 2), max(3, 2.5)]", "[3, 2.5, -1, 1, 2, 3.0]"},
        {"[floor(2.7), ceiling(2.1), round(2.5), int_part(-2.7)]", "[2.0, 3.0, 3.0, -2.0]"},
        {"[sqrt(16), exp(0), ln(1.0), log(100.0), pow(2, 10), pow(2.0, 0.5) > 1.41]", "[4.0, 1.0, 0.0, 2.0, 1024, true]"},
        {"pow(2, 64)", "error: Arithmetic error: Integer overflow: pow(2, 64) (line 1, position 1)"},
        {"abs(-9223372036854775807 - 1)",
         "error: Arithmetic error: Integer overflow: abs(-9223372036854775808) (line 1, position 1)"},
        {"[is_nan(0.0 / 0.0), is_infinite(1.0 / 0.0), is_finite(1.0), is_even(4), is_odd(4)]",
         "[true, true, true, true, false]"},
        {"PI() > 3.14 && E() < 2.72", "true"},
        {"sin(0.0) + cos(0.0) + tan(0.0)", "1.0"},
    });
}

TEST_F(LangTest, StdlibStrings) {
    check_table({
        {"let s = \"héllo\"; [s.len(), s.is_empty(), \"\".is_empty()]", "[5, false, true]"},
        {"let s = \"héllo\"; [s.contains(\"ll\"), s.contains('z'), s.starts_with(\"hé\"), s.ends_with(\"lo\")]",
         "[true, false, true, true]"},
        {"\"héllo\".index_of(\"l\") + \"abc\".index_of('z')", "1"},
        {"let s = \"héllo\"; [s.sub_string(1), s.sub_string(1, 2), s.sub_string(-2), s.sub_string(9)]",
         "[\"éllo\", \"él\", \"lo\", \"\"]"},
        {"\"a,b,,c\".split(\",\")", "[\"a\", \"b\", \"\", \"c\"]"},
        {"\"a b\".split(' ')", "[\"a\", \"b\"]"},
        // A separator of two bytes given as a character or a text, and one byte given as a text.
        {"[\"aébéc\".split('é'), \"aébé\".split(\"é\"), \"x\\ty\".split(\"\\t\"), \"\".split('é')]",
         "[[\"a\", \"b\", \"c\"], [\"a\", \"b\", \"\"], [\"x\", \"y\"], [\"\"]]"},
        // Around the number of pieces kept on the stack: 15 and 16 pieces, then many.
        {"[\",,,,,,,,,,,,,,\".split(\",\").len(), \",,,,,,,,,,,,,,,\".split(\",\").len(), "
         "\"a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q\".split(\",\")[16], \"::::::\".split(\"::\").len()]",
         "[15, 16, \"q\", 4]"},
        // Longer texts, whose separators are counted eight bytes at a time: a
        // separator on and beside each word's edge, at the ends, in runs, and none.
        {"[\",,,,,,,,,,,,,,,,,,,,,,,\".split(\",\").len(), \"abcdefg,abcdefg,abcdefg,abcdefg,é,x\".split(\",\"), "
         "\"abcdefghijklmnopqrstuvwxyz\".split(\",\"), \"abcdefgh,abcdefgh,abcdefgh,\".split(','), "
         "\"0\\n1\\n2\\n3\\n4\\n5\\n6\\n7\\n8\\n9\\n10\".split('\\n').len()]",
         "[24, [\"abcdefg\", \"abcdefg\", \"abcdefg\", \"abcdefg\", \"é\", \"x\"], [\"abcdefghijklmnopqrstuvwxyz\"], "
         "[\"abcdefgh\", \"abcdefgh\", \"abcdefgh\", \"\"], 11]"},
        {"[\"\".split(\",\"), \"\".split(\"\"), \",\".split(\",\"), \"a::b::\".split(\"::\"), \"hé\".split(\"\")]",
         "[[\"\"], [], [\"\", \"\"], [\"a\", \"b\", \"\"], [\"h\", \"é\"]]"},
        // A piece outlives its array and the other pieces, and is used as any string.
        {"let p = \"x1,y22,z\".split(\",\"); let k = p[1]; p = (); let m = #{}; m[k] = k.len(); [k + \"!\", m, k == \"y22\"]",
         "[\"y22!\", #{\"y22\": 3}, true]"},
        {"let t = []; for w in \"a b c\".split(\" \") { t.push(w); } t.reverse(); t.join(\"+\")", "\"c+b+a\""},
        // The array outlives its pieces, grows in place and copies on write like any array.
        {"let p = \"a,b,c\".split(\",\"); p[0] = \"x\"; p[1] = 1; p[2] = (); p.push(\"d\"); let q = p; q.push(\"e\"); "
         "let r = \"u,v\".split(\",\"); let w = r; r = (); [p, q, w]",
         "[[\"x\", 1, (), \"d\"], [\"x\", 1, (), \"d\", \"e\"], [\"u\", \"v\"]]"},
        {"\"  hi\\t\\n\".trim()", "\"hi\""},
        {"[\"Straße\".to_upper(), \"ÀB\".to_lower(), 'a'.to_upper()]", "[\"STRASSE\", \"àb\", 'A']"},
        {"\"aXbX\".replace(\"X\", \"--\")", "\"a--b--\""},
        {"\"aXbX\".replace('X', 'y')", "\"ayby\""},
        {"\"hé\".chars()", "['h', 'é']"},
        {"\"hé\".to_array()", "['h', 'é']"},
        {"\"ab\".pad(5, '.')", "\"ab...\""},
        {"let s = \"abc\"; s.replace(\"a\", \"z\"); s", "\"abc\""},
    });
}

// A loop splitting one row after another: a row's block is used again for a
// later row only once nothing holds its pieces or its array.
TEST_F(LangTest, SplitRowsInALoop) {
    check_table({
        // Pieces kept past their row, rows of rising and falling length.
        {"let keep = []; for line in [\"a,b\", \"cc,dd\", \"e,f\", \"a-much-longer-row,with,more,fields,than,before\", \"g,h\"] "
         "{ let f = line.split(\",\"); keep.push(f[1]); } keep",
         "[\"b\", \"dd\", \"f\", \"with\", \"h\"]"},
        // Whole rows kept, one row's array grown in place, a row's array nested in another value.
        {"let rows = []; for line in [\"a,b\", \"c,d\", \"e,f\"] { let f = line.split(\",\"); if f[0] == \"c\" { f.push(\"x\"); } "
         "rows.push(f); } rows",
         "[[\"a\", \"b\"], [\"c\", \"d\", \"x\"], [\"e\", \"f\"]]"},
        {"let n = 0; let last = (); for line in [\"1,2\", \"3,4\", \"5,6\"] { let f = line.split(\",\"); f.push([f[0]]); "
         "n += parse_int(f[2][0]); last = #{row: f}; } let out = [n, last]; out",
         "[9, #{\"row\": [\"5\", \"6\", [\"5\"]]}]"},
        // A row's array copied, then written through one copy only.
        {"let prev = (); let out = []; for line in [\"a,b\", \"c,d\"] { let f = line.split(\",\"); let g = f; g[0] = \"z\"; "
         "out.push(f[0] + g[0]); prev = f; } out.push(prev); out",
         "[\"az\", \"cz\", [\"c\", \"d\"]]"},
        // Character and longer separators, empty fields.
        {"let out = []; for line in [\"a;b\", \";\", \"x;;y\"] { out.push(line.split(';').len()); } "
         "for line in [\"a::b\", \"::\", \"c\"] { out.push(line.split(\"::\")); } out",
         "[2, 2, 3, [\"a\", \"b\"], [\"\", \"\"], [\"c\"]]"},
        {"let s = 0; for line in \"1,2\\n3,4\\n5,6\".split(\"\\n\") { let f = line.split(\",\"); s += parse_int(f[0]) * parse_int(f[1]); } s",
         "44"},
        // Fields held while the next row is split: a row's block is used again
        // only once its last field is let go of, however the row ends.
        {"let out = []; let a = (); let b = (); for line in [\"a,bb\", \"ccc,d\", \"e,ffff\", \"g,h\"] "
         "{ let f = line.split(\",\"); a = f[1]; b = f[0]; out.push(b + a); } out.push(a); out.push(b); out",
         "[\"abb\", \"cccd\", \"effff\", \"gh\", \"h\", \"g\"]"},
        {"let keep = (); for line in [\"a,b,c\", \"d,e\", \"f,g,h,i\"] { let f = line.split(\",\"); let x = f[0]; "
         "if x == \"d\" { keep = f; } f = (); let y = x + \"!\"; } keep",
         "[\"d\", \"e\"]"},
        // Rows too long to be copied between short ones, and separators given as characters,
        // one of them not a single byte.
        {"let long = \"\"; for i in 0..300 { long += \"ab,\"; } let out = []; "
         "for line in [\"a,b\", long, \"c,d,e\", long + \"z\", \"f\"] { let f = line.split(\",\"); "
         "out.push(f.len()); out.push(f[f.len() - 1]); } out",
         "[2, \"b\", 301, \"\", 3, \"e\", 301, \"z\", 1, \"f\"]"},
        {"let out = []; for line in [\"a,b\", \"c\u00e9,d\", \"x\"] { let f = line.split(','); let g = line.split('\u00e9'); "
         "out.push(f); out.push(g); } out",
         "[[\"a\", \"b\"], [\"a,b\"], [\"c\u00e9\", \"d\"], [\"c\", \",d\"], [\"x\"], [\"x\"]]"},
        // Lines of a long text, some held past their turn, the loop left early, run again, and
        // its variable given another value halfway.
        {"let t = \"\"; for i in 0..200 { t += \"r\" + i + \"\\n\"; } let kept = []; let n = 0; "
         "for round in 0..2 { for line in t.split(\"\\n\") { n += 1; if n % 37 == 0 { kept.push(line); } "
         "if line == \"r150\" { if round == 0 { break; } line = \"x\"; kept.push(line); } } } [n, kept]",
         "[352, [\"r36\", \"r73\", \"r110\", \"r147\", \"r33\", \"r70\", \"r107\", \"r144\", \"x\", \"r181\"]]"},
        {"let t = \"\"; for i in 0..200 { t += i + \",\"; } "
         "for x in t.split(\",\") { if x == \"160\" { throw x + \"!\"; } }",
         "error: 160!"},
        // A row's array grown well past a row's length, then the rows after it.
        {"let n = 0; for line in [\"a,b\", \"c,d\", \"e,f\"] { let f = line.split(\",\"); "
         "if f[0] == \"a\" { for i in 0..100 { f.push(i); } } n += f.len(); let z = f[1]; } n",
         "106"},
        // The text split stays the variable's, before and after: changed, kept, split again.
        {"let s = \"a,b\"; let p = s.split(\",\"); let t = s; s += \"!\"; [s, t, p, t.split(\",\")[1]]",
         "[\"a,b!\", \"a,b\", [\"a\", \"b\"], \"b\"]"},
        {"const c = \"x;y\"; let keep = []; for line in \"p,q\\nr,s\".split(\"\\n\") { let f = line.split(\",\"); "
         "keep.push(line); keep.push(f[1]); keep.push(c.split(\";\")[0]); } keep",
         "[\"p,q\", \"q\", \"x\", \"r,s\", \"s\", \"x\"]"},
        // Literal separators lent to the split, in a loop and in a function called again.
        {"fn cut(t) { t.split(\"::\") } let n = []; for i in 0..3 { let s = \"a::b\" + i; n.push(s.split(\"::\")[1]); "
         "n.push(cut(s)[0]); n.push(s.split(':').len()); } n",
         "[\"b0\", \"a\", 3, \"b1\", \"a\", 3, \"b2\", \"a\", 3]"},
        // A row whose array holds a container when it is let go of.
        {"let out = []; for line in [\"a,b\", \"c,d\"] { let f = line.split(\",\"); f.push([f[0], #{k: f[1]}]); "
         "let t = f[1]; f = (); out.push(t); } out",
         "[\"b\", \"d\"]"},
    });
}

// The pieces of a long text point into it instead of copying it: they keep it
// alive as long as any of them lives, and splitting them again points into the
// same text.
TEST_F(LangTest, SplitOfALongText) {
    const std::string rows = "let s = \"\"; for i in 0..300 { s += \"\" + i + \",v\" + i + \"\\n\"; } ";
    const std::string cds = "let s = \"\"; for i in 0..200 { s += \"cd,\"; } ";
    check_table({
        // Pieces outliving the text, their array and each other.
        {rows + "let lines = s.split(\"\\n\"); s = (); let f = lines[299].split(\",\"); let g = lines[7]; "
                "lines = (); [f, g, f[1].len(), lines]",
         "[[\"299\", \"v299\"], \"7,v7\", 4, ()]"},
        {rows + "let n = 0; for line in s.split(\"\\n\") { let f = line.split(\",\"); n += f.len(); } s = (); n", "601"},
        // A long piece split again, then only the inner pieces kept.
        {cds + "let t = (s + \"#\" + s).split(\"#\"); let u = t[1].split(\",\"); t = (); s = (); "
               "[u.len(), u[0], u[199], u[200]]",
         "[201, \"cd\", \"cd\", \"\"]"},
        // A long piece whose own block holds its characters (few separators), split again.
        {cds + "let sep = \"\"; for i in 0..100 { sep += \"=\"; } let t = (s + sep + s).split(sep); "
               "let u = t[0].split(\",\"); t = (); s = (); [u.len(), u[1], u[200], t]",
         "[201, \"cd\", \"\", ()]"},
        // Split again and again with no separator found: a long line of results, each
        // pointing into the first text, let go of without recursion.
        {cds + "let t = s; for i in 0..3000 { t = t.split(\"#\")[0]; } s = (); [t.len(), t.sub_string(595)]",
         "[600, \"d,cd,\"]"},
    });
}

// Split rows returned by a script and let go of on another thread: their
// blocks are freed or kept there, and the engine's thread splits on as before.
TEST_F(LangTest, SplitValuesLetGoOfOnAnotherThread) {
    const std::string text = "let s = \"\"; for i in 0..100 { s += \"\" + i + \",x\\n\"; } ";
    const std::vector<std::string> scripts = {
        "\"a,b,c\".split(\",\")",
        "let rows = []; for line in [\"a,b\", \"c,d,e\"] { rows.push(line.split(\",\")); } rows",
        text + "let f = s.split(\"\\n\"); [f[0].split(\",\"), f[99], f.len()]",
        text + "let k = (); for line in s.split(\"\\n\") { let f = line.split(\",\"); k = f[0]; } k",
    };
    for (const std::string& script : scripts) {
        auto value = eval(script);
        ASSERT_TRUE(value) << script;
        const std::string expected = debug_text(*value);
        std::thread other([v = std::move(*value), &expected]() mutable {
            EXPECT_EQ(debug_text(v), expected);
            v = ScriptValue();
        });
        other.join();
        EXPECT_EQ(run(script), expected) << script;
    }
}

// Short texts are split eight bytes at a time, their last partial word read
// as the text's last eight bytes: every placement of separators in texts of up
// to 13 bytes gives the pieces a plain scan gives.
TEST_F(LangTest, SplitFindsEverySeparatorPlacement) {
    for (size_t len = 0; len <= 13; ++len)
        for (uint32_t mask = 0; mask < (1u << len); ++mask) {
            std::string text, expected = "[\"";
            for (size_t i = 0; i < len; ++i) {
                const bool sep = (mask >> i) & 1;
                text += sep ? ',' : static_cast<char>('a' + i);
                expected += sep ? std::string("\", \"") : std::string(1, static_cast<char>('a' + i));
            }
            expected += "\"]";
            ASSERT_EQ(run("\"" + text + "\".split(\",\")"), expected) << text;
        }
    // Longer texts, counted and then split eight bytes at a time: separators
    // placed by a fixed pseudo-random sequence, runs of them and none at all.
    uint64_t x = 12345;
    for (size_t len = 16; len <= 70; ++len)
        for (int round = 0; round < 40; ++round) {
            std::string text, expected = "[\"";
            for (size_t i = 0; i < len; ++i) {
                x = x * 6364136223846793005ull + 1442695040888963407ull;
                const bool sep = round == 0 ? false : round == 1 ? true : ((x >> 33) % 4) == 0;
                const char c = static_cast<char>('a' + i % 26);
                text += sep ? ',' : c;
                expected += sep ? std::string("\", \"") : std::string(1, c);
            }
            expected += "\"]";
            ASSERT_EQ(run("\"" + text + "\".split(\",\")"), expected) << text;
        }
    // Either side of the length past which the pieces point into the text instead of a
    // copy of it, with separators at both ends, in runs and none; and a row at a
    // character separator, split again and again so that blocks of both kinds are reused.
    for (size_t len = 505; len <= 520; ++len)
        for (int round = 0; round < 6; ++round) {
            std::string text, expected = "[\"";
            for (size_t i = 0; i < len; ++i) {
                x = x * 6364136223846793005ull + 1442695040888963407ull;
                const bool sep = round == 0   ? false
                                 : round == 1 ? true
                                 : round == 2 ? (i == 0 || i + 1 == len)
                                              : ((x >> 33) % (round + 1)) == 0;
                const char c = static_cast<char>('a' + i % 26);
                text += sep ? ';' : c;
                expected += sep ? std::string("\", \"") : std::string(1, c);
            }
            expected += "\"]";
            ASSERT_EQ(run("let t = \"" + text + "\"; let p = (); for i in 0..3 { p = t.split(';'); } p"), expected)
                << text;
        }
}

TEST_F(LangTest, StdlibArrays) {
    check_table({
        {"let a = [1, 2]; a.push(3); a.insert(0, 0); a.insert(-1, 9); a", "[0, 1, 2, 9, 3]"},
        {"let a = [1, 2, 3]; [a.pop(), a.shift(), a]", "[3, 1, [2]]"},
        {"let a = []; [a.pop(), a.shift(), a.remove(0)]", "[(), (), ()]"},
        {"let a = [1, 2, 3]; [a.remove(1), a]", "[2, [1, 3]]"},
        {"let a = [1, 2, 3]; a.truncate(1); a.clear(); [a, a.is_empty(), a.len()]", "[[], true, 0]"},
        {"let a = [1, \"x\", [2]]; [a.contains([2]), a.contains(2), a.index_of(\"x\"), a.index_of(5)]",
         "[true, false, 1, -1]"},
        {"let a = [3, 1, 2]; a.reverse(); a", "[2, 1, 3]"},
        {"let a = [3, 1, 2]; a.sort(); a", "[1, 2, 3]"},
        {"let a = [\"b\", \"a\"]; a.sort(); a", "[\"a\", \"b\"]"},
        {"let a = [2.5, 0.0 / 0.0, -1.0]; a.sort(); a", "[-1.0, 2.5, NaN]"},
        {"let a = [1, 3, 2]; a.sort(|x, y| y - x); a", "[3, 2, 1]"},
        {"[1, 2, 3].map(|x| x * x)", "[1, 4, 9]"},
        {"[5, 6].map(|x, i| x + i)", "[5, 7]"},
        {"[1, 2, 3, 4].filter(|x| x % 2 == 0)", "[2, 4]"},
        {"[1, 2, 3].reduce(|a, x| a + x, 10)", "16"},
        {"[[1, 2].some(|x| x > 1), [1, 2].all(|x| x > 1)]", "[true, false]"},
        {"[1, 2, 3, 4].extract(1) + [1, 2, 3, 4].extract(1, 2)", "[2, 3, 4, 2, 3]"},
        {"[1, \"a\", 2.5].join(\"-\")", "\"1-a-2.5\""},
        {"let a = [1, 1, 2, 1]; a.dedup(); a", "[1, 2, 1]"},
        {"[1].filter(|x| 1)", "error: Data type incorrect: i64 (expecting bool) (line 1, position 5)"},
        {"[1].map(|x| x / 0)", "error: Arithmetic error: Division by zero: 1 / 0 (line 1, position 15)"},
        {"(0..10).len() + (0..=10).len() + (5..1).len()", "21"},
        // The longest range an integer can count, and the first ones it cannot.
        {"(1..=9223372036854775807).len()", "9223372036854775807"},
        {"(0..=9223372036854775807).len()",
         "error: Arithmetic error: Integer overflow: len(0..=9223372036854775807) (line 1, position 27)"},
        {"(-1..9223372036854775807).len()",
         "error: Arithmetic error: Integer overflow: len(-1..9223372036854775807) (line 1, position 27)"},
        {"let r = -9223372036854775807 - 1..=9223372036854775807; len(r)",
         "error: Arithmetic error: Integer overflow: len(-9223372036854775808..=9223372036854775807) (line 1, position 57)"},
        {"let a = [1]; push(a, 2); a", "[1]"},
    });
}

TEST_F(LangTest, StdlibMaps) {
    check_table({
        {"let m = #{b: 2, a: 1}; [m.len(), m.keys(), m.values(), m.contains(\"a\"), m.get(\"z\")]",
         "[2, [\"a\", \"b\"], [1, 2], true, ()]"},
        {"let m = #{a: 1}; [m.remove(\"a\"), m.remove(\"a\"), m.is_empty()]", "[1, (), true]"},
        {"let m = #{}; m.set(\"k\", 5); m.k", "5"},
        {"let m = #{a: 1, b: 2}; m.mixin(#{b: 3, c: 4}); m", "#{\"a\": 1, \"b\": 3, \"c\": 4}"},
        {"let m = #{a: 1, b: 2}; m.fill_with(#{b: 3, c: 4}); m", "#{\"a\": 1, \"b\": 2, \"c\": 4}"},
        {"let m = #{a: 1}; m.clear(); m", "#{}"},
    });
}

}  // namespace
}  // namespace marrowvine::lang::testing
