// Library 01's variables and roles: the inputs with their level and order, informats, dropped
// inputs, and the target, frequency and weight variables, declared into the tree context's
// variable set and read back by role.
#define DSUP_MODULE "keluq01"
#include "uq/uq.h"

#include <cstring>

#include "kel/frame/kelinit.h"
#include "kel/kel.h"
#include "kel/tree/kelctx.h"
#include "kel/vars/kelvars.h"

namespace {

// These numbers go unchanged to kel725 when a variable is declared and to kel653 when it is looked
// up, so the setter and getter of a role must use the same constant.
enum : int32_t { kRoleTarget = 2, kRoleRejected = 3, kRoleFrequency = 4, kRoleWeight = 10, kRoleInput = 16 };
// kLevelOpen is what a role setter passes when its caller named no level; inputs never use it,
// since they fall back to kInterval.
enum : int32_t { kNominal = 0, kOrdinal = 1, kInterval = 2, kLevelOpen = 3 };
// Lies just past the codes 0 to 4 that the ORDER keywords map to, so it cannot be mistaken for a
// requested order.
constexpr int32_t kNoOrder = 5;
constexpr int kNameWidth = 32;
constexpr int kLabelWidth = 256;

// Every step runs only while rc is 0, so the first failure skips the rest and is the code that
// uq_end receives.
int kel01_set_variable(UqCall *call, UqInstance *inst, int32_t role) {
  const char *name = nullptr, *level_text = nullptr;
  int32_t name_length = 0, level_length = 0;
  UqArgDescriptor desc[3] = {uq_out(), uq_char(&name, &name_length), uq_char(&level_text, &level_length)};
  int count = 0;
  int rc = UQ_FETCH(call, inst, 2, 3, &count, desc);
  KelContext *ctx = nullptr;
  if (rc == 0) rc = UQ_CONTEXT(inst, &ctx);
  if (rc == 0 && name_length == 0) rc = DSUP_RAISE(343);
  int32_t level = kLevelOpen;
  // The level is optional: with two positions supplied, or an empty text, kLevelOpen (3) goes on
  // to kel725. BINARY is passed as kNominal, so the two cannot be told apart afterwards.
  if (rc == 0 && count >= 3 && level_length > 0) {
    if (uq_is(level_text, level_length, "INTERVAL")) level = kInterval;
    else if (uq_is(level_text, level_length, "NOMINAL")) level = kNominal;
    else if (uq_is(level_text, level_length, "ORDINAL")) level = kOrdinal;
    else if (uq_is(level_text, level_length, "BINARY")) level = kNominal;
    else rc = DSUP_RAISE(323);
  }
  if (rc == 0) rc = DSUP_TRACE(kel725(ctx, name_length, name, role, level, kNoOrder, nullptr));
  return uq_end(call, rc);
}

// A role that no variable holds is not an error here: the caller gets a blank name and a return
// code of 0.
int get_variable(UqCall *call, UqInstance *inst, int32_t role) {
  UqArgDescriptor desc[2] = {uq_out(), uq_out_char()};
  int count = 0;
  int rc = UQ_FETCH(call, inst, 2, 2, &count, desc);
  KelContext *ctx = nullptr;
  if (rc == 0) rc = UQ_CONTEXT(inst, &ctx);
  char name[kNameWidth];
  // Starts at the full width so that the untouched buffer is returned as 32 blanks; kel663
  // replaces it with the real length when a variable is found.
  int32_t length = kNameWidth;
  std::memset(name, ' ', sizeof name);
  if (rc == 0 && ctx->variable_set != nullptr) {
    int32_t v = 0;
    // 0 gives the variable's index in v and 1 means that none has the role, which leaves the
    // blanks in place. Other codes are failures and are traced.
    int found = kel653(ctx->variable_set, role, &v);
    if (found == 0) {
      char label[kLabelWidth];
      int32_t label_length = 0;
      // The label is fetched along with the name and dropped; only name and length are returned.
      rc = DSUP_TRACE(kel663(ctx->variable_set, v, kNameWidth, &length, name, kLabelWidth, &label_length, label));
    } else if (found != 1) {
      rc = DSUP_TRACE(found);
    }
  }
  if (rc == 0) rc = UQ_HOST(posretc(call, 3, name, length));
  return uq_end(call, rc);
}

// The character item at an index of a list of names; -300 for another kind.
int name_item(StringList *list, int index, const char **text, int32_t *length) {
  char type = 0;
  const char *name = nullptr;
  int namelen = 0;
  int rc = UQ_HOST(slstrng(list, index, &type, &name, &namelen));
  if (rc != 0) return rc;
  // The kind has to be settled before slgnc reads the item as text, so a numeric item or a
  // sub-list ends here.
  if (!uq_type_char(type)) return DSUP_RAISE(300);
  return UQ_HOST(slgnc(list, index, nullptr, 0, text, length));
}

// LEVEL and ORDER of the attribute list of SET_IN.
int input_attributes(StringList *attrs, int32_t *level, int32_t *order) {
  const char *text = nullptr, *order_text = nullptr;
  int32_t length = 0, order_length = 0;
  int rc = UQ_GET_TEXT(attrs, "LEVEL", &text, &length);
  if (rc == 0) rc = UQ_GET_TEXT(attrs, "ORDER", &order_text, &order_length);
  if (rc != 0) return rc;
  const bool has_order = !uq_absent(order_text, order_length);
  *order = kNoOrder;
  // A missing LEVEL counts as INTERVAL. ORDER belongs to ordinal inputs only, so ORDER=ASCENDING
  // without a LEVEL gives 316 instead of being ignored.
  if (uq_absent(text, length) || uq_is(text, length, "INTERVAL") || uq_is(text, length, "NOMINAL")) {
    *level = uq_absent(text, length) || uq_is(text, length, "INTERVAL") ? kInterval : kNominal;
    return has_order ? DSUP_RAISE(316) : 0;
  }
  // BINARY is refused here with 323, although kel01_set_variable accepts it.
  if (!uq_is(text, length, "ORDINAL")) return DSUP_RAISE(323);
  *level = kOrdinal;
  // An ordinal input without ORDER keeps kNoOrder (5), set above.
  if (!has_order) return 0;
  // LEVEL=ORDINAL with ORDER=DESCENDING, for example, yields level 1 and order 2, which
  // kel01_SET_IN_ hands to kel725 for each name.
  if (uq_is(order_text, order_length, "DSORDER")) *order = 4;
  else if (uq_is(order_text, order_length, "ASCENDING")) *order = 0;
  else if (uq_is(order_text, order_length, "DESCENDING")) *order = 2;
  else if (uq_is(order_text, order_length, "ASCFORMATTED")) *order = 1;
  else if (uq_is(order_text, order_length, "DESFORMATTED")) *order = 3;
  else return DSUP_RAISE(323);
  return 0;
}

}  // namespace

int kel01_SET_TARGET_(UqCall *call, UqInstance *inst) { return kel01_set_variable(call, inst, kRoleTarget); }
int kel01_SET_FREQUENCY_(UqCall *call, UqInstance *inst) { return kel01_set_variable(call, inst, kRoleFrequency); }
int kel01_SET_WEIGHT_(UqCall *call, UqInstance *inst) { return kel01_set_variable(call, inst, kRoleWeight); }
int kel01_GET_TARGET_(UqCall *call, UqInstance *inst) { return get_variable(call, inst, kRoleTarget); }
int kel01_GET_FREQUENCY_(UqCall *call, UqInstance *inst) { return get_variable(call, inst, kRoleFrequency); }
int kel01_GET_WEIGHT_(UqCall *call, UqInstance *inst) { return get_variable(call, inst, kRoleWeight); }

// One level and order apply to the whole list. Names are declared one at a time in list order, and
// nothing is undone: if the third fails, the first two stay declared.
int kel01_SET_IN_(UqCall *call, UqInstance *inst) {
  StringList *names = nullptr, *attrs = nullptr;
  UqArgDescriptor desc[3] = {uq_out(), uq_list(&names), uq_list(&attrs)};
  int count = 0;
  int rc = UQ_FETCH(call, inst, 2, 3, &count, desc);
  KelContext *ctx = nullptr;
  if (rc == 0) rc = UQ_CONTEXT(inst, &ctx);
  if (rc == 0 && names == nullptr) rc = UQ_NO_LIST();
  int32_t level = kInterval, order = kNoOrder;
  if (rc == 0 && count >= 3 && attrs != nullptr) rc = input_attributes(attrs, &level, &order);
  int n = 0;
  if (rc == 0) rc = UQ_HOST(slgetnv(names, &n));
  for (int i = 1; i <= n && rc == 0; ++i) {
    const char *name = nullptr;
    int32_t length = 0;
    rc = name_item(names, i, &name, &length);
    if (rc == 0) rc = DSUP_TRACE(kel725(ctx, length, name, kRoleInput, level, order, nullptr));
  }
  return uq_end(call, rc);
}

// Each item is a sub-list whose own name is the variable and whose INFORMAT is the value to set.
int kel01_SET_IN_ATTRIBUTES_(UqCall *call, UqInstance *inst) {
  StringList *list = nullptr;
  KelContext *ctx = nullptr;
  int rc = UQ_FETCH_LIST(call, inst, &list, &ctx);
  int n = 0;
  if (rc == 0) rc = UQ_HOST(slgetnv(list, &n));
  for (int i = 1; i <= n && rc == 0; ++i) {
    StringList *item = nullptr;
    int st = slgnl(list, i, nullptr, 0, &item);
    if (st != 0) {
      xpmlog(600, 347);
      rc = UQ_HOST(st);
      break;
    }
    const char *text = nullptr;
    int32_t length = 0;
    rc = UQ_GET_TEXT(item, "INFORMAT", &text, &length);
    if (rc != 0) break;
    while (length > 0 && text[length - 1] == ' ') --length;
    // An item without an informat changes nothing, and the loop moves on. Trailing blanks were cut
    // first so that kel679 receives the length of the text alone.
    if (uq_absent(text, length)) continue;
    char type = 0;
    const char *name = nullptr;
    int namelen = 0;
    rc = UQ_HOST(slstrng(list, i, &type, &name, &namelen));
    int32_t v = 0;
    // Two outcomes share this continue. A failed slstrng leaves rc set, and the loop condition
    // then ends the loop. A missing variable set or an unknown name leaves rc at 0, so the item is
    // passed over silently, whereas kel01_DELETE_IN_ fails on an unknown name.
    if (rc != 0 || ctx->variable_set == nullptr || kel651(ctx->variable_set, namelen, name, &v) != 0) continue;
    rc = DSUP_TRACE(kel679(ctx->variable_set, v, length, text));
  }
  return uq_end(call, rc);
}

// Deletes name by name and stops at the first failure; the variables deleted before it stay
// deleted.
int kel01_DELETE_IN_(UqCall *call, UqInstance *inst) {
  StringList *names = nullptr;
  KelContext *ctx = nullptr;
  int rc = UQ_FETCH_LIST(call, inst, &names, &ctx);
  int n = 0;
  if (rc == 0) rc = UQ_HOST(slgetnv(names, &n));
  for (int i = 1; i <= n && rc == 0; ++i) {
    const char *name = nullptr;
    int32_t length = 0;
    rc = name_item(names, i, &name, &length);
    if (rc == 0) {
      rc = kel727(ctx, length, name);
      // 1: no such variable, a failure of the method like any other.
      if (rc != 0) rc = DSUP_TRACE(rc);
    }
  }
  return uq_end(call, rc);
}

// Both getters fail with 318 at once, without fetching their arguments or the context.
int kel01_GET_IN_NOMINAL_(UqCall *call, UqInstance *) { return uq_end(call, DSUP_RAISE(318)); }
int kel01_GET_IN_ORDINAL_(UqCall *call, UqInstance *) { return uq_end(call, DSUP_RAISE(318)); }
