// The seeded fake-data generator: its stream, copies and forks, the script
// registration, refusals that leave the stream alone, loose distribution
// checks with fixed seeds, and the shape of its word tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/fnv1a.hpp"
#include "engine_fixture.hpp"
#include "lang/engine.hpp"
#include "lang/display_text.hpp"
#include "script/engine_build.hpp"
#include "script/fake/fake.hpp"
#include "script/fake/tables.hpp"
#include "script/registry.hpp"

namespace marrowvine::script::fake {
namespace {

using lang::ScriptValue;

// An engine built from the thread's whole registration, as an evaluation builds it.
struct FakeEngineFixture {
    // Kept for the life of the fixture, so several `run` calls share one engine while each gets a
    // fresh scope. Tests with threads build a fixture inside each thread.
    std::unique_ptr<lang::ScriptEngine> engine = script::engine::engine_with_limits(ScriptLimits{}, nullptr);

    // Runs `script` with `f` bound to the generator; the display text of the value or "error: " and the diagnostic.
    std::string run(const ScriptFake& f, std::string_view script) {
        lang::EngineScope scope;
        // Binds a copy, but copies share one stream, so draws made by the script also move the
        // caller's generator on, despite the const reference.
        scope.push("f", ScriptValue::custom(f));
        auto r = engine->eval_text(scope, script);
        if (!r) {
            // An error that carries a string value is reported by that string; otherwise the
            // error's own text is used.
            const auto& e = r.error().innermost();
            return "error: " + (e.value().is_string() ? std::string(e.value().as_string()) : e.text(false));
        }
        return lang::display_text(*r);
    }
};

// Makes all `n` draws inside one `rng` call and returns the last of them, or 0 when `n` is 0. With
// `out` given, each draw is also appended in order.
uint64_t fake_test_draws(ScriptFake& f, int n, std::vector<uint64_t>* out = nullptr) {
    return f.rng([&](Rng& r) {
        uint64_t last = 0;
        for (int i = 0; i < n; ++i) {
            last = r.next_u64();
            if (out) out->push_back(last);
        }
        return last;
    });
}

TEST(FakeStream, KnownValuesOfSeedOne) {
    Rng a(1);
    // Compared exactly and not within a tolerance: the step from raw bits to a double must give
    // the same value everywhere.
    EXPECT_EQ(a.unit(), 0.5665615751722809);
    Rng b(1);
    // This fits the unit value above, as 0.5666 of 200 is 113.3.
    EXPECT_EQ(b.below(200), 113u);
    Rng whole(1);
    Rng raw(1);
    // The full range holds 2^64 values, a count that does not fit in 64 bits, so it needs handling
    // of its own: the raw draw is taken as it is and read as signed.
    EXPECT_EQ(whole.between(INT64_MIN, INT64_MAX), static_cast<int64_t>(raw.next_u64()));
}

TEST(FakeStream, EveryRangedDrawTakesADrawEvenWhenTheAnswerIsFixed) {
    Rng reference(9);
    reference.next_u64();
    const uint64_t second = reference.next_u64();
    // Only one answer is possible, yet a draw must be spent. Otherwise narrowing a range to a
    // single value would shift everything drawn after it.
    Rng one(9);
    EXPECT_EQ(one.below(1), 0u);
    EXPECT_EQ(one.next_u64(), second);
    Rng same(9);
    EXPECT_EQ(same.between(5, 5), 5);
    EXPECT_EQ(same.next_u64(), second);
    Rng neg(9);
    EXPECT_EQ(neg.between(-3, -3), -3);
    EXPECT_EQ(neg.next_u64(), second);
}

TEST(FakeStream, BelowAndBetweenStayInRange) {
    Rng r(77);
    // The last two ranges each hold 2^63 values, one more than `int64_t` can count, so working out
    // the size in signed arithmetic would overflow.
    const std::vector<std::pair<int64_t, int64_t>> ranges = {
        {0, 0}, {-1, 1}, {INT64_MIN, INT64_MIN + 2}, {INT64_MAX - 2, INT64_MAX}, {INT64_MIN, -1}, {0, INT64_MAX}};
    for (const auto& [lo, hi] : ranges)
        for (int i = 0; i < 200; ++i) {
            const int64_t x = r.between(lo, hi);
            EXPECT_GE(x, lo);
            EXPECT_LE(x, hi);
        }
    // The bound 2^63 + 1 fits only once into the 64-bit range, so an even draw has to throw away
    // nearly half of the raw values. That makes it a hard case for the retry path.
    for (uint64_t n : std::vector<uint64_t>{1, 3, 200, (uint64_t{1} << 63) + 1, UINT64_MAX})
        for (int i = 0; i < 200; ++i) EXPECT_LT(r.below(n), n);
}

TEST(FakeGenerator, CopiesShareOneStream) {
    ScriptFake a = ScriptFake::new_(7);
    ScriptFake b = a;
    EXPECT_TRUE(a.same_generator(b));
    std::vector<uint64_t> reference;
    ScriptFake fresh = ScriptFake::new_(7);
    fake_test_draws(fresh, 4, &reference);
    EXPECT_EQ(fake_test_draws(a, 1), reference[0]);
    EXPECT_EQ(fake_test_draws(b, 1), reference[1]);
    // `a` took the first value and `b` the second, so these two draws are the third and fourth,
    // and the helper returns the fourth.
    EXPECT_EQ(fake_test_draws(a, 2), reference[3]);
}

TEST(FakeGenerator, ForkDependsOnRootAndNameOnly) {
    ScriptFake parent = ScriptFake::new_(1);
    ScriptFake early = parent.fork("people");
    EXPECT_EQ(early.rng([](Rng& r) { return r.below(200); }), 194u);
    // Moves the parent on by five draws between the two forks. The later fork must still start
    // with 194, so a fork cannot depend on how far its parent has been drawn.
    fake_test_draws(parent, 5);
    ScriptFake late = parent.fork("people");
    EXPECT_EQ(late.rng([](Rng& r) { return r.below(200); }), 194u);
    // The two forks yield equal values but do not share a stream: drawing from one leaves the
    // other where it was.
    EXPECT_FALSE(early.same_generator(late));
    EXPECT_EQ(late.seed(), 1);
    EXPECT_EQ(late.describe(), "Fake(seed: 1)");

    // Drawing from a fork leaves the parent where it was.
    ScriptFake p2 = ScriptFake::new_(1);
    ScriptFake f2 = p2.fork("people");
    fake_test_draws(f2, 10);
    Rng reference(1);
    EXPECT_EQ(fake_test_draws(p2, 1), reference.next_u64());

    // A fork's own forks start from the fork's root, not the parent's.
    ScriptFake grandchild = ScriptFake::new_(1).fork("a").fork("b");
    // A fork's root is mix64(root ^ mix64(hash of the name)). For the nested fork this is applied
    // twice, with the root of `a` taking the place of the seed 1 in the second step.
    const uint64_t a_root = mix64(1 ^ mix64(base::fnv1a64("a")));
    Rng expected(mix64(a_root ^ mix64(base::fnv1a64("b"))));
    EXPECT_EQ(fake_test_draws(grandchild, 1), expected.next_u64());
    // The empty name hashes to the FNV offset.
    Rng empty(mix64(1 ^ mix64(0xcbf29ce484222325ULL)));
    ScriptFake e = ScriptFake::new_(1).fork("");
    EXPECT_EQ(fake_test_draws(e, 1), empty.next_u64());
}

TEST(FakeGenerator, SeedsAndTexts) {
    EXPECT_EQ(ScriptFake::new_(-1).seed(), -1);
    EXPECT_EQ(ScriptFake::new_(-1).describe(), "Fake(seed: -1)");
    EXPECT_EQ(ScriptFake::new_(INT64_MIN).describe(), "Fake(seed: -9223372036854775808)");
    // A negative seed's stream starts from its two's-complement bits.
    ScriptFake neg = ScriptFake::new_(-1);
    Rng bits(UINT64_MAX);
    EXPECT_EQ(fake_test_draws(neg, 1), bits.next_u64());
    // A randomly seeded generator must be replayable from the seed it reports, so a new generator
    // with that seed has to give the same draws.
    for (int i = 0; i < 50; ++i) {
        ScriptFake picked = ScriptFake::random();
        ASSERT_GE(picked.seed(), 0);
        ScriptFake again = ScriptFake::new_(picked.seed());
        std::vector<uint64_t> x, y;
        fake_test_draws(picked, 3, &x);
        fake_test_draws(again, 3, &y);
        EXPECT_EQ(x, y);
    }
}

// A fixed script whose every value follows from the seed.
constexpr std::string_view kFakeSequenceScript =
    "let out = [];"
    "for i in 0..40 {"
    "  out.push(f.int(-1000, 1000)); out.push(f.float(-2.5, 2.5)); out.push(f.chance(0.3));"
    "  out.push(f.pick([\"a\", \"b\", \"c\"])); out.push(f.shuffle([1, 2, 3, 4, 5])); out.push(f.sample([1, 2, 3], 2));"
    "  out.push(f.uuid().as_string()); out.push(f.full_name()); out.push(f.email()); out.push(f.address());"
    "  out.push(f.company()); out.push(f.lorem(0, 200)); out.push(f.fork(\"x\" + i).word());"
    "}"
    "out";

TEST(FakeGenerator, SeededRunsRepeatAcrossRunsAndThreads) {
    FakeEngineFixture here;
    const std::string first = here.run(ScriptFake::new_(42), kFakeSequenceScript);
    // Without this check, two runs that failed with the same error text would pass as equal.
    ASSERT_FALSE(first.starts_with("error")) << first;
    EXPECT_EQ(here.run(ScriptFake::new_(42), kFakeSequenceScript), first);
    EXPECT_NE(here.run(ScriptFake::new_(43), kFakeSequenceScript), first);

    // Sized before any thread starts, and each thread writes only its own slot, so no lock is
    // needed. The slots are read after the joins.
    std::vector<std::string> seen(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&seen, t] {
            FakeEngineFixture own;
            seen[t] = own.run(ScriptFake::new_(42), kFakeSequenceScript);
        });
    for (auto& th : threads) th.join();
    for (const auto& s : seen) EXPECT_EQ(s, first);
}

TEST(FakeGenerator, CopiesOnThreadsEachTakeWholeCallsFromOneStream) {
    // Each uuid call takes two draws under one lock: a torn pair would make a
    // UUID that the sequential stream never makes.
    ScriptFake shared = ScriptFake::new_(9);
    // The 1500 in the thread script must equal `kCalls`, and the 6000 in the sequential script
    // must equal `kThreads * kCalls`. Change them together.
    constexpr int kThreads = 4, kCalls = 1500;
    std::vector<std::string> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&results, shared, t] {
            FakeEngineFixture own;
            results[t] =
                own.run(shared, "let out = []; for i in 0..1500 { out.push(f.uuid().as_string()); } out.join(\",\")");
        });
    for (auto& th : threads) th.join();

    FakeEngineFixture here;
    const std::string sequential = here.run(
        ScriptFake::new_(9), "let out = []; for i in 0..6000 { out.push(f.uuid().as_string()); } out.join(\",\")");
    // Cuts at each comma, so `a,b` gives two entries. An empty text gives one empty entry, which
    // the size check below would catch.
    auto split = [](const std::string& s) {
        std::multiset<std::string> out;
        size_t start = 0;
        while (start <= s.size()) {
            size_t end = s.find(',', start);
            if (end == std::string::npos) end = s.size();
            out.insert(s.substr(start, end - start));
            start = end + 1;
        }
        return out;
    };
    std::multiset<std::string> all;
    for (const auto& r : results) {
        auto part = split(r);
        EXPECT_EQ(part.size(), static_cast<size_t>(kCalls));
        all.insert(part.begin(), part.end());
    }
    // Which thread gets which UUID depends on scheduling, so the order is dropped. The collection
    // as a whole must match the 6000 UUIDs drawn in sequence, with duplicates counted.
    EXPECT_EQ(all, split(sequential));
}

TEST(FakeScript, RefusedCallsDrawNothing) {
    FakeEngineFixture e;
    // Covers reversed bounds, an infinite bound (1.0 / 0.0), a NaN chance (0.0 / 0.0), an empty
    // list, sample sizes outside the list, and a lorem length one above the largest that is
    // accepted.
    const std::vector<std::string> refused = {
        "f.int(5, 1)",          "f.float(1, 0)",       "f.float(1.0, 0.5)", "f.float(0.0, 1.0 / 0.0)",
        "f.chance(1.5)",        "f.chance(0.0 / 0.0)", "f.pick([])",        "f.sample([1, 2], 3)",
        "f.sample([1, 2], -1)", "f.lorem(-1, 5)",      "f.lorem(6, 5)",     "f.lorem(0, 16777217)",
    };
    for (const auto& script : refused) {
        ScriptFake f = ScriptFake::new_(1);
        const std::string out = e.run(f, script);
        EXPECT_TRUE(out.starts_with("error: Error: Argument mismatch for step 'Fake.")) << script << ": " << out;
        EXPECT_TRUE(out.ends_with("\nHelp: Check function call signature and argument types in script.")) << out;
        // 4 is what the untouched first draw of seed 1 gives: 0.5666 of 6 is 3.4, which lies in
        // the fourth of six equal parts. The same `f` is used as for the refused call, so a draw
        // spent there would move this one along the stream.
        EXPECT_EQ(e.run(f, "f.int(1, 6)"), "4") << "after " << script;
    }
}

TEST(FakeScript, LoremReachesItsLargestLength) {
    FakeEngineFixture e;
    // Equal bounds leave a single permitted length, so the text has to hit it exactly and still
    // end in a full stop.
    EXPECT_EQ(e.run(ScriptFake::new_(1), "let t = f.lorem(16777216, 16777216); [t.len(), t.ends_with(\".\")]"),
              "[16777216, true]");
}

// Sums the squared distance from the expected count, divided by that count. Counts of 12 and 8
// where 10 is expected give 0.4 + 0.4 = 0.8.
double fake_chi_square(const std::vector<int64_t>& counts, double expected) {
    double chi = 0;
    for (int64_t c : counts) chi += (c - expected) * (c - expected) / expected;
    return chi;
}

// Reads the counts out of the displayed text by collecting runs of digits, so it suits whole,
// non-negative numbers only: `-3` would be read as 3 and `1.5` as two numbers. If the script
// fails, the bin check will usually report the error text.
std::vector<int64_t> fake_counts_of(FakeEngineFixture& e, int64_t seed, std::string_view script, size_t bins) {
    const std::string text = e.run(ScriptFake::new_(seed), script);
    std::vector<int64_t> counts;
    std::string digits;
    // The added comma makes sure that a number at the very end of the text is stored too.
    for (char c : text + ",") {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digits.push_back(c);
        } else if (!digits.empty()) {
            counts.push_back(std::stoll(digits));
            digits.clear();
        }
    }
    EXPECT_EQ(counts.size(), bins) << text;
    return counts;
}

TEST(FakeScript, IntAndPickAreRoughlyUniform) {
    FakeEngineFixture e;
    // Critical values at p = 0.001: 27.88 for 9 degrees of freedom, 22.46 for 6.
    auto ints = fake_counts_of(
        e, 20240601, "let c = [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]; for i in 0..20000 { c[f.int(1, 10) - 1] += 1; } c", 10);
    EXPECT_LT(fake_chi_square(ints, 2000.0), 27.88);
    // A span of 9e18 rejects about one draw in forty, so the retry path is taken too.
    auto wide = fake_counts_of(e, 7,
                               "let c = [0, 0, 0, 0, 0, 0, 0, 0, 0, 0];"
                               "for i in 0..20000 { c[f.int(0, 8999999999999999999) / 900000000000000000] += 1; } c",
                               10);
    // Dividing by 9e17 sorts the values into ten equal buckets. The largest possible value,
    // 8999999999999999999, gives 9, the last index.
    EXPECT_LT(fake_chi_square(wide, 2000.0), 27.88);
    auto picks = fake_counts_of(e, 99,
                                "let items = [\"a\", \"b\", \"c\", \"d\", \"e\", \"f\", \"g\"]; let c = #{};"
                                "for x in items { c[x] = 0; }"
                                "for i in 0..14000 { let k = f.pick(items); c[k] += 1; } c.values()",
                                7);
    // 14000 picks over 7 items give the expected 2000. The script sets each key to 0 first, so an
    // item that is never picked still takes up a bin.
    EXPECT_LT(fake_chi_square(picks, 2000.0), 22.46);
    // The first element after a shuffle lands in every position about equally often.
    auto firsts = fake_counts_of(
        e, 5,
        "let c = [0, 0, 0, 0, 0]; for i in 0..10000 { let s = f.shuffle([0, 1, 2, 3, 4]); c[s.index_of(0)] += 1; } c",
        5);
    // This limit belongs to 4 degrees of freedom, for five positions, at the same p = 0.001. The
    // expected count is 10000 / 5.
    EXPECT_LT(fake_chi_square(firsts, 2000.0), 18.47);
}

TEST(FakeScript, AddressesPairACityWithItsState) {
    FakeEngineFixture e;
    const std::string text =
        e.run(ScriptFake::new_(3), "let out = []; for i in 0..300 { out.push(f.address()); } out.join(\"|\")");
    std::set<std::pair<std::string, std::string>> known;
    // Holds pairs and not separate names, so a known city printed with another city's state fails.
    for (const auto& c : tables::CITIES) known.emplace(c.city, c.state);
    size_t start = 0, checked = 0;
    while (start < text.size()) {
        size_t end = text.find('|', start);
        if (end == std::string::npos) end = text.size();
        const std::string a = text.substr(start, end - start);
        start = end + 1;
        // "{house} {street} {suffix}, {city}, {ST} {zip}"
        const size_t first = a.find(", "), last = a.rfind(", ");
        // Equal positions mean one separator or none, and the cuts below need two different ones.
        ASSERT_NE(first, last) << a;
        // In `12 Oak St, Salem, OR 97301` the separators are at 9 and 16, so the city is the 5
        // characters from 11. The tail `OR 97301` has 8 characters: two for the state, a space and
        // five digits.
        const std::string city = a.substr(first + 2, last - first - 2);
        const std::string tail = a.substr(last + 2);
        ASSERT_EQ(tail.size(), 8u) << a;
        EXPECT_TRUE(known.contains({city, tail.substr(0, 2)})) << a;
        ++checked;
    }
    EXPECT_EQ(checked, 300u);
}

TEST(FakeText, CapitalizeSlugAndLocalParts) {
    // Only an ASCII letter at the start is raised; `élan` and `9lives` come back unchanged, and
    // later words are not touched.
    const std::vector<std::pair<std::string, std::string>> capitalized = {
        {"", ""}, {"élan", "élan"}, {"9lives", "9lives"}, {"x", "X"}, {"Xy", "Xy"}, {"ab cd", "Ab cd"}};
    for (const auto& [in, out] : capitalized) EXPECT_EQ(capitalize(in), out) << in;
    // Keeps ASCII letters and digits, lowercased, and drops the rest without putting a separator
    // in its place, so an accented letter simply disappears.
    const std::vector<std::pair<std::string, std::string>> slugs = {
        {"Top-Up O'Clock", "topupoclock"}, {"Café Olé", "cafol"}, {"!!", ""}, {"A1_b2", "a1b2"}, {"", ""}};
    for (const auto& [in, out] : slugs) EXPECT_EQ(slug(in), out) << in;
    // A run of whitespace, Unicode spaces included, becomes a single dot, but none appears at
    // either end. Other characters vanish without a dot, so `x_y z` gives `xy.z`. When nothing is
    // left, the answer is `user`.
    const std::vector<std::pair<std::string, std::string>> locals = {
        {"Data Team", "data.team"},
        {"  Café  Olé  ", "caf.ol"},
        {"x_y z", "xy.z"},
        {"", "user"},
        {"   ", "user"},
        {"!!", "user"},
        {"a\tb\nc\rd", "a.b.c.d"},
        {"Ada\u00a0Lovelace", "ada.lovelace"},        // no-break space
        {"Ada\u2003\u3000Lovelace", "ada.lovelace"},  // em space, ideographic space
        {"!! Bob ??", "bob"},
    };
    for (const auto& [in, out] : locals) EXPECT_EQ(email_local_part(in), out) << in;
}

TEST(FakeText, LoremSentencesAndParagraphs) {
    Rng r(12);
    for (int i = 0; i < 300; ++i) {
        const std::string s = lorem_sentence(r);
        ASSERT_TRUE(s.ends_with(".")) << s;
        ASSERT_TRUE(std::isupper(static_cast<unsigned char>(s[0]))) << s;
        const auto words = std::count(s.begin(), s.end(), ' ') + 1;
        EXPECT_GE(words, 6);
        EXPECT_LE(words, 14);
        const auto commas = std::count(s.begin(), s.end(), ',');
        EXPECT_LE(commas, 1);
        if (commas == 1) {
            const size_t at = s.find(',');
            // Counts the spaces before the comma, which is one less than the number of the word it
            // follows. In `Aa bb cc, dd ee ff.` the count is 2, so the comma follows the third
            // word, the earliest place allowed.
            const auto before = std::count(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(at), ' ');
            EXPECT_GE(before, 2) << s;          // never after the first or second word
            EXPECT_LT(before, words - 1) << s;  // never after the last
        }
        const std::string p = lorem_paragraph(r);
        EXPECT_EQ(p.find('\n'), std::string::npos);
        // Counting full stops counts sentences only as long as a sentence has no full stop except
        // its last character.
        const auto sentences = std::count(p.begin(), p.end(), '.');
        EXPECT_GE(sentences, 3);
        EXPECT_LE(sentences, 7);
    }
}

TEST(FakeTables, EntriesAreOfTheirKinds) {
    // Accepts non-empty words of plain ASCII letters. With `capital` set, the first letter must be
    // upper case and the others lower, so spaces, hyphens and inner capitals fail. Comparing
    // ranges directly keeps the locale out of it.
    auto letters = [](std::string_view s, bool capital) {
        if (s.empty()) return false;
        for (size_t i = 0; i < s.size(); ++i) {
            const char c = s[i];
            const bool ok = (i == 0 && capital) ? (c >= 'A' && c <= 'Z') : (c >= 'a' && c <= 'z');
            if (!ok) return false;
        }
        return true;
    };
    for (auto t : {&tables::GIVEN_NAMES})
        for (auto s : *t) EXPECT_TRUE(letters(s, true)) << s;
    for (auto s : tables::SURNAMES) EXPECT_TRUE(letters(s, true)) << s;
    for (auto s : tables::JOB_AREAS) EXPECT_TRUE(letters(s, true)) << s;
    for (auto s : tables::JOB_ROLES) EXPECT_TRUE(letters(s, true)) << s;
    for (auto s : tables::STREET_NAMES) EXPECT_TRUE(letters(s, true)) << s;
    for (auto s : tables::STREET_SUFFIXES) EXPECT_TRUE(letters(s, true)) << s;
    for (auto s : tables::WORDS) EXPECT_TRUE(letters(s, false)) << s;
    for (auto s : tables::LOREM_WORDS) EXPECT_TRUE(letters(s, false)) << s;
    for (auto s : tables::TOP_LEVEL_DOMAINS) EXPECT_TRUE(letters(s, false)) << s;
    for (auto s : tables::COMPANY_SUFFIXES) {
        EXPECT_FALSE(s.empty());
        EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
            << s;
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(s[0]))) << s;
    }
    // Compared as a whole array, so the number and order of the entries are fixed too. These names
    // are reserved for examples.
    EXPECT_EQ(tables::EMAIL_DOMAINS, (std::array<std::string_view, 3>{"example.com", "example.org", "example.net"}));
    // The first two entries are empty on purpose as far as this check goes, which is why the
    // letter test starts at index 2.
    EXPECT_TRUE(tables::JOB_LEVELS[0].empty());
    EXPECT_TRUE(tables::JOB_LEVELS[1].empty());
    for (size_t i = 2; i < tables::JOB_LEVELS.size(); ++i) EXPECT_TRUE(letters(tables::JOB_LEVELS[i], true));
    for (auto s : tables::COUNTRIES) EXPECT_TRUE(!s.empty() && std::isupper(static_cast<unsigned char>(s[0]))) << s;

    std::set<std::string_view> abbrs;
    for (const auto& st : tables::STATES) {
        EXPECT_FALSE(st.name.empty());
        EXPECT_TRUE(st.abbr.size() == 2 && std::isupper(static_cast<unsigned char>(st.abbr[0])) &&
                    std::isupper(static_cast<unsigned char>(st.abbr[1])))
            << st.abbr;
        abbrs.insert(st.abbr);
    }
    // The set drops duplicates, so 50 means fifty different abbreviations and not merely fifty
    // rows.
    EXPECT_EQ(abbrs.size(), 50u);
    int district = 0;
    for (const auto& c : tables::CITIES) {
        EXPECT_FALSE(c.city.empty());
        // `DC` is accepted as a city's state although it need not be in the state table. It is
        // counted apart, and exactly one city may use it.
        if (c.state == "DC")
            ++district;
        else
            EXPECT_TRUE(abbrs.contains(c.state)) << c.city << ", " << c.state;
    }
    EXPECT_EQ(district, 1);
    EXPECT_EQ(tables::LOREM_OPENING, "Lorem ipsum dolor sit amet, consectetur adipiscing elit.");
}

// The generator's registrations alone, in a registry of their own.
struct FakeRegistryFixture {
    lang::ScriptEngine engine;
    std::shared_ptr<const lang::ScriptModule> main;
    FakeRegistryFixture() {
        registry::Registry reg;
        register_all(reg);
        // The registry is moved into the engine here. `main` keeps the published module, so tests
        // can list its functions in registration order.
        main = script::testing::publish(engine, std::move(reg));
    }
};

TEST(FakeRegistration, FunctionsInTableOrderWithTheirInfoAndDocs) {
    FakeRegistryFixture e;
    std::vector<std::string> got;
    // The count includes the generator itself as first parameter, so `int/3` is the method called
    // as `f.int(lo, hi)`.
    for (const auto& f : e.main->functions()) got.push_back(f.name + "/" + std::to_string(f.params.size()));
    const std::vector<std::string> expected = {
        "Fake/0",          "Fake/1",      "to_string/1", "to_debug/1",       "seed/1",          "fork/2",
        "int/3",           "float/1",     "float/3",     "float/3",          "chance/2",        "pick/2",
        "shuffle/2",       "sample/3",    "uuid/1",      "first_name/1",     "firstName/1",     "last_name/1",
        "lastName/1",      "full_name/1", "fullName/1",  "username/1",       "email/1",         "email/2",
        "phone/1",         "job_title/1", "jobTitle/1",  "street_name/1",    "streetName/1",    "street_address/1",
        "streetAddress/1", "city/1",      "state/1",     "state_abbr/1",     "stateAbbr/1",     "zip_code/1",
        "zipCode/1",       "country/1",   "address/1",   "company/1",        "domain_name/1",   "domainName/1",
        "word/1",          "sentence/1",  "lorem/3",     "lorem_sentence/1", "loremSentence/1", "lorem_paragraph/1",
        "loremParagraph/1"};
    EXPECT_EQ(got, expected);

    std::map<std::string, const lang::FnEntry*> by_name;
    // `emplace` keeps the first entry for a repeated name, so `Fake` stands for the version
    // without arguments and `email` for the one with only the generator. The pointers lead into
    // the module that `e` keeps alive.
    for (const auto& f : e.main->functions()) by_name.emplace(f.name, &f);
    const lang::FnEntry& int_fn = *by_name.at("int");
    // Three parameters give four entries, because the return type comes last; for `fork` and
    // `Fake` that entry is `Fake`.
    ASSERT_EQ(int_fn.param_info.size(), 4u);
    EXPECT_EQ(int_fn.param_info[0], "_: &mut Fake");
    EXPECT_TRUE(int_fn.param_info[1].starts_with("_: "));
    EXPECT_EQ(by_name.at("fork")->param_info.back(), "Fake");
    EXPECT_EQ(by_name.at("Fake")->param_info.back(), "Fake");

    EXPECT_TRUE(by_name.at("to_string")->doc.empty());
    EXPECT_TRUE(by_name.at("to_debug")->doc.empty());
    EXPECT_FALSE(by_name.at("Fake")->doc.empty());
    const std::vector<std::pair<std::string, std::string>> aliases = {{"first_name", "firstName"},
                                                                      {"last_name", "lastName"},
                                                                      {"full_name", "fullName"},
                                                                      {"job_title", "jobTitle"},
                                                                      {"street_name", "streetName"},
                                                                      {"street_address", "streetAddress"},
                                                                      {"state_abbr", "stateAbbr"},
                                                                      {"zip_code", "zipCode"},
                                                                      {"domain_name", "domainName"},
                                                                      {"lorem_sentence", "loremSentence"},
                                                                      {"lorem_paragraph", "loremParagraph"}};
    for (const auto& [snake, camel] : aliases) {
        EXPECT_FALSE(by_name.at(snake)->doc.empty()) << snake;
        // Both spellings of a name must carry the same documentation, so a change to one has to
        // reach the other.
        EXPECT_EQ(by_name.at(snake)->doc, by_name.at(camel)->doc) << camel;
    }
    // Doc lines are stored with their leading slashes.
    EXPECT_EQ(by_name.at("int")->doc.front(), "/// A random integer from lo to hi, both included.");
}

TEST(FakeRegistration, PrintingAGeneratorShowsItsSeed) {
    FakeEngineFixture e;
    std::vector<std::string> printed;
    // Printed text goes to this hook and not into the result, so the two checks below are
    // separate: the run returns the type name, while the hook receives the generator's
    // description.
    e.engine->set_print_hook([&](std::string_view s) { printed.emplace_back(s); });
    EXPECT_EQ(e.run(ScriptFake::new_(1), "print(f); type_of(f)"), "Fake");
    EXPECT_EQ(printed, std::vector<std::string>{"Fake(seed: 1)"});
}

}  // namespace
}  // namespace marrowvine::script::fake
