/*
 * Feeds a GraphML document to a libxml2 push parser and turns its callbacks into keys, nodes and
 * edges, handing each finished element to the sink. A start tag is first staged with copies of its
 * attributes and takes effect at a later callback or the end of a clean chunk. Text is gathered
 * until markup ends the run, then converted under the key of the open data or default element.
 * Errors met in callbacks wait in failure_ or thrown_ until xmlParseChunk returns; run reports a
 * failure with its text, while parse_held, for text already in memory, answers false.
 */
#include "io/graphml/gml_parser.hpp"

#include <fmt/format.h>

#include <libxml/parserInternals.h>

#include <algorithm>
#include <cstring>

namespace marrowvine::io {

using value::ElementProperty;
using value::PropertyKind;
using value::PropertyMap;

namespace {

std::string_view gml_xstr(const xmlChar* s) {
  return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

// Whether the parser's name `text` is `name`; byte by byte, so no compare reads past its end.
bool gml_is(const xmlChar* text, const char* name) {
  std::size_t i = 0;
  for (; name[i] != 0; ++i)
    if (text[i] != static_cast<xmlChar>(name[i])) return false;
  return text[i] == 0;
}

// Only unprefixed names are GraphML's: "y:node" is some other element.
GmlTag gml_tag(const xmlChar* local, const xmlChar* prefix) {
  if (prefix != nullptr || local == nullptr) return GmlTag::Other;
  auto is = [&](const char* name) { return gml_is(local, name); };
  switch (local[0]) {
    case 'e': return is("edge") ? GmlTag::Edge : GmlTag::Other;
    case 'd': return is("data") ? GmlTag::Data : is("default") ? GmlTag::Default : GmlTag::Other;
    case 'n': return is("node") ? GmlTag::Node : GmlTag::Other;
    case 'k': return is("key") ? GmlTag::Key : GmlTag::Other;
    default: return GmlTag::Other;
  }
}

// An attribute value as the parser hands it over. Without entity substitution it
// keeps an ampersand the document escaped as the reference "&#38;"; no other
// reference can remain, so every "&" here starts one.
void gml_attr_value(std::string& out, const xmlChar* value, const xmlChar* end) {
  const auto* p = reinterpret_cast<const char*>(value);
  // The value has no terminator, so `end` bounds it.
  const std::string_view v(p, std::size_t(end - value));
  out.clear();
  std::size_t from = 0;
  for (std::size_t amp = v.find('&'); amp != std::string_view::npos; amp = v.find('&', from)) {
    out.append(v, from, amp - from);
    out += '&';
    // Goes on after the reference, so what it gave is not read again: "&#38;lt;" ends as "&lt;".
    from = v.compare(amp, 5, "&#38;") == 0 ? amp + 5 : amp + 1;
  }
  out.append(v, from, v.size() - from);
}

}  // namespace

// The attributes of one start tag in document order, by local name: namespace declarations
// first (named by their prefix, or "xmlns"), then the attributes. An attribute whose prefix
// names no namespace goes by "prefix:name", which no GraphML attribute matches.
struct GmlAttrs {
  int nb_namespaces;
  const xmlChar** namespaces;
  int nb_attributes;
  const xmlChar** attributes;

  template <class F>
  void each(F&& f) const {
    static const xmlChar kXmlns[] = "xmlns";
    static const xmlChar kEmpty[] = "";
    for (int i = 0; i < nb_namespaces; ++i) {
      const xmlChar* prefix = namespaces[2 * i];
      const xmlChar* uri = namespaces[2 * i + 1];
      if (uri == nullptr) uri = kEmpty;
      f(prefix != nullptr ? prefix : kXmlns, uri, uri + std::strlen(reinterpret_cast<const char*>(uri)));
    }
    for (int i = 0; i < nb_attributes; ++i) {
      // Each attribute takes five pointers: local name, prefix, namespace URI, value and value
      // end.
      const xmlChar** a = attributes + 5 * std::ptrdiff_t(i);
      // A prefix bound to a namespace is dropped instead, so "y:id" with a declared "y" counts as
      // "id".
      if (a[1] != nullptr && a[2] == nullptr) continue;
      f(a[0], a[3], a[4]);
    }
  }
};

// Starts this import with keys declared earlier in the document. The index holds places in the key
// list, so both are set together; marking an element as seen keeps run from taking the input for
// an empty document.
void GmlImport::resume(const GmlKeys& keys) {
  keys_ = keys.keys;
  key_index_ = keys.index;
  has_defaults_ = keys.has_defaults;
  seen_element_ = true;
}

// A staged start tag counts as unfinished, since its effect on the state is still to come.
bool GmlImport::between_elements() const {
  return open_ == GmlOpen::None && !in_default_ && current_key_ == kNoKey && !data_key_ && !text_pending_ &&
         !staged_.pending;
}

// Parses text held in memory, where false stands for a parse fault, a failed value or a refused
// commit alike. Elements committed before the fault are not taken back here.
bool GmlImport::parse_held(std::initializer_list<std::string_view> pieces) {
  xmlSAXHandler sax;
  handlers(sax);
  char first[4];
  // The opening four bytes may be spread over pieces: "<k" and "ey/>" give "<key", and `skip` then
  // drops two bytes from each. A shorter document is pushed whole.
  std::size_t have = 0;
  for (auto piece : pieces)
    for (std::size_t i = 0; i < piece.size() && have < 4; ++i) first[have++] = piece[i];
  ctxt_.reset(xmlCreatePushParserCtxt(&sax, this, have >= 4 ? first : nullptr, have >= 4 ? 4 : 0, nullptr));
  if (!ctxt_) return false;
  xmlCtxtUseOptions(ctxt_.get(), XML_PARSE_NONET);
  if (xmlCharEncodingHandlerPtr utf8 = xmlFindCharEncodingHandler("UTF-8")) xmlSwitchToEncoding(ctxt_.get(), utf8);
  std::size_t skip = have >= 4 ? 4 : 0;
  // Pushed in slices, as the parser reads most quickly what it need not gather.
  constexpr std::size_t kSlice = 1 << 16;
  auto push = [&](const char* p, std::size_t n, bool last) {
    const int rc = xmlParseChunk(ctxt_.get(), p, int(n), last ? 1 : 0);
    // Rethrown here, outside the parser, as an exception must not pass through its C frames.
    if (thrown_) std::rethrow_exception(thrown_);
    // A start tag staged last in the slice takes effect once the slice proved well-formed; it can
    // fail too, hence the second look at failure_.
    if (!failure_ && rc == 0 && ctxt_->wellFormed != 0) ready();
    return !failure_ && rc == 0 && ctxt_->wellFormed != 0;
  };
  for (auto piece : pieces) {
    const std::size_t drop = std::min(skip, piece.size());
    piece.remove_prefix(drop);
    skip -= drop;
    while (!piece.empty()) {
      const std::size_t n = std::min(piece.size(), kSlice);
      if (!push(piece.data(), n, false)) return false;
      piece.remove_prefix(n);
    }
  }
  // The empty last push makes the parser check that the document is complete.
  if (!push(nullptr, 0, true)) return false;
  if (text_pending_) {
    if (auto h = hand_over(); !h) return false;
  }
  return true;
}

std::expected<void, error::IOError> GmlImport::run() {
  xmlSAXHandler sax;
  handlers(sax);
  // The first bytes tell the parser the byte order; UTF-8 is then imposed whatever the document declares.
  char buf[65536];
  int first = gml_read(&input_, buf, 4);
  if (first < 0) return read_failure();
  ctxt_.reset(xmlCreatePushParserCtxt(&sax, this, first >= 4 ? buf : nullptr, first >= 4 ? first : 0, nullptr));
  if (!ctxt_)
    return std::unexpected(error::IOError(error::IOError::XmlParse{0, "I/O error: the XML reader could not start"}));
  // No network, no entity substitution, no external DTD.
  xmlCtxtUseOptions(ctxt_.get(), XML_PARSE_NONET);
  if (xmlCharEncodingHandlerPtr utf8 = xmlFindCharEncodingHandler("UTF-8")) xmlSwitchToEncoding(ctxt_.get(), utf8);
  if (ctxt_->input != nullptr) ctxt_->input->line = input_.first_line;
  int pending = first >= 4 ? 0 : first;  // fewer than four bytes: the whole input, pushed below
  bool failed = false;
  for (;;) {
    // With three bytes of input the first round pushes those three and the next, reading nothing,
    // ends the document.
    const int n = pending + gml_read(&input_, buf + pending, int(sizeof buf) - pending);
    if (n < pending) return read_failure();
    pending = 0;
    // Places of rewritten carriage returns well behind the parser are asked for no more: a fault
    // is placed where the parser stands, with the bytes just before it.
    if (input_.line_ends.remembered() > kRememberedLineEnds) {
      const long at = xmlByteConsumed(ctxt_.get());
      if (at > long(kFaultContext)) input_.line_ends.forget_before(std::uint64_t(at) - kFaultContext);
    }
    const int rc = xmlParseChunk(ctxt_.get(), buf, n, n == 0 ? 1 : 0);
    if (thrown_) std::rethrow_exception(thrown_);
    if (!failure_ && rc == 0 && ctxt_->wellFormed != 0) ready();
    // Looked at before the parser's result, because fail stops the parser and would otherwise be
    // taken for a fault in the document.
    if (failure_) return std::unexpected(std::move(*failure_));
    if (rc != 0 || ctxt_->wellFormed == 0) {
      failed = true;
      break;
    }
    if (n == 0) break;
  }
  if (failed) {
    // Empty input, or white space only, is an empty document.
    if (!input_.content && !seen_element_ && !input_.in->bad()) return {};
    // A failed read cuts the document short, so it is named ahead of the parse fault that follows
    // from it.
    if (input_.read_errno != 0) return read_failure();
    if (!errors_.seen) return xml_error("the document could not be read");
    // The fault's surroundings as the document has them, for the texts that count bytes in them.
    if (errors_.consumed && *errors_.consumed >= 0) {
      const auto at = std::uint64_t(*errors_.consumed);
      // Taken from the window's size as the parser saw it, before the next line replaces the text
      // with the original bytes.
      const std::uint64_t before_at = at - std::min<std::uint64_t>(at, errors_.before.size());
      errors_.before = input_.line_ends.original_text(errors_.before, before_at);
      errors_.after = input_.line_ends.original_text(errors_.after, at);
    }
    // Cut off inside markup: the input is used up and its last "<" has no ">" after it.
    const auto lt = input_.recent.rfind('<');
    const bool cut_off = input_.prolog_at >= input_.prolog.size() && input_.in->eof() && lt != std::string::npos &&
                         input_.recent.find('>', lt) == std::string::npos;
    return xml_error(gml_fault_text(errors_, input_, cut_off), errors_.consumed);
  }
  if (text_pending_) {
    if (auto h = hand_over(); !h) return h;
  }
  return {};
}

void GmlImport::handlers(xmlSAXHandler& sax) {
  std::memset(&sax, 0, sizeof sax);
  // Only what the import reads: no handler defines, resolves or fetches an entity or a DTD.
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = on_start;
  sax.endElementNs = on_end;
  sax.characters = on_text;
  sax.ignorableWhitespace = on_text;
  sax.cdataBlock = on_cdata;
  sax.comment = on_comment;
  sax.processingInstruction = on_pi;
  sax.reference = on_reference;
  sax.serror = on_error;
}

// Records the error and stops the parser; run hands it out once xmlParseChunk has returned. Needs
// a live parser context.
void GmlImport::fail(error::IOError e) {
  failure_ = std::move(e);
  xmlStopParser(ctxt_.get());
}

// Called ahead of a callback's own work, so that the start tag before it has taken effect. The
// state is asked again at the end, because processing the tag may fail.
bool GmlImport::ready() {
  if (!live()) return false;
  if (staged_.pending) {
    staged_.pending = false;
    step([&] { return process_start(); });
  }
  return live();
}

// Converts the gathered text, if there is some. An empty data element starts no run and is left to
// its end tag.
bool GmlImport::end_text_run() {
  if (!text_pending_) return true;
  text_pending_ = false;
  if (auto h = hand_over(); !h) {
    fail(std::move(h.error()));
    return false;
  }
  return true;
}

void GmlImport::on_start(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar*, int nb_namespaces,
                         const xmlChar** namespaces, int nb_attributes, int, const xmlChar** attributes) {
  guarded(ctx, [&](GmlImport& im) {
    // The order matters: the earlier start tag opens the data or default element, its text is
    // converted for it, and then the new tag overwrites the staging area.
    if (!im.ready() || !im.end_text_run()) return;
    im.stage(gml_tag(local, prefix), GmlAttrs{nb_namespaces, namespaces, nb_attributes, attributes});
  });
}

void GmlImport::on_end(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar*) {
  guarded(ctx, [&](GmlImport& im) {
    if (!im.ready() || !im.end_text_run()) return;
    const GmlTag tag = gml_tag(local, prefix);
    im.step([&] { return im.close(tag); });
  });
}

void GmlImport::on_text(void* ctx, const xmlChar* ch, int len) {
  guarded(ctx, [&](GmlImport& im) {
    if (!im.ready()) return;
    // Text is kept only where a value is read; elsewhere it is dropped when the run ends anyway.
    if (!im.in_default_ && !im.data_key_) return;
    // The parser may deliver one text in several calls, so they are joined.
    im.text_run_.append(reinterpret_cast<const char*>(ch), std::size_t(len));
    im.text_pending_ = true;
  });
}

// A section's content joins no value; the section ends the text run before it.
void GmlImport::on_cdata(void* ctx, const xmlChar*, int) {
  guarded(ctx, [&](GmlImport& im) {
    if (im.ready()) im.end_text_run();
  });
}

void GmlImport::on_reference(void* ctx, const xmlChar* name) {
  guarded(ctx, [&](GmlImport& im) {
    if (!im.ready()) return;
    const std::string_view n = gml_xstr(name);
    // After the text "ab" the reference "&foo;" is placed at 3..6, the end being exclusive.
    const std::size_t start = im.text_run_.size() + 1;
    auto e = im.xml_error(fmt_unrecognized(start, start + n.size(), n));
    im.fail(std::move(e.error()));
  });
}

void GmlImport::on_error(void* ctx, xmlErrorPtr err) {
  guarded(ctx, [&](GmlImport& im) { gml_on_error(&im.errors_, err); });
}

std::string GmlImport::fmt_unrecognized(std::size_t start, std::size_t end, std::string_view name) {
  std::string m = "at " + std::to_string(start) + ".." + std::to_string(end) + ": unrecognized entity `";
  m.append(name);
  m += '`';
  return m;
}

std::unexpected<error::IOError> GmlImport::xml_error(std::string message, std::optional<long> at) const {
  // Without a parser, as when the first read fails, the place is 0.
  const long consumed = at ? *at : ctxt_ ? xmlByteConsumed(ctxt_.get()) : 0;
  // Parser bytes become document bytes in steps: rewritten line ends are undone, the shift is
  // added, a negative place becomes 0, and a byte-order mark takes off 3, so 13 becomes 10.
  const std::int64_t placed =
      std::int64_t(input_.line_ends.original(std::uint64_t(consumed < 0 ? 0 : consumed))) + input_.shift;
  std::uint64_t position = placed < 0 ? 0 : std::uint64_t(placed);
  // Positions count from the byte after a byte-order mark.
  if (input_.bom && position >= 3) position -= 3;
  return std::unexpected(error::IOError(error::IOError::XmlParse{position, std::move(message)}));
}

std::unexpected<error::IOError> GmlImport::read_failure() const {
  return xml_error("I/O error: " +
                   error::OsError::from_errno(input_.read_errno != 0 ? input_.read_errno : EIO).message());
}

std::unexpected<error::IOError> GmlImport::missing(std::string_view element, std::string_view attribute) {
  return std::unexpected(
      error::IOError(error::IOError::MissingAttribute{std::string(element), std::string(attribute)}));
}

// Copies the attributes wanted for the tag, since the parser's pointers last no longer than the
// callback.
void GmlImport::stage(GmlTag tag, const GmlAttrs& attrs) {
  static constexpr const char* key_names[] = {"id", "for", "attr.name", "attr.type"};
  static constexpr const char* edge_names[] = {"id", "source", "target"};
  static constexpr const char* node_names[] = {"id"};
  static constexpr const char* data_names[] = {"key"};
  std::span<const char* const> names;
  // When two attributes share a local name, such as "id" and a namespaced "y:id", the later wins
  // for keys and edges, the first for nodes and data.
  bool last = true;
  switch (tag) {
    case GmlTag::Key: names = key_names; break;
    case GmlTag::Edge: names = edge_names; break;
    case GmlTag::Node: names = node_names, last = false; break;
    case GmlTag::Data: names = data_names, last = false; break;
    default: break;
  }
  staged_.tag = tag;
  staged_.pending = true;
  // Values of an earlier tag stay in place, so a value counts only with its flag set.
  for (bool& h : staged_.has) h = false;
  if (names.empty()) return;
  attrs.each([&](const xmlChar* local, const xmlChar* v, const xmlChar* end) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if ((staged_.has[i] && !last) || !gml_is(local, names[i])) continue;
      gml_attr_value(staged_.value[i], v, end);
      staged_.has[i] = true;
    }
  });
}

std::expected<void, error::IOError> GmlImport::process_start() {
  seen_element_ = true;
  bool* has = staged_.has;
  std::string* got = staged_.value;
  switch (staged_.tag) {
    case GmlTag::Key: {
      static constexpr std::string_view wanted[4] = {"id", "for", "attr.name", "attr.type"};
      for (std::size_t i = 0; i < 4; ++i)
        if (!has[i]) return missing("key", wanted[i]);
      KeyDomain domain;
      if (got[1] == "graph")
        domain = KeyDomain::Graph;
      else if (got[1] == "node")
        domain = KeyDomain::Node;
      else if (got[1] == "edge")
        domain = KeyDomain::Edge;
      else if (got[1] == "all")
        domain = KeyDomain::All;
      else
        return std::unexpected(
            error::IOError(error::IOError::InvalidAttributeValue{got[0], "for", got[1], "graph|node|edge|all"}));
      const auto type = attr_type_from_str(got[3]);
      if (!type)
        return std::unexpected(error::IOError(
            error::IOError::InvalidAttributeValue{got[0], "attr.type", got[3], "bool|string|float|double|int|long"}));
      // A key named "labelV" or "labelE" is marked here, and put later sends its values to the
      // label of a node or an edge.
      GmlKey key{std::nullopt, got[0],
                 got[2],       domain,
                 *type,        got[2] == "labelV" ? GmlOpen::Node : got[2] == "labelE" ? GmlOpen::Edge : GmlOpen::None};
      // A repeated id replaces the key in place, so places stored elsewhere still hold; the old
      // default goes with it.
      if (auto it = key_index_.find(key.id); it != key_index_.end()) {
        current_key_ = it->second;
        keys_[it->second] = std::move(key);
      } else {
        current_key_ = keys_.size();
        key_index_.emplace(key.id, keys_.size());
        keys_.push_back(std::move(key));
      }
      break;
    }
    case GmlTag::Node:
      open_ = GmlOpen::Node;
      if (!has[0]) return missing("node", "id");
      node_id_.swap(got[0]);
      reset_element();
      break;
    case GmlTag::Edge:
      open_ = GmlOpen::Edge;
      if (!has[1]) return missing("edge", "source");
      if (!has[2]) return missing("edge", "target");
      has_edge_id_ = has[0];
      edge_id_.swap(got[0]);
      edge_source_.swap(got[1]);
      edge_target_.swap(got[2]);
      reset_element();
      break;
    case GmlTag::Data:
      if (!has[0]) return missing("data", "key");
      data_key_text_.swap(got[0]);
      data_key_ = true;
      // An undeclared key gives kNoKey and is looked up again when the value is taken.
      data_key_index_ = find_key(data_key_text_);
      break;
    case GmlTag::Default: in_default_ = true; break;
    case GmlTag::Other: break;
  }
  return {};
}

std::size_t GmlImport::find_key(std::string_view id) const {
  auto it = key_index_.find(absl::string_view(id.data(), id.size()));
  return it == key_index_.end() ? kNoKey : it->second;
}

std::size_t GmlImport::take_data_key() {
  // Ends the wait for a value, so one data element gives at most one.
  data_key_ = false;
  return data_key_index_ != kNoKey ? data_key_index_ : find_key(data_key_text_);
}

void GmlImport::reset_element() {
  data_ = PropertyMap();
  label_.reset();
}

void GmlImport::put(const GmlKey& key, ElementProperty v) {
  // The key must match the open element: "labelV" on an edge is an ordinary property.
  if (key.labels != GmlOpen::None && key.labels == open_) {
    label_ = std::move(v);
    return;
  }
  data_.insert(value::SmallString(key.name), std::move(v));
}

std::expected<void, error::IOError> GmlImport::hand_over() {
  std::expected<void, error::IOError> done;
  if (in_default_) {
    if (current_key_ != kNoKey) {
      GmlKey& key = keys_[current_key_];
      auto v = parse_attr_value(key.id, key.name, key.attr_type, text_run_);
      if (!v) {
        done = std::unexpected(std::move(v.error()));
      } else {
        key.default_value = std::move(*v);
        has_defaults_ = true;
      }
    }
  } else if (data_key_) {
    const std::size_t k = take_data_key();
    if (k != kNoKey) {
      const GmlKey& key = keys_[k];
      auto v = parse_attr_value(key.id, key.name, key.attr_type, text_run_);
      if (!v)
        done = std::unexpected(std::move(v.error()));
      else
        put(key, std::move(*v));
    }
  }
  // Cleared on failure and for dropped text as well, so nothing leaks into the next run.
  text_run_.clear();
  return done;
}

std::expected<void, error::IOError> GmlImport::close(GmlTag tag) {
  switch (tag) {
    case GmlTag::Default: in_default_ = false; break;
    case GmlTag::Key: current_key_ = kNoKey; break;
    case GmlTag::Data: {
      // Still set here means no text came: a String key then gives an empty text, another type no
      // value, which leaves room for its default.
      if (!data_key_) return {};
      const std::size_t k = take_data_key();
      if (k != kNoKey && keys_[k].attr_type == AttrType::String) put(keys_[k], ElementProperty::string(""));
      break;
    }
    case GmlTag::Node:
      // An end tag without its element open changes nothing.
      if (open_ != GmlOpen::Node) return {};
      if (auto f = finalize_node(); !f) return f;
      open_ = GmlOpen::None;
      break;
    case GmlTag::Edge:
      if (open_ != GmlOpen::Edge) return {};
      if (auto f = finalize_edge(); !f) return f;
      open_ = GmlOpen::None;
      break;
    case GmlTag::Other: break;
  }
  return {};
}

// Fills in what the element did not give. Keys go in order, so when two with one name have
// defaults, the first is used.
void GmlImport::apply_defaults(bool for_nodes) {
  if (!has_defaults_) return;
  const GmlOpen element = for_nodes ? GmlOpen::Node : GmlOpen::Edge;
  for (const GmlKey& key : keys_) {
    const bool applies =
        key.domain == KeyDomain::All || (for_nodes ? key.domain == KeyDomain::Node : key.domain == KeyDomain::Edge);
    if (!applies || !key.default_value) continue;
    // A "labelV" default for all domains names a node's labels, but on an edge is stored as a
    // property.
    if (key.labels == element) {
      if (!label_) label_ = *key.default_value;
    } else if (!data_.contains(key.name)) {
      data_.insert(value::SmallString(key.name), *key.default_value);
    }
  }
}

std::optional<std::string> GmlImport::take_label() {
  std::optional<std::string> label;
  if (label_) {
    // A label of another type than text counts as none.
    if (auto s = label_->as_str()) label = std::string(*s);
    label_.reset();
  }
  return label;
}

std::expected<void, error::IOError> GmlImport::emit() {
  data_ = PropertyMap();
  if (sink_.commit()) return {};
  return std::unexpected(error::IOError(error::IOError::XmlParse{0, "the import ended"}));
}

std::expected<void, error::IOError> GmlImport::finalize_node() {
  // Defaults come first, as they may supply the label.
  apply_defaults(true);
  GmlElement& e = sink_.slot();
  // Splits at "::": "A::B" gives two labels, "A::" gives "A" and an empty one, and no label gives
  // none. They are appended, so the slot must arrive with an empty list.
  if (const auto label_text = take_label()) {
    std::string_view rest = *label_text;
    while (true) {
      const auto sep = rest.find("::");
      if (sep == std::string_view::npos) {
        e.labels.emplace_back(rest);
        break;
      }
      e.labels.emplace_back(rest.substr(0, sep));
      rest.remove_prefix(sep + 2);
    }
  }
  e.id.swap(node_id_);
  e.data = std::move(data_);
  return emit();
}

std::expected<void, error::IOError> GmlImport::finalize_edge() {
  apply_defaults(false);
  GmlElement& e = sink_.slot();
  e.edge = true;
  e.label = take_label();
  // An empty id counts as none, which leaves the numbering to the store.
  e.has_id = has_edge_id_ && !edge_id_.empty();
  if (e.has_id) e.id.swap(edge_id_);
  e.source.swap(edge_source_);
  e.target.swap(edge_target_);
  e.data = std::move(data_);
  has_edge_id_ = false;
  return emit();
}

}  // namespace marrowvine::io
