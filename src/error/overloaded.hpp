// The visitor built from several lambdas that std::visit calls on the error variants.
#pragma once

namespace marrowvine::error {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace marrowvine::error
