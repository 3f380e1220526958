// Schema files: the file beside a table that names its columns with their kinds, lengths and
// formats, read and checked, and written for an output table.
#include "host/hs_data_table_int.h"

namespace vekhost {

namespace {

// Splits a schema line into words; quoted words keep blanks and "" stands for ".
bool schema_words(const std::string &line, std::vector<std::string> *w) {
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    std::string word;
    // A quote opens a quoted word only at the start of a word: a"b stays one word with the quote
    // in it, while "a"b gives the two words a and b.
    if (line[i] == '"') {
      ++i;
      for (;;) {
        // The line ended inside the quotes; read_schema reports this with the line's number.
        if (i >= line.size()) return false;
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            word += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        word += line[i++];
      }
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') word += line[i++];
    }
    // An empty quoted word is kept as a word, so label "" still counts as a name and its value.
    w->push_back(word);
  }
  return true;
}

}  // namespace

namespace data_table {

// Writes text so that schema_words reads it back as one word. Control characters become blanks
// because a line feed would end the schema line; the cast keeps bytes from 128 up from counting as
// negative, and so as below 32, where char is signed.
std::string quoted(const std::string &s) {
  std::string r = "\"";
  for (char c : s) {
    if (c == '"') r += "\"\"";
    else if (static_cast<unsigned char>(c) < 32) r += ' ';
    else r += c;
  }
  return r + "\"";
}

// Only a missing schema file means "infer the types": one that cannot be read is an error.
bool read_schema(const std::string &folder, const std::string &path, Schema *s, std::string *error) {
  std::string data;
  bool missing = false;
  // A missing file returns true with present not set here, which tells the caller to infer the
  // types; any other failure returns false.
  if (!read_library_file(folder, path, &data, &missing, error)) return missing;
  s->present = true;
  size_t pos = 0;
  int line = 0;
  bool head = false;
  while (pos < data.size()) {
    size_t e = data.find('\n', pos);
    // A last line without a line feed is still read: pos then lies past the end and the loop
    // stops.
    if (e == std::string::npos) e = data.size();
    std::string text = data.substr(pos, e - pos);
    pos = e + 1;
    ++line;
    std::vector<std::string> w;
    std::string where = path + " line " + std::to_string(line);
    if (!schema_words(text, &w)) {
      *error = "Unterminated quoted text in the schema file " + where + ".";
      return false;
    }
    // Skipped lines were counted above, so the line numbers in messages match the file; blank
    // lines and # lines may also come before the head line.
    if (w.empty() || w[0][0] == '#') continue;
    if (!head) {
      if (w.size() != 2 || w[0] != "vek-schema" || w[1] != "1") {
        *error = "The schema file " + path + " does not begin with \"vek-schema 1\".";
        return false;
      }
      head = true;
      continue;
    }
    if (w[0] == "table") {
      for (size_t k = 1; k + 1 < w.size(); k += 2) {
        if (w[k] == "label") s->label = w[k + 1];
        else if (w[k] == "type") s->type = w[k + 1];
        else {
          *error = "Unknown table attribute \"" + w[k] + "\" in the schema file " + where + ".";
          return false;
        }
      }
      // The word "table" and whole pairs make an odd count: table label X type Y is 5 words, table
      // label only 2.
      if (w.size() % 2 == 0) {
        *error = "A table attribute has no value in the schema file " + where + ".";
        return false;
      }
      continue;
    }
    if (w[0] == "column" && w.size() >= 4) {
      DataSetColumn c;
      c.name = w[1];
      if (w[2] != "num" && w[2] != "char") {
        *error = "The type of column " + c.name + " must be num or char in the schema file " + where + ".";
        return false;
      }
      c.numeric = w[2] == "num";
      char *end = nullptr;
      long len = std::strtol(w[3].c_str(), &end, 10);
      // Digits must fill the whole word. A number too large for strtol comes back as the largest
      // long and fails the range check too.
      if (end == w[3].c_str() || *end != '\0' || len < 1 || len > 32767 || (c.numeric && len > 8)) {
        *error = "The length of column " + c.name + " is not valid in the schema file " + where + ".";
        return false;
      }
      // A numeric column may state 1 to 8, but its values are always doubles, so the length kept
      // is 8.
      c.length = c.numeric ? 8 : static_cast<int>(len);
      // Four fixed words and whole pairs make an even count: column x num 8 format F is 6 words.
      if (w.size() % 2 != 0) {
        *error = "A column attribute has no value in the schema file " + where + ".";
        return false;
      }
      for (size_t k = 4; k + 1 < w.size(); k += 2) {
        if (w[k] == "label") c.label = w[k + 1];
        else if (w[k] == "format") c.format = w[k + 1];
        else {
          *error = "Unknown column attribute \"" + w[k] + "\" in the schema file " + where + ".";
          return false;
        }
      }
      s->cols.push_back(c);
      continue;
    }
    *error = "The schema file " + where + " has a line that is not understood.";
    return false;
  }
  if (!head) {
    *error = "The schema file " + path + " is empty.";
    return false;
  }
  return true;
}

// Writes what read_schema accepts. The table's label and type are written even when empty, a
// column's only when it has them.
std::string schema_text(const Table *t) {
  std::string s = "vek-schema 1\n";
  s += "table label " + quoted(t->label) + " type " + quoted(t->type) + "\n";
  for (const TableColumn &c : t->cols) {
    s += "column " + quoted(c.name) + (c.numeric ? " num " : " char ") + std::to_string(c.length);
    if (!c.label.empty()) s += " label " + quoted(c.label);
    if (!c.format.empty()) s += " format " + quoted(c.format);
    s += "\n";
  }
  return s;
}

}  // namespace data_table

}  // namespace vekhost
