// A saved model typed as text (lines "ID,X,Y,LABEL", an empty number missing) read into a fresh run
// context as a whole model, saved again when it reads, and then imported by a procedure step that
// saves it and scores a small fixed table: the harness of the reader's fuzz target and of its
// replay test.
#pragma once

#include <cstddef>
#include <cstdint>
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

// What a step that imports the rows did: its exit status, the rows of the table it scored (-1
// when it wrote none) and whether the model it saved has rows.
struct Step {
  int status = -1;
  int64_t scored = -1;
  bool saved = false;
  std::string log;
  std::string table;  // the scored table as text
};
// The rows as a saved table in a scratch library, read by `PROC KEL INTREE=` with OUTTREE= and a
// SCORE statement on a fixed table of four observations that holds the variables of the test
// models.  A step that ends with status 0 must have saved the model and written its scored table
// (an observation that reaches no leaf has no row), one that fails must say why in the log:
// either breach is a fault (the harness traps).
Step import_and_score(const std::vector<Row> &rows);
// The fixed table's observations.
constexpr int64_t kScoredRows = 4;

}  // namespace kelminfuzz
