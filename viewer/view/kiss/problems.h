// The list of problems a doll collects, kept to a length a status line and
// a person can take in, however bad the files are.
#pragma once

#include <string>
#include <vector>

#include "kiss/formats.h"

namespace kiss {

// Adds a problem; past the limit only the last entry counts how many more there were.
void note_problem(std::vector<std::string>& problems, std::string text);

}  // namespace kiss
