// InternalFault: thrown only when one of our own invariants breaks; the Python
// boundary turns it into the module's internal-fault exception.
#pragma once

#include <stdexcept>
#include <string>

namespace marrowvine {

class InternalFault : public std::logic_error {
public:
    explicit InternalFault(const std::string& what) : std::logic_error(what) {}
    explicit InternalFault(const char* what) : std::logic_error(what) {}
};

}  // namespace marrowvine
