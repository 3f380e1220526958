// Library 02's node-statistics list: the catalogue of statistics that node boxes can show, handed to
// the application as one item list per entry (LABEL, FORMAT, SELECT, ID, DEFAULT, DOMAIN), and its
// edited copy taken back: selections and display formats, with at least one statistic of domains 0
// and 1 kept selected.
#define DSUP_MODULE "keluq02"
#include "uq/uq02.h"

#include <cstring>

#include "kel/kel.h"
#include "kel/score/keluqds.h"
#include "kel/tree/kelctx.h"

namespace {
constexpr int32_t kLabelWidth = 256;
constexpr int32_t kFormatWidth = 16;
constexpr int kDomains = 4;
constexpr double kLastId = 32766;

int statistics_list(KelContext *ctx, void **record) {
  int rc = DSUP_TRACE(kel730(ctx));
  if (rc == 0) *record = ctx->node_stat_list;
  return rc;
}

int put_word(StringList *l, const char *name, const char *word) {
  return kel02_put_text(l, name, word, static_cast<int32_t>(std::strlen(word)));
}

// A required number of an item list: absent -301; missing or outside lo .. hi -323.
int required_number(StringList *item, const char *name, double lo, double hi, int32_t *out) {
  int index = 0;
  int rc = UQ_HOST(slsrchn(item, name, static_cast<int>(std::strlen(name)), &index));
  if (rc != 0) return rc;
  if (index == 0) return DSUP_RAISE(301);
  double v = 0;
  if ((rc = UQ_HOST(slgnd(item, index, nullptr, 0, &v))) != 0) return rc;
  if (wzmis(v) || !(v >= lo && v <= hi)) return DSUP_RAISE(323);
  *out = static_cast<int32_t>(v);
  return 0;
}

}  // namespace

int kel02_GET_STATISTICS_LIST_(UqCall *call, UqInstance *inst) {
  StringList *list = nullptr;
  KelContext *ctx = nullptr;
  int rc = UQ_FETCH_LIST(call, inst, &list, &ctx);
  if (rc == 0) rc = UQ_CLEAR(call, list);
  void *record = nullptr;
  if (rc == 0) rc = statistics_list(ctx, &record);
  int32_t entries = 0;
  if (rc == 0) rc = DSUP_TRACE(kel845(record, &entries));
  for (int32_t i = 0; i < entries && rc == 0; ++i) {
    char label[kLabelWidth], format[kFormatWidth];
    int32_t label_length = 0, format_length = 0, selection = 0, is_default = 0, domain = 0;
    rc = DSUP_TRACE(kel843(record, i, kLabelWidth, label, &label_length, kFormatWidth, format, &format_length,
                           &selection, &is_default, &domain));
    StringList *item = nullptr;
    if (rc == 0) rc = kel02_new_list(&item);
    if (rc == 0) rc = kel02_put_list(list, item);
    if (rc == 0) rc = kel02_put_text(item, "LABEL", label, label_length);
    if (rc == 0) rc = format_length > 0 ? kel02_put_text(item, "FORMAT", format, format_length) : put_word(item, "FORMAT", " ");
    if (rc == 0) rc = put_word(item, "SELECT", selection == 1 ? "YES" : selection == 0 ? "NO" : "NEVER");
    if (rc == 0) rc = kel02_put_number(item, "ID", i);
    if (rc == 0) rc = put_word(item, "DEFAULT", is_default ? "YES" : "NO");
    // The list record keeps "no domain" as a byte (255): the application is given -1.
    if (rc == 0) rc = kel02_put_number(item, "DOMAIN", domain >= 0 && domain < kDomains ? domain : -1);
  }
  return uq_end(call, rc);
}

// Items are applied one by one: a failure leaves those before it applied.
int kel02_SET_STATISTICS_LIST_(UqCall *call, UqInstance *inst) {
  StringList *list = nullptr;
  UqArgDescriptor desc[2] = {uq_out(), uq_list(&list)};
  int count = 0;
  int rc = UQ_FETCH(call, inst, 2, 2, &count, desc);
  KelContext *ctx = nullptr;
  if (rc == 0) rc = UQ_CONTEXT(inst, &ctx);
  if (rc == 0 && list == nullptr) rc = DSUP_RAISE(323);
  void *record = nullptr;
  if (rc == 0) rc = statistics_list(ctx, &record);
  // Per domain: -1 no entry given, 0 entries given and none selected, 1 one selected; its default.
  int32_t state[kDomains] = {-1, -1, -1, -1}, defaults[kDomains] = {-1, -1, -1, -1};
  int items = 0;
  if (rc == 0) rc = UQ_HOST(slgetnv(list, &items));
  for (int k = 1; k <= items && rc == 0; ++k) {
    char type = 0;
    const char *name = nullptr;
    int namelen = 0;
    rc = UQ_HOST(slstrng(list, k, &type, &name, &namelen));
    if (rc == 0 && type != 'L') rc = DSUP_RAISE(300);
    StringList *item = nullptr;
    if (rc == 0 && slgnl(list, k, nullptr, 0, &item) != 0) rc = UQ_NO_LIST();
    const char *select = nullptr;
    int32_t select_length = 0;
    if (rc == 0) rc = UQ_GET_TEXT(item, "SELECT", &select, &select_length);
    if (rc == 0 && uq_absent(select, select_length)) rc = DSUP_RAISE(301);
    if (rc != 0) break;
    if (uq_is(select, select_length, "NEVER")) continue;
    const bool yes = uq_is(select, select_length, "YES");
    if (!yes && !uq_is(select, select_length, "NO")) rc = DSUP_RAISE(323);
    int32_t id = 0, domain = 0;
    if (rc == 0) rc = required_number(item, "ID", 0, kLastId, &id);
    if (rc == 0) rc = required_number(item, "DOMAIN", -1, kDomains - 1, &domain);
    if (rc != 0) break;
    const bool grouped = domain >= 0;
    if (grouped && state[domain] == -1) state[domain] = 0;
    if (yes) {
      rc = DSUP_TRACE(kel846(record, id));
      if (rc == 0 && grouped) state[domain] = 1;
    } else {
      rc = DSUP_TRACE(kel842(record, id));
      const char *dflt = nullptr;
      int32_t dflt_length = 0;
      if (rc == 0) rc = UQ_GET_TEXT(item, "DEFAULT", &dflt, &dflt_length);
      if (rc == 0 && dflt_length == 3) {
        if (!uq_is(dflt, dflt_length, "YES")) rc = DSUP_RAISE(323);
        // An entry of no domain has no default to be.
        else if (grouped) defaults[domain] = id;
      }
    }
    const char *format = nullptr;
    int32_t format_length = 0;
    if (rc == 0) rc = UQ_GET_TEXT(item, "FORMAT", &format, &format_length);
    if (rc == 0 && format_length >= 1 && format[0] == ';') rc = DSUP_RAISE(301);
    if (rc == 0 && format_length > 0 && format[0] != ' ') rc = DSUP_TRACE(kel849(record, id, format_length, format));
  }
  // A domain whose entries were all deselected gets its default; domain 1 not while domains 2 and 3
  // each have a selected entry.
  for (int d = 0; d <= 1 && rc == 0; ++d) {
    if (state[d] != 0 || (d == 1 && state[2] == 1 && state[3] == 1)) continue;
    rc = defaults[d] < 0 ? DSUP_RAISE(301) : DSUP_TRACE(kel846(record, defaults[d]));
  }
  return uq_end(call, rc);
}
