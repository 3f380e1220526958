// The batch procedure's statement language through the host parser: the raw statement records.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>

#include "host/hs_parse.h"
#include "kel/frame/kelgrm.h"

namespace {

using vekhost::ParseVariable;

// What the parser sees as an opened table. The address of this struct travels as a VekDataSet
// pointer and is cast back in the other operations and in table(). Mode 1 is reading and mode 2 is
// writing.
struct FakeTable {
  std::string name;
  int mode = 1;
  bool open = true;
  std::vector<ParseVariable> vars;
};

// Owns the tables opened during a test. The unique_ptr keeps each address fixed while the vector
// grows, which the raw pointers held in the records depend on. SetUp empties it, so tables of
// several parses in one test add up.
std::vector<std::unique_ptr<FakeTable>> g_tables;

// The order is part of the tests: slots carry 1-based positions in this list, so y is 9, "my var"
// is 10 and w is 11. The flag is true for a numeric variable. Inserting a variable anywhere but at
// the end shifts the expected numbers.
std::vector<ParseVariable> train_vars() {
  return {{"a", true},  {"b", false}, {"c", true},  {"x1", true}, {"x2", true}, {"x3", false},
          {"x4", true}, {"x5", true}, {"y", false}, {"my var", true}, {"w", true}, {"d", true},
          {"xa", false}};
}

// Runs real statement text through kelg and xsparse with the table operations replaced by
// in-memory ones. A test calls parse(), then looks at the records with rec() and the readers below
// the class.
class KelGrammar : public ::testing::Test {
 protected:
  void SetUp() override {
    vekhost::step_begin();
    g_tables.clear();
    vekhost::ParseTableOps ops;
    ops.open = [](const std::string &name, const std::string &options, int mode, std::string *error) -> VekDataSet * {
      std::string u = name;
      for (char &c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // Table options of any kind are refused, which gives the error tests an open failure with a
      // known text.
      if (!options.empty()) {
        *error = "no options here.";
        return nullptr;
      }
      auto t = std::make_unique<FakeTable>();
      t->name = u;
      t->mode = mode;
      // Names are checked for reading only. A table opened for writing may have any name and
      // starts without variables, so output options need no setup.
      if (mode == 1) {
        if (u == "TRAIN" || u == "WORK.TRAIN" || u == "VAL") t->vars = train_vars();
        else if (u == "DEC") t->vars = {{"y", false}, {"d1", true}, {"d2", true}, {"d3", true}, {"p", true}, {"op", true}};
        else if (u == "TREEIN" || u == "BROKEN") t->vars = {};
        else {
          *error = "the table " + u + " does not exist.";
          return nullptr;
        }
      }
      // Stored before the pointer is handed out, so ownership never lies with the parser; a table
      // that failed above is not recorded at all.
      g_tables.push_back(std::move(t));
      return reinterpret_cast<VekDataSet *>(g_tables.back().get());
    };
    // Closing clears a mark and keeps the object, so open_tables() can still count what was left
    // open and records can still be read.
    ops.close = [](VekDataSet *ds) { reinterpret_cast<FakeTable *>(ds)->open = false; };
    ops.variables = [](VekDataSet *ds, std::vector<ParseVariable> *out, std::string *error) {
      // BROKEN opens without trouble and fails only when its columns are asked for. The error
      // therefore shows up at the INPUT statement and not at DATA=.
      if (reinterpret_cast<FakeTable *>(ds)->name == "BROKEN") {
        *error = "its columns cannot be read.";
        return false;
      }
      *out = reinterpret_cast<FakeTable *>(ds)->vars;
      return true;
    };
    // The name that a SCORE statement without OUT= ends up with.
    ops.default_name = [] { return std::string("WORK.DATA1"); };
    vekhost::set_parse_table_ops(ops);
    vekhost::clear_captured();
    xinit();
  }
  void TearDown() override {
    vekhost::reset_parse_table_ops();
    vekhost::step_begin();
  }

  int parse(const std::string &text, int passthrough = 0) {
    vekhost::StepSource &s = vekhost::step_source();
    s.proc = "KEL";
    s.text = text;
    s.file = "prog.vek";
    s.line = 3;
    s.column = 9;
    KelStatementGrammar *g = kelg();
    status = xsparse(g, passthrough);
    // xsparse returns only a status. The record chain and the stored status are read from the
    // parse control, and both are fetched on failure too, so the error tests can check that no
    // chain is left.
    unsigned char *pc = dsup_parse_control();
    std::memcpy(&first, pc + VEK_PC_FIRST_RECORD, sizeof first);
    std::memcpy(&pc_status, pc + VEK_PC_STATUS, 2);
    return status;
  }
  // The n-th record (0-based).
  VekStmtRecord *rec(int n) {
    // Walks the chain and gives null past its end, which lets a test prove the number of records,
    // as rec(4) being null does for four records.
    VekStmtRecord *r = first;
    while (r != nullptr && n-- > 0) r = r->next;
    return r;
  }
  // Counts over all parses since SetUp, not only the last one. A test that parses successfully
  // twice sees the tables of both.
  int open_tables() {
    int n = 0;
    for (auto &t : g_tables) n += t->open;
    return n;
  }

  int status = -1;
  int16_t pc_status = -1;
  VekStmtRecord *first = nullptr;
};

// The slots that hold a value. It starts at 1 because the beginning of the slot area carries the
// head word. Comparing the whole set also catches an option that writes a slot it should leave
// alone.
std::set<int> given(const VekStmtRecord *r) {
  std::set<int> s;
  for (int k = 1; k < r->slot_count; ++k)
    if (vek_slot(r, k)->kind != VEK_SLOT_ABSENT) s.insert(k);
  return s;
}
// The numbers of all flags that are set, over the full width of the flag bytes, so a stray flag
// fails a comparison just as a missing one does.
std::set<int> flags(const VekStmtRecord *r) {
  std::set<int> s;
  for (int k = 0; k < 8 * VEK_FLAG_BYTES; ++k)
    if (vek_flag(r, k)) s.insert(k);
  return s;
}
// The kind is checked with EXPECT, so a mismatch is reported with its slot number and the test
// goes on.
double num(const VekStmtRecord *r, int k) {
  const VekSlot *s = vek_slot(r, k);
  EXPECT_EQ(s->kind, VEK_SLOT_NUMBER) << "slot " << k;
  return s->value.number;
}
// Copies an integer list, with the count taken from the slot's value and the elements from its
// pointer. Variable lists, node lists and the cost item codes are stored this way.
std::vector<int> ints(const VekStmtRecord *r, int k) {
  const VekSlot *s = vek_slot(r, k);
  EXPECT_EQ(s->kind, VEK_SLOT_INTLIST) << "slot " << k;
  const auto *e = static_cast<const int32_t *>(s->ptr);
  return std::vector<int>(e, e + s->value.count);
}
std::vector<double> nums(const VekStmtRecord *r, int k) {
  const VekSlot *s = vek_slot(r, k);
  EXPECT_EQ(s->kind, VEK_SLOT_NUMLIST) << "slot " << k;
  const auto *e = static_cast<const double *>(s->ptr);
  return std::vector<double>(e, e + s->value.count);
}
// Each name comes back as a pointer and a length, and the string is built from both, so a name
// with a blank such as "b c" stays in one piece.
std::vector<std::string> names(const VekStmtRecord *r, int k) {
  const VekSlot *s = vek_slot(r, k);
  std::vector<std::string> out;
  for (int i = 0; i < s->value.count; ++i) {
    const char *t;
    int len;
    EXPECT_EQ(zgetnmr(s->ptr, i, &t, &len), 0);
    out.emplace_back(t, static_cast<size_t>(len));
  }
  return out;
}
// Reads up to the terminating null and leaves the kind unchecked, since it serves both name slots
// and text slots. The callers check the kind where it matters.
std::string text(const VekStmtRecord *r, int k) {
  const VekSlot *s = vek_slot(r, k);
  return std::string(static_cast<const char *>(s->ptr));
}
// The cast back holds only because the open operation in SetUp returned a FakeTable address.
FakeTable *table(const VekStmtRecord *r, int k) {
  const VekSlot *s = vek_slot(r, k);
  EXPECT_EQ(s->kind, VEK_SLOT_TABLE) << "slot " << k;
  return reinterpret_cast<FakeTable *>(s->value.table);
}
// The keyword field is eight characters, padded with blanks and without a terminator: "IN"
// compares as "IN" and six blanks, while "DECISION" fills it completely.
std::string kw(const VekStmtRecord *r) { return std::string(r->keyword, 8); }

// Looks at the descriptor as raw bytes, the way the host parser does, so a moved member fails here
// even if its value is right.
TEST_F(KelGrammar, DescriptorHoldsTheTemplateAndTheTables) {
  KelStatementGrammar *g = kelg();
  const auto *b = reinterpret_cast<const unsigned char *>(g);
  uint16_t h[4];
  std::memcpy(h, b, 8);
  EXPECT_EQ(h[0], 1);
  EXPECT_EQ(h[1], 232);
  EXPECT_EQ(h[2], 231);
  EXPECT_EQ(h[3], 1490);
  std::memcpy(h, b + 128, 6);
  EXPECT_EQ(h[0], 127);
  EXPECT_EQ(h[1], 63);
  EXPECT_EQ(h[2], 160);
  std::memcpy(h, b + 192, 2);
  EXPECT_EQ(h[0], 19);
  EXPECT_EQ(g->tables[0], kel_grammar_tables.statements);
  // The routine and the anchor must still be null at this point, since xsparse supplies its
  // defaults only for null fields.
  EXPECT_EQ(g->token_routine, nullptr);
  EXPECT_EQ(g->token_anchor, nullptr);
  EXPECT_EQ(vekhost::check_grammar(b), "");
  // The descriptor must come from the second pool; the parser's own memory is tested against the
  // procedure pool further down.
  EXPECT_TRUE(vekhost::pool_owns(vekhost::second_pool(), g));
}

// TARGET leaves no record of its own, so the chain is PROC, INPUT, IN and MODEL, in the order of
// the text. IN keeps the keyword as it was written although it is an alias of INPUT.
TEST_F(KelGrammar, ProcRecordKindHeadWordAndOrder) {
  ASSERT_EQ(parse(" DATA=train;\nTARGET y;\nINPUT a c;\nIN d;\nMODEL BAYES;", 7), 0);
  EXPECT_EQ(pc_status, 0);
  EXPECT_EQ(kw(rec(0)), "PROC    ");
  EXPECT_EQ(rec(0)->slot_count, 71);
  // The 7 is the passthrough argument of parse(), which arrives unchanged in the head word.
  EXPECT_EQ(kel_grm_head_word(rec(0)), 7);
  EXPECT_EQ(num(rec(0), 1), 1.0);
  EXPECT_EQ(kw(rec(1)), "INPUT   ");
  EXPECT_EQ(kw(rec(2)), "IN      ");
  EXPECT_EQ(num(rec(2), 1), 4.0);
  EXPECT_EQ(kw(rec(3)), "MODEL   ");
  EXPECT_EQ(rec(3)->slot_count, 7);
  EXPECT_EQ(rec(4), nullptr);
  EXPECT_EQ(rec(1)->line, 5);
  EXPECT_EQ(rec(1)->column, 1);
}

// Every PROC option that stores a number: text, slot, value.
TEST_F(KelGrammar, ProcNumericOptions) {
  struct Case {
    const char *text;
    int slot;
    double value;
  } cases[] = {
      {"BANDRATIO=0.25", 2, 0.25}, {"BANDWIDTH=3", 3, 3},       {"CRITERION=GINI", 4, 5},
      {"DATARAM=0", 6, 0},         {"DISCRETE=10000", 7, 10000}, {"EXHAUSTIVE=5000", 9, 5000},
      {"LEAFSIZE=1", 16, 1},       {"LIFTDEPTH=1", 18, 1},      {"MAXATOMS=2", 19, 2},
      {"MAXBRANCH=100", 20, 100},  {"MAXDEPTH=0", 21, 0},       {"MAXDEPTH=200", 21, 200},
      {"MAXTIME=1.5", 22, 1.5},    {"MAXTREES=1", 23, 1},       {"MINCATSIZE=7", 24, 7},
      {"NODESAMPLE=2", 27, 2},     {"NODEVMAX=2", 28, 2},       {"NODEVMIN=3", 29, 3},
      {"NRULES=0", 30, 0},         {"NSURRS=4", 31, 4},         {"PVARS=0", 55, 0},
      {"RAMOBS=2", 56, 2},         {"SPLITSIZE=2", 61, 2},      {"STEPMETHOD=DELTAFEW", 62, 21},
      {"STEPMETHOD=deltamany", 62, 22}, {"STEPMETHOD=RATIO", 62, 23}, {"SUBTREE=5", 63, 5},
      {"SUBTREE=ASSESS", 64, 11},  {"SUBTREE=ASSESSMENT", 64, 11}, {"SUBTREE=NOPRUNE", 64, 12},
      {"SUBTREE=LARGEST", 64, 13}, {"WORTH=0", 69, 0},          {"WORTHSTEP=0.01", 70, 0.01},
      {"DATARAM='02jan1960'd", 6, 1}, {"WORTH=1e-3", 69, 0.001},
  };
  // Each option must fill its own slot and nothing else besides slot 1, which PROC sets by itself,
  // and must set no flag. SUBTREE shows why the slot is part of the case: a number goes to 63, a
  // keyword such as LARGEST goes as a code to 64. The date literal counts days from 1 January
  // 1960, so 2 January gives 1.
  for (const Case &c : cases) {
    ASSERT_EQ(parse(std::string(" ") + c.text + ";"), 0) << c.text << "\n" << vekhost::captured_log();
    EXPECT_EQ(given(rec(0)), (std::set<int>{1, c.slot})) << c.text;
    EXPECT_EQ(num(rec(0), c.slot), c.value) << c.text;
    EXPECT_TRUE(flags(rec(0)).empty()) << c.text;
  }
}

TEST_F(KelGrammar, CriterionCodes) {
  const std::pair<const char *, int> cases[] = {
      {"CHISQ", 1}, {"ENTROPY", 2}, {"ERATIO", 3}, {"F", 4},  {"GINI", 5}, {"GRATIO", 6}, {"MISCLASS", 7},
      {"PROBCHISQ", 8}, {"PCHISQ", 8}, {"CHAID", 8}, {"PROBF", 9}, {"PF", 9}, {"FTEST", 9}, {"VARIANCE", 10}};
  // Aliases must end in the same code: PROBCHISQ, PCHISQ and CHAID all give 8. The option name is
  // written in lower case here to show that case does not matter.
  for (auto &c : cases) {
    ASSERT_EQ(parse(std::string(" criterion=") + c.first + ";"), 0) << c.first;
    EXPECT_EQ(num(rec(0), 4), c.second) << c.first;
  }
}

// Every PROC option that sets flags.
TEST_F(KelGrammar, ProcFlagOptions) {
  struct Case {
    const char *text;
    std::set<int> flags;
  } cases[] = {
      {"BANDVAR", {1}},          {"CLASSPROB", {5}},       {"COSTSPLIT", {4}},      {"EXCLUDEMISS", {9}},
      {"EXCLUDETINY", {10}},     {"INQJSPLIT", {6}},       {"INITONLY", {11}},      {"NODISK", {12}},
      {"PRIORSPLIT", {23}},      {"SEQWITHOUTPRIORS", {33}}, {"SEQWITHTRAIN", {34}}, {"SEQWITHVALID", {35}},
      {"USEVARONCE", {36}},      {"ASSESS=IMPURITY", {28}}, {"ASSESS=LIFT", {29}},  {"ASSESS=PROFIT", {30}},
      {"ASSESS=LOSS", {30}},     {"ASSESS=ORDINAL", {30}}, {"ASSESS=TITHE", {31}},  {"ASSESS=STATISTIC", {32}},
      {"ASSESS=ASE", {32}},      {"ASSESS=CLASSIFICATION", {32}},
      {"ASSESS=LIFT ASSESS=TITHE", {29, 31}},
      {"PADJUST=DEPTH DEVILLE KASSAFTER KASSBEFORE INPUTS NOGABRIEL NONE", {13, 14, 15, 16, 17, 18, 19}},
      {"PADJUST=KASS NO", {16, 19}},
      {"PADJUST=DEPTH PVARS=5", {13}},
  };
  // Repeated options add up and do not replace each other: ASSESS=LIFT followed by ASSESS=TITHE
  // leaves both 29 and 31 set.
  for (const Case &c : cases) {
    ASSERT_EQ(parse(std::string(" ") + c.text + ";"), 0) << c.text << "\n" << vekhost::captured_log();
    EXPECT_EQ(flags(rec(0)), c.flags) << c.text;
  }
  // The PADJUST list takes keywords until one is not its own. PVARS therefore ends it and is read
  // as an option with slot 55, while the list itself touches flags only.
  ASSERT_EQ(parse(" PADJUST=DEPTH PVARS=5;"), 0);
  EXPECT_EQ(given(rec(0)), (std::set<int>{1, 55}));
}

TEST_F(KelGrammar, ProcTablesAndNames) {
  ASSERT_EQ(parse(" DATA=train VALIDATA=val INTREE=treein QJDBCAT=lib.cat ORGCHART=o1 ORGPATH=o2 OUTUQDS=o3"
                  " OUTLEAF=o4 OUTMATRIX=o5 OUTNODES=o6 OUTRULES=o7 OUTSEQ=o8 OUTTIME=o9 OUTTREE=work.o10"
                  " OUTIMPORTANCE=o11;"),
            0)
      << vekhost::captured_log();
  const VekStmtRecord *p = rec(0);
  // Slots 36 to 46 are the eleven output tables; 5, 14 and 68 are the three tables that are read,
  // and 8 is the catalog name.
  EXPECT_EQ(given(p), (std::set<int>{1, 5, 8, 14, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 68}));
  EXPECT_EQ(table(p, 5)->name, "TRAIN");
  EXPECT_EQ(table(p, 5)->mode, 1);
  EXPECT_EQ(table(p, 68)->name, "VAL");
  EXPECT_EQ(table(p, 14)->name, "TREEIN");
  EXPECT_EQ(table(p, 45)->name, "WORK.O10");
  for (int k = 36; k <= 46; ++k) EXPECT_EQ(table(p, k)->mode, 2) << k;
  EXPECT_EQ(vek_slot(p, 8)->kind, VEK_SLOT_NAME);
  EXPECT_EQ(text(p, 8), "lib.cat");
  EXPECT_EQ(vek_slot(p, 8)->value.length, 7);
  // Three tables read plus eleven written make 14. The catalog is stored as a name and never
  // opened, so it does not count.
  EXPECT_EQ(open_tables(), 14);
  ASSERT_EQ(parse(" QJDB=cat;"), 0);
  EXPECT_EQ(text(rec(0), 8), "cat");
}

// These three statements describe the whole run, so their results land in the PROC record: y is 9
// in slot 65, w is 11 in slot 10 and "my var" is 10 in slot 66.
TEST_F(KelGrammar, TargetFreqTestfreqWriteIntoProc) {
  ASSERT_EQ(parse(" DATA=train;\nTARGET y / LEVEL=ORDINAL ORDER=DESC;\nFREQUENCY w;\nTESTFREQ 'my var'n;"), 0)
      << vekhost::captured_log();
  const VekStmtRecord *p = rec(0);
  EXPECT_EQ(rec(1), nullptr);
  EXPECT_EQ(given(p), (std::set<int>{1, 5, 10, 17, 35, 65, 66}));
  EXPECT_EQ(ints(p, 65), std::vector<int>{9});
  EXPECT_EQ(num(p, 17), 3);
  EXPECT_EQ(num(p, 35), 3);
  // Flag 37 goes with a given LEVEL and flag 39 with a given ORDER, next to the codes in slots 17
  // and 35.
  EXPECT_EQ(flags(p), (std::set<int>{37, 39}));
  EXPECT_EQ(ints(p, 10), std::vector<int>{11});
  EXPECT_EQ(ints(p, 66), std::vector<int>{10});
  // The options in the other order, without "=", and the other codes.
  const std::pair<const char *, std::pair<int, int>> cases[] = {
      {"ORDER ASCENDING LEVEL INTERVAL", {1, 1}}, {"LEVEL=NOMINAL ORDER=ASC", {2, 1}},
      {"LEVEL=BINARY ORDER=ASCFORMATTED", {4, 2}}, {"ORDER=ASCFMT", {0, 2}},
      {"ORDER=DESCENDING", {0, 3}}, {"ORDER=DESFORMATTED", {0, 4}}, {"ORDER=DESFMT", {0, 4}},
      {"ORDER=DSORDER", {0, 5}}, {"ORDER=DATA", {0, 5}}};
  for (auto &c : cases) {
    ASSERT_EQ(parse(std::string(" DATA=train; TARGET y / ") + c.first + ";"), 0) << c.first;
    // A level of 0 in the cases means that LEVEL was not given. Slot 17 is then not read, because
    // num() would fail on an absent slot, and flag 37 must be off.
    if (c.second.first) {
      EXPECT_EQ(num(rec(0), 17), c.second.first) << c.first;
    }
    EXPECT_EQ(num(rec(0), 35), c.second.second) << c.first;
    EXPECT_EQ(flags(rec(0)), c.second.first ? (std::set<int>{37, 39}) : (std::set<int>{39})) << c.first;
  }
}

TEST_F(KelGrammar, InputRecord) {
  ASSERT_EQ(parse(" DATA=train; INPUT a b c / LEVEL=NOMINAL;"), 0) << vekhost::captured_log();
  const VekStmtRecord *in = rec(1);
  EXPECT_EQ(in->slot_count, 71);
  EXPECT_EQ(given(in), (std::set<int>{1, 13, 17}));
  EXPECT_EQ(ints(in, 13), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(num(in, 17), 2);
  EXPECT_EQ(flags(in), std::set<int>{37});
  // LEVEL belongs to the INPUT statement it stands in. The PROC record must not receive it, since
  // there slot 17 is the level of the target.
  EXPECT_EQ(given(rec(0)), (std::set<int>{1, 5}));
}

// Variable lists of every form against the DATA= table (numbers are 1-based positions).
TEST_F(KelGrammar, VariableListForms) {
  // a b c x1 x2 x3($) x4 x5 y($) 'my var' w d xa($)
  const std::pair<const char *, std::vector<int>> cases[] = {
      {"A b C", {1, 2, 3}},
      {"'my var'n", {10}},
      {"x1-x5", {4, 5, 6, 7, 8}},
      {"X2 - x4", {5, 6, 7}},
      {"b--x2", {2, 3, 4, 5}},
      {"a-numeric-x4", {1, 3, 4, 5, 7}},
      {"a-character-y", {2, 6, 9}},
      {"a-char-y", {2, 6, 9}},
      {"x:", {4, 5, 6, 7, 8, 13}},
      {"_NUMERIC_", {1, 3, 4, 5, 7, 8, 10, 11, 12}},
      {"_character_", {2, 6, 9, 13}},
      {"_CHAR_", {2, 6, 9, 13}},
      {"_ALL_", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
      {"d x1-x2 a--b w:", {12, 4, 5, 1, 2, 11}},
  };
  // The range forms differ. "x1-x5" goes by the numbers in the names and takes x3 although it is
  // character, "b--x2" goes by position (2 to 5), and "a-numeric-x4" goes by position but keeps
  // only numeric variables, so 2 and 6 drop out. "x:" goes by prefix and so also finds xa at 13.
  // The result follows the order of the text, not the table.
  for (auto &c : cases) {
    ASSERT_EQ(parse(std::string(" DATA=train; INPUT ") + c.first + ";"), 0) << c.first << "\n"
                                                                             << vekhost::captured_log();
    EXPECT_EQ(ints(rec(1), 13), c.second) << c.first;
  }
}

TEST_F(KelGrammar, NodeLists) {
  const std::pair<const char *, std::vector<int>> cases[] = {
      {"PRUNE 1 3 to 9 by 2 20 TO 18;", {1, 3, 5, 7, 9, 20, 19, 18}},
      {"PRUNE (4, 5 6);", {4, 5, 6}},
      {"PRUNE 2 to 2;", {2}},
      {"PRUNE 10 to 1 by -3;", {10, 7, 4, 1}},
      {"PRUNE 1,2,3;", {1, 2, 3}},
  };
  // The lone semicolon ends an empty PROC statement. Without BY the step is 1 in the direction of
  // the bounds, so 20 TO 18 gives 20, 19, 18; with BY -3, 10 to 1 gives 10, 7, 4, 1. The list goes
  // into slot 54 of the PROC record.
  for (auto &c : cases) {
    ASSERT_EQ(parse(std::string(" ; ") + c.first), 0) << c.first << "\n" << vekhost::captured_log();
    EXPECT_EQ(given(rec(0)), (std::set<int>{1, 54})) << c.first;
    EXPECT_EQ(ints(rec(0), 54), c.second) << c.first;
  }
}

TEST_F(KelGrammar, PriorsStatement) {
  ASSERT_EQ(parse(" ; PRIORS EQUAL;"), 0);
  EXPECT_EQ(flags(rec(0)), std::set<int>{20});
  ASSERT_EQ(parse(" ; PRIOR PROP;"), 0);
  EXPECT_EQ(flags(rec(0)), std::set<int>{21});
  ASSERT_EQ(parse(" ; PRIORS PROPORTIONAL;"), 0);
  EXPECT_EQ(flags(rec(0)), std::set<int>{21});
  // Names and values are two parallel lists, paired by position. The class level 1 is kept as the
  // text "1" and not as a number, and a prior of 0 is accepted.
  ASSERT_EQ(parse(" ; PRIORS a=0.25 'b c'=0.75 1=0;"), 0) << vekhost::captured_log();
  EXPECT_EQ(given(rec(0)), (std::set<int>{1, 52, 53}));
  EXPECT_EQ(names(rec(0), 52), (std::vector<std::string>{"a", "b c", "1"}));
  EXPECT_EQ(nums(rec(0), 53), (std::vector<double>{0.25, 0.75, 0}));
  // A prior above 1 is refused by the parser itself.
  EXPECT_NE(parse(" ; PRIORS a=1.5;"), 0);
}

TEST_F(KelGrammar, DecisionRecordWithCostItems) {
  ASSERT_EQ(parse(" DATA=train;\nDECISION DECDATA=dec DECVARS=d1-d3 PRIORVAR=p OLDPRIORVAR=op THRESHOLD=-0.5\n"
                  "  COST=c1 5 'c 2'n;"),
            0)
      << vekhost::captured_log();
  const VekStmtRecord *d = rec(1);
  EXPECT_EQ(kw(d), "DECISION");
  EXPECT_EQ(d->slot_count, 10);
  EXPECT_EQ(given(d), (std::set<int>{1, 2, 3, 4, 6, 7, 8, 9}));
  // Slot 1 keeps the order of a mixed COST list. A -1 stands for the next entry of the name list
  // in slot 2, and a value from 0 up is an index into the number list in slot 3. So c1, 5, 'c 2'
  // becomes -1, 0, -1.
  EXPECT_EQ(ints(d, 1), (std::vector<int>{-1, 0, -1}));
  EXPECT_EQ(names(d, 2), (std::vector<std::string>{"c1", "c 2"}));
  EXPECT_EQ(nums(d, 3), std::vector<double>{5});
  EXPECT_EQ(table(d, 4)->name, "DEC");
  // These variables are numbered by the decision table and not by DATA=: y is 1 there, so d1 to d3
  // are 2 to 4, p is 5 and op is 6.
  EXPECT_EQ(ints(d, 6), (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(ints(d, 7), std::vector<int>{5});
  EXPECT_EQ(ints(d, 8), std::vector<int>{6});
  EXPECT_EQ(num(d, 9), -0.5);
  // The COST list ends at the next option; DECVAR and COSTVARS are aliases.
  ASSERT_EQ(parse(" ; DECISION DECISIONDATA=dec COSTVARS=2 -1.5 d DECVAR=d3;"), 0) << vekhost::captured_log();
  EXPECT_EQ(ints(rec(1), 1), (std::vector<int>{0, 1, -1}));
  EXPECT_EQ(nums(rec(1), 3), (std::vector<double>{2, -1.5}));
  // Position 4 in the decision table. The d before DECVAR was taken as a cost name, so the option
  // after it ended the list.
  EXPECT_EQ(ints(rec(1), 6), std::vector<int>{4});
  // DECDATA must come first.
  EXPECT_NE(parse(" ; DECISION DECVARS=d1;"), 0);
}

TEST_F(KelGrammar, CodeAndDescribeRecords) {
  // CODE and DESCRIBE share one option set, so both must give identical records. Contradicting
  // options such as RESIDUAL and NORES are both recorded, as flags 11 and 12; the parser does not
  // choose between them.
  for (const char *st : {"CODE", "DESCRIBE"}) {
    std::string t = std::string(" ; ") + st +
                    " FILE='out/x.txt' CATALOG=lib.cat.entry.source (READ=secret1 PROTECT='p2') FORMAT=best12."
                    " LINESIZE=254 LOOKUP=BINFREQ GROUP=grp_16_chars_xxx RESIDUAL NORES ERR NOERROR DUM NODUMMY"
                    " XML NOLEAFID NOPRED;";
    ASSERT_EQ(parse(t), 0) << st << vekhost::captured_log();
    const VekStmtRecord *c = rec(1);
    EXPECT_EQ(c->slot_count, 20);
    EXPECT_EQ(given(c), (std::set<int>{11, 12, 13, 14, 15, 17}));
    EXPECT_EQ(vek_slot(c, 11)->kind, VEK_SLOT_TEXT);
    // A quoted FILE= value is a path held as text. The unquoted form below is a file reference and
    // is stored differently.
    EXPECT_EQ(vek_slot(c, 11)->form, VEK_FORM_PATH);
    EXPECT_EQ(text(c, 11), "out/x.txt");
    const VekSlot *cat = vek_slot(c, 12);
    EXPECT_EQ(cat->kind, VEK_SLOT_CATNAME);
    // The count covers the four levels of the name only. The passwords sit behind them at fixed
    // places, READ in part 4 and PROTECT in part 5, so they have to be read by index.
    EXPECT_EQ(cat->value.count, 4);
    const auto *cn = static_cast<const VekCatalogName *>(cat->ptr);
    EXPECT_EQ(std::string(cn->part[2].text, cn->part[2].length), "entry");
    EXPECT_EQ(std::string(cn->part[4].text, cn->part[4].length), "secret1");
    EXPECT_EQ(std::string(cn->part[5].text, cn->part[5].length), "p2");
    EXPECT_EQ(text(c, 13), "best12.");
    EXPECT_EQ(num(c, 14), 254);
    EXPECT_EQ(num(c, 15), 5);
    EXPECT_EQ(text(c, 17), "grp_16_chars_xxx");
    EXPECT_EQ(flags(c), (std::set<int>{2, 3, 11, 12, 13, 14, 15, 16, 17}));
  }
  ASSERT_EQ(parse(" ; CODE FILE=myref LS=64 LOOK=AUTO;"), 0);
  const VekSlot *f = vek_slot(rec(1), 11);
  EXPECT_EQ(f->kind, VEK_SLOT_NAME);
  EXPECT_EQ(f->form, VEK_FORM_FILEREF);
  // A file reference is held inside the slot, padded to eight characters. This is why the nine
  // characters of fileref10 are refused further down.
  EXPECT_EQ(std::string(f->value.inline8, 8), "myref   ");
  EXPECT_EQ(num(rec(1), 14), 64);
  EXPECT_EQ(num(rec(1), 15), 0);
  // The accepted LINESIZE values are 64 to 254, and both ends were parsed above; these two lie
  // just outside. The GROUP name after them has 17 characters where 16 were accepted.
  EXPECT_NE(parse(" ; CODE LINESIZE=63;"), 0);
  EXPECT_NE(parse(" ; CODE LINESIZE=255;"), 0);
  EXPECT_NE(parse(" ; CODE GROUP=grp_17_chars_xxxx;"), 0);
  EXPECT_NE(parse(" ; CODE FILE=fileref10;"), 0);
}

TEST_F(KelGrammar, ScoreRecords) {
  ASSERT_EQ(parse(" DATA=train; SCORE;"), 0) << vekhost::captured_log();
  const VekStmtRecord *s = rec(1);
  EXPECT_EQ(s->slot_count, 8);
  EXPECT_EQ(given(s), (std::set<int>{1, 6}));
  EXPECT_EQ(num(s, 1), 6);
  // SCORE without OUT= still gets an output table: slot 6 holds the default name, opened for
  // writing.
  EXPECT_EQ(table(s, 6)->name, "WORK.DATA1");
  EXPECT_EQ(table(s, 6)->mode, 2);
  ASSERT_EQ(parse(" ; SCORE DATA=train / NODES=1 to 3 OUT=o OUTFIT=f ROLE=VALIDATION QJDB DUMMY NOLEAFID NOPRED;"), 0)
      << vekhost::captured_log();
  s = rec(1);
  EXPECT_EQ(given(s), (std::set<int>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(table(s, 4)->name, "TRAIN");
  EXPECT_EQ(table(s, 6)->name, "O");
  EXPECT_EQ(table(s, 3)->name, "F");
  EXPECT_EQ(ints(s, 5), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(num(s, 7), 20);
  EXPECT_EQ(num(s, 2), 15);
  // The same words have other flag numbers than in CODE: DUMMY, NOLEAFID and NOPRED give 25 to 27
  // here, but 15, 2 and 3 there.
  EXPECT_EQ(flags(s), (std::set<int>{25, 26, 27}));
  const std::pair<const char *, int> roles[] = {{"TRAIN", 19}, {"VALID", 20}, {"TEST", 18}, {"SCORE", 17}};
  // VALID is short for VALIDATION and gives the same code 20. NOQJDB stores 16 in slot 2, where
  // QJDB stored 15, so the negative form can be told from an option that was not given.
  for (auto &r : roles) {
    ASSERT_EQ(parse(std::string(" ; SCORE OUT=o ROLE=") + r.first + " NOQJDB;"), 0);
    EXPECT_EQ(num(rec(1), 7), r.second);
    EXPECT_EQ(num(rec(1), 2), 16);
  }
}

TEST_F(KelGrammar, ModelRecord) {
  ASSERT_EQ(parse(" ; MODEL REGRESS BRANCHES=10 LEAFSIZE=1 NVARS=10 PARAMSIZE=3;"), 0) << vekhost::captured_log();
  const VekStmtRecord *m = rec(1);
  // Slot 4 stays absent because the statement leaves its option out. LEAFSIZE is kept in the MODEL
  // record, apart from slot 16 of the PROC record.
  EXPECT_EQ(given(m), (std::set<int>{1, 2, 3, 5, 6}));
  EXPECT_EQ(num(m, 1), 8);
  EXPECT_EQ(num(m, 2), 10);
  EXPECT_EQ(num(m, 5), 10);
  EXPECT_EQ(flags(m), std::set<int>{42});
  EXPECT_EQ(m->flags[5], 0x20);  // flag 42: 0x80 >> 2 of the sixth byte
  ASSERT_EQ(parse(" ; MODEL BAYES BRANCH=2;"), 0);
  EXPECT_EQ(rec(1)->flags[5], 0x80);  // flag 40
  // Exactly one model type is needed, so none and two are both errors. The other cases step just
  // outside the limits whose inner side was accepted above: 10 for NVARS, and 2 to 10 for
  // BRANCHES.
  for (const char *bad : {" ; MODEL;", " ; MODEL BAYES LOGIT;", " ; MODEL WTAVE NVARS=11;",
                          " ; MODEL LOGIT BRANCHES=1;", " ; MODEL LOGIT BRANCHES=11;"})
    EXPECT_EQ(parse(bad), VEK_PARSE_STATEMENT_ERROR) << bad;
}

// Every error class: the message names the line and column and shows the text; the status is the
// statement-error status; no record is kept and every table the parser opened is closed again.
TEST_F(KelGrammar, ErrorsHaveLineColumnAndNothingIsKept) {
  struct Case {
    const char *text;
    const char *message;
  } cases[] = {
      {" DATA=train;\n INPUT a;\n MAXDEPTH=3;", "Statement \"MAXDEPTH\" at line 5, column 2 is not valid"},
      {" DATA=train MAXDEPTH=201;", "The value 201 of MAXDEPTH at line 3, column 30 is out of range: it must be between 0 and 200"},
      {" DATA=train MAXBRANCH=1;", "The value 1 of MAXBRANCH at line 3, column 31 is out of range: it must be between 2 and 100"},
      {" DATA=train LEAFSIZE=2.5;", "found \"2.5\" where an integer was expected"},
      {" DATA=train WORTH=-1;", "The value -1 of WORTH at line 3, column 27 is out of range: it must be at least 0"},
      {" DATA=train MAXDEPHT=3;", "Option \"MAXDEPHT\" at line 3, column 21 is not known in the KEL statement"},
      {" DATA=train CRITERION=GINNI;", "The value \"GINNI\" at line 3, column 31 is not valid for CRITERION: "
                                       "expecting one of CHISQ, ENTROPY, ERATIO, F, GINI, GRATIO, MISCLASS, PROBCHISQ, "
                                       "PROBF, VARIANCE."},
      // A marked keyword that is the only one of its value is still offered.
      {" DATA=train PADJUST=GABRIEL;", "The value \"GABRIEL\" at line 3, column 29 is not valid for PADJUST: "
                                      "expecting one of DEPTH, DEVILLE, KASSAFTER, KASSBEFORE, INPUTS, NOGABRIEL, NONE."},
      {" DATA=train;\nINPUT a zz;", "Variable zz at line 4, column 9 (INPUT) is not found"},
      {" DATA=train;\nINPUT x1-x9;", "Variable x6 at line 4, column 7 (INPUT) is not found"},
      {" DATA=train;\nTARGET a b;", "found \"b\" where \"/\" or \";\" was expected"},
      {" ;\nINPUT a;", "Variable a at line 4, column 7 cannot be looked up: no DATA= table is given"},
      {" DATA=broken;\nINPUT a;", "The table broken at line 4, column 7 cannot be opened: its columns cannot be read."},
      {" DATA=nosuch;", "The table nosuch at line 3, column 15 cannot be opened: the table NOSUCH does not exist."},
      {" DATA=train MAXDEPTH 3;", "found \"3\" where \"=\" was expected"},
      {" DATA=train;\nCODE FILE='x;", "At line 4, column 11: The quoted string is not terminated."},
      {" DATA=train;\nCODE LINESIZE=63;", "The value 63 of LINESIZE at line 4, column 15 is out of range: it must be between 64 and 254"},
      {" DATA=train;\nPRUNE 1 to 5 by 0;", "The list at line 4, column 7 is not valid at \"1\": the step after BY is 0"},
      {" DATA=train;\nINPUT x5-x1;", "the first number is larger than the last"},
      {" DATA=train;\nDECISION;", "The DECISION statement at line 4, column 1 needs DECDATA="},
      {" DATA=train OUTTREE=o(keep=a);", "The table o at line 3, column 29 cannot be opened: no options here."},
  };
  for (const Case &c : cases) {
    // Emptied for each case, or a message of an earlier case could satisfy the search.
    vekhost::clear_captured();
    EXPECT_EQ(parse(c.text), VEK_PARSE_STATEMENT_ERROR) << c.text;
    EXPECT_EQ(pc_status, VEK_PARSE_STATEMENT_ERROR);
    EXPECT_EQ(first, nullptr) << c.text;
    std::string log = vekhost::captured_log();
    EXPECT_NE(log.find(c.message), std::string::npos) << c.text << "\n" << log;
    EXPECT_NE(log.find("ERROR: "), std::string::npos);
    // Holds over all cases so far, because the list of tables is not emptied between parses. A
    // table leaked by one case makes this and the later cases fail.
    EXPECT_EQ(open_tables(), 0) << c.text;
  }
}

TEST_F(KelGrammar, LaterErrorsAreReportedToo) {
  vekhost::clear_captured();
  EXPECT_EQ(parse(" MAXDEPTH=500;\nINPUT q;\nBOGUS;\nMODEL BAYES;"), VEK_PARSE_STATEMENT_ERROR);
  std::string log = vekhost::captured_log();
  EXPECT_NE(log.find("MAXDEPTH at line 3"), std::string::npos) << log;
  EXPECT_NE(log.find("Statement \"BOGUS\" at line 5"), std::string::npos) << log;
  EXPECT_NE(log.find("were not accepted: 2 error(s)"), std::string::npos) << log;
  // A failed procedure statement does not make its statements' variables a second error.
  vekhost::clear_captured();
  // DATA=train is given here, but the same statement fails on MAXDEPTH. The statements after it
  // must not complain about a missing table, so the count stays at 1.
  EXPECT_EQ(parse(" DATA=train MAXDEPTH=500;\nINPUT a;\nTARGET y;"), VEK_PARSE_STATEMENT_ERROR);
  log = vekhost::captured_log();
  EXPECT_EQ(log.find("cannot be looked up"), std::string::npos) << log;
  EXPECT_NE(log.find("were not accepted: 1 error(s)"), std::string::npos) << log;
  EXPECT_EQ(open_tables(), 0);
}

TEST_F(KelGrammar, OutOfMemoryKeepsNothing) {
  vekhost::HostPool *pool = vekhost::proc_pool();
  int64_t before = pool->stats.blocks;
  // Makes the sixth request from here fail, which falls in the middle of the parse when some
  // memory is already held. The descriptor is not affected, as it comes from the second pool.
  pool->refuse_request = pool->stats.requests + 6;
  EXPECT_EQ(parse(" DATA=train; INPUT a b c; TARGET y; SCORE OUT=o;"), VEK_PARSE_NO_MEMORY);
  pool->refuse_request = -1;
  EXPECT_EQ(first, nullptr);
  // The same number of blocks as before the parse shows that the partly built records were given
  // back.
  EXPECT_EQ(pool->stats.blocks, before);
  EXPECT_EQ(open_tables(), 0);
}

TEST_F(KelGrammar, TracesShowTokensAndSlotsButNoPasswords) {
  unsigned char *pc = dsup_parse_control();
  // xsparse turns these two bytes of the parse control into trace flags when it runs, so they must
  // be set before parse() is called.
  pc[VEK_PC_SYN] = 1;
  pc[VEK_PC_SEM] = 1;
  vekhost::clear_captured();
  ASSERT_EQ(parse(" ; CODE CATALOG=a.b (READ=topsecret) LINESIZE=80;"), 0);
  std::string log = vekhost::captured_log();
  // The text starts at column 9 with a blank, then a semicolon at 10 and a blank at 11, which puts
  // CODE at column 12.
  EXPECT_NE(log.find("SYN: line 3 column 12 class 2 \"CODE\""), std::string::npos) << log;
  EXPECT_NE(log.find("SEM: CODE     slot 14 kind 2 value 80"), std::string::npos) << log;
  // Both traces are on, so this covers the token line as well as the slot line of the READ=
  // password.
  EXPECT_EQ(log.find("topsecret"), std::string::npos) << log;
}

// Every alias of CODE and DESCRIBE options and of the statements gives the same slot or flag.
TEST_F(KelGrammar, Aliases) {
  const std::pair<const char *, int> code_flags[] = {
      {"RESIDUALS", 11}, {"RES", 11},    {"RESIDUAL", 11}, {"NORESIDUALS", 12}, {"NORES", 12},
      {"NORESIDUAL", 12}, {"ERRORS", 13}, {"ERR", 13},     {"ERROR", 13},       {"NOERRORS", 14},
      {"NOERR", 14},     {"NOERROR", 14}, {"DUMMIES", 15}, {"DUM", 15},         {"DUMMY", 15},
      {"NODUMMIES", 16}, {"NODUM", 16},  {"NODUMMY", 16},  {"PMML", 17},        {"XML", 17},
      {"NOLEAFID", 2},   {"NOPRED", 3}};
  // Comparing the full set shows that an alias sets its one flag and no other.
  for (auto &c : code_flags) {
    ASSERT_EQ(parse(std::string(" ; DESCRIBE ") + c.first + ";"), 0) << c.first;
    EXPECT_EQ(flags(rec(1)), std::set<int>{c.second}) << c.first;
  }
  for (const char *cat : {"CATALOG", "CAT", "C", "METABASE"}) {
    ASSERT_EQ(parse(std::string(" ; CODE ") + cat + "=work.entry;"), 0) << cat;
    EXPECT_EQ(given(rec(1)), std::set<int>{12}) << cat;
  }
  const std::pair<const char *, int> stmts[] = {{"INPUT a", 13}, {"IN a", 13}, {"FREQ a", 10},
                                                {"FREQUENCY a", 10}, {"PRIOR EQUAL", 0}, {"PRIORS EQUAL", 0}};
  for (auto &c : stmts) {
    ASSERT_EQ(parse(std::string(" DATA=train; ") + c.first + ";"), 0) << c.first;
  }
  ASSERT_EQ(parse(" ; DECISION DECDATA=dec DECVARS=d1 COSTVAR=1;"), 0);
  ASSERT_EQ(parse(" ; DECISION DECISIONDATA=dec DECVAR=d1 COST=1;"), 0);
  ASSERT_EQ(parse(" ; MODEL WTAVE BRANCH=3;"), 0);
  EXPECT_EQ(num(rec(1), 2), 3);
  EXPECT_EQ(flags(rec(1)), std::set<int>{43});
}

// Global because the parser takes a plain function pointer, which cannot carry a counter of its
// own.
int g_token_calls = 0;
// Counts and then passes on to xttk, the routine xsparse uses by default, so the statements parse
// as usual.
int counting_tokens(void *anchor, int mode, void *token) {
  ++g_token_calls;
  return xttk(anchor, mode, token);
}

TEST_F(KelGrammar, OwnTokenRoutineAndAnchor) {
  vekhost::StepSource &s = vekhost::step_source();
  s.proc = "KEL";
  s.text = " MAXDEPTH=4;";
  // The steps of parse() are written out because the routine and the anchor must be set between
  // kelg and xsparse.
  KelStatementGrammar *g = kelg();
  xsctok(g, &counting_tokens);
  void *anchor = xtanch();
  xsctrak(g, anchor);
  g_token_calls = 0;
  ASSERT_EQ(xsparse(g, 0), 0);
  EXPECT_EQ(g->token_anchor, anchor);
  // MAXDEPTH, the equal sign, 4 and the semicolon are four tokens. The bound is a minimum, since
  // the parser may ask for more.
  EXPECT_GE(g_token_calls, 4);
  std::memcpy(&first, dsup_parse_control() + VEK_PC_FIRST_RECORD, sizeof first);
  EXPECT_EQ(num(rec(0), 21), 4);
}

TEST_F(KelGrammar, RefusedRoutineEndsTheStep) {
  KelStatementGrammar *g = kelg();
  vekhost::clear_captured();
  // A null routine gets no handle, so handle_of ends the step. The frame catches that end and
  // returns its status, where a direct call would end the test run.
  vekhost::StepResult r = vekhost::run_in_frame([g] { xsctok(g, nullptr); });
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.status, 1012);
  EXPECT_NE(vekhost::captured_log().find("ERROR: The host refused to register a routine"), std::string::npos)
      << vekhost::captured_log();
}

TEST_F(KelGrammar, NoMemoryForTheDescriptorEndsTheStep) {
  vekhost::HostPool *pool = vekhost::second_pool();
  // Refuses the very next request of the second pool, which is the descriptor itself.
  pool->refuse_request = pool->stats.requests + 1;
  vekhost::StepResult r = vekhost::run_in_frame([] { kelg(); });
  // Switched off before the checks, so that the pool, which outlives this test, works again for
  // whatever runs next.
  pool->refuse_request = -1;
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.status, 1016);
}

}  // namespace
