/*
 * Takes the larger of the two bounds, so reader_depth can widen the limit but never narrow it.
 */
#include "persist/store/core/options.hpp"

#include <algorithm>

#include "persist/format.hpp"

namespace marrowvine::persist::store {

std::uint64_t StoreOptions::value_depth() const {
    return std::max<std::uint64_t>(reader_depth, format::kWriteDepthLimit);
}

}  // namespace marrowvine::persist::store
