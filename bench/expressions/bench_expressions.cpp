// Compiled predicates and math() programs against hand-written lambdas doing the
// same work, in one process; the ratios are printed after the runs.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "value/math_expr/math_expr.hpp"
#include "value/predicate/predicate.hpp"

using namespace marrowvine::value;

namespace {

// The count becomes part of each benchmark's name, as in "/iterations:10000000".
// RatioReporter::Finalize looks the results up by those names, so a change here has to be made
// there too.
constexpr std::int64_t kIterations = 10'000'000;

// A reader over an empty graph. The predicate needs one for its context, but the sampled values
// are plain integers, so nothing has to be looked up.
class NoGraph : public GraphReader {
public:
    std::optional<VertexSlotView> vertex(VertexHandle) const override { return std::nullopt; }
    std::string_view vertex_label(VertexHandle, std::size_t) const override { return {}; }
    std::optional<EdgeSlotView> edge(EdgeHandle) const override { return std::nullopt; }
};

std::vector<TraverserValue> sample_values() {
    std::vector<TraverserValue> out;
    // 1024 is a power of two, so the loops can wrap their index with & 1023. Values run from 0 to
    // 60 and those from 31 to 50 pass, which makes 337 of the 1024.
    for (int i = 0; i < 1024; ++i) out.push_back(TraverserValue::computed(ElementProperty::integer(i % 61)));
    return out;
}

void BM_PredicateCompiled(benchmark::State& state) {
    NoGraph graph;
    predicate::EvalContext ctx{graph, nullptr};
    const P p = P::and_(P::gt(PValue::integer(30)), P::lte(PValue::integer(50)));
    auto values = sample_values();
    std::size_t i = 0;
    std::int64_t passed = 0;
    for (auto _ : state) {
        auto r = p.test_resolving(ctx, values[i++ & 1023], PathRef::none(), false);
        // An error and a failed test both add nothing.
        passed += (r && *r) ? 1 : 0;
    }
    // Using the tally after the loop keeps the compiler from dropping the work that produced it.
    benchmark::DoNotOptimize(passed);
}

void BM_PredicateLambda(benchmark::State& state) {
    auto values = sample_values();
    // Repeats the kind checks a general predicate has to make, with separate integer and float
    // comparisons, so the pair differs in dispatch rather than in work.
    auto test = [](const TraverserValue& v) {
        const auto* c = v.as<tv::Computed>();
        if (c == nullptr || !c->value.is_number()) return false;
        const Number& n = c->value.number();
        if (n.is_int()) return n.as_int() > 30 && n.as_int() <= 50;
        double d = n.as_float();
        return d > 30.0 && d <= 50.0;
    };
    std::size_t i = 0;
    std::int64_t passed = 0;
    for (auto _ : state) {
        // Lets the address escape, so the compiler cannot work out the answers ahead of the loop.
        benchmark::DoNotOptimize(&values[i & 1023]);
        passed += test(values[i++ & 1023]) ? 1 : 0;
    }
    benchmark::DoNotOptimize(passed);
}

std::vector<double> sample_numbers() {
    std::vector<double> out;
    for (int i = 0; i < 1024; ++i) out.push_back(0.5 * i);
    return out;
}

void BM_MathCompiled(benchmark::State& state) {
    // Parsed once outside the loop, so only evaluation is measured.
    const auto expr = *math_expr::MathExpr::parse("(a - b) * 2 + a / 4");
    auto a = sample_numbers();
    double stack[32];
    std::size_t i = 0;
    double sum = 0;
    for (auto _ : state) {
        // The callback serves a from slot 0 and b from slot 1, matching x and y in the lambda
        // version. At i = 4 they are 2 and 5.5, giving -3.5 * 2 + 0.5 = -6.5.
        double slots[2] = {a[i & 1023], a[(i + 7) & 1023]};
        ++i;
        auto r = expr.run(std::span<double>(stack, 32), [&](const math_expr::VarRef& ref) -> std::expected<double, int> {
            return slots[ref.slot];
        });
        sum += r ? *r : 0.0;
    }
    benchmark::DoNotOptimize(sum);
}

void BM_MathLambda(benchmark::State& state) {
    auto a = sample_numbers();
    auto f = [](double x, double y) { return (x - y) * 2 + x / 4; };
    std::size_t i = 0;
    double sum = 0;
    for (auto _ : state) {
        double x = a[i & 1023];
        double y = a[(i + 7) & 1023];
        // Hides x from the optimiser, to keep it from evaluating iterations together.
        benchmark::DoNotOptimize(x);
        ++i;
        sum += f(x, y);
    }
    benchmark::DoNotOptimize(sum);
}

BENCHMARK(BM_PredicateCompiled)->Iterations(kIterations);
BENCHMARK(BM_PredicateLambda)->Iterations(kIterations);
BENCHMARK(BM_MathCompiled)->Iterations(kIterations);
BENCHMARK(BM_MathLambda)->Iterations(kIterations);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            // Adjusted times are per iteration, so they can be divided by each other. A name
            // reported again overwrites its earlier entry.
            times_[run.benchmark_name()] = run.GetAdjustedRealTime();
            cpu_times_[run.benchmark_name()] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Runs after the last benchmark, when both halves of each pair have been recorded.
    void Finalize() override {
        ConsoleReporter::Finalize();
        ratio("predicate", "BM_PredicateCompiled/iterations:10000000", "BM_PredicateLambda/iterations:10000000");
        ratio("math", "BM_MathCompiled/iterations:10000000", "BM_MathLambda/iterations:10000000");
    }

private:
    void ratio(const char* what, const std::string& compiled, const std::string& lambda) {
        // A filter can leave out one half of a pair, and then no ratio is printed. The check also
        // avoids dividing by a zero time.
        if (!times_.count(compiled) || !times_.count(lambda) || times_[lambda] <= 0) return;
        // CPU time too: on a loaded machine it is the steadier of the two.
        std::printf("ratio %s compiled/lambda: %.2f (target <= 3.00), by CPU time %.2f\n", what,
                    times_[compiled] / times_[lambda], cpu_times_[compiled] / cpu_times_[lambda]);
    }
    std::map<std::string, double> times_;
    std::map<std::string, double> cpu_times_;
};

}  // namespace

// Written out instead of BENCHMARK_MAIN because the custom reporter has to be passed in. The
// targets are only printed, and the exit code does not depend on them.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
