// Where a traversal error happened: marked queries, the marked math() equation, the diagnostic body, the
// camelCase respelling and the readers of the step context.
#include <algorithm>

#include "error/text_util.hpp"
#include "error/traverser_error.hpp"

namespace marrowvine::error {

namespace {
using StepFailed = TraverserError::StepFailed;

// The StepFailed levels from this error inwards, as long as each source is itself a StepFailed.
std::vector<const StepFailed*> levels_of(const TraverserError& e) {
  // Holds borrowed pointers, valid while the error lives and its chain is unchanged. The result is
  // empty when the error itself is not a StepFailed, and a Spelled level ends the walk.
  std::vector<const StepFailed*> out;
  for (const StepFailed* level = e.as<StepFailed>(); level != nullptr;) {
    out.push_back(level);
    level = level->source ? level->source->as<StepFailed>() : nullptr;
  }
  return out;
}

std::vector<std::string_view> split_chars(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so the scan extends each piece over them:
    // "é" is two bytes but one piece. Columns then count characters rather than bytes.
    std::size_t j = i + 1;
    while (j < text.size() && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) ++j;
    out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string equation(const TraverserError::MathExpression& e) {
  std::vector<std::string_view> chars = split_chars(e.expr);
  const std::size_t n = chars.size();
  std::size_t col = e.column == 0 ? 1 : e.column;
  std::string window;
  if (n <= 64) {
    window = e.expr;
  } else {
    // Keeps up to 32 characters before the marked column in a window of 64. For 100 characters and
    // column 50, start is 17 and end is 81, with an ellipsis on both sides.
    std::size_t start = std::min(col > 33 ? col - 33 : std::size_t{0}, n);
    std::size_t end = std::min(start + 64, n);
    if (col > 33) window += "…";
    for (std::size_t i = start; i < end; ++i) window += chars[i];
    if (start + 64 < n) window += "…";
    // Moves the column into the window, counting the leading ellipsis as one place: 50 - 17 + 1
    // gives 34.
    if (col > 33) col = col - start + 1;
  }
  std::size_t carets = e.width == 0 ? 1 : std::min<std::size_t>(e.width, 64);
  // The 6 is the length of the opening math(" in front of the expression, so column 1 puts the
  // first caret after six spaces.
  return "math(\"" + window + "\")\n" + std::string(col - 1 + 6, ' ') + std::string(carets, '^');
}

std::vector<DetailEntry> location_entries(const TraverserError& e) {
  std::vector<DetailEntry> out;
  std::vector<std::string> segments;
  for (const StepFailed* level : levels_of(e)) {
    // Segments are added before the frame check, so a level without a frame still contributes to
    // the labels of the levels inside it.
    for (std::string& s : level_segments(level->child_index, level->step_index)) segments.push_back(std::move(s));
    if (!level->frame) continue;
    const StepFrame& frame = *level->frame;
    std::string label = "at #" + text::join(segments, ".");
    // When the logical steps differ from the executed ones, both are shown, each with its own
    // marks. If they are equal, or no logical position is known, one entry is enough.
    if (frame.logical && !frame.logical->positions.empty() && frame.logical->steps != frame.steps) {
      out.push_back({label, render_marked(frame.logical->steps, frame.logical->positions)});
      out.push_back({"plan", render_marked(frame.steps, {frame.position})});
    } else {
      out.push_back({label, render_marked(frame.steps, {frame.position})});
    }
  }
  return out;
}

TraverserError& innermost_mut(TraverserError& e) {
  TraverserError* current = &e;
  while (true) {
    // Follows StepFailed and Spelled in any mixture, unlike levels_of, and stops at an error that
    // has no source to follow.
    if (auto* s = current->as<StepFailed>(); s && s->source) {
      current = s->source.get();
    } else if (auto* w = current->as<TraverserError::Spelled>(); w && w->source) {
      current = w->source.get();
    } else {
      return *current;
    }
  }
}
}  // namespace

std::string render_marked(const std::vector<std::string>& steps, const std::vector<std::size_t>& marks) {
  std::string query = text::join(steps, ".");
  if (marks.empty()) return query;
  auto marked = [&](std::size_t j) { return std::find(marks.begin(), marks.end(), j) != marks.end(); };
  std::string marker;
  std::size_t offset = 0;
  bool hit = false;
  for (std::size_t j = 0; j < steps.size(); ++j) {
    std::size_t len = char_count(steps[j]);
    if (marked(j)) {
      // Adjacent marked steps are joined by also marking the dot between them. For V(), out(),
      // id() with marks 0 and 1, the second start is 3 instead of 4, which gives nine unbroken
      // carets under "V().out()".
      std::size_t start = (j > 0 && marked(j - 1)) ? offset - 1 : offset;
      if (marker.size() < start) marker.append(start - marker.size(), ' ');
      if (marker.size() < offset + len) {
        marker.append(offset + len - marker.size(), '^');
        hit = true;
      }
    }
    offset += len + 1;
  }
  // Marks that all lie past the last step draw nothing, so the query is returned without a marker
  // line.
  if (!hit) return query;
  return query + "\n" + marker;
}

std::vector<DetailEntry> TraverserError::details() const {
  const TraverserError* e = this;
  // Unwraps without respelling; diagnostic_body respells the complete text instead.
  while (const auto* w = e->as<Spelled>()) {
    if (!w->source) return {};
    e = w->source.get();
  }
  if (const auto* v = e->as<ValueError>()) return v->error.details();
  if (const auto* m = e->as<MathExpression>()) return {DetailEntry{"equation", equation(*m)}};
  if (e->as<StepFailed>()) return location_entries(*e);
  return {};
}

std::string TraverserError::diagnostic_body() const {
  if (const auto* w = as<Spelled>()) {
    if (!w->source) return {};
    return spelling::respell(w->source->diagnostic_body(), w->spelling);
  }
  std::string out = "Error: " + message();
  push_details(out, details());
  const TraverserError& inner = innermost();
  // The innermost error gets its own section only when it is a different object, so an error
  // without context is not printed twice.
  if (&inner != this) {
    out += "\nCaused by: ";
    out += inner.message();
    push_details(out, inner.details());
  }
  push_causes(out, inner.source());
  return spelling::respell(out, spelling());
}

void TraverserError::respell(BoxedTraverserError& error, bool camel) {
  // An error already wrapped in Spelled is left alone, which prevents a second wrapper around the
  // first.
  if (!camel || !error || error->as<Spelled>()) return;
  TraverserError& inner = innermost_mut(*error);
  if (auto* denied = inner.as<PermissionDenied>()) {
    // A parenthesis tells a step text with arguments from a bare step name, and each form has its
    // own conversion.
    denied->step = denied->step.find('(') != std::string::npos ? spelling::respell(denied->step, Spelling::Camel)
                                                               : spelling::camel_name(denied->step);
  }
  if (auto* top = error->as<StepFailed>()) {
    for (StepFailed* level = top; level != nullptr;) {
      level->step_name = spelling::respell(level->step_name, Spelling::Camel);
      if (level->frame) {
        // Rewrites the stored texts themselves, so step_location and outermost_steps return
        // camelCase afterwards.
        for (std::string& s : level->frame->steps) s = spelling::respell(s, Spelling::Camel);
        if (level->frame->logical) {
          for (std::string& s : level->frame->logical->steps) s = spelling::respell(s, Spelling::Camel);
        }
      }
      level = level->source ? level->source->as<StepFailed>() : nullptr;
    }
    top->spelling = Spelling::Camel;
    return;
  }
  // The old box is moved into the wrapper before error is assigned, so ownership passes inwards
  // and the caller's box ends up holding the wrapper.
  error = std::make_unique<TraverserError>(Spelled{Spelling::Camel, std::move(error)});
}

std::optional<std::pair<std::string, std::vector<StepPathEntry>>> TraverserError::step_location() const {
  if (!as<StepFailed>()) return std::nullopt;
  std::vector<std::string> segments;
  std::vector<StepPathEntry> path;
  for (const StepFailed* level : levels_of(*this)) {
    if (!level->step_index) continue;
    // A child index counts only beneath an enclosing step. Step 2 followed by child 0, step 1
    // gives the locations "2" and "2.0.1", and the deepest one is returned as the overall
    // location.
    if (level->child_index && !segments.empty()) segments.push_back(std::to_string(*level->child_index));
    segments.push_back(std::to_string(*level->step_index));
    path.push_back({text::join(segments, "."), level->step_name});
  }
  if (path.empty()) return std::nullopt;
  // Copied before path is moved into the result below.
  std::string last = path.back().location;
  return std::make_pair(std::move(last), std::move(path));
}

std::optional<std::vector<std::string>> TraverserError::outermost_steps() const {
  for (const StepFailed* level : levels_of(*this)) {
    if (!level->frame) continue;
    // Prefers the logical steps, falling back to the frame's own; the first level with a frame
    // decides.
    if (level->frame->logical) return level->frame->logical->steps;
    return level->frame->steps;
  }
  return std::nullopt;
}

std::optional<std::string> TraverserError::failing_level_prefix() const {
  const StepFrame* frame = nullptr;
  std::size_t framed = 0;
  for (const StepFailed* level : levels_of(*this)) {
    if (!level->frame) continue;
    // Overwritten at each framed level, so the deepest one remains, while framed records how many
    // there were.
    frame = level->frame.get();
    ++framed;
  }
  if (frame == nullptr) return std::nullopt;
  std::vector<std::string> taken;
  if (frame->logical) {
    std::size_t n = frame->logical->positions.empty() ? 0 : frame->logical->positions.front();
    // Limits the position to the number of steps, so a position past the end takes them all
    // instead of reading beyond the vector.
    n = std::min(n, frame->logical->steps.size());
    taken.assign(frame->logical->steps.begin(), frame->logical->steps.begin() + static_cast<std::ptrdiff_t>(n));
  } else {
    std::size_t n = std::min(frame->position, frame->steps.size());
    taken.assign(frame->steps.begin(), frame->steps.begin() + static_cast<std::ptrdiff_t>(n));
  }
  // A single framed level is the query itself and starts with "g."; with more, the deepest is a
  // child traversal and starts with "__.". Steps V(), out() at position 1 give "g.V()" in the
  // first case.
  std::string head = framed == 1 ? "g." : "__.";
  return head + text::join(taken, ".");
}

}  // namespace marrowvine::error
