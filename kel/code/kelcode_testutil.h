// Test support of the score code: programs run in process, and score code translated to C by
// PROC MOCODE, compiled with gcc and run on rows, giving each row's outputs by name.
#pragma once

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/program.h"
#include "dsup/vekparse.h"
#include "kel/kel.h"
#include "subs/zcod.h"

namespace kelcodetest {

namespace fs = std::filesystem;

// The rows to score: text fields by input name ("" missing).
using Row = std::map<std::string, std::string>;

// Blanks only are cut, at both ends, so a tab stays; "  age " becomes "AGE" and an all-blank text
// becomes "". Both sides of a name comparison go through this, which makes the match ignore case
// and padding.
inline std::string upper_trim(std::string s) {
  size_t b = s.find_first_not_of(' ');
  // substr would throw at npos, so a text without any other character is handled apart.
  s = b == std::string::npos ? "" : s.substr(b);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

struct RunResult {
  int status = -1;
  std::string log;
};

// The procedure is registered just for this run and set back to nullptr afterwards. The captured
// log is cleared before the run, so that the result holds this program's messages alone, and again
// after it has been copied.
inline RunResult run(const std::string &program) {
  vekhost::register_procedure("vekkel", &vekkel);
  vekhost::clear_captured();
  vekhost::ProgramResult pr = vekhost::run_program(program, "code.vek");
  RunResult r{pr.last_status, vekhost::captured_log()};
  vekhost::clear_captured();
  vekhost::register_procedure("vekkel", nullptr);
  return r;
}

// A file that cannot be opened gives "", so callers that quote it in an error message need no
// check of their own.
inline std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Translates the code to C, compiles it with a driver, scores the rows; one map of outputs per row.
inline std::vector<std::map<std::string, std::string>> compiled_scores(const fs::path &dir, const std::vector<std::string> &inputs,
                                                                const std::vector<Row> &rows, std::string *why) {
  // One input name per line. The caller must have put the score code into s.txt in dir beforehand,
  // as it is not written here.
  std::string invars;
  for (const std::string &n : inputs) invars += n + "\n";
  // The unnamed stream closes at the end of the statement, so the file is complete before the
  // program reads it.
  std::ofstream(dir / "invars.txt") << invars;
  std::string prog = "filename invars '" + (dir / "invars.txt").string() + "';\nfilename inscore '" +
                     (dir / "s.txt").string() + "';\nfilename cscore '" + (dir / "score.c").string() +
                     "';\nproc mocode ccode; run;\n";
  RunResult m = run(prog);
  if (m.status != 0) {
    *why = "MOCODE: " + m.log;
    // Failure is an empty result with the reason in *why, which is left untouched on success; with
    // no rows the result is empty too.
    return {};
  }
  const std::string c = slurp(dir / "score.c");
  // The vectors of the translation: "#define csNAME indata[k].data.fnum" and the like.
  std::vector<std::pair<std::string, std::string>> ins, outs;  // name, access
  std::stringstream cs(c);
  for (std::string l; std::getline(cs, l);) {
    // A line "#define csAGE indata[0].data.fnum" gives the name "AGE" and the access
    // "indata[0].data.fnum". The driver numbers the vectors by position in these lists, which
    // therefore relies on the defines coming in index order.
    if (l.rfind("#define cs", 0) != 0) continue;
    std::stringstream ls(l);
    std::string def, name, where;
    ls >> def >> name >> where;
    if (where.rfind("indata", 0) == 0) ins.push_back({name.substr(2), where});
    else if (where.rfind("outdata", 0) == 0) outs.push_back({name.substr(2), where});
  }
  // The driver reads one row per line and cuts it in place at each '|', up to 64 fields. Searching
  // with strchr keeps empty fields, which stand for missing values; a row's text must not itself
  // contain '|' or a line break.
  std::string d = "#include <stdio.h>\n#include <stdlib.h>\n#include <string.h>\n#include <math.h>\n"
                  "#include \"cscore.h\"\n#include \"csparm.h\"\nvoid score(PARM *indata, PARM *outdata);\n"
                  "int main(void) {\n  char line[4096];\n  while (fgets(line, sizeof line, stdin)) {\n"
                  "    line[strcspn(line, \"\\n\")] = 0;\n    char *f[64]; char *q = line; int nf = 0;\n"
                  "    while (nf < 64) { f[nf++] = q; q = strchr(q, '|'); if (!q) break; *q++ = 0; }\n";
  // The extra element keeps the arrays from having length zero when the code has no inputs or no
  // outputs.
  d += "    PARM indata[" + std::to_string(ins.size() + 1) + "], outdata[" + std::to_string(outs.size() + 1) + "];\n";
  d += "    char str_in[" + std::to_string(ins.size() + 1) + "][300]; char str_out[" + std::to_string(outs.size() + 1) +
       "][300];\n";
  for (size_t k = 0; k < ins.size(); ++k) {
    const bool str = ins[k].second.find(".str") != std::string::npos;
    if (str) {
      // strncpy adds no terminator to a text of 299 characters or more, so the last byte is set
      // explicitly.
      d += "    strncpy(str_in[" + std::to_string(k) + "], f[" + std::to_string(k) + "], 299); str_in[" +
           std::to_string(k) + "][299] = 0; indata[" + std::to_string(k) + "].data.str = str_in[" +
           std::to_string(k) + "];\n";
    } else {
      // An empty field has to be tested first, since atof would turn it into 0 and not a missing
      // value.
      d += "    indata[" + std::to_string(k) + "].data.fnum = *f[" + std::to_string(k) + "] ? atof(f[" +
           std::to_string(k) + "]) : MISSING;\n";
    }
  }
  // Each output is preset for every row, so one that the score code leaves unset prints as empty
  // or "." and not as leftover memory.
  for (size_t k = 0; k < outs.size(); ++k) {
    const bool str = outs[k].second.find(".str") != std::string::npos;
    d += str ? "    str_out[" + std::to_string(k) + "][0] = 0; outdata[" + std::to_string(k) + "].data.str = str_out[" +
                   std::to_string(k) + "];\n"
             : "    outdata[" + std::to_string(k) + "].data.fnum = MISSING;\n";
  }
  d += "    score(indata, outdata);\n";
  for (size_t k = 0; k < outs.size(); ++k) {
    const bool str = outs[k].second.find(".str") != std::string::npos;
    // 17 significant digits let a double read back exactly, so callers can compare without loss
    // from the printing.
    d += str ? "    printf(\"" + outs[k].first + "=%s|\", str_out[" + std::to_string(k) + "]);\n"
             : "    if (isnan(outdata[" + std::to_string(k) + "].data.fnum)) printf(\"" + outs[k].first +
                   "=.|\"); else printf(\"" + outs[k].first + "=%.17g|\", outdata[" + std::to_string(k) +
                   "].data.fnum);\n";
  }
  d += "    printf(\"\\n\");\n  }\n  return 0;\n}\n";
  std::ofstream(dir / "main.c") << d;
  const std::string rt = std::string(VEK_SOURCE_DIR) + "/mocod/runtime";
  const std::string cmd = "gcc -std=c99 -O1 -I " + rt + " -o " + (dir / "score").string() + " " +
                          (dir / "score.c").string() + " " + (dir / "main.c").string() + " " + rt +
                          "/cscore.c -lm 2> " + (dir / "cc.txt").string();
  if (std::system(cmd.c_str()) != 0) {
    *why = "gcc: " + slurp(dir / "cc.txt").substr(0, 3000);
    return {};
  }
  // The rows in the order of the translation's input vector.
  std::string rows_text;
  // Values are looked up by name and written in the vector's order: with inputs SEX, AGE the row
  // {age: 40, sex: F} becomes "F|40". An input the row does not name stays empty and is scored as
  // missing.
  for (const Row &r : rows) {
    for (size_t k = 0; k < ins.size(); ++k) {
      std::string v;
      for (const auto &[name, text] : r)
        if (upper_trim(name) == upper_trim(ins[k].first)) v = text;
      rows_text += (k ? "|" : "") + v;
    }
    rows_text += "\n";
  }
  std::ofstream(dir / "rows.txt") << rows_text;
  const std::string run_cmd = (dir / "score").string() + " < " + (dir / "rows.txt").string() + " > " +
                              (dir / "out.txt").string();
  if (std::system(run_cmd.c_str()) != 0) {
    *why = "the compiled code failed";
    return {};
  }
  std::vector<std::map<std::string, std::string>> out;
  std::stringstream os(slurp(dir / "out.txt"));
  for (std::string l; std::getline(os, l);) {
    std::map<std::string, std::string> m;
    std::stringstream ls(l);
    // "P_A=0.25|I_Y=B|" gives P_A and I_Y; the closing '|' adds no empty entry. The cut is at the
    // first '=', so a value may contain that character.
    for (std::string f; std::getline(ls, f, '|');) {
      size_t eq = f.find('=');
      if (eq != std::string::npos) m[upper_trim(f.substr(0, eq))] = f.substr(eq + 1);
    }
    // Added even when the line held no outputs, so that result i still belongs to row i.
    out.push_back(m);
  }
  return out;
}

// What the independent TreeModel evaluator (tools/refdata/pmml_tree_eval.py) gives for a row: the
// id of the node the row stops at, its score, and the confidences by level text.
struct PmmlScore {
  // Both are kept as the evaluator printed them, so a numeric score must be converted before it is
  // compared as a number.
  std::string node, score;
  std::map<std::string, double> confidence;
};

// Scores the rows with the evaluator; one result per row, none when the evaluator fails.
inline std::vector<PmmlScore> pmml_scores(const fs::path &doc, const std::vector<std::string> &fields,
                                          const std::vector<Row> &rows, std::string *why) {
  // The work files go beside the document, so a second call for a document in the same directory
  // overwrites them.
  const fs::path dir = doc.parent_path();
  // An embedded quote is doubled as CSV requires: a"b is written "a""b".
  auto quoted = [](const std::string &t) {
    std::string q = "\"";
    for (char c : t) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
  };
  std::string csv;
  for (size_t k = 0; k < fields.size(); ++k) csv += (k ? "," : "") + quoted(fields[k]);
  csv += "\n";
  for (const Row &r : rows) {
    for (size_t k = 0; k < fields.size(); ++k) {
      // Here the name must match exactly, case included, unlike the lookup in compiled_scores; a
      // field that is not found is written as an empty text.
      auto at = r.find(fields[k]);
      csv += (k ? "," : "") + quoted(at == r.end() ? "" : at->second);
    }
    csv += "\n";
  }
  std::ofstream(dir / "pmml_rows.csv") << csv;
  // Error output goes to the same file as the results, so that the failure message below can show
  // it.
  const std::string cmd = "python3 " + std::string(VEK_SOURCE_DIR) + "/tools/refdata/pmml_tree_eval.py '" +
                          doc.string() + "' '" + (dir / "pmml_rows.csv").string() + "' > '" +
                          (dir / "pmml_out.txt").string() + "' 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    *why = "the evaluator: " + slurp(dir / "pmml_out.txt").substr(0, 3000);
    return {};
  }
  std::vector<PmmlScore> out;
  std::stringstream os(slurp(dir / "pmml_out.txt"));
  for (std::string l; std::getline(os, l);) {
    PmmlScore s;
    std::stringstream ls(l);
    // A line such as "4 A A=0.75 B=0.25" gives node 4, score A and two confidences.
    ls >> s.node >> s.score;
    for (std::string f; ls >> f;) {
      // The last '=' separates the number, so a level text may contain '=' itself.
      const size_t eq = f.rfind('=');
      if (eq != std::string::npos) s.confidence[upper_trim(f.substr(0, eq))] = std::atof(f.c_str() + eq + 1);
    }
    out.push_back(s);
  }
  return out;
}

// A CODE statement that names a file.
struct CodeStatement {
  // The record points into this object's own slots and path. Use it in place and keep it alive as
  // long as the record is in use: a copy's record would still point into the object it was copied
  // from.
  VekStmtRecord rec{};
  std::vector<unsigned char> slots = std::vector<unsigned char>(VEK_SLOT_SIZE * 20, 0);
  std::string path;
  explicit CodeStatement(const std::string &p) : path(p) {
    // The keyword is padded with blanks to 8 bytes and has no terminator.
    std::memcpy(rec.keyword, "CODE    ", 8);
    rec.slots = slots.data();
    // Must agree with the 20 slots allocated above.
    rec.slot_count = 20;
    VekSlot *f = vek_slot(&rec, ZCOD_SLOT_FILE);
    f->kind = VEK_SLOT_TEXT;
    f->form = VEK_FORM_PATH;
    f->value.length = static_cast<int32_t>(path.size());
    // Points at the member and not at the argument, which may be a temporary that is gone after
    // construction.
    f->ptr = path.data();
  }
};

}  // namespace kelcodetest
