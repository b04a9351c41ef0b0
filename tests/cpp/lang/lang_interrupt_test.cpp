// The host's interrupt check, which stops scripts the operation limit does not
// (it may be lifted), and module files that are not regular files.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "lang_fixture.hpp"

namespace marrowvine::lang::testing {
namespace {

class LangInterruptTest : public LangTest {};

TEST_F(LangInterruptTest, AnUnlimitedLoopEndsWithTheCheckError) {
    int asked = 0;
    engine.set_interrupt_check([&]() -> std::optional<ScriptEvalError> {
        if (++asked < 3) return std::nullopt;
        return ScriptEvalError::runtime(std::string("cancelled by the host"));
    });
    for (const char* script : {"loop {}", "while true {}", "let i = 0; do { i += 1; } while i > 0;",
                               "fn f(n) { f(n) } let x = 0; loop { x += 1; }", "for i in 0..9223372036854775807 {}"}) {
        asked = 0;
        EXPECT_EQ(run(script), "error: cancelled by the host") << script;
        EXPECT_EQ(asked, 3) << script;
    }
}

TEST_F(LangInterruptTest, ACheckFromAnotherThreadStopsARunningScript) {
    std::atomic<bool> stop{false};
    engine.set_interrupt_check([&]() -> std::optional<ScriptEvalError> {
        if (!stop.load()) return std::nullopt;
        return ScriptEvalError::runtime(std::string("stopped"));
    });
    std::thread canceller([&] { stop.store(true); });
    EXPECT_EQ(run("loop {}"), "error: stopped");
    canceller.join();
}

// The check shares the operation counter's slow path: the limit must trip at
// exactly the same operation with and without it.
TEST_F(LangInterruptTest, TheOperationLimitTripsAtTheSameOperationWithACheck) {
    const char* scripts[] = {"let i = 0; while i < 700 { i += 1; } i", "let i = 0; while i < 1400 { i += 1; } i",
                             "let a = []; for i in 0..2000 { a.push(i); } a.len()"};
    for (uint64_t limit : {1u, 5u, 4095u, 4096u, 4097u, 6000u, 8192u, 8193u, 100000u}) {
        engine.set_max_operations(limit);
        for (const char* script : scripts) {
            engine.set_interrupt_check(nullptr);
            const std::string plain = run(script);
            engine.set_interrupt_check([]() -> std::optional<ScriptEvalError> { return std::nullopt; });
            EXPECT_EQ(run(script), plain) << limit << ": " << script;
        }
    }
}

// A method on a local given literal arguments, lent to a native that reads them in place,
// counts what the same calls given variables count: every limit trips at the same operation.
TEST_F(LangInterruptTest, LiteralArgumentsLentInPlaceCountAsVariablesDo) {
    const std::string prefix = "let s = \",\"; let c = ','; let n = []; for line in [\"a,b\", \"c\", \"d,e,f\", \"\"] { ";
    const std::string lent = prefix + "let f = line.split(\",\"); n.push(f.len()); n.push(line.split(',')[0]); } n";
    const std::string named = prefix + "let f = line.split(s); n.push(f.len()); n.push(line.split(c)[0]); } n";
    const auto without_position = [](std::string t) { return t.substr(0, t.find(" (line ")); };
    size_t tripped = 0;
    for (uint64_t limit = 1; limit <= 120; ++limit) {
        engine.set_max_operations(limit);
        const std::string expected = without_position(run(named));
        EXPECT_EQ(without_position(run(lent)), expected) << limit;
        tripped += expected.rfind("error", 0) == 0;
    }
    EXPECT_GT(tripped, 20u);
    EXPECT_LT(tripped, 120u);
}

// The file loader of a plain engine: a FIFO would block the open and a device
// may never end, so only regular files are read; a NUL byte would have the
// kernel open the shorter name before it.
TEST_F(LangInterruptTest, FileModulesMustBeRegularFilesNamedWithoutNul) {
    char dir_template[] = "/tmp/lang_interrupt_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    std::ofstream(dir + "/m.tdl") << "fn answer() { 42 }";
    std::ofstream(dir + "/m") << "fn answer() { 1 }";
    ASSERT_EQ(mkfifo((dir + "/pipe.tdl").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", (dir + "/zero.tdl").c_str()), 0);
    ASSERT_EQ(mkdir((dir + "/sub.tdl").c_str(), 0700), 0);

    EXPECT_EQ(run("import \"" + dir + "/m\" as m; m::answer()"), "42");
    for (const char* name : {"pipe", "zero", "sub"}) {
        const std::string path = dir + "/" + name + ".tdl";
        EXPECT_EQ(run("import \"" + dir + "/" + name + "\" as m; 1"),
                  "error: Error in module '" + path + "': Cannot open script file: " + path +
                      ": not a regular file (line 1, position 1)")
            << name;
    }
    const std::string nul_outcome = run("import \"" + dir + "/m\\0\" as m; m::answer()");
    EXPECT_EQ(nul_outcome.rfind("error: Error in module", 0), 0u) << nul_outcome;
    EXPECT_NE(nul_outcome.find("Cannot open script file"), std::string::npos) << nul_outcome;

    for (const char* name : {"m.tdl", "m", "pipe.tdl", "zero.tdl"}) unlink((dir + "/" + name).c_str());
    rmdir((dir + "/sub.tdl").c_str());
    rmdir(dir.c_str());
}

}  // namespace
}  // namespace marrowvine::lang::testing
