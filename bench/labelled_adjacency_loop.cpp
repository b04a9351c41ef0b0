// The one-thread loops that bench/labelled_adjacency.py sets the engine's label-filtered
// walks against: plain arrays by source and by target with each edge's label beside its
// other end, as a hand-written program over the same graph would hold them.
// build: g++ -O2 -o loop labelled_adjacency_loop.cpp      run: ./loop DATADIR
// Prints one line per shape: "<shape> <median ms> <answer>", the median of five runs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Calls row(fields) for each line of a CSV file after its header, with up to 3 fields.
template <class F>
void read_csv(const std::string& path, F row) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fseek(f, 0, SEEK_END);
  std::vector<char> buf(static_cast<std::size_t>(std::ftell(f)) + 1);
  std::fseek(f, 0, SEEK_SET);
  const std::size_t len = std::fread(buf.data(), 1, buf.size() - 1, f);
  std::fclose(f);
  buf[len] = '\n';
  const char* p = buf.data();
  const char* end = p + len;
  while (p < end && *p != '\n') ++p;
  ++p;
  while (p < end) {
    const char* fld[3] = {p, nullptr, nullptr};
    int k = 1;
    while (*p != '\n') {
      if (*p == ',' && k < 3) fld[k++] = p + 1;
      ++p;
    }
    ++p;
    row(fld);
  }
}

// Edges grouped by one end: the other end and the label of each.
struct Lists {
  std::vector<std::int64_t> off;
  std::vector<std::int32_t> other;
  std::vector<std::uint8_t> label;
};

Lists group(std::int64_t n, const std::vector<std::int32_t>& by, const std::vector<std::int32_t>& to,
            const std::vector<std::uint8_t>& lab) {
  Lists l;
  l.off.assign(static_cast<std::size_t>(n) + 1, 0);
  for (std::int32_t v : by) ++l.off[static_cast<std::size_t>(v) + 1];
  for (std::int64_t v = 0; v < n; ++v) l.off[v + 1] += l.off[v];
  l.other.resize(by.size());
  l.label.resize(by.size());
  std::vector<std::int64_t> pos(l.off.begin(), l.off.end() - 1);
  for (std::size_t i = 0; i < by.size(); ++i) {
    const std::int64_t p = pos[by[i]]++;
    l.other[p] = to[i];
    l.label[p] = lab[i];
  }
  return l;
}

template <class F>
void run(const char* shape, F fn) {
  const std::int64_t answer = fn();
  std::vector<double> t;
  for (int i = 0; i < 5; ++i) {
    const auto s = Clock::now();
    if (fn() != answer) {
      std::fprintf(stderr, "%s: answer changed\n", shape);
      std::exit(1);
    }
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
  }
  std::sort(t.begin(), t.end());
  std::printf("%s %.3f %lld\n", shape, t[2], static_cast<long long>(answer));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: loop DATADIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<std::uint8_t> vlabel, w;  // vertex label 0/1/2 = a/b/c
  read_csv(dir + "/vertices.csv", [&](const char** f) {
    vlabel.push_back(static_cast<std::uint8_t>(f[1][0] - 'a'));
    w.push_back(static_cast<std::uint8_t>(std::atoi(f[2])));
  });
  const auto n = static_cast<std::int64_t>(vlabel.size());
  std::vector<std::int32_t> src, dst;
  std::vector<std::uint8_t> elab;  // 0/1 = e/f
  read_csv(dir + "/edges.csv", [&](const char** f) {
    src.push_back(std::atoi(f[0]));
    dst.push_back(std::atoi(f[1]));
    elab.push_back(static_cast<std::uint8_t>(f[2][0] - 'e'));
  });
  const Lists out = group(n, src, dst, elab);
  const Lists in = group(n, dst, src, elab);
  const auto labelled = [&](const Lists& l, std::uint8_t lab, auto&& end_ok) {
    std::int64_t c = 0;
    for (std::int64_t v = 0; v < n; ++v)
      for (std::int64_t i = l.off[v]; i < l.off[v + 1]; ++i) c += l.label[i] == lab && end_ok(l.other[i]);
    return c;
  };
  const auto any = [](std::int32_t) { return true; };
  const auto heavy = [&](std::int32_t x) { return w[x] > 5; };
  // Vertices with an out-neighbour passing `ok` over an edge passing `edge_ok`, stopping at the first.
  const auto exists = [&](auto&& edge_ok, auto&& ok) {
    std::int64_t c = 0;
    for (std::int64_t v = 0; v < n; ++v) {
      for (std::int64_t i = out.off[v]; i < out.off[v + 1]; ++i) {
        if (edge_ok(out.label[i]) && ok(out.other[i])) {
          ++c;
          break;
        }
      }
    }
    return c;
  };
  run("out_label", [&] { return labelled(out, 0, any); });
  run("out_label_has", [&] { return labelled(out, 0, heavy); });
  run("out_e_label", [&] { return labelled(out, 0, any); });
  run("out_e_in_v_has", [&] { return labelled(out, 0, heavy); });
  run("in_e_out_v_has", [&] { return labelled(in, 1, heavy); });
  run("both_label", [&] { return labelled(out, 1, any) + labelled(in, 1, any); });
  run("where_out_has_label", [&] {
    return exists([](std::uint8_t) { return true; }, [&](std::int32_t x) { return vlabel[x] == 0; });
  });
  run("not_out_label_has_label", [&] {
    return n - exists([](std::uint8_t l) { return l == 0; }, [&](std::int32_t x) { return vlabel[x] == 2; });
  });
  return 0;
}
