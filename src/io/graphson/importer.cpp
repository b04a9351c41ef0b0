/*
 * Adds parsed vertices to the graph as they arrive and holds their edge copies back, since an edge
 * may name a vertex that comes later. Records reach the graph either through vertex(), from a
 * parsed JSON value, or through line(), from a batch whose texts and maps adopt() has already
 * taken over; both fill the same id tables, vertex flags and held lists. Once the last vertex is
 * in, edges() resolves the other ends, adds the outE copies, then uses the inE copies to confirm
 * those edges or to add ones still absent. Unusable entries become notes in the report, while a
 * wrongly shaped vertex, a graph error or a failed tick ends the import.
 */
#include "io/graphson/importer.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/parallel_batches.hpp"
#include "value/json_reader.hpp"
#include "value/value_map.hpp"

namespace marrowvine::io::graphson {

namespace {

constexpr std::string_view kTinkerPop2 = "this is the TinkerPop 2 (Blueprints) GraphSON format";
constexpr std::string_view kTyped10 = "this is typed GraphSON 1.0 (@class)";

std::string position_text(bool wrapped, std::uint64_t position) {
  if (wrapped) return fmt::format("vertices[{}]", position == 0 ? 0 : position - 1);
  return fmt::format("line {}", position);
}

}  // namespace

std::string Importer::position(std::uint64_t p) const { return position_text(wrapped, p); }

// Takes the whole document by value so that each vertex can be moved out of it. Members may come
// in any order, so the array is only set aside here and read after the loop; a "mode" member
// therefore refuses the document before any vertex is added.
std::expected<void, error::IOError> Importer::read_wrapped(PhysicalValue document) {
  std::optional<PhysicalValue> vertices;
  for (auto& e : document.object) {
    const auto k = e.key.view();
    if (k == "vertices") {
      vertices = std::move(e.value);
    } else if (k == "mode") {
      return std::unexpected(error::IOError(error::IOError::UnsupportedGraphSON{1, std::string(kTinkerPop2)}));
    } else {
      report.note(note_kind(NoteTag::UnknownKey, std::string(k)), "top level");
    }
  }
  // A missing member and one of another type end the same way. An empty array passes and adds
  // nothing.
  if (!vertices || vertices->kind != Kind::Array)
    return std::unexpected(parse_error(1, "\"vertices\" must be an array of vertex objects"));
  auto items = std::move(vertices->array);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (auto r = vertex(std::move(items[i]), i + 1); !r) return r;
  }
  return {};
}

// Adds one vertex from its JSON object and buffers its edges. Nothing touches the graph until the
// id, labels and properties are complete, so a value that can't be decoded costs a note and not a
// half-built vertex.
std::expected<void, error::IOError> Importer::vertex(PhysicalValue value, std::uint64_t pos) {
  if (value.kind != Kind::Object)
    return std::unexpected(parse_error(pos, fmt::format("{}: a vertex must be a JSON object", position(pos))));
  // These point into value.object, which isn't resized below, so they stay valid until their
  // targets are moved from. A repeated member name leaves the last one in force.
  PhysicalValue *id_v = nullptr, *label_v = nullptr, *props_v = nullptr, *out_v = nullptr, *in_v = nullptr;
  for (auto& e : value.object) {
    const auto k = e.key.view();
    if (k == "id")
      id_v = &e.value;
    else if (k == "label")
      label_v = &e.value;
    else if (k == "properties")
      props_v = &e.value;
    else if (k == "outE")
      out_v = &e.value;
    else if (k == "inE")
      in_v = &e.value;
    else if (k == "_id" || k == "_type")
      return std::unexpected(error::IOError(error::IOError::UnsupportedGraphSON{pos, std::string(kTinkerPop2)}));
    else if (k == "@class")
      return std::unexpected(error::IOError(error::IOError::UnsupportedGraphSON{pos, std::string(kTyped10)}));
    else
      report.note(note_kind(NoteTag::UnknownKey, std::string(k)), position(pos));
  }
  // An absent id and one that decode_id can't read are treated alike: the graph chooses an id, and
  // that is noted once the vertex is in.
  std::optional<std::string> id;
  if (id_v != nullptr) id = decode_id(*id_v);
  const std::string shown = id ? *id : std::string();
  // Only ids this import added count as duplicates here. Returning now drops the whole record, its
  // edge copies included, so the first record with an id wins.
  if (id && added_vertex(*id)) {
    report.note(note_kind(NoteTag::SkippedDuplicateVertexId), fmt::format("{}: vertex \"{}\"", position(pos), shown));
    return {};
  }
  std::vector<std::string> labels;
  if (label_v != nullptr && label_v->kind == Kind::Str) {
    std::string_view rest = label_v->str.view();
    if (rest.find("::") != std::string_view::npos)
      report.note(note_kind(NoteTag::LabelsSplit),
                  fmt::format("{}: vertex \"{}\", label \"{}\"", position(pos), shown, rest));
    // Splits at each "::" and drops empty pieces: "person::admin" gives two labels, and "::person"
    // gives one. Without a separator substr takes the whole rest and the loop ends after one
    // piece.
    while (true) {
      const auto sep = rest.find("::");
      const auto piece = rest.substr(0, sep);
      if (!piece.empty()) labels.emplace_back(piece);
      if (sep == std::string_view::npos) break;
      rest.remove_prefix(sep + 2);
    }
  }
  PropertyMap props;
  PropertyMap meta;
  std::optional<ElementProperty> held_meta;
  if (props_v != nullptr && props_v->kind == Kind::Object) {
    props = PropertyMap(props_v->object.size());
    for (auto& prop : props_v->object) {
      const std::string_view key = prop.key.view();
      // A lone object is handled as a list of one, so both shapes go through the same loop.
      std::vector<PhysicalValue> list;
      if (prop.value.kind == Kind::Object) {
        list.push_back(std::move(prop.value));
      } else if (prop.value.kind == Kind::Array) {
        list = std::move(prop.value.array);
      } else {
        report.note(note_kind(NoteTag::SkippedMalformedEntry),
                    fmt::format("{}: vertex \"{}\", property \"{}\"", position(pos), shown, key));
        continue;
      }
      // values and metas grow together, so metas[i] belongs to values[i]. Entries that are skipped
      // must add to neither, which is why both are pushed only after the value has decoded.
      value::PropertyArray values;
      std::vector<PropertyMap> metas;
      bool any_meta = false;
      for (auto& element : list) {
        if (element.kind != Kind::Object) {
          report.note(note_kind(NoteTag::SkippedMalformedEntry),
                      fmt::format("{}: vertex \"{}\", property \"{}\"", position(pos), shown, key));
          continue;
        }
        PhysicalValue* val = nullptr;
        PhysicalValue* meta_v = nullptr;
        for (auto& m : element.object) {
          if (m.key.view() == "value")
            val = &m.value;
          else if (m.key.view() == "properties")
            meta_v = &m.value;
        }
        if (val == nullptr) {
          report.note(note_kind(NoteTag::SkippedMalformedEntry),
                      fmt::format("{}: vertex \"{}\", property \"{}\" (no value)", position(pos), shown, key));
          continue;
        }
        auto decoded = decode_property(std::move(*val));
        if (!decoded) {
          note_skip(decoded.error(), fmt::format("{}: vertex \"{}\", property \"{}\"", position(pos), shown, key));
          continue;
        }
        PropertyMap m;
        if (meta_v != nullptr && meta_v->kind == Kind::Object) {
          for (auto& mp : meta_v->object) {
            auto md = decode_property(std::move(mp.value));
            if (!md) {
              note_skip(md.error(), fmt::format("{}: vertex \"{}\", meta-property \"{}\" of \"{}\"", position(pos),
                                                shown, mp.key.view(), key));
              continue;
            }
            m.insert(value::SmallString(mp.key.view()), std::move(*md));
          }
        }
        if (!m.empty()) any_meta = true;
        values.push_back(std::move(*decoded));
        metas.push_back(std::move(m));
      }
      // When no entry survived, the property is left out entirely instead of being stored as an
      // empty array.
      if (values.empty()) continue;
      ElementProperty stored;
      // The count is of entries that decoded. A list of two with one malformed entry is stored as
      // the plain remaining value and gets no multi-value note.
      if (values.size() == 1) {
        stored = std::move(values[0]);
      } else {
        report.note(note_kind(NoteTag::MultiValuedAsArray),
                    fmt::format("{}: vertex \"{}\", property \"{}\"", position(pos), shown, key));
        stored = ElementProperty::array(std::move(values));
      }
      if (any_meta) {
        if (metas.size() == 1) {
          meta.insert(value::SmallString(key), ElementProperty::property_map(std::move(metas[0])));
        } else {
          // The shape follows the stored value: one map for a single value, an array of maps for
          // several. Values without meta-properties keep an empty map here, since position is the
          // only link between a map and its value.
          value::PropertyArray per_value;
          per_value.reserve(metas.size());
          for (auto& m : metas) per_value.push_back(ElementProperty::property_map(std::move(m)));
          meta.insert(value::SmallString(key), ElementProperty::array(std::move(per_value)));
        }
        report.note(note_kind(NoteTag::MetaPropertiesInMetaKey),
                    fmt::format("{}: vertex \"{}\", property \"{}\"", position(pos), shown, key));
      }
      // An input property that itself has the reserved key is held back, because whether it can be
      // stored depends on the meta-properties of every other property, including ones still to be
      // read.
      if (key == kMetaKey) {
        held_meta = std::move(stored);
      } else {
        props.insert(value::SmallString(key), std::move(stored));
      }
    }
  }
  // Collected meta-properties win the reserved key, and the input's own property of that name is
  // then dropped with a note. Without any collected, the input's property is stored under the key
  // as it is.
  if (!meta.empty()) {
    if (held_meta)
      report.note(note_kind(NoteTag::SkippedMetaKey), fmt::format("{}: vertex \"{}\"", position(pos), shown));
    props.insert(value::SmallString(kMetaKey), ElementProperty::property_map(std::move(meta)));
  } else if (held_meta) {
    props.insert(value::SmallString(kMetaKey), std::move(*held_meta));
  }
  std::optional<std::string_view> given;
  if (id) given = *id;
  auto added = graph_.add_vertex(given, std::move(labels), std::move(props));
  if (!added) return std::unexpected(error::IOError(error::IOError::Graph{std::move(added.error())}));
  // Read back from the graph because the id may have been chosen there. The tables and the
  // buffered edges need the id actually in use.
  std::string stored_id(graph_.vertex_id(*added).value_or(std::string_view()));
  if (!id) report.note(note_kind(NoteTag::IdsGiven), fmt::format("{}: given id \"{}\"", position(pos), stored_id));
  // The table is indexed by graph slot and grows on demand. Slots below the new one that this
  // import didn't fill get 0, meaning no outE was seen.
  if (vertex_flags_.size() <= added->index) vertex_flags_.resize(std::size_t{added->index} + 1, 0);
  vertex_flags_[added->index] = 0;
  remember(stored_id, added->index);
  ++vertices_added;
  if (auto t = tick(); !t) return t;
  if (out_v != nullptr) {
    // Set as soon as the member is present, even if it is empty or malformed. check_in_copy relies
    // on it: a record that has outE is taken to list all its outgoing edges.
    vertex_flags_[added->index] |= kHadOutE;
    buffer_edges(std::move(*out_v), true, stored_id, added->index, pos);
  }
  if (in_v != nullptr) buffer_edges(std::move(*in_v), false, stored_id, added->index, pos);
  return {};
}

// Turns one outE or inE object, keyed by edge label, into held copies. The record's own vertex is
// stored by slot, as it is already in the graph; the other end stays as id text because its vertex
// may not have been read yet.
void Importer::buffer_edges(PhysicalValue value, bool is_out, const std::string& vertex_id, std::uint32_t vertex_slot,
                            std::uint64_t pos) {
  const std::string_view other_key = is_out ? "inV" : "outV";
  const std::string_view member_name = is_out ? "outE" : "inE";
  const ImportNoteKind entry_kind = note_kind(NoteTag::SkippedMalformedEntry);
  if (value.kind != Kind::Object) {
    note_lazy(entry_kind, [&] {
      return fmt::format("{}: vertex \"{}\", {} is not an object", position(pos), vertex_id, member_name);
    });
    return;
  }
  auto& list = is_out ? out_edges_ : in_edges_;
  for (auto& group : value.object) {
    const std::string_view label = group.key.view();
    auto bad_label = [&] {
      note_lazy(entry_kind,
                [&] { return fmt::format("{}: vertex \"{}\", edge label \"{}\"", position(pos), vertex_id, label); });
    };
    if (group.value.kind != Kind::Array) {
      bad_label();
      continue;
    }
    for (auto& element : group.value.array) {
      if (element.kind != Kind::Object) {
        bad_label();
        continue;
      }
      PhysicalValue *id_v = nullptr, *props_v = nullptr, *other_v = nullptr;
      for (auto& m : element.object) {
        const auto k = m.key.view();
        if (k == "id")
          id_v = &m.value;
        else if (k == "properties")
          props_v = &m.value;
        else if (k == other_key)
          other_v = &m.value;
      }
      std::optional<std::string> id;
      if (id_v != nullptr) id = decode_id(*id_v);
      std::optional<std::string> other;
      if (other_v != nullptr) other = decode_id(*other_v);
      // An edge can do without an id, but not without its other end, so only this case drops the
      // entry.
      if (!other) {
        note_lazy(entry_kind, [&] {
          return fmt::format("{}: edge \"{}\" has no {}", position(pos), id ? *id : std::string(), other_key);
        });
        continue;
      }
      PropertyMap props;
      if (props_v != nullptr && props_v->kind == Kind::Object) {
        props = PropertyMap(props_v->object.size());
        for (auto& p : props_v->object) {
          auto d = decode_property(std::move(p.value));
          if (!d) {
            const ValueSkip& s = d.error();
            note_lazy(s.kind, [&] {
              std::string text = fmt::format("{}: edge \"{}\", property \"{}\"", position(pos),
                                             id ? *id : std::string(), p.key.view());
              if (s.reason) text = fmt::format("{} ({})", text, *s.reason);
              return text;
            });
            continue;
          }
          props.insert(value::SmallString(p.key.view()), std::move(*d));
        }
      }
      PendingEdge edge;
      // The third text is empty because this path keeps its properties as a decoded map. An absent
      // id is also stored as empty text, so has_id is what tells it from a given empty id.
      edge.text = text_.put(id ? std::string_view(*id) : std::string_view(), *other, {});
      edge.has_id = id.has_value();
      edge.label = label_cache_.get(labels_, label);
      edge.known = vertex_slot;
      // The handle is taken before the push, so its low half is the index the map is about to get.
      // The high half marks the map as living in props_ and not in a batch's block.
      edge.props = (kGeneralMaps << 32) | props_.size();
      props_.push_back(std::move(props));
      edge.position = pos;
      list.push_back(edge);
    }
  }
}

// Applies one parsed line to the graph. It needs adopt() to have run for this batch, since the
// copies' handles are shifted by the bases set there. Lines must come in reading order for the
// first record with an id to win.
std::expected<void, error::IOError> Importer::line(LineBatch& b, ParsedLine& p) {
  switch (p.kind) {
    case ParsedLine::Blank: return {};
    case ParsedLine::General: return vertex(std::move(b.values[p.value]), p.line_no);
    case ParsedLine::Common: break;
  }
  // A repeated id is noted the general way.
  if (added_vertex(p.id)) {
    // The common-shape result can't be used for a repeat, so the line's text is parsed again and
    // given to vertex(), which finds the same duplicate and writes the note.
    auto parsed = value::read_json(p.text, kJsonNesting);
    if (!parsed) return std::unexpected(parse_error(p.line_no, parsed.error().to_string()));
    return vertex(std::move(*parsed), p.line_no);
  }
  auto added = graph_.add_vertex(p.id, std::move(p.labels), std::move(p.props));
  if (!added) return std::unexpected(error::IOError(error::IOError::Graph{std::move(added.error())}));
  if (vertex_flags_.size() <= added->index) vertex_flags_.resize(std::size_t{added->index} + 1, 0);
  vertex_flags_[added->index] = p.has_out ? kHadOutE : 0;
  remember(graph_.vertex_id_at(added->index), added->index);
  ++vertices_added;
  if (auto t = tick(); !t) return t;
  // The copies stay where parsing put them: they learn the vertex and where their texts and maps went.
  for (std::uint32_t i = p.out_begin; i < p.out_end; ++i) {
    PendingEdge& edge = (*b.held_out)[i];
    // Handles count chunks from the start of the batch until now. If the arena held 3 chunks
    // before adoption, the base is 3 * 2^32, and a handle for chunk 0, offset 40 becomes chunk 3,
    // offset 40. Each copy must be shifted exactly once.
    edge.text += batch_texts_;
    if (edge.props != kNoMap) edge.props += batch_maps_;
    edge.known = added->index;
  }
  out_edges_.append(b.held_out, p.out_begin, p.out_end);
  for (std::uint32_t i = p.in_begin; i < p.in_end; ++i) {
    PendingEdge& edge = (*b.held_in)[i];
    edge.text += batch_texts_;
    edge.known = added->index;
  }
  in_edges_.append(b.held_in, p.in_begin, p.in_end);
  return {};
}

// Moves a batch's texts and maps into the importer and records where they went. Only sealed chunks
// are taken, so the batch's open text has to be sealed first.
void Importer::adopt(LineBatch& b) {
  batch_texts_ = text_.adopt(b.texts.sealed);
  // Read before the push, so it names the block about to be added. With no maps nothing is pushed,
  // and the next batch gets the same base.
  batch_maps_ = std::uint64_t(map_blocks_.size()) << 32;
  if (!b.maps.empty()) map_blocks_.push_back(std::move(b.maps));
}

// Runs after the last vertex, because an id that doesn't resolve now is final and its edge is
// skipped. The outE copies go first: the inE copies are judged by the edges those leave in the
// graph. Both held lists are empty after success.
std::expected<void, error::IOError> Importer::edges(std::size_t threads, std::size_t per_thread) {
  // The other ends, and the hashes of the ids (kNoKey: none given), on several threads.
  std::vector<std::uint64_t> keys(out_edges_.size());
  // The threads only read the texts and id tables, and each writes just its own copies and its own
  // elements of keys, so no lock is needed.
  base::in_parts(out_edges_.size(), threads, per_thread, kThreadName, [&](std::size_t begin, std::size_t end) {
    out_edges_.for_range(begin, end, [&](std::size_t i, PendingEdge& e) {
      const auto t = text_.get(e.text);
      e.other_slot = endpoint(t[1]);
      keys[i] = e.has_id ? id_hash(t[0]) : kNoKey;
    });
  });
  {
    // The outE copies are added unless skipped. They enter their endpoints' edge lists and the
    // id index together once the last is in; until then the ids this import added are looked
    // up here (the texts stay where they are until the import ends). Only an id that more than
    // one copy gives can be added already.
    const absl::flat_hash_set<std::uint64_t> shared = shared_out_ids(std::move(keys));
    graph::EdgeLoader loader(graph_, out_edges_.size());
    absl::flat_hash_map<std::string_view, std::uint32_t> added;
    // Each list is let go of as it is gone through.
    for (; !out_edges_.empty(); out_edges_.pop_front()) {
      const PendingEdge& e = out_edges_.front();
      const auto t = text_.get(e.text);
      // A copy whose id this import added already is dropped.
      std::uint32_t* slot = nullptr;
      // The hash only decides whether the exact lookup is worth making. Two different ids with
      // equal hashes both reach the map, which compares the texts and keeps them apart.
      if (e.has_id && !shared.empty() && shared.contains(id_hash(t[0]))) {
        auto [it, fresh] = added.try_emplace(t[0], graph::kNoIndex);
        if (!fresh && it->second != graph::kNoIndex) {
          repeated_out_copy(it->second, e, t);
          continue;
        }
        // The pointer is good only until the next insertion into the map, so it is used in this
        // same round.
        slot = &it->second;
      }
      // The count entries an edge a few ahead updates, fetched while this one is added.
      if (const PendingEdge* a = out_edges_.ahead(kAhead); a != nullptr && a->other_slot != graph::kNoIndex)
        loader.prefetch(a->known, a->other_slot);
      auto r = add_edge(e, t, true, &loader);
      if (!r) return std::unexpected(std::move(r.error()));
      // A copy skipped for a missing endpoint writes kNoIndex here, so a later copy with the same
      // id still gets its chance to be added.
      if (slot != nullptr) *slot = *r;
    }
  }
  // The inE copies are checked against the graph as it stands now, on several threads; the
  // verdicts hold until an inE copy is itself added, and from there on each is checked anew.
  const std::vector<InVerdict> ahead = check_in_copies(threads, per_thread);
  NearEdges near;
  bool graph_as_checked = true;
  // i counts copies already let go of, which keeps ahead[i] matched to the current front.
  for (std::size_t i = 0; !in_edges_.empty(); in_edges_.pop_front(), ++i) {
    PendingEdge& e = in_edges_.front();
    const auto t = text_.get(e.text);
    // Say two inE copies give id "7" and no outE copy does: both were judged kAdd beforehand. Once
    // the first is added the second must be checked again, and is then found to agree or disagree
    // with it.
    const InVerdict v = graph_as_checked ? ahead[i] : check_in_copy(e, t, near);
    if (v.kind == InVerdict::kAgrees || v.kind == InVerdict::kCovered) continue;
    if (v.kind == InVerdict::kDisagrees) {
      note_lazy(note_kind(NoteTag::EdgeCopiesDisagree),
                [&] { return fmt::format("{}: edge \"{}\"", position(e.position), t[0]); });
      continue;
    }
    // The parallel pass in edges() resolved only the outE copies; add_edge reads this field and
    // would otherwise skip the edge as lacking an endpoint.
    e.other_slot = v.other_slot;
    auto r = add_edge(e, t, false, nullptr);
    if (!r) return std::unexpected(std::move(r.error()));
    // A skipped edge leaves the graph unchanged, so the verdicts made beforehand still hold.
    if (*r != graph::kNoIndex) graph_as_checked = false;
  }
  return {};
}

std::expected<void, error::IOError> Importer::tick() {
  if (!tick_) return {};
  if (auto t = tick_(graph_); !t) return std::unexpected(error::IOError(error::IOError::Graph{std::move(t.error())}));
  return {};
}

void Importer::note_skip(const ValueSkip& s, std::string example) {
  if (s.reason) example = fmt::format("{} ({})", example, *s.reason);
  report.note(s.kind, std::move(example));
}

// Decides what an inE copy means without changing the graph, so that several threads can run it,
// each with its own near. An id settles the matter when given; without one, the other end's record
// decides.
Importer::InVerdict Importer::check_in_copy(const PendingEdge& e, const std::array<std::string_view, 3>& t,
                                            NearEdges& near) const {
  if (e.has_id) {
    if (e.known != near.vertex) {
      near.vertex = e.known;
      near.edges.clear();
      const auto in = graph_.in_edges_at(e.known);
      // A longer list is left out, and every copy of that vertex then goes to the id index. The
      // same fallback covers edges added after the list was filled, so an outdated list costs a
      // lookup and not a wrong answer.
      if (in.size() <= kNearLimit)
        for (const auto& adj : in) near.edges.push_back(adj.edge);
    }
    std::optional<std::uint32_t> slot;
    bool answered = false;
    for (const std::uint32_t s : near.edges) {
      if (graph_.edge_id_at(s) != t[0]) continue;
      // Ids are unique: this is the one edge under the id.
      answered = true;
      // An edge under this id that didn't get it from this import leaves slot empty, and the
      // verdict is then kAdd.
      if (s < edge_given_id_.size() && edge_given_id_[s]) slot = s;
      break;
    }
    if (!answered) slot = added_edge(t[0]);
    if (slot) return {same_edge(*slot, e, t[1], false) ? InVerdict::kAgrees : InVerdict::kDisagrees, graph::kNoIndex};
    return {InVerdict::kAdd, endpoint(t[1])};
  }
  const std::uint32_t other = endpoint(t[1]);
  // With no id to match, the copy is covered if the vertex it comes from had outE in this import.
  // For an edge from A to B listed under B, A's outE is expected to hold it already; adding it
  // would double the edge.
  if (other != graph::kNoIndex && (flags_of(other) & kHadOutE) != 0) return {InVerdict::kCovered, other};
  return {InVerdict::kAdd, other};
}

std::vector<Importer::InVerdict> Importer::check_in_copies(std::size_t threads, std::size_t per_thread) {
  std::vector<InVerdict> out(in_edges_.size());
  base::in_parts(in_edges_.size(), threads, per_thread, kThreadName, [&](std::size_t begin, std::size_t end) {
    NearEdges near;
    in_edges_.for_range(
        begin, end, [&](std::size_t i, const PendingEdge& e) { out[i] = check_in_copy(e, text_.get(e.text), near); });
  });
  return out;
}

// Keeps the marker for "no id" out of the hash range by folding that one value onto 0.
std::uint64_t Importer::id_hash(std::string_view id) {
  const std::uint64_t h = std::hash<std::string_view>{}(id);
  return h == kNoKey ? 0 : h;
}

// Finds the hashes that occur more than once without putting all of them in a hash set. Two
// bitmaps first discard keys alone in their bucket; the few left are sorted so that equal ones
// become neighbours.
absl::flat_hash_set<std::uint64_t> Importer::shared_out_ids(std::vector<std::uint64_t> keys) const {
  keys.erase(std::remove(keys.begin(), keys.end(), kNoKey), keys.end());
  // Starts at 1024 buckets and doubles until there are 8 per key, or 2^32 in all. For 1000 keys it
  // stops at shift 51, which gives 8192 buckets in 128 words.
  unsigned shift = 64 - 10;
  while (shift > 32 && (std::uint64_t(1) << (64 - shift)) < 8 * keys.size()) --shift;
  const auto bucket = [&](std::uint64_t k) { return std::size_t((k * 0x9E3779B97F4A7C15ull) >> shift); };
  const std::size_t words = (std::size_t(1) << (64 - shift)) / 64;
  std::vector<std::uint64_t> once(words, 0), twice(words, 0);
  for (const std::uint64_t k : keys) {
    const std::size_t b = bucket(k);
    const std::uint64_t bit = std::uint64_t(1) << (b % 64);
    if ((once[b / 64] & bit) != 0) twice[b / 64] |= bit;
    once[b / 64] |= bit;
  }
  std::vector<std::uint64_t> maybe;
  // Different keys may share a bucket and get through here; the comparison of sorted neighbours
  // drops them.
  for (const std::uint64_t k : keys) {
    const std::size_t b = bucket(k);
    if ((twice[b / 64] >> (b % 64) & 1) != 0) maybe.push_back(k);
  }
  std::sort(maybe.begin(), maybe.end());
  absl::flat_hash_set<std::uint64_t> out;
  for (std::size_t i = 1; i < maybe.size(); ++i)
    if (maybe[i] == maybe[i - 1]) out.insert(maybe[i]);
  return out;
}

// Accepts only the one usual spelling of a number, so that different texts never share a table
// entry: "7" passes, "007" and "+7" don't. At 18 digits at most, v can't overflow. n is written
// only on success.
bool Importer::plain_decimal(std::string_view id, std::uint64_t& n) {
  if (id.empty() || id.size() > 18 || (id[0] == '0' && id.size() > 1)) return false;
  std::uint64_t v = 0;
  for (const char c : id) {
    // A character below '0' wraps to a large unsigned value, so the single test refuses both sides
    // of the digit range.
    const unsigned d = static_cast<unsigned char>(c) - unsigned{'0'};
    if (d > 9) return false;
    v = v * 10 + d;
  }
  n = v;
  return true;
}

// Records an id for added_vertex and endpoint. Plain decimals index an array directly while they
// are dense enough; other ids go to the hash map.
void Importer::remember(std::string_view id, std::uint32_t slot) {
  ++remembered_;
  std::uint64_t n;
  if (plain_decimal(id, n)) {
    if (n >= decimal_slots_.size()) {
      // Automatic ids and most files' ids run from about 0 up: a table a few times the count covers them.
      if (n < 4 * (remembered_ + 1024)) {
        // With remembered_ at 1 the limit is 4100: id "4099" may grow the table, while "5000" goes
        // to the map. At least doubling the size keeps rising ids from resizing it each time.
        decimal_slots_.resize(std::max<std::size_t>(std::size_t(n) + 1, 2 * decimal_slots_.size()), 0);
      } else {
        // From here on a miss in the table proves nothing, as a decimal id may be in the map
        // instead. That stays true even if the table later grows past this number.
        decimal_whole_ = false;
      }
    }
    if (n < decimal_slots_.size()) {
      // Stored one higher, so that 0 can mean no vertex and slot 0 can still be recorded.
      decimal_slots_[std::size_t(n)] = slot + 1;
      return;
    }
  }
  vertex_slots_.emplace(id, slot);
}

bool Importer::added_vertex(std::string_view id) const {
  std::uint64_t n;
  if (plain_decimal(id, n)) {
    if (n < decimal_slots_.size() && decimal_slots_[n] != 0) return true;
    if (decimal_whole_) return false;
  }
  return vertex_slots_.contains(id);
}

// Looks among this import's vertices first and then in the whole graph, so an edge can also reach
// a vertex that was there before. Returns kNoIndex when neither has the id.
std::uint32_t Importer::endpoint(std::string_view id) const {
  std::uint64_t n;
  if (plain_decimal(id, n)) {
    if (n < decimal_slots_.size() && decimal_slots_[n] != 0) return decimal_slots_[n] - 1;
    if (decimal_whole_) return graph_.find_vertex_slot(id).value_or(graph::kNoIndex);
  }
  if (auto it = vertex_slots_.find(id); it != vertex_slots_.end()) return it->second;
  return graph_.find_vertex_slot(id).value_or(graph::kNoIndex);
}

// The graph's index also knows edges from before the import and ids it chose itself; the flag
// narrows the answer to ids given by this input.
std::optional<std::uint32_t> Importer::added_edge(std::string_view id) const {
  auto h = graph_.find_edge(id);
  if (!h || h->index >= edge_given_id_.size() || !edge_given_id_[h->index]) return std::nullopt;
  return h->index;
}

// Compares label and both ends, but not properties, so copies that differ only there count as
// agreeing. The far end is compared by id text, since an inE copy has no resolved slot at this
// point.
bool Importer::same_edge(std::uint32_t slot, const PendingEdge& e, std::string_view other, bool is_out) const {
  if (graph_.edge_label_at(slot).value_or(std::string_view()) != labels_.name(e.label)) return false;
  const auto known = is_out ? graph_.edge_source_at(slot) : graph_.edge_target_at(slot);
  const auto far = is_out ? graph_.edge_target_at(slot) : graph_.edge_source_at(slot);
  return known.index == e.known && graph_.vertex_id_at(far.index) == other;
}

void Importer::repeated_out_copy(std::uint32_t slot, const PendingEdge& e, const std::array<std::string_view, 3>& t) {
  if (same_edge(slot, e, t[1], true)) return;
  note_lazy(note_kind(NoteTag::SkippedDuplicateEdgeId),
            [&] { return fmt::format("{}: edge \"{}\"", position(e.position), t[0]); });
}

// Moves the map out of its block, so it may be called only once per copy.
PropertyMap Importer::edge_properties(const PendingEdge& e, std::string_view code) {
  if (e.props != kNoMap) {
    const std::size_t i = std::size_t(e.props & 0xFFFFFFFFu);
    const std::uint64_t block = e.props >> 32;
    return std::move(block == kGeneralMaps ? props_[i] : map_blocks_[std::size_t(block)][i]);
  }
  if (e.coded) return PropCode::decode(code);
  return PropertyMap();
}

// Adds one copy, through the loader during the outE pass and directly on the graph afterwards. A
// missing endpoint isn't an error: it is noted and kNoIndex is returned, which callers must tell
// apart from a real slot.
std::expected<std::uint32_t, error::IOError> Importer::add_edge(const PendingEdge& e,
                                                                const std::array<std::string_view, 3>& t, bool is_out,
                                                                graph::EdgeLoader* loader) {
  if (e.other_slot == graph::kNoIndex) {
    note_lazy(note_kind(NoteTag::SkippedMissingEndpoint), [&] {
      const std::string known(graph_.vertex_id_at(e.known));
      const std::string other(t[1]);
      return fmt::format("{}: edge \"{}\" from \"{}\" to \"{}\"", position(e.position),
                         e.has_id ? t[0] : std::string_view(), is_out ? known : other, is_out ? other : known);
    });
    return graph::kNoIndex;
  }
  const std::uint32_t from = is_out ? e.known : e.other_slot;
  const std::uint32_t to = is_out ? e.other_slot : e.known;
  std::optional<std::string_view> id;
  if (e.has_id) id = t[0];
  // The label as the store takes it, made once per label.
  if (label_forms_.size() <= e.label) label_forms_.resize(std::size_t{e.label} + 1);
  // The outer optional says whether this label has been prepared, the inner one whether there is a
  // label at all; an empty name becomes no label.
  if (!label_forms_[e.label]) {
    const std::string& name = labels_.name(e.label);
    label_forms_[e.label] = name.empty() ? std::optional<std::string>() : std::optional<std::string>(name);
  }
  const std::optional<std::string>& label = *label_forms_[e.label];
  std::uint32_t slot;
  if (loader != nullptr) {
    auto added = loader->add_checked(id, label, from, to, edge_properties(e, t[2]), false);
    if (!added) return std::unexpected(error::IOError(error::IOError::Graph{std::move(added.error())}));
    slot = *added;
  } else {
    auto added = graph_.add_edge(id, label, graph_.vertex_handle_at(from), graph_.vertex_handle_at(to),
                                 edge_properties(e, t[2]));
    if (!added) return std::unexpected(error::IOError(error::IOError::Graph{std::move(added.error())}));
    slot = added->index;
  }
  // Edges without a given id stay unflagged, so an id the graph chose for one can't be mistaken
  // for a copy's id in added_edge.
  if (e.has_id) {
    if (edge_given_id_.size() <= slot)
      edge_given_id_.resize(std::max<std::size_t>(std::size_t{slot} + 1, 2 * edge_given_id_.size()), false);
    edge_given_id_[slot] = true;
  }
  ++edges_added;
  if (auto r = tick(); !r) return std::unexpected(std::move(r.error()));
  return slot;
}

}  // namespace marrowvine::io::graphson
