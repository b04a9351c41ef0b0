// A fetch hint the optimizer keeps. GCC's dead-code pass removes a
// __builtin_prefetch that is the only statement of a conditional block (it
// counts as having no effect), so batch lookups that fetch ahead behind a
// check lost every hint; an asm statement is never removed.
#pragma once

namespace marrowvine::base {

inline void prefetch(const void* p) noexcept {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 (%0)" : : "r"(p));
#else
    __builtin_prefetch(p);
#endif
}

}  // namespace marrowvine::base
