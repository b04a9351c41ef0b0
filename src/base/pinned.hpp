// The base of objects that stay where they were made: they hold references, locks or a place
// others point at, which a copy would share or release twice. Deleting the copy leaves no
// implicit move either.
#pragma once

namespace marrowvine::base {

class Pinned {
 public:
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;

 protected:
    Pinned() = default;
    ~Pinned() = default;
};

}  // namespace marrowvine::base
