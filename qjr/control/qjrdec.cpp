// The DECISION statement of the regression step: the decision table read into the step's decision
// matrix, the checks of the decision criteria of CHOOSE=, the names of the decision variables of
// the score code and the data set "_DECDAT" that lists them.
#define DSUP_MODULE "qjrdec"
#include <cstdio>
#include <cstring>

#include "dsup/vekds.h"
#include "kel/assess/zdec.h"
#include "qjr/control/qjrctx.h"
#include "subs/zpref.h"

namespace {
constexpr int kSet = 675;
constexpr int kNameWidth = 32;
constexpr int kLabelWidth = 256;

// Copies a name or label into a blank-padded field of the given width, cut to it.
void putText(char *field, int width, const DecisionNameEntry &e) {
  std::memset(field, ' ', static_cast<size_t>(width));
  const int n = e.text == nullptr ? 0 : e.length < width ? e.length : width;
  if (n > 0) std::memcpy(field, e.text, static_cast<size_t>(n));
}

// A name entry carved from the matrix's pool.
int place(DecisionMatrix *m, DecisionNameEntry *e, const char *text, int length) {
  e->text = static_cast<char *>(vmalcp_handler(m->pool, length + 1, 0x2000));
  if (e->text == nullptr) return 1;
  std::memcpy(e->text, text, static_cast<size_t>(length));
  e->allocated = static_cast<uint16_t>(length + 1);
  e->length = static_cast<uint16_t>(length);
  return 0;
}

// The decision table's member name and its label (the name when the label is blank).
void tableName(VekDataSet *ds, char *name, int *nl, char *label, int *ll) {
  unsigned char member[2 + 33] = {};
  unsigned char lab[2 + 257] = {};
  *nl = *ll = 0;
  if (xoinfo(ds, VEK_INFO_MEMBER, member) == 0) {
    uint16_t n = 0;
    std::memcpy(&n, member, 2);
    *nl = n > 32 ? 32 : n;
    std::memcpy(name, member + 2, static_cast<size_t>(*nl));
  }
  if (xoinfo(ds, VEK_INFO_LABEL, lab) == 0) {
    uint16_t n = 0;
    std::memcpy(&n, lab, 2);
    *ll = wzstrip(reinterpret_cast<char *>(lab) + 2, n > 256 ? 256 : n);
    std::memcpy(label, lab + 2, static_cast<size_t>(*ll));
  }
  if (*ll == 0) {
    std::memcpy(label, name, static_cast<size_t>(*nl));
    *ll = *nl;
  }
}
}  // namespace

// Names and labels of the decision variables: the prefix of each kind written over the first
// characters of underscores followed by the decision table's name ("D_" over "__", "EP_" over
// "___", "ROI_" over "____"), the label the kind's text followed by the table's label.  The
// entries of the matrix are kept in the order of the score code: computed, best, decision,
// expected, investment cost, return on investment.  Entries made already are kept.
int qjr_decision_names(DecisionMatrix *m) {
  if (m == nullptr || m->ndec <= 0 || m->decdata == nullptr) return 0;
  char name[33], label[257];
  int nl = 0, ll = 0;
  tableName(m->decdata, name, &nl, label, &ll);
  const bool loss = m->maximize == 0;
  struct Kind {
    int slot, kind, underscores;
  } kinds[] = {{2, 27, 2},
               {3, loss ? 29 : 32, 3},
               {1, loss ? 30 : 33, 3},
               {0, loss ? 31 : 34, 3},
               {4, 35, 3},
               {5, 36, 4}};
  for (const Kind &k : kinds) {
    if (m->code_name[k.slot].text != nullptr) continue;
    char base[80], nameOut[80], labelOut[600];
    int bl = std::snprintf(base, sizeof base, "%.*s%.*s", k.underscores, "____", nl, name);
    if (bl > kNameWidth) bl = kNameWidth;
    VekText bn{static_cast<uint16_t>(sizeof base), static_cast<uint16_t>(bl), base};
    VekText lb{static_cast<uint16_t>(ll), static_cast<uint16_t>(ll), label};
    VekText no{static_cast<uint16_t>(kNameWidth), 0, nameOut};
    VekText lo{static_cast<uint16_t>(sizeof labelOut), 0, labelOut};
    if (zprefix(k.kind, &bn, &lb, &no, &lo, 0) != 0) return 1;
    if (place(m, &m->code_name[k.slot], no.text, no.length) != 0) return 1;
    if (place(m, &m->code_label[k.slot], lo.text, lo.length > kLabelWidth ? kLabelWidth : lo.length) != 0) return 1;
  }
  return 0;
}

int zdecwrt(DecisionMatrix *m) {
  VekDataSet *ds = nullptr;
  if (qjr_open_member("WORK", 4, "_DECDAT", 7, &ds) != 0) return 1;
  char row[kNameWidth + kLabelWidth];
  VekPutList *list = nullptr;
  int rc = xvputi(ds, 2, 32, &list) != 0 || list == nullptr ? 1 : 0;
  const struct {
    const char *name;
    int width;
    char *field;
  } vars[] = {{"DECNAME", kNameWidth, row}, {"DECLABEL", kLabelWidth, row + kNameWidth}};
  for (const auto &v : vars) {
    if (rc != 0) break;
    VekVarDesc d;
    xvnamei(&d);
    d.name = v.name;
    d.name_length = static_cast<int32_t>(std::strlen(v.name));
    d.type = VEK_TYPE_CHAR;
    d.length = v.width;
    rc = xvputd(list, &d, 0, v.field, v.width) != 0 ? 1 : 0;
  }
  if (rc == 0) xvpute(list);
  // Expected, best and computed consequence, the decision; with costs the investment cost and
  // the return on investment.
  const int order[] = {3, 1, 0, 2, 4, 5};
  const bool costs = m->revenue != 0 && m->nocost == 0;
  for (int i = 0; rc == 0 && i < (costs ? 6 : 4); ++i) {
    putText(row, kNameWidth, m->code_name[order[i]]);
    putText(row + kNameWidth, kLabelWidth, m->code_label[order[i]]);
    rc = qjr_write_row(ds, list);
  }
  // Nothing is kept of a data set that could not be written whole.
  if (rc != 0) {
    xoclose(ds, VEK_CLOSE_DISCARD);
    return 1;
  }
  return xoclose(ds, 0) != 0 ? 1 : 0;
}

int p_decision(QjrContext *ctx, VekStmtRecord *node) {
  if (ctx->leastSquares && ctx->targetClassIndex >= 0) {
    xpmlog(kSet, 834);
    return QJR_EXIT_SETUP;
  }
  auto *m = static_cast<DecisionMatrix *>(vmalcp_handler(v_global_gcb_anchor->proc_pool, sizeof(DecisionMatrix), 0x2000));
  if (m == nullptr) {
    xmemmsg(static_cast<int64_t>(sizeof(DecisionMatrix)));
    return QJR_EXIT_MEMORY;
  }
  int rc = zdecpar(m, ctx->leastSquares ? 0 : 1, node, v_global_gcb_anchor->proc_pool);
  if (rc != 0) return rc < 0 ? QJR_EXIT_SETUP : rc;
  // The target among the decision table's variables; a class target's levels come from the table.
  const char *target = ctx->targetRecord.name;
  int varnum = 0;
  if (xvfind(m->decdata, target, ctx->targetRecord.name_length, &varnum) != 0 || varnum <= 0) {
    xpslog("%1zThe target %s is not a variable of the decision data set.", target);
    return QJR_EXIT_SETUP;
  }
  m->targetvar1 = varnum;
  m->targetvar = &m->targetvar1;
  if (ctx->targetClassIndex < 0) {
    m->npredvar = 1;
  } else {
    int64_t rows = 0;
    xoinfo(m->decdata, VEK_INFO_ROWS, &rows);
    m->nlevel = static_cast<int32_t>(rows > 0 && rows < 100000000 ? rows : 0);
    m->level_width = kNameWidth;
    m->npostvar = m->nlevel;
  }
  rc = zdecrea(m);
  if (rc != 0) return rc < 0 ? QJR_EXIT_SETUP : rc;
  ctx->decision = m;
  return 0;
}

int decmisc(QjrContext *ctx) {
  const DecisionMatrix *m = ctx->decision;
  const int n = m != nullptr ? m->ndec : 0;
  const int c = ctx->chooseCriterion;
  if (n == 0 && (c == 9 || c == 10 || c == 11)) {
    xpmlog(kSet, 832);
    return QJR_EXIT_SETUP;
  }
  if (n == 0) return 0;
  if (ctx->selectionMethod != 0 && c == 12 && n > 1) ctx->chooseCriterion = ctx->validationSource.data_set != nullptr ? 10 : 9;
  if (qjr_decision_names(ctx->decision) != 0 || zdecwrt(ctx->decision) != 0) {
    xpslog("%1zThe data set WORK._DECDAT of the decision variables cannot be written.");
    return QJR_EXIT_SETUP;
  }
  return 0;
}
