// CompressedText (an LZ4 block of a UTF-8 text, optional shared dictionary), CompressionDictionary,
// with_text over a per-thread scratch buffer, and the hook that receives compressed-text events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "value/small_string.hpp"

namespace marrowvine::value {

struct FnvHasher;

// The dictionary of one compression rule: immutable bytes shared by the rule and by
// every value made with it.
struct CompressionDictionary {
  std::vector<std::uint8_t> bytes;
};
using DictionaryRef = std::shared_ptr<const CompressionDictionary>;

// Error-level diagnostic events of compressed text. `len` is set only for the
// failed round trip. The default sink drops them.
using CompressedEventSink = void (*)(std::string_view message, std::optional<std::uint64_t> len);
void set_compressed_event_sink(CompressedEventSink sink) noexcept;

inline constexpr std::size_t kScratchKeepLimit = 1048576;

class CompressedText {
 public:
  // None when the text stays plain: 2^32 bytes or more, compressor failure, a block
  // above 90 percent of the text, or a failed round trip (which emits an event).
  static std::optional<CompressedText> compress(std::string_view text, DictionaryRef dictionary = {});
  // Builds a value from stored parts without any check; readers meet damaged parts
  // as the empty text.
  static CompressedText from_parts(std::vector<std::uint8_t> block, DictionaryRef dictionary,
                                   std::uint32_t length);

  CompressedText(const CompressedText& other);
  CompressedText(CompressedText&&) noexcept = default;
  CompressedText& operator=(const CompressedText& other);
  CompressedText& operator=(CompressedText&&) noexcept = default;
  ~CompressedText() = default;

  CompressedText clone() const { return *this; }

  // Clears `buffer`, decodes into it; true only when exactly `length` bytes came out.
  bool decompress_into(std::string& buffer) const;

  // Calls `fn` with the text, borrowed from the thread's scratch buffer for the call
  // only. Unreadable content reaches `fn` as the empty text after an event.
  template <class F>
  decltype(auto) with_text(F&& fn) const {
    Lease lease;
    std::string_view text = lease.read(*this);
    if constexpr (std::is_void_v<std::invoke_result_t<F, std::string_view>>) {
      std::forward<F>(fn)(text);
      lease.give_back();
    } else {
      decltype(auto) result = std::forward<F>(fn)(text);
      lease.give_back();
      return result;
    }
  }

  // The text copied out (empty when unreadable).
  SmallString text() const;
  // The text, or none when the stored bytes cannot be read (no event is emitted).
  std::optional<SmallString> try_text() const;

  bool logical_eq(const CompressedText& other) const;
  bool eq_str(std::string_view plain) const;
  // Feeds exactly what a plain string property of the same text feeds.
  void hash_as_string(FnvHasher& h) const;
  // Debug form: the text between double quotes, unescaped.
  void write_debug(std::string& out) const;

  std::uint32_t length() const noexcept { return length_; }
  std::size_t block_size() const noexcept { return block_size_; }
  const std::uint8_t* block() const noexcept { return block_.get(); }
  const DictionaryRef& dictionary() const noexcept { return dictionary_; }

  // Capacity of the calling thread's kept scratch buffer (0 when none).
  static std::size_t scratch_capacity() noexcept;

 private:
  CompressedText() = default;

  // Holds the thread's scratch buffer while a reader runs; released, not returned,
  // when the reader leaves by an exception.
  class Lease {
   public:
    Lease() noexcept;
    ~Lease() = default;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    std::string_view read(const CompressedText& value);
    void give_back() noexcept;

   private:
    std::string buffer_;
  };

  std::unique_ptr<std::uint8_t[]> block_;
  std::uint32_t block_size_ = 0;
  std::uint32_t length_ = 0;
  DictionaryRef dictionary_;
};

}  // namespace marrowvine::value
