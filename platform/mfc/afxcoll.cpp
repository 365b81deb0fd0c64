// Failures of the collections: clear exceptions in place of the original's
// assertions.
#include "afx/afxcoll.h"

#include <stdexcept>
#include <string>

namespace vlx::afx {

void ThrowIndexOutOfRange(const char* collection, INT_PTR index, INT_PTR size) {
  throw std::out_of_range(std::string(collection) + ": index " + std::to_string(index) + " outside " +
                          std::to_string(size) + " elements");
}

void ThrowBadPosition(const char* operation) {
  throw std::invalid_argument(std::string(operation) + ": the position names no element of this list");
}

}  // namespace vlx::afx
