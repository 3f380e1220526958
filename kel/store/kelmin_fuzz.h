// A saved model typed as text (lines "ID,X,Y,LABEL", an empty number missing) read into a fresh run
// context as a whole model, and saved again when it reads: the harness of the reader's fuzz target
// and of its replay test.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kelminfuzz {

struct Row {
  double id, x, y;
  std::string label;
};

// Lines of text as rows; the header line and lines without three commas are skipped.
std::vector<Row> parse(const char *data, size_t size);
// Reads the rows as a whole model; 0 or the reader's code.  A model that reads is saved again to
// memory arrays, and a failed save is a fault (the harness traps).
int read_and_save(const std::vector<Row> &rows);

}  // namespace kelminfuzz
