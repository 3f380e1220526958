// Statement handling: the parsed statements become the state of a run.  kel013 runs the parser,
// keeps the tables of the PROC statement and decides between importing a tree and growing one;
// kel011 applies the variable statements, SCORE, MODEL and the PROC options to the parameter block
// and the variable set; kel_grm_nvars counts the variables the statements declare.
#define DSUP_MODULE "kelgrm"
#include <strings.h>

#include <cstring>

#include "dsup/vekds.h"
#include "kel/frame/kelgrm.h"
#include "kel/frame/kelinit.h"
#include "kel/frame/kelparm.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"

namespace {

// Slots and flags of the PROC record.
enum : int {
  SLOT_BANDRATIO = 2, SLOT_BANDWIDTH = 3, SLOT_CRITERION = 4, SLOT_DATA = 5, SLOT_QJDBCAT = 8,
  SLOT_FREQ = 10, SLOT_INTREE = 14, SLOT_LEVEL = 17, SLOT_PVARS = 55, SLOT_STEPMETHOD = 62,
  SLOT_MAXTIME = 22, SLOT_SUBTREE_LEAVES = 63, SLOT_SUBTREE = 64, SLOT_TARGET = 65, SLOT_ORDER = 35, SLOT_OUTTIME = 44,
  SLOT_OUTTREE = 45, SLOT_VALIDATA = 68,
};
enum : int {
  FLAG_INQJSPLIT = 6, FLAG_INITONLY = 11, FLAG_PADJUST_DEPTH = 13, FLAG_PADJUST_NONE = 19,
  FLAG_ASSESS_FIRST = 28, FLAG_ASSESS_LAST = 32, FLAG_MODEL_FIRST = 40,
};
// Slots of the other records.
constexpr int SLOT_KIND = 1;          // statement kind (INPUT 4); COST entries of DECISION
constexpr int SLOT_INPUT_LIST = 13;
constexpr int SLOT_SCORE_DATA = 4;
constexpr double KIND_INPUT = 4;

constexpr int32_t CATALOG_DESCRIBES = 256;  // kel735 mode: the catalog describes the training table
constexpr int32_t CATALOG_IMPORT = 8192;    // kel735 mode: the tree is imported from the catalog

bool given(const VekStmtRecord *r, int k) { return k < r->slot_count && vek_slot(r, k)->kind != VEK_SLOT_ABSENT; }
double number(const VekStmtRecord *r, int k) { return vek_slot(r, k)->value.number; }
VekDataSet *table(const VekStmtRecord *r, int k) {
  return given(r, k) && vek_slot(r, k)->kind == VEK_SLOT_TABLE ? vek_slot(r, k)->value.table : nullptr;
}
bool keyword_is(const VekStmtRecord *r, const char *word) {
  return std::strncmp(r->keyword, word, std::strlen(word)) == 0;
}
bool is_input(const VekStmtRecord *r) {
  return keyword_is(r, "IN") && given(r, SLOT_KIND) && number(r, SLOT_KIND) == KIND_INPUT;
}

// The statement records that the parser hung from the parse control; the first is the PROC record.
VekStmtRecord *first_record() { return kel_grm_proc_record(); }

// Attaches where statement r stands (its keyword, then its line and column in the program) to the
// condition raised last, after what its message names.
void attach_statement(const VekStmtRecord *r) {
  char word[16];
  int n = 0;
  for (int i = 0; i < 8 && r->keyword[i] != ' ' && r->keyword[i] != '\0'; ++i) word[n++] = r->keyword[i];
  word[n] = '\0';
  wrmksub(3, word, n + 1, &r->line, 4, &r->column, 4);
}

// Libref (8 characters) and member name (16-bit length and 32 characters) of an open table.
struct TableName {
  char libref[8];
  uint16_t member_length;
  char member[32];
};
int table_name(VekDataSet *ds, TableName *n) {
  std::memset(n, ' ', sizeof *n);
  n->member_length = 0;
  unsigned char member[34];
  std::memset(member, ' ', sizeof member);
  int rc = 0;
  if (DSUP_HOST_FAILED(xoinfo(ds, VEK_INFO_LIBREF, n->libref), &rc)) return rc;
  if (DSUP_HOST_FAILED(xoinfo(ds, VEK_INFO_MEMBER, member), &rc)) return rc;
  std::memcpy(&n->member_length, member, 2);
  if (n->member_length > 32) n->member_length = 32;
  std::memcpy(n->member, member + 2, 32);
  return 0;
}

void put_name(KelName32 *to, const char *text, int32_t length) {
  std::memset(to->text, ' ', sizeof to->text);
  if (length > 32) length = 32;
  while (length > 0 && text[length - 1] == ' ') --length;
  std::memcpy(to->text, text, static_cast<size_t>(length));
  to->length = static_cast<int16_t>(length);
}

// The "QJDBCAT" catalog: the name split into library and member, and the catalog block loaded.
int load_catalog(KelContext *ctx, const VekStmtRecord *proc) {
  const VekSlot *s = vek_slot(proc, SLOT_QJDBCAT);
  VekNamePart parts[4];
  std::memset(parts, 0, sizeof parts);
  int levels = 0;
  const int status = znamdiv(static_cast<const char *>(s->ptr), s->value.length, 3, parts, &levels);
  if (status != 0 || levels < 1 || levels > 2) return DSUP_RAISE(363);
  int32_t mode = CATALOG_DESCRIBES;
  if (vek_flag(proc, FLAG_INQJSPLIT)) mode = CATALOG_IMPORT;
  else if (ctx->data_table == nullptr) return DSUP_RAISE(361);
  // The catalog block takes each name as a 16-bit length and its text; a one-level name is a
  // catalog of the WORK library.
  char library[34];
  char member[34];
  auto put = [](char *to, const char *text, int32_t length) {
    const int16_t n = static_cast<int16_t>(length > 32 ? 32 : length < 0 ? 0 : length);
    std::memset(to, ' ', 34);
    std::memcpy(to, &n, 2);
    std::memcpy(to + 2, text, static_cast<size_t>(n));
  };
  const VekNamePart &mem = levels == 2 ? parts[1] : parts[0];
  if (levels == 2) put(library, parts[0].text, parts[0].length);
  else put(library, "WORK", 4);
  put(member, mem.text, mem.length);
  const int rc = kel735(ctx, mode, library, member);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

}  // namespace

int kel_grm_nvars(KelContext *ctx, int32_t *total, int32_t *declared, int32_t *decision) {
  VekStmtRecord *proc = first_record();
  int32_t count = 0;
  for (VekStmtRecord *r = proc; r != nullptr; r = r->next)
    if (is_input(r) && given(r, SLOT_INPUT_LIST)) count += vek_slot(r, SLOT_INPUT_LIST)->value.count;
  int32_t catalog = 0;
  if (count == 0 && (ctx->run_flags & KEL_RUN_CATALOG_DATA)) {
    const int rc = kel782(ctx->catalog_handle, &catalog, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  if (proc != nullptr && given(proc, SLOT_FREQ)) ++count;
  if (proc != nullptr && given(proc, SLOT_TARGET)) ++count;
  int32_t has_decision = 0;
  for (VekStmtRecord *r = proc; r != nullptr; r = r->next) {
    if (!keyword_is(r, "DECISION")) continue;
    has_decision = 1;
    if (given(r, SLOT_KIND)) {
      const VekSlot *s = vek_slot(r, SLOT_KIND);
      const auto *entries = static_cast<const int32_t *>(s->ptr);
      for (int32_t i = 0; i < s->value.count; ++i)
        if (entries[i] == -1) ++count;
    }
    break;
  }
  if (total != nullptr) *total = count + catalog;
  if (declared != nullptr) *declared = count;
  if (decision != nullptr) *decision = has_decision;
  return 0;
}

int kel013(KelContext *ctx, int *count) {
  KelStatementGrammar *grammar = kelg();
  const int status = xsparse(grammar, 0);
  if (status != 0) {
    kel741(ctx);
    xexit(status, 0);
    __builtin_trap();
  }
  VekStmtRecord *proc = first_record();
  if (proc == nullptr) return DSUP_RAISE(388);
  ctx->data_table = table(proc, SLOT_DATA);
  ctx->validation_table = table(proc, SLOT_VALIDATA);
  ctx->outtree_table = table(proc, SLOT_OUTTREE);
  ctx->outtime_table = table(proc, SLOT_OUTTIME);
  const bool catalog = given(proc, SLOT_QJDBCAT);
  int rc = 0;
  if (ctx->data_table != nullptr && catalog) {
    char type[8];
    std::memset(type, ' ', sizeof type);
    if (DSUP_HOST_FAILED(xoinfo(ctx->data_table, VEK_INFO_TYPE, type), &rc)) return rc;
    if (strncasecmp(type, "QJDB    ", 8) != 0) return DSUP_RAISE(362);
  }
  if (ctx->outtime_table != nullptr) ctx->run_flags |= KEL_RUN_OUTTIME;
  if (ctx->validation_table != nullptr) {
    TableName n;
    if ((rc = table_name(ctx->validation_table, &n)) != 0) return rc;
    put_name(&ctx->validation_libref, n.libref, 8);
    put_name(&ctx->validation_member, n.member, n.member_length);
  }
  if (catalog) {
    if ((rc = load_catalog(ctx, proc)) != 0) return rc;
  } else if (ctx->data_table != nullptr) {
    TableName n;
    if ((rc = table_name(ctx->data_table, &n)) != 0) return rc;
    std::memcpy(ctx->training_libref, n.libref, 8);
    put_name(&ctx->training_member, n.member, n.member_length);
  }
  int32_t total = 0, declared = 0, decision = 0;
  if ((rc = kel_grm_nvars(ctx, &total, &declared, &decision)) != 0) return DSUP_TRACE(rc);
  if (count != nullptr) *count = total;
  VekDataSet *intree = table(proc, SLOT_INTREE);
  const bool split_import = vek_flag(proc, FLAG_INQJSPLIT);
  if (intree == nullptr && !split_import) return 0;
  if (declared > 0 || decision != 0) return DSUP_RAISE(304);
  if (intree == nullptr) {
    if (!catalog) return DSUP_RAISE(366);
    ctx->run_flags |= KEL_RUN_CATALOG_IMPORT;
    ctx->intree_table = nullptr;
    return 1;
  }
  if (!split_import) {
    ctx->intree_table = intree;
    return 1;
  }
  return catalog ? DSUP_RAISE(303) : DSUP_RAISE(366);
}

int kel_grm_set_variable(KelContext *ctx, const VekStmtRecord *r, int slot) {
  int32_t role = slot == SLOT_FREQ ? 4 : slot == SLOT_INPUT_LIST ? 7 : 2;
  int32_t level = 2, order = 5;
  bool binary = false;  // LEVEL=BINARY: nominal, and two levels are expected
  if (slot != SLOT_FREQ && given(r, SLOT_LEVEL)) {
    switch (static_cast<int>(number(r, SLOT_LEVEL))) {
      case 1: break;
      case 4: binary = true; [[fallthrough]];
      case 2: level = 0; break;
      case 3: {
        level = 1;
        if (given(r, SLOT_ORDER)) {
          const int o = static_cast<int>(number(r, SLOT_ORDER));
          if (o < 1 || o > 5) return DSUP_RAISE(387);
          order = o - 1;
        }
        break;
      }
      default: return DSUP_RAISE(387);
    }
  }
  if (!given(r, slot)) return 0;
  if (ctx->data_table == nullptr) return DSUP_RAISE(388);
  const VekSlot *s = vek_slot(r, slot);
  const auto *numbers = static_cast<const int32_t *>(s->ptr);
  for (int32_t i = 0; i < s->value.count; ++i) {
    VekVarAttr attr;
    int rc = 0;
    if (DSUP_HOST_FAILED(xvname(ctx->data_table, numbers[i], &attr), &rc)) return rc;
    int32_t position = 0;
    rc = kel725(ctx, attr.name_length, attr.name, role, level, order, &position);
    if (rc == 0 && binary) rc = kel_vset_mark_binary(ctx->variable_set, position);
    // A variable named again: the INPUT statement that names it again is where. TARGET and FREQ
    // are written into the PROC record, whose place is not theirs.
    if (rc == 170 && r != first_record()) attach_statement(r);
    if (rc != 0) return DSUP_TRACE(rc);
    if (attr.label_length > 0 && (rc = kel680(ctx->variable_set, position, attr.label_length, attr.label)) != 0)
      return DSUP_TRACE(rc);
  }
  return 0;
}

// ----- kel011 ------------------------------------------------------------------------------------------

namespace {

// SCORE statements that name no table, or the training table, score the training data.
int apply_score(KelContext *ctx, VekStmtRecord *r) {
  VekSlot *s = vek_slot(r, SLOT_SCORE_DATA);
  VekDataSet *ds = given(r, SLOT_SCORE_DATA) && s->kind == VEK_SLOT_TABLE ? s->value.table : nullptr;
  bool training = ds == nullptr || ds == ctx->data_table;
  int rc = 0;
  if (!training && ctx->data_table != nullptr) {
    TableName a, b;
    if ((rc = table_name(ds, &a)) != 0) return rc;
    if ((rc = table_name(ctx->data_table, &b)) != 0) return rc;
    training = std::memcmp(a.libref, b.libref, 8) == 0 && a.member_length == b.member_length &&
               std::memcmp(a.member, b.member, a.member_length) == 0;
  }
  if (training) {
    if (ds != nullptr && ds != ctx->data_table && (rc = kel_close_table(&ds, false)) != 0) return DSUP_TRACE(rc);
    s->kind = VEK_SLOT_ABSENT;
    s->value.table = nullptr;
    ctx->run_flags |= KEL_RUN_SCORE_TRAINING;
    return 0;
  }
  if (ds == ctx->validation_table) return DSUP_RAISE(387);
  return 0;
}

// The first MODEL statement: the node model's kind and sizes.
int apply_model(KelContext *ctx, const VekStmtRecord *r) {
  int flag = -1;
  for (int k = 0; k < 4 && flag < 0; ++k)
    if (vek_flag(r, FLAG_MODEL_FIRST + k)) flag = FLAG_MODEL_FIRST + k;
  if (flag < 0) {
    const int rc = dsup_named(DSUP_RAISE(166), "MODEL without a model kind");
    attach_statement(r);
    return rc;
  }
  int rc = kel726(ctx, 4, flag);
  if (rc != 0) return DSUP_TRACE(rc);
  constexpr int kItems[] = {2, 3, 5, 6};
  for (int item : kItems) {
    if (!given(r, item)) continue;
    if ((rc = kel726(ctx, item, static_cast<int32_t>(number(r, item)))) != 0) {
      attach_statement(r);  // the setter named the option
      return DSUP_TRACE(rc);
    }
  }
  return 0;
}

enum OptionKind : uint8_t { BY_ID, SET_BITS, CLEAR_BITS };
struct ProcOption {
  OptionKind kind;
  int where;      // slot (BY_ID) or flag
  uint32_t what;  // parameter identifier or flag-word-1 bits
};
// The PROC options between the criterion and the step method, in the order they are applied.
constexpr ProcOption kOptions[] = {
    {BY_ID, 2, 2},   {BY_ID, 3, 3},   {SET_BITS, 1, 0x10000}, {SET_BITS, 4, 0x10000000}, {BY_ID, 6, 6},
    {BY_ID, 7, 7},   {SET_BITS, 9, 0x8000000}, {SET_BITS, 10, 0x4000000}, {BY_ID, 9, 9}, {BY_ID, 16, 16},
    {BY_ID, 18, 18}, {BY_ID, 19, 19}, {BY_ID, 20, 20}, {BY_ID, 21, 21}, {BY_ID, 23, 23}, {BY_ID, 24, 24},
    {BY_ID, 27, 27}, {BY_ID, 28, 28}, {BY_ID, 29, 29}, {SET_BITS, 12, 0x10000}, {BY_ID, 30, 30},
    {BY_ID, 31, 31}, {BY_ID, 56, 56}, {SET_BITS, 23, 0x20000000}, {BY_ID, 61, 61}, {SET_BITS, 36, 0x1000000},
    {CLEAR_BITS, 33, 0x2000000}, {SET_BITS, 34, 0x20000}, {SET_BITS, 35, 0x40000}, {BY_ID, 69, 69},
    {BY_ID, 70, 70},
};

// Criterion codes of the grammar (1 .. 10) as splitting criteria.
constexpr int32_t kCriterionOfCode[11] = {-1, 0, 1, 2, 3, 4, 5, 6, 8, 9, 7};

int apply_option(KelContext *ctx, const VekStmtRecord *proc, const ProcOption &o) {
  switch (o.kind) {
    case BY_ID: {
      if (!given(proc, o.where)) return 0;
      // A refused value is named by the setter; where the statement is, only here.
      const int rc = kel716(ctx, static_cast<int>(o.what), number(proc, o.where));
      if (rc != 0) attach_statement(proc);
      return rc;
    }
    case SET_BITS:
      return vek_flag(proc, o.where) ? kel717(ctx, o.what) : 0;
    case CLEAR_BITS:
      return vek_flag(proc, o.where) ? kel718(ctx, o.what) : 0;
  }
  return 0;
}

// "SUBTREE": by assessment, the largest subtree, the whole tree unpruned, or a number of leaves.
int apply_subtree(KelContext *ctx, const VekStmtRecord *proc) {
  if (given(proc, SLOT_SUBTREE)) {
    const int code = static_cast<int>(number(proc, SLOT_SUBTREE));
    // NOPRUNE keeps the whole tree: the largest subtree (without a choice the subtree would be
    // picked by assessment, which prunes).
    const int32_t bits = code == 11 ? KEL_F1_SUBTREE_ASSESS : KEL_F1_SUBTREE_LARGEST;
    return kel723(ctx, bits, 0);
  }
  if (given(proc, SLOT_SUBTREE_LEAVES)) return kel723(ctx, KEL_F1_SUBTREE_NLEAVES, number(proc, SLOT_SUBTREE_LEAVES));
  return 0;
}

// "PADJUST" and "PVARS": the p-value adjustment word and its input count.
int apply_padjust(KelContext *ctx, const VekStmtRecord *proc) {
  // Flags 13 .. 18: DEPTH, DEVILLE, KASSAFTER, KASSBEFORE, INPUTS, NOGABRIEL.
  constexpr int32_t kBits[6] = {0x8, 0x4, 0x20, 0x2, 0x10, 0x40};
  int32_t w = 0;
  for (int k = 0; k < 6; ++k)
    if (vek_flag(proc, FLAG_PADJUST_DEPTH + k)) w |= kBits[k];
  const bool none = vek_flag(proc, FLAG_PADJUST_NONE);
  const double p = given(proc, SLOT_PVARS) ? number(proc, SLOT_PVARS) : -1;
  if (w == 0) {
    if (p > 0) return kel721(ctx, -1, static_cast<int32_t>(p));
    if (none) return kel721(ctx, 0x80, KEL_INT_SENTINEL);
    return 0;
  }
  if (none) return DSUP_RAISE(274);
  const int32_t n = static_cast<int32_t>(p);
  return n <= 0 ? kel721(ctx, w, KEL_INT_SENTINEL) : kel721(ctx, w | 0x10, n);
}

int apply_proc_options(KelContext *ctx, const VekStmtRecord *proc) {
  int rc = 0;
  if (given(proc, SLOT_CRITERION)) {
    const int code = static_cast<int>(number(proc, SLOT_CRITERION));
    if (code < 1 || code > 10) return DSUP_RAISE(323);
    if ((rc = kel710(ctx, kCriterionOfCode[code])) != 0) return rc;
  }
  if (given(proc, SLOT_BANDRATIO) && given(proc, SLOT_BANDWIDTH)) {
    rc = dsup_named(DSUP_RAISE(166), "BANDRATIO=%.15g with BANDWIDTH=%.15g", number(proc, SLOT_BANDRATIO),
                    number(proc, SLOT_BANDWIDTH));
    attach_statement(proc);
    return rc;
  }
  for (const ProcOption &o : kOptions)
    if ((rc = apply_option(ctx, proc, o)) != 0) return rc;
  if (given(proc, SLOT_STEPMETHOD) && (rc = kel722(ctx, static_cast<int32_t>(number(proc, SLOT_STEPMETHOD)) - 21)) != 0)
    return rc;
  int measure = -1;
  for (int k = FLAG_ASSESS_FIRST; k <= FLAG_ASSESS_LAST; ++k)
    if (vek_flag(proc, k)) measure = k - FLAG_ASSESS_FIRST;
  if (measure >= 0 && (rc = kel707(ctx, measure)) != 0) return rc;
  if ((rc = apply_subtree(ctx, proc)) != 0) return rc;
  if ((rc = apply_padjust(ctx, proc)) != 0) {
    if (rc < 0) attach_statement(proc);  // a refusal names the adjustments
    if (rc == 1) kel_init_log_padjust_refusal(ctx);  // the criterion has no p-value: the step ends
    return rc;
  }
  if (vek_flag(proc, FLAG_INITONLY)) ctx->run_flags |= KEL_RUN_INITONLY;
  // MAXTIME bounds the exhaustive enumeration of partitions, from the start of the step.
  if (given(proc, SLOT_MAXTIME) && number(proc, SLOT_MAXTIME) >= 0)
    ctx->search_deadline = wzdttme() + number(proc, SLOT_MAXTIME);
  return 0;
}

}  // namespace

int kel011(KelContext *ctx) {
  VekStmtRecord *proc = first_record();
  if (proc == nullptr) return DSUP_RAISE(388);
  if (kel_grm_head_word(proc) > 0) ctx->run_flags |= KEL_RUN_EMPTY_LOAD_OK;
  int rc = 0;
  if (given(proc, SLOT_TARGET) && (rc = kel_grm_set_variable(ctx, proc, SLOT_TARGET)) != 0) return DSUP_TRACE(rc);
  if (given(proc, SLOT_FREQ) && (rc = kel_grm_set_variable(ctx, proc, SLOT_FREQ)) != 0) return DSUP_TRACE(rc);
  for (VekStmtRecord *r = proc->next; r != nullptr; r = r->next)
    if (is_input(r) && (rc = kel_grm_set_variable(ctx, r, SLOT_INPUT_LIST)) != 0) return DSUP_TRACE(rc);
  for (VekStmtRecord *r = proc->next; r != nullptr; r = r->next)
    if (keyword_is(r, "SCORE") && (rc = apply_score(ctx, r)) != 0) return DSUP_TRACE(rc);
  for (VekStmtRecord *r = proc->next; r != nullptr; r = r->next) {
    if (!keyword_is(r, "MODEL   ")) continue;
    if ((rc = apply_model(ctx, r)) != 0) return DSUP_TRACE(rc);
    break;
  }
  rc = apply_proc_options(ctx, proc);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}
