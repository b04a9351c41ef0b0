// The anchor graph's CSV files read into plain arrays, for the one-thread loop
// (shapes_loop.cpp) and the loop that builds the result lists through the CPython
// C API (shapes_capi.cpp).
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Reads a CSV file, skips the header, calls row(fields) with up to 3 fields.
template <class F> static void read_csv(const std::string& path, F row) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) { perror(path.c_str()); exit(1); }
  std::vector<char> buf;
  fseek(f, 0, SEEK_END); buf.resize(ftell(f) + 1); fseek(f, 0, SEEK_SET);
  size_t len = fread(buf.data(), 1, buf.size() - 1, f); fclose(f);
  buf[len] = '\n';
  const char* p = buf.data(); const char* end = p + len;
  while (p < end && *p != '\n') p++;  // header
  p++;
  while (p < end) {
    const char* fld[3] = {p, nullptr, nullptr}; int k = 1;
    while (*p != '\n') { if (*p == ',' && k < 3) fld[k++] = p + 1; p++; }
    p++;
    row(fld);
  }
}

// Adjacency in one direction: per-vertex ranges of (other end, edge label), in file order.
struct Csr {
  std::vector<int64_t> off;
  std::vector<int32_t> adj;
  std::vector<uint8_t> lab;
  int64_t begin(int64_t v) const { return off[v]; }
  int64_t end(int64_t v) const { return off[v + 1]; }
  int64_t deg(int64_t v) const { return off[v + 1] - off[v]; }
};

static Csr build(int64_t n, const std::vector<int32_t>& from, const std::vector<int32_t>& to,
                 const std::vector<uint8_t>& elab) {
  Csr c; int64_t m = from.size();
  c.off.assign(n + 1, 0);
  for (int64_t i = 0; i < m; i++) c.off[from[i] + 1]++;
  for (int64_t v = 0; v < n; v++) c.off[v + 1] += c.off[v];
  c.adj.resize(m); c.lab.resize(m);
  std::vector<int64_t> pos(c.off.begin(), c.off.end() - 1);
  for (int64_t i = 0; i < m; i++) { int64_t p = pos[from[i]]++; c.adj[p] = to[i]; c.lab[p] = elab[i]; }
  return c;
}

// Each edge's id (its place in load order, from 1) at its place in the CSR that build(n, from, ...)
// makes: the same stable order.
static std::vector<int64_t> edge_ids(int64_t n, const std::vector<int32_t>& from) {
  std::vector<int64_t> off(n + 1, 0);
  for (int32_t f : from) off[f + 1]++;
  for (int64_t v = 0; v < n; v++) off[v + 1] += off[v];
  std::vector<int64_t> ids(from.size());
  for (size_t i = 0; i < from.size(); i++) ids[off[from[i]]++] = int64_t(i) + 1;
  return ids;
}

// The vertex rows and their derived properties: label 0/1/2 = a/b/c, the integer w,
// x = w * 0.5 and s = label + w (a string such as "a7").
struct Vertices {
  std::vector<uint8_t> label, w;
  std::vector<double> x;
  std::vector<std::string> s;
  int64_t size() const { return int64_t(label.size()); }
};

static Vertices read_vertices(const std::string& dir) {
  Vertices v;
  read_csv(dir + "/vertices.csv", [&](const char** f) { v.label.push_back(f[1][0] - 'a'); v.w.push_back(atoi(f[2])); });
  v.x.resize(v.size()); v.s.resize(v.size());
  for (int64_t i = 0; i < v.size(); i++) {
    v.x[i] = v.w[i] * 0.5;
    v.s[i] = std::string(1, char('a' + v.label[i])) + char('0' + v.w[i]);
  }
  return v;
}
