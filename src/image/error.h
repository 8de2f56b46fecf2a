#pragma once
// The one exception type of the engine: what failed, on which file, why, in words a user
// understands. Readers and writers throw it; the run catches it per row.

#include <stdexcept>
#include <string>

namespace pelmora {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace pelmora
