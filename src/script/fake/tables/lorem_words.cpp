// Words of Lorem ipsum text.
// The count is part of the contract: it decides which entry a seed draws.
#include "script/fake/tables.hpp"

namespace marrowvine::script::fake::tables {

// Entries are appended unchanged inside a sentence and only the first is capitalised, so they need
// to be lowercase and free of punctuation. They must also stay ASCII, because fake_lorem cuts its
// text at a byte count and could otherwise split a character. Words are drawn independently, so
// one may follow itself. Position 0 opens a sentence as "Lorem".
constinit const std::array<std::string_view, 117> LOREM_WORDS = std::to_array<std::string_view>({
    "lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit", "sed", "do", "eiusmod",
    "tempor", "incididunt", "ut", "labore", "et", "dolore", "magna", "aliqua", "enim", "ad", "minim",
    "veniam", "quis", "nostrud", "exercitation", "ullamco", "laboris", "nisi", "aliquip", "ex", "ea",
    "commodo", "consequat", "duis", "aute", "irure", "in", "reprehenderit", "voluptate", "velit", "esse",
    "cillum", "eu", "fugiat", "nulla", "pariatur", "excepteur", "sint", "occaecat", "cupidatat", "non",
    "proident", "sunt", "culpa", "qui", "officia", "deserunt", "mollit", "anim", "id", "est", "laborum",
    "curabitur", "pretium", "tincidunt", "lacus", "nunc", "pulvinar", "sapien", "ligula", "ornare", "massa",
    "vitae", "tortor", "condimentum", "lacinia", "mauris", "vel", "quam", "vivamus", "fermentum", "nibh",
    "at", "risus", "nullam", "pellentesque", "morbi", "tristique", "netus", "malesuada", "ac", "turpis",
    "egestas", "integer", "eget", "aliquet", "vestibulum", "mattis", "ullamcorper", "praesent", "semper",
    "feugiat", "viverra", "suspendisse", "nam", "libero", "justo", "laoreet", "faucibus", "scelerisque",
    "eleifend", "donec", "purus", "sagittis", "orci", "porta"
});

}  // namespace marrowvine::script::fake::tables
