// The parser's faults, reported in this reader's words.
#pragma once

#include <optional>
#include <string>

#include <libxml/xmlerror.h>

#include "io/graphml/input.hpp"

namespace marrowvine::io {

struct GmlErrors {
  bool seen = false;
  bool fatal = false;
  int code = 0;
  std::string message;
  std::string str1, str2;
  int int1 = 0;
  // The input around the parser's place when it found the fault: up to 4 KiB before it and after it.
  std::string before, after;
  // The parser's place in the input then, in bytes.
  std::optional<long> consumed;
};

void gml_on_error(void* context, xmlErrorPtr err);

// The parser's fault in the words this reader reports; its own words for the rest.
std::string gml_fault_text(const GmlErrors& e, const GmlInput& input, bool at_end);

}  // namespace marrowvine::io
