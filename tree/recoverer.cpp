#include "tree/recoverer.h"

namespace tree {

Recoverer::~Recoverer() = default;

void Recoverer::enterDirectory(const std::string&, const std::vector<std::string>&) {}

}  // namespace tree
