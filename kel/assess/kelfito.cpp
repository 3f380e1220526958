// Fit statistics published: the lists of statistics each kind of data reports, their names, labels
// and formats, and the OUTFIT table with one row per call.
#define DSUP_MODULE "kelfit"
#include <cstdio>
#include <cstring>

#include "dsup/vekds.h"
#include "kel/assess/kelevalo.h"
#include "kel/assess/kelfit.h"

namespace {

// Name and label of a statistic for one kind of data; a second pair, when present, is the
// profit wording of a statistic whose first pair speaks of losses.
struct Text {
  // A null name marks a statistic that is not reported for that kind of data. The profit pair is
  // null or filled as a whole, so testing profit_name alone is enough.
  const char *name, *label, *profit_name, *profit_label;
};
struct Names {
  Text train, valid, test;
};

constexpr Text NONE = {nullptr, nullptr, nullptr, nullptr};
constexpr Text T(const char *n, const char *l) { return {n, l, nullptr, nullptr}; }
constexpr Text D(const char *n, const char *l, const char *pn, const char *pl) { return {n, l, pn, pl}; }

// The row number is the statistic's index, the same one used in the accumulator's lists and in the
// value array of its records, so moving a row would put one statistic's name over another's value.
// A label that ends in "for " is finished by describe with the decision label; without that last
// blank the completion would not happen.
const Names NAMES[KEL_FIT_STATS] = {
    {NONE, T("_VA4E_", "Valid: Average Fourth Power Error"), T("_TA4E_", "Test: Average Fourth Power Error")},
    {NONE, T("_VA6E_", "Valid: Average Sixth Power Error"), T("_TA6E_", "Test: Average Sixth Power Error")},
    {D("_ALOSS_", "Train: Average Loss for ", "_APROF_", "Train: Average Profit for "),
     D("_VALOSS_", "Valid: Average Loss for ", "_VAPROF_", "Valid: Average Profit for "),
     D("_TALOSS_", "Test: Average Loss for ", "_TAPROF_", "Test: Average Profit for ")},
    {T("_ASE_", "Train: Average Squared Error"), T("_VASE_", "Valid: Average Squared Error"),
     T("_TASE_", "Test: Average Squared Error")},
    {NONE, T("_VASEL_", "Valid: VASE Lower 95% Confidence Limit"), T("_TASEL_", "Test: Lower 95% Conf. Limit for TASE")},
    {NONE, T("_VASEU_", "Valid: VASE Upper 95% Confidence Limit"), T("_TASEU_", "Test: Upper 95% Conf. Limit for TASE")},
    {T("_AVERR_", "Train: Average Error Function"), T("_VAVERR_", "Valid: Average Error Function"),
     T("_TAVERR_", "Test: Average Error Function")},
    {T("_DFT_", "Train: Total Degrees of Freedom"), T("_VDFT_", "Valid: Total Degrees of Freedom"),
     T("_TDFT_", "Test: Total Degrees of Freedom")},
    {T("_DIV_", "Train: Divisor for ASE"), T("_VDIV_", "Valid: Divisor for VASE"), T("_TDIV_", "Test: Divisor for TASE")},
    {T("_ERR_", "Train: Error Function"), T("_VERR_", "Valid: Error Function"), T("_TERR_", "Test: Error Function")},
    {NONE, NONE, T("_TESCAL_", " ")},
    {NONE, NONE, T("_TESHAP_", " ")},
    {NONE, NONE, T("_TESKEW_", " ")},
    {NONE, NONE, T("_TESTD_", " ")},
    {T("_MAX_", "Train: Maximum Absolute Error"), T("_VMAX_", "Valid: Maximum Absolute Error"),
     T("_TMAX_", "Test: Maximum Absolute Error")},
    {T("_MISC_", "Train: Misclassification Rate"), T("_VMISC_", "Valid: Misclassification Rate"),
     T("_TMISC_", "Test: Misclassification Rate")},
    {NONE, T("_VMISL_", "Valid: VMISC Lower 95% Confidence Limit"), T("_TMISL_", "Test: Lower 95% Conf. Limit for TMISC")},
    {NONE, T("_VMISU_", "Valid: VMISC Upper 95% Confidence Limit"), T("_TMISU_", "Test: Upper 95% Conf. Limit for TMISC")},
    {T("_NOBS_", "Train: Sum of Frequencies"), T("_VNOBS_", "Valid: Sum of Frequencies"),
     T("_TNOBS_", "Test: Sum of Frequencies")},
    {T("_NW_", "Number of Leaves"), NONE, NONE},
    {T("_PMISC_", "Train: Misclassification Rate with Priors"), T("_VPMISC_", "Valid: Misclassification Rate with Priors"),
     T("_TPMISC_", "Test: Misclassification Rate with Priors")},
    {D("_LOSS_", "Train: Total Loss for ", "_PROF_", "Train: Total Profit for "),
     D("_VLOSS_", "Valid: Total Loss for ", "_VPROF_", "Valid: Total Profit for "),
     D("_TLOSS_", "Test: Total Loss for ", "_TPROF_", "Test: Total Profit for ")},
    {T("_RASE_", "Train: Root Average Squared Error"), T("_VRASE_", "Valid: Root Average Squared Error"),
     T("_TRASE_", "Test: Root Average Squared Error")},
    {T("_SSE_", "Train: Sum of Squared Errors"), T("_VSSE_", "Valid: Sum of Squared Errors"),
     T("_TSSE_", "Test: Sum of Squared Errors")},
    {T("_SUMW_", "Train: Sum of Case Weights Times Freq"), T("_VSUMW_", "Valid: Sum of Case Weights Times Freq"),
     T("_TSUMW_", "Test: Sum of Weights Times Freqs")},
    {T("_PASE_", "Train: Average Squared Error with Priors"), T("_VPASE_", "Valid: Average Squared Error with Priors"),
     T("_TPASE_", "Test: Average Squared Error with Priors")},
    {T("_OOBMISC_", "Train: Out-Of-Bag Misclassification Rate"), NONE, NONE},
    {D("_OOBALOSS_", "Train: Out-Of-Bag Average Loss for ", "_OOBAPROF_", "Train: Out-Of-Bag Average Profit for "), NONE,
     NONE},
    {D("_OOBLOSS_", "Train: Out-Of-Bag Total Loss for ", "_OOBPROF_", "Train: Out-Of-Bag Total Profit for "), NONE,
     NONE},
};

enum Kind { TRAIN = 0, VALID = 1, TEST = 2 };

// Blank-fills a buffer of a positive length and copies the text into its start; the count copied.
int32_t fill(char *buffer, int32_t length, const char *text) {
  // A null buffer or a length that is not positive yields 0, which lets callers of describe leave
  // out the texts they do not need.
  if (buffer == nullptr || length <= 0) return 0;
  // The result is padded with blanks and gets no terminating zero: "_ASE_" in a buffer of 32 gives
  // 5 characters and 27 blanks and returns 5. A text longer than the buffer is cut.
  std::memset(buffer, ' ', static_cast<size_t>(length));
  const auto n = static_cast<int32_t>(std::strlen(text));
  const int32_t m = n < length ? n : length;
  std::memcpy(buffer, text, static_cast<size_t>(m));
  return m;
}

KelFitStatRecord *record(KelFitStatAccumulator *a, Kind kind) {
  return kind == TRAIN ? &a->train : kind == VALID ? &a->valid : &a->test;
}

// Common body of kel825, kel827 and kel823. It looks up the texts by index and kind, chooses the
// loss or profit wording and reads the value as the record holds it at the time of the call. Each
// output may be null.
int describe(KelFitStatAccumulator *a, Kind kind, int32_t index, int32_t name_length, char *name, int32_t label_length,
             char *label, int32_t format_length, char *format, double *value) {
  if (kel_fit_get_ptr(a) == nullptr) return DSUP_RAISE(342);
  if (index < 0 || index >= KEL_FIT_STATS) return DSUP_RAISE(388);
  const Names &n = NAMES[index];
  const Text &t = kind == TRAIN ? n.train : kind == VALID ? n.valid : n.test;
  if (t.name == nullptr) return DSUP_RAISE(388);
  // With KEL_FIT_LOSSES set the loss wording stays; without it "_ALOSS_" is published as
  // "_APROF_". Statistics without a profit pair keep their name either way.
  const bool profit = t.profit_name != nullptr && (a->flags & KEL_FIT_LOSSES) == 0;
  fill(name, name_length, profit ? t.profit_name : t.name);
  const char *text = profit ? t.profit_label : t.label;
  const int32_t used = fill(label, label_length, text);
  const size_t tl = std::strlen(text);
  // The ending is tested on the source text because the label buffer is blank-filled and has no
  // terminator.
  if (label != nullptr && tl >= 4 && std::strcmp(text + tl - 4, "for ") == 0 && used < label_length) {
    int32_t room = label_length - used;
    // The decision label is cut to what remains: "Train: Average Loss for " takes 24 characters,
    // so a buffer of 40 has room for 16 more.
    const int32_t m = a->decision_label_length < room ? a->decision_label_length : room;
    if (m > 0) std::memcpy(label + used, a->decision_label, static_cast<size_t>(m));
  }
  fill(format, format_length, index == KEL_FIT_NW ? "5.0" : "BEST.");
  if (value != nullptr) *value = record(a, kind)->value[index];
  return 0;
}

// Shared by kel824, kel826 and kel822. Count and list are handed out even when the `done` flag is
// not set; result 1 then tells the caller that this kind is not finished. The list is the
// accumulator's own array, not a copy, so writing to it changes what kel837 declares.
int list_of(KelFitStatAccumulator *a, int32_t count, int32_t which, uint32_t done, int32_t *out_count,
            int32_t **out_list) {
  if (kel_fit_get_ptr(a) == nullptr) return DSUP_RAISE(342);
  if (out_count != nullptr) *out_count = count;
  if (out_list != nullptr) *out_list = a->lists[which];
  return (a->flags & done) ? 0 : 1;
}

// Length of a text without its trailing blanks.
int32_t trimmed(const char *text, int32_t length) {
  while (length > 0 && text[length - 1] == ' ') --length;
  return length;
}

}  // namespace

// Describes one column and adds it to the put list. Name and label come with their lengths and
// need no terminator; the format is measured with strlen and does. A null format leaves the
// descriptor's format as xvnamei set it.
int kel_eval_declare(VekPutList *list, const char *name, int32_t name_length, int type, int32_t length,
                     const char *label, int32_t label_length, const char *format, void *address) {
  VekVarDesc d;
  xvnamei(&d);
  d.name = name;
  d.name_length = name_length;
  d.type = type;
  d.length = length;
  d.label = label;
  d.label_length = label_length;
  if (format != nullptr) {
    d.format = format;
    d.format_length = static_cast<int32_t>(std::strlen(format));
  }
  // The list receives the address of the data, not a value. kel829 writes its rows from the list
  // alone, so that memory has to stay in place for as long as the list is used.
  const int status = xvputd(list, &d, 0, address, length);
  return status < 0 ? DSUP_HOSTFAIL(status) : DSUP_HOSTCHECK(status);
}

int kel824(KelFitStatAccumulator *a, int32_t *count, int32_t **list) {
  // The count is read before list_of checks the pointer, so a null accumulator has to be caught
  // here.
  return list_of(a, a != nullptr ? a->train_count : 0, 0, KEL_FIT_TRAIN_DONE, count, list);
}

int kel826(KelFitStatAccumulator *a, int32_t *count, int32_t **list) {
  return list_of(a, a != nullptr ? a->valid_count : 0, 1, KEL_FIT_VALID_DONE, count, list);
}

int kel822(KelFitStatAccumulator *a, int32_t *count, int32_t **list) {
  return list_of(a, a != nullptr ? a->test_count : 0, 2, KEL_FIT_TEST_DONE, count, list);
}

int kel825(KelFitStatAccumulator *a, int32_t index, int32_t name_length, char *name, int32_t label_length, char *label,
           int32_t format_length, char *format, double *value) {
  return describe(a, TRAIN, index, name_length, name, label_length, label, format_length, format, value);
}

int kel827(KelFitStatAccumulator *a, int32_t index, int32_t name_length, char *name, int32_t label_length, char *label,
           int32_t format_length, char *format, double *value) {
  return describe(a, VALID, index, name_length, name, label_length, label, format_length, format, value);
}

int kel823(KelFitStatAccumulator *a, int32_t index, int32_t name_length, char *name, int32_t label_length, char *label,
           int32_t format_length, char *format, double *value) {
  return describe(a, TEST, index, name_length, name, label_length, label, format_length, format, value);
}

// Settles which kinds of data go into the table and how many columns that makes. kel837 reads the
// KEL_FIT_OUT flags set here, so this has to run before it.
int kel836(KelFitStatAccumulator *a, int32_t *columns) {
  if (kel_fit_get_ptr(a) == nullptr) return DSUP_RAISE(342);
  // Flags of an earlier call are dropped first; otherwise a changed selection would add its kind
  // to the old ones.
  a->flags &= ~(KEL_FIT_OUT_TEST | KEL_FIT_OUT_TRAIN | KEL_FIT_OUT_VALID);
  int32_t count = 0;
  switch (a->selection) {
    case 2:
      count = a->test_count, a->flags |= KEL_FIT_OUT_TEST;
      break;
    case 4:
      count = a->train_count, a->flags |= KEL_FIT_OUT_TRAIN;
      break;
    case 5:
      count = a->valid_count, a->flags |= KEL_FIT_OUT_VALID;
      break;
    case 7:
      // Selection 7 takes each kind that had its pass and has statistics, while 2, 4 and 5 name
      // one kind outright. With 10 training and 12 validation statistics, both passed, and no test
      // pass, the count is 22.
      if ((a->flags & KEL_FIT_TEST_PASS) && a->test_count > 0) count += a->test_count, a->flags |= KEL_FIT_OUT_TEST;
      if ((a->flags & KEL_FIT_TRAIN_PASS) && a->train_count > 0) count += a->train_count, a->flags |= KEL_FIT_OUT_TRAIN;
      if ((a->flags & KEL_FIT_VALID_PASS) && a->valid_count > 0) count += a->valid_count, a->flags |= KEL_FIT_OUT_VALID;
      break;
    default:
      return DSUP_RAISE(318);
  }
  if (count <= 0) return DSUP_RAISE(318);
  if (a->group_count != KEL_FIT_NO_GROUPS) {
    // Group columns come on top: one _DATA_ column under KEL_FIT_KIND_NAMES, otherwise one per
    // group name. 22 statistics and 2 group names make 24.
    if (a->group_name_count == KEL_FIT_KIND_NAMES) count += 1;
    else if (a->group_name_count > 0) count += a->group_name_count;
  }
  a->flags |= KEL_FIT_COLUMNS_SETTLED;
  a->column_count = count;
  if (columns != nullptr) *columns = count;
  return 0;
}

// Declares the columns in the order group names, training, validation, test, each bound to its
// place in the accumulator. A `number` of 0 or more is appended to the statistic names; a negative
// one, as kel_fit_xv_wrap passes, leaves them plain.
int kel837(KelFitStatAccumulator *a, VekPutList *list, int32_t columns, int32_t number) {
  if (kel_fit_get_ptr(a) == nullptr) return DSUP_RAISE(342);
  if (list == nullptr || columns <= 0) return DSUP_RAISE(388);
  int rc = 0;
  int32_t declared = 0;
  if (a->group_count != KEL_FIT_NO_GROUPS && a->group_names != nullptr) {
    if (a->group_name_count == KEL_FIT_KIND_NAMES) {
      rc = kel_eval_declare(list, "_DATA_", 6, VEK_TYPE_CHAR, 32, "Data", 4, nullptr, a->group_names);
      ++declared;
    }
    for (int32_t i = 1; rc == 0 && i <= a->group_name_count; ++i) {
      char name[32], label[32];
      const int nl = std::snprintf(name, sizeof name, "_INPUT%i_", i);
      const int ll = std::snprintf(label, sizeof label, "Input %i", i);
      // Group names lie in cells of 32 characters: input 1 starts at offset 0, input 3 at offset
      // 64.
      rc = kel_eval_declare(list, name, nl, VEK_TYPE_CHAR, 32, label, ll, nullptr,
                            a->group_names + 32 * static_cast<int64_t>(i - 1));
      ++declared;
    }
  }
  char suffix[16] = "";
  const int suffix_length = number >= 0 ? std::snprintf(suffix, sizeof suffix, "%-i", number) : 0;
  const struct {
    uint32_t flag;
    Kind kind;
    int32_t count, which;
  } kinds[] = {{KEL_FIT_OUT_TRAIN, TRAIN, a->train_count, 0},
               {KEL_FIT_OUT_VALID, VALID, a->valid_count, 1},
               {KEL_FIT_OUT_TEST, TEST, a->test_count, 2}};
  for (const auto &k : kinds) {
    if (!(a->flags & k.flag)) continue;
    for (int32_t i = 0; rc == 0 && i < k.count; ++i) {
      const int32_t index = a->lists[k.which][i];
      char name[32], label[256], format[10];
      if ((rc = describe(a, k.kind, index, 32, name, 256, label, 10, format, nullptr)) != 0) break;
      // The trailing blanks go first so that the suffix joins the name: "_ASE_" with number 3
      // becomes "_ASE_3". Digits that would take the name past 32 characters are dropped.
      int32_t nl = trimmed(name, 32);
      for (int j = 0; j < suffix_length && nl < 32; ++j) name[nl++] = suffix[j];
      // The format is given as a literal because the local `format` is blank-filled without a
      // terminator and kel_eval_declare measures it with strlen. The choice has to match the one
      // in describe.
      rc = kel_eval_declare(list, name, nl, VEK_TYPE_NUMERIC, 8, label, trimmed(label, 256),
                   index == KEL_FIT_NW ? "5.0" : "BEST.", &record(a, k.kind)->value[index]);
      ++declared;
    }
  }
  if (rc != 0) return rc;
  // More columns than announced is an error, fewer is accepted. List and flag are stored after
  // this check, so kel_fit_xv_wrap does not reuse a declaration that failed here.
  if (declared > columns) return DSUP_RAISE(388);
  a->put_list = list;
  a->flags |= KEL_FIT_COLUMNS_DECLARED;
  return 0;
}

// Prepares the table for writing. The first call counts the columns, opens the put list with that
// count, declares the columns and calls xvpute, in this order. Once KEL_FIT_COLUMNS_DECLARED is
// set, later calls store the table, clear the write request and return the kept list.
int kel_fit_xv_wrap(KelFitStatAccumulator *a, VekDataSet *table, VekPutList **out) {
  if (kel_fit_get_ptr(a) == nullptr) return DSUP_RAISE(342);
  if (table == nullptr) return DSUP_RAISE(388);
  a->outfit = table;
  std::memset(a->write_request, 0, sizeof a->write_request);
  if (a->flags & KEL_FIT_COLUMNS_DECLARED) {
    if (out != nullptr) *out = a->put_list;
    return 0;
  }
  int32_t columns = 0;
  int rc = kel836(a, &columns);
  if (rc != 0) return rc;
  VekPutList *list = nullptr;
  int status = xvputi(table, columns, 0, &list);
  if (status < 0) return DSUP_HOSTFAIL(status);
  if ((rc = DSUP_HOSTCHECK(status)) != 0) return rc;
  if ((rc = kel837(a, list, columns, -1)) != 0) return rc;
  status = xvpute(list);
  if (status < 0) return DSUP_HOSTFAIL(status);
  if ((rc = DSUP_HOSTCHECK(status)) != 0) return rc;
  if (out != nullptr) *out = list;
  return 0;
}

// Writes one row. Since the columns point into the accumulator, a repeated call needs no new
// declaration: it puts what the records hold at that moment through the same list.
int kel829(KelFitStatAccumulator *a, VekDataSet *table, VekPutList **out) {
  VekPutList *list = nullptr;
  int rc = kel_fit_xv_wrap(a, table, &list);
  if (rc != 0) return rc;
  if (out != nullptr) *out = list;
  return kel_eval_put_row(table, list);
}
