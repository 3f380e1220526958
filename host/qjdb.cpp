// PROC QJDB: describes a table once, as the entries of a metadata catalog that the tree library and
// the regression read (INFO, TARGET, CLASSES, LEVELS).
//
//   proc qjdb data=lib.table catalog=lib.catalog <out=lib.encoded>;
//      class names;    levels counted: formatted values, keys, raw values, frequencies
//      var names;      numeric inputs: minimum, maximum, count, sum
//      target names;   also described as class (character) or interval (numeric) when not listed
//      freq name;      each row counts this many times (truncated; 0 when missing, below 1 or too large)
//   run;
//
// Levels of a character variable are in ascending byte order of their keys (the formatted value,
// left aligned and upper-cased), a blank value being the missing level; those of a numeric
// variable in ascending order of their values, the missing level first.  The catalog is written
// only when the whole table was read and described; a failed step leaves the catalog as it was
// before, as far as the host's entry writes allow (each entry is replaced as a whole).  OUT= names
// the encoded table: every row of DATA=, each class variable as the place of its level in LEVELS
// (0 the first), the interval and frequency variables as they are; its member type is "QJDB".
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "host/hs_data.h"
#include "host/host.h"
#include "host/qjdb.h"
#include "kel/vars/kelqjdb.h"

namespace {

using vekhost::upper;
using vekhost::trim;

using vekhost::Channel;



void error(const std::string &text) { vekhost::write_line(Channel::Log, "ERROR: " + text); }

void pad(char *dst, size_t n, const std::string &v) {
  std::memset(dst, ' ', n);
  std::memcpy(dst, v.data(), std::min(n, v.size()));
}

std::vector<std::string> words(const std::string &s) {
  std::vector<std::string> out;
  size_t p = 0;
  while (p < s.size()) {
    while (p < s.size() && std::isspace(static_cast<unsigned char>(s[p]))) ++p;
    size_t q = p;
    while (q < s.size() && !std::isspace(static_cast<unsigned char>(s[q]))) ++q;
    if (q > p) out.push_back(s.substr(p, q - p));
    p = q;
  }
  return out;
}

struct Request {
  std::string data, catalog, out;
  std::vector<std::string> classes, vars, targets;
  std::string freq;
};

bool good_name(const std::string &w) {
  if (w.empty() || w.size() > 32 || std::isdigit(static_cast<unsigned char>(w[0]))) return false;
  for (char c : w)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// The step's text as statements: split at semicolons outside quoted strings, comments left out
// ("/* ... */" anywhere, and a statement that begins with "*"); false after an error when a comment
// or a quoted string does not end.
bool statements_of(const std::string &text, std::vector<std::string> *out) {
  std::string cur;
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      cur += c;
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const size_t end = text.find("*/", i + 2);
      if (end == std::string::npos) {
        error("PROC QJDB: a comment (\"/*\") does not end.");
        return false;
      }
      cur += ' ';
      i = end + 1;
      continue;
    }
    if (c == '\'' || c == '"') quote = c;
    if (c == ';') {
      out->push_back(cur);
      cur.clear();
      continue;
    }
    cur += c;
  }
  if (quote != 0) {
    error("PROC QJDB: a quoted string does not end.");
    return false;
  }
  out->push_back(cur);
  // A statement that begins with "*" is a comment (the PROC options never are).
  for (size_t k = 1; k < out->size(); ++k) {
    const std::string &t = (*out)[k];
    const size_t first = t.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && t[first] == '*') (*out)[k].clear();
  }
  return true;
}

// The step's statements: the PROC options up to the first semicolon, then CLASS, VAR, TARGET, FREQ.
bool parse(const std::string &text, Request *r) {
  std::vector<std::string> statements;
  if (!statements_of(text, &statements)) return false;
  // The options: name=value, blanks allowed around "=".
  std::string opts = statements.empty() ? "" : statements[0];
  std::string flat;
  for (size_t i = 0; i < opts.size(); ++i) {
    if (opts[i] == '=') {
      while (!flat.empty() && std::isspace(static_cast<unsigned char>(flat.back()))) flat.pop_back();
      flat += '=';
      while (i + 1 < opts.size() && std::isspace(static_cast<unsigned char>(opts[i + 1]))) ++i;
    } else {
      flat += opts[i];
    }
  }
  for (const std::string &w : words(flat)) {
    size_t eq = w.find('=');
    std::string key = upper(w.substr(0, eq));
    if (eq == std::string::npos || eq + 1 == w.size()) {
      error("PROC QJDB: the option " + key + " needs a value (" + key + "=name).");
      return false;
    }
    std::string value = w.substr(eq + 1);
    if (key == "DATA") r->data = value;
    else if (key == "CATALOG") r->catalog = value;
    else if (key == "OUT") r->out = value;
    else {
      error("PROC QJDB: unknown option " + key + "; the options are DATA=, OUT= and CATALOG=.");
      return false;
    }
  }
  for (size_t i = 1; i < statements.size(); ++i) {
    std::vector<std::string> w = words(statements[i]);
    if (w.empty()) continue;
    std::string kw = upper(w[0]);
    std::vector<std::string> names(w.begin() + 1, w.end());
    for (const std::string &n : names)
      if (!good_name(n)) {
        error("PROC QJDB: \"" + n + "\" in the " + kw + " statement is not a variable name.");
        return false;
      }
    if (kw == "CLASS") r->classes.insert(r->classes.end(), names.begin(), names.end());
    else if (kw == "VAR") r->vars.insert(r->vars.end(), names.begin(), names.end());
    else if (kw == "TARGET") r->targets.insert(r->targets.end(), names.begin(), names.end());
    else if (kw == "FREQ") {
      if (names.size() != 1 || !r->freq.empty()) {
        error("PROC QJDB: the FREQ statement names one variable, once.");
        return false;
      }
      r->freq = names[0];
    } else {
      error("PROC QJDB: statement " + kw + " is not known; the statements are CLASS, VAR, TARGET and FREQ.");
      return false;
    }
  }
  if (r->data.empty() || r->catalog.empty()) {
    error("PROC QJDB: DATA= and CATALOG= are both required.");
    return false;
  }
  return true;
}

struct Level {
  std::string formatted, key, raw;  // raw: the character value (character variables)
  double number = 0;                // raw value (numeric variables)
  bool missing = false;
  int32_t first = 0;                // place among the levels before they were ordered
  double frequency = 0;
};

struct ClassVar {
  int varnum = 0;
  const vekhost::DataSetColumn *col = nullptr;
  std::vector<Level> levels;
  std::vector<int32_t> rows;  // level of each row that counts (-1 for the others), in LEVELS order
  int32_t missing = QJ_NO_MISSING_LEVEL;
  int32_t formattedWidth = 1;
};

struct IntervalVar {
  int varnum = 0;
  const vekhost::DataSetColumn *col = nullptr;
  double min = 0, max = 0, count = 0, sum = 0;
};

// The format's name, width and decimals as written ("BEST12." -> BEST, 12, 0); blanks when none.
void split_format(const std::string &text, char name[32], int32_t *width, int32_t *decimals) {
  std::string n;
  size_t i = 0;
  while (i < text.size() && !std::isdigit(static_cast<unsigned char>(text[i])) && text[i] != '.') n += text[i++];
  if (!n.empty() && std::isdigit(static_cast<unsigned char>(n.back()))) n.pop_back();
  int w = 0, d = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) w = w * 10 + (text[i++] - '0');
  if (i < text.size() && text[i] == '.') ++i;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) d = d * 10 + (text[i++] - '0');
  pad(name, 32, upper(n));
  *width = w;
  *decimals = d;
}

// Counts the levels of one class variable over every row (a row of count 0 still makes its level).
void count_class(VekDataSet *ds, const std::vector<double> &weights, ClassVar *k) {
  std::map<std::string, size_t> by_key;
  int64_t n = vekhost::row_count(ds);
  k->rows.assign(static_cast<size_t>(n), -1);
  for (int64_t row = 0; row < n; ++row) {
    double w = weights[static_cast<size_t>(row)];
    Level lv;
    lv.first = static_cast<int32_t>(k->levels.size());
    size_t *slot = nullptr;
    if (k->col->numeric) {
      lv.number = vekhost::numeric_value(ds, row, k->varnum);
      lv.missing = std::isnan(lv.number);
      lv.formatted = lv.missing ? "." : trim(vekhost::formatted_value(ds, row, k->varnum));
    } else {
      lv.raw = vekhost::char_value(ds, row, k->varnum);
      lv.formatted = trim(vekhost::formatted_value(ds, row, k->varnum));
      lv.missing = trim(lv.raw).empty();
    }
    lv.key = upper(lv.formatted);
    // Values are grouped by their key; a missing number is one level whatever its kind, and a
    // numeric level keeps the smallest value that formats to it.
    std::string key = k->col->numeric && lv.missing ? std::string("\x01missing") : lv.key;
    auto it = by_key.find(key);
    if (it == by_key.end()) it = by_key.emplace(key, k->levels.size()).first, k->levels.push_back(lv);
    slot = &it->second;
    Level &into = k->levels[*slot];
    if (k->col->numeric && !lv.missing && lv.number < into.number) into.number = lv.number;
    into.frequency += w;
    k->rows[static_cast<size_t>(row)] = static_cast<int32_t>(*slot);
  }
  std::sort(k->levels.begin(), k->levels.end(), [&](const Level &a, const Level &b) {
    if (k->col->numeric) {
      if (a.missing != b.missing) return a.missing;
      return a.number < b.number;
    }
    return a.key < b.key;
  });
  std::vector<int32_t> place(k->levels.size());
  for (size_t j = 0; j < k->levels.size(); ++j) place[static_cast<size_t>(k->levels[j].first)] = static_cast<int32_t>(j);
  for (int32_t &r : k->rows)
    if (r >= 0) r = place[static_cast<size_t>(r)];
  for (size_t j = 0; j < k->levels.size(); ++j) {
    if (k->levels[j].missing) k->missing = static_cast<int32_t>(j);
    k->formattedWidth = std::max<int32_t>(k->formattedWidth, static_cast<int32_t>(k->levels[j].formatted.size()));
  }
}

void count_interval(VekDataSet *ds, const std::vector<double> &weights, IntervalVar *v) {
  int64_t n = vekhost::row_count(ds);
  bool any = false;
  for (int64_t row = 0; row < n; ++row) {
    double w = weights[static_cast<size_t>(row)];
    double x = vekhost::numeric_value(ds, row, v->varnum);
    if (std::isnan(x)) continue;
    if (!any || x < v->min) v->min = x;
    if (!any || x > v->max) v->max = x;
    any = true;
    v->count += w;
    v->sum += w * x;
  }
  if (!any) v->min = v->max = v->sum = dsup_missing();
}

// The encoded table: one row per row of DATA=, class variables as their level's place in
// LEVELS, interval variables and the frequency as they are; member type "QJDB".  Written but not
// yet put in place (the caller closes or abandons it); null after a message.
VekDataSet *write_encoded(VekDataSet *ds, const vekhost::DataSetName &name, const std::vector<ClassVar> &cv,
                          const std::vector<IntervalVar> &iv, int freq) {
  VekOpenRequest req;
  std::memset(&req, 0, sizeof req);
  pad(req.libref, 8, name.libref);
  req.member_length = static_cast<uint16_t>(name.member.size());
  pad(req.member, 32, name.member);
  req.mode = VEK_OPEN_OUTPUT;
  req.minus_one = -1;
  req.one = 1;
  req.buffer_size = 8192;
  req.flags504 = 0x80001;
  VekDataSet *out = nullptr;
  if (xoopen(&out, &req) != 0 || out == nullptr) return nullptr;
  char type[8];
  pad(type, 8, "QJDB");
  std::vector<int> columns;  // variable numbers in DATA=, in the order of the row
  for (const ClassVar &k : cv) columns.push_back(k.varnum);
  for (const IntervalVar &v : iv) columns.push_back(v.varnum);
  if (freq != 0) columns.push_back(freq);
  std::vector<double> row(columns.size());
  VekPutList *pl = nullptr;
  bool ok = xoinfo(out, VEK_INFO_SET_TYPE, type) == 0 &&
            xvputi(out, static_cast<int>(columns.size()), 0, &pl) == 0;
  for (size_t i = 0; ok && i < columns.size(); ++i) {
    const vekhost::DataSetColumn *col = vekhost::variable(ds, columns[i]);
    std::string n = upper(col->name);
    VekVarDesc d;
    xvnamei(&d);
    d.name = n.c_str();
    d.name_length = static_cast<int32_t>(n.size());
    d.type = 1;
    d.length = 8;
    d.label = col->label.c_str();
    d.label_length = static_cast<int32_t>(col->label.size());
    // A class variable's values are level places; the other columns keep their formats.
    std::string format = i < cv.size() ? std::string() : col->format;
    d.format = format.c_str();
    d.format_length = static_cast<int32_t>(format.size());
    ok = xvputd(pl, &d, 0, &row[i], 8) == 0;
  }
  ok = ok && xvpute(pl) == 0;
  VekReadRequest w;
  std::memset(&w, 0, sizeof w);
  w.data_set = out;
  const int64_t n = vekhost::row_count(ds);
  for (int64_t r = 0; ok && r < n; ++r) {
    for (size_t i = 0; i < columns.size(); ++i)
      row[i] = i < cv.size() ? cv[i].rows[static_cast<size_t>(r)] : vekhost::numeric_value(ds, r, columns[i]);
    ok = xyvput(pl, 0) == 0;
    if (ok) {
      int code = out->engine[VEK_ENGINE_WRITE](&w);
      ok = code == 0 || xofprc(&w, code, 4) == 0;
    }
  }
  if (!ok) {
    vekhost::abandon_data_set(out);
    return nullptr;
  }
  return out;
}

// The entries a step writes, as the catalog held them before it: their bytes, or absent; whether
// the catalog's folder existed.  A step that fails puts them back, so that no catalog is left with
// some entries of the new description and some of the old.
struct CatalogSnapshot {
  std::filesystem::path folder;
  bool folderExisted = false;
  struct Entry {
    std::filesystem::path path;
    bool existed = false, regular = true;
    std::string bytes;
  };
  std::vector<Entry> entries;
};

CatalogSnapshot snapshot(const std::string &library, const std::string &member) {
  CatalogSnapshot s;
  std::string m = member;
  for (char &ch : m) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  s.folder = std::filesystem::path(library) / (m + ".catalog");
  std::error_code ec;
  s.folderExisted = std::filesystem::is_directory(s.folder, ec);
  for (const char *name : {"info.qj_info", "target.qj_info", "classes.qj_class", "levels.qj_level"}) {
    CatalogSnapshot::Entry e;
    e.path = s.folder / name;
    const auto st = std::filesystem::symlink_status(e.path, ec);
    e.existed = !ec && std::filesystem::exists(st);
    e.regular = !e.existed || std::filesystem::is_regular_file(st);
    if (e.existed && e.regular) {
      std::ifstream in(e.path, std::ios::binary);
      e.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (!in.good() && !in.eof()) e.regular = false;  // unreadable: left alone
    }
    s.entries.push_back(e);
  }
  return s;
}

// Puts the snapshot's entries back (an entry the step made is removed), each written beside its
// place and renamed over it; a folder the step made goes with them when it is empty.
void restore(const CatalogSnapshot &s) {
  std::error_code ec;
  for (const CatalogSnapshot::Entry &e : s.entries) {
    if (!e.regular) continue;
    if (!e.existed) {
      if (std::filesystem::is_regular_file(std::filesystem::symlink_status(e.path, ec))) std::filesystem::remove(e.path, ec);
      continue;
    }
    const std::filesystem::path tmp = e.path.string() + ".restore";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out.write(e.bytes.data(), static_cast<std::streamsize>(e.bytes.size()));
      if (!out.good()) {
        std::filesystem::remove(tmp, ec);
        error("PROC QJDB: the catalog entry " + e.path.string() + " could not be put back as it was.");
        continue;
      }
    }
    std::filesystem::rename(tmp, e.path, ec);
    if (ec) {
      std::filesystem::remove(tmp, ec);
      error("PROC QJDB: the catalog entry " + e.path.string() + " could not be put back as it was.");
    }
  }
  if (!s.folderExisted) std::filesystem::remove(s.folder, ec);  // only when empty
}

// Finds a variable by name: its number, or 0 after an error naming the statement.
int lookup(VekDataSet *ds, const std::string &name, const std::string &what, const std::string &table) {
  int v = vekhost::find_variable(ds, name);
  if (v == 0) error("PROC QJDB: the " + what + " variable " + upper(name) + " is not in " + table + ".");
  return v;
}

// The whole step; 0 when the catalog was written.
int run(const Request &r) {
  vekhost::DataSetName data, cat;
  std::string why;
  if (!vekhost::parse_data_set_name(r.data, &data, &why)) {
    error("PROC QJDB: DATA=" + r.data + ": " + why);
    return 2;
  }
  if (!vekhost::parse_data_set_name(r.catalog, &cat, &why)) {
    error("PROC QJDB: CATALOG=" + r.catalog + ": " + why);
    return 2;
  }
  vekhost::DataSetName outName;
  if (!r.out.empty() && !vekhost::parse_data_set_name(r.out, &outName, &why)) {
    error("PROC QJDB: OUT=" + r.out + ": " + why);
    return 2;
  }
  if (!r.out.empty() && outName.libref == data.libref && outName.member == data.member) {
    error("PROC QJDB: OUT= names the DATA= table; the encoded table needs a name of its own.");
    return 2;
  }
  if (!vekhost::library_assigned(cat.libref)) {
    error("PROC QJDB: CATALOG=" + r.catalog + ": the library " + cat.libref + " is not assigned.");
    return 2;
  }
  int status = 0;
  VekDataSet *ds = vekhost::open_data_set(data, false, &why, &status);
  if (ds == nullptr) {
    error("PROC QJDB: DATA=" + r.data + ": " + why);
    return 2;
  }
  const std::string table = data.libref + "." + data.member;
  struct Closer {
    VekDataSet *ds;
    ~Closer() { vekhost::close_data_set(ds); }
  } closer{ds};

  std::vector<std::string> classes, vars;
  std::map<std::string, std::string> role;  // upper name -> statement
  auto take = [&](const std::vector<std::string> &names, const std::string &what, std::vector<std::string> *into) {
    for (const std::string &n0 : names) {
      std::string n = upper(n0);
      auto it = role.find(n);
      if (it != role.end()) {
        error("PROC QJDB: the variable " + n + " is named in both " + it->second + " and " + what + ".");
        return false;
      }
      role[n] = what;
      into->push_back(n);
    }
    return true;
  };
  if (!take(r.classes, "CLASS", &classes) || !take(r.vars, "VAR", &vars)) return 2;
  std::vector<std::string> targets;
  for (const std::string &n0 : r.targets) {
    std::string n = upper(n0);
    if (std::find(targets.begin(), targets.end(), n) != targets.end()) continue;
    int v = lookup(ds, n, "TARGET", table);
    if (v == 0) return 2;
    targets.push_back(n);
    if (role.count(n) != 0) continue;
    role[n] = "TARGET";
    (vekhost::variable(ds, v)->numeric ? vars : classes).push_back(n);
  }
  if (!r.freq.empty() && role.count(upper(r.freq)) != 0) {
    error("PROC QJDB: the FREQ variable " + upper(r.freq) + " is also named in " + role[upper(r.freq)] + ".");
    return 2;
  }

  std::vector<ClassVar> cv;
  for (const std::string &n : classes) {
    ClassVar k;
    if ((k.varnum = lookup(ds, n, "CLASS", table)) == 0) return 2;
    k.col = vekhost::variable(ds, k.varnum);
    cv.push_back(k);
  }
  std::vector<IntervalVar> iv;
  for (const std::string &n : vars) {
    IntervalVar v;
    if ((v.varnum = lookup(ds, n, "VAR", table)) == 0) return 2;
    v.col = vekhost::variable(ds, v.varnum);
    if (!v.col->numeric) {
      error("PROC QJDB: the VAR variable " + n + " is character; a VAR variable must be numeric (name it in CLASS).");
      return 2;
    }
    iv.push_back(v);
  }
  int64_t rows = vekhost::row_count(ds);
  std::vector<double> weights(static_cast<size_t>(rows), 1.0);
  int freq = 0;
  if (!r.freq.empty()) {
    if ((freq = lookup(ds, r.freq, "FREQ", table)) == 0) return 2;
    if (!vekhost::variable(ds, freq)->numeric) {
      error("PROC QJDB: the FREQ variable " + upper(r.freq) + " is character; it must be numeric.");
      return 2;
    }
    // The frequency count of a row: its FREQ value truncated to an integer, 0 when that is missing,
    // below 1 or above 2147483647.
    for (int64_t row = 0; row < rows; ++row) {
      double f = vekhost::numeric_value(ds, row, freq);
      weights[static_cast<size_t>(row)] = std::isnan(f) || f < 1 || f > 2147483647.0 ? 0 : std::trunc(f);
    }
  }
  const double observations = static_cast<double>(rows);
  for (ClassVar &k : cv) count_class(ds, weights, &k);
  for (IntervalVar &v : iv) count_interval(ds, weights, &v);
  for (const ClassVar &k : cv)
    if (k.levels.empty()) {
      error("PROC QJDB: the CLASS variable " + upper(k.col->name) + " has no values in " + table + ".");
      return 2;
    }

  // The catalog contents as the writer takes them.
  CatalogContents c;
  std::memset(&c, 0, sizeof c);
  QjHeader &h = c.header;
  h.classCount = static_cast<int32_t>(cv.size());
  h.intervalCount = static_cast<int32_t>(iv.size());
  h.targetCount = static_cast<int32_t>(targets.size());
  pad(h.catalogLibref, 8, cat.libref);
  h.catalogNameLength = static_cast<int16_t>(cat.member.size());
  pad(h.catalogName, 32, cat.member);
  pad(h.dataALibref, 8, data.libref);
  h.dataANameLength = static_cast<int16_t>(data.member.size());
  pad(h.dataAName, 32, data.member);
  pad(h.dataBLibref, 8, r.out.empty() ? "" : outName.libref);
  h.dataBNameLength = static_cast<int16_t>(r.out.empty() ? 0 : outName.member.size());
  pad(h.dataBName, 32, r.out.empty() ? "" : outName.member);
  h.observations = observations;
  h.hasFrequency = freq != 0;
  pad(h.frequencyName, 32, freq != 0 ? upper(r.freq) : "");
  pad(h.weightName, 32, "");

  std::vector<char> classNames(32 * cv.size()), intervalNames(32 * iv.size()), targetNames(32 * targets.size());
  std::vector<int32_t> classInts(cv.size(), 0);
  std::vector<uint8_t> usage(targets.size() * (cv.size() + iv.size()), 0);
  for (size_t i = 0; i < cv.size(); ++i) pad(&classNames[32 * i], 32, upper(cv[i].col->name));
  for (size_t i = 0; i < iv.size(); ++i) pad(&intervalNames[32 * i], 32, upper(iv[i].col->name));
  for (size_t i = 0; i < targets.size(); ++i) pad(&targetNames[32 * i], 32, targets[i]);
  c.classNames = classNames.data();
  c.classInts = classInts.data();
  c.intervalNames = intervalNames.data();
  c.targetNames = targetNames.data();
  c.targetUsage = usage.data();

  std::vector<QjIntervalRecord> irecs(iv.size());
  for (size_t i = 0; i < iv.size(); ++i) {
    QjIntervalRecord &rec = irecs[i];
    std::memset(&rec, 0, sizeof rec);
    pad(rec.name, 32, upper(iv[i].col->name));
    split_format(iv[i].col->format, rec.formatName, &rec.width, &rec.decimals);
    pad(rec.label, 256, iv[i].col->label);
    rec.minimum = iv[i].min;
    rec.maximum = iv[i].max;
    rec.count = iv[i].count;
    rec.sum = iv[i].sum;
  }
  c.intervals = irecs.data();

  struct Arrays {
    std::vector<int32_t> order, codes;
    std::vector<double> values;
    std::vector<char> formatted, keys, raw;
  };
  std::vector<Arrays> arrays(cv.size());
  std::vector<QjClass> krecs(cv.size());
  for (size_t i = 0; i < cv.size(); ++i) {
    const ClassVar &k = cv[i];
    Arrays &a = arrays[i];
    QjClass &q = krecs[i];
    std::memset(&q, 0, sizeof q);
    QjClassRecord &rec = q.rec;
    const size_t L = k.levels.size();
    const int32_t fw = k.formattedWidth;
    const int32_t rw = k.col->numeric ? 8 : std::max(1, k.col->length);
    pad(rec.name, 32, upper(k.col->name));
    rec.kind = k.col->numeric ? 1 : 2;
    rec.order = 1;
    rec.levels = static_cast<int32_t>(L);
    rec.formattedWidth = fw;
    rec.rawWidth = rw;
    rec.keyWidth = fw;
    int32_t width = 0;
    split_format(k.col->format, rec.formatName, &width, &rec.decimals);
    rec.missingIndex = k.missing;
    pad(rec.label, 256, k.col->label);
    a.formatted.assign(L * static_cast<size_t>(fw), ' ');
    a.keys.assign(L * static_cast<size_t>(fw), ' ');
    a.raw.assign(L * static_cast<size_t>(rw), ' ');
    for (size_t j = 0; j < L; ++j) {
      const Level &lv = k.levels[j];
      a.order.push_back(static_cast<int32_t>(j));
      a.codes.push_back(static_cast<int32_t>(j));
      a.values.push_back(lv.frequency);
      pad(&a.formatted[j * static_cast<size_t>(fw)], static_cast<size_t>(fw), lv.formatted);
      pad(&a.keys[j * static_cast<size_t>(fw)], static_cast<size_t>(fw), lv.key);
      if (k.col->numeric) {
        double x = lv.missing ? dsup_missing() : lv.number;
        std::memcpy(&a.raw[j * 8], &x, 8);
      } else {
        pad(&a.raw[j * static_cast<size_t>(rw)], static_cast<size_t>(rw), lv.raw);
      }
    }
    q.order = a.order.data();
    q.codes = a.codes.data();
    q.values = a.values.data();
    q.formatted = a.formatted.data();
    q.keys = a.keys.data();
    q.raw = a.raw.data();
  }
  c.classes = krecs.data();

  // What the catalog holds now: put back when the step fails after it began to write.
  CatalogSnapshot before = snapshot(vekhost::library_folder(cat.libref), cat.member);
  // The encoded table is written first and put in place only after the catalog.
  VekDataSet *out = nullptr;
  if (!r.out.empty()) {
    out = write_encoded(ds, outName, cv, iv, freq);
    if (out == nullptr) {
      error("PROC QJDB: the encoded table " + outName.libref + "." + outName.member + " could not be written.");
      return 2;
    }
  }
  int rc = metaout(&c);
  if (rc == 0) rc = metaot2(&c);
  if (rc != 0) {
    if (c.library != nullptr) xlclose(c.library, 0);
    if (out != nullptr) vekhost::abandon_data_set(out);
    restore(before);
    error("PROC QJDB: the catalog " + cat.libref + "." + cat.member + " could not be written; it is left as it was.");
    return 2;
  }
  if (out != nullptr) xomsg(out);
  if (out != nullptr && vekhost::close_data_set(out) != 0) {
    restore(before);
    error("PROC QJDB: the encoded table " + outName.libref + "." + outName.member +
          " could not be put in place; the catalog is left as it was.");
    return 2;
  }
  vekhost::write_line(Channel::Log, "NOTE: The catalog " + cat.libref + "." + cat.member + " describes " + table +
                                        ": " + std::to_string(cv.size()) + " class and " + std::to_string(iv.size()) +
                                        " interval variables, " + std::to_string(targets.size()) +
                                        (targets.size() == 1 ? " target." : " targets."));
  return 0;
}

}  // namespace

namespace {
int step() {
  Request r;
  return parse(vekhost::step_source().text, &r) ? run(r) : 2;
}
}  // namespace

int vekqjdb() {
  // xexit does not return: everything of the step is released before it.
  int rc = step();
  xexit(rc, 0);
  return rc;
}

void install_qjdb() {
  v_global_gcb_anchor = vekhost::gcb();
  vekhost::register_procedure("vekqjdb", &vekqjdb);
}
