#include "value/key_table.hpp"

#include <pthread.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>

#include <absl/container/flat_hash_map.h>
#include <atomic>

#include "value/hash.hpp"

namespace marrowvine::value::key_table {
namespace {

struct KeyNumbers {
  std::shared_mutex lock;
  absl::flat_hash_map<std::string_view, KeyId> ids;  // views into `texts`
  std::deque<std::string> texts;                     // never moved once placed
  // How many texts have numbers, raised after each new one is placed: a text found
  // without a number while this stays the same still has none.
  std::atomic<std::uint32_t> numbered{0};
};

KeyNumbers* g_key_numbers = nullptr;

// Across fork(): the child has only the forking thread, so a lock another
// thread held at the fork would stay held there for ever, and the child's first
// lookup would wait on it. The table is locked while the process forks, so the
// child gets it whole; the child then starts with a fresh lock.
void key_numbers_before_fork() { g_key_numbers->lock.lock(); }
void key_numbers_after_fork_parent() { g_key_numbers->lock.unlock(); }
void key_numbers_after_fork_child() { new (&g_key_numbers->lock) std::shared_mutex(); }

// Never destroyed: thread caches may still point into it while the process exits.
KeyNumbers& key_numbers() {
  static KeyNumbers* t = [] {
    g_key_numbers = new KeyNumbers;
    pthread_atfork(&key_numbers_before_fork, &key_numbers_after_fork_parent, &key_numbers_after_fork_child);
    return g_key_numbers;
  }();
  return *t;
}

// A small per-thread cache of recent numbers, so most lookups take no lock.
struct KeyCacheSlot {
  const char* text = nullptr;  // the interned text (stable)
  std::uint32_t size = 0;
  KeyId id = kNoKeyId;
};
constexpr std::size_t kKeyCacheSlots = 64;
thread_local KeyCacheSlot key_cache[kKeyCacheSlots];

std::size_t key_cache_slot(std::string_view text) noexcept {
  return static_cast<std::size_t>(text_key_hash(text) * 0x9E3779B97F4A7C15ull >> 58);
}

KeyId key_cached(std::string_view text, std::size_t slot) noexcept {
  const KeyCacheSlot& c = key_cache[slot];
  if (c.text != nullptr && c.size == text.size() && std::memcmp(c.text, text.data(), text.size()) == 0) return c.id;
  return kNoKeyId;
}

void key_remember(std::size_t slot, std::string_view interned, KeyId id) noexcept {
  key_cache[slot] = KeyCacheSlot{interned.data(), static_cast<std::uint32_t>(interned.size()), id};
}

// A small per-thread cache of texts recently found to have no number (has_not() of a key no
// element holds asks for one per element), each with the count of numbered texts it was
// found at: once another text is numbered, the answer is asked of the table again.
struct MissSlot {
  std::uint32_t numbered = 0;
  std::uint8_t size = 0;
  bool used = false;
  char text[kMaxKeyBytes];
};
constexpr std::size_t kMissSlots = 8;
thread_local MissSlot miss_cache[kMissSlots];

MissSlot& miss_slot(std::size_t slot) noexcept { return miss_cache[slot % kMissSlots]; }

bool known_missing(std::string_view text, std::size_t slot, std::uint32_t numbered) noexcept {
  const MissSlot& m = miss_slot(slot);
  // An empty text may have no bytes at all: compare none rather than hand memcmp a null pointer.
  return m.used && m.numbered == numbered && m.size == text.size() &&
         (text.empty() || std::memcmp(m.text, text.data(), text.size()) == 0);
}

void remember_missing(std::string_view text, std::size_t slot, std::uint32_t numbered) noexcept {
  MissSlot& m = miss_slot(slot);
  m.used = true;
  m.numbered = numbered;
  m.size = static_cast<std::uint8_t>(text.size());
  if (!text.empty()) std::memcpy(m.text, text.data(), text.size());
}

}  // namespace

KeyId find(std::string_view text) {
  if (text.size() > kMaxKeyBytes) return kNoKeyId;
  const std::size_t slot = key_cache_slot(text);
  if (KeyId id = key_cached(text, slot); id != kNoKeyId) return id;
  KeyNumbers& t = key_numbers();
  if (known_missing(text, slot, t.numbered.load(std::memory_order_acquire))) return kNoKeyId;
  std::shared_lock guard(t.lock);
  auto it = t.ids.find(text);
  if (it == t.ids.end()) {
    // Under the lock no text is being numbered, so the count read here goes with this answer.
    remember_missing(text, slot, t.numbered.load(std::memory_order_relaxed));
    return kNoKeyId;
  }
  key_remember(slot, it->first, it->second);
  return it->second;
}

std::uint32_t numbered() { return key_numbers().numbered.load(std::memory_order_acquire); }

bool never_held(std::string_view text) {
  // The table only grows: one not full now never was, so every map that took the text numbered it.
  return text.size() <= kMaxKeyBytes && numbered() < kMaxKeys && find(text) == kNoKeyId;
}

KeyId intern(std::string_view text) {
  if (KeyId id = find(text); id != kNoKeyId || text.size() > kMaxKeyBytes) return id;
  const std::size_t slot = key_cache_slot(text);
  KeyNumbers& t = key_numbers();
  std::unique_lock guard(t.lock);
  if (auto it = t.ids.find(text); it != t.ids.end()) {
    key_remember(slot, it->first, it->second);
    return it->second;
  }
  if (t.texts.size() >= kMaxKeys) return kNoKeyId;
  const std::string_view stored = t.texts.emplace_back(text);
  const KeyId id = static_cast<KeyId>(t.texts.size() - 1);
  t.ids.emplace(stored, id);
  t.numbered.fetch_add(1, std::memory_order_release);
  key_remember(slot, stored, id);
  return id;
}

KeyId intern(std::string_view text, std::string_view& stored) {
  const KeyId id = intern(text);
  if (id == kNoKeyId) return id;
  // Every numbering and every lookup that finds a number leaves the stored text in the slot.
  const KeyCacheSlot& c = key_cache[key_cache_slot(text)];
  stored = std::string_view(c.text, c.size);
  return id;
}

}  // namespace marrowvine::value::key_table
