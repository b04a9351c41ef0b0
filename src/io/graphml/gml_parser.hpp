// The document's half of the import: parses and reads the values, handing each element to a sink.
#pragma once

#include <exception>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <libxml/parser.h>

#include "io/graphml/element.hpp"
#include "io/graphml/faults.hpp"

namespace marrowvine::io {

struct GmlParserDeleter {
  void operator()(xmlParserCtxtPtr c) const { xmlFreeParserCtxt(c); }
};

enum class GmlTag : std::uint8_t { Other, Key, Node, Edge, Data, Default };

struct GmlAttrs;

class GmlImport {
 public:
  GmlImport(GmlInput& input, GmlSink& sink) : input_(input), sink_(sink) {}

  // Reads on from a place between two elements, after `keys` were declared.
  void resume(const GmlKeys& keys);
  GmlKeys keys() const { return GmlKeys{keys_, key_index_, has_defaults_}; }

  // Whether nothing is open that the next element would see: no node, edge, key, default or
  // data, no text waiting.
  bool between_elements() const;

  // Parses text held whole, given in pieces, to its end. False on any fault: its text is not
  // kept, as the caller reads that stretch again the one-thread way when it matters.
  bool parse_held(std::initializer_list<std::string_view> pieces);

  std::expected<void, error::IOError> run();

 private:
  static GmlImport& self(void* ctx) { return *static_cast<GmlImport*>(ctx); }

  static void handlers(xmlSAXHandler& sax);

  // Whether events still count: not after the import failed nor once the document is known
  // to be ill-formed (a namespace fault alone leaves it well-formed).
  bool live() const { return !failure_ && !thrown_ && ctxt_->wellFormed != 0; }

  void fail(error::IOError e);

  // Whether the next event counts, with a start tag the parser went past acted on first.
  bool ready();

  // Runs one step of the import; an error stops the parser.
  template <class F>
  void step(F&& f) {
    if (auto r = f(); !r) fail(std::move(r.error()));
  }

  // Text, CDATA, comments and processing instructions: only text is read; the rest ends a text run.
  bool end_text_run();

  // Runs a callback's body. An exception does not cross the parser's frames: it stops the parser
  // and is thrown again once the parser has returned.
  template <class F>
  static void guarded(void* ctx, F&& body) noexcept {
    GmlImport& im = self(ctx);
    try {
      body(im);
    } catch (...) {
      im.thrown_ = std::current_exception();
      xmlStopParser(im.ctxt_.get());
    }
  }

  static void on_start(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar*, int nb_namespaces,
                       const xmlChar** namespaces, int nb_attributes, int, const xmlChar** attributes);

  static void on_end(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar*);

  static void on_text(void* ctx, const xmlChar* ch, int len);

  static void on_cdata(void* ctx, const xmlChar*, int);
  static void on_comment(void* ctx, const xmlChar*) { on_cdata(ctx, nullptr, 0); }
  static void on_pi(void* ctx, const xmlChar*, const xmlChar*) { on_cdata(ctx, nullptr, 0); }

  // Entities are never defined for this reader, also when the document declares them.
  static void on_reference(void* ctx, const xmlChar* name);

  static void on_error(void* ctx, xmlErrorPtr err);

  static std::string fmt_unrecognized(std::size_t start, std::size_t end, std::string_view name);

  // A fault at `at`, or else where the parser stands now.
  std::unexpected<error::IOError> xml_error(std::string message, std::optional<long> at = std::nullopt) const;

  std::unexpected<error::IOError> read_failure() const;

  static std::unexpected<error::IOError> missing(std::string_view element, std::string_view attribute);

  // The attributes a start tag's element reads: for a key or an edge the last of a repeated
  // one counts, for a node or a data element the first.
  void stage(GmlTag tag, const GmlAttrs& attrs);

  std::expected<void, error::IOError> process_start();

  static constexpr std::size_t kNoKey = std::size_t(-1);
  // The bytes before the parser's place a fault's text looks at (GmlErrors::before), with room to spare.
  static constexpr std::uint64_t kFaultContext = 16384;
  static constexpr std::size_t kRememberedLineEnds = 4096;

  std::size_t find_key(std::string_view id) const;

  // The key of the open data element: resolved when it opened, or else now (a key may be
  // declared inside the data element it serves).
  std::size_t take_data_key();

  void reset_element();

  // Puts a value read for `key` into the open element's data. The label key's value is held
  // apart: it leaves the data before the element is added.
  void put(const GmlKey& key, value::ElementProperty v);

  std::expected<void, error::IOError> hand_over();

  std::expected<void, error::IOError> close(GmlTag tag);

  void apply_defaults(bool for_nodes);

  // The label text held apart; none when absent or not a string.
  std::optional<std::string> take_label();

  // Hands the element filled in over; a sink that refuses it has ended the import.
  std::expected<void, error::IOError> emit();

  std::expected<void, error::IOError> finalize_node();

  std::expected<void, error::IOError> finalize_edge();

  GmlInput& input_;
  GmlSink& sink_;
  // The place of each node among the document's nodes, by id.
  std::unique_ptr<xmlParserCtxt, GmlParserDeleter> ctxt_;
  GmlErrors errors_;
  std::optional<error::IOError> failure_;
  std::exception_ptr thrown_;

  std::vector<GmlKey> keys_;  // declaration order: defaults are applied in it
  absl::flat_hash_map<std::string, std::size_t> key_index_;
  GmlOpen open_ = GmlOpen::None;
  std::string node_id_;
  std::string edge_id_;
  bool has_edge_id_ = false;
  std::string edge_source_, edge_target_;
  value::PropertyMap data_;
  std::optional<value::ElementProperty> label_;
  bool data_key_ = false;
  std::string data_key_text_;
  std::size_t data_key_index_ = kNoKey;
  std::size_t current_key_ = kNoKey;
  bool in_default_ = false;
  bool has_defaults_ = false;
  bool seen_element_ = false;
  // A start tag is acted on only once the parser has gone past it: one cut off at the end of
  // the input is reported as such, though the parser announced the element.
  struct Staged {
    GmlTag tag = GmlTag::Other;
    bool pending = false;
    bool has[4] = {};
    std::string value[4];
  } staged_;
  std::string text_run_;
  bool text_pending_ = false;
};

}  // namespace marrowvine::io
