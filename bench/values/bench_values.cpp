// Value-layer throughput, each next to a plain baseline run in the same process:
// hashing and ordering mixed property values (baseline: an FNV byte loop over the
// same bytes), JSON writing and reading of a 10 MB document (baseline: memcpy of the
// text), LZ4 compression of short strings with and without a dictionary (baseline:
// memcpy of the texts). JSON reading is also measured on a mixed document of about 4 MB.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "value/compare.hpp"
#include "value/element_property.hpp"
#include "value/json_reader.hpp"
#include "value/physical.hpp"

namespace mv = marrowvine::value;
using mv::ElementProperty;

namespace {

// Also the item count reported by the hash and compare benchmarks and the divisor for the memcmp
// step, so it must not be zero.
constexpr std::size_t kValues = 1'000'000;

// Built once, on the first call, and shared by the hash and compare benchmarks. Callers fetch it
// before their timed loop, so the build is not measured. The fixed seed gives the same values on
// each run.
const std::vector<ElementProperty>& mixed_values() {
  static const std::vector<ElementProperty> values = [] {
    std::mt19937_64 rng(42);
    std::vector<ElementProperty> out;
    out.reserve(kValues);
    for (std::size_t i = 0; i < kValues; ++i) {
      // Each kind gets about a sixth of the values, so neighbours often differ in kind and the
      // comparison meets mixed pairs as well as equal kinds.
      switch (rng() % 6) {
        case 0: out.push_back(ElementProperty::integer(static_cast<std::int64_t>(rng() % 100000))); break;
        case 1: out.push_back(ElementProperty::floating(static_cast<double>(rng() % 100000) / 7.0)); break;
        case 2: out.push_back(ElementProperty::string("name-" + std::to_string(rng() % 50000))); break;
        // 36 fixed characters plus up to 20 digits, against at most 10 characters for the short
        // names above, so both short and longer strings are hashed.
        case 3: out.push_back(ElementProperty::string("a somewhat longer text value number " + std::to_string(rng()))); break;
        case 4: out.push_back(ElementProperty::boolean(rng() & 1)); break;
        default: out.push_back(ElementProperty::uuid({rng(), rng()})); break;
      }
    }
    return out;
  }();
  return values;
}

// The bytes the hash of each value covers, laid end to end, for the baseline.
const std::string& mixed_bytes() {
  static const std::string bytes = [] {
    std::string out;
    for (const auto& v : mixed_values()) {
      // A string adds its own length, so "name-123" adds 8 bytes. Any other kind adds a flat 16,
      // whatever it holds, booleans included. The size of this text is also the byte count the
      // property hash reports.
      if (v.is_string()) out.append(v.str().view());
      else out.append(16, 'x');
    }
    return out;
  }();
  return bytes;
}

void BM_HashBaselineByteLoop(benchmark::State& state) {
  const std::string& bytes = mixed_bytes();
  for (auto _ : state) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    // FNV-1a: xor the byte in, then multiply, wrapping at 64 bits. The byte is read as unsigned
    // because a negative char would be sign-extended and flip the upper bits of the state.
    for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ULL;
    benchmark::DoNotOptimize(h);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kValues));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_HashBaselineByteLoop)->Unit(benchmark::kMillisecond);

void BM_HashPropertyValues(benchmark::State& state) {
  const auto& values = mixed_values();
  for (auto _ : state) {
    std::uint64_t acc = 0;
    // The sum may wrap, which is harmless: it only gives every hash a use, so that the calls
    // cannot be dropped.
    for (const auto& v : values) acc += v.hash_value();
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kValues));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mixed_bytes().size()));
}
BENCHMARK(BM_HashPropertyValues)->Unit(benchmark::kMillisecond);

void BM_CompareBaselineMemcmp(benchmark::State& state) {
  const std::string& bytes = mixed_bytes();
  // The average bytes per value, rounded down, so each memcmp covers about as much as one value:
  // 21,500,000 bytes over 1,000,000 values would give 21.
  const std::size_t step = bytes.size() / kValues;
  for (auto _ : state) {
    int acc = 0;
    // Compares each window with the one after it. The bound keeps both inside the text, since the
    // second ends at i + 2 * step. Each "less than" result adds 1.
    for (std::size_t i = 0; i + 2 * step < bytes.size(); i += step) acc += std::memcmp(&bytes[i], &bytes[i + step], step) < 0;
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kValues));
}
BENCHMARK(BM_CompareBaselineMemcmp)->Unit(benchmark::kMillisecond);

void BM_ComparePropertyValues(benchmark::State& state) {
  const auto& values = mixed_values();
  for (auto _ : state) {
    int acc = 0;
    // Neighbouring pairs, one fewer than there are values. Writing the bound as i + 1 avoids the
    // wraparound that size() - 1 would have on an empty list.
    for (std::size_t i = 0; i + 1 < values.size(); ++i) acc += mv::compare_element_property(values[i], values[i + 1]) < 0;
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kValues));
}
BENCHMARK(BM_ComparePropertyValues)->Unit(benchmark::kMillisecond);

// A document of about 10 MB: an array of records with strings, numbers and nesting.
const ElementProperty& big_document() {
  static const ElementProperty doc = [] {
    std::mt19937_64 rng(9);
    mv::PropertyArray rows;
    std::size_t approx = 0;
    while (approx < 10 * 1024 * 1024) {
      mv::PropertyMap row;
      row.insert("id", ElementProperty::integer(static_cast<std::int64_t>(rng() % 1000000)));
      // The quotes and the newline must be escaped in JSON, so writing and reading both go through
      // their escape handling on each row.
      row.insert("name", ElementProperty::string("person \"" + std::to_string(rng() % 100000) + "\"\n"));
      row.insert("score", ElementProperty::floating(static_cast<double>(rng() % 1000000) / 1000.0));
      row.insert("tags", ElementProperty::array({ElementProperty::string("alpha"), ElementProperty::string("beta")}));
      row.insert("active", ElementProperty::boolean(rng() & 1));
      rows.push_back(ElementProperty::property_map(std::move(row)));
      // An estimate per row, not a measured size: the loop ends after 95,326 rows, the first count
      // at which 110 a row reaches 10,485,760.
      approx += 110;
    }
    return ElementProperty::array(std::move(rows));
  }();
  return doc;
}

const std::string& big_text() {
  // The result is dereferenced unchecked, so the document must be one the writer accepts.
  static const std::string text = *mv::physical::to_json_text(big_document());
  return text;
}

void BM_JsonBaselineMemcpy(benchmark::State& state) {
  const std::string& text = big_text();
  // Allocated and filled before timing, so the loop measures the copy alone and not the first
  // touch of the memory.
  std::string copy(text.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), text.data(), text.size());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonBaselineMemcpy)->Unit(benchmark::kMillisecond);

void BM_JsonWrite(benchmark::State& state) {
  const ElementProperty& doc = big_document();
  // Writes the document once outside the timed loop to learn its size, which turns iterations into
  // bytes per second.
  std::size_t size = big_text().size();
  for (auto _ : state) {
    auto text = mv::physical::to_json_text(doc);
    benchmark::DoNotOptimize(text->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_JsonWrite)->Unit(benchmark::kMillisecond);

void BM_JsonRead(benchmark::State& state) {
  const std::string& text = big_text();
  for (auto _ : state) {
    // The parsed value is destroyed at the end of each iteration, so the time covers building and
    // freeing the whole tree.
    auto value = mv::read_json(text, 128);
    benchmark::DoNotOptimize(value->array.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonRead)->Unit(benchmark::kMillisecond);

// A mixed document of about 4 MB, as schema, definition and GraphSON files look: nested objects,
// arrays of numbers, long and short texts with escapes and non-ASCII characters, floats with
// exponents, integers of every size, booleans and nulls.
const std::string& mixed_text() {
  static const std::string text = [] {
    std::mt19937_64 rng(17);
    // These are already in JSON form: "\\n" is a backslash and an n here, which the reader has to
    // decode. They are pasted between quotes unescaped, so a new word must be valid inside a JSON
    // string. The emoji is a surrogate pair the reader must join into one character.
    const char* words[] = {"alpha", "Zürich", "naïve café", "数据", "line\\nbreak", "quote \\\"q\\\"", "tab\\tstop",
                           "\\u00e9t\\u00e9", "emoji \\ud83d\\ude00", "path/to/file"};
    std::string out = "[";
    std::size_t row = 0;
    while (out.size() < 4 * 1024 * 1024) {
      if (row++) out += ",\n  ";
      out += "{\"id\": \"v" + std::to_string(rng() % 10000000) + "\", \"label\": \"" + words[rng() % 10] + "\", ";
      // to_string prints a double with six decimals, so a ratio drawn as 5 and 3 reads
      // 5.000000e-3. Shifting the draw for "big" right by one clears the top bit, which keeps it
      // within a signed 64-bit integer.
      out += "\"properties\": {\"age\": " + std::to_string(rng() % 120) + ", \"score\": " +
             std::to_string(static_cast<double>(rng() % 100000) / 128.0) + ", \"ratio\": " +
             std::to_string(static_cast<double>(rng() % 1000)) + "e-" + std::to_string(rng() % 20) +
             ", \"big\": " + std::to_string(static_cast<std::int64_t>(rng() >> 1)) + ", \"neg\": -" +
             std::to_string(rng() % 100000) + ", \"active\": " + (rng() & 1 ? "true" : "false") +
             ", \"note\": null, \"description\": \"";
      // The bound is drawn again on each pass. The first six words always come, and the loop then
      // ends at the first draw that is too small, so there are 6 to 17 words, with the longest
      // rare.
      for (int w = 0; w < 6 + static_cast<int>(rng() % 12); ++w) {
        out += words[rng() % 10];
        out += ' ';
      }
      out += "\", \"tags\": [";
      // Redrawn in the same way: one row in five has no tags, and none has more than four.
      for (int t = 0; t < static_cast<int>(rng() % 5); ++t) {
        if (t) out += ", ";
        out += "\"" + std::string(words[rng() % 10]) + "\"";
      }
      out += "], \"history\": [";
      for (int h = 0; h < static_cast<int>(rng() % 8); ++h) {
        if (h) out += ",";
        out += std::to_string(rng() % 100000);
      }
      // The five closing braces end "b", "a", "nested", "properties" and the row, so tags, history
      // and nested all lie inside "properties".
      out += "], \"nested\": {\"a\": {\"b\": {\"c\": [1.5, -2.25e3, {\"d\": \"deep\"}]}}}}}";
    }
    out += "]";
    return out;
  }();
  return text;
}

void BM_JsonReadMixed(benchmark::State& state) {
  const std::string& text = mixed_text();
  // This text is put together by hand and not by the writer, so it is parsed once before timing.
  // The loop below dereferences its result unchecked.
  if (!mv::read_json(text, 128)) {
    state.SkipWithError("the mixed document does not read");
    return;
  }
  for (auto _ : state) {
    auto value = mv::read_json(text, 128);
    benchmark::DoNotOptimize(value->array.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonReadMixed)->Unit(benchmark::kMillisecond);

// Must stay at 400 or more, because the dictionary sample indexes that far without checking the
// list's length.
constexpr std::size_t kTexts = 1'000'000;

const std::vector<std::string>& short_texts() {
  static const std::vector<std::string> texts = [] {
    std::mt19937_64 rng(5);
    const char* words[] = {"customer", "order", "shipped", "pending", "invoice", "account", "the", "and", "with", "address"};
    std::vector<std::string> out;
    out.reserve(kTexts);
    for (std::size_t i = 0; i < kTexts; ++i) {
      std::string s;
      // A text stops growing once it has 80 characters. The longest word adds 9 with its space, so
      // lengths run from 80 to 88.
      while (s.size() < 80) {
        s += words[rng() % 10];
        s += ' ';
      }
      out.push_back(std::move(s));
    }
    return out;
  }();
  return texts;
}

std::size_t total_bytes(const std::vector<std::string>& texts) {
  std::size_t n = 0;
  for (const auto& t : texts) n += t.size();
  return n;
}

mv::DictionaryRef sample_dictionary() {
  auto d = std::make_shared<mv::CompressionDictionary>();
  const auto& texts = short_texts();
  // Whichever limit comes first ends the sample: 400 texts of 80 bytes make 32,000, while at 84
  // bytes the 391st text takes it to 32,844. The size is tested before a text is added, so the
  // last one may run past 32,768.
  for (std::size_t i = 0; i < 400 && d->bytes.size() < 32768; ++i)
    d->bytes.insert(d->bytes.end(), texts[i].begin(), texts[i].end());
  return d;
}

void BM_Lz4BaselineMemcpy(benchmark::State& state) {
  const auto& texts = short_texts();
  // Large enough for the texts of at most 88 bytes. Longer ones in short_texts would need a larger
  // buffer here, as the copy does not check.
  std::vector<char> out(256);
  for (auto _ : state) {
    for (const auto& t : texts) {
      std::memcpy(out.data(), t.data(), t.size());
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(texts)));
}
BENCHMARK(BM_Lz4BaselineMemcpy)->Unit(benchmark::kMillisecond);

void compress_all(benchmark::State& state, const mv::DictionaryRef& dict) {
  const auto& texts = short_texts();
  std::size_t kept = 0;
  for (auto _ : state) {
    // Reset on each pass, so the share reported below is that of one pass and stays between 0 and
    // 1.
    kept = 0;
    for (const auto& t : texts) {
      auto c = mv::CompressedText::compress(t, dict);
      // An empty result means the text was not kept compressed. Its bytes still count towards the
      // throughput, since the attempt was timed.
      kept += c.has_value();
      benchmark::DoNotOptimize(c);
    }
  }
  state.counters["compressed_share"] = static_cast<double>(kept) / static_cast<double>(texts.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(texts)));
}

void BM_Lz4Compress(benchmark::State& state) { compress_all(state, nullptr); }
BENCHMARK(BM_Lz4Compress)->Unit(benchmark::kMillisecond);

// The dictionary is built as the argument, before the timed loop starts, and lives until the call
// returns.
void BM_Lz4CompressDictionary(benchmark::State& state) { compress_all(state, sample_dictionary()); }
BENCHMARK(BM_Lz4CompressDictionary)->Unit(benchmark::kMillisecond);

void decompress_all(benchmark::State& state, const mv::DictionaryRef& dict) {
  const auto& texts = short_texts();
  std::vector<mv::CompressedText> values;
  std::size_t bytes = 0;
  for (const auto& t : texts) {
    // Compression happens before timing. Texts that give no compressed value are left out of both
    // the list and the byte count, so the throughput is in original bytes of what is really
    // decompressed.
    if (auto c = mv::CompressedText::compress(t, dict)) {
      values.push_back(std::move(*c));
      bytes += t.size();
    }
  }
  for (auto _ : state) {
    std::size_t acc = 0;
    // The text is used only inside the callback, which returns its length. The sum gives each
    // decompression a use.
    for (const auto& v : values) acc += v.with_text([](std::string_view text) { return text.size(); });
    benchmark::DoNotOptimize(acc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_Lz4Decompress(benchmark::State& state) { decompress_all(state, nullptr); }
BENCHMARK(BM_Lz4Decompress)->Unit(benchmark::kMillisecond);

void BM_Lz4DecompressDictionary(benchmark::State& state) { decompress_all(state, sample_dictionary()); }
BENCHMARK(BM_Lz4DecompressDictionary)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, which runs the benchmarks registered above, so this program must not link another
// main.
BENCHMARK_MAIN();
