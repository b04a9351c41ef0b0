/*
 * Stores text as an LZ4 block and gives it back to readers. compress keeps a block only when it is
 * small enough and decodes to the same bytes; from_parts skips those checks, so every read decodes
 * defensively. Most readers go through with_text, which borrows a per-thread buffer in a Lease and
 * turns unreadable content into an event and an empty text, while try_text reports it as none. The
 * loaded dictionary state and the scratch buffer belong to a thread; the event sink is shared by
 * all threads.
 */
#include "value/compressed.hpp"

#include <lz4.h>

#include <atomic>
#include <cstring>

#include "value/hash.hpp"
#include "value/utf8_check.hpp"

namespace marrowvine::value {

namespace {

// Stands in when no sink is set, so the stored pointer is never null and emit can call it without
// a test.
void drop_event(std::string_view, std::optional<std::uint64_t>) {}

std::atomic<CompressedEventSink> g_sink{&drop_event};

void emit(std::string_view message, std::optional<std::uint64_t> len = std::nullopt) {
  g_sink.load(std::memory_order_acquire)(message, len);
}

constexpr std::string_view kNoDecompress = "compressed property: the value does not decompress";
constexpr std::string_view kNotUtf8 = "compressed property: decompressed bytes are not UTF-8";
constexpr std::string_view kRoundTrip =
    "compressed property: the round trip check failed; the value stays plain";

// Loading a dictionary hashes up to 64 KiB; each thread keeps the loaded state of
// the dictionary it used last and starts every block from a copy of it.
struct DictionaryStream {
  // A weak reference, so the cache does not keep a dictionary alive. The raw address alone is not
  // enough to recognize one: after a dictionary is freed, a new one may get the same address, and
  // expired() catches that.
  std::weak_ptr<const CompressionDictionary> dictionary;
  const CompressionDictionary* raw = nullptr;
  // Holds the state right after loading and is never compressed with; work is the copy that
  // compression changes.
  std::unique_ptr<LZ4_stream_t> loaded;
  std::unique_ptr<LZ4_stream_t> work;
};
thread_local DictionaryStream t_dictionary_stream;

// Returns a stream owned by the thread, usable until the next call on the same thread. The
// dictionary must be non-null and outlive the compression, because the LZ4 state refers to its
// bytes.
LZ4_stream_t* prepared_stream(const DictionaryRef& dictionary) {
  DictionaryStream& c = t_dictionary_stream;
  if (c.raw != dictionary.get() || c.dictionary.expired() || !c.loaded) {
    if (!c.loaded) c.loaded = std::make_unique<LZ4_stream_t>();
    if (!c.work) c.work = std::make_unique<LZ4_stream_t>();
    LZ4_initStream(c.loaded.get(), sizeof(LZ4_stream_t));
    const auto& d = dictionary->bytes;
    // LZ4 can look back 64 KiB at most, so only the tail counts: from 100000 bytes the last 65536
    // are loaded, starting at 34464. decompress_into must cut the same tail, or the block's back
    // references would point at other bytes.
    std::size_t keep = d.size() > 65536 ? 65536 : d.size();
    LZ4_loadDict(c.loaded.get(), reinterpret_cast<const char*>(d.data() + d.size() - keep), static_cast<int>(keep));
    c.dictionary = dictionary;
    c.raw = dictionary.get();
  }
  // Compressing adds the text to the stream's history. Starting from a fresh copy makes each block
  // depend on the dictionary alone, so it can be decoded without the blocks made before it.
  std::memcpy(c.work.get(), c.loaded.get(), sizeof(LZ4_stream_t));
  return c.work.get();
}

// The per-thread scratch buffer: empty (no storage) or one buffer of at most 1 MiB.
thread_local std::string t_scratch;

}  // namespace

// Passing null brings back the sink that drops events. The release store pairs with the acquire
// load in emit, so what a thread wrote before setting the sink is visible to a thread that calls
// it.
void set_compressed_event_sink(CompressedEventSink sink) noexcept {
  g_sink.store(sink ? sink : &drop_event, std::memory_order_release);
}

std::optional<CompressedText> CompressedText::compress(std::string_view text, DictionaryRef dictionary) {
  if (text.size() >= (std::uint64_t{1} << 32)) return std::nullopt;
  // The LZ4 input limit lies below 2^31, so the cast to int that follows cannot overflow.
  if (text.size() > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE)) return std::nullopt;
  const int src_size = static_cast<int>(text.size());
  const int bound = LZ4_compressBound(src_size);
  if (bound <= 0) return std::nullopt;
  std::unique_ptr<char[]> out(new char[static_cast<std::size_t>(bound)]);
  int written;
  // An empty dictionary counts as none, and decompress_into makes the same choice when reading.
  if (dictionary && !dictionary->bytes.empty()) {
    LZ4_stream_t* stream = prepared_stream(dictionary);
    written = LZ4_compress_fast_continue(stream, text.data(), out.get(), src_size, bound, 1);
  } else {
    written = LZ4_compress_default(text.data(), out.get(), src_size, bound);
  }
  if (written <= 0) return std::nullopt;
  // Integer form of the 90 percent rule, in 64 bits so the products cannot overflow: for 100 bytes
  // of text a block of 90 is kept and one of 91 is refused. The empty text is refused as well,
  // since any block is larger than 90 percent of nothing.
  if (static_cast<std::uint64_t>(written) * 100 > static_cast<std::uint64_t>(text.size()) * 90) return std::nullopt;

  CompressedText value;
  // Copies into an array of the exact size, so the value does not hold on to the worst-case output
  // buffer.
  value.block_.reset(new std::uint8_t[static_cast<std::size_t>(written)]);
  std::memcpy(value.block_.get(), out.get(), static_cast<std::size_t>(written));
  value.block_size_ = static_cast<std::uint32_t>(written);
  value.length_ = static_cast<std::uint32_t>(text.size());
  value.dictionary_ = std::move(dictionary);

  std::string check;
  // Decodes through the path readers use, which is why all fields, the dictionary included, are
  // set first. Only bytes are compared; whether they are UTF-8 is tested when the text is read.
  if (!value.decompress_into(check) || std::string_view(check) != text) {
    emit(kRoundTrip, static_cast<std::uint64_t>(text.size()));
    return std::nullopt;
  }
  return value;
}

CompressedText CompressedText::from_parts(std::vector<std::uint8_t> block, DictionaryRef dictionary,
                                          std::uint32_t length) {
  CompressedText value;
  value.block_size_ = static_cast<std::uint32_t>(block.size());
  // Allocates at least one byte so the pointer is not null for an empty block; decompress_into
  // still refuses such a value by its size.
  value.block_.reset(new std::uint8_t[block.size() ? block.size() : 1]);
  if (!block.empty()) std::memcpy(value.block_.get(), block.data(), block.size());
  value.length_ = length;
  value.dictionary_ = std::move(dictionary);
  return value;
}

// The block is copied in full, while the dictionary is shared by reference count.
CompressedText::CompressedText(const CompressedText& other)
    : block_(new std::uint8_t[other.block_size_ ? other.block_size_ : 1]),
      block_size_(other.block_size_),
      length_(other.length_),
      dictionary_(other.dictionary_) {
  if (block_size_) std::memcpy(block_.get(), other.block_.get(), block_size_);
}

CompressedText& CompressedText::operator=(const CompressedText& other) {
  // The copy is finished before this object changes, so a failed allocation leaves the old value
  // in place.
  if (this != &other) *this = CompressedText(other);
  return *this;
}

// The buffer is resized before the checks, so after a false result it holds filler or partial
// output and must not be used as text.
bool CompressedText::decompress_into(std::string& buffer) const {
  buffer.clear();
  buffer.resize(length_);
  // The pointer test covers a moved-from value, whose pointer is null while its sizes keep their
  // numbers.
  if (block_size_ == 0 || !block_) return false;
  if (block_size_ > static_cast<std::uint32_t>(INT32_MAX) || length_ > static_cast<std::uint32_t>(INT32_MAX))
    return false;
  int produced;
  const char* src = reinterpret_cast<const char*>(block_.get());
  if (dictionary_ && !dictionary_->bytes.empty()) {
    const auto& d = dictionary_->bytes;
    std::size_t keep = d.size() > 65536 ? 65536 : d.size();
    produced = LZ4_decompress_safe_usingDict(src, buffer.data(), static_cast<int>(block_size_),
                                             static_cast<int>(length_),
                                             reinterpret_cast<const char*>(d.data() + d.size() - keep),
                                             static_cast<int>(keep));
  } else {
    produced = LZ4_decompress_safe(src, buffer.data(), static_cast<int>(block_size_), static_cast<int>(length_));
  }
  // LZ4 reports malformed input as a negative number; a block that decodes to fewer bytes than
  // recorded is refused too.
  return produced >= 0 && static_cast<std::uint32_t>(produced) == length_;
}

std::optional<SmallString> CompressedText::try_text() const {
  std::string buf;
  if (!decompress_into(buf) || !is_valid_utf8(buf)) return std::nullopt;
  return SmallString(std::string_view(buf));
}

// Takes the buffer away from the thread, so a nested reader finds none and grows its own. The
// reset is needed because a moved-from string has no guaranteed content.
CompressedText::Lease::Lease() noexcept : buffer_(std::move(t_scratch)) { t_scratch = std::string(); }

// The view points into the lease's buffer and ends when the buffer is given back. Both failures
// return an empty view but send different messages.
std::string_view CompressedText::Lease::read(const CompressedText& value) {
  if (!value.decompress_into(buffer_)) {
    emit(kNoDecompress);
    return {};
  }
  if (!is_valid_utf8(buffer_)) {
    emit(kNotUtf8);
    return {};
  }
  return buffer_;
}

void CompressedText::Lease::give_back() noexcept {
  if (buffer_.capacity() > kScratchKeepLimit) {
    std::string().swap(buffer_);
    return;
  }
  // Keeps the larger buffer after nested reads: if the inner reader returned 4 KiB and the outer
  // one holds 64 KiB, the 64 KiB buffer stays and the smaller is freed below.
  if (t_scratch.capacity() <= buffer_.capacity()) t_scratch.swap(buffer_);
  std::string().swap(buffer_);
}

std::size_t CompressedText::scratch_capacity() noexcept {
  // An empty std::string still reports its small-buffer capacity; that is not storage.
  return t_scratch.capacity() > std::string().capacity() ? t_scratch.capacity() : 0;
}

SmallString CompressedText::text() const {
  return with_text([](std::string_view t) { return SmallString(t); });
}

bool CompressedText::logical_eq(const CompressedText& other) const {
  if (length_ != other.length_) return false;
  // The same block with the same dictionary object must give the same text, so nothing is decoded.
  // Otherwise the bytes prove nothing, as one text can have different blocks under different
  // dictionaries, and both sides are decoded.
  if (dictionary_ == other.dictionary_ && block_size_ == other.block_size_ &&
      (block_size_ == 0 || std::memcmp(block_.get(), other.block_.get(), block_size_) == 0))
    return true;
  return with_text([&](std::string_view outer) {
    return other.with_text([&](std::string_view inner) { return outer == inner; });
  });
}

// The recorded length settles most mismatches without decoding.
bool CompressedText::eq_str(std::string_view plain) const {
  if (plain.size() != length_) return false;
  return with_text([&](std::string_view t) { return t == plain; });
}

void CompressedText::hash_as_string(FnvHasher& h) const {
  with_text([&](std::string_view t) {
    // This leading byte must stay the same as the one a plain string feeds, or equal texts would
    // hash differently by storage form.
    h.byte(1);
    h.text(t);
  });
}

void CompressedText::write_debug(std::string& out) const {
  with_text([&](std::string_view t) {
    out.push_back('"');
    out.append(t);
    out.push_back('"');
  });
}

}  // namespace marrowvine::value
