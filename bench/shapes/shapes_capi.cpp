// The result lists of the shapes that hand results to Python, built by a C++ loop straight
// through the CPython C API from the arrays of shapes_data.hpp: the least any engine has to
// do to give Python those objects, with nothing in between. run_shapes.py builds it as an
// extension module and times build(NAME) beside the query.
//
// build: g++ -O2 -std=c++20 -shared -fPIC -I<python include> -o shapes_capi<EXT_SUFFIX> shapes_capi.cpp
// use:   shapes_capi.load(DATADIR); shapes_capi.build("S26") -> the list
//
// Like any engine may, it makes each key's and each label's str once and shares it, and it
// holds the cyclic collector off while the list is built; every id, text and number is a new
// object, as a store's values are.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "shapes_data.hpp"

namespace {

struct Data {
  Vertices vertices;
  Csr out, in;
  std::vector<int32_t> in_degree;
  std::vector<int32_t> sample;
  std::vector<uint8_t> elab;  // each edge's label in load order, 0/1 = e/f
  std::vector<int64_t> out_eid;  // the id of the edge at each place of `out`
  PyObject* labels[3] = {nullptr, nullptr, nullptr};
  PyObject* keys[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};  // id label s w x
};
Data* data = nullptr;
enum Key { kId, kLabel, kS, kW, kX };

PyObject* id_text(int64_t v) {
  char b[24];
  int n = snprintf(b, sizeof b, "%lld", static_cast<long long>(v));
  return PyUnicode_FromStringAndSize(b, n);
}

PyObject* text(const std::string& s) { return PyUnicode_FromStringAndSize(s.data(), Py_ssize_t(s.size())); }

PyObject* list_of_one(PyObject* item) {
  if (item == nullptr) return nullptr;
  PyObject* l = PyList_New(1);
  if (l == nullptr) { Py_DECREF(item); return nullptr; }
  PyList_SET_ITEM(l, 0, item);
  return l;
}

// Sets d[key] = value, taking the value's reference; false on an error.
bool put(PyObject* d, Key key, PyObject* value) {
  if (value == nullptr) return false;
  int rc = PyDict_SetItem(d, data->keys[key], value);
  Py_DECREF(value);
  return rc == 0;
}

// The value_map() of vertex v: {s: [s], w: [w], x: [x]}.
PyObject* value_map(int64_t v) {
  const Vertices& V = data->vertices;
  PyObject* d = PyDict_New();
  if (d == nullptr) return nullptr;
  if (put(d, kS, list_of_one(text(V.s[v]))) && put(d, kW, list_of_one(PyLong_FromLong(V.w[v]))) &&
      put(d, kX, list_of_one(PyFloat_FromDouble(V.x[v]))))
    return d;
  Py_DECREF(d);
  return nullptr;
}

// The value_map("w", "s") of vertex v: {s: [s], w: [w]}.
PyObject* value_map_ws(int64_t v) {
  const Vertices& V = data->vertices;
  PyObject* d = PyDict_New();
  if (d == nullptr) return nullptr;
  if (put(d, kS, list_of_one(text(V.s[v]))) && put(d, kW, list_of_one(PyLong_FromLong(V.w[v])))) return d;
  Py_DECREF(d);
  return nullptr;
}

// The element_map() of vertex v, which is also what a whole vertex becomes: {id, label, s, w, x}.
PyObject* element_map(int64_t v) {
  const Vertices& V = data->vertices;
  PyObject* d = PyDict_New();
  if (d == nullptr) return nullptr;
  if (put(d, kId, id_text(v)) && put(d, kLabel, Py_NewRef(data->labels[V.label[v]])) && put(d, kS, text(V.s[v])) &&
      put(d, kW, PyLong_FromLong(V.w[v])) && put(d, kX, PyFloat_FromDouble(V.x[v])))
    return d;
  Py_DECREF(d);
  return nullptr;
}

// The value_map(true) of vertex v: {id, label, s: [s], w: [w], x: [x]}.
PyObject* value_map_true(int64_t v) {
  const Vertices& V = data->vertices;
  PyObject* d = PyDict_New();
  if (d == nullptr) return nullptr;
  if (put(d, kId, id_text(v)) && put(d, kLabel, Py_NewRef(data->labels[V.label[v]])) &&
      put(d, kS, list_of_one(text(V.s[v]))) && put(d, kW, list_of_one(PyLong_FromLong(V.w[v]))) &&
      put(d, kX, list_of_one(PyFloat_FromDouble(V.x[v]))))
    return d;
  Py_DECREF(d);
  return nullptr;
}

// project("a", "b", "c").by("w").by("s").by(__.in_().count()) of vertex v.
// The dict of keys[k]: values[k] for k below n, taking the values' references; null on an error.
PyObject* dict_of(PyObject* const* keys, PyObject* const* values, int n) {
  PyObject* d = PyDict_New();
  bool ok = d != nullptr;
  for (int k = 0; k < n; k++) {
    ok = ok && values[k] && PyDict_SetItem(d, keys[k], values[k]) == 0;
    Py_XDECREF(values[k]);
  }
  if (ok) return d;
  Py_XDECREF(d);
  return nullptr;
}

PyObject* projected_abc(int64_t v) {
  static PyObject* keys[3] = {PyUnicode_InternFromString("a"), PyUnicode_InternFromString("b"),
                              PyUnicode_InternFromString("c")};
  const Vertices& V = data->vertices;
  PyObject* values[3] = {PyLong_FromLong(V.w[v]), text(V.s[v]), PyLong_FromLong(data->in_degree[v])};
  return dict_of(keys, values, 3);
}

// The element_map("w") of vertex v: {id, label, w}.
PyObject* element_map_w(int64_t v) {
  const Vertices& V = data->vertices;
  PyObject* d = PyDict_New();
  if (d == nullptr) return nullptr;
  if (put(d, kId, id_text(v)) && put(d, kLabel, Py_NewRef(data->labels[V.label[v]])) &&
      put(d, kW, PyLong_FromLong(V.w[v])))
    return d;
  Py_DECREF(d);
  return nullptr;
}

// The element_map("w", "s") of vertex v: {id, label, s, w}.
PyObject* element_map_ws(int64_t v) {
  const Vertices& V = data->vertices;
  PyObject* d = PyDict_New();
  if (d == nullptr) return nullptr;
  if (put(d, kId, id_text(v)) && put(d, kLabel, Py_NewRef(data->labels[V.label[v]])) && put(d, kS, text(V.s[v])) &&
      put(d, kW, PyLong_FromLong(V.w[v])))
    return d;
  Py_DECREF(d);
  return nullptr;
}

// A list of `count` items, item i made by make(i).
template <class F> PyObject* list_of(int64_t count, F make) {
  PyObject* l = PyList_New(Py_ssize_t(count));
  if (l == nullptr) return nullptr;
  for (int64_t i = 0; i < count; i++) {
    PyObject* item = make(i);
    if (item == nullptr) { Py_DECREF(l); return nullptr; }
    PyList_SET_ITEM(l, Py_ssize_t(i), item);
  }
  return l;
}

// The map of the edge at place i of `out`, whose source is v: {_from, _to, id, label}.
PyObject* edge_map(int64_t v, int64_t i) {
  static PyObject* keys[4] = {PyUnicode_InternFromString("_from"), PyUnicode_InternFromString("_to"),
                              PyUnicode_InternFromString("id"), PyUnicode_InternFromString("label")};
  static PyObject* labels[2] = {PyUnicode_InternFromString("e"), PyUnicode_InternFromString("f")};
  PyObject* values[4] = {id_text(v), id_text(data->out.adj[i]), id_text(data->out_eid[i]),
                         Py_NewRef(labels[data->out.lab[i]])};
  return dict_of(keys, values, 4);
}

// One list per sample vertex of make(v, i) for each place i of its out-edges.
template <class F> PyObject* lists_of_ends(F make) {
  const Csr& out = data->out;
  return list_of(int64_t(data->sample.size()), [&](int64_t at) {
    const int32_t v = data->sample[size_t(at)];
    return list_of(out.deg(v), [&](int64_t j) { return make(v, out.begin(v) + j); });
  });
}

std::vector<int64_t> first_of_label(uint8_t label, int64_t limit) {
  std::vector<int64_t> out;
  for (int64_t v = 0; v < data->vertices.size() && int64_t(out.size()) < limit; v++)
    if (data->vertices.label[v] == label) out.push_back(v);
  return out;
}

// Appends `item` to the list `l`, taking the item's reference; false on an error.
bool append(PyObject* l, PyObject* item) {
  if (item == nullptr) return false;
  int rc = PyList_Append(l, item);
  Py_DECREF(item);
  return rc == 0;
}

// A dict of two ints under the keys a and b (interned once, like the other keys).
PyObject* pair_map(PyObject* a, int64_t va, PyObject* b, int64_t vb) {
  PyObject* d = PyDict_New();
  if (d == nullptr) return nullptr;
  PyObject* x = PyLong_FromLongLong(va);
  PyObject* y = x ? PyLong_FromLongLong(vb) : nullptr;
  bool ok = y && PyDict_SetItem(d, a, x) == 0 && PyDict_SetItem(d, b, y) == 0;
  Py_XDECREF(x);
  Py_XDECREF(y);
  if (ok) return d;
  Py_DECREF(d);
  return nullptr;
}

// Shape 7: the path of each two-hop walk from the sample by w, [w, w, w]; shape 8: each
// neighbour's {w, d} with d its out-degree; shape 9: each one-hop walk's {a: w, b: w}.
PyObject* walk_list(int shape) {
  const Csr& out = data->out;
  const auto& w = data->vertices.w;
  static PyObject* keys[4] = {PyUnicode_InternFromString("w"), PyUnicode_InternFromString("d"),
                              PyUnicode_InternFromString("a"), PyUnicode_InternFromString("b")};
  PyObject* l = PyList_New(0);
  if (l == nullptr) return nullptr;
  auto push = [&](PyObject* item) { return append(l, item); };
  for (int32_t v : data->sample)
    for (int64_t i = out.begin(v); i < out.end(v); i++) {
      int32_t y = out.adj[i];
      bool ok = true;
      if (shape == 8) ok = push(pair_map(keys[0], w[y], keys[1], out.deg(y)));
      if (shape == 9) ok = push(pair_map(keys[2], w[v], keys[3], w[y]));
      for (int64_t j = out.begin(y); shape == 7 && ok && j < out.end(y); j++) {
        PyObject* p = PyList_New(3);
        if (p == nullptr) { ok = false; break; }
        int64_t ws[3] = {w[v], w[y], w[out.adj[j]]};
        for (int k = 0; k < 3 && p; k++) {
          PyObject* n = PyLong_FromLongLong(ws[k]);
          if (n == nullptr) { Py_CLEAR(p); break; }
          PyList_SET_ITEM(p, k, n);
        }
        ok = push(p);
      }
      if (!ok) { Py_DECREF(l); return nullptr; }
    }
  return l;
}

// Shape 106: a dry run's (result, changes) for a write of w3 = 3 to each one-hop walk's end: the
// count, and the change document with one set_property per write (a "before" where an earlier walk
// wrote the same vertex), keys in the document's order.
PyObject* dry_run_writes() {
  static PyObject* names[] = {
      PyUnicode_InternFromString("op"),           PyUnicode_InternFromString("element"),
      PyUnicode_InternFromString("kind"),         PyUnicode_InternFromString("id"),
      PyUnicode_InternFromString("key"),          PyUnicode_InternFromString("before"),
      PyUnicode_InternFromString("after"),        PyUnicode_InternFromString("set_property"),
      PyUnicode_InternFromString("vertex"),       PyUnicode_InternFromString("w3"),
      PyUnicode_InternFromString("commit_seq"),   PyUnicode_InternFromString("committed_at"),
      PyUnicode_InternFromString("node_sequence"), PyUnicode_InternFromString("edge_sequence"),
      PyUnicode_InternFromString("mutations")};
  enum { kOp, kElement, kKind, kIdKey, kKey, kBefore, kAfter, kSet, kVertex, kW3, kCommitSeq, kCommittedAt,
         kNodeSeq, kEdgeSeq, kMutations };
  const Csr& out = data->out;
  std::vector<int32_t> ends;
  for (int32_t v : data->sample)
    for (int64_t i = out.begin(v); i < out.end(v); i++) ends.push_back(out.adj[i]);
  std::vector<uint8_t> written(size_t(data->vertices.size()), 0);
  auto set = [](PyObject* d, PyObject* key, PyObject* value) {
    if (value == nullptr) return false;
    int rc = PyDict_SetItem(d, key, value);
    Py_DECREF(value);
    return rc == 0;
  };
  PyObject* mutations = list_of(int64_t(ends.size()), [&](int64_t i) -> PyObject* {
    int32_t y = ends[i];
    PyObject* element = PyDict_New();
    if (element == nullptr) return nullptr;
    if (!set(element, names[kKind], Py_NewRef(names[kVertex])) || !set(element, names[kIdKey], id_text(y))) {
      Py_DECREF(element);
      return nullptr;
    }
    PyObject* m = PyDict_New();
    if (m == nullptr || !set(m, names[kOp], Py_NewRef(names[kSet]))) {
      Py_DECREF(element);
      Py_XDECREF(m);
      return nullptr;
    }
    bool ok = set(m, names[kElement], element) && set(m, names[kKey], Py_NewRef(names[kW3])) &&
              (!written[y] || set(m, names[kBefore], PyLong_FromLong(3))) && set(m, names[kAfter], PyLong_FromLong(3));
    written[y] = 1;
    if (ok) return m;
    Py_XDECREF(m);
    return nullptr;
  });
  if (mutations == nullptr) return nullptr;
  PyObject* changes = PyDict_New();
  if (changes == nullptr) { Py_DECREF(mutations); return nullptr; }
  bool ok = set(changes, names[kCommitSeq], PyLong_FromLong(0)) &&
            set(changes, names[kCommittedAt], PyLong_FromLong(0)) && set(changes, names[kNodeSeq], PyLong_FromLong(0)) &&
            set(changes, names[kEdgeSeq], PyLong_FromLong(0));
  if (!ok) Py_DECREF(mutations);
  if (!ok || !set(changes, names[kMutations], mutations)) {
    Py_DECREF(changes);
    return nullptr;
  }
  PyObject* count = PyLong_FromSsize_t(Py_ssize_t(ends.size()));
  if (count == nullptr) { Py_DECREF(changes); return nullptr; }
  PyObject* pair = PyTuple_Pack(2, count, changes);
  Py_DECREF(count);
  Py_DECREF(changes);
  return pair;
}

// {ka: va} or {ka: va, kb: vb}, taking the values' references; null on an error.
PyObject* dict_of(PyObject* ka, PyObject* va, PyObject* kb = nullptr, PyObject* vb = nullptr) {
  PyObject* d = va && (!kb || vb) ? PyDict_New() : nullptr;
  bool ok = d && PyDict_SetItem(d, ka, va) == 0 && (!kb || PyDict_SetItem(d, kb, vb) == 0);
  Py_XDECREF(va);
  Py_XDECREF(vb);
  if (ok) return d;
  Py_XDECREF(d);
  return nullptr;
}

// Shapes S499-S503: 9, the element_map("w", "s") of each in-neighbour of the sample; 0, {id, deg} of the
// first 20,000 b-vertices with deg their e-degree; 1, the s of each two-hop walk's end from the sample;
// 2, x and s of each one-hop walk's end; 3, {a: s, b: s} of each one-hop e-walk.
PyObject* results_round(int shape) {
  const Csr& out = data->out;
  const Vertices& V = data->vertices;
  static PyObject* keys[4] = {PyUnicode_InternFromString("id"), PyUnicode_InternFromString("deg"),
                              PyUnicode_InternFromString("a"), PyUnicode_InternFromString("b")};
  PyObject* l = PyList_New(0);
  if (l == nullptr) return nullptr;
  auto push = [&](PyObject* item) { return append(l, item); };
  bool ok = true;
  if (shape == 0) {
    for (int64_t v : first_of_label(1, 20000)) {
      int64_t deg = 0;
      for (int64_t i = out.begin(v); i < out.end(v); i++) deg += out.lab[i] == 0;
      if (!(ok = push(dict_of(keys[0], id_text(v), keys[1], PyLong_FromLongLong(deg))))) break;
    }
  }
  for (int32_t v : data->sample) {
    if (!ok || shape == 0) break;
    if (shape == 9) {
      for (int64_t i = data->in.begin(v); ok && i < data->in.end(v); i++) ok = push(element_map_ws(data->in.adj[i]));
      continue;
    }
    for (int64_t i = out.begin(v); ok && i < out.end(v); i++) {
      const int32_t y = out.adj[i];
      if (shape == 1)
        for (int64_t j = out.begin(y); ok && j < out.end(y); j++) ok = push(text(V.s[out.adj[j]]));
      if (shape == 2) ok = push(PyFloat_FromDouble(V.x[y])) && push(text(V.s[y]));
      if (shape == 3 && out.lab[i] == 0) ok = push(dict_of(keys[2], text(V.s[v]), keys[3], text(V.s[y])));
    }
  }
  if (ok) return l;
  Py_DECREF(l);
  return nullptr;
}

// The dict of keys[k]: make(k) for each k below n whose `present[k]`, in that order (keys sorted);
// null on an error.
template <class F> PyObject* dict_where(PyObject* const* keys, const bool* present, int n, F make) {
  PyObject* d = PyDict_New();
  for (int k = 0; d != nullptr && k < n; k++) {
    if (!present[k]) continue;
    PyObject* value = make(k);
    if (value == nullptr || PyDict_SetItem(d, keys[k], value) != 0) Py_CLEAR(d);
    Py_XDECREF(value);
  }
  return d;
}

// Shapes S491 and S570-S574: maps of the sample's walks. S491, the e-sources of the sample's out-ends
// grouped by label, each a vertex's map; 570, each sample vertex's out-ends counted by label; 571,
// {o: its out-ends' maps, v: its id}; 572, the ends' w grouped by label; 573, each sample vertex's end
// ids under its id (a vertex met twice gets its ends twice); 574, the ends' s counted under each label.
PyObject* nested_maps(int shape) {
  const Csr& out = data->out;
  const Csr& in = data->in;
  const Vertices& V = data->vertices;
  if (shape == 570)
    return list_of(int64_t(data->sample.size()), [&](int64_t at) {
      const int32_t v = data->sample[size_t(at)];
      int64_t cnt[3] = {};
      for (int64_t i = out.begin(v); i < out.end(v); i++) cnt[V.label[out.adj[i]]]++;
      const bool present[3] = {cnt[0] != 0, cnt[1] != 0, cnt[2] != 0};
      return dict_where(data->labels, present, 3, [&](int l) { return PyLong_FromLongLong(cnt[l]); });
    });
  if (shape == 571) {
    static PyObject* keys[2] = {PyUnicode_InternFromString("o"), PyUnicode_InternFromString("v")};
    return list_of(int64_t(data->sample.size()), [&](int64_t at) {
      const int32_t v = data->sample[size_t(at)];
      PyObject* values[2] = {list_of(out.deg(v), [&](int64_t j) { return element_map(out.adj[out.begin(v) + j]); }),
                             id_text(v)};
      return dict_of(keys, values, 2);
    });
  }
  if (shape == 573) {
    std::vector<int32_t> order;  // each key once, where first met
    std::unordered_map<int32_t, std::vector<int32_t>> ends;
    for (int32_t v : data->sample) {
      auto [at, added] = ends.try_emplace(v);
      if (added) order.push_back(v);
      for (int64_t i = out.begin(v); i < out.end(v); i++) at->second.push_back(out.adj[i]);
    }
    PyObject* d = PyDict_New();
    for (size_t k = 0; d != nullptr && k < order.size(); k++) {
      const std::vector<int32_t>& ys = ends[order[k]];
      PyObject* key = id_text(order[k]);
      PyObject* value = list_of(int64_t(ys.size()), [&](int64_t j) { return id_text(ys[j]); });
      if (key == nullptr || value == nullptr || PyDict_SetItem(d, key, value) != 0) Py_CLEAR(d);
      Py_XDECREF(key);
      Py_XDECREF(value);
    }
    return d;
  }
  // 491, 572, 574, 591: by the label of each end (491: of each e-source of each end)
  std::vector<int32_t> by_label[3];
  for (int32_t v : data->sample)
    for (int64_t i = out.begin(v); i < out.end(v); i++) {
      const int32_t y = out.adj[i];
      if (shape != 491) { by_label[V.label[y]].push_back(y); continue; }
      for (int64_t j = in.begin(y); j < in.end(y); j++)
        if (in.lab[j] == 0) by_label[V.label[in.adj[j]]].push_back(in.adj[j]);
    }
  const bool present[3] = {!by_label[0].empty(), !by_label[1].empty(), !by_label[2].empty()};
  return dict_where(data->labels, present, 3, [&](int l) -> PyObject* {
    const std::vector<int32_t>& ys = by_label[l];
    if (shape == 491) return list_of(int64_t(ys.size()), [&](int64_t j) { return element_map(ys[j]); });
    if (shape == 572) return list_of(int64_t(ys.size()), [&](int64_t j) { return PyLong_FromLong(V.w[ys[j]]); });
    if (shape == 591) {  // the distinct w, in the order first met
      std::vector<int32_t> ws;
      bool seen[10] = {};
      for (int32_t y : ys)
        if (!seen[V.w[y]]) {
          seen[V.w[y]] = true;
          ws.push_back(V.w[y]);
        }
      return list_of(int64_t(ws.size()), [&](int64_t j) { return PyLong_FromLong(ws[size_t(j)]); });
    }
    std::map<std::string, int64_t> cnt;  // each s's count, in key order
    for (int32_t y : ys) cnt[V.s[y]]++;
    PyObject* d = PyDict_New();
    for (auto it = cnt.begin(); d != nullptr && it != cnt.end(); ++it) {
      PyObject* key = text(it->first);
      PyObject* value = PyLong_FromLongLong(it->second);
      if (key == nullptr || value == nullptr || PyDict_SetItem(d, key, value) != 0) Py_CLEAR(d);
      Py_XDECREF(key);
      Py_XDECREF(value);
    }
    return d;
  });
}

// Shapes S525 and S527: each sample vertex v's e-ends y and their f-sources z, as {a: s of v, b: w of z}
// (5) or as the path [s of v, x of y, s of z] (7).
PyObject* walk_round(int shape) {
  const Csr& out = data->out;
  const Csr& in = data->in;
  const Vertices& V = data->vertices;
  static PyObject* keys[2] = {PyUnicode_InternFromString("a"), PyUnicode_InternFromString("b")};
  PyObject* l = PyList_New(0);
  if (l == nullptr) return nullptr;
  bool ok = true;
  for (int32_t v : data->sample)
    for (int64_t i = out.begin(v); ok && i < out.end(v); i++) {
      if (out.lab[i] != 0) continue;
      const int32_t y = out.adj[i];
      for (int64_t j = in.begin(y); ok && j < in.end(y); j++) {
        if (in.lab[j] != 1) continue;
        const int32_t z = in.adj[j];
        PyObject* item = nullptr;
        if (shape == 5) {
          PyObject* a = text(V.s[v]);
          PyObject* b = PyLong_FromLong(V.w[z]);
          item = a && b ? PyDict_New() : nullptr;
          if (item && (PyDict_SetItem(item, keys[0], a) != 0 || PyDict_SetItem(item, keys[1], b) != 0)) Py_CLEAR(item);
          Py_XDECREF(a);
          Py_XDECREF(b);
        } else {
          PyObject* p[3] = {text(V.s[v]), PyFloat_FromDouble(V.x[y]), text(V.s[z])};
          item = p[0] && p[1] && p[2] ? PyList_New(3) : nullptr;
          for (int k = 0; k < 3; k++) {
            if (item) PyList_SET_ITEM(item, k, p[k]);
            else Py_XDECREF(p[k]);
          }
        }
        ok = append(l, item);
      }
    }
  if (ok) return l;
  Py_DECREF(l);
  return nullptr;
}

// Shapes S535-S537: 5, {s, deg} of the sample's f-ends with deg the end's whole degree; 6, {a: id, b: id} of
// the sample's e-in-walks; 7, {s: s} of the sample's out-ends.
PyObject* walk_results(int shape) {
  const Csr& out = data->out;
  const Csr& in = data->in;
  const Vertices& V = data->vertices;
  static PyObject* keys[4] = {PyUnicode_InternFromString("s"), PyUnicode_InternFromString("deg"),
                              PyUnicode_InternFromString("a"), PyUnicode_InternFromString("b")};
  PyObject* l = PyList_New(0);
  if (l == nullptr) return nullptr;
  bool ok = true;
  for (int32_t v : data->sample) {
    if (shape == 6) {
      for (int64_t i = in.begin(v); ok && i < in.end(v); i++)
        if (in.lab[i] == 0) ok = append(l, dict_of(keys[2], id_text(v), keys[3], id_text(in.adj[i])));
      continue;
    }
    for (int64_t i = out.begin(v); ok && i < out.end(v); i++) {
      const int32_t y = out.adj[i];
      if (shape == 5 && out.lab[i] == 1)
        ok = append(l, dict_of(keys[0], text(V.s[y]), keys[1], PyLong_FromLongLong(out.deg(y) + in.deg(y))));
      if (shape == 7) ok = append(l, dict_of(keys[0], text(V.s[y])));
    }
    if (!ok) break;
  }
  if (ok) return l;
  Py_DECREF(l);
  return nullptr;
}

PyObject* build_list(const char* name) {
  const Vertices& V = data->vertices;
  if (!strcmp(name, "S25")) {
    auto vs = first_of_label(2, 10000);
    return list_of(int64_t(vs.size()), [&](int64_t i) { return value_map(vs[i]); });
  }
  if (!strcmp(name, "S63")) {
    auto vs = first_of_label(0, 10000);
    return list_of(int64_t(vs.size()), [&](int64_t i) { return value_map_ws(vs[i]); });
  }
  if (!strcmp(name, "S26") || !strcmp(name, "S34")) {
    auto vs = first_of_label(name[2] == '6' ? 1 : 2, 10000);
    return list_of(int64_t(vs.size()), [&](int64_t i) { return element_map(vs[i]); });
  }
  if (!strcmp(name, "S27")) {
    const Csr& out = data->out;
    int64_t count = 0;
    for (int32_t v : data->sample) count += out.deg(v);
    PyObject* l = PyList_New(Py_ssize_t(count));
    if (l == nullptr) return nullptr;
    Py_ssize_t at = 0;
    for (int32_t v : data->sample)
      for (int64_t i = out.begin(v); i < out.end(v); i++) {
        PyObject* id = id_text(out.adj[i]);
        if (id == nullptr) { Py_DECREF(l); return nullptr; }
        PyList_SET_ITEM(l, at++, id);
      }
    return l;
  }
  if (!strcmp(name, "S166")) {  // the element maps of the sample's out-neighbours
    std::vector<int64_t> ends;
    for (int32_t v : data->sample)
      for (int64_t i = data->out.begin(v); i < data->out.end(v); i++) ends.push_back(data->out.adj[i]);
    return list_of(int64_t(ends.size()), [&](int64_t i) { return element_map_w(ends[i]); });
  }
  if (!strcmp(name, "S194")) {  // the value maps of the sample's f-neighbours: all three keys
    std::vector<int64_t> ends;
    for (int32_t v : data->sample)
      for (int64_t i = data->out.begin(v); i < data->out.end(v); i++)
        if (data->out.lab[i] == 1) ends.push_back(data->out.adj[i]);
    return list_of(int64_t(ends.size()), [&](int64_t i) { return value_map(ends[i]); });
  }
  if (!strcmp(name, "S300") || !strcmp(name, "S301")) {  // the sample's out-neighbours, whole or their w
    std::vector<int64_t> ends;
    for (int32_t v : data->sample)
      for (int64_t i = data->out.begin(v); i < data->out.end(v); i++) ends.push_back(data->out.adj[i]);
    if (name[3] == '1') return list_of(int64_t(ends.size()), [&](int64_t i) { return PyLong_FromLong(V.w[ends[i]]); });
    return list_of(int64_t(ends.size()), [&](int64_t i) { return element_map(ends[i]); });
  }
  if (!strcmp(name, "S357") || !strcmp(name, "S358")) {  // the sample's out-neighbours' maps
    std::vector<int64_t> ends;
    for (int32_t v : data->sample)
      for (int64_t i = data->out.begin(v); i < data->out.end(v); i++) ends.push_back(data->out.adj[i]);
    if (name[3] == '7') return list_of(int64_t(ends.size()), [&](int64_t i) { return value_map_true(ends[i]); });
    return list_of(int64_t(ends.size()), [&](int64_t i) { return projected_abc(ends[i]); });
  }
  if (!strcmp(name, "S380")) {  // the first 100,000 e-edges' ids: load order, from 1
    std::vector<int64_t> ids;
    for (size_t i = 0; i < data->elab.size() && ids.size() < 100000; i++) if (data->elab[i] == 0) ids.push_back(int64_t(i) + 1);
    return list_of(int64_t(ids.size()), [&](int64_t i) { return id_text(ids[i]); });
  }
  if (!strcmp(name, "S386") || !strcmp(name, "S387")) {  // the labels in the order first met
    const bool edges = name[3] == '7';
    std::vector<PyObject*> met;
    bool seen[3] = {};
    const auto meet = [&](uint8_t l, PyObject* label) { if (!seen[l]) { seen[l] = true; met.push_back(label); } };
    if (edges) {
      PyObject* e[2] = {PyUnicode_InternFromString("e"), PyUnicode_InternFromString("f")};
      for (uint8_t l : data->elab) meet(l, e[l]);
    } else {
      for (uint8_t l : V.label) meet(l, data->labels[l]);
    }
    return list_of(int64_t(met.size()), [&](int64_t i) { return Py_NewRef(met[i]); });
  }
  if (!strcmp(name, "S388")) {  // a walk's ends from 9,999,990 on, in the engine's order
    const Csr& out = data->out;
    std::vector<int64_t> ends;
    int64_t at = 0;
    for (int64_t v = 0; v < V.size(); v++) {
      if (at + out.deg(v) <= 9999990) { at += out.deg(v); continue; }
      for (int64_t i = out.end(v) - 1; i >= out.begin(v); i--, at++) if (at >= 9999990) ends.push_back(out.adj[i]);
    }
    return list_of(int64_t(ends.size()), [&](int64_t i) { return id_text(ends[i]); });
  }
  if (!strcmp(name, "S389")) {  // a walk's last three e-ends, in the engine's order
    const Csr& out = data->out;
    std::vector<int64_t> ends;  // from the last back
    for (int64_t v = V.size() - 1; v >= 0 && ends.size() < 3; v--)
      for (int64_t i = out.begin(v); i < out.end(v) && ends.size() < 3; i++) if (out.lab[i] == 0) ends.push_back(out.adj[i]);
    return list_of(int64_t(ends.size()), [&](int64_t i) { return id_text(ends[ends.size() - 1 - size_t(i)]); });
  }
  if (!strcmp(name, "S463") || !strcmp(name, "S464"))
    return lists_of_ends([&](int64_t, int64_t i) { return element_map(data->out.adj[i]); });
  if (!strcmp(name, "S465")) return lists_of_ends([&](int64_t, int64_t i) { return id_text(data->out.adj[i]); });
  if (!strcmp(name, "S466"))
    return lists_of_ends([&](int64_t, int64_t i) { return PyLong_FromLong(V.w[data->out.adj[i]]); });
  if (!strcmp(name, "S467")) return lists_of_ends([&](int64_t, int64_t i) { return value_map_ws(data->out.adj[i]); });
  if (!strcmp(name, "S468")) return lists_of_ends(edge_map);
  if (!strcmp(name, "S469")) {
    std::vector<std::pair<int64_t, int64_t>> ends;
    for (int32_t v : data->sample)
      for (int64_t i = data->out.begin(v); i < data->out.end(v); i++) ends.emplace_back(v, i);
    return list_of(int64_t(ends.size()), [&](int64_t k) { return edge_map(ends[k].first, ends[k].second); });
  }
  if (!strcmp(name, "S309")) {
    return list_of(int64_t(data->sample.size()), [&](int64_t i) { return element_map(data->sample[i]); });
  }
  if (!strcmp(name, "S28")) return list_of(std::min<int64_t>(V.size(), 50000), [&](int64_t v) { return text(V.s[v]); });
  // Paths and projections of the walks from the sample (S107-S109).
  if (!strcmp(name, "S107") || !strcmp(name, "S108") || !strcmp(name, "S109")) return walk_list(name[3] - '0');
  if (!strcmp(name, "S106")) return dry_run_writes();
  if (!strcmp(name, "S491") || !strcmp(name, "S591") ||
      (!strncmp(name, "S57", 3) && name[3] >= '0' && name[3] <= '4' && !name[4]))
    return nested_maps(atoi(name + 1));
  if (!strcmp(name, "S499")) return results_round(9);
  if (!strcmp(name, "S525") || !strcmp(name, "S527")) return walk_round(name[3] - '0');
  if (!strncmp(name, "S53", 3) && name[3] >= '5' && name[3] <= '7' && !name[4]) return walk_results(name[3] - '0');
  if (!strncmp(name, "S50", 3) && name[3] >= '0' && name[3] <= '3' && !name[4]) return results_round(name[3] - '0');
  PyErr_Format(PyExc_KeyError, "no C API loop for %s", name);
  return nullptr;
}

PyObject* load(PyObject*, PyObject* arg) {
  const char* dir = PyUnicode_AsUTF8(arg);
  if (dir == nullptr) return nullptr;
  auto* d = new Data;
  d->vertices = read_vertices(dir);
  std::vector<int32_t> src, dst;
  std::vector<uint8_t> elab;
  read_csv(std::string(dir) + "/edges.csv", [&](const char** f) {
    src.push_back(atoi(f[0])); dst.push_back(atoi(f[1])); elab.push_back(f[2][0] - 'e');
  });
  d->out = build(d->vertices.size(), src, dst, elab);
  d->in = build(d->vertices.size(), dst, src, elab);
  d->out_eid = edge_ids(d->vertices.size(), src);
  d->elab = std::move(elab);
  d->in_degree.assign(size_t(d->vertices.size()), 0);
  for (int32_t y : dst) d->in_degree[y]++;
  read_csv(std::string(dir) + "/sample.csv", [&](const char** f) { d->sample.push_back(atoi(f[0])); });
  const char* labels[] = {"a", "b", "c"};
  for (int i = 0; i < 3; i++) d->labels[i] = PyUnicode_InternFromString(labels[i]);
  const char* keys[] = {"id", "label", "s", "w", "x"};
  for (int i = 0; i < 5; i++) d->keys[i] = PyUnicode_InternFromString(keys[i]);
  data = d;  // kept for the life of the process
  Py_RETURN_NONE;
}

PyObject* build_py(PyObject*, PyObject* arg) {
  if (data == nullptr) return PyErr_Format(PyExc_RuntimeError, "load() first");
  const char* name = PyUnicode_AsUTF8(arg);
  if (name == nullptr) return nullptr;
  const int was_enabled = PyGC_Disable();
  PyObject* out = build_list(name);
  if (was_enabled) PyGC_Enable();
  return out;
}

PyMethodDef methods[] = {
    {"load", load, METH_O, "load(DATADIR): read the anchor graph's CSV files"},
    {"build", build_py, METH_O, "build(NAME): the result list of shape NAME (S106: its (result, changes) pair)"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {PyModuleDef_HEAD_INIT, "shapes_capi", nullptr, -1, methods};

}  // namespace

PyMODINIT_FUNC PyInit_shapes_capi() { return PyModule_Create(&module); }
