// Variable metadata from the catalog: once per run, the variables of the run take their labels,
// formats, interval ranges, measurement levels, level orders and level lists from the metadata
// catalog instead of a counting pass.  In: the run context with its catalog handle and variable
// set; out: the variables described, their level tables built and translated, the catalog's data
// set opened as training data when none is open, and the catalog released unless a tree import
// still needs it.
#define DSUP_MODULE "kelqjset"
#include <cstring>

#include "dsup/dsup.h"
#include "kel/tree/kelctx.h"
#include "kel/vars/kelinda.h"
#include "kel/vars/kelqjdb.h"
#include "kel/vars/kelvars.h"

namespace {

// run_flags
constexpr uint32_t kCatalogData = 0x100;
constexpr uint32_t kImportTree = 0x2000;
// Looked at only when no tree is imported: the catalog handle then outlives kel892.
constexpr uint32_t kKeepCatalog = 0x8000;
// Set while the variables still await their description. kel892 clears it near its end, so a later
// call returns at once.
constexpr uint32_t kCatalogPending = 0x10000;
constexpr uint32_t kTrainingOpened = 0x1000;
constexpr uint32_t kOneLevelNoted = 0x100000;
// model_flags
constexpr uint64_t kCharacterTarget = 0x8000;

constexpr int32_t kNominal = 0, kOrdinal = 1, kInterval = 2;
// Up to this value a double holds every whole number exactly, so the count converts to int64_t
// without loss.
constexpr double kMaxObservations = 9007199254740992.0;  // 2^53

// Traces negative codes and 1 to 3. Larger codes, such as the 7 returned after a logged message,
// go through untraced.
int pass(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

const char *level_name(int32_t level) {
  switch (level) {
    case 0: return "NOMINAL";
    case 1: return "ORDINAL";
    case 2: return "INTERVAL";
    default: return "UNTYPED";
  }
}

const char *order_name(int32_t order) {
  switch (order) {
    case 0: return "ASCENDING";
    case 1: return "ASCENDING FORMATTED";
    case 2: return "DESCENDING";
    case 3: return "DESCENDING FORMATTED";
    case 4: return "DATA ORDER";
    default: return "UNDIRECTED";
  }
}


// Three texts with the variable's whole name in the middle.
void attach_three(const char *a, const char *name, int32_t len, const char *b) {
  // Room for a name of 32 characters and its terminator, so len must not exceed 32. The lengths
  // given to wrmksub include the terminator.
  char z[33];
  std::memcpy(z, name, static_cast<size_t>(len));
  z[len] = '\0';
  wrmksub(3, a, static_cast<int>(std::strlen(a)) + 1, z, len + 1, b, static_cast<int>(std::strlen(b)) + 1);
}

// Builds or grows the variable's level table for the catalog's levels and translates them.
int build_levels(KelContext *ctx, int32_t v, int32_t role, int32_t run_level, int32_t cat_order, int32_t levels,
                 int32_t width, int32_t raw_length, int32_t key_width, const char *name, int32_t len) {
  KelVariableSet *set = ctx->variable_set;
  int rc;
  uint32_t options;
  int32_t slots, text;
  // Inputs use the narrower of the two widths, and a key width below 1 counts as absent: width 12
  // with key width 8 gives 8, with key width 0 it gives 12.
  int32_t input_width = key_width < 1 ? width : (width < key_width ? width : key_width);
  if (role == 2) {
    slots = levels > 0 ? levels : 1;  // a table without levels still needs its header's slot
    if (raw_length == 0) {
      options = KEL_VCHR_COUNTS | KEL_VCHR_TRANSLATION | KEL_VCHR_UNFORMATTED_NUMBER | KEL_VCHR_NORMALISE | KEL_VCHR_VERBATIM;
      text = 2 * width;
    } else {
      options = KEL_VCHR_COUNTS | KEL_VCHR_TRANSLATION | KEL_VCHR_UNFORMATTED_TEXT | KEL_VCHR_NORMALISE | KEL_VCHR_VERBATIM;
      // Room per level for two texts of the formatted width plus the raw text: width 8 and raw
      // length 10 give 26. A numeric target needs only 16, as its raw value is kept as a number.
      text = 2 * width + raw_length;
      ctx->model_flags |= kCharacterTarget;
    }
  } else {
    options = KEL_VCHR_TRANSLATION | KEL_VCHR_NORMALISE | KEL_VCHR_MISSING_LEVEL;
    // One slot more than the catalog's levels, to go with the missing level asked for in the
    // options.
    slots = levels + 1;
    text = input_width;
  }
  if (run_level == kOrdinal) {
    options |= KEL_VCHR_ORDER;
    // Orders 0 and 2 are the ones not based on formatted values, so the table must keep the raw
    // values too. A character target already has them, and the inner test keeps raw_length from
    // being added twice.
    if (cat_order == 0 || cat_order == 2) {
      if (raw_length == 0) {
        options |= KEL_VCHR_UNFORMATTED_NUMBER;
      } else if (!(options & KEL_VCHR_UNFORMATTED_TEXT)) {
        options |= KEL_VCHR_UNFORMATTED_TEXT;
        text += raw_length;
      }
    }
  }
  int64_t bytes = 0;
  if ((rc = kel600(slots, static_cast<int32_t>(options), text, &bytes)) != 0) return pass(rc);
  void *block = nullptr;
  rc = kel647(set, v, &block);
  if (rc < 0) return DSUP_TRACE(rc);
  // The variable has no table yet. The new block belongs to this function until kel675 attaches it
  // to the set, so a failed kel621 frees it here.
  if (rc == 1 || block == nullptr) {
    block = dsup_alloc(bytes);
    if (block == nullptr) return DSUP_NOMEM(bytes);
    if ((rc = kel621(block, bytes, static_cast<int32_t>(options), text)) != 0) {
      dsup_free(block);
      return pass(rc);
    }
    if ((rc = kel675(set, v, block)) != 0) return pass(rc);
  } else {
    auto *t = static_cast<KelLevelTable *>(block);
    int32_t tflags = 0;
    if ((rc = kel615(t, &tflags)) != 0) return pass(rc);
    // An order already in force must be the catalog's own; otherwise the variable is refused with
    // -411 and both orders are named. If they agree, kel629 runs before the table is enlarged.
    if (run_level == kOrdinal && (tflags & KEL_VCHR_ORDER_IN_FORCE)) {
      int32_t aux = 0;
      if ((rc = kel655(set, v, 0, nullptr, nullptr, &aux)) != 0) return pass(rc);
      if (aux != cat_order) {
        DSUP_RAISE(411);
        attach_three(order_name(cat_order), name, len, order_name(aux));
        return -411;
      }
      if ((rc = kel629(t)) != 0) return pass(rc);
    }
    KelLevelTable *grown = nullptr;
    rc = kel_inda_count_update_memory(set, v, static_cast<int64_t>(t->header.byte_length) + bytes, &grown);
    if (rc != 0) return pass(rc);
    // Enlarging may hand back another block, so the old pointer must not be used from here on.
    t = grown;
    // tflags was read before the growth and tells whether the table already keeps raw texts. The
    // storage is added only when it is needed and not there.
    if ((options & KEL_VCHR_UNFORMATTED_TEXT) && !(tflags & KEL_VCHR_UNFORMATTED_TEXT)) {
      rc = kel903(t, static_cast<int32_t>(options), 0, slots);
      if (rc == 139) return kel_inda_msg_remove_var(set, 139, v);
      if (rc != 0) return pass(rc);
    }
    if ((rc = kel599(t, slots)) != 0) return pass(rc);
  }
  if ((rc = kel788(ctx, v)) != 0) return pass(rc);
  if (run_level == kOrdinal && (rc = kel676(set, v, cat_order)) != 0) return pass(rc);
  if (role != 2) return 0;
  // Fetched again because block may still point to the table as it was before it was enlarged.
  // From here on only the target is concerned.
  if ((rc = kel647(set, v, &block)) != 0) return pass(rc < 0 ? rc : -388);
  int32_t count = 0;
  if ((rc = kel619(static_cast<KelLevelTable *>(block), &count, nullptr, nullptr, nullptr)) != 0) return pass(rc);
  // A target without levels stops the run: the messages are logged, and 7 reaches the caller of
  // kel892 unchanged.
  if (count == 0) {
    xpmlog(600, 114);
    ++ctx->warning_count;
    xpmlog(600, 120);
    return 7;
  }
  // One level is only a warning, and the flag limits it to one per run.
  if (count == 1 && !(ctx->run_flags & kOneLevelNoted)) {
    ctx->run_flags |= kOneLevelNoted;
    ++ctx->warning_count;
    xpmlog(600, 115);
  }
  return 0;
}

// One variable of the run described from the catalog: 0 done or passed over, else a failure.
int describe(KelContext *ctx, KelCatalogHandle *h, int32_t v, int32_t role) {
  KelVariableSet *set = ctx->variable_set;
  char name[32];
  std::memset(name, ' ', 32);
  int32_t len = 0, run_level = -1;
  int rc;
  if ((rc = kel663(set, v, 32, &len, name, 0, nullptr, nullptr)) != 0) return pass(rc);
  if ((rc = kel668(set, v, &run_level)) != 0) return pass(rc);
  char label[256];
  int32_t cat_role = 0, cat_level = 0, cat_order = 5, levels = 0, width = 0, raw_length = 0, key_width = 0;
  KelFormatDescriptor format;
  std::memset(&format, 0, sizeof format);
  double minimum = 0, maximum = 0;
  rc = kel785(h, len, name, label, &cat_role, &cat_level, &cat_order, &format, &levels, &minimum, &maximum, &width,
              &raw_length, &key_width);
  if (rc < 0) return DSUP_TRACE(rc);
  // The catalog has no entry for this variable. An interval variable can do without and is passed
  // over; one with any other level is refused with -371, as its levels could not be built.
  if (rc == 1) {
    if (run_level == kInterval) return 0;
    DSUP_RAISE(371);
    char z[33];
    std::memcpy(z, name, static_cast<size_t>(len));
    z[len] = '\0';
    wrmksub(1, z, len + 1);
    return -371;
  }
  char text[32];
  int32_t text_len = 0;
  if ((rc = kel673(&format, 32, text, &text_len)) != 0) return pass(rc);
  if ((rc = kel677(set, v, text_len, text)) != 0) return pass(rc);
  if ((rc = kel680(set, v, 256, label)) != 0) return pass(rc);
  // Done before the role test below, so interval variables of roles 0, 4 and 10 get their range as
  // well. Those roles need nothing more and skip the level check.
  if (cat_level == kInterval && (rc = kel683(set, v, minimum, maximum)) != 0) return pass(rc);
  if (role == 0 || role == 4 || role == 10) return 0;
  // The measurement levels must agree, with one exception: a variable ordinal in the run may be
  // nominal in the catalog. The reverse, nominal in the run and ordinal in the catalog, gives
  // -369.
  if (!(cat_level == kNominal && run_level == kOrdinal) && run_level != cat_level) {
    DSUP_RAISE(369);
    attach_three(level_name(run_level), name, len, level_name(cat_level));
    return -369;
  }
  int32_t input_width = key_width < 1 ? width : (width < key_width ? width : key_width);
  // Interval variables and the target keep the full formatted width; other inputs get the narrower
  // one, by the same rule as in build_levels.
  if ((rc = kel682(set, v, 0, run_level == kInterval || role == 2 ? width : input_width)) != 0) return pass(rc);
  if (run_level == kInterval) return 0;
  if ((rc = kel681(set, v, 0, raw_length)) != 0) return pass(rc);
  return build_levels(ctx, v, role, run_level, cat_order, levels, width, raw_length, key_width, name, len);
}

}  // namespace

// Opens a data set for input. member is a two-byte length followed by the text. With a non-null
// status the result of the open goes there and 0 is returned even on failure, so that caller must
// check status and *out itself.
int kel893(KelContext *, const char *libref8, const char *member, VekDataSet **out, int *status) {
  VekOpenRequest req;
  std::memset(&req, 0, sizeof req);
  std::memcpy(req.libref, libref8, 8);
  int16_t len = 0;
  std::memcpy(&len, member, 2);
  // Held to 0..32, so the copy below stays within the 32 blanks laid down for the name.
  if (len < 0) len = 0;
  if (len > 32) len = 32;
  req.member_length = static_cast<uint16_t>(len);
  std::memset(req.member, ' ', 32);
  std::memcpy(req.member, member + 2, static_cast<size_t>(len));
  req.mode = VEK_OPEN_INPUT;
  req.minus_one = -1;
  req.one = 1;
  req.buffer_size = 8192;
  req.flags504 = 0x80001;
  *out = nullptr;
  int st = xoopen(out, &req);
  if (status != nullptr) {
    *status = st;
    return 0;
  }
  if (st < 0) return DSUP_TRACE(DSUP_HOSTFAIL(st));
  // A positive status is logged but does not fail the call by itself; what counts is whether a
  // data set came back.
  if (st > 0) xprrlog(0, static_cast<uint32_t>(st));
  if (*out == nullptr) return DSUP_TRACE(DSUP_RAISE(298));
  return 0;
}

// Describes the run's variables from the catalog, once. A failure on the way leaves
// kCatalogPending set; open says whether the catalog's data set may be opened as training data.
int kel892(KelContext *ctx, int open) {
  if (!(ctx->run_flags & kCatalogPending) || !(ctx->run_flags & (kCatalogData | kImportTree))) return 0;
  KelCatalogHandle *h = kel_qjdb_get_ptr(ctx->catalog_handle);
  if (h == nullptr) return DSUP_RAISE(390);
  int rc;
  char libref[8];
  char member[34];
  if ((rc = kel784(h, libref, member)) != 0) return pass(rc);
  std::memcpy(ctx->training_libref, libref, 8);
  std::memcpy(&ctx->training_member.length, member, 2);
  std::memset(ctx->training_member.text, ' ', 32);
  std::memcpy(ctx->training_member.text, member + 2, static_cast<size_t>(ctx->training_member.length));
  double observations = 0;
  if ((rc = kel782(h, nullptr, &observations)) != 0) return pass(rc);
  // Written as a negated range test so that a NaN, for which both comparisons are false, is
  // rejected too.
  if (!(observations >= 0 && observations <= kMaxObservations)) return DSUP_RAISE(360);
  ctx->observation_count = static_cast<int64_t>(observations);
  if (ctx->observation_count == 0) {
    xpmlog(600, 7);
    return 7;
  }
  KelVariableSet *set = ctx->variable_set;
  int32_t inputs = 0;
  if ((rc = kel662(set, &inputs, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) != 0) return pass(rc);
  if (inputs < 1) return DSUP_RAISE(169);
  if ((rc = kel643(set, 16, 2)) != 0) return pass(rc);
  int32_t count = 0;
  if ((rc = kel660(set, 7, &count)) != 0) return pass(rc);
  for (int32_t v = 1; v <= count; ++v) {
    int32_t role = -1;
    if ((rc = kel667(set, v, &role)) != 0) return pass(rc);
    // Roles 0, 2, 4, 10 and 14 to 16 are described: 15 goes on, 12 is skipped.
    if (role != 0 && role != 2 && role != 4 && role != 10 && (role < 14 || role > 16)) continue;
    if ((rc = describe(ctx, h, v, role)) != 0) return pass(rc);
  }
  // The data set is opened only if the run takes its data from the catalog, none is open yet and
  // the caller asks for it. A tree import alone opens nothing.
  if ((ctx->run_flags & kCatalogData) && ctx->data_table == nullptr && open != 0) {
    char blib[8];
    char bname[34];
    if ((rc = kel783(h, blib, bname)) != 0) return pass(rc);
    if ((rc = kel893(ctx, blib, bname, &ctx->data_table, nullptr)) != 0) return DSUP_TRACE(rc < 0 ? rc : -298);
    ctx->run_flags |= kTrainingOpened;
  }
  ctx->run_flags &= ~kCatalogPending;
  // A tree import still reads the catalog contents after this call (kel786 does, and closes them
  // itself), so the handle is left alone. Otherwise it is released, and the context's pointer is
  // cleared so that nothing reaches the freed block through it.
  if (!(ctx->run_flags & kImportTree)) {
    if ((rc = kel780(h)) != 0) return pass(rc);
    if (!(ctx->run_flags & kKeepCatalog)) {
      if ((rc = kel779(h)) != 0) return pass(rc);
      dsup_free(h);
      ctx->catalog_handle = nullptr;
    }
  }
  return 0;
}
