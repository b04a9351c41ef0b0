// The one-thread loop over CSR arrays that the query shapes are measured against: the
// anchor queries Q1-Q9 and the S shapes of run_shapes.py, each the plain loop a
// programmer would write by hand for that question.
// build: g++ -O2 -std=c++20 -o shapes_loop shapes_loop.cpp (shapes_data.hpp beside it)
// run: ./shapes_loop DATADIR [NAME...]
// Assumes gen.py's ids 0..n-1. The derived vertex properties of run_shapes.py are
// x = w * 0.5 (a float) and s = label + w (a string such as "a7").
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

using Clock = std::chrono::steady_clock;
static double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

#include "shapes_data.hpp"

static std::string fixed(double x) { char b[64]; snprintf(b, sizeof b, "%.6f", x); return b; }
static std::string num(int64_t x) { return std::to_string(x); }
template <class V, class F> static std::string by_key(const std::map<std::string, V>& m, F fmt) {
  std::string r;
  for (const auto& [k, v] : m) r += (r.empty() ? "" : ";") + k + "=" + fmt(v);
  return r;
}

int main(int argc, char** argv) {
  if (argc < 2) { fprintf(stderr, "usage: shapes_loop DATADIR [NAME...]\n"); return 2; }
  std::string dir = argv[1];
  std::vector<std::string> only(argv + 2, argv + argc);

  const Vertices vertices = read_vertices(dir);
  const auto& vlabel = vertices.label;  // 0/1/2 = a/b/c
  const auto& w = vertices.w;
  const auto& x = vertices.x;
  const auto& s = vertices.s;
  int64_t n = vlabel.size();
  std::vector<int32_t> src, dst; std::vector<uint8_t> elab;  // edge label 0/1 = e/f
  read_csv(dir + "/edges.csv", [&](const char** f) {
    src.push_back(atoi(f[0])); dst.push_back(atoi(f[1])); elab.push_back(f[2][0] - 'e');
  });
  std::vector<int32_t> sample;
  read_csv(dir + "/sample.csv", [&](const char** f) { sample.push_back(atoi(f[0])); });
  const Csr out = build(n, src, dst, elab), in = build(n, dst, src, elab);
  const std::vector<int64_t> out_eid = edge_ids(n, src);
  src.clear(); src.shrink_to_fit(); dst.clear(); dst.shrink_to_fit();
  const char* kLabel[] = {"a", "b", "c"};

  auto run = [&](const char* q, auto fn) {
    if (!only.empty() && std::find(only.begin(), only.end(), q) == only.end()) return;
    std::string ans = fn();  // warm-up
    std::vector<double> t;
    for (int i = 0; i < 5; i++) {
      auto start = Clock::now(); std::string a = fn(); t.push_back(ms_since(start));
      if (a != ans) { fprintf(stderr, "%s: answer changed\n", q); exit(1); }
    }
    std::sort(t.begin(), t.end());
    printf("loop %s median_ms=%.4f min_ms=%.4f answer=%s\n", q, t[2], t[0], ans.c_str());
    fflush(stdout);
  };
  // Counts the walks from v along `hops` more out-edges whose labels pass `keep`, calling
  // leaf(y) at each end; an explicit stack, since the depth comes from the caller.
  auto walks = [&](int32_t v, int hops, auto keep, auto leaf) {
    std::vector<std::pair<int32_t, int>> stack{{v, hops}};
    while (!stack.empty()) {
      auto [at, left] = stack.back(); stack.pop_back();
      if (left == 0) { leaf(at); continue; }
      for (int64_t i = out.begin(at); i < out.end(at); i++)
        if (keep(out.lab[i])) stack.push_back({out.adj[i], left - 1});
    }
  };
  auto any = [](uint8_t) { return true; };

  // The anchor queries, on one thread.
  run("Q1", [&] { int64_t c = 0; for (int32_t y : out.adj) c += out.deg(y); return num(c); });
  run("Q2", [&] { int64_t c = 0; for (int64_t v = 0; v < n; v++) if (vlabel[v] == 0) c += out.deg(v); return num(c); });
  run("Q3", [&] { int64_t c = 0; for (int32_t y : out.adj) c += w[y] > 5; return num(c); });
  run("Q4", [&] {
    int64_t c[3] = {0, 0, 0}; for (uint8_t l : vlabel) c[l]++;
    return num(c[0]) + "," + num(c[1]) + "," + num(c[2]);
  });
  run("Q5", [&] { int64_t c = 0; for (int32_t v : sample) c += out.deg(v); return num(c); });
  // Q5 with the work the script must do and the loop above skips: the sample comes as one text
  // of comma-separated ids, each parsed and checked to name a vertex on every run.
  std::string sample_text;
  for (int32_t v : sample) sample_text += (sample_text.empty() ? "" : ",") + std::to_string(v);
  // Calls f(v) for each id of the text that names a vertex, in order.
  auto text_ids = [&](auto f) {
    for (const char* p = sample_text.c_str(); *p;) {
      char* end;
      const long v = std::strtol(p, &end, 10);
      if (end != p && v >= 0 && v < n) f(int32_t(v));
      p = *end == ',' ? end + 1 : end + (*end != 0);
    }
  };
  // The sample as a shape whose script reads every id before it walks gets it: parsed into a list.
  auto text_sample = [&] {
    std::vector<int32_t> ids;
    text_ids([&](int32_t v) { ids.push_back(v); });
    return ids;
  };
  auto text_degrees = [&] { int64_t c = 0; text_ids([&](int32_t v) { c += out.deg(v); }); return num(c); };
  run("Q5_text", text_degrees);
  run("Q6", [&] {
    std::vector<uint64_t> seen((n + 63) / 64, 0); int64_t c = 0;
    for (int32_t v : sample) walks(v, 2, any, [&](int32_t y) {
      uint64_t bit = uint64_t(1) << (y & 63);
      if (!(seen[y >> 6] & bit)) { seen[y >> 6] |= bit; c++; }
    });
    return num(c);
  });
  run("Q7", [&] {
    std::vector<int64_t> d(n); for (int64_t v = 0; v < n; v++) d[v] = in.deg(v);
    int64_t k = std::min<int64_t>(10, n);
    std::partial_sort(d.begin(), d.begin() + k, d.end(), std::greater<int64_t>());
    std::string r; for (int64_t i = 0; i < k; i++) r += (i ? ";" : "") + num(d[i]);
    return r;
  });
  run("Q8", [&] {
    std::map<std::string, int64_t> m; int64_t c[3] = {0, 0, 0};
    for (int64_t v = 0; v < n; v++) c[vlabel[v]] += w[v];
    for (int l = 0; l < 3; l++) m[kLabel[l]] = c[l];
    return by_key(m, num);
  });
  run("Q9", [&] {
    int64_t c = 0;
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) {
        int32_t y = out.adj[i];
        if (w[y] >= 5) for (int64_t j = out.begin(y); j < out.end(y); j++) c += w[out.adj[j]];
      }
    return num(c);
  });

  // Label-filtered hops and edge steps.
  run("S01", [&] { int64_t c = 0; for (uint8_t l : out.lab) c += l == 0; return num(c); });
  run("S02", [&] {
    int64_t c = 0; for (int64_t i = 0; i < int64_t(out.adj.size()); i++) c += out.lab[i] == 0 && w[out.adj[i]] > 5;
    return num(c);
  });
  run("S03", [&] { int64_t c = 0; for (uint8_t l : out.lab) c += l == 1; return num(c); });
  run("S04", [&] {
    int64_t c = 0; for (int64_t i = 0; i < int64_t(out.adj.size()); i++) if (out.lab[i] == 0) c += w[out.adj[i]];
    return num(c);
  });
  run("S05", [&] {
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++)
      for (int64_t i = in.begin(v); i < in.end(v); i++) c += in.lab[i] == 1 && vlabel[in.adj[i]] == 0;
    return num(c);
  });
  run("S06", [&] {
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) {
      for (int64_t i = out.begin(v); i < out.end(v); i++) c += out.lab[i] == 0 && vlabel[out.adj[i]] == 2;
      for (int64_t i = in.begin(v); i < in.end(v); i++) c += in.lab[i] == 0 && vlabel[in.adj[i]] == 2;
    }
    return num(c);
  });
  run("S07", [&] {
    int64_t c = 0;
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++)
        if (out.lab[i] == 0) {
          int32_t y = out.adj[i];
          for (int64_t j = out.begin(y); j < out.end(y); j++) if (out.lab[j] == 1) c += w[out.adj[j]];
        }
    return num(c);
  });

  // Repeat bodies.
  run("S08", [&] {  // distinct ends of three hops: one visited set per level
    std::vector<int32_t> level(sample.begin(), sample.end()), next;
    std::vector<uint8_t> seen(n);
    for (int hop = 0; hop < 3; hop++) {
      std::fill(seen.begin(), seen.end(), 0); next.clear();
      for (int32_t v : level)
        for (int64_t i = out.begin(v); i < out.end(v); i++)
          if (!seen[out.adj[i]]) { seen[out.adj[i]] = 1; next.push_back(out.adj[i]); }
      std::swap(level, next);
    }
    return num(level.size());
  });
  run("S09", [&] {
    int64_t c = 0; for (int32_t v : sample) walks(v, 3, [](uint8_t l) { return l == 0; }, [&](int32_t) { c++; });
    return num(c);
  });
  run("S10", [&] {  // repeat(out("e").has(w > 7)).until(label c): walks ending at the first c
    int64_t c = 0; std::vector<int32_t> stack;
    for (int32_t v : sample) {
      stack.assign(1, v);
      while (!stack.empty()) {
        int32_t at = stack.back(); stack.pop_back();
        for (int64_t i = out.begin(at); i < out.end(at); i++) {
          int32_t y = out.adj[i];
          if (out.lab[i] != 0 || w[y] <= 7) continue;
          if (vlabel[y] == 2) c++; else stack.push_back(y);
        }
      }
    }
    return num(c);
  });
  run("S11", [&] {  // emit after each of two f-hops
    int64_t c = 0;
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++)
        if (out.lab[i] == 1) {
          int32_t y = out.adj[i]; c += w[y];
          for (int64_t j = out.begin(y); j < out.end(y); j++) if (out.lab[j] == 1) c += w[out.adj[j]];
        }
    return num(c);
  });

  // Existence and negated filters: stop at the first match.
  auto has_out = [&](const Csr& c, int64_t v, auto pass) {
    for (int64_t i = c.begin(v); i < c.end(v); i++) if (pass(c.lab[i], c.adj[i])) return true;
    return false;
  };
  run("S12", [&] {
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) c += has_out(out, v, [&](uint8_t l, int32_t y) { return l == 0 && vlabel[y] == 2; });
    return num(c);
  });
  run("S13", [&] {
    int64_t c = 0; for (int64_t v = 0; v < n; v++) c += !has_out(in, v, [](uint8_t l, int32_t) { return l == 1; });
    return num(c);
  });
  run("S14", [&] {
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++)
      c += vlabel[v] == 1 && (has_out(out, v, [&](uint8_t l, int32_t y) { return l == 0 && w[y] == 9; }) ||
                              has_out(in, v, [&](uint8_t, int32_t y) { return vlabel[y] == 2; }));
    return num(c);
  });
  run("S15", [&] {
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++)
      c += has_out(out, v, [&](uint8_t l, int32_t y) { return l == 1 && vlabel[y] == 0; }) &&
           has_out(in, v, [&](uint8_t l, int32_t y) { return l == 0 && w[y] < 2; });
    return num(c);
  });

  // Order and limit by a child aggregate.
  run("S16", [&] {
    std::vector<int64_t> d;
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 2) d.push_back(in.deg(v));
    int64_t k = std::min<int64_t>(10, d.size());
    std::partial_sort(d.begin(), d.begin() + k, d.end(), std::greater<int64_t>());
    std::string r; for (int64_t i = 0; i < k; i++) r += (i ? ";" : "") + num(d[i]);
    return r;
  });

  run("S32", [&] {  // a stable sort: equal counts keep the scan's order
    std::vector<std::pair<int64_t, int64_t>> d;  // (out-degree over e, vertex)
    for (int64_t v = 0; v < n; v++) {
      if (vlabel[v] != 0) continue;
      int64_t k = 0;
      for (int64_t i = out.begin(v); i < out.end(v); i++) k += out.lab[i] == 0;
      d.push_back({k, v});
    }
    std::stable_sort(d.begin(), d.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::string r;
    for (size_t i = 0; i < std::min<size_t>(5, d.size()); i++) r += (i ? ";" : "") + num(w[d[i].second]);
    return r;
  });
  run("S33", [&] {  // a vertex without out-edges has no sum and drops out
    std::vector<int64_t> d;
    for (int32_t v : sample) {
      if (out.deg(v) == 0) continue;
      int64_t c = 0;
      for (int64_t i = out.begin(v); i < out.end(v); i++) c += w[out.adj[i]];
      d.push_back(c);
    }
    int64_t k = std::min<int64_t>(10, d.size());
    std::partial_sort(d.begin(), d.begin() + k, d.end(), std::greater<int64_t>());
    std::string r; for (int64_t i = 0; i < k; i++) r += (i ? ";" : "") + num(d[i]);
    return r;
  });

  // Group and group_count after hops.
  run("S17", [&] {
    int64_t c[3] = {0, 0, 0};
    for (int32_t v : sample) walks(v, 2, any, [&](int32_t y) { c[vlabel[y]]++; });
    std::map<std::string, int64_t> m;
    for (int l = 0; l < 3; l++) if (c[l]) m[kLabel[l]] = c[l];
    return by_key(m, num);
  });
  run("S18", [&] {
    int64_t c[30] = {};
    for (int64_t v = 0; v < n; v++)
      if (vlabel[v] == 1)
        for (int64_t i = out.begin(v); i < out.end(v); i++) if (out.lab[i] == 0) c[vlabel[out.adj[i]] * 10 + w[out.adj[i]]]++;
    std::map<std::string, int64_t> m;
    for (int k = 0; k < 30; k++) if (c[k]) m[std::string(1, char('a' + k / 10)) + char('0' + k % 10)] = c[k];
    return by_key(m, num);
  });
  run("S19", [&] {
    double c[3] = {0, 0, 0}; bool seen[3] = {false, false, false};
    for (int64_t i = 0; i < int64_t(out.adj.size()); i++)
      if (out.lab[i] == 1) { c[vlabel[out.adj[i]]] += x[out.adj[i]]; seen[vlabel[out.adj[i]]] = true; }
    std::map<std::string, double> m;
    for (int l = 0; l < 3; l++) if (seen[l]) m[kLabel[l]] = c[l];
    return by_key(m, fixed);
  });

  // Path tracking.
  run("S20", [&] { int64_t c = 0; for (int32_t v : sample) walks(v, 2, any, [&](int32_t) { c += 3; }); return num(c); });
  run("S21", [&] {  // both("e") twice, the walk's three vertices distinct
    int64_t c = 0;
    auto each_e = [&](int32_t v, auto fn) {
      for (int64_t i = out.begin(v); i < out.end(v); i++) if (out.lab[i] == 0) fn(out.adj[i]);
      for (int64_t i = in.begin(v); i < in.end(v); i++) if (in.lab[i] == 0) fn(in.adj[i]);
    };
    for (int32_t v : sample) each_e(v, [&](int32_t y) { each_e(y, [&](int32_t z) { c += z != v && z != y; }); });
    return num(c);
  });
  run("S22", [&] {  // out().out("e").out("f"), the walk's four vertices distinct
    int64_t c = 0;
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) {
        int32_t a = out.adj[i];
        for (int64_t j = out.begin(a); j < out.end(a); j++) {
          if (out.lab[j] != 0) continue;
          int32_t b = out.adj[j];
          if (b == v) continue;
          for (int64_t k = out.begin(b); k < out.end(b); k++) {
            int32_t d = out.adj[k];
            c += out.lab[k] == 1 && d != v && d != a;
          }
        }
      }
    return num(c);
  });
  run("S23", [&] {
    int64_t c = 0; for (int32_t v : sample) walks(v, 2, any, [&](int32_t y) { c += y != v; });
    return num(c);
  });
  run("S24", [&] {  // two hops and back to the start
    int64_t c = 0;
    for (int32_t v : sample)
      walks(v, 2, any, [&](int32_t y) { c += has_out(out, y, [&](uint8_t, int32_t z) { return z == v; }); });
    return num(c);
  });

  // Results to Python: the loop computes the same summary the driver makes of the list.
  auto first_of_label = [&](uint8_t l, int64_t limit, auto fn) {
    int64_t k = 0;
    for (int64_t v = 0; v < n && k < limit; v++) if (vlabel[v] == l) { fn(v); k++; }
    return k;
  };
  run("S25", [&] {
    int64_t sw = 0; double sx = 0; int64_t k = first_of_label(2, 10000, [&](int64_t v) { sw += w[v]; sx += x[v]; });
    return num(k) + "," + num(sw) + "," + fixed(sx);
  });
  run("S26", [&] {
    int64_t sum = 0; int64_t k = first_of_label(1, 10000, [&](int64_t v) { sum += v + w[v]; });
    return num(k) + "," + num(sum);
  });
  run("S34", [&] {  // whole vertices: the same maps as element_map()
    int64_t sum = 0; int64_t k = first_of_label(2, 10000, [&](int64_t v) { sum += v + w[v]; });
    return num(k) + "," + num(sum);
  });
  run("S27", [&] {
    int64_t k = 0, sum = 0;
    for (int32_t v : sample) for (int64_t i = out.begin(v); i < out.end(v); i++) { k++; sum += out.adj[i]; }
    return num(k) + "," + num(sum);
  });
  run("S28", [&] {
    int64_t k = 0, sum = 0;
    for (int64_t v = 0; v < std::min<int64_t>(n, 50000); v++) { k++; sum += s[v][0] + s[v][1]; }
    return num(k) + "," + num(sum);
  });

  // Mixed property kinds.
  run("S29", [&] {
    double c = 0;
    for (int64_t v = 0; v < n; v++) if (s[v] == "a1" || s[v] == "b2" || s[v] == "c3") c += x[v];
    return fixed(c);
  });
  run("S30", [&] {
    int64_t c = 0; for (int64_t v = 0; v < n; v++) c += x[v] >= 1.0 && x[v] < 3.0 && vlabel[v] == 1;
    return num(c);
  });
  run("S31", [&] {
    int64_t c = 0;
    for (int64_t i = 0; i < int64_t(out.adj.size()); i++) c += out.lab[i] == 0 && x[out.adj[i]] > 3.5;
    return num(c);
  });

  // Branching, filtering and ordering steps. A vertex's edges are walked from the newest,
  // the end of its range here, as the engine walks them.
  auto count_lab = [&](const Csr& c, int64_t v, uint8_t l) {
    int64_t k = 0; for (int64_t i = c.begin(v); i < c.end(v); i++) k += c.lab[i] == l;
    return k;
  };
  run("S35", [&] {
    int64_t c = 0; for (int64_t v = 0; v < n; v++) c += count_lab(out, v, 0) + count_lab(in, v, 1);
    return num(c);
  });
  run("S36", [&] {  // the first branch that yields anything: f-edges to c, else the e-edges
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) {
      if (vlabel[v] != 0) continue;
      int64_t k = 0;
      for (int64_t i = out.begin(v); i < out.end(v); i++) k += out.lab[i] == 1 && vlabel[out.adj[i]] == 2;
      c += k ? k : count_lab(out, v, 0);
    }
    return num(c);
  });
  run("S37", [&] {
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) {
      const Csr& side = vlabel[v] == 0 ? out : in;
      for (int64_t i = side.begin(v); i < side.end(v); i++) if (side.lab[i] == 0) c += w[side.adj[i]];
    }
    return num(c);
  });
  run("S38", [&] {  // the vertex itself when the branch yields nothing
    int64_t c = 0;
    for (int32_t v : sample) {
      int64_t k = 0, sum = 0;
      for (int64_t i = out.begin(v); i < out.end(v); i++)
        if (out.lab[i] == 1 && w[out.adj[i]] > 8) { k++; sum += w[out.adj[i]]; }
      c += k ? sum : w[v];
    }
    return num(c);
  });
  run("S39", [&] {  // the two newest out-edges of each vertex
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++)
      for (int64_t i = out.end(v) - 1; i >= std::max(out.begin(v), out.end(v) - 2); i--) c += w[out.adj[i]];
    return num(c);
  });
  run("S40", [&] {  // the out-neighbour with the largest w, none for a vertex without out-edges
    double c = 0;
    for (int32_t v : sample) {
      int best = -1;
      for (int64_t i = out.begin(v); i < out.end(v); i++) best = std::max<int>(best, w[out.adj[i]]);
      if (best >= 0) c += best * 0.5;
    }
    return fixed(c);
  });
  run("S41", [&] {  // a stable sort: equal x keep the scan's order
    std::vector<std::pair<double, int64_t>> d;
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 1) d.push_back({x[v], v});
    size_t k = std::min<size_t>(10, d.size());
    std::partial_sort(d.begin(), d.begin() + k, d.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first || (a.first == b.first && a.second < b.second); });
    std::string r; for (size_t i = 0; i < k; i++) r += (i ? ";" : "") + num(d[i].second);
    return r;
  });
  run("S42", [&] {  // the e-edges from 100,000 to 100,010 in walk order
    std::string r; int64_t k = 0;
    for (int64_t v = 0; v < n && k < 100010; v++)
      for (int64_t i = out.end(v) - 1; i >= out.begin(v) && k < 100010; i--)
        if (out.lab[i] == 0) { if (k >= 100000) r += (k > 100000 ? ";" : "") + num(w[out.adj[i]]); k++; }
    return r;
  });
  run("S43", [&] {
    int64_t c = 0; for (int64_t v = 0; v < n; v++) c += vlabel[v] == 1 && count_lab(in, v, 0) > 12;
    return num(c);
  });
  run("S44", [&] {  // one end per distinct s, which fixes its w
    bool seen[30] = {}; int64_t c = 0;
    for (int32_t v : sample) walks(v, 2, any, [&](int32_t y) {
      int k = vlabel[y] * 10 + w[y];
      if (!seen[k]) { seen[k] = true; c += w[y]; }
    });
    return num(c);
  });
  run("S45", [&] {
    std::vector<uint64_t> seen((n + 63) / 64, 0); int64_t c = 0;
    auto each = [&](int32_t v, auto fn) {
      for (int64_t i = out.begin(v); i < out.end(v); i++) fn(out.adj[i]);
      for (int64_t i = in.begin(v); i < in.end(v); i++) fn(in.adj[i]);
    };
    for (int32_t v : sample) each(v, [&](int32_t y) { each(y, [&](int32_t z) {
      uint64_t bit = uint64_t(1) << (z & 63);
      if (!(seen[z >> 6] & bit)) { seen[z >> 6] |= bit; c++; }
    }); });
    return num(c);
  });
  run("S46", [&] {
    std::vector<uint64_t> seen((n + 63) / 64, 0); int64_t c = 0;
    for (int64_t v = 0; v < n; v++) {
      if (vlabel[v] != 0) continue;
      for (int64_t i = out.begin(v); i < out.end(v); i++) {
        int32_t z = out.adj[i]; uint64_t bit = uint64_t(1) << (z & 63);
        if (out.lab[i] == 1 && !(seen[z >> 6] & bit)) { seen[z >> 6] |= bit; c++; }
      }
    }
    return num(c);
  });
  run("S47", [&] {
    double c = 0; for (int64_t v = 0; v < n; v++) if (vlabel[v] == 2) { c += w[v]; c += x[v]; }
    return fixed(c);
  });
  run("S48", [&] {
    int64_t c = 0; for (uint8_t k : w) c += k == 2 || k == 4 || k == 6;
    return num(c);
  });
  run("S49", [&] {
    int64_t c = 0;
    for (int32_t v : sample) for (int64_t i = out.begin(v); i < out.end(v); i++) c += w[v] > w[out.adj[i]];
    return num(c);
  });

  // Projection, aggregation, paths and loops (S50-S64). Each walk of two hops from the sample is
  // v -> y -> z; `two_hops` calls fn(v, y, z) for each.
  auto two_hops = [&](auto fn) {
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) {
        int32_t y = out.adj[i];
        for (int64_t j = out.begin(y); j < out.end(y); j++) fn(v, y, out.adj[j]);
      }
  };
  run("S50", [&] {  // the projected out-degree of each neighbour
    int64_t c = 0;
    for (int32_t v : sample) for (int64_t i = out.begin(v); i < out.end(v); i++) c += out.deg(out.adj[i]);
    return num(c);
  });
  run("S51", [&] {
    int64_t c[3] = {0, 0, 0};
    two_hops([&](int32_t, int32_t, int32_t z) { c[vlabel[z]]++; });
    std::map<std::string, int64_t> m;
    for (int l = 0; l < 3; l++) if (c[l]) m[kLabel[l]] = c[l];
    return by_key(m, num);
  });
  run("S52", [&] {  // mean w of the f-edges' ends per label
    int64_t sum[3] = {0, 0, 0}, k[3] = {0, 0, 0};
    for (int64_t i = 0; i < int64_t(out.adj.size()); i++)
      if (out.lab[i] == 1) { sum[vlabel[out.adj[i]]] += w[out.adj[i]]; k[vlabel[out.adj[i]]]++; }
    std::map<std::string, double> m;
    for (int l = 0; l < 3; l++) if (k[l]) m[kLabel[l]] = double(sum[l]) / double(k[l]);
    return by_key(m, fixed);
  });
  run("S53", [&] { int64_t c = 0; two_hops([&](int32_t, int32_t, int32_t z) { c += w[z]; }); return num(c); });
  run("S54", [&] {
    double c = 0; int64_t k = 0;
    two_hops([&](int32_t, int32_t, int32_t z) { c += x[z]; k++; });
    return fixed(c / double(k));
  });
  run("S55", [&] {
    double c = 0; two_hops([&](int32_t, int32_t, int32_t z) { c += double(w[z]) * 2 + 1; });
    return fixed(c);
  });
  run("S56", [&] { int64_t c = 0; two_hops([&](int32_t v, int32_t, int32_t z) { c += w[v] > w[z]; }); return num(c); });
  run("S57", [&] { int64_t c = 0; two_hops([&](int32_t v, int32_t, int32_t) { c += w[v]; }); return num(c); });
  run("S58", [&] {
    int64_t c = 0; two_hops([&](int32_t v, int32_t y, int32_t z) { c += w[v] + w[y] + w[z]; });
    return num(c);
  });
  run("S59", [&] {  // both("e") twice, some vertex of the walk repeated
    int64_t c = 0;
    auto each_e = [&](int32_t v, auto fn) {
      for (int64_t i = out.begin(v); i < out.end(v); i++) if (out.lab[i] == 0) fn(out.adj[i]);
      for (int64_t i = in.begin(v); i < in.end(v); i++) if (in.lab[i] == 0) fn(in.adj[i]);
    };
    for (int32_t v : sample)
      each_e(v, [&](int32_t y) { each_e(y, [&](int32_t z) { c += y == v || z == v || z == y; }); });
    return num(c);
  });
  run("S60", [&] {  // the sack sums the w of the two ends passed
    int64_t c = 0; two_hops([&](int32_t, int32_t y, int32_t z) { c += w[y] + w[z]; });
    return num(c);
  });
  run("S61", [&] {
    int64_t c = 0; for (int32_t v : sample) walks(v, 3, [](uint8_t l) { return l == 0; }, [&](int32_t y) { c += w[y]; });
    return num(c);
  });
  run("S62", [&] {  // emit() first: the start, the ends of one f-hop and of two
    int64_t c = 0;
    for (int32_t v : sample) {
      c += w[v];
      for (int64_t i = out.begin(v); i < out.end(v); i++)
        if (out.lab[i] == 1) {
          int32_t y = out.adj[i]; c += w[y];
          for (int64_t j = out.begin(y); j < out.end(y); j++) if (out.lab[j] == 1) c += w[out.adj[j]];
        }
    }
    return num(c);
  });
  run("S63", [&] {
    int64_t sw = 0, chars = 0;
    int64_t k = first_of_label(0, 10000, [&](int64_t v) { sw += w[v]; for (char ch : s[v]) chars += ch; });
    return num(k) + "," + num(sw) + "," + num(chars);
  });
  run("S64", [&] {
    double c = 0;
    for (int32_t v : sample) for (int64_t i = out.begin(v); i < out.end(v); i++) c += x[out.adj[i]];
    return fixed(c);
  });

  // Keys by label and by property over walks and edges (S65-S69).
  run("S65", [&] {  // the distinct labels of the walks' ends
    bool seen[3] = {}; int64_t c = 0;
    two_hops([&](int32_t, int32_t, int32_t z) { if (!seen[vlabel[z]]) { seen[vlabel[z]] = true; c++; } });
    return num(c);
  });
  run("S66", [&] {  // the distinct labels of the out-edges of the sample's neighbours
    bool seen[2] = {}; int64_t c = 0;
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) {
        int32_t y = out.adj[i];
        for (int64_t j = out.begin(y); j < out.end(y); j++) if (!seen[out.lab[j]]) { seen[out.lab[j]] = true; c++; }
      }
    return num(c);
  });
  run("S67", [&] {  // the greatest label of those edges
    int best = -1;
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) {
        int32_t y = out.adj[i];
        for (int64_t j = out.begin(y); j < out.end(y); j++) best = std::max<int>(best, out.lab[j]);
      }
    return best < 0 ? std::string() : std::string(1, char('e' + best));
  });
  run("S68", [&] {  // the ten greatest x of the walks' ends (x = w / 2 fixes w)
    std::vector<double> d;
    two_hops([&](int32_t, int32_t, int32_t z) { d.push_back(x[z]); });
    size_t k = std::min<size_t>(10, d.size());
    std::partial_sort(d.begin(), d.begin() + k, d.end(), std::greater<double>());
    int64_t c = 0; for (size_t i = 0; i < k; i++) c += int64_t(d[i] * 2);
    return num(c);
  });
  run("S69", [&] {
    int64_t c[30] = {};
    two_hops([&](int32_t, int32_t, int32_t z) { c[vlabel[z] * 10 + w[z]]++; });
    std::map<std::string, int64_t> m;
    for (int k = 0; k < 30; k++) if (c[k]) m[std::string(1, char('a' + k / 10)) + char('0' + k % 10)] = c[k];
    return by_key(m, num);
  });

  // Shapes of the fourth round (S70-S89): text and existence filters, edge scans, slices from
  // either end, side effects, several labels at once, a bounded search, two sort keys, local folds
  // and fallbacks. `two_hops` and `walks` are the helpers above.
  auto mark_set = [&](auto fill) {  // a visited bit per vertex
    std::vector<uint64_t> bits((n + 63) / 64, 0);
    fill([&](int32_t y) { bits[y >> 6] |= uint64_t(1) << (y & 63); });
    return bits;
  };
  auto marked = [](const std::vector<uint64_t>& bits, int32_t y) { return (bits[y >> 6] >> (y & 63)) & 1; };
  run("S70", [&] {
    int64_t c = 0; for (int64_t v = 0; v < n; v++) if (s[v].find('7') != std::string::npos) c += w[v];
    return num(c);
  });
  run("S71", [&] {
    int64_t c = 0;
    for (int64_t i = 0; i < int64_t(out.adj.size()); i++) c += out.lab[i] == 0 && s[out.adj[i]].back() == '3';
    return num(c);
  });
  run("S72", [&] {
    int64_t c = 0; for (int64_t v = 0; v < n; v++) c += w[v] > 4 && vlabel[v] == 2;
    return num(c);
  });
  run("S73", [&] {  // every vertex has x and none has "missing": the f-edges
    int64_t c = 0; for (uint8_t l : out.lab) c += l == 1;
    return num(c);
  });
  run("S74", [&] {  // s is a label and a digit
    bool seen[3][10] = {}; int64_t c = 0;
    for (int64_t v = 0; v < n; v++) {
      bool& k = seen[s[v][0] - 'a'][s[v][1] - '0'];
      if (!k) { k = true; c++; }
    }
    return num(c);
  });
  run("S75", [&] { int64_t c = 0; for (uint8_t l : elab) c += l == 1; return num(c); });
  run("S76", [&] {
    int64_t c[2] = {0, 0}; for (uint8_t l : elab) c[l]++;
    std::map<std::string, int64_t> m;
    for (int l = 0; l < 2; l++) if (c[l]) m[std::string(1, char('e' + l))] = c[l];
    return by_key(m, num);
  });
  run("S77", [&] {  // the other end of each edge at the sample, both ways
    int64_t c = 0;
    for (int32_t v : sample) {
      for (int64_t i = out.begin(v); i < out.end(v); i++) c += w[out.adj[i]];
      for (int64_t i = in.begin(v); i < in.end(v); i++) c += w[in.adj[i]];
    }
    return num(c);
  });
  run("S78", [&] {  // the last 1,000 c vertices in id order
    int64_t c = 0, k = 0;
    for (int64_t v = n - 1; v >= 0 && k < 1000; v--) if (vlabel[v] == 2) { c += w[v]; k++; }
    return num(c);
  });
  run("S79", [&] {  // the a vertices after the first 40,000
    int64_t c = 0, k = 0;
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 0 && k++ >= 40000) c += w[v];
    return num(c);
  });
  run("S80", [&] {  // walks of two hops ending at one of the sample's out-neighbours
    auto first = mark_set([&](auto mark) {
      for (int32_t v : sample) for (int64_t i = out.begin(v); i < out.end(v); i++) mark(out.adj[i]);
    });
    int64_t c = 0; two_hops([&](int32_t, int32_t, int32_t z) { c += marked(first, z); });
    return num(c);
  });
  run("S81", [&] { int64_t c = 0; for (int32_t v : sample) c += out.deg(v); return num(c); });
  run("S81_text", text_degrees);
  run("S82", [&] {
    int64_t c = 0; two_hops([&](int32_t v, int32_t y, int32_t z) { c += w[v] + w[y] + w[z]; });
    return num(c);
  });
  run("S83", [&] {  // walks of up to three hops stopped at the first sample vertex; the lengths of those that reach one
    auto in_sample = mark_set([&](auto mark) { for (int32_t v : sample) mark(v); });
    int64_t c = 0;
    for (int32_t v : sample) {
      std::vector<std::pair<int32_t, int>> stack{{v, 0}};
      while (!stack.empty()) {
        auto [at, hops] = stack.back(); stack.pop_back();
        for (int64_t i = out.begin(at); i < out.end(at); i++) {
          int32_t y = out.adj[i];
          if (marked(in_sample, y)) c += hops + 2;
          else if (hops + 1 < 3) stack.push_back({y, hops + 1});
        }
      }
    }
    return num(c);
  });
  run("S84", [&] {  // the ends sorted by w, then by label downwards; each s once in that order
    std::vector<std::pair<int, int>> d;
    two_hops([&](int32_t, int32_t, int32_t z) { d.push_back({w[z], -int(vlabel[z])}); });
    std::sort(d.begin(), d.end());
    d.erase(std::unique(d.begin(), d.end()), d.end());
    std::string r;
    for (auto [wz, l] : d) r += (r.empty() ? "" : ";") + std::string(1, char('a' - l)) + char('0' + wz);
    return r;
  });
  run("S85", [&] { int64_t c = 0; two_hops([&](int32_t, int32_t, int32_t z) { c += w[z]; }); return num(c); });
  run("S86", [&] {  // out-degrees of the b vertices summed per s
    int64_t c[10] = {}; bool seen[10] = {};
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 1) { c[w[v]] += out.deg(v); seen[w[v]] = true; }
    std::map<std::string, int64_t> m;
    for (int k = 0; k < 10; k++) if (seen[k]) m[std::string("b") + char('0' + k)] = c[k];
    return by_key(m, num);
  });
  run("S87", [&] {  // the starts and the ends of one and two e-hops, each once
    std::vector<uint64_t> seen((n + 63) / 64, 0); int64_t c = 0;
    auto see = [&](int32_t y) {
      uint64_t bit = uint64_t(1) << (y & 63);
      if (!(seen[y >> 6] & bit)) { seen[y >> 6] |= bit; c++; }
    };
    for (int32_t v : sample) {
      see(v);
      for (int64_t i = out.begin(v); i < out.end(v); i++)
        if (out.lab[i] == 0) {
          int32_t y = out.adj[i]; see(y);
          for (int64_t j = out.begin(y); j < out.end(y); j++) if (out.lab[j] == 0) see(out.adj[j]);
        }
    }
    return num(c);
  });
  run("S88", [&] {  // distinct ends of two hops that are not among the sample's out-neighbours
    auto first = mark_set([&](auto mark) {
      for (int32_t v : sample) for (int64_t i = out.begin(v); i < out.end(v); i++) mark(out.adj[i]);
    });
    std::vector<uint64_t> seen((n + 63) / 64, 0); int64_t c = 0;
    two_hops([&](int32_t, int32_t, int32_t z) {
      uint64_t bit = uint64_t(1) << (z & 63);
      if (!marked(first, z) && !(seen[z >> 6] & bit)) { seen[z >> 6] |= bit; c++; }
    });
    return num(c);
  });
  run("S89", [&] {  // the w of the f-neighbours, 0 for a vertex without one
    int64_t c = 0;
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) if (out.lab[i] == 1) c += w[out.adj[i]];
    return num(c);
  });

  // The fifth round (S90-S109): scripts over small traversals and result lists, saved queries,
  // policies and options (the loops of the plain queries they wrap), writes that leave the graph
  // as it was, and results that are paths or projections.
  auto sample_degrees = [&] { int64_t c = 0; for (int32_t v : sample) c += out.deg(v); return num(c); };
  for (const char* q : {"S90", "S95", "S96", "S97", "S99", "S100"}) run(q, sample_degrees);
  // The same with the ids read from their text (S96's list of id texts as well), one at a time.
  for (const char* q : {"S90_text", "S95_text", "S96_text", "S97_text", "S99_text", "S100_text"}) run(q, text_degrees);
  auto first_two_hop_end = [&](const std::vector<int32_t>& starts) {
    for (int32_t v : starts)
      for (int64_t i = out.end(v) - 1; i >= out.begin(v); i--) {
        int32_t y = out.adj[i];
        if (out.deg(y) > 0) return num(out.adj[out.end(y) - 1]);
      }
    return std::string();
  };
  // the first end of the first two-hop walk, each list read newest edge first
  run("S91", [&] { return first_two_hop_end(sample); });
  run("S91_text", [&] { return first_two_hop_end(text_sample()); });
  auto two_hop_counts = [&] { int64_t c = 0; for (int32_t y : out.adj) c += out.deg(y); return num(c); };
  for (const char* q : {"S98", "S101"}) run(q, two_hop_counts);
  run("S92", [&] { int64_t c = 0; two_hops([&](int32_t, int32_t, int32_t z) { c += w[z] * 2 + 1; }); return num(c); });
  run("S93", [&] {  // counts by s built in a map as the script does
    std::map<std::string, int64_t> m;
    two_hops([&](int32_t, int32_t, int32_t z) { m[s[z]]++; });
    return by_key(m, num);
  });
  run("S94", [&] {  // the sum of the 1000 greatest x of the walks' ends, after a whole sort
    std::vector<double> d;
    two_hops([&](int32_t, int32_t, int32_t z) { d.push_back(x[z]); });
    std::sort(d.begin(), d.end());
    double c = 0; for (size_t i = d.size() - 1000; i < d.size(); i++) c += d[i];
    return fixed(c);
  });
  run("S102", [&] {
    std::vector<uint64_t> seen((n + 63) / 64, 0); int64_t c = 0;
    two_hops([&](int32_t, int32_t, int32_t z) {
      uint64_t bit = uint64_t(1) << (z & 63);
      if (!(seen[z >> 6] & bit)) { seen[z >> 6] |= bit; c++; }
    });
    return num(c);
  });
  std::vector<int8_t> w2(n, -1), w3(n, -1);  // a written property: -1 where absent
  run("S103", [&] { int64_t c = 0; for (int64_t v = 0; v < n; v++) if (vlabel[v] == 0) { w2[v] = 1; c++; } return num(c); });
  run("S104", [&] {  // edges added back to each start, then every edge of the new label found and removed
    std::vector<std::pair<int32_t, int32_t>> added; std::vector<uint8_t> added_lab;
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) { added.push_back({out.adj[i], v}); added_lab.push_back(2); }
    int64_t dropped = 0;
    for (uint8_t l : out.lab) dropped += l == 2;
    for (uint8_t l : added_lab) dropped += l == 2;
    added.clear();
    return num(dropped);
  });
  // w3 = 3 written to each one-hop walk's end, then dropped again (S280 writes it from a child)
  const auto w3_written_and_dropped = [&] {
    int64_t c = 0;
    for (int32_t v : sample) for (int64_t i = out.begin(v); i < out.end(v); i++) { w3[out.adj[i]] = 3; c++; }
    for (int32_t v : sample) for (int64_t i = out.begin(v); i < out.end(v); i++) w3[out.adj[i]] = -1;
    return num(c);
  };
  run("S105", w3_written_and_dropped);
  run("S106", [&] {  // the count and one change per write (with the value before, if any), all undone
    int64_t c = 0; std::vector<std::pair<int32_t, int8_t>> changes;
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) {
        int32_t y = out.adj[i]; changes.push_back({y, w3[y]}); w3[y] = 3; c++;
      }
    int64_t befores = 0, ids = 0;
    for (auto [y, before] : changes) { befores += before != -1; ids += y; }
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) w3[it->first] = it->second;
    return num(c) + "," + num(int64_t(changes.size())) + "," + num(befores) + "," + num(ids);
  });
  run("S107", [&] {
    int64_t k = 0, sw = 0; two_hops([&](int32_t v, int32_t y, int32_t z) { k++; sw += w[v] + w[y] + w[z]; });
    return num(k) + "," + num(3 * k) + "," + num(sw);
  });
  run("S108", [&] {
    int64_t k = 0, sw = 0, sd = 0;
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) { k++; sw += w[out.adj[i]]; sd += out.deg(out.adj[i]); }
    return num(k) + "," + num(sw) + "," + num(sd);
  });
  run("S109", [&] {
    int64_t k = 0, sa = 0, sb = 0;
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) { k++; sa += w[v]; sb += w[out.adj[i]]; }
    return num(k) + "," + num(sa) + "," + num(sb);
  });
  // The first end of a two-hop walk: the second hop goes from the first vertex the first hop
  // reaches that has an out-edge, its edges in walk order (the run merges the first hop's ends).
  const auto first_two_hop = [&] {
    for (int64_t v = 0; v < n; v++)
      for (int64_t i = out.end(v) - 1; i >= out.begin(v); i--) {
        const int32_t x = out.adj[i];
        if (out.end(x) > out.begin(x)) return num(w[out.adj[out.end(x) - 1]]);
      }
    return std::string();
  };
  run("S110", first_two_hop);
  run("S111", first_two_hop);

  // Neighbours of the measured folds (S132-S136): a filter after one walk against the other
  // array and over floats, a filter of a list after a walk back, and the distinct values of a
  // key after a sort by another.
  run("S132", [&] { int64_t c = 0; for (int32_t y : in.adj) c += w[y] < 3; return num(c); });
  run("S133", [&] { int64_t c = 0; for (int32_t y : out.adj) c += x[y] > 2.5; return num(c); });
  run("S134", [&] {
    int64_t c = 0;
    for (int32_t y : in.adj) c += w[y] == 2 || w[y] == 4 || w[y] == 6;
    return num(c);
  });
  run("S135", [&] {  // walks out and back that end at one of the sample's out-neighbours
    auto first = mark_set([&](auto mark) {
      for (int32_t v : sample) for (int64_t i = out.begin(v); i < out.end(v); i++) mark(out.adj[i]);
    });
    int64_t c = 0;
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) {
        int32_t y = out.adj[i];
        for (int64_t j = in.begin(y); j < in.end(y); j++) c += marked(first, in.adj[j]);
      }
    return num(c);
  });
  run("S136", [&] {  // each w once, in the order of x downwards (ties keep the walk order)
    std::vector<std::pair<double, int>> d;
    two_hops([&](int32_t, int32_t, int32_t z) { d.push_back({-x[z], w[z]}); });
    std::stable_sort(d.begin(), d.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    bool seen[64] = {}; std::string r;
    for (auto [nx, wz] : d) if (!seen[wz]) { seen[wz] = true; r += (r.empty() ? "" : ";") + num(wz); }
    return r;
  });
  run("S149", [&] {  // the distinct s (label and w) among the ends of two hops
    bool seen[30] = {}; int64_t c = 0;
    for (int32_t v : sample) walks(v, 2, any, [&](int32_t y) {
      int k = vlabel[y] * 10 + w[y];
      if (!seen[k]) { seen[k] = true; c++; }
    });
    return num(c);
  });
  run("S150", [&] {  // vertices with an out-neighbour whose w is 3 or 5
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++)
      for (int64_t i = out.end(v) - 1; i >= out.begin(v); i--)
        if (w[out.adj[i]] == 3 || w[out.adj[i]] == 5) { c++; break; }
    return num(c);
  });

  // Ordinary shapes beside the measured ones (S153-S170): edge steps both ways and by several
  // labels, repeat with a filtered emit and a compound until, existence filters combined and
  // counted, order by a child count with a second key, groups after hops, simple paths, element
  // maps of chosen keys, texts compared, floats with a missing key, a mean and folded lists.
  run("S153", [&] {  // each f-edge met from both of its ends
    int64_t c = 0; for (uint8_t l : out.lab) c += l == 1; for (uint8_t l : in.lab) c += l == 1;
    return num(c);
  });
  run("S154", [&] {
    int64_t c = 0;
    for (int32_t v : sample)
      for (int64_t i = in.begin(v); i < in.end(v); i++) if (in.lab[i] == 0 && x[in.adj[i]] < 1.5) c += w[in.adj[i]];
    return num(c);
  });
  run("S155", [&] {  // every edge is e or f
    int64_t c = 0; for (int32_t y : out.adj) c += vlabel[y] == 1;
    return num(c);
  });
  run("S156", [&] {  // the a ends of the first two hops emitted on the way, every end of the third
    int64_t c = 0;
    for (int32_t v : sample) {
      std::vector<std::pair<int32_t, int>> stack{{v, 0}};
      while (!stack.empty()) {
        auto [at, hops] = stack.back(); stack.pop_back();
        for (int64_t i = out.begin(at); i < out.end(at); i++) {
          int32_t y = out.adj[i];
          if (w[y] >= 8) continue;
          if (hops + 1 == 3) { c++; continue; }
          c += vlabel[y] == 0;
          stack.push_back({y, hops + 1});
        }
      }
    }
    return num(c);
  });
  run("S157", [&] {  // walks back along e-edges stopped at the first c, or after three hops
    double c = 0;
    for (int32_t v : sample) {
      std::vector<std::pair<int32_t, int>> stack{{v, 0}};
      while (!stack.empty()) {
        auto [at, hops] = stack.back(); stack.pop_back();
        for (int64_t i = in.begin(at); i < in.end(at); i++) {
          if (in.lab[i] != 0) continue;
          int32_t y = in.adj[i];
          if (vlabel[y] == 2 || hops + 1 == 3) c += x[y]; else stack.push_back({y, hops + 1});
        }
      }
    }
    return fixed(c);
  });
  run("S158", [&] { int64_t c = 0; for (int64_t v = 0; v < n; v++) c += count_lab(out, v, 0) > 6; return num(c); });
  run("S159", [&] {
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++)
      if (vlabel[v] == 2 && (has_out(out, v, [&](uint8_t l, int32_t y) { return l == 1 && w[y] == 0; }) ||
                             !has_out(in, v, [](uint8_t l, int32_t) { return l == 0; })))
        c += w[v];
    return num(c);
  });
  run("S160", [&] {
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++)
      c += vlabel[v] == 0 && !(has_out(out, v, [&](uint8_t l, int32_t y) { return l == 1 && vlabel[y] == 1; }) &&
                               has_out(in, v, [&](uint8_t, int32_t y) { return w[y] == 9; }));
    return num(c);
  });
  run("S161", [&] {  // by in-f-degree downwards, then w upwards; x follows from w
    std::vector<std::pair<int64_t, int>> d;
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 1) d.push_back({-count_lab(in, v, 1), w[v]});
    size_t k = std::min<size_t>(10, d.size());
    std::partial_sort(d.begin(), d.begin() + k, d.end());
    std::string r; for (size_t i = 0; i < k; i++) r += (i ? ";" : "") + fixed(d[i].second * 0.5);
    return r;
  });
  run("S162", [&] {  // x summed per s of the ends
    double c[30] = {}; bool seen[30] = {};
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++)
        if (out.lab[i] == 0) {
          int32_t y = out.adj[i];
          for (int64_t j = in.begin(y); j < in.end(y); j++)
            if (in.lab[j] == 1) {
              int32_t z = in.adj[j], k = vlabel[z] * 10 + w[z];
              c[k] += x[z]; seen[k] = true;
            }
        }
    std::map<std::string, double> m;
    for (int k = 0; k < 30; k++) if (seen[k]) m[std::string(1, char('a' + k / 10)) + char('0' + k % 10)] = c[k];
    return by_key(m, fixed);
  });
  run("S163", [&] {  // per label of the ends, the in-e-edges of all of them together (hubs recur: count once)
    std::vector<int32_t> in_e(n);
    for (int64_t v = 0; v < n; v++) in_e[v] = int32_t(count_lab(in, v, 0));
    int64_t c[3] = {0, 0, 0}; bool seen[3] = {false, false, false};
    for (int64_t v = 0; v < n; v++)
      if (vlabel[v] == 2)
        for (int64_t i = out.begin(v); i < out.end(v); i++)
          if (out.lab[i] == 1) { int32_t y = out.adj[i]; c[vlabel[y]] += in_e[y]; seen[vlabel[y]] = true; }
    std::map<std::string, int64_t> m;
    for (int l = 0; l < 3; l++) if (seen[l]) m[kLabel[l]] = c[l];
    return by_key(m, num);
  });
  run("S164", [&] {  // out and back in, the three vertices distinct
    int64_t c = 0;
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) {
        int32_t y = out.adj[i];
        if (y == v) continue;
        for (int64_t j = in.begin(y); j < in.end(y); j++) c += in.adj[j] != v && in.adj[j] != y;
      }
    return num(c);
  });
  run("S165", [&] {  // three e-hops through four distinct vertices
    int64_t c = 0;
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) {
        int32_t a = out.adj[i];
        if (out.lab[i] != 0 || a == v) continue;
        for (int64_t j = out.begin(a); j < out.end(a); j++) {
          int32_t b = out.adj[j];
          if (out.lab[j] != 0 || b == v || b == a) continue;
          for (int64_t k = out.begin(b); k < out.end(b); k++) {
            int32_t d = out.adj[k];
            c += out.lab[k] == 0 && d != v && d != a && d != b;
          }
        }
      }
    return num(c);
  });
  run("S166", [&] {
    int64_t k = 0, sum = 0;
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) { k++; sum += out.adj[i] + w[out.adj[i]]; }
    return num(k) + "," + num(sum);
  });
  run("S167", [&] {  // the labels a and b sort before c
    double c = 0; for (int64_t v = 0; v < n; v++) if (s[v] >= "c5") c += x[v];
    return fixed(c);
  });
  run("S168", [&] {  // no vertex has "missing"
    double c = 0; two_hops([&](int32_t, int32_t, int32_t z) { c += x[z] + w[z]; });
    return fixed(c);
  });
  run("S169", [&] {
    int64_t sum = 0, k = 0;
    for (int64_t v = 0; v < n; v++)
      if (vlabel[v] == 1)
        for (int64_t i = in.begin(v); i < in.end(v); i++) if (in.lab[i] == 1) { sum += w[in.adj[i]]; k++; }
    return fixed(double(sum) / double(k));
  });
  run("S170", [&] {  // a list for every c vertex, empty where it has no out-e-edge
    int64_t c = 0; for (int64_t v = 0; v < n; v++) if (vlabel[v] == 2) c += count_lab(out, v, 0);
    return num(c);
  });

  // More ordinary shapes (S183-S202): in- and both-edge steps, repeat with emit and until by
  // loops(), where() on path labels, order by a child count with ties, groups by a child's
  // result, values of two kinds in one stream, value maps of several keys, dedup by a child,
  // coalesce/optional/choose/union, local() slices, range/skip/tail, reductions of child walks.
  run("S183", [&] {
    double c = 0;
    for (int64_t v = 0; v < n; v++)
      if (vlabel[v] == 0)
        for (int64_t i = in.begin(v); i < in.end(v); i++) if (in.lab[i] == 1 && w[in.adj[i]] > 4) c += x[in.adj[i]];
    return fixed(c);
  });
  run("S184", [&] {  // the distinct b vertices one e-edge away either way
    std::vector<uint64_t> seen((n + 63) / 64, 0); int64_t c = 0;
    auto meet = [&](int32_t y) {
      uint64_t bit = uint64_t(1) << (y & 63);
      if (vlabel[y] == 1 && !(seen[y >> 6] & bit)) { seen[y >> 6] |= bit; c++; }
    };
    for (int32_t v : sample) {
      for (int64_t i = out.begin(v); i < out.end(v); i++) if (out.lab[i] == 0) meet(out.adj[i]);
      for (int64_t i = in.begin(v); i < in.end(v); i++) if (in.lab[i] == 0) meet(in.adj[i]);
    }
    return num(c);
  });
  run("S185", [&] {  // the first f-hop's ends with w above 6 emitted on the way, every end of the second
    int64_t c = 0;
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++)
        if (out.lab[i] == 1) {
          int32_t y = out.adj[i];
          c += (w[y] > 6) + count_lab(out, y, 1);
        }
    return num(c);
  });
  run("S186", [&] {  // the ends of the second and third e-hops
    int64_t c = 0;
    for (int32_t v : sample) walks(v, 2, [](uint8_t l) { return l == 0; }, [&](int32_t y) {
      c += w[y];
      for (int64_t i = out.begin(y); i < out.end(y); i++) if (out.lab[i] == 0) c += w[out.adj[i]];
    });
    return num(c);
  });
  run("S187", [&] {  // s is the label and w
    int64_t c = 0; two_hops([&](int32_t v, int32_t, int32_t z) { c += vlabel[v] == vlabel[z] && w[v] == w[z]; });
    return num(c);
  });
  run("S188", [&] {  // the sample's vertices whose e-neighbour has another e-source
    std::vector<uint64_t> seen((n + 63) / 64, 0); int64_t c = 0;
    for (int32_t v : sample) {
      uint64_t bit = uint64_t(1) << (v & 63);
      if (seen[v >> 6] & bit) continue;
      bool hit = false;
      for (int64_t i = out.begin(v); i < out.end(v) && !hit; i++)
        if (out.lab[i] == 0) hit = has_out(in, out.adj[i], [&](uint8_t l, int32_t u) { return l == 0 && u != v; });
      if (hit) { seen[v >> 6] |= bit; c++; }
    }
    return num(c);
  });
  run("S189", [&] {  // by e-degree both ways upwards, then x downwards; s follows from the label and w
    std::vector<std::pair<int64_t, double>> d;
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 0) d.push_back({count_lab(out, v, 0) + count_lab(in, v, 0), -x[v]});
    size_t k = std::min<size_t>(15, d.size());
    std::partial_sort(d.begin(), d.begin() + k, d.end());
    std::string r; for (size_t i = 0; i < k; i++) r += (i ? ";" : "") + std::string("a") + char('0' + int(-d[i].second * 2));
    return r;
  });
  run("S190", [&] {  // per s of the two-hop ends, the mean x of all their e-sources together
    double sum[30] = {}; int64_t k[30] = {};
    two_hops([&](int32_t, int32_t, int32_t z) {
      int key = vlabel[z] * 10 + w[z];
      for (int64_t i = in.begin(z); i < in.end(z); i++) if (in.lab[i] == 0) { sum[key] += x[in.adj[i]]; k[key]++; }
    });
    std::map<std::string, double> m;
    for (int key = 0; key < 30; key++)
      if (k[key]) m[std::string(1, char('a' + key / 10)) + char('0' + key % 10)] = sum[key] / double(k[key]);
    return by_key(m, fixed);
  });
  run("S191", [&] {  // out, then back along f; hit when the end has an e-edge to a c
    int64_t hit = 0, miss = 0;
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) {
        int32_t y = out.adj[i];
        for (int64_t j = in.begin(y); j < in.end(y); j++)
          if (in.lab[j] == 1) {
            if (has_out(out, in.adj[j], [&](uint8_t l, int32_t z) { return l == 0 && vlabel[z] == 2; })) hit++; else miss++;
          }
      }
    std::map<std::string, int64_t> m;
    if (hit) m["hit"] = hit;
    if (miss) m["miss"] = miss;
    return by_key(m, num);
  });
  run("S192", [&] {  // an integer and a float are two values even when equal as numbers
    bool seen[20] = {}; int64_t c = 0;
    two_hops([&](int32_t, int32_t, int32_t z) {
      if (!seen[w[z]]) { seen[w[z]] = true; c++; }
      if (!seen[10 + w[z]]) { seen[10 + w[z]] = true; c++; }
    });
    return num(c);
  });
  run("S193", [&] {  // floats for the b neighbours, integers for the rest: the sum is a float
    double c = 0;
    for (int32_t v : sample) for (int64_t i = out.begin(v); i < out.end(v); i++) {
      int32_t y = out.adj[i]; c += vlabel[y] == 1 ? x[y] : double(w[y]);
    }
    return fixed(c);
  });
  run("S194", [&] {
    int64_t k = 0, sw = 0; double sx = 0;
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) if (out.lab[i] == 1) { k++; sw += w[out.adj[i]]; sx += x[out.adj[i]]; }
    return num(k) + "," + num(sw) + "," + fixed(sx);
  });
  run("S195", [&] {  // the first end of each in-degree in walk order (each vertex's newest edge first)
    std::vector<bool> seen(in.adj.size() + 1, false); int64_t c = 0;
    for (int32_t v : sample)
      for (int64_t i = out.end(v) - 1; i >= out.begin(v); i--) {
        int32_t y = out.adj[i];
        for (int64_t j = out.end(y) - 1; j >= out.begin(y); j--) {
          if (out.lab[j] != 0) continue;
          int32_t z = out.adj[j];
          if (!seen[in.deg(z)]) { seen[in.deg(z)] = true; c += w[z]; }
        }
      }
    return num(c);
  });
  run("S196", [&] {  // the first branch that yields anything; the constant always does
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) {
      if (vlabel[v] != 1) continue;
      int64_t k = 0;
      for (int64_t i = in.begin(v); i < in.end(v); i++) k += in.lab[i] == 1 && w[in.adj[i]] == 9;
      if (!k) for (int64_t i = out.begin(v); i < out.end(v); i++) k += out.lab[i] == 0 && vlabel[out.adj[i]] == 0;
      c += k ? k : 1;
    }
    return num(c);
  });
  run("S197", [&] {  // the f-sources labelled b where there are any, else the vertex itself
    double c = 0;
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) {
        if (out.lab[i] != 0) continue;
        int32_t y = out.adj[i]; bool any_b = false;
        for (int64_t j = in.begin(y); j < in.end(y); j++)
          if (in.lab[j] == 1 && vlabel[in.adj[j]] == 1) { any_b = true; c += x[in.adj[j]]; }
        if (!any_b) c += x[y];
      }
    return fixed(c);
  });
  run("S198", [&] {
    int64_t c = 0;
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) {
        int32_t y = out.adj[i];
        c += count_lab(out, y, 0) > 5 ? count_lab(in, y, 1) : count_lab(out, y, 1);
      }
    return num(c);
  });
  run("S199", [&] {
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) {
      if (vlabel[v] != 2) continue;
      for (int64_t i = out.begin(v); i < out.end(v); i++) if (out.lab[i] == 1 && vlabel[out.adj[i]] == 0) c += w[out.adj[i]];
      for (int64_t i = in.begin(v); i < in.end(v); i++) if (in.lab[i] == 0 && w[in.adj[i]] < 3) c += w[in.adj[i]];
      c += w[v];
    }
    return num(c);
  });
  run("S200", [&] {  // the newest f-edge of each b vertex
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++)
      if (vlabel[v] == 1)
        for (int64_t i = out.end(v) - 1; i >= out.begin(v); i--) if (out.lab[i] == 1) { c += w[out.adj[i]]; break; }
    return num(c);
  });
  // the two-hop ends at places 3400-3499 of the walk order (newest edge first)
  auto page_of_ends = [&](const std::vector<int32_t>& starts) {
    int64_t c = 0, at = 0;
    for (int32_t v : starts)
      for (int64_t i = out.end(v) - 1; i >= out.begin(v) && at < 3500; i--) {
        int32_t y = out.adj[i];
        for (int64_t j = out.end(y) - 1; j >= out.begin(y) && at < 3500; j--, at++) c += at >= 3400 ? w[out.adj[j]] : 0;
      }
    return num(c);
  };
  run("S201", [&] { return page_of_ends(sample); });
  run("S201_text", [&] { return page_of_ends(text_sample()); });
  // The edges' in-ends from position 3000 to 3100 of the first walk's edges.
  auto page_of_edge_ends = [&](const std::vector<int32_t>& starts) {
    int64_t c = 0, at = 0;
    for (int32_t v : starts)
      for (int64_t i = out.end(v) - 1; i >= out.begin(v) && at < 3100; i--, at++) c += at >= 3000 ? w[out.adj[i]] : 0;
    return num(c);
  };
  run("S209", [&] { return page_of_edge_ends(sample); });
  run("S209_text", [&] { return page_of_edge_ends(text_sample()); });
  // Positions 500 to 550 of the e-then-f walk (few repeats among the first hop's ends: no merge).
  auto page_of_labelled_ends = [&](const std::vector<int32_t>& starts) {
    int64_t c = 0, at = 0;
    for (int32_t v : starts)
      for (int64_t i = out.end(v) - 1; i >= out.begin(v) && at < 550; i--) {
        if (out.lab[i] != 0) continue;
        int32_t y = out.adj[i];
        for (int64_t j = out.end(y) - 1; j >= out.begin(y) && at < 550; j--) {
          if (out.lab[j] != 1) continue;
          c += at >= 500 ? w[out.adj[j]] : 0;
          at++;
        }
      }
    return num(c);
  };
  run("S210", [&] { return page_of_labelled_ends(sample); });
  run("S210_text", [&] { return page_of_labelled_ends(text_sample()); });
  run("S202", [&] {  // a vertex without an e-edge has no maximum and drops out
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) {
      if (vlabel[v] != 0) continue;
      int best = -1;
      for (int64_t i = out.begin(v); i < out.end(v); i++) if (out.lab[i] == 0) best = std::max<int>(best, w[out.adj[i]]);
      if (best >= 0) c += best;
    }
    return num(c);
  });
  run("S223", [&] {  // each end joins the list, which is there to read, and passes
    std::vector<int32_t> stored;
    for (int32_t v : sample) for (int64_t i = out.begin(v); i < out.end(v); i++) stored.push_back(out.adj[i]);
    return num(int64_t(stored.size()));
  });
  // the ends of two hops from the sample in walk order (each vertex's newest edge first)
  auto two_hop_ends = [&](auto f) {
    for (int32_t v : sample)
      for (int64_t i = out.end(v) - 1; i >= out.begin(v); i--) {
        int32_t y = out.adj[i];
        for (int64_t j = out.end(y) - 1; j >= out.begin(y); j--) f(out.adj[j]);
      }
  };
  // a tally by small number keys, with whether each key was met
  struct Tally {
    std::vector<int64_t> sum; std::vector<bool> met;
    void add(int64_t k, int64_t v) {
      if (k >= int64_t(sum.size())) { sum.resize(k + 1, 0); met.resize(k + 1, false); }
      sum[k] += v; met[k] = true;
    }
    std::string text() const {
      std::string r;
      for (size_t k = 0; k < sum.size(); k++) if (met[k]) r += (r.empty() ? "" : ";") + num(int64_t(k)) + "=" + num(sum[k]);
      return r;
    }
  };
  run("S211", [&] {  // the ten b vertices of most e-edges out; ties keep the scan's order
    std::vector<std::pair<int64_t, int64_t>> d;
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 1) d.push_back({-count_lab(out, v, 0), v});
    size_t k = std::min<size_t>(10, d.size());
    std::partial_sort(d.begin(), d.begin() + k, d.end());
    int64_t c = 0; for (size_t i = 0; i < k; i++) c += w[d[i].second];
    return num(c);
  });
  run("S212", [&] {  // the ten two-hop ends of fewest edges in; ties keep the walk's order
    std::vector<std::pair<int64_t, int64_t>> d; std::vector<int32_t> at;
    two_hop_ends([&](int32_t z) { d.push_back({in.deg(z), int64_t(at.size())}); at.push_back(z); });
    size_t k = std::min<size_t>(10, d.size());
    std::partial_sort(d.begin(), d.begin() + k, d.end());
    int64_t c = 0; for (size_t i = 0; i < k; i++) c += w[at[d[i].second]];
    return num(c);
  });
  run("S213", [&] {  // the w of the two-hop ends summed per number of e-edges in
    Tally m;
    two_hop_ends([&](int32_t z) { m.add(count_lab(in, z, 0), w[z]); });
    return m.text();
  });
  run("S214", [&] {  // the c vertices counted per out-degree
    Tally m;
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 2) m.add(out.deg(v), 1);
    return m.text();
  });
  run("S203", [&] {  // a c vertex reached over e from an a gives its integer, any other its float
    double c = 0;
    for (int64_t v = 0; v < n; v++) {
      if (vlabel[v] != 2) continue;
      bool from_a = false;
      for (int64_t i = in.begin(v); i < in.end(v) && !from_a; i++) from_a = in.lab[i] == 0 && vlabel[in.adj[i]] == 0;
      c += from_a ? double(w[v]) : x[v];
    }
    return fixed(c);
  });
  run("S204", [&] {  // the vertex itself where it passes, else its f-ends labelled b, else the constant
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) {
      if (vlabel[v] == 0 && w[v] > 7) { c++; continue; }
      int64_t k = 0;
      for (int64_t i = out.begin(v); i < out.end(v); i++) k += out.lab[i] == 1 && vlabel[out.adj[i]] == 1;
      c += k ? k : 1;
    }
    return num(c);
  });
  run("S205", [&] {  // a neighbour with more than three f-edges gives its own integer, any other its e-ends'
    int64_t c = 0;
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) {
        int32_t y = out.adj[i];
        int64_t f = 0;
        for (int64_t j = out.begin(y); j < out.end(y); j++) f += out.lab[j] == 1;
        if (f > 3) { c += w[y]; continue; }
        for (int64_t j = out.begin(y); j < out.end(y); j++) if (out.lab[j] == 0) c += w[out.adj[j]];
      }
    return num(c);
  });
  run("S207", [&] {
    int64_t c = 0; two_hops([&](int32_t v, int32_t, int32_t z) { c += x[v] < x[z]; });
    return num(c);
  });
  run("S208", [&] {
    int64_t c = 0; two_hops([&](int32_t v, int32_t, int32_t z) { c += v != z; });
    return num(c);
  });
  // Ordinary shapes nobody had timed: an edge filter on a key no edge carries, an edge scan to the
  // far end's label, a disjunction with a walk, a labelled hop back, simple paths inside repeat,
  // distinct sorted values and labels after two hops, a float maximum, a labelled existence filter.
  // An edge key's column, every entry missing: the anchor graph's edges carry no properties.
  const std::vector<int8_t> ew(out.adj.size(), -1);
  run("S231", [&] {  // the edges carry no "w": each e-edge of a b vertex is looked at and fails
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++)
      if (vlabel[v] == 1)
        for (int64_t i = out.begin(v); i < out.end(v); i++) c += out.lab[i] == 0 && ew[i] > 3;
    return num(c);
  });
  run("S232", [&] {
    int64_t c = 0;
    for (int64_t i = 0; i < int64_t(out.adj.size()); i++) c += out.lab[i] == 0 && vlabel[out.adj[i]] == 2;
    return num(c);
  });
  run("S233", [&] {
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) {
      bool hit = w[v] == 1;
      for (int64_t i = out.begin(v); i < out.end(v) && !hit; i++) hit = out.lab[i] == 1 && w[out.adj[i]] == 2;
      c += hit;
    }
    return num(c);
  });
  run("S234", [&] {
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++)
      if (vlabel[v] == 0)
        for (int64_t i = out.begin(v); i < out.end(v); i++) if (out.lab[i] == 0) c += count_lab(in, out.adj[i], 1);
    return num(c);
  });
  run("S235", [&] {  // three hops through four distinct vertices
    int64_t c = 0;
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) {
        int32_t a = out.adj[i];
        if (a == v) continue;
        for (int64_t j = out.begin(a); j < out.end(a); j++) {
          int32_t b = out.adj[j];
          if (b == v || b == a) continue;
          for (int64_t k = out.begin(b); k < out.end(b); k++) {
            int32_t d = out.adj[k];
            c += d != v && d != a && d != b;
          }
        }
      }
    return num(c);
  });
  run("S236", [&] {  // each w of the ends once, ascending
    bool seen[256] = {};
    two_hops([&](int32_t, int32_t, int32_t z) { seen[w[z]] = true; });
    std::string r;
    for (int k = 0; k < 256; k++) if (seen[k]) r += (r.empty() ? "" : ";") + num(k);
    return r;
  });
  run("S237", [&] {  // each label of the ends once, in walk order (each vertex's newest edge first)
    bool seen[3] = {}; std::string r;
    for (int32_t v : sample)
      for (int64_t i = out.end(v) - 1; i >= out.begin(v); i--) {
        int32_t y = out.adj[i];
        for (int64_t j = out.end(y) - 1; j >= out.begin(y); j--) {
          uint8_t l = vlabel[out.adj[j]];
          if (!seen[l]) { seen[l] = true; r += std::string(r.empty() ? "" : ";") + kLabel[l]; }
        }
      }
    return r;
  });
  run("S238", [&] {
    double m = x.empty() ? 0 : x[0];
    for (double xi : x) m = std::max(m, xi);
    return fixed(m);
  });
  run("S239", [&] {
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) {
      if (vlabel[v] != 2) continue;
      bool hit = false;
      for (int64_t i = out.begin(v); i < out.end(v) && !hit; i++) hit = out.lab[i] == 0 && w[out.adj[i]] == 9;
      c += hit;
    }
    return num(c);
  });
  run("S215", [&] {
    int64_t c = 0; two_hops([&](int32_t v, int32_t, int32_t z) { c += vlabel[v] == vlabel[z]; });
    return num(c);
  });
  // The s of each start with a walk of two hops; s follows from the label and w.
  auto start_values = [&](const std::vector<int32_t>& starts) {
    std::vector<uint8_t> seen(3 * 256, 0); int64_t c = 0;
    for (int32_t v : starts) {
      uint8_t& k = seen[vlabel[v] * 256 + w[v]];
      if (k) continue;
      bool hit = false;
      for (int64_t i = out.begin(v); i < out.end(v) && !hit; i++) hit = out.deg(out.adj[i]) > 0;
      if (hit) { k = 1; c++; }
    }
    return num(c);
  };
  run("S216", [&] { return start_values(sample); });
  run("S216_text", [&] { return start_values(text_sample()); });
  run("S217", [&] {  // two hops to an end the start has an edge to
    int64_t c = 0;
    two_hops([&](int32_t v, int32_t, int32_t z) { c += has_out(in, z, [&](uint8_t, int32_t u) { return u == v; }); });
    return num(c);
  });
  run("S218", [&] {  // the middle vertices with an out-neighbour other than their walk's start
    std::vector<uint64_t> seen((n + 63) / 64, 0); int64_t c = 0;
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) {
        int32_t y = out.adj[i];
        uint64_t bit = uint64_t(1) << (y & 63);
        if (seen[y >> 6] & bit) continue;
        if (has_out(out, y, [&](uint8_t, int32_t z) { return z != v; })) { seen[y >> 6] |= bit; c++; }
      }
    return num(c);
  });
  run("S219", [&] {
    std::vector<uint64_t> seen((n + 63) / 64, 0); int64_t c = 0;
    two_hops([&](int32_t v, int32_t, int32_t z) {
      uint64_t bit = uint64_t(1) << (z & 63);
      if (z != v && !(seen[z >> 6] & bit)) { seen[z >> 6] |= bit; c++; }
    });
    return num(c);
  });
  // More ordinary shapes outside 10x on first timing: an edge key tested over every f-edge, the
  // distinct values of two keys of different kinds, and an integer minimum over every vertex.
  run("S240", [&] {  // the edges carry no "w": every f-edge is looked at and fails
    int64_t c = 0;
    for (int64_t i = 0; i < int64_t(out.adj.size()); i++) c += out.lab[i] == 1 && ew[i] >= 0;
    return num(c);
  });
  run("S241", [&] {  // each text s and each integer w once: they never equal each other
    bool seen_s[30] = {}, seen_w[10] = {}; int64_t c = 0;
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) {
        int32_t y = out.adj[i];
        int k = vlabel[y] * 10 + w[y];
        if (!seen_s[k]) { seen_s[k] = true; c++; }
        if (!seen_w[w[y]]) { seen_w[w[y]] = true; c++; }
      }
    return num(c);
  });
  run("S244", [&] {
    int m = 256;
    for (uint8_t wi : w) m = std::min<int>(m, wi);
    return num(m);
  });
  // Ordinary shapes of another round: stored-number tests from a scan of every vertex ahead of
  // labelled walks, an edge scan's far ends' values summed, an existence filter over edges by a
  // key no edge carries, and the vertices without a key.
  run("S245", [&] {
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++)
      if (w[v] > 7)
        for (int64_t i = out.begin(v); i < out.end(v); i++) c += out.lab[i] == 1;
    return num(c);
  });
  run("S246", [&] {
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++)
      if (w[v] < 2)
        for (int64_t i = in.begin(v); i < in.end(v); i++) c += in.lab[i] == 0 && vlabel[in.adj[i]] == 1;
    return num(c);
  });
  run("S247", [&] {
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) {
      if (!(x[v] >= 4.0)) continue;
      for (int64_t i = out.begin(v); i < out.end(v); i++) c += out.lab[i] == 0 && w[out.adj[i]] == 0;
      for (int64_t i = in.begin(v); i < in.end(v); i++) c += in.lab[i] == 0 && w[in.adj[i]] == 0;
    }
    return num(c);
  });
  run("S248", [&] {  // each vertex's f-degree, read once per e-edge reaching it
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++)
      if (w[v] > 8)
        for (int64_t i = out.begin(v); i < out.end(v); i++)
          if (out.lab[i] == 0) {
            int32_t y = out.adj[i];
            for (int64_t j = out.begin(y); j < out.end(y); j++) c += out.lab[j] == 1;
          }
    return num(c);
  });
  run("S249", [&] {
    int64_t c = 0;
    for (int64_t i = 0; i < int64_t(out.adj.size()); i++)
      if (out.lab[i] == 0) c += w[out.adj[i]];
    return num(c);
  });
  run("S250", [&] {  // the edges carry no "w": each vertex's e-edges are looked at and fail
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) {
      bool hit = false;
      for (int64_t i = out.begin(v); i < out.end(v) && !hit; i++) hit = out.lab[i] == 0 && ew[i] > 3;
      c += hit;
    }
    return num(c);
  });
  run("S251", [&] {  // every vertex holds "w": each one's presence flag is read
    const std::vector<uint8_t> holds_w(n, 1);
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) c += !holds_w[v];
    return num(c);
  });
  // Filters on the scanned vertices, then one counted walk.
  run("S260", [&] {
    int64_t c = 0; for (int64_t v = 0; v < n; v++) if (w[v] > 5) c += out.deg(v);
    return num(c);
  });
  run("S261", [&] {
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) if (s[v] == "a1" || s[v] == "b5" || s[v] == "c9") c += out.deg(v);
    return num(c);
  });
  run("S262", [&] {  // between() takes its low end and not its high one
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++)
      if (x[v] >= 1.0 && x[v] < 2.5)
        for (int64_t i = out.begin(v); i < out.end(v); i++) c += out.lab[i] == 0;
    return num(c);
  });
  run("S263", [&] {
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++)
      if (w[v] > 5)
        for (int64_t i = out.begin(v); i < out.end(v); i++) c += w[out.adj[i]] == 3;
    return num(c);
  });
  run("S264", [&] {  // the x of the two-hop ends summed per w (halves: exact in any order)
    double sum[10] = {}; bool met[10] = {};
    two_hop_ends([&](int32_t z) { sum[w[z]] += x[z]; met[w[z]] = true; });
    std::string r;
    for (int k = 0; k < 10; k++) if (met[k]) r += (r.empty() ? "" : ";") + num(k) + "=" + fixed(sum[k]);
    return r;
  });
  run("S290", [&] {  // one hop through two distinct vertices, then a second through three
    int64_t c = 0;
    const auto both = [&](int32_t v, auto&& f) {
      for (int64_t i = out.begin(v); i < out.end(v); i++) f(out.adj[i]);
      for (int64_t i = in.begin(v); i < in.end(v); i++) f(in.adj[i]);
    };
    for (int32_t v : sample)
      both(v, [&](int32_t a) {
        if (a == v) return;
        c++;
        both(a, [&](int32_t b) { c += b != v && b != a; });
      });
    return num(c);
  });
  run("S265", [&] {  // each sack 1.0 * x of its end (halves: exact in any order)
    double c = 0;
    two_hop_ends([&](int32_t z) { c += 1.0 * x[z]; });
    return fixed(c);
  });
  run("S266", [&] {  // s is a label and a digit
    int64_t c[30] = {};
    for (int64_t v = 0; v < n; v++) c[vlabel[v] * 10 + w[v]]++;
    std::map<std::string, int64_t> m;
    for (int k = 0; k < 30; k++) if (c[k]) m[std::string(1, char('a' + k / 10)) + char('0' + k % 10)] = c[k];
    return by_key(m, num);
  });
  run("S280", w3_written_and_dropped);
  run("S281", [&] {  // each end's w written as its w3, then dropped
    int64_t c = 0;
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) { w3[out.adj[i]] = int8_t(w[out.adj[i]]); c++; }
    for (int32_t v : sample) for (int64_t i = out.begin(v); i < out.end(v); i++) w3[out.adj[i]] = -1;
    return num(c);
  });
  run("S300", [&] {  // whole vertices: the same maps as element_map()
    int64_t k = 0, sum = 0;
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) { k++; sum += out.adj[i] + w[out.adj[i]]; }
    return num(k) + "," + num(sum);
  });
  run("S301", [&] {
    int64_t k = 0, sum = 0;
    for (int32_t v : sample) for (int64_t i = out.begin(v); i < out.end(v); i++) { k++; sum += w[out.adj[i]]; }
    return num(k) + "," + num(sum);
  });
  run("S302", [&] {
    int64_t c = 0, k = 0;
    two_hop_ends([&](int32_t z) { c += w[z] + 1; k++; });
    return fixed(double(c) / double(k));
  });
  // The first k of every vertex by `before`, ties in the scan's order: a sorted run of at most k
  // kept while the scan goes.
  auto leading = [&](size_t k, auto before) {
    std::vector<int32_t> best;
    for (int32_t v = 0; v < int32_t(n); v++) {
      if (best.size() == k && !before(v, best.back())) continue;
      auto at = std::upper_bound(best.begin(), best.end(), v, before);
      best.insert(at, v);
      if (best.size() > k) best.pop_back();
    }
    return best;
  };
  run("S303", [&] {
    std::string r;
    for (int32_t v : leading(5, [&](int32_t a, int32_t b) { return w[a] < w[b]; })) r += (r.empty() ? "" : ";") + num(w[v]);
    return r;
  });
  run("S304", [&] {
    std::string r;
    for (int32_t v : leading(10, [&](int32_t a, int32_t b) { return x[a] > x[b]; })) r += (r.empty() ? "" : ";") + fixed(x[v]);
    return r;
  });
  run("S305", [&] {
    std::string r;
    for (int32_t v : leading(5, [&](int32_t a, int32_t b) { return s[a] > s[b]; })) r += (r.empty() ? "" : ";") + num(v);
    return r;
  });
  run("S306", [&] {  // a vertex with no f-edge in has no sum and is dropped
    std::vector<std::pair<int64_t, int32_t>> d;  // (sum, vertex)
    for (int32_t v = 0; v < int32_t(n); v++) {
      if (vlabel[v] != 1) continue;
      int64_t c = 0; bool met = false;
      for (int64_t i = in.begin(v); i < in.end(v); i++) if (in.lab[i] == 1) { c += w[in.adj[i]]; met = true; }
      if (met) d.push_back({c, v});
    }
    size_t k = std::min<size_t>(5, d.size());
    std::partial_sort(d.begin(), d.begin() + k, d.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first || (a.first == b.first && a.second < b.second); });
    std::string r; for (size_t i = 0; i < k; i++) r += (i ? ";" : "") + num(w[d[i].second]);
    return r;
  });
  run("S307", [&] {  // s is a label and a digit
    int64_t c[30] = {};
    for (int64_t v = 0; v < n; v++)
      for (int64_t i = out.begin(v); i < out.end(v); i++) if (out.lab[i] == 0) c[vlabel[out.adj[i]] * 10 + w[out.adj[i]]]++;
    std::map<std::string, int64_t> m;
    for (int k = 0; k < 30; k++) if (c[k]) m[std::string(1, char('a' + k / 10)) + char('0' + k % 10)] = c[k];
    return by_key(m, num);
  });
  run("S308", [&] {  // s is a label and a digit
    bool seen[3][10] = {}; int64_t c = 0;
    for (int64_t v = 0; v < n; v++) {
      if (!(x[v] > 2.0)) continue;
      bool& k = seen[s[v][0] - 'a'][s[v][1] - '0'];
      if (!k) { k = true; c++; }
    }
    return num(c);
  });
  run("S309", [&] {
    int64_t k = 0, sum = 0;
    for (int32_t v : sample) { k++; sum += v + w[v]; }
    return num(k) + "," + num(sum);
  });
  std::vector<int8_t> ew3(out.adj.size(), -1);  // a written edge property, by edge: -1 where absent
  run("S282", [&] {
    int64_t c = 0;
    for (int32_t v : sample) for (int64_t i = out.begin(v); i < out.end(v); i++) { ew3[i] = 3; c++; }
    for (int32_t v : sample) for (int64_t i = out.begin(v); i < out.end(v); i++) ew3[i] = -1;
    return num(c);
  });
  // Existence filters of child walks over every vertex (each stops at its first match), a
  // stored-number test ahead of two hops, a filter after a hop, and labelled hops by key tests.
  // Calls f(y) for each end of v's labelled out- or in-list until f returns true; says whether it did.
  const auto any_out = [&](int32_t v, uint8_t l, auto f) {
    for (int64_t i = out.begin(v); i < out.end(v); i++) if (out.lab[i] == l && f(out.adj[i])) return true;
    return false;
  };
  const auto any_in = [&](int32_t v, uint8_t l, auto f) {
    for (int64_t i = in.begin(v); i < in.end(v); i++) if (in.lab[i] == l && f(in.adj[i])) return true;
    return false;
  };
  const auto yes = [](int32_t) { return true; };
  run("S310", [&] {
    int64_t c = 0;
    const auto w5 = [&](int32_t y) { return w[y] == 5; };
    for (int64_t v = 0; v < n; v++) c += any_out(v, 1, w5) || any_in(v, 1, w5);
    return num(c);
  });
  run("S311", [&] {
    int64_t c = 0; for (int64_t v = 0; v < n; v++) c += !any_out(v, 1, yes);
    return num(c);
  });
  run("S312", [&] {
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++)
      if (w[v] > 5) for (int64_t i = out.begin(v); i < out.end(v); i++) c += out.deg(out.adj[i]);
    return num(c);
  });
  run("S313", [&] {  // an e-neighbour with an f-edge out, and an f-edge in
    int64_t c = 0;
    const auto f_out = [&](int32_t y) { return any_out(y, 1, yes); };
    for (int64_t v = 0; v < n; v++) c += any_out(v, 0, f_out) && any_in(v, 1, yes);
    return num(c);
  });
  run("S314", [&] {
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++)
      c += any_out(v, 1, [&](int32_t y) { return vlabel[y] == 0; }) ||
           any_in(v, 0, [&](int32_t y) { return w[y] == 9; });
    return num(c);
  });
  run("S315", [&] {
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) c += any_out(v, 0, [&](int32_t y) { return w[y] < 2; });
    return num(c);
  });
  run("S316", [&] {
    int64_t c = 0; for (int64_t v = 0; v < n; v++) c += !any_in(v, 1, yes);
    return num(c);
  });
  run("S317", [&] {  // once per e-edge: the end's f-list looked at until a c
    int64_t c = 0;
    for (int64_t i = 0; i < int64_t(out.adj.size()); i++)
      if (out.lab[i] == 0) c += any_out(out.adj[i], 1, [&](int32_t z) { return vlabel[z] == 2; });
    return num(c);
  });
  run("S318", [&] {
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++)
      if (w[v] == 1 || w[v] == 3 || w[v] == 5)
        for (int64_t i = out.begin(v); i < out.end(v); i++) c += out.lab[i] == 0;
    return num(c);
  });
  run("S319", [&] {
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) {
      if (vlabel[v] != 1) continue;
      for (int64_t i = out.begin(v); i < out.end(v); i++) c += out.lab[i] == 1 && x[out.adj[i]] < 1.0;
      for (int64_t i = in.begin(v); i < in.end(v); i++) c += in.lab[i] == 1 && x[in.adj[i]] < 1.0;
    }
    return num(c);
  });
  // repeat() bodies of walks, barrier() over many traversers, a child's count after a whole-scan hop.
  auto two_hops_out = [&](auto keep_v) {
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++)
      if (keep_v(v))
        for (int64_t i = out.begin(v); i < out.end(v); i++) c += out.deg(out.adj[i]);
    return num(c);
  };
  run("S335", [&] { return two_hops_out([](int64_t) { return true; }); });
  run("S336", [&] { return two_hops_out([&](int64_t v) { return vlabel[v] == 0; }); });
  run("S337", [&] {
    int64_t c = 0;
    for (int64_t i = 0; i < int64_t(out.adj.size()); i++)
      if (out.lab[i] == 0) {
        const int32_t y = out.adj[i];
        for (int64_t j = out.begin(y); j < out.end(y); j++) c += out.lab[j] == 0;
      }
    return num(c);
  });
  // Equal ends merged into one with their number: a count per vertex, then the counts summed.
  std::vector<int64_t> merged(n);
  auto merged_total = [&](auto ends) {
    std::fill(merged.begin(), merged.end(), 0);
    ends([&](int32_t y) { merged[y]++; });
    int64_t c = 0; for (int64_t m : merged) c += m;
    return num(c);
  };
  run("S338", [&] { return merged_total([&](auto add) { for (int32_t y : out.adj) add(y); }); });
  auto sample_two_hops = [&](const std::vector<int32_t>& from, auto add) {
    for (int32_t v : from)
      for (int64_t i = out.begin(v); i < out.end(v); i++)
        for (int64_t j = out.begin(out.adj[i]); j < out.end(out.adj[i]); j++) add(out.adj[j]);
  };
  run("S339", [&] { return merged_total([&](auto add) { sample_two_hops(sample, add); }); });
  run("S339_text", [&] { return merged_total([&](auto add) { sample_two_hops(text_sample(), add); }); });
  auto sample_walks = [&](const std::vector<int32_t>& from) {
    int64_t c = 0; for (int32_t v : from) walks(v, 2, any, [&](int32_t) { c++; });
    return num(c);
  };
  run("S340", [&] { return sample_walks(sample); });
  run("S340_text", [&] { return sample_walks(text_sample()); });
  run("S341", [&] {
    int64_t c = 0;
    const auto both_deg = [&](int32_t y) { return out.deg(y) + in.deg(y); };
    for (int64_t v = 0; v < n; v++) {
      for (int64_t i = out.begin(v); i < out.end(v); i++) c += both_deg(out.adj[i]);
      for (int64_t i = in.begin(v); i < in.end(v); i++) c += both_deg(in.adj[i]);
    }
    return num(c);
  });
  run("S342", [&] { int64_t c = 0; for (int32_t y : out.adj) c += out.deg(y); return num(c); });
  // Ordinary shapes nobody had timed (S351-S370): is() tests of values, edge steps to the far
  // end, results handed to Python, an order and a group by a child's sum, texts tested and told
  // apart, constant(), coalesce() and choose() after a walk, slices of a walk's ends in the
  // engine's order (every vertex in turn, its newest edge first), math() of two labels, a
  // local fold summed and the labels of a walk's ends counted.
  const auto each_out = [&](auto f) {  // f(v, i) for every out-entry, in file order per vertex
    for (int64_t v = 0; v < n; v++) for (int64_t i = out.begin(v); i < out.end(v); i++) f(int32_t(v), i);
  };
  run("S351", [&] {
    int64_t c = 0; for (int64_t v = 0; v < n; v++) c += w[v] > 2 && w[v] < 7;
    return num(c);
  });
  run("S352", [&] {
    int64_t c = 0; for (int32_t y : out.adj) if (w[y] != 3) c += w[y];
    return num(c);
  });
  run("S353", [&] {
    int64_t c = 0;
    for (size_t i = 0; i < out.adj.size(); i++) c += out.lab[i] == 1 && x[out.adj[i]] >= 1.0 && x[out.adj[i]] < 3.0;
    return num(c);
  });
  run("S354", [&] {
    int64_t c = 0; for (int64_t v = 0; v < n; v++) c += s[v].back() == '9';
    return num(c);
  });
  run("S355", [&] {
    int64_t c = 0; for (size_t i = 0; i < out.adj.size(); i++) c += out.lab[i] == 1 && vlabel[out.adj[i]] == 0;
    return num(c);
  });
  run("S356", [&] {  // the sources of f-edges, each once
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++)
      for (int64_t i = out.begin(v); i < out.end(v); i++) if (out.lab[i] == 1) { c++; break; }
    return num(c);
  });
  run("S357", [&] {  // value_map(true): id, label and every key
    int64_t k = 0, sum = 0; double xs = 0;
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) { k++; sum += out.adj[i] + w[out.adj[i]]; xs += x[out.adj[i]]; }
    return num(k) + "," + num(sum) + "," + fixed(xs);
  });
  run("S358", [&] {  // project a: w, b: s, c: in-degree
    int64_t k = 0, a = 0, b = 0, c = 0;
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) {
        int32_t y = out.adj[i];
        k++; a += w[y]; c += in.deg(y);
        for (char ch : s[y]) b += ch;
      }
    return num(k) + "," + num(a) + "," + num(b) + "," + num(c);
  });
  run("S359", [&] {  // a vertex with no edge in has no sum and is dropped; ties in scan order
    std::vector<std::pair<int64_t, int32_t>> d;
    for (int32_t v = 0; v < int32_t(n); v++) {
      if (in.deg(v) == 0) continue;
      int64_t c = 0; for (int64_t i = in.begin(v); i < in.end(v); i++) c += w[in.adj[i]];
      d.push_back({c, v});
    }
    size_t k = std::min<size_t>(5, d.size());
    std::partial_sort(d.begin(), d.begin() + k, d.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first || (a.first == b.first && a.second < b.second); });
    std::string r; for (size_t i = 0; i < k; i++) r += (i ? ";" : "") + num(w[d[i].second]);
    return r;
  });
  run("S360", [&] {
    int64_t c[3] = {};
    each_out([&](int32_t v, int64_t i) { c[vlabel[v]] += w[out.adj[i]]; });
    std::map<std::string, int64_t> m;
    for (int l = 0; l < 3; l++) m[kLabel[l]] = c[l];
    return by_key(m, num);
  });
  run("S361", [&] {
    int64_t c = 0;
    for (size_t i = 0; i < out.adj.size(); i++) c += out.lab[i] == 1 && s[out.adj[i]][0] == 'c';
    return num(c);
  });
  run("S362", [&] {  // s is a label and a digit
    bool seen[3][10] = {}; int64_t c = 0;
    for (size_t i = 0; i < out.adj.size(); i++) {
      if (out.lab[i] != 0) continue;
      bool& k = seen[vlabel[out.adj[i]]][w[out.adj[i]]];
      if (!k) { k = true; c++; }
    }
    return num(c);
  });
  run("S363", [&] {  // one 1 for each out-entry of every vertex
    int64_t c = 0; for (int64_t v = 0; v < n; v++) c += out.deg(v);
    return num(c);
  });
  run("S364", [&] {
    int64_t c = 0; for (size_t i = 0; i < out.adj.size(); i++) if (out.lab[i] == 0) c += w[out.adj[i]];
    return num(c);
  });
  run("S365", [&] {  // the last ten ends: from the last vertex back, each vertex's oldest edge last
    std::vector<int32_t> last;
    for (int64_t v = n - 1; v >= 0 && last.size() < 10; v--)
      for (int64_t i = out.begin(v); i < out.end(v) && last.size() < 10; i++) last.push_back(out.adj[i]);
    std::string r;
    for (size_t k = last.size(); k-- > 0;) r += (r.empty() ? "" : ";") + num(last[k]);
    return r;
  });
  run("S366", [&] {  // ends 1,000,000 to 1,000,009: whole vertices skipped by their degrees
    std::string r; int64_t at = 0;
    for (int64_t v = 0; v < n && at < 1000010; v++) {
      if (at + out.deg(v) <= 1000000) { at += out.deg(v); continue; }
      for (int64_t i = out.end(v) - 1; i >= out.begin(v) && at < 1000010; i--, at++)
        if (at >= 1000000) r += (r.empty() ? "" : ";") + num(out.adj[i]);
    }
    return r;
  });
  run("S367", [&] {  // math() gives floats; their integer values add up exactly in any order
    double c = 0; each_out([&](int32_t v, int64_t i) { c += double(w[v]) - double(w[out.adj[i]]); });
    return fixed(c);
  });
  run("S368", [&] {
    int64_t c = 0; for (int32_t y : out.adj) c += vlabel[y] == 0 ? 1 : 2;
    return num(c);
  });
  run("S369", [&] {
    int64_t c = 0; for (size_t i = 0; i < out.adj.size(); i++) if (out.lab[i] == 1) c += w[out.adj[i]];
    return num(c);
  });
  run("S370", [&] {
    int64_t c[3] = {};
    for (size_t i = 0; i < out.adj.size(); i++) if (out.lab[i] == 1) c[vlabel[out.adj[i]]]++;
    std::map<std::string, int64_t> m;
    for (int l = 0; l < 3; l++) if (c[l]) m[kLabel[l]] = c[l];
    return by_key(m, num);
  });

  // S380-S389: edge scans with a label and a limit (edges in load order, their ids from 1), scans
  // read through id(), label() and edge key tests, slices of a walk's ends in the engine's order
  // (every vertex in turn, its newest edge first) and the labels of a bare scan in first-met order.
  const int64_t m = elab.size();
  run("S380", [&] {
    int64_t k = 0, c = 0;
    for (int64_t i = 0; i < m && k < 100000; i++) if (elab[i] == 0) { k++; c += i + 1; }
    return num(k) + "," + num(c);
  });
  run("S381", [&] { int64_t c = 0; for (uint8_t l : elab) c += l == 1; return num(c); });
  // No edge holds a property: each edge's "has a w" byte is read, as a column of edge values would be.
  std::vector<uint8_t> edge_has_w(m, 0);
  std::vector<int32_t> edge_w(m, 0);
  run("S382", [&] { int64_t c = 0; for (int64_t i = 0; i < m; i++) c += edge_has_w[i] && edge_w[i] > 3; return num(c); });
  run("S383", [&] {  // the f-ends past the first 2,000,000 summed (none: no sum)
    int64_t at = 0, c = 0;
    for (int64_t v = 0; v < n; v++)
      for (int64_t i = in.end(v) - 1; i >= in.begin(v); i--)
        if (in.lab[i] == 1 && at++ >= 2000000) c += w[in.adj[i]];
    return at > 2000000 ? num(c) : std::string("None");
  });
  run("S384", [&] {
    int64_t k = 0, c = 0;
    for (int64_t v = 0; v < n && k < 100000; v++) {
      if (vlabel[v] != 0) continue;
      for (int64_t i = out.end(v) - 1; i >= out.begin(v) && k < 100000; i--)
        if (out.lab[i] == 0) { k++; c += w[out.adj[i]]; }
    }
    return num(c);
  });
  run("S385", [&] { return num(n); });
  const auto first_met = [&](const auto& labels, const char* const* text) {
    bool seen[3] = {}; std::string r; int64_t k = 0, c = 0;
    for (uint8_t l : labels) if (!seen[l]) { seen[l] = true; k++; for (const char* p = text[l]; *p; p++) c += *p; }
    return num(k) + "," + num(c);
  };
  run("S386", [&] { return first_met(vlabel, kLabel); });
  const char* kEdgeLabel[] = {"e", "f"};
  run("S387", [&] { return first_met(elab, kEdgeLabel); });
  run("S388", [&] {  // whole vertices skipped by their degrees
    int64_t at = 0, k = 0, c = 0;
    for (int64_t v = 0; v < n; v++) {
      if (at + out.deg(v) <= 9999990) { at += out.deg(v); continue; }
      for (int64_t i = out.end(v) - 1; i >= out.begin(v); i--, at++) if (at >= 9999990) { k++; c += out.adj[i]; }
    }
    return num(k) + "," + num(c);
  });
  run("S389", [&] {  // the last three e-ends: from the last vertex back, each vertex's oldest edge last
    int64_t k = 0, c = 0;
    for (int64_t v = n - 1; v >= 0 && k < 3; v--)
      for (int64_t i = out.begin(v); i < out.end(v) && k < 3; i++) if (out.lab[i] == 0) { k++; c += out.adj[i]; }
    return num(k) + "," + num(c);
  });
  // S371-S379: math() over labelled positions and maps, choose() by a value's option, optional()
  // before a count. The floats are multiples of 0.25, so every sum is exact in any order.
  run("S371", [&] {
    double m = -1.0 / 0.0;
    for (int64_t v = 0; v < n; v++)
      for (int64_t i = out.begin(v); i < out.end(v); i++) if (out.lab[i] == 0) m = std::max(m, x[out.adj[i]] - x[v]);
    return fixed(m);
  });
  run("S372", [&] { double c = 0; for (int64_t v = 0; v < n; v++) c += double(w[v]) + x[v]; return fixed(c); });
  run("S373", [&] { int64_t c = 0; for (int32_t y : out.adj) c += w[y] == 3; return num(c); });
  run("S374", [&] { int64_t c = 0; for (uint8_t l : out.lab) c += l == 0; return num(c); });
  run("S375", [&] {
    double c = 0;
    for (int64_t v = 0; v < n; v++) {
      if (w[v] != 3) continue;
      for (int64_t i = out.begin(v); i < out.end(v); i++) {
        if (out.lab[i] != 1) continue;
        const int32_t y = out.adj[i];
        for (int64_t j = out.begin(y); j < out.end(y); j++) c += x[v] * x[y] + x[out.adj[j]];
      }
    }
    return fixed(c);
  });
  run("S376", [&] {
    double t = 0;
    for (int64_t v = 0; v < n; v++) for (int64_t i = in.begin(v); i < in.end(v); i++) t += x[v] - x[in.adj[i]] * 2;
    return fixed(t / double(in.adj.size()));
  });
  run("S377", [&] {
    double c = 0;
    for (int32_t y : out.adj) c += w[y] < 3 ? x[y] : w[y] == 5 ? 2 : 0;
    return fixed(c);
  });
  run("S378", [&] { int64_t c = 0; for (uint8_t l : out.lab) c += l == 1; return num(c); });
  run("S379", [&] {  // the text is compared once per vertex
    std::vector<uint8_t> a7(n);
    for (int64_t v = 0; v < n; v++) a7[v] = s[v] == "a7";
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++)
      for (int64_t i = in.begin(v); i < in.end(v); i++) c += in.lab[i] == 1 && a7[in.adj[i]];
    return num(c);
  });
  // S390-S399: local folds, fold().count(Scope.local) after walks and constants summed after walks.
  run("S390", [&] {
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 2) for (int64_t i = out.begin(v); i < out.end(v); i++) c += w[out.adj[i]];
    return num(c);
  });
  run("S391", [&] { int64_t m = 0; for (int64_t v = 0; v < n; v++) m = std::max<int64_t>(m, out.deg(v)); return num(m); });
  auto two_hop_count = [&](const std::vector<int32_t>& from) {  // the second hop's ends from the degrees
    int64_t c = 0;
    for (int32_t v : from) for (int64_t i = out.begin(v); i < out.end(v); i++) c += out.deg(out.adj[i]);
    return num(c);
  };
  run("S392", [&] { return two_hop_count(sample); });
  run("S392_text", [&] { return two_hop_count(text_sample()); });
  run("S393", [&] { int64_t c = 0; for (uint8_t l : out.lab) c += l == 0; return num(c); });
  run("S394", [&] {  // each vertex's mean, its values added as floats in entry order; the means summed in vertex order
    double c = 0; bool any = false;
    for (int64_t v = 0; v < n; v++) {
      if (out.deg(v) == 0) continue;
      double t = 0; for (int64_t i = out.begin(v); i < out.end(v); i++) t += double(w[out.adj[i]]);
      c += t / double(out.deg(v)); any = true;
    }
    return any ? fixed(c) : std::string("None");
  });
  run("S395", [&] {
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 0) for (int64_t i = out.begin(v); i < out.end(v); i++) c += out.lab[i] == 1;
    return num(3 * c);
  });
  run("S396", [&] {  // each e-end's f-degree, counted from its entries
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) {
      if (vlabel[v] != 2) continue;
      for (int64_t i = out.begin(v); i < out.end(v); i++) {
        if (out.lab[i] != 0) continue;
        const int32_t y = out.adj[i];
        for (int64_t j = out.begin(y); j < out.end(y); j++) c += out.lab[j] == 1;
      }
    }
    return num(c);
  });
  run("S397", [&] {
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) {
      int64_t m = INT64_MIN;
      for (int64_t i = out.begin(v); i < out.end(v); i++) if (out.lab[i] == 0) m = std::max<int64_t>(m, w[out.adj[i]]);
      if (m != INT64_MIN) c += m;
    }
    return num(c);
  });
  run("S398", [&] { int64_t c = 0; for (size_t i = 0; i < out.adj.size(); i++) if (out.lab[i] == 1) c += out.deg(out.adj[i]); return num(c); });
  run("S399", [&] {  // two for each end of the second walk, counted from the degrees
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++)
      if (vlabel[v] == 2) for (int64_t i = out.begin(v); i < out.end(v); i++) if (out.lab[i] == 0) c += out.deg(out.adj[i]);
    return num(2 * c);
  });
  // S400-S409: groups and orders by a child's aggregate or by two keys. A vertex whose child
  // yields nothing has no key and is dropped from an order; ties keep the scan's order.
  run("S400", [&] {  // per w, the out-degrees of its vertices
    std::map<std::string, int64_t> m; int64_t c[10] = {};
    for (int64_t v = 0; v < n; v++) c[w[v]] += out.deg(v);
    for (int k = 0; k < 10; k++) m[num(k)] = c[k];
    return by_key(m, num);
  });
  run("S401", [&] {  // per s (a label and a digit), the in-degrees of its vertices
    int64_t c[3][10] = {};
    for (int64_t v = 0; v < n; v++) c[vlabel[v]][w[v]] += in.deg(v);
    std::map<std::string, int64_t> m;
    for (int l = 0; l < 3; l++) for (int k = 0; k < 10; k++) m[kLabel[l] + num(k)] = c[l][k];
    return by_key(m, num);
  });
  run("S402", [&] {
    double best[3] = {-1e300, -1e300, -1e300};
    for (int64_t v = 0; v < n; v++) best[vlabel[v]] = std::max(best[vlabel[v]], x[v]);
    std::map<std::string, double> m;
    for (int l = 0; l < 3; l++) m[kLabel[l]] = best[l];
    return by_key(m, fixed);
  });
  run("S403", [&] {  // the mean of the out-neighbours' x, the least five
    std::vector<std::pair<double, int32_t>> d;
    for (int32_t v = 0; v < int32_t(n); v++) {
      if (vlabel[v] != 0 || out.deg(v) == 0) continue;
      double t = 0; for (int64_t i = out.begin(v); i < out.end(v); i++) t += x[out.adj[i]];
      d.push_back({t / double(out.deg(v)), v});
    }
    size_t k = std::min<size_t>(5, d.size());
    std::partial_sort(d.begin(), d.begin() + k, d.end());
    std::string r; for (size_t i = 0; i < k; i++) r += (i ? ";" : "") + num(d[i].second);
    return r;
  });
  run("S404", [&] {  // w up, then s down: for one w, s orders by label
    std::vector<int32_t> d(n); for (int32_t v = 0; v < int32_t(n); v++) d[v] = v;
    size_t k = std::min<size_t>(10, d.size());
    std::partial_sort(d.begin(), d.begin() + k, d.end(), [&](int32_t a, int32_t b) {
      if (w[a] != w[b]) return w[a] < w[b];
      if (s[a] != s[b]) return s[a] > s[b];
      return a < b;
    });
    std::string r; for (size_t i = 0; i < k; i++) r += (i ? ";" : "") + num(d[i]);
    return r;
  });
  run("S405", [&] {  // f-edges out and in
    std::vector<std::pair<int64_t, int32_t>> d(n);
    for (int32_t v = 0; v < int32_t(n); v++) {
      int64_t c = 0;
      for (int64_t i = out.begin(v); i < out.end(v); i++) c += out.lab[i] == 1;
      for (int64_t i = in.begin(v); i < in.end(v); i++) c += in.lab[i] == 1;
      d[v] = {c, v};
    }
    size_t k = std::min<size_t>(10, d.size());
    std::partial_sort(d.begin(), d.begin() + k, d.end());
    std::string r; for (size_t i = 0; i < k; i++) r += (i ? ";" : "") + s[d[i].second];
    return r;
  });
  run("S406", [&] {  // the order of the edges leaves the sum as it is
    int64_t c = 0;
    for (int32_t v : sample) for (int64_t i = out.begin(v); i < out.end(v); i++) c += w[out.adj[i]];
    return num(c);
  });
  run("S406_text", [&] {
    int64_t c = 0;
    text_ids([&](int32_t v) { for (int64_t i = out.begin(v); i < out.end(v); i++) c += w[out.adj[i]]; });
    return num(c);
  });
  run("S407", [&] {  // a vertex with no out-edge adds nothing
    int64_t best[3] = {-1, -1, -1};
    each_out([&](int32_t v, int64_t i) { best[vlabel[v]] = std::max<int64_t>(best[vlabel[v]], w[out.adj[i]]); });
    std::map<std::string, int64_t> m;
    for (int l = 0; l < 3; l++) if (best[l] >= 0) m[kLabel[l]] = best[l];
    return by_key(m, num);
  });
  run("S408", [&] {  // per w, the w of its vertices' e-neighbours
    int64_t c[10] = {}; bool met[10] = {};
    each_out([&](int32_t v, int64_t i) { if (out.lab[i] == 0) { c[w[v]] += w[out.adj[i]]; met[w[v]] = true; } });
    std::map<std::string, int64_t> m;
    for (int k = 0; k < 10; k++) if (met[k]) m[num(k)] = c[k];
    return by_key(m, num);
  });
  run("S409", [&] {  // ties by the id's text
    std::vector<std::pair<int64_t, std::string>> d;
    for (int32_t v = 0; v < int32_t(n); v++) {
      if (vlabel[v] != 1 || in.deg(v) == 0) continue;
      int64_t c = 0; for (int64_t i = in.begin(v); i < in.end(v); i++) c += w[in.adj[i]];
      d.push_back({c, num(v)});
    }
    size_t k = std::min<size_t>(5, d.size());
    std::partial_sort(d.begin(), d.begin() + k, d.end());
    std::string r; for (size_t i = 0; i < k; i++) r += (i ? ";" : "") + d[i].second;
    return r;
  });
  // S420-S424: windows over a walk's ends read by a fold, and the distinct ends of a labelled edge
  // scan. The walk's order is every vertex in turn, its newest edge first.
  run("S420", [&] {  // the last ten ends: from the last vertex back, each vertex's oldest edge last
    int64_t k = 0, c = 0;
    for (int64_t v = n - 1; v >= 0 && k < 10; v--)
      for (int64_t i = out.begin(v); i < out.end(v) && k < 10; i++) { k++; c += w[out.adj[i]]; }
    return k ? num(c) : std::string("None");
  });
  run("S421", [&] {  // whole vertices skipped by their e-degree, then the rest summed in order
    int64_t at = 0; double xs = 0; bool any = false;
    for (int64_t v = 0; v < n; v++) {
      if (vlabel[v] != 1) continue;
      int64_t d = 0;
      if (at < 1000000) {
        for (int64_t i = in.begin(v); i < in.end(v); i++) d += in.lab[i] == 0;
        if (at + d <= 1000000) { at += d; continue; }
      }
      for (int64_t i = in.end(v) - 1; i >= in.begin(v); i--)
        if (in.lab[i] == 0 && at++ >= 1000000) { xs += x[in.adj[i]]; any = true; }
    }
    return any ? fixed(xs) : std::string("None");
  });
  run("S422", [&] {  // f-ends 3,000,000 to 3,099,999: whole vertices skipped by their f-degree
    int64_t at = 0, k = 0, c = 0;
    for (int64_t v = 0; v < n && at < 3100000; v++) {
      if (at < 3000000) {
        int64_t d = 0;
        for (int64_t i = in.begin(v); i < in.end(v); i++) d += in.lab[i] == 1;
        if (at + d <= 3000000) { at += d; continue; }
      }
      for (int64_t i = in.end(v) - 1; i >= in.begin(v) && at < 3100000; i--)
        if (in.lab[i] == 1 && at++ >= 3000000) { k++; c += w[in.adj[i]]; }
    }
    return k ? fixed(double(c) / double(k)) : std::string("None");
  });
  run("S423", [&] {  // the targets of e-edges, each once
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++)
      for (int64_t i = in.begin(v); i < in.end(v); i++) if (in.lab[i] == 0) { c++; break; }
    return num(c);
  });
  run("S424", [&] {  // the e-ends merged in first-met order, each its count of units; units past 4,000,000
    std::vector<int64_t> units(n, 0); std::vector<int32_t> order;
    for (int64_t v = 0; v < n; v++)
      for (int64_t i = out.end(v) - 1; i >= out.begin(v); i--)
        if (out.lab[i] == 0 && units[out.adj[i]]++ == 0) order.push_back(out.adj[i]);
    int64_t at = 0, c = 0; bool any = false;
    for (int32_t y : order) {
      const int64_t lo = std::max<int64_t>(at, 4000000), hi = at + units[y];
      if (hi > lo) { c += (hi - lo) * w[y]; any = true; }
      at = hi;
    }
    return any ? num(c) : std::string("None");
  });

  // S412-S419: optional(), local(), union() and choose() children that walk, read by a count():
  // each start's results counted from the arrays (an optional() with nothing counts its start).
  auto labelled_degree = [](const Csr& c, int64_t v, uint8_t lab) {
    int64_t k = 0;
    for (int64_t i = c.begin(v); i < c.end(v); i++) k += c.lab[i] == lab;
    return k;
  };
  auto optional_out = [&](int64_t y) { return std::max<int64_t>(1, out.deg(y)); };
  // Each vertex's edges of one label, counted in one pass where the ends meet vertices many times over.
  auto labelled_degrees = [&](const Csr& c, uint8_t lab) {
    std::vector<int32_t> k(n);
    for (int64_t v = 0; v < n; v++) k[v] = int32_t(labelled_degree(c, v, lab));
    return k;
  };
  run("S412", [&] {
    int64_t c = 0;
    for (size_t i = 0; i < out.adj.size(); i++) if (out.lab[i] == 0) c += optional_out(out.adj[i]);
    return num(c);
  });
  run("S413", [&] {
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++)
      if (vlabel[v] == 0) for (int64_t i = out.begin(v); i < out.end(v); i++) if (out.lab[i] == 0) c += optional_out(out.adj[i]);
    return num(c);
  });
  run("S414", [&] {
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) c += vlabel[v] == 0 ? out.deg(v) : labelled_degree(in, v, 1);
    return num(c);
  });
  run("S415", [&] {
    const std::vector<int32_t> f_out = labelled_degrees(out, 1);
    int64_t c = 0;
    for (size_t i = 0; i < out.adj.size(); i++) {
      if (out.lab[i] != 0) continue;
      const int32_t y = out.adj[i];
      c += vlabel[y] == 1 ? f_out[y] : 1;
    }
    return num(c);
  });
  run("S416", [&] {  // every vertex holds w
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) c += w[v] > 5 ? out.deg(v) : labelled_degree(in, v, 1);
    return num(c);
  });
  run("S417", [&] {
    int64_t c = 0;
    for (int32_t v : sample) for (int64_t i = out.begin(v); i < out.end(v); i++) c += out.deg(out.adj[i]);
    return num(c);
  });
  run("S418", [&] {
    int64_t c = 0;
    for (int32_t v : sample) {
      int64_t k = 0;
      for (int64_t i = out.begin(v); i < out.end(v) && k < 3; i++) if (out.lab[i] == 0) k += in.deg(out.adj[i]);
      c += std::min<int64_t>(k, 3);
    }
    return num(c);
  });
  run("S419", [&] {
    const std::vector<int32_t> e_out = labelled_degrees(out, 0), f_in = labelled_degrees(in, 1);
    int64_t c = 0;
    for (int32_t y : out.adj) c += e_out[y] + f_in[y];
    return num(c);
  });

  // S460-S462: saved queries called from script loops (the loops of the queries they call).
  run("S460", sample_degrees);
  run("S460_text", text_degrees);
  run("S461", [&] { int64_t c = 0; for (int32_t v : sample) c += 2 * out.deg(v); return num(c); });
  run("S461_text", [&] { int64_t c = 0; text_ids([&](int32_t v) { c += 2 * out.deg(v); }); return num(c); });
  auto e_degree = [&](int32_t v) {
    int64_t c = 0;
    for (int64_t i = out.begin(v); i < out.end(v); i++) c += out.lab[i] == 0;
    return c;
  };
  run("S462", [&] { int64_t c = 0; for (int32_t v : sample) c += e_degree(v); return num(c); });
  run("S462_text", [&] { int64_t c = 0; text_ids([&](int32_t v) { c += e_degree(v); }); return num(c); });

  // S410-S411: a key no vertex holds, dropped from each one-hop walk's end (each end tested); the
  // ends' w summed after w3 is written to them and dropped again
  std::vector<int8_t> w9(n, -1);
  run("S410", [&] {
    int64_t c = 0;
    for (int32_t v : sample) c += out.deg(v);
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) if (w9[out.adj[i]] != -1) w9[out.adj[i]] = -1;
    return num(c);
  });
  run("S411", [&] {
    w3_written_and_dropped();
    int64_t sum = 0;
    for (int32_t v : sample) for (int64_t i = out.begin(v); i < out.end(v); i++) sum += w[out.adj[i]];
    return num(sum);
  });

  // S430-S434: groups after key tests (x > 2.0 is w >= 5, but the test reads x), and min()/max()
  // of a key's values by label.
  run("S430", [&] {
    int64_t c[3] = {}; bool met[3] = {};
    for (int64_t v = 0; v < n; v++) if (x[v] > 2.0) { c[vlabel[v]] += w[v]; met[vlabel[v]] = true; }
    std::map<std::string, int64_t> m;
    for (int l = 0; l < 3; l++) if (met[l]) m[kLabel[l]] = c[l];
    return by_key(m, num);
  });
  run("S431", [&] {  // s is a label and a digit
    int64_t c[3][10] = {};
    for (int64_t v = 0; v < n; v++) if (x[v] > 2.0) c[s[v][0] - 'a'][s[v][1] - '0']++;
    std::map<std::string, int64_t> m;
    for (int l = 0; l < 3; l++) for (int k = 0; k < 10; k++) if (c[l][k]) m[kLabel[l] + num(k)] = c[l][k];
    return by_key(m, num);
  });
  run("S432", [&] {
    int64_t c[3][10] = {}; bool met[3][10] = {};
    for (int64_t v = 0; v < n; v++) {
      if (!(x[v] > 2.0)) continue;
      const int l = s[v][0] - 'a', k = s[v][1] - '0';
      c[l][k] += in.deg(v); met[l][k] = true;
    }
    std::map<std::string, int64_t> m;
    for (int l = 0; l < 3; l++) for (int k = 0; k < 10; k++) if (met[l][k]) m[kLabel[l] + num(k)] = c[l][k];
    return by_key(m, num);
  });
  run("S433", [&] {
    int64_t best[3] = {-1, -1, -1};
    for (int64_t v = 0; v < n; v++) best[vlabel[v]] = std::max<int64_t>(best[vlabel[v]], w[v]);
    std::map<std::string, int64_t> m;
    for (int l = 0; l < 3; l++) if (best[l] >= 0) m[kLabel[l]] = best[l];
    return by_key(m, num);
  });
  run("S434", [&] {  // every vertex holds w
    double least[3] = {1e300, 1e300, 1e300};
    for (int64_t v = 0; v < n; v++) least[vlabel[v]] = std::min(least[vlabel[v]], x[v]);
    std::map<std::string, double> m;
    for (int l = 0; l < 3; l++) m[kLabel[l]] = least[l];
    return by_key(m, fixed);
  });

  // S450-S456: a barrier() merging before a count(), the length of each vertex's folded walk, a
  // fold() of the values of an in-walk's ends (every vertex holds "w"), a list of each c-vertex's
  // sum of its out-neighbours' w (none for a vertex without out-edges)
  run("S450", [&] {
    return merged_total([&](auto add) { for (size_t i = 0; i < out.adj.size(); i++) if (out.lab[i] == 1) add(out.adj[i]); });
  });
  run("S451", [&] {
    return merged_total([&](auto add) { sample_two_hops(sample, [&](int32_t y) { for (int64_t j = out.begin(y); j < out.end(y); j++) add(out.adj[j]); }); });
  });
  run("S452", [&] { int64_t m = 0; for (int64_t v = 0; v < n; v++) m = std::max<int64_t>(m, out.deg(v)); return num(m); });
  run("S453", [&] { int64_t c = 0; for (int64_t v = 0; v < n; v++) if (vlabel[v] == 2) c += out.deg(v); return num(c); });
  run("S454", [&] { int64_t c = 0; for (uint8_t l : in.lab) c += l == 1; return num(c); });
  run("S456", [&] {
    std::vector<int64_t> sums;
    for (int64_t v = 0; v < n; v++) {
      if (vlabel[v] != 2 || out.deg(v) == 0) continue;
      int64_t c = 0; for (int64_t i = out.begin(v); i < out.end(v); i++) c += w[out.adj[i]];
      sums.push_back(c);
    }
    return num(int64_t(sums.size()));
  });
  run("S455", [&] {
    return merged_total([&](auto add) {
      for (int64_t v = 0; v < n; v++) if (vlabel[v] == 1) for (int64_t i = out.begin(v); i < out.end(v); i++) add(out.adj[i]);
    });
  });

  // S440-S444: math() over blocks of walks, a choose() tail taking a walk's ends a share at a time,
  // options of constants counted and an optional() counted from its walk. The floats are
  // multiples of 0.25, so every sum is exact in any order.
  run("S440", [&] {
    double c = 0;
    for (int64_t v = 0; v < n; v++)
      for (int64_t i = out.begin(v); i < out.end(v); i++) if (out.lab[i] == 1) c += x[v] * x[v] - x[out.adj[i]] * 2;
    return fixed(c);
  });
  run("S441", [&] { double c = 0; for (int64_t v = 0; v < n; v++) c += x[v] * w[v] + x[v]; return fixed(c / double(n)); });
  run("S442", [&] { int64_t c = 0; for (int32_t y : out.adj) c += vlabel[y] == 0 ? w[y] : 0; return num(c); });
  run("S443", [&] {
    int64_t c = 0; for (size_t i = 0; i < out.adj.size(); i++) if (out.lab[i] == 0) c += w[out.adj[i]] > 5 ? 2 : -1;
    return num(c);
  });
  run("S444", [&] { int64_t c = 0; for (uint8_t l : in.lab) c += l == 0; return num(c); });

  // S320-S334: walks read by their multiplicity per vertex. Each level is one pass over the
  // arrays: a vertex's count is the sum of the last level's counts over the edges reaching it.
  // A count of the last walk weighs each vertex's count by its degree; a plain nested loop is
  // used where it is the faster (two walks from a label).
  using Counts = std::vector<int64_t>;
  auto from_label = [&](int label) {  // -1: every vertex
    Counts c(n); for (int64_t v = 0; v < n; v++) c[v] = label < 0 || vlabel[v] == label; return c;
  };
  auto hop = [&](const Counts& c, int dir, int lab) {  // dir 0 out, 1 in, 2 both; lab -1 any
    Counts next(n, 0);
    for (int64_t y = 0; y < n; y++) {
      int64_t k = 0;
      if (dir != 1) for (int64_t i = in.begin(y); i < in.end(y); i++) if (lab < 0 || in.lab[i] == lab) k += c[in.adj[i]];
      if (dir != 0) for (int64_t i = out.begin(y); i < out.end(y); i++) if (lab < 0 || out.lab[i] == lab) k += c[out.adj[i]];
      next[y] = k;
    }
    return next;
  };
  auto counted = [&](const Counts& c) { int64_t t = 0; for (int64_t v = 0; v < n; v++) t += c[v] * out.deg(v); return t; };
  auto total = [&](const Counts& c) { int64_t t = 0; for (int64_t k : c) t += k; return t; };
  auto distinct = [&](const Counts& c) { int64_t t = 0; for (int64_t k : c) t += k != 0; return t; };
  auto keep = [&](Counts& c, auto pass) { for (int64_t v = 0; v < n; v++) if (!pass(v)) c[v] = 0; };
  // Two walks from the vertices of a label, the second counted: a vertex's degree per edge.
  auto label_two_hops = [&](int label) {
    int64_t t = 0;
    for (int64_t v = 0; v < n; v++)
      if (vlabel[v] == label) for (int64_t i = out.begin(v); i < out.end(v); i++) t += out.deg(out.adj[i]);
    return t;
  };
  run("S320", [&] { return num(counted(hop(hop(from_label(-1), 0, -1), 0, -1))); });
  run("S321", [&] { return num(counted(hop(hop(from_label(0), 0, -1), 0, -1))); });
  run("S322", [&] {
    const Counts c = hop(hop(from_label(-1), 0, -1), 0, -1);
    int64_t by[3] = {0, 0, 0}; for (int64_t v = 0; v < n; v++) by[vlabel[v]] += c[v];
    std::map<std::string, int64_t> m; for (int l = 0; l < 3; l++) if (by[l]) m[kLabel[l]] = by[l];
    return by_key(m, num);
  });
  run("S323", [&] {
    Counts c = hop(hop(from_label(-1), 0, -1), 0, -1); keep(c, [&](int64_t v) { return w[v] > 5; });
    return num(total(c));
  });
  run("S324", [&] { return num(distinct(hop(hop(from_label(-1), 0, -1), 0, -1))); });
  run("S325", [&] {
    Counts c = hop(from_label(-1), 0, -1); keep(c, [&](int64_t v) { return vlabel[v] == 0; });
    return num(counted(c));
  });
  run("S326", [&] {
    const Counts c = hop(hop(from_label(-1), 0, -1), 0, -1);
    int64_t t = 0; for (int64_t v = 0; v < n; v++) t += c[v] * w[v];
    return num(t);
  });
  run("S327", [&] { return num(label_two_hops(0)); });
  run("S328", [&] {
    int64_t t = 0;
    for (int64_t v = 0; v < n; v++)
      if (vlabel[v] == 0) for (int64_t i = in.begin(v); i < in.end(v); i++) t += out.deg(in.adj[i]);
    return num(t);
  });
  run("S329", [&] {
    Counts c = hop(from_label(0), 0, -1); keep(c, [&](int64_t v) { return vlabel[v] == 1; });
    c = hop(c, 0, -1); keep(c, [&](int64_t v) { return vlabel[v] == 2; });
    return num(total(c));
  });
  run("S330", [&] { return num(label_two_hops(1)); });
  run("S331", [&] {
    const Counts c = hop(from_label(0), 0, 0);
    int64_t t = 0;
    for (int64_t v = 0; v < n; v++)
      if (c[v]) for (int64_t i = out.begin(v); i < out.end(v); i++) t += c[v] * (out.lab[i] == 1);
    return num(t);
  });
  run("S332", [&] { return num(distinct(hop(hop(from_label(-1), 2, -1), 2, -1))); });
  run("S333", [&] {
    const Counts c = hop(hop(from_label(-1), 0, -1), 0, -1);
    std::map<std::string, int64_t> m; for (int64_t v = 0; v < n; v++) if (c[v]) m[s[v]] += c[v];
    return by_key(m, num);
  });
  run("S334", [&] {
    Counts c = from_label(-1); keep(c, [&](int64_t v) { return w[v] > 5; });
    return num(distinct(hop(hop(hop(c, 0, -1), 0, -1), 0, -1)));
  });
  // Existence filters after walks: each vertex's verdict found once, then one byte read per end.
  const auto verdicts = [&](auto pass) {
    std::vector<uint8_t> v(n);
    for (int64_t y = 0; y < n; y++) v[y] = pass(int32_t(y));
    return v;
  };
  // The ends of every vertex's out-list (of label l, or any for l > 1) that pass.
  const auto ends_passing = [&](const std::vector<uint8_t>& pass, int l) {
    int64_t c = 0;
    for (int64_t i = 0; i < int64_t(out.adj.size()); i++) c += int((l > 1) | (out.lab[i] == l)) & pass[out.adj[i]];
    return c;
  };
  run("S343", [&] {
    return num(ends_passing(verdicts([&](int32_t y) { return any_out(y, 1, yes); }), 2));
  });
  run("S344", [&] {
    return num(ends_passing(verdicts([&](int32_t y) { return any_out(y, 0, yes); }), 2));
  });
  run("S345", [&] {
    return num(ends_passing(verdicts([&](int32_t y) { return any_in(y, 1, yes); }), 0));
  });
  run("S346", [&] {
    return num(ends_passing(verdicts([&](int32_t y) { return !any_out(y, 0, yes); }), 1));
  });
  run("S347", [&] {  // every vertex holds w: the first f-edge decides
    int64_t c = 0; for (int64_t v = 0; v < n; v++) c += any_out(v, 1, yes);
    return num(c);
  });
  run("S348", [&] {
    const auto to_c = verdicts([&](int32_t y) {
      for (int64_t i = out.begin(y); i < out.end(y); i++) if (vlabel[out.adj[i]] == 2) return true;
      return false;
    });
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++)
      for (int64_t i = out.begin(v); i < out.end(v); i++) if (to_c[out.adj[i]]) { c++; break; }
    return num(c);
  });
  run("S349", [&] {  // the ends passing from each vertex, counted once, then summed per walk
    const auto f_out = verdicts([&](int32_t y) { return any_out(y, 1, yes); });
    std::vector<int64_t> passing(n, 0);
    for (int64_t y = 0; y < n; y++)
      for (int64_t i = out.begin(y); i < out.end(y); i++) passing[y] += f_out[out.adj[i]];
    int64_t c = 0;
    for (int64_t i = 0; i < int64_t(out.adj.size()); i++) c += passing[out.adj[i]];
    return num(c);
  });
  run("S350", [&] {
    int64_t c = 0;
    for (int32_t v : sample)
      walks(v, 2, any, [&](int32_t z) { c += any_out(z, 1, [&](int32_t u) { return vlabel[u] == 2; }); });
    return num(c);
  });
  // S470-S489: labelled hops and edge steps, repeat bodies, existence filters and paths.
  // Calls f(y) for each end of v's list in c with label l (any for l > 1).
  const auto each = [&](const Csr& c, int32_t v, int l, auto f) {
    for (int64_t i = c.begin(v); i < c.end(v); i++) if (l > 1 || c.lab[i] == l) f(c.adj[i]);
  };
  run("S470", [&] {
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 2) each(in, v, 1, [&](int32_t y) { c += x[y] < 1.0; });
    return num(c);
  });
  run("S471", [&] {  // s is label + w: the within test is w == 3
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) each(in, v, 0, [&](int32_t y) { c += w[y] == 3; });
    return num(c);
  });
  run("S472", [&] {
    double c = 0;
    for (int32_t v : sample) {
      each(out, v, 1, [&](int32_t y) { if (vlabel[y] == 0) c += x[y]; });
      each(in, v, 1, [&](int32_t y) { if (vlabel[y] == 0) c += x[y]; });
    }
    return fixed(c);
  });
  run("S473", [&] {
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++)
      if (vlabel[v] == 1) {
        each(out, v, 2, [&](int32_t y) { c += w[y] >= 8; });
        each(in, v, 2, [&](int32_t y) { c += w[y] >= 8; });
      }
    return num(c);
  });
  run("S474", [&] {
    int64_t c = 0;
    for (int64_t i = 0; i < int64_t(out.adj.size()); i++) if (out.lab[i] == 1 && vlabel[out.adj[i]] == 2) c += w[out.adj[i]];
    return num(c);
  });
  run("S475", [&] {
    std::vector<uint8_t> seen(n); int64_t c = 0;
    for (int64_t v = 0; v < n; v++)
      if (w[v] == 9) each(in, v, 1, [&](int32_t y) { c += !seen[y]; seen[y] = 1; });
    return num(c);
  });
  run("S476", [&] {
    int64_t c = 0;
    for (int32_t v : sample) each(in, v, 0, [&](int32_t y) { each(in, y, 0, [&](int32_t z) { c += w[z]; }); });
    return num(c);
  });
  run("S477", [&] {  // the ends of one hop and of two, each once
    std::vector<uint8_t> seen(n); int64_t c = 0;
    for (int32_t v : sample)
      each(out, v, 2, [&](int32_t y) {
        c += !seen[y]; seen[y] = 1;
        each(out, y, 2, [&](int32_t z) { c += !seen[z]; seen[z] = 1; });
      });
    return num(c);
  });
  run("S478", [&] {
    int64_t c = 0; for (int32_t v : sample) walks(v, 2, [](uint8_t l) { return l == 0; }, [&](int32_t) { c++; });
    return num(c);
  });
  run("S479", [&] {  // emit() first: the starts and first ends with w above 5, every end of two hops
    int64_t c = 0;
    for (int32_t v : sample) {
      c += w[v] > 5;
      each(in, v, 2, [&](int32_t y) { c += (w[y] > 5) + in.deg(y); });
    }
    return num(c);
  });
  run("S480", [&] {
    double c = 0;
    for (int64_t v = 0; v < n; v++)
      if (vlabel[v] == 2) each(in, v, 1, [&](int32_t y) { each(in, y, 1, [&](int32_t z) { c += x[z]; }); });
    return fixed(c);
  });
  run("S481", [&] {  // walks back along f-edges through w below 2, stopped after four hops or at the first w 0
    int64_t c = 0;
    std::vector<std::pair<int32_t, int>> stack;
    for (int32_t v : sample) {
      stack.assign(1, {v, 0});
      while (!stack.empty()) {
        auto [at, hops] = stack.back(); stack.pop_back();
        each(in, at, 1, [&](int32_t y) {
          if (x[y] >= 1.0) return;
          if (hops + 1 == 4 || w[y] == 0) c++; else stack.push_back({y, hops + 1});
        });
      }
    }
    return num(c);
  });
  run("S482", [&] {
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) c += vlabel[v] == 0 && any_in(v, 1, [&](int32_t y) { return s[y] == "b7"; });
    return num(c);
  });
  run("S483", [&] {
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) c += !any_out(v, 0, [&](int32_t y) { return vlabel[y] == 0; });
    return num(c);
  });
  run("S484", [&] {
    int64_t c = 0; for (int64_t v = 0; v < n; v++) if (in.deg(v) > 12) c += w[v];
    return num(c);
  });
  run("S485", [&] {
    int64_t c = 0;
    for (int32_t v : sample)
      each(out, v, 2, [&](int32_t y) { c += vlabel[y] == 2 || any_out(y, 1, [&](int32_t z) { return x[z] > 4.0; }); });
    return num(c);
  });
  run("S486", [&] {
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) c += vlabel[v] == 1 && any_out(v, 0, yes) && !any_in(v, 0, yes);
    return num(c);
  });
  run("S487", [&] {  // three f-hops through four vertices, some repeated
    int64_t c = 0;
    for (int32_t v : sample)
      each(out, v, 1, [&](int32_t a) {
        each(out, a, 1, [&](int32_t b) {
          each(out, b, 1, [&](int32_t d) { c += a == v || b == v || b == a || d == v || d == a || d == b; });
        });
      });
    return num(c);
  });
  run("S488", [&] {  // "b" is the middle vertex
    int64_t c = 0;
    const auto both_e = [&](int32_t v, auto f) { each(out, v, 0, f); each(in, v, 0, f); };
    for (int32_t v : sample) both_e(v, [&](int32_t y) { both_e(y, [&](int32_t) { c += x[v] < x[y]; }); });
    return num(c);
  });
  run("S489", [&] {  // out along f and back in along e, the three vertices distinct
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++)
      if (vlabel[v] == 0)
        each(out, v, 1, [&](int32_t y) { if (y != v) each(in, y, 0, [&](int32_t z) { c += z != v && z != y; }); });
    return num(c);
  });

  // S490-S509: groups after hops, orders by child aggregates, results to Python, mixed property kinds.
  // The floats are multiples of 0.5, so every sum is exact in any order. Ends of a vertex come newest
  // edge first, as the engine walks them, where an order shows.
  const auto int_keyed = [](const auto& m, auto fmt) {
    std::string r;
    for (const auto& [k, v] : m) r += (r.empty() ? "" : ";") + num(k) + "=" + fmt(v);
    return r;
  };
  const auto s_of = [](int l, int wv) { return std::string(1, char('a' + l)) + char('0' + wv); };
  run("S490", [&] {  // mean of x per s of the f-ends of a-vertices
    double sum[3][10] = {}; int64_t cnt[3][10] = {};
    for (int64_t v = 0; v < n; v++)
      if (vlabel[v] == 0)
        for (int64_t i = out.begin(v); i < out.end(v); i++)
          if (out.lab[i] == 1) { int32_t y = out.adj[i]; sum[vlabel[y]][w[y]] += x[y]; cnt[vlabel[y]][w[y]]++; }
    std::map<std::string, double> m;
    for (int l = 0; l < 3; l++) for (int k = 0; k < 10; k++) if (cnt[l][k]) m[s_of(l, k)] = sum[l][k] / double(cnt[l][k]);
    return by_key(m, fixed);
  });
  run("S491", [&] {  // each label's list of e-sources of the sample's out-ends: its length and id sum
    int64_t cnt[3] = {}, ids[3] = {};
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) {
        int32_t y = out.adj[i];
        for (int64_t j = in.begin(y); j < in.end(y); j++)
          if (in.lab[j] == 0) { int32_t z = in.adj[j]; cnt[vlabel[z]]++; ids[vlabel[z]] += z; }
      }
    std::string r;
    for (int l = 0; l < 3; l++) if (cnt[l]) r += (r.empty() ? "" : ";") + std::string(kLabel[l]) + "=" + num(cnt[l]) + "," + num(ids[l]);
    return r;
  });
  run("S492", [&] {  // e-sources counted by their f-degree: each vertex's e-degree under its f-degree
    std::map<int64_t, int64_t> m;
    for (int64_t v = 0; v < n; v++) {
      int64_t e = 0, f = 0;
      for (int64_t i = out.begin(v); i < out.end(v); i++) (out.lab[i] == 0 ? e : f)++;
      if (e) m[f] += e;
    }
    return int_keyed(m, num);
  });
  run("S493", [&] {  // c-vertices with an in-edge, by their in-neighbours' w sum: the largest x
    std::map<int64_t, double> m;
    for (int64_t v = 0; v < n; v++) {
      if (vlabel[v] != 2 || in.deg(v) == 0) continue;
      int64_t k = 0; for (int64_t i = in.begin(v); i < in.end(v); i++) k += w[in.adj[i]];
      auto [at, fresh] = m.emplace(k, x[v]);
      if (!fresh) at->second = std::max(at->second, x[v]);
    }
    return int_keyed(m, fixed);
  });
  run("S494", [&] {  // both ends of f-edges with w > 6: distinct s per label
    bool seen[3][10] = {};
    for (int64_t v = 0; v < n; v++)
      for (int64_t i = out.begin(v); i < out.end(v); i++)
        if (out.lab[i] == 1) {
          int32_t y = out.adj[i];
          if (w[y] > 6) seen[vlabel[y]][w[y]] = true;
          if (w[v] > 6) seen[vlabel[v]][w[v]] = true;
        }
    std::map<std::string, int64_t> m;
    for (int l = 0; l < 3; l++) {
      int64_t c = 0; for (int k = 0; k < 10; k++) c += seen[l][k];
      if (c) m[kLabel[l]] = c;
    }
    return by_key(m, num);
  });
  // The first k of keyed items by (key, position): a stable top-k.
  const auto top_k = [](auto& items, size_t k) {
    k = std::min(k, items.size());
    std::partial_sort(items.begin(), items.begin() + k, items.end());
    items.resize(k);
  };
  run("S495", [&] {
    std::vector<std::pair<int64_t, int32_t>> d(n);
    for (int32_t v = 0; v < int32_t(n); v++) d[v] = {-out.deg(v), v};
    top_k(d, 10);
    std::string r; for (auto [k, v] : d) r += (r.empty() ? "" : ";") + num(v);
    return r;
  });
  run("S496", [&] {  // c-vertices with an e-end, by their e-ends' x sum, largest first
    std::vector<std::pair<double, int32_t>> d;
    for (int32_t v = 0; v < int32_t(n); v++) {
      if (vlabel[v] != 2) continue;
      double k = 0; bool any_e = false;
      for (int64_t i = out.begin(v); i < out.end(v); i++) if (out.lab[i] == 0) { k += x[out.adj[i]]; any_e = true; }
      if (any_e) d.push_back({-k, v});
    }
    top_k(d, 5);
    std::string r; for (auto [k, v] : d) r += (r.empty() ? "" : ";") + s[v];
    return r;
  });
  run("S497", [&] {  // the sample's out-ends by w (largest first), then in-degree, then walk order
    std::vector<std::tuple<int, int64_t, int64_t, int32_t>> d;
    for (int32_t v : sample)
      for (int64_t i = out.end(v) - 1; i >= out.begin(v); i--) {
        int32_t y = out.adj[i];
        d.push_back({-int(w[y]), in.deg(y), int64_t(d.size()), y});
      }
    top_k(d, 20);
    std::string r; for (const auto& e : d) r += (r.empty() ? "" : ";") + num(std::get<3>(e));
    return r;
  });
  run("S498", [&] {  // vertices with w < 3 by e-in-degree (largest first), then x, then id
    std::vector<std::tuple<int64_t, double, int32_t>> d;
    for (int32_t v = 0; v < int32_t(n); v++) {
      if (w[v] >= 3) continue;
      int64_t k = 0; for (int64_t i = in.begin(v); i < in.end(v); i++) k += in.lab[i] == 0;
      d.push_back({-k, x[v], v});
    }
    top_k(d, 10);
    std::string r; for (const auto& e : d) r += (r.empty() ? "" : ";") + s[std::get<2>(e)];
    return r;
  });
  run("S499", [&] {  // element_map("w", "s") of the sample's in-neighbours
    int64_t k = 0, sum = 0;
    for (int32_t v : sample) for (int64_t i = in.begin(v); i < in.end(v); i++) { k++; sum += in.adj[i] + w[in.adj[i]]; }
    return num(k) + "," + num(sum);
  });
  run("S500", [&] {  // {id, e-degree} of the first 20,000 b-vertices
    int64_t k = 0, ids = 0, deg = 0;
    for (int64_t v = 0; v < n && k < 20000; v++) {
      if (vlabel[v] != 1) continue;
      k++; ids += v;
      for (int64_t i = out.begin(v); i < out.end(v); i++) deg += out.lab[i] == 0;
    }
    return num(k) + "," + num(ids) + "," + num(deg);
  });
  run("S501", [&] {  // s of the sample's two-hop ends
    int64_t k = 0, chars = 0;
    for (int32_t v : sample) walks(v, 2, any, [&](int32_t z) { k++; for (char ch : s[z]) chars += ch; });
    return num(k) + "," + num(chars);
  });
  run("S502", [&] {  // x and s of the sample's out-ends
    int64_t k = 0, chars = 0; double xs = 0;
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) {
        int32_t y = out.adj[i]; k += 2; xs += x[y];
        for (char ch : s[y]) chars += ch;
      }
    return num(k) + "," + fixed(xs) + "," + num(chars);
  });
  run("S503", [&] {  // {a: s, b: s} of the sample's e-walks
    int64_t k = 0, chars = 0;
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++)
        if (out.lab[i] == 0) { k++; for (char ch : s[v] + s[out.adj[i]]) chars += ch; }
    return num(k) + "," + num(chars);
  });
  run("S504", [&] {  // s starting with "b" is label b
    double sum = 0; int64_t k = 0;
    for (int64_t v = 0; v < n; v++)
      if (s[v][0] == 'b')
        for (int64_t i = out.begin(v); i < out.end(v); i++) if (out.lab[i] == 0) { sum += x[out.adj[i]]; k++; }
    return fixed(sum / double(k));
  });
  run("S505", [&] {  // a sack of 1.0 times the end's x is the end's x
    double sum = 0;
    for (int64_t v = 0; v < n; v++)
      if (w[v] > 2.5)
        for (int64_t i = out.begin(v); i < out.end(v); i++) if (out.lab[i] == 1) sum += 1.0 * x[out.adj[i]];
    return fixed(sum);
  });
  run("S506", [&] {
    const std::string* m = nullptr;
    for (int64_t v = 0; v < n; v++)
      if (vlabel[v] == 2)
        for (int64_t i = out.begin(v); i < out.end(v); i++) if (!m || s[out.adj[i]] < *m) m = &s[out.adj[i]];
    return m ? *m : std::string();
  });
  run("S507", [&] {  // s containing "7" is w = 7; every neighbour holds w
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) if (s[v].find('7') != std::string::npos) c += out.deg(v) + in.deg(v);
    return num(c);
  });
  run("S508", [&] {
    int64_t ws = 0; double xs = 0;
    for (int64_t v = 0; v < n; v++) {
      if (vlabel[v] != 1) continue;
      for (int64_t i = out.begin(v); i < out.end(v); i++) if (out.lab[i] == 0) ws += w[out.adj[i]];
      for (int64_t i = in.begin(v); i < in.end(v); i++) if (in.lab[i] == 1) xs += x[in.adj[i]];
    }
    return fixed(double(ws) + xs);
  });
  run("S509", [&] {  // each vertex's largest f-end x, or -1 without an f-edge
    double sum = 0;
    for (int64_t v = 0; v < n; v++) {
      double m = -1.0; bool any_f = false;
      for (int64_t i = out.begin(v); i < out.end(v); i++)
        if (out.lab[i] == 1) { m = any_f ? std::max(m, x[out.adj[i]]) : x[out.adj[i]]; any_f = true; }
      sum += m;
    }
    return fixed(sum);
  });

  // S560-S564: groups of distinct values and of one key's values after hops, sorts by labelled counts.
  run("S560", [&] {  // e-ends of b-vertices: distinct s per w
    bool seen[10][3] = {};
    for (int64_t v = 0; v < n; v++)
      if (vlabel[v] == 1)
        for (int64_t i = out.begin(v); i < out.end(v); i++)
          if (out.lab[i] == 0) seen[w[out.adj[i]]][vlabel[out.adj[i]]] = true;
    std::map<int64_t, int64_t> m;
    for (int k = 0; k < 10; k++) {
      int64_t c = seen[k][0] + seen[k][1] + seen[k][2];
      if (c) m[k] = c;
    }
    return int_keyed(m, num);
  });
  run("S561", [&] {  // c-vertices by f-out-degree, largest first: the first 5 ids
    std::vector<std::pair<int64_t, int32_t>> d;
    for (int32_t v = 0; v < int32_t(n); v++) {
      if (vlabel[v] != 2) continue;
      int64_t k = 0; for (int64_t i = out.begin(v); i < out.end(v); i++) k += out.lab[i] == 1;
      d.push_back({-k, v});
    }
    top_k(d, 5);
    std::string r; for (auto [k, v] : d) r += (r.empty() ? "" : ";") + num(v);
    return r;
  });
  run("S562", [&] {  // every vertex by f-degree both ways, then w largest first: the first 8 x
    std::vector<std::tuple<int64_t, int64_t, int32_t>> d(n);
    for (int32_t v = 0; v < int32_t(n); v++) {
      int64_t k = 0;
      for (int64_t i = out.begin(v); i < out.end(v); i++) k += out.lab[i] == 1;
      for (int64_t i = in.begin(v); i < in.end(v); i++) k += in.lab[i] == 1;
      d[v] = {k, -w[v], v};
    }
    top_k(d, 8);
    std::string r; for (const auto& e : d) r += (r.empty() ? "" : ";") + fixed(x[std::get<2>(e)]);
    return r;
  });
  run("S563", [&] {  // e-sources of c-vertices: the largest x per s
    double mx[3][10]; bool any[3][10] = {};
    for (int64_t v = 0; v < n; v++)
      if (vlabel[v] == 2)
        for (int64_t i = in.begin(v); i < in.end(v); i++)
          if (in.lab[i] == 0) {
            int32_t y = in.adj[i]; int l = vlabel[y], k = int(w[y]);
            mx[l][k] = any[l][k] ? std::max(mx[l][k], x[y]) : x[y]; any[l][k] = true;
          }
    std::map<std::string, double> m;
    for (int l = 0; l < 3; l++) for (int k = 0; k < 10; k++) if (any[l][k]) m[s_of(l, k)] = mx[l][k];
    return by_key(m, fixed);
  });
  run("S564", [&] {  // f-sources of vertices with w > 7: the sum of distinct x per label
    bool seen[3][10] = {};
    for (int64_t v = 0; v < n; v++)
      if (w[v] > 7)
        for (int64_t i = in.begin(v); i < in.end(v); i++)
          if (in.lab[i] == 1) seen[vlabel[in.adj[i]]][w[in.adj[i]]] = true;
    std::map<std::string, double> m;
    for (int l = 0; l < 3; l++) {
      double sum = 0; bool any_x = false;
      for (int k = 0; k < 10; k++) if (seen[l][k]) { sum += k * 0.5; any_x = true; }
      if (any_x) m[kLabel[l]] = sum;
    }
    return by_key(m, fixed);
  });
  // S565-S566: the ends of a walk's edges after a sort or a fold, which leave a sum or count as it is
  const auto in_w = [&](int32_t v) { int64_t c = 0; for (int64_t i = in.begin(v); i < in.end(v); i++) c += w[in.adj[i]]; return c; };
  run("S565", [&] { int64_t c = 0; for (int32_t v : sample) c += in_w(v); return num(c); });
  run("S565_text", [&] { int64_t c = 0; text_ids([&](int32_t v) { c += in_w(v); }); return num(c); });
  const auto out_w = [&](int32_t v) { int64_t c = 0; for (int64_t i = out.begin(v); i < out.end(v); i++) c += w[out.adj[i]]; return c; };
  run("S566", [&] { int64_t c = 0; for (int32_t v : sample) c += out_w(v); return num(c); });
  run("S566_text", [&] { int64_t c = 0; text_ids([&](int32_t v) { c += out_w(v); }); return num(c); });
  // S530-S549: local scopes of folded lists, results of walks to Python, branches ending in values or
  // counts, sacks, side-effect lists, orders of maps, text results and writes that repeat. Ends of a
  // vertex come newest edge first where an order shows; both() gives the out-ends, then the in-ends.
  run("S530", [&] {  // the least x of each b-vertex's e-sources, over the b-vertices that have one
    double sum = 0;
    for (int64_t v = 0; v < n; v++) {
      if (vlabel[v] != 1) continue;
      double m = 0; bool any_e = false;
      for (int64_t i = in.begin(v); i < in.end(v); i++)
        if (in.lab[i] == 0) { m = any_e ? std::min(m, x[in.adj[i]]) : x[in.adj[i]]; any_e = true; }
      if (any_e) sum += m;
    }
    return fixed(sum);
  });
  run("S531", [&] {  // the three greatest s of the sample's two-hop ends
    std::vector<const std::string*> t;
    for (int32_t v : sample) walks(v, 2, any, [&](int32_t z) { t.push_back(&s[z]); });
    size_t k = std::min<size_t>(3, t.size());
    std::partial_sort(t.begin(), t.begin() + k, t.end(), [](auto a, auto b) { return *a > *b; });
    std::string r; for (size_t i = 0; i < k; i++) r += (i ? ";" : "") + *t[i];
    return r;
  });
  run("S532", [&] {  // distinct w among each c-vertex's f-ends, summed
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) {
      if (vlabel[v] != 2) continue;
      unsigned seen = 0;
      for (int64_t i = out.begin(v); i < out.end(v); i++) if (out.lab[i] == 1) seen |= 1u << w[out.adj[i]];
      c += __builtin_popcount(seen);
    }
    return num(c);
  });
  run("S533", [&] {  // distinct s of the e-ends of vertices with w > 7
    bool seen[3][10] = {}; int64_t c = 0;
    for (int64_t v = 0; v < n; v++)
      if (w[v] > 7)
        for (int64_t i = out.begin(v); i < out.end(v); i++)
          if (out.lab[i] == 0) { int32_t y = out.adj[i]; if (!seen[vlabel[y]][w[y]]) { seen[vlabel[y]][w[y]] = true; c++; } }
    return num(c);
  });
  run("S534", [&] {  // the second and third w of each sample vertex's both() list
    int64_t sum = 0;
    for (int32_t v : sample) {
      int64_t at = 0;
      for (int64_t i = out.end(v) - 1; i >= out.begin(v) && at < 3; i--, at++) if (at >= 1) sum += w[out.adj[i]];
      for (int64_t i = in.end(v) - 1; i >= in.begin(v) && at < 3; i--, at++) if (at >= 1) sum += w[in.adj[i]];
    }
    return num(sum);
  });
  run("S535", [&] {  // {s, deg} of the sample's f-ends, deg their whole degree
    int64_t k = 0, chars = 0, deg = 0;
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++)
        if (out.lab[i] == 1) {
          int32_t y = out.adj[i]; k++; deg += out.deg(y) + in.deg(y);
          for (char ch : s[y]) chars += ch;
        }
    return num(k) + "," + num(chars) + "," + num(deg);
  });
  run("S536", [&] {  // {a: id, b: id} of the sample's e-in-walks
    int64_t k = 0, as = 0, bs = 0;
    for (int32_t v : sample)
      for (int64_t i = in.begin(v); i < in.end(v); i++) if (in.lab[i] == 0) { k++; as += v; bs += in.adj[i]; }
    return num(k) + "," + num(as) + "," + num(bs);
  });
  run("S537", [&] {  // {s: s} of the sample's out-ends
    int64_t k = 0, chars = 0;
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) { k++; for (char ch : s[out.adj[i]]) chars += ch; }
    return num(k) + "," + num(chars);
  });
  run("S538", [&] {  // x of the c-vertices with more than five e-ends, 0.0 for the others
    double sum = 0;
    for (int64_t v = 0; v < n; v++) {
      if (vlabel[v] != 2) continue;
      int64_t e = 0; for (int64_t i = out.begin(v); i < out.end(v); i++) e += out.lab[i] == 0;
      sum += e > 5 ? x[v] : 0.0;
    }
    return fixed(sum);
  });
  run("S539", [&] {  // the greatest e-in-degree plus f-out-degree
    int64_t m = 0;
    for (int64_t v = 0; v < n; v++) {
      int64_t e = 0, f = 0;
      for (int64_t i = in.begin(v); i < in.end(v); i++) e += in.lab[i] == 0;
      for (int64_t i = out.begin(v); i < out.end(v); i++) f += out.lab[i] == 1;
      m = std::max(m, e + f);
    }
    return num(m);
  });
  run("S540", [&] {  // x of each a-vertex's e-ends with w > 8, or its own x without one
    double sum = 0;
    for (int64_t v = 0; v < n; v++) {
      if (vlabel[v] != 0) continue;
      double t = 0; bool met = false;
      for (int64_t i = out.begin(v); i < out.end(v); i++)
        if (out.lab[i] == 0 && w[out.adj[i]] > 8) { t += x[out.adj[i]]; met = true; }
      sum += met ? t : x[v];
    }
    return fixed(sum);
  });
  run("S541", [&] {  // a sack of 1 times the out-end's w, once for each of the end's e-ends
    int64_t sum = 0;
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) {
        int32_t y = out.adj[i]; int64_t sack = 1 * int64_t(w[y]);
        for (int64_t j = out.begin(y); j < out.end(y); j++) if (out.lab[j] == 0) sum += sack;
      }
    return num(sum);
  });
  run("S542", [&] {  // the sample's out-ends counted as "hi" (w > 4) and "lo"
    std::map<std::string, int64_t> m;
    int64_t hi = 0, lo = 0;
    for (int32_t v : sample) for (int64_t i = out.begin(v); i < out.end(v); i++) (w[out.adj[i]] > 4 ? hi : lo)++;
    if (hi) m["hi"] = hi;
    if (lo) m["lo"] = lo;
    return by_key(m, num);
  });
  run("S543", [&] {  // every f-end's w of the c-vertices, kept in a list, then summed
    std::vector<int64_t> ws;
    for (int64_t v = 0; v < n; v++)
      if (vlabel[v] == 2)
        for (int64_t i = out.begin(v); i < out.end(v); i++) if (out.lab[i] == 1) ws.push_back(w[out.adj[i]]);
    int64_t sum = 0; for (int64_t k : ws) sum += k;
    return num(sum);
  });
  run("S544", [&] {  // b-vertices with an f-source, counted by their f-sources' w sum
    std::map<int64_t, int64_t> m;
    for (int64_t v = 0; v < n; v++) {
      if (vlabel[v] != 1) continue;
      int64_t k = 0; bool any_f = false;
      for (int64_t i = in.begin(v); i < in.end(v); i++) if (in.lab[i] == 1) { k += w[in.adj[i]]; any_f = true; }
      if (any_f) m[k]++;
    }
    return int_keyed(m, num);
  });
  run("S545", [&] {  // the three most common s of the c-vertices, ties in the order first met
    int64_t cnt[10] = {}; int first[10]; int met = 0;
    for (int k = 0; k < 10; k++) first[k] = -1;
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 2) { if (first[w[v]] < 0) first[w[v]] = met++; cnt[w[v]]++; }
    std::vector<std::pair<int64_t, int>> d;  // (-count, order met)
    int key_of[10];
    for (int k = 0; k < 10; k++) if (first[k] >= 0) { d.push_back({-cnt[k], first[k]}); key_of[first[k]] = k; }
    std::sort(d.begin(), d.end());
    std::string r;
    for (size_t i = 0; i < d.size() && i < 3; i++) r += (i ? ";" : "") + s_of(2, key_of[d[i].second]) + "=" + num(-d[i].first);
    return r;
  });
  run("S546", [&] {  // the greatest s not starting with "a" among the a-vertices' e-ends
    const std::string* m = nullptr;
    for (int64_t v = 0; v < n; v++)
      if (vlabel[v] == 0)
        for (int64_t i = out.begin(v); i < out.end(v); i++)
          if (out.lab[i] == 0) { const std::string& t = s[out.adj[i]]; if (t[0] != 'a' && (!m || t > *m)) m = &t; }
    return m ? *m : std::string();
  });
  run("S547", [&] {  // an edge back to each sample vertex from each f-end, then each one found and removed
    std::vector<std::pair<int32_t, int32_t>> added;
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) if (out.lab[i] == 1) added.push_back({out.adj[i], v});
    int64_t c = int64_t(added.size());
    added.clear();
    return num(c);
  });
  std::vector<std::string> tag(n);
  run("S548", [&] {  // tag = s on the c-vertices with w < 2
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 2 && w[v] < 2) { tag[v] = s[v]; c++; }
    return num(c);
  });
  std::vector<uint8_t> seen_edge(out.adj.size(), 0);
  run("S549", [&] {  // seen = true on the b-vertices' f-edges
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++)
      if (vlabel[v] == 1)
        for (int64_t i = out.begin(v); i < out.end(v); i++) if (out.lab[i] == 1) { seen_edge[i] = 1; c++; }
    return num(c);
  });

  // S463-S469: results that are lists of elements, ids, numbers and maps, one list per sample vertex,
  // and edges whole (an edge's map: _from, _to, id and label).
  const auto nested = [&](auto item) {
    int64_t k = 0, sum = 0;
    for (int32_t v : sample) for (int64_t i = out.begin(v); i < out.end(v); i++) { k++; sum += item(v, i); }
    return num(int64_t(sample.size())) + "," + num(k) + "," + num(sum);
  };
  const auto whole = [&](int32_t, int64_t i) { return int64_t(out.adj[i]) + w[out.adj[i]]; };
  const auto edge = [&](int32_t v, int64_t i) { return out_eid[i] + v + out.adj[i] + (out.lab[i] == 1); };
  run("S463", [&] { return nested(whole); });
  run("S464", [&] { return nested(whole); });
  run("S465", [&] { return nested([&](int32_t, int64_t i) { return int64_t(out.adj[i]); }); });
  run("S466", [&] { return nested([&](int32_t, int64_t i) { return int64_t(w[out.adj[i]]); }); });
  run("S467", [&] {
    return nested([&](int32_t, int64_t i) {
      int64_t c = w[out.adj[i]];
      for (char ch : s[out.adj[i]]) c += ch;
      return c;
    });
  });
  run("S468", [&] { return nested(edge); });
  run("S469", [&] {
    int64_t k = 0, sum = 0;
    for (int32_t v : sample) for (int64_t i = out.begin(v); i < out.end(v); i++) { k++; sum += edge(v, i); }
    return num(k) + "," + num(sum);
  });

  // S570-S574: maps as results: each sample vertex's out-ends counted by label, projected with their
  // list, the ends' w grouped by label, each sample vertex's end ids, the ends' s counted under labels.
  run("S570", [&] {
    int64_t keys = 0, weighted = 0;
    for (int32_t v : sample) {
      int64_t cnt[3] = {};
      for (int64_t i = out.begin(v); i < out.end(v); i++) cnt[vlabel[out.adj[i]]]++;
      for (int l = 0; l < 3; l++) if (cnt[l]) { keys++; weighted += cnt[l] * (l + 1); }
    }
    return num(int64_t(sample.size())) + "," + num(keys) + "," + num(weighted);
  });
  run("S571", [&] {
    int64_t ids = 0, k = 0, sum = 0;
    for (int32_t v : sample) {
      ids += v;
      for (int64_t i = out.begin(v); i < out.end(v); i++) { k++; sum += int64_t(out.adj[i]) + w[out.adj[i]]; }
    }
    return num(int64_t(sample.size())) + "," + num(ids) + "," + num(k) + "," + num(sum);
  });
  run("S572", [&] {
    int64_t cnt[3] = {}, sum[3] = {};
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) { int32_t y = out.adj[i]; cnt[vlabel[y]]++; sum[vlabel[y]] += w[y]; }
    std::string r;
    for (int l = 0; l < 3; l++) if (cnt[l]) r += (r.empty() ? "" : ";") + std::string(kLabel[l]) + "=" + num(cnt[l]) + "," + num(sum[l]);
    return r;
  });
  run("S573", [&] {
    std::vector<int32_t> keys(sample.begin(), sample.end());
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    int64_t key_sum = 0, k = 0, sum = 0;
    for (int32_t v : keys) key_sum += v;
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) { k++; sum += out.adj[i]; }
    return num(int64_t(keys.size())) + "," + num(key_sum) + "," + num(k) + "," + num(sum);
  });
  run("S574", [&] {
    std::unordered_map<std::string_view, int64_t> cnt[3];
    int64_t total[3] = {};
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) { int32_t y = out.adj[i]; cnt[vlabel[y]][s[y]]++; total[vlabel[y]]++; }
    std::string r;
    for (int l = 0; l < 3; l++)
      if (total[l]) r += (r.empty() ? "" : ";") + std::string(kLabel[l]) + "=" + num(int64_t(cnt[l].size())) + "," + num(total[l]);
    return r;
  });

  // S590-S593: lists folded only to be taken apart or reduced, group lists of distinct values, limited child walks.
  run("S590", [&] {  // the f-out-degrees of every e-end
    const std::vector<int32_t> f_out = labelled_degrees(out, 1);
    int64_t c = 0;
    for (size_t i = 0; i < out.adj.size(); i++) if (out.lab[i] == 0) c += f_out[out.adj[i]];
    return num(c);
  });
  run("S591", [&] {  // the distinct w of the sample's out-ends, per label: how many, and their sum
    bool seen[3][10] = {};
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) { int32_t y = out.adj[i]; seen[vlabel[y]][w[y]] = true; }
    std::string r;
    for (int l = 0; l < 3; l++) {
      int64_t k = 0, sum = 0;
      for (int x = 0; x < 10; x++) if (seen[l][x]) { k++; sum += x; }
      if (k) r += (r.empty() ? "" : ";") + std::string(kLabel[l]) + "=" + num(k) + "," + num(sum);
    }
    return r;
  });
  run("S592", [&] {  // the f-ends of the c-vertices, kept in a list, counted
    std::vector<int64_t> ws;
    for (int64_t v = 0; v < n; v++)
      if (vlabel[v] == 2)
        for (int64_t i = out.begin(v); i < out.end(v); i++) if (out.lab[i] == 1) ws.push_back(w[out.adj[i]]);
    return num(int64_t(ws.size()));
  });
  run("S593", [&] {  // per sample vertex, its neighbours' f-out-edges up to 5
    int64_t c = 0;
    for (int32_t v : sample) {
      int64_t k = 0;
      for (int64_t i = out.begin(v); i < out.end(v) && k < 5; i++) k += labelled_degree(out, out.adj[i], 1);
      for (int64_t i = in.begin(v); i < in.end(v) && k < 5; i++) k += labelled_degree(out, in.adj[i], 1);
      c += std::min<int64_t>(k, 5);
    }
    return num(c);
  });

  // S510-S529: walks of three to five steps mixing label hops, key tests, windows and dedup(), edge steps,
  // two-step repeat bodies, nested existence filters, labelled selections and paths by keys.
  // The floats are multiples of 0.5, so every sum is exact in any order.
  const auto both_lab = [&](int32_t v, int l, auto f) { each(out, v, l, f); each(in, v, l, f); };
  run("S510", [&] {  // x in [1.0, 3.5) is w 2..6
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++)
      if (vlabel[v] == 0)
        each(out, v, 0, [&](int32_t y) {
          if (x[y] >= 1.0 && x[y] < 3.5) each(in, y, 1, [&](int32_t z) { c += vlabel[z] == 1; });
        });
    return num(c);
  });
  run("S511", [&] {
    double c = 0;
    for (int64_t v = 0; v < n; v++)
      if (w[v] < 2) each(out, v, 1, [&](int32_t y) { if (vlabel[y] == 2) each(out, y, 2, [&](int32_t z) { c += x[z]; }); });
    return fixed(c);
  });
  run("S512", [&] {  // each distinct e-end once, then its f-degree
    std::vector<uint8_t> seen(n); int64_t c = 0;
    for (int32_t v : sample) each(out, v, 0, [&](int32_t y) { if (!seen[y]) { seen[y] = 1; c += count_lab(out, y, 1); } });
    return num(c);
  });
  run("S513", [&] {  // the e-sources of c-vertices from 1,000 to 201,000 in walk order (newest edge first)
    int64_t c = 0, k = 0;
    for (int64_t v = 0; v < n && k < 201000; v++)
      if (vlabel[v] == 2)
        for (int64_t i = in.end(v) - 1; i >= in.begin(v) && k < 201000; i--)
          if (in.lab[i] == 0) { if (k >= 1000) c += count_lab(out, in.adj[i], 1); k++; }
    return num(c);
  });
  run("S514", [&] {
    double sum = 0; int64_t k = 0;
    for (int64_t v = 0; v < n; v++)
      if (vlabel[v] == 1) each(out, v, 1, [&](int32_t y) { each(in, y, 0, [&](int32_t z) { sum += x[z]; k++; }); });
    return fixed(sum / double(k));
  });
  run("S515", [&] {
    double m = -1;
    for (int32_t v : sample)
      each(out, v, 0, [&](int32_t y) { each(in, y, 2, [&](int32_t z) { if (vlabel[z] == 0 && w[z] < 7) m = std::max(m, x[z]); }); });
    return fixed(m);
  });
  run("S516", [&] {
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 2) each(in, v, 0, [&](int32_t y) { c += count_lab(out, y, 1); });
    return num(c);
  });
  run("S517", [&] {
    int64_t c = 0;
    for (int32_t v : sample) both_lab(v, 1, [&](int32_t y) { both_lab(y, 0, [&](int32_t z) { c += w[z]; }); });
    return num(c);
  });
  run("S518", [&] {  // e-edges into c-vertices: the w of their sources
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++)
      for (int64_t i = out.begin(v); i < out.end(v); i++) if (out.lab[i] == 0 && vlabel[out.adj[i]] == 2) c += w[v];
    return num(c);
  });
  run("S519", [&] {
    int64_t c = 0;
    for (int64_t i = 0; i < int64_t(out.adj.size()); i++)
      if (out.lab[i] == 1 && w[out.adj[i]] >= 7) c += count_lab(out, out.adj[i], 0);
    return num(c);
  });
  run("S520", [&] {  // the distinct ends of three f-hops through w above 2, one level at a time
    std::vector<uint8_t> seen(n);
    std::vector<int32_t> level(sample.begin(), sample.end()), next;
    for (int hop = 0; hop < 3; hop++) {
      next.clear();
      for (int32_t v : level) each(out, v, 1, [&](int32_t y) { if (w[y] > 2 && seen[y] != hop + 1) { seen[y] = hop + 1; next.push_back(y); } });
      level.swap(next);
    }
    return num(int64_t(level.size()));
  });
  run("S521", [&] {
    double c = 0;
    for (int32_t v : sample)
      both_lab(v, 0, [&](int32_t y) { if (vlabel[y] == 1) both_lab(y, 0, [&](int32_t z) { if (vlabel[z] == 1) c += x[z]; }); });
    return fixed(c);
  });
  run("S522", [&] {  // after each of the first two hops the ends with w above 4 are let out too
    int64_t c = 0;
    const auto in_a = [&](int32_t v, auto f) { each(in, v, 2, [&](int32_t y) { if (vlabel[y] == 0) f(y); }); };
    for (int32_t v : sample)
      in_a(v, [&](int32_t y) {
        c += w[y] > 4;
        in_a(y, [&](int32_t z) { c += w[z] > 4; in_a(z, [&](int32_t) { c++; }); });
      });
    return num(c);
  });
  run("S523", [&] {
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++)
      if (vlabel[v] == 1 && any_out(v, 1, [&](int32_t y) { return any_in(y, 0, [&](int32_t z) { return vlabel[z] == 2; }); }))
        c += count_lab(out, v, 0);
    return num(c);
  });
  run("S524", [&] {
    int64_t c = 0;
    for (int32_t v : sample)
      each(out, v, 2, [&](int32_t y) {
        if (any_in(y, 1, [&](int32_t z) { return w[z] == 0; })) each(out, y, 0, [&](int32_t z) { c += w[z]; });
      });
    return num(c);
  });
  run("S525", [&] {  // {a: s, b: w} of the sample's e-then-back-along-f walks
    int64_t k = 0, chars = 0, ws = 0;
    for (int32_t v : sample)
      each(out, v, 0, [&](int32_t y) {
        each(in, y, 1, [&](int32_t z) { k++; ws += w[z]; for (char ch : s[v]) chars += ch; });
      });
    return num(k) + "," + num(chars) + "," + num(ws);
  });
  run("S526", [&] {  // three vertices of distinct w
    int64_t c = 0;
    for (int32_t v : sample)
      each(out, v, 1, [&](int32_t y) {
        if (w[y] != w[v]) each(out, y, 0, [&](int32_t z) { c += w[z] != w[v] && w[z] != w[y]; });
      });
    return num(c);
  });
  run("S527", [&] {  // paths [s, x, s] of the same walks as S525
    int64_t k = 0, chars = 0; double xs = 0;
    for (int32_t v : sample)
      each(out, v, 0, [&](int32_t y) {
        each(in, y, 1, [&](int32_t z) { k++; xs += x[y]; for (char ch : s[v] + s[z]) chars += ch; });
      });
    return num(k) + "," + num(chars) + "," + fixed(xs);
  });
  run("S528", [&] {
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++)
      if (vlabel[v] == 0)
        each(out, v, 0, [&](int32_t y) { if (vlabel[y] == 1) each(out, y, 0, [&](int32_t z) { c += vlabel[z] == 2; }); });
    return num(c);
  });
  run("S529", [&] {  // from the one vertex 12345
    double c = 0;
    each(out, 12345, 2, [&](int32_t y) {
      each(out, y, 2, [&](int32_t z) { each(out, z, 1, [&](int32_t u) { if (vlabel[u] == 2) c += x[u]; }); });
    });
    return fixed(c);
  });
  // S600-S619: scripts that consume results and call functions and saved queries; writes that undo
  // themselves. Each shape of the sample also runs with the ids read from their text (NAME_text).
  const auto per_sample = [&](const char* q, auto fn) {
    run(q, [&] { return fn(sample); });
    run((std::string(q) + "_text").c_str(), [&] { return fn(text_sample()); });
  };
  per_sample("S600", [&](const std::vector<int32_t>& xs) {  // x * w of the e-ends
    double t = 0;
    for (int32_t v : xs) each(out, v, 0, [&](int32_t y) { t += x[y] * w[y]; });
    return fixed(t);
  });
  per_sample("S601", [&](const std::vector<int32_t>& xs) {  // the f-ends counted, their w summed, told apart
    int64_t c = 0, sw = 0, d = 0;
    std::vector<uint64_t> seen((n + 63) / 64, 0);
    for (int32_t v : xs)
      each(out, v, 1, [&](int32_t y) {
        c++; sw += w[y];
        uint64_t bit = uint64_t(1) << (y & 63);
        if (!(seen[y >> 6] & bit)) { seen[y >> 6] |= bit; d++; }
      });
    return num(c) + ";" + num(sw) + ";" + num(d);
  });
  per_sample("S602", [&](const std::vector<int32_t>& xs) {
    int64_t sw = 0; double sx = 0;
    for (int32_t v : xs) each(out, v, 0, [&](int32_t y) { sw += w[y]; });
    for (int32_t v : xs) each(out, v, 1, [&](int32_t y) { sx += x[y]; });
    return fixed(double(sw) + sx);
  });
  run("S603", [&] {  // the most frequent s of the b-vertices, the first of the greatest in key order
    std::unordered_map<std::string_view, int64_t> m;
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 1) m[s[v]]++;
    std::vector<std::pair<std::string_view, int64_t>> keys(m.begin(), m.end());
    std::sort(keys.begin(), keys.end());
    std::string best; int64_t most = 0;
    for (const auto& [k, c] : keys) if (c > most) { most = c; best = k; }
    return best + ":" + num(most);
  });
  run("S604", [&] {
    int64_t t = 0;
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 2 && w[v] % 2 == 0) t += w[v];
    return num(t);
  });
  run("S605", [&] {  // the e-sources' w of each out-end of 12345, an end listed once per edge to it
    int64_t t = 0;
    each(out, 12345, 2, [&](int32_t y) { each(in, y, 0, [&](int32_t z) { t += w[z]; }); });
    return num(t);
  });
  run("S606", [&] {  // the first c-vertex with w 9, then the f-degree of each of its in-neighbours
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++)
      if (vlabel[v] == 2 && w[v] == 9) {
        each(in, v, 2, [&](int32_t y) { each(out, y, 1, [&](int32_t) { c++; }); });
        break;
      }
    return num(c);
  });
  const auto label_sum = [&](int l, bool floats) {
    double t = 0; int64_t ti = 0;
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == l) { if (floats) t += x[v]; else ti += w[v]; }
    return floats ? t : double(ti);
  };
  run("S607", [&] { return fixed(label_sum(1, true)); });
  per_sample("S608", [&](const std::vector<int32_t>& xs) {
    double t = 0;
    for (int32_t v : xs) each(out, v, 2, [&](int32_t y) { if (w[y] >= 6) t += x[y]; });
    return fixed(t);
  });
  per_sample("S609", [&](const std::vector<int32_t>& xs) {  // both("f") ends labelled a
    int64_t c = 0;
    for (int32_t v : xs) {
      each(out, v, 1, [&](int32_t y) { c += vlabel[y] == 0; });
      each(in, v, 1, [&](int32_t y) { c += vlabel[y] == 0; });
    }
    return num(c);
  });
  run("S610", [&] {
    double t = 0;
    for (int l = 0; l < 3; l++) { t += label_sum(l, false); t += label_sum(l, true); }
    return fixed(t);
  });
  per_sample("S611", [&](const std::vector<int32_t>& xs) {  // the ends with w > 4 listed, then their e-degrees
    std::vector<int32_t> hot;
    for (int32_t v : xs) each(out, v, 2, [&](int32_t y) { if (w[y] > 4) hot.push_back(y); });
    int64_t c = 0;
    for (int32_t y : hot) each(out, y, 0, [&](int32_t) { c++; });
    return num(c);
  });
  per_sample("S612", [&](const std::vector<int32_t>& xs) {  // paths [w, w, w] read back
    int64_t t = 0;
    for (int32_t v : xs)
      each(out, v, 1, [&](int32_t y) { each(out, y, 2, [&](int32_t z) { t += int64_t(w[v]) * w[z] - w[y]; }); });
    return num(t);
  });
  // The writes: vertices and edges kept in arrays of their own, added, read and removed again.
  struct NewVertex { int64_t w; double x; std::string s; };
  std::vector<NewVertex> added;
  run("S613", [&] {
    for (int64_t i = 0; i < 2000; i++) added.push_back({i % 10, i * 0.25, "n" + std::to_string(i)});
    double c = 0;
    for (const NewVertex& a : added) c += a.x;
    added.clear();
    return fixed(c);
  });
  run("S760", [&] {  // S613's writes, in one unit
    for (int64_t i = 0; i < 2000; i++) added.push_back({i % 10, i * 0.25, "n" + std::to_string(i)});
    double c = 0;
    for (const NewVertex& a : added) c += a.x;
    added.clear();
    return fixed(c);
  });
  run("S614", [&] {  // one vertex for each id text, s = that text; the count and the distinct texts
    for (const char* p = sample_text.c_str(); *p;) {
      const char* e = p;
      while (*e && *e != ',') e++;
      added.push_back({7, 0, std::string(p, e)});
      p = *e ? e + 1 : e;
    }
    std::unordered_map<std::string_view, bool> distinct;
    for (const NewVertex& a : added) distinct[a.s] = true;
    const int64_t c = int64_t(added.size()) + int64_t(distinct.size());
    added.clear();
    return num(c);
  });
  std::vector<std::vector<int32_t>> t_out(n);  // edges of the label t, by source
  per_sample("S615", [&](const std::vector<int32_t>& xs) {  // an edge from each id to the next
    for (size_t i = 1; i < xs.size(); i++) t_out[xs[i - 1]].push_back(xs[i]);
    int64_t c = 0;
    for (int32_t v : xs) { c += int64_t(t_out[v].size()); t_out[v].clear(); }
    return num(c);
  });
  per_sample("S616", [&](const std::vector<int32_t>& xs) {  // a vertex of w = i with an edge to the i-th id
    std::vector<std::vector<int64_t>> t_in(xs.size());
    for (size_t i = 0; i < xs.size(); i++) { added.push_back({int64_t(i), 0, {}}); t_in[i].push_back(int64_t(i)); }
    int64_t c = 0;
    for (size_t i = 0; i < xs.size(); i++) for (int64_t a : t_in[i]) c += added[a].w;
    added.clear();
    return num(c);
  });
  std::vector<double> score(n, -1);  // a written property: -1 where absent
  per_sample("S617", [&](const std::vector<int32_t>& xs) {
    int64_t k = 0;
    for (int32_t v : xs) { score[v] = 2.5; k++; }
    double t = 0;
    for (int32_t v : xs) t += score[v];
    for (int32_t v : xs) score[v] = -1;
    return fixed(t + double(k));
  });
  per_sample("S618", [&](const std::vector<int32_t>& xs) {  // rank = the id's place in the list
    for (size_t i = 0; i < xs.size(); i++) score[xs[i]] = double(i);
    int64_t t = 0;
    for (int32_t v : xs) t += int64_t(score[v]);
    for (int32_t v : xs) score[v] = -1;
    return num(t);
  });
  per_sample("S619", [&](const std::vector<int32_t>& xs) {  // a list of three tags on the sample's b-vertices
    std::vector<uint8_t> tags(n, 0);
    for (int32_t v : xs) if (vlabel[v] == 1) tags[v] = 3;
    int64_t c = 0;
    for (int32_t v : xs) c += tags[v];
    for (int32_t v : xs) each(out, v, 2, [&](int32_t y) { c += tags[y]; });
    return num(c);
  });

  // S620-S639: child-walk steps, range predicates, key existence, property objects, math() by keys and
  // walks, where/dedup by keys, orders with two keys, group columns, emptiness tests, local tails, edge
  // scans grouped and repeats. Ends of a vertex come newest edge first where an order shows.
  run("S620", [&] {  // the greatest x of each b-vertex's f-ends, over the b-vertices that have one
    double sum = 0;
    for (int64_t v = 0; v < n; v++) {
      if (vlabel[v] != 1) continue;
      double m = 0; bool met = false;
      each(out, v, 1, [&](int32_t y) { m = met ? std::max(m, x[y]) : x[y]; met = true; });
      if (met) sum += m;
    }
    return fixed(sum);
  });
  run("S621", [&] {  // distinct s of the sample's e-then-f ends
    bool seen[3][10] = {}; int64_t c = 0;
    for (int32_t v : sample)
      each(out, v, 0, [&](int32_t y) {
        each(out, y, 1, [&](int32_t z) { if (!seen[vlabel[z]][w[z]]) { seen[vlabel[z]][w[z]] = true; c++; } });
      });
    return num(c);
  });
  run("S622", [&] {  // c-vertices with an f-source whose w is 1, 3 or 5
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) {
      if (vlabel[v] != 2) continue;
      for (int64_t i = in.begin(v); i < in.end(v); i++)
        if (in.lab[i] == 1 && (w[in.adj[i]] == 1 || w[in.adj[i]] == 3 || w[in.adj[i]] == 5)) { c++; break; }
    }
    return num(c);
  });
  run("S623", [&] {  // the w of every e-end of the sample's out-ends, kept in a list, then summed
    std::vector<int64_t> ws;
    for (int32_t v : sample) each(out, v, 2, [&](int32_t y) { each(out, y, 0, [&](int32_t z) { ws.push_back(w[z]); }); });
    int64_t sum = 0; for (int64_t k : ws) sum += k;
    return num(sum);
  });
  run("S624", [&] {  // w of each a-vertex's f-ends with w > 7, or its own w without one
    int64_t sum = 0;
    for (int64_t v = 0; v < n; v++) {
      if (vlabel[v] != 0) continue;
      int64_t t = 0; bool met = false;
      each(out, v, 1, [&](int32_t y) { if (w[y] > 7) { t += w[y]; met = true; } });
      sum += met ? t : w[v];
    }
    return num(sum);
  });
  run("S625", [&] {  // e-ends of the sample's out-ends with 1.0 < x < 3.5
    int64_t c = 0;
    for (int32_t v : sample) each(out, v, 2, [&](int32_t y) { each(out, y, 0, [&](int32_t z) { c += x[z] > 1.0 && x[z] < 3.5; }); });
    return num(c);
  });
  run("S626", [&] { int64_t c = 0; for (int64_t v = 0; v < n; v++) c += w[v] < 2 || w[v] > 7; return num(c); });
  run("S627", [&] {  // every vertex has s and none has nick: the b-vertices' e-degrees
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 1) each(out, v, 0, [&](int32_t) { c++; });
    return num(c);
  });
  run("S628", [&] {  // the w and x properties of the sample's out-ends above 3
    int64_t c = 0;
    for (int32_t v : sample) each(out, v, 2, [&](int32_t y) { c += (w[y] > 3) + (x[y] > 3); });
    return num(c);
  });
  run("S629", [&] {  // c9 vertices met first on the walks from 12345, each vertex walked from once
    std::vector<uint8_t> seen(n, 0);  // the start is not seen until a walk comes back to it
    std::vector<int32_t> frontier{12345}, next;
    int64_t c = 0;
    while (!frontier.empty()) {
      next.clear();
      auto visit = [&](int32_t y) {
        if (seen[y]) return;
        seen[y] = 1;
        if (vlabel[y] == 2 && w[y] == 9) c++; else next.push_back(y);
      };
      for (int32_t v : frontier) { each(out, v, 2, visit); each(in, v, 2, visit); }
      std::swap(frontier, next);
    }
    return num(c);
  });
  run("S630", [&] {  // f-edges counted by their source's w
    std::unordered_map<int64_t, int64_t> m;
    for (int64_t v = 0; v < n; v++) { int64_t f = 0; each(out, v, 1, [&](int32_t) { f++; }); if (f) m[w[v]] += f; }
    return int_keyed(std::map<int64_t, int64_t>(m.begin(), m.end()), num);
  });
  run("S631", [&] {  // 2 x of each sample vertex less the x of each of its out-ends
    double sum = 0;
    for (int32_t v : sample) each(out, v, 2, [&](int32_t y) { sum += x[v] * 2 - x[y]; });
    return fixed(sum);
  });
  run("S632", [&] {  // half the out-degree of each c-vertex
    double sum = 0;
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 2) sum += double(out.deg(v)) / 2;
    return fixed(sum);
  });
  run("S633", [&] {  // two-hop ends with the s of their start
    int64_t c = 0;
    for (int32_t v : sample)
      each(out, v, 2, [&](int32_t y) { each(out, y, 2, [&](int32_t z) { c += vlabel[z] == vlabel[v] && w[z] == w[v]; }); });
    return num(c);
  });
  run("S634", [&] {  // x of the first two-hop end of each distinct s
    bool seen[3][10] = {}; double sum = 0;
    for (int32_t v : sample)
      each(out, v, 2, [&](int32_t y) {
        each(out, y, 2, [&](int32_t z) { if (!seen[vlabel[z]][w[z]]) { seen[vlabel[z]][w[z]] = true; sum += x[z]; } });
      });
    return fixed(sum);
  });
  run("S635", [&] {  // s of the sample's out-ends 4th to 8th by w descending, then label
    std::vector<std::pair<int, int>> t;  // (-w, label)
    for (int32_t v : sample) each(out, v, 2, [&](int32_t y) { t.push_back({-int(w[y]), vlabel[y]}); });
    size_t k = std::min<size_t>(8, t.size());
    std::partial_sort(t.begin(), t.begin() + k, t.end());
    std::string r;
    for (size_t i = 3; i < k; i++) r += (i > 3 ? ";" : "") + s_of(t[i].second, -t[i].first);
    return r;
  });
  run("S636", [&] {  // x of the sample's out-ends summed per s, the sums summed
    double per[3][10] = {};
    for (int32_t v : sample) each(out, v, 2, [&](int32_t y) { per[vlabel[y]][w[y]] += x[y]; });
    double sum = 0; for (auto& row : per) for (double p : row) sum += p;
    return fixed(sum);
  });
  run("S637", [&] {  // b-vertices without an f-edge out
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) {
      if (vlabel[v] != 1) continue;
      bool any_f = false;
      for (int64_t i = out.begin(v); i < out.end(v) && !any_f; i++) any_f = out.lab[i] == 1;
      c += !any_f;
    }
    return num(c);
  });
  run("S638", [&] {  // the last two of each sample vertex's newest-first w list: its two oldest out-ends
    int64_t sum = 0;
    for (int32_t v : sample)
      for (int64_t i = out.begin(v); i < out.end(v) && i < out.begin(v) + 2; i++) sum += w[out.adj[i]];
    return num(sum);
  });
  run("S639", [&] {  // path lengths of the sample, its e-ends and their e-ends
    int64_t c = 0;
    for (int32_t v : sample) {
      c += 1;
      each(out, v, 0, [&](int32_t y) { c += 2; each(out, y, 0, [&](int32_t) { c += 3; }); });
    }
    return num(c);
  });

  // S670-S689: sacks by keys, coalesce() of walks, three selections, simple and cyclic paths, two sort keys,
  // groups by a child's count, text predicates, filters on a child's mean and max, emit() with a test, edge
  // filters on both ends, a dry run, a profiled run, a policy, text steps, both_v(), tree().
  run("S670", [&] {  // 1.0 times the x of each e-end, plus the w of each of its f-ends
    double sum = 0;
    for (int32_t v : sample) each(out, v, 0, [&](int32_t y) { each(out, y, 1, [&](int32_t z) { sum += 1.0 * x[y] + w[z]; }); });
    return fixed(sum);
  });
  run("S671", [&] {  // per c-vertex its f-ends labelled a, else its e-sources labelled b, else one
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) {
      if (vlabel[v] != 2) continue;
      int64_t k = 0;
      each(out, v, 1, [&](int32_t y) { k += vlabel[y] == 0; });
      if (k == 0) each(in, v, 0, [&](int32_t y) { k += vlabel[y] == 1; });
      c += k ? k : 1;
    }
    return num(c);
  });
  run("S672", [&] {  // w of the start, x of its e-end and the out-degree of that end's f-end, per walk
    double sum = 0;
    for (int32_t v : sample)
      each(out, v, 0, [&](int32_t y) { each(out, y, 1, [&](int32_t z) { sum += double(w[v]) + x[y] + double(out.deg(z)); }); });
    return fixed(sum);
  });
  run("S673", [&] {  // the w of the three vertices of every two-hop walk with no vertex twice
    int64_t sum = 0;
    for (int32_t v : sample)
      each(out, v, 2, [&](int32_t y) {
        each(out, y, 2, [&](int32_t z) { if (v != y && y != z && v != z) sum += w[v] + w[y] + w[z]; });
      });
    return num(sum);
  });
  run("S674", [&] {  // s of the sample's first 20 out-ends by label descending, then w
    std::vector<std::pair<int, int>> t;  // (-label, w)
    for (int32_t v : sample) each(out, v, 2, [&](int32_t y) { t.push_back({-int(vlabel[y]), w[y]}); });
    size_t k = std::min<size_t>(20, t.size());
    std::partial_sort(t.begin(), t.begin() + k, t.end());
    std::string r;
    for (size_t i = 0; i < k; i++) r += (i ? ";" : "") + s_of(-t[i].first, t[i].second);
    return r;
  });
  run("S675", [&] {  // distinct e-out-degrees among the sample's out-ends
    std::vector<uint8_t> seen; int64_t c = 0;
    for (int32_t v : sample)
      each(out, v, 2, [&](int32_t y) {
        size_t d = 0; each(out, y, 0, [&](int32_t) { d++; });
        if (d >= seen.size()) seen.resize(d + 1, 0);
        if (!seen[d]) { seen[d] = 1; c++; }
      });
    return num(c);
  });
  run("S676", [&] {  // s of an a-vertex starts with "a": the c-vertices' e-ends whose s holds a 7
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 2) each(out, v, 0, [&](int32_t y) { c += w[y] == 7; });
    return num(c);
  });
  run("S677", [&] {  // b-vertices whose out-ends' mean w is above 6
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) {
      if (vlabel[v] != 1 || out.deg(v) == 0) continue;
      int64_t sum = 0; each(out, v, 2, [&](int32_t y) { sum += w[y]; });
      c += double(sum) / double(out.deg(v)) > 6;
    }
    return num(c);
  });
  run("S678", [&] {  // x of the e-walks' ends after one and two hops where w > 7, and of every end after three
    double sum = 0;
    for (int32_t v : sample)
      each(out, v, 0, [&](int32_t y) {
        if (w[y] > 7) sum += x[y];
        each(out, y, 0, [&](int32_t z) {
          if (w[z] > 7) sum += x[z];
          each(out, z, 0, [&](int32_t u) { sum += x[u]; });
        });
      });
    return fixed(sum);
  });
  run("S679", [&] {  // edges from an a-vertex to a vertex of w 9, counted by label
    int64_t c[2] = {0, 0};
    for (int64_t v = 0; v < n; v++)
      if (vlabel[v] == 0)
        for (int64_t i = out.begin(v); i < out.end(v); i++) c[out.lab[i]] += w[out.adj[i]] == 9;
    std::map<std::string, int64_t> m;
    for (int l = 0; l < 2; l++) if (c[l]) m[l ? "f" : "e"] = c[l];
    return by_key(m, num);
  });
  run("S680", [&] {  // the edges a dry run would add back from the sample's e-ends of w 9, and their ends
    int64_t k = 0, ends = 0;
    for (int32_t v : sample) each(out, v, 0, [&](int32_t y) { if (w[y] == 9) { k++; ends += v + y; } });
    return num(k) + "," + num(k) + "," + num(ends);
  });
  run("S681", [&] {  // two-hop ends with w > 4
    int64_t c = 0;
    for (int32_t v : sample) each(out, v, 2, [&](int32_t y) { each(out, y, 2, [&](int32_t z) { c += w[z] > 4; }); });
    return num(c);
  });
  run("S682", [&] {  // distinct s of the sample's f-ends
    bool seen[3][10] = {}; int64_t c = 0;
    for (int32_t v : sample) each(out, v, 1, [&](int32_t y) { if (!seen[vlabel[y]][w[y]]) { seen[vlabel[y]][w[y]] = true; c++; } });
    return num(c);
  });
  run("S683", [&] {  // distinct s of the two-hop ends (upper case keeps them apart)
    bool seen[3][10] = {}; int64_t c = 0;
    for (int32_t v : sample)
      each(out, v, 2, [&](int32_t y) {
        each(out, y, 2, [&](int32_t z) { if (!seen[vlabel[z]][w[z]]) { seen[vlabel[z]][w[z]] = true; c++; } });
      });
    return num(c);
  });
  run("S684", [&] {  // the length of s + "-x" over the c-vertices
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 2) c += int64_t(s[v].size()) + 2;
    return num(c);
  });
  run("S685", [&] {  // distinct ends of the sample's f-edges out
    std::vector<uint8_t> seen(n, 0); int64_t c = 0;
    auto see = [&](int32_t y) { if (!seen[y]) { seen[y] = 1; c++; } };
    for (int32_t v : sample) each(out, v, 1, [&](int32_t y) { see(v); see(y); });
    return num(c);
  });
  run("S686", [&] {  // the tree's roots: distinct sample vertices with an e-edge out
    std::vector<uint8_t> seen(n, 0); int64_t c = 0;
    for (int32_t v : sample) {
      bool any_e = false; each(out, v, 0, [&](int32_t) { any_e = true; });
      if (any_e && !seen[v]) { seen[v] = 1; c++; }
    }
    return num(c);
  });
  run("S687", [&] {  // a-vertices with an f-end of w 9 (the greatest w)
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) {
      if (vlabel[v] != 0) continue;
      bool top = false; each(out, v, 1, [&](int32_t y) { top = top || w[y] >= 9; });
      c += top;
    }
    return num(c);
  });
  run("S688", [&] {  // the sample's ends either way whose s is c0 to c3
    int64_t c = 0;
    auto test = [&](int32_t y) { c += vlabel[y] == 2 && w[y] <= 3; };
    for (int32_t v : sample) { each(out, v, 2, test); each(in, v, 2, test); }
    return num(c);
  });
  run("S689", [&] {  // the w of the three vertices of every two-hop e-walk either way that meets a vertex twice
    int64_t sum = 0;
    auto both_e = [&](int32_t v, auto f) { each(out, v, 0, f); each(in, v, 0, f); };
    for (int32_t v : sample)
      both_e(v, [&](int32_t y) { both_e(y, [&](int32_t z) { if (v == y || y == z || v == z) sum += w[v] + w[y] + w[z]; }); });
    return num(sum);
  });
  // S710-S711: a not() of a child's sum tested by is(), and choose() by a walk's verdict into group_count()
  run("S710", [&] {  // c-vertices with no e-end, or whose e-ends' w add up to 10 or more
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) {
      if (vlabel[v] != 2) continue;
      int64_t sum = 0, ends = 0;
      each(out, v, 0, [&](int32_t y) { sum += w[y]; ends++; });
      c += ends == 0 || sum >= 10;
    }
    return num(c);
  });
  run("S711", [&] {  // the sample's out-ends counted as "far" (an f-end with w > 8) and "near"
    std::map<std::string, int64_t> m;
    int64_t far = 0, near = 0;
    for (int32_t v : sample)
      each(out, v, 2, [&](int32_t y) {
        bool found = false;
        each(out, y, 1, [&](int32_t z) { found = found || w[z] > 8; });
        (found ? far : near)++;
      });
    if (far) m["far"] = far;
    if (near) m["near"] = near;
    return by_key(m, num);
  });

  // S690-S692: edge scans through filters on their ends into counting groups.
  run("S690", [&] {  // edges into a c-vertex, counted by their source's w
    std::map<int64_t, int64_t> m;
    for (int64_t v = 0; v < n; v++)
      for (int64_t i = out.begin(v); i < out.end(v); i++) if (vlabel[out.adj[i]] == 2) m[w[v]]++;
    return int_keyed(m, num);
  });
  run("S691", [&] {  // e-edges from a vertex of w above 6, counted by label
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++)
      if (w[v] > 6) for (int64_t i = out.begin(v); i < out.end(v); i++) c += out.lab[i] == 0;
    std::map<std::string, int64_t> m;
    if (c) m["e"] = c;
    return by_key(m, num);
  });
  run("S692", [&] {  // edges into a vertex not labelled a, counted by the s of their target
    int64_t c[3][10] = {};
    for (int64_t v = 0; v < n; v++)
      for (int64_t i = out.begin(v); i < out.end(v); i++) {
        const int32_t y = out.adj[i];
        if (vlabel[y] != 0) c[vlabel[y]][w[y]]++;
      }
    std::map<std::string, int64_t> m;
    for (int l = 1; l < 3; l++)
      for (int k = 0; k < 10; k++) if (c[l][k]) m[s_of(l, k)] = c[l][k];
    return by_key(m, num);
  });

  // S720-S722: text steps after values() counted distinct and summed, a text filter run step by step.
  run("S720", [&] {  // distinct s of the sample's e-ends (the text steps keep them apart)
    bool seen[3][10] = {}; int64_t c = 0;
    for (int32_t v : sample) each(out, v, 0, [&](int32_t y) { if (!seen[vlabel[y]][w[y]]) { seen[vlabel[y]][w[y]] = true; c++; } });
    return num(c);
  });
  run("S721", [&] {  // the characters of s after the first over the a-vertices
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 0) c += int64_t(s[v].size()) - 1;
    return num(c);
  });
  run("S722", [&] {  // the sample's ends whose s ends in 7
    int64_t c = 0;
    for (int32_t v : sample) each(out, v, 2, [&](int32_t y) { c += s[y].back() == '7'; });
    return num(c);
  });

  // S705-S706: paths read where they lie: a labelled three-hop walk folded into a sum of its path's
  // w, and the tree roots of simple two-hop e-walks either way.
  run("S705", [&] {  // the w of the four vertices of every e, any, f walk with no vertex twice
    int64_t sum = 0;
    for (int32_t v : sample)
      each(out, v, 0, [&](int32_t y) {
        each(out, y, 2, [&](int32_t z) {
          each(out, z, 1, [&](int32_t u) {
            if (v != y && v != z && v != u && y != z && y != u && z != u) sum += w[v] + w[y] + w[z] + w[u];
          });
        });
      });
    return num(sum);
  });
  run("S706", [&] {  // distinct sample vertices with a simple two-hop e-walk either way
    std::vector<uint8_t> seen(n, 0);
    int64_t c = 0;
    auto both_e = [&](int32_t v, auto f) { each(out, v, 0, f); each(in, v, 0, f); };
    for (int32_t v : sample) {
      if (seen[v]) continue;
      bool any = false;
      both_e(v, [&](int32_t y) { both_e(y, [&](int32_t z) { any = any || (v != y && y != z && v != z); }); });
      if (any) { seen[v] = 1; c++; }
    }
    return num(c);
  });
  // S725: a side_effect() child's tested float values listed, then their mean.
  run("S725", [&] {  // the x of every f-end with w > 3 of the sample's out-ends, kept in a list, then its mean
    std::vector<double> xs;
    for (int32_t v : sample)
      each(out, v, 2, [&](int32_t y) { each(out, y, 1, [&](int32_t z) { if (w[z] > 3) xs.push_back(x[z]); }); });
    double sum = 0; for (double k : xs) sum += k;
    return fixed(sum / double(xs.size()));
  });

  // S650-S652: per-id writes of several keys, vertices linked from the start with edge values, and
  // per-id writes from Python (the loop of S618).
  std::vector<int64_t> rank(n, -1);  // a second written property
  per_sample("S650", [&](const std::vector<int32_t>& xs) {  // rank, half and tag by the id's place
    for (size_t i = 0; i < xs.size(); i++) { rank[xs[i]] = int64_t(i); score[xs[i]] = i * 0.5; }
    double t = 0;
    int64_t tags = 0;
    for (int32_t v : xs) { t += double(rank[v]) + score[v]; tags++; }
    for (int32_t v : xs) rank[v] = -1, score[v] = -1;
    return fixed(t + double(tags));
  });
  per_sample("S651", [&](const std::vector<int32_t>& xs) {  // a vertex of w = i and an edge of k = 2i from the i-th id
    for (size_t i = 0; i < xs.size(); i++) t_out[xs[i]].push_back(int32_t(i));
    int64_t c = 0;
    for (int32_t v : xs) for (int32_t a : t_out[v]) c += a + 2 * int64_t(a);
    for (int32_t v : xs) t_out[v].clear();
    return num(c);
  });
  per_sample("S652", [&](const std::vector<int32_t>& xs) {
    for (size_t i = 0; i < xs.size(); i++) score[xs[i]] = double(i);
    int64_t t = 0;
    for (int32_t v : xs) t += int64_t(score[v]);
    for (int32_t v : xs) score[v] = -1;
    return num(t);
  });
  // S787: S615's edges, each written by a call of its own from Python (the loop of S615).
  per_sample("S787", [&](const std::vector<int32_t>& xs) {
    for (size_t i = 1; i < xs.size(); i++) t_out[xs[i - 1]].push_back(xs[i]);
    int64_t c = 0;
    for (int32_t v : xs) { c += int64_t(t_out[v].size()); t_out[v].clear(); }
    return num(c);
  });
  // S840-S841: one call of its own from Python per id that reads: the w, and a map of the w and the s.
  per_sample("S840", [&](const std::vector<int32_t>& xs) {
    int64_t t = 0;
    for (int32_t v : xs) t += w[v];
    return num(t);
  });
  per_sample("S841", [&](const std::vector<int32_t>& xs) {
    int64_t t = 0;
    for (int32_t v : xs) t += w[v] + int64_t(s[v].size());
    return num(t);
  });
  // S715-S716: local slices of a child's fold of a labelled walk, reduced after the unfold().
  run("S715", [&] {  // the greatest x of each sample vertex's three newest e-sources
    double m = -1.0 / 0.0;
    for (int32_t v : sample) {
      int k = 0;
      for (int64_t i = in.end(v) - 1; i >= in.begin(v) && k < 3; i--) if (in.lab[i] == 0) { k++; m = std::max(m, x[in.adj[i]]); }
    }
    return fixed(m);
  });
  run("S716", [&] {  // the mean w of the last three of each newest-first f-list (out, then in): the oldest in-ends first
    int64_t sum = 0, k = 0;
    for (int32_t v : sample) {
      int taken = 0;
      for (int64_t i = in.begin(v); i < in.end(v) && taken < 3; i++) if (in.lab[i] == 1) { taken++; sum += w[in.adj[i]]; }
      for (int64_t i = out.begin(v); i < out.end(v) && taken < 3; i++) if (out.lab[i] == 1) { taken++; sum += w[out.adj[i]]; }
      k += taken;
    }
    return fixed(double(sum) / double(k));
  });

  // S755: a coalesce() of a labelled walk's reduced values, else the vertex's own value.
  run("S755", [&] {  // each b-vertex's least w of its e-in ends, or its own w without an e-edge in
    int64_t sum = 0;
    for (int64_t v = 0; v < n; v++) {
      if (vlabel[v] != 1) continue;
      int64_t m = w[v];
      bool any = false;
      for (int64_t i = in.begin(v); i < in.end(v); i++)
        if (in.lab[i] == 0) { m = any ? std::min<int64_t>(m, w[in.adj[i]]) : w[in.adj[i]]; any = true; }
      sum += m;
    }
    return num(sum);
  });

  // S765-S766: local slices that compose, reduced after the unfold().
  run("S765", [&] {  // the second and third newest out-ends' w of each sample vertex
    int64_t sum = 0;
    for (int32_t v : sample) {
      int64_t at = 0;
      for (int64_t i = out.end(v) - 1; i >= out.begin(v) && at < 3; i--, at++) if (at >= 1) sum += w[out.adj[i]];
    }
    return num(sum);
  });
  run("S766", [&] {  // the least x of each sample vertex's third-oldest e-source (its newest where it has fewer)
    double m = 1.0 / 0.0;
    for (int32_t v : sample) {
      int k = 0;
      int32_t pick = -1;
      for (int64_t i = in.begin(v); i < in.end(v) && k < 3; i++) if (in.lab[i] == 0) { k++; pick = in.adj[i]; }
      if (pick >= 0) m = std::min(m, x[pick]);
    }
    return fixed(m);
  });
  // S780-S782: a column of floats reduced over every vertex, or over one label's.
  run("S780", [&] {
    double m = x.empty() ? 0 : x[0];
    for (double xi : x) m = std::min(m, xi);
    return fixed(m);
  });
  run("S781", [&] {  // added in vertex order, as the fold adds them
    double total = 0;
    for (double xi : x) total += xi;
    return fixed(x.empty() ? 0 : total / double(x.size()));
  });
  run("S782", [&] {
    double m = -1.0 / 0.0;
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 0) m = std::max(m, x[v]);
    return fixed(m);
  });
  run("S804", [&] {  // a b vertex with no out-edge adds nothing
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) {
      if (vlabel[v] != 1 || out.deg(v) == 0) continue;
      int64_t m = w[out.adj[out.begin(v)]];
      for (int64_t i = out.begin(v); i < out.end(v); i++) m = std::max<int64_t>(m, w[out.adj[i]]);
      c += m;
    }
    return num(c);
  });
  run("S805", [&] {  // a vertex with no in-edge adds nothing
    int64_t least[3] = {INT64_MAX, INT64_MAX, INT64_MAX};
    for (int64_t v = 0; v < n; v++)
      for (int64_t i = in.begin(v); i < in.end(v); i++) least[vlabel[v]] = std::min<int64_t>(least[vlabel[v]], w[in.adj[i]]);
    std::map<std::string, int64_t> m;
    for (int l = 0; l < 3; l++) if (least[l] != INT64_MAX) m[kLabel[l]] = least[l];
    return by_key(m, num);
  });
  // S790-S791: w summed over every vertex between w3's write to the walks' ends and its drop; the
  // ends' w summed as w3 is written to them.
  run("S790", [&] {
    int64_t c = 0, s = 0;
    for (int32_t v : sample) for (int64_t i = out.begin(v); i < out.end(v); i++) { w3[out.adj[i]] = 3; c++; }
    for (int64_t v = 0; v < n; v++) s += w[v];
    for (int32_t v : sample) for (int64_t i = out.begin(v); i < out.end(v); i++) w3[out.adj[i]] = -1;
    return num(c + s);
  });
  run("S791", [&] {
    int64_t s = 0;
    for (int32_t v : sample) for (int64_t i = out.begin(v); i < out.end(v); i++) { w3[out.adj[i]] = 3; s += w[out.adj[i]]; }
    for (int32_t v : sample) for (int64_t i = out.begin(v); i < out.end(v); i++) w3[out.adj[i]] = -1;
    return num(s);
  });
  // S770-S771: script loops reading members of a walk's vertices listed after a merge, and of path rows.
  per_sample("S770", [&](const std::vector<int32_t>& xs) {  // x * w of the distinct e-ends, first seen first
    double t = 0;
    std::vector<uint64_t> seen((n + 63) / 64, 0);
    for (int32_t v : xs)
      each(out, v, 0, [&](int32_t y) {
        const uint64_t bit = uint64_t(1) << (y & 63);
        if (seen[y >> 6] & bit) return;
        seen[y >> 6] |= bit;
        t += x[y] * w[y];
      });
    return fixed(t);
  });
  per_sample("S771", [&](const std::vector<int32_t>& xs) {  // paths [x, x, x] read back
    double t = 0;
    for (int32_t v : xs)
      each(out, v, 1, [&](int32_t y) { each(out, y, 2, [&](int32_t z) { t += x[v] * x[z] - x[y]; }); });
    return fixed(t);
  });

  // S820-S839: ordinary queries that mix steps the shapes above take one at a time.
  auto key_counts = [&](const int64_t (&c)[10]) {  // a count per w, the keys with none left out
    std::map<std::string, int64_t> m;
    for (int k = 0; k < 10; k++) if (c[k]) m[num(k)] = c[k];
    return by_key(m, num);
  };
  run("S820", [&] {  // the a-vertices' f-neighbours both ways with 3 <= w < 7, counted by w
    int64_t c[10] = {};
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 0) {
      each(out, v, 1, [&](int32_t y) { if (w[y] >= 3 && w[y] < 7) c[w[y]]++; });
      each(in, v, 1, [&](int32_t y) { if (w[y] >= 3 && w[y] < 7) c[w[y]]++; });
    }
    return key_counts(c);
  });
  run("S821", [&] {  // the distinct a-sources of the sample's e-edges in
    std::vector<uint64_t> seen((n + 63) / 64, 0); int64_t c = 0;
    for (int32_t v : sample)
      each(in, v, 0, [&](int32_t y) {
        const uint64_t bit = uint64_t(1) << (y & 63);
        if (vlabel[y] != 0 || (seen[y >> 6] & bit)) return;
        seen[y >> 6] |= bit; c++;
      });
    return num(c);
  });
  run("S822", [&] {  // e-walks ended at the first c-vertex or after three hops
    int64_t c = 0;
    std::vector<std::pair<int32_t, int>> stack;
    for (int32_t v : sample) {
      stack.push_back({v, 0});
      while (!stack.empty()) {
        auto [at, d] = stack.back(); stack.pop_back();
        each(out, at, 0, [&](int32_t y) {
          if (vlabel[y] == 2 || d + 1 == 3) c++; else stack.push_back({y, d + 1});
        });
      }
    }
    return num(c);
  });
  run("S823", [&] {  // each f-end of an a-vertex: the greatest w of its e-ends, else its own w
    int64_t sum = 0;
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 0)
      each(out, v, 1, [&](int32_t y) {
        int64_t m = -1;
        each(out, y, 0, [&](int32_t z) { m = std::max<int64_t>(m, w[z]); });
        sum += m >= 0 ? m : w[y];
      });
    return num(sum);
  });
  run("S824", [&] {  // each f-end two hops out: its b-sources along e, else itself
    int64_t sum = 0;
    for (int32_t v : sample)
      each(out, v, 2, [&](int32_t y) { each(out, y, 1, [&](int32_t z) {
        bool any = false;
        each(in, z, 0, [&](int32_t u) { if (vlabel[u] == 1) { sum += w[u]; any = true; } });
        if (!any) sum += w[z];
      }); });
    return num(sum);
  });
  run("S825", [&] {  // the f-edges' in-end w, greatest first, the eleventh to the twentieth added up
    std::vector<int64_t> ws;
    for (int64_t i = 0; i < int64_t(out.adj.size()); i++) if (out.lab[i] == 1) ws.push_back(w[out.adj[i]]);
    const int64_t k = std::min<int64_t>(20, ws.size());
    std::partial_sort(ws.begin(), ws.begin() + k, ws.end(), std::greater<int64_t>());
    int64_t sum = 0;
    for (int64_t i = 10; i < k; i++) sum += ws[i];
    return num(sum);
  });
  run("S826", [&] {  // b-vertices with more than six e-edges in
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 1) {
      int64_t d = 0; each(in, v, 0, [&](int32_t) { d++; });
      c += d > 6;
    }
    return num(c);
  });
  run("S827", [&] {  // mean x of the c-vertices' e-ends out and f-ends in
    double total = 0; int64_t c = 0;
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 2) {
      each(out, v, 0, [&](int32_t y) { total += x[y]; c++; });
      each(in, v, 1, [&](int32_t y) { total += x[y]; c++; });
    }
    return fixed(c ? total / double(c) : 0);
  });
  run("S828", [&] {  // per sample vertex: its e-degree out and the w of its in-ends added up
    int64_t o = 0, i = 0;
    for (int32_t v : sample) {
      each(out, v, 0, [&](int32_t) { o++; });
      each(in, v, 2, [&](int32_t y) { i += w[y]; });
    }
    return num(int64_t(sample.size())) + "," + num(o) + "," + num(i);
  });
  run("S829", [&] {  // the e-then-f ends' w and x as maps: their number and sums
    int64_t c = 0, sw = 0; double sx = 0;
    for (int32_t v : sample)
      each(out, v, 0, [&](int32_t y) { each(out, y, 1, [&](int32_t z) { c++; sw += w[z]; sx += x[z]; }); });
    return num(c) + "," + num(sw) + "," + fixed(sx);
  });
  run("S830", [&] {  // (w of the start + w of its out-end) * w of that one's e-end, as floats
    double sum = 0;
    for (int32_t v : sample)
      each(out, v, 2, [&](int32_t y) { each(out, y, 0, [&](int32_t z) { sum += double(w[v] + w[y]) * w[z]; }); });
    return fixed(sum);
  });
  run("S831", [&] {  // c-vertices with no e-end that has an a-vertex among its f-ends
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 2) {
      bool hit = false;
      for (int64_t i = out.begin(v); i < out.end(v) && !hit; i++) if (out.lab[i] == 0) {
        const int32_t y = out.adj[i];
        for (int64_t j = out.begin(y); j < out.end(y) && !hit; j++) hit = out.lab[j] == 1 && vlabel[out.adj[j]] == 0;
      }
      c += !hit;
    }
    return num(c);
  });
  run("S832", [&] {  // w of the distinct e-neighbours (both ways) of the sample's neighbours
    std::vector<uint64_t> seen((n + 63) / 64, 0); int64_t sum = 0;
    auto mark = [&](int32_t z) {
      const uint64_t bit = uint64_t(1) << (z & 63);
      if (!(seen[z >> 6] & bit)) { seen[z >> 6] |= bit; sum += w[z]; }
    };
    for (int32_t v : sample) {
      auto step = [&](int32_t y) { each(out, y, 0, mark); each(in, y, 0, mark); };
      each(out, v, 2, step); each(in, v, 2, step);
    }
    return num(sum);
  });
  run("S833", [&] {  // f-sources of the vertices with 2 < w < 5, counted by label
    int64_t c[3] = {0, 0, 0};
    for (int64_t v = 0; v < n; v++) if (w[v] > 2 && w[v] < 5) each(in, v, 1, [&](int32_t y) { c[vlabel[y]]++; });
    std::map<std::string, int64_t> m;
    for (int l = 0; l < 3; l++) if (c[l]) m[kLabel[l]] = c[l];
    return by_key(m, num);
  });
  run("S834", [&] {  // f-sources of the sample's e-ends other than that end
    int64_t c = 0;
    for (int32_t v : sample) each(out, v, 0, [&](int32_t p) { each(in, p, 1, [&](int32_t z) { c += z != p; }); });
    return num(c);
  });
  run("S835", [&] {  // distinct s of the b-vertices with an f-end of w 9: s is "b" + w, so distinct w
    bool seen[10] = {}; int64_t c = 0;
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 1) {
      bool hit = false;
      for (int64_t i = out.begin(v); i < out.end(v) && !hit; i++) hit = out.lab[i] == 1 && w[out.adj[i]] == 9;
      if (hit && !seen[w[v]]) { seen[w[v]] = true; c++; }
    }
    return num(c);
  });
  run("S836", [&] {  // from each out-end: its e-ends if it is an a-vertex, else its f-sources
    int64_t sum = 0;
    for (int32_t v : sample)
      each(out, v, 2, [&](int32_t y) {
        if (vlabel[y] == 0) each(out, y, 0, [&](int32_t z) { sum += w[z]; });
        else each(in, y, 1, [&](int32_t z) { sum += w[z]; });
      });
    return num(sum);
  });
  run("S837", [&] {  // b-vertices with an e-end that is an a-vertex and an f-source of w < 3
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 1) {
      bool one = false, two = false;
      for (int64_t i = out.begin(v); i < out.end(v) && !one; i++) one = out.lab[i] == 0 && vlabel[out.adj[i]] == 0;
      if (!one) continue;
      for (int64_t i = in.begin(v); i < in.end(v) && !two; i++) two = in.lab[i] == 1 && w[in.adj[i]] < 3;
      c += two;
    }
    return num(c);
  });
  run("S838", [&] {  // the sample's e-ends grouped by w, each group's in-degrees added up
    int64_t c[10] = {}; bool any[10] = {};
    for (int32_t v : sample) each(out, v, 0, [&](int32_t y) { c[w[y]] += in.deg(y); any[w[y]] = true; });
    std::map<std::string, int64_t> m;
    for (int k = 0; k < 10; k++) if (any[k]) m[num(k)] = c[k];
    return by_key(m, num);
  });
  run("S839", [&] {  // the a-vertices' e-sources counted by w
    int64_t c[10] = {};
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 0) each(in, v, 0, [&](int32_t y) { c[w[y]]++; });
    return key_counts(c);
  });

  // S875-S892: steps, predicates and value kinds the shapes above leave out or take once.
  run("S875", [&] {  // f-edges out of the vertices with 2 < w < 6
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) if (w[v] > 2 && w[v] < 6) each(out, v, 1, [&](int32_t) { c++; });
    return num(c);
  });
  run("S876", [&] {  // w of the e-sources of the vertices with x <= 1.5
    int64_t sum = 0;
    for (int64_t v = 0; v < n; v++) if (x[v] <= 1.5) each(in, v, 0, [&](int32_t y) { sum += w[y]; });
    return num(sum);
  });
  run("S877", [&] {  // w of the f-sources of the b-vertices' f-sources
    int64_t sum = 0;
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 1)
      each(in, v, 1, [&](int32_t y) { each(in, y, 1, [&](int32_t z) { sum += w[z]; }); });
    return num(sum);
  });
  run("S878", [&] {  // x of the e-ends of the vertices the sample names, each vertex once
    std::vector<int32_t> vs(sample);
    std::sort(vs.begin(), vs.end()); vs.erase(std::unique(vs.begin(), vs.end()), vs.end());
    double sum = 0;
    for (int32_t v : vs) each(out, v, 0, [&](int32_t y) { sum += x[y]; });
    return fixed(sum);
  });
  run("S879", [&] {  // w and x of every b-vertex added up
    double sum = 0;
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 1) sum += double(w[v]) + x[v];
    return fixed(sum);
  });
  run("S880", [&] {  // the distinct f-neighbours (both ways) of the sample's f-neighbours
    std::vector<uint64_t> seen((n + 63) / 64, 0); int64_t c = 0;
    auto mark = [&](int32_t z) {
      const uint64_t bit = uint64_t(1) << (z & 63);
      if (!(seen[z >> 6] & bit)) { seen[z >> 6] |= bit; c++; }
    };
    for (int32_t v : sample) {
      auto step = [&](int32_t y) { each(out, y, 1, mark); each(in, y, 1, mark); };
      each(out, v, 1, step); each(in, v, 1, step);
    }
    return num(c);
  });
  run("S881", [&] {  // the five greatest w of the a-vertices added up
    std::vector<int64_t> ws;
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 0) ws.push_back(w[v]);
    const int64_t k = std::min<int64_t>(5, ws.size());
    std::partial_sort(ws.begin(), ws.begin() + k, ws.end(), std::greater<int64_t>());
    int64_t sum = 0;
    for (int64_t i = 0; i < k; i++) sum += ws[i];
    return num(sum);
  });
  run("S882", [&] {  // the characters of the c-vertices' s
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 2) c += int64_t(s[v].size());
    return num(c);
  });
  run("S883", [&] {  // the distinct upper-cased s of the sample's e-ends: their number and character codes
    bool seen[3][10] = {}; int64_t c = 0, codes = 0;
    for (int32_t v : sample) each(out, v, 0, [&](int32_t y) {
      if (seen[vlabel[y]][w[y]]) return;
      seen[vlabel[y]][w[y]] = true; c++;
      for (char ch : s[y]) codes += (ch >= 'a' && ch <= 'z') ? ch - 'a' + 'A' : ch;
    });
    return num(c) + "," + num(codes);
  });
  run("S884", [&] {  // a-vertices with at most one e-edge out
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 0) {
      int64_t d = 0; each(out, v, 0, [&](int32_t) { d++; });
      c += d <= 1;
    }
    return num(c);
  });
  run("S885", [&] {  // x of the seven e-ends of c-vertices whose s is greatest
    std::vector<int32_t> ys;
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 2) each(out, v, 0, [&](int32_t y) { ys.push_back(y); });
    const int64_t k = std::min<int64_t>(7, ys.size());
    std::partial_sort(ys.begin(), ys.begin() + k, ys.end(), [&](int32_t a, int32_t b) { return s[a] > s[b]; });
    double sum = 0;
    for (int64_t i = 0; i < k; i++) sum += x[ys[i]];
    return fixed(sum);
  });
  run("S886", [&] {  // w and x of the sample's out-ends added up
    double sum = 0;
    for (int32_t v : sample) each(out, v, 2, [&](int32_t y) { sum += double(w[y]) + x[y]; });
    return fixed(sum);
  });
  run("S887", [&] {  // the c-ends of the a-vertices' f-edges both ways, counted by s
    int64_t c[10] = {};
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 0) {
      each(out, v, 1, [&](int32_t y) { if (vlabel[y] == 2) c[w[y]]++; });
      each(in, v, 1, [&](int32_t y) { if (vlabel[y] == 2) c[w[y]]++; });
    }
    std::map<std::string, int64_t> m;
    for (int k = 0; k < 10; k++) if (c[k]) m["c" + num(k)] = c[k];
    return by_key(m, num);
  });
  run("S888", [&] {  // mean x of the a-vertices two e-hops away both ways, walks counted
    double total = 0; int64_t c = 0;
    for (int32_t v : sample) {
      auto step = [&](int32_t y) {
        auto leaf = [&](int32_t z) { if (vlabel[z] == 0) { total += x[z]; c++; } };
        each(out, y, 0, leaf); each(in, y, 0, leaf);
      };
      each(out, v, 0, step); each(in, v, 0, step);
    }
    return fixed(c ? total / double(c) : 0);
  });
  run("S889", [&] {  // a-vertices among the f-sources of the e-ends with w other than 4 of c-vertices with w < 2
    int64_t c = 0;
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 2 && w[v] < 2)
      each(out, v, 0, [&](int32_t y) { if (w[y] != 4) each(in, y, 1, [&](int32_t z) { c += vlabel[z] == 0; }); });
    return num(c);
  });
  run("S890", [&] {  // x of the b-vertices among the f-ends of the a-vertices with w < 2 or w > 7
    double sum = 0;
    for (int64_t v = 0; v < n; v++) if (vlabel[v] == 0 && (w[v] < 2 || w[v] > 7))
      each(out, v, 1, [&](int32_t y) { if (vlabel[y] == 1) sum += x[y]; });
    return fixed(sum);
  });
  run("S891", [&] {  // x of the out-ends of the e-edges into c-vertices
    double sum = 0;
    for (int64_t v = 0; v < n; v++) each(out, v, 0, [&](int32_t y) { if (vlabel[y] == 2) sum += x[v]; });
    return fixed(sum);
  });
  run("S892", [&] {  // two-hop ends with a greater w than their start's
    int64_t c = 0;
    for (int32_t v : sample)
      each(out, v, 2, [&](int32_t y) { each(out, y, 2, [&](int32_t z) { c += w[z] > w[v]; }); });
    return num(c);
  });
}
