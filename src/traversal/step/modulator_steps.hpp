// The modulators by(), to(), from() and with(): inert carriers of an argument
// until it is handed to the step before them, and the stored rejection of one
// that could not be attached.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/by.hpp"
#include "traversal/step/step.hpp"

namespace marrowvine::traversal {

class StepBy final : public GraphStepModulator {
 public:
    explicit StepBy(std::optional<By> by = std::nullopt) : by_(std::move(by)) {}
    void fmt(std::string& out) const override;
    std::optional<By> get_by() override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepBy>(*this); }
    const std::optional<By>& by() const { return by_; }

 private:
    std::optional<By> by_;
};

// to() and from() share their layout and every operation but the text.
class StepEndpoint : public GraphStepModulator {
 public:
    StepEndpoint(std::optional<LabelList> args, std::optional<AnonymousTraversal> traversal)
        : args_(std::move(args)), traversal_(std::move(traversal)) {}
    std::optional<LabelList> get_args() override;
    std::optional<AnonymousTraversal> get_traversal() override;
    std::vector<AnonymousTraversal*> child_traversals_mut() override;

 protected:
    std::optional<LabelList> args_;
    std::optional<AnonymousTraversal> traversal_;
};

class StepTo final : public StepEndpoint {
 public:
    static constexpr EndpointSide kSide = EndpointSide::To;
    using StepEndpoint::StepEndpoint;
    void fmt(std::string& out) const override;
    std::optional<EndpointSide> endpoint_side() const override { return kSide; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepTo>(*this); }
};

class StepFrom final : public StepEndpoint {
 public:
    static constexpr EndpointSide kSide = EndpointSide::From;
    using StepEndpoint::StepEndpoint;
    void fmt(std::string& out) const override;
    std::optional<EndpointSide> endpoint_side() const override { return kSide; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepFrom>(*this); }
};

class StepWith final : public GraphStepModulator {
 public:
    StepWith() = default;
    StepWith(std::optional<value::WithOptions> key, std::optional<value::WithOptions> value);
    void fmt(std::string& out) const override;
    WithOption get_with_option() override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepWith>(*this); }

 private:
    WithOption option_;
};

class StepModulatorRejected final : public GraphStepModulator {
 public:
    StepModulatorRejected(std::string step_text, std::string message, std::string_view modulator,
                          std::uint64_t position, std::optional<EndpointSide> endpoint)
        : step_text_(std::move(step_text)), message_(std::move(message)), modulator_(modulator),
          position_(position), endpoint_(endpoint) {}
    void fmt(std::string& out) const override { out += modulator_; }
    Status check() const override;
    // A refused from()/to() still names its end.
    std::optional<EndpointSide> endpoint_side() const override { return endpoint_; }
    void rename_root(std::string_view replacement) override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepModulatorRejected>(*this); }

    const std::string& step_text() const { return step_text_; }
    const std::string& message() const { return message_; }
    std::string_view modulator_text() const { return modulator_; }
    std::uint64_t position() const { return position_; }

 private:
    std::string step_text_;
    std::string message_;
    std::string_view modulator_;
    std::uint64_t position_;
    std::optional<EndpointSide> endpoint_;
};

// Kept inside steps that take several by() modulators but only some kinds:
// the first unusable one is remembered and reported before the step runs.
struct ByModulatorCheck {
    std::uint64_t by_count = 0;
    std::uint64_t rejected_at = 0;
    const char* reason = nullptr;

    // Counts one offered by(); `refusal` is the reason when it cannot be used.
    void offer(const char* refusal) {
        ++by_count;
        if (refusal && !reason) {
            rejected_at = by_count;
            reason = refusal;
        }
    }
    Status check(std::string_view step_name) const;
};

}  // namespace marrowvine::traversal
