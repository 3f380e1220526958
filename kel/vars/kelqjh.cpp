// The tree library's handle on a metadata catalog: loading and releasing the catalog, describing a
// variable from its catalog record, registering the catalog's variables, and translating a class
// variable's catalog levels into its level table.
#define DSUP_MODULE "kelqjh"
#include <cfloat>
#include <cmath>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/frame/kelparm.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltlev.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelqjdb.h"
#include "kel/vars/kelvars.h"

namespace {

constexpr int64_t kHandleBytes = 168;
// Works out as -2147483647, which is negative and so cannot be mistaken for a real count of
// variables.
constexpr int32_t kUnloadedCount = static_cast<int32_t>(0x80000001u);
constexpr int64_t kUnloadedObservations = -(int64_t{1} << 53);
constexpr uint32_t kImportTree = 0x2000;
constexpr uint32_t kCatalogData = 0x100;
constexpr int32_t kLibClose = 8;
constexpr int32_t kNoRank = static_cast<int32_t>(0x80000001u);
constexpr int kMaxNominalLevels = 32766;

// Negative codes and 1 to 3 go through DSUP_TRACE; a message number such as 374 or 390 is above 3
// and is handed on unchanged.
int pass(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// Declares the pointer in the caller's own scope and may return from the caller, so it has to
// stand as a statement of its own and cannot be the body of an if.
#define QJDB_HANDLE(h, p)                 \
  KelCatalogHandle *h = kel_qjdb_get_ptr(p); \
  if (h == nullptr) return DSUP_RAISE(390)

// The source is a two-byte length followed by the text, with no terminator. The length is held to
// 0 to 32 and the rest of the 32 bytes is blank, so a stored length of 5 gives five characters and
// 27 blanks, and a length of 40 keeps the first 32.
void copy_name(const char *src, int16_t *len, char *text) {
  int16_t n = 0;
  std::memcpy(&n, src, 2);
  if (n < 0) n = 0;
  if (n > 32) n = 32;
  *len = n;
  std::memset(text, ' ', 32);
  std::memcpy(text, src + 2, static_cast<size_t>(n));
}


// The result points into the catalog contents, so it must not be used after kel780 has deleted
// them. A null array counts as an empty one.
QjClass *find_class(const CatalogContents *c, int32_t n, const char *name) {
  for (int32_t i = 0; i < c->header.classCount && c->classes != nullptr; ++i)
    if (kel_qjdb_is_match(n, name, c->classes[i].rec.name)) return &c->classes[i];
  return nullptr;
}

QjIntervalRecord *find_interval(const CatalogContents *c, int32_t n, const char *name) {
  for (int32_t i = 0; i < c->header.intervalCount && c->intervals != nullptr; ++i)
    if (kel_qjdb_is_match(n, name, c->intervals[i].name)) return &c->intervals[i];
  return nullptr;
}

// The name ends at the first blank or NUL, or after 32 bytes if there is neither; the descriptor
// gets it blank-padded together with its length.
void format_name(const char *field, KelFormatDescriptor *f) {
  std::memset(f->name, ' ', 32);
  int32_t n = 0;
  while (n < 32 && field[n] != ' ' && field[n] != '\0') ++n;
  std::memcpy(f->name, field, static_cast<size_t>(n));
  f->nameLength = n;
}

}  // namespace

KelCatalogHandle *kel_qjdb_get_ptr(const void *p) {
  return static_cast<KelCatalogHandle *>(kel_capsule_get_ptr(p, KEL_QJDB_TAG, DSUP_MODULE, __LINE__));
}

int kel778(int64_t *bytes) {
  *bytes = static_cast<int64_t>(kel731(kHandleBytes));
  return 0;
}

// The handle is first brought to a complete unloaded state, and only then is the catalog read, if
// the flags ask for it. After a failed load KEL_QJDB_LOADED stays clear, but contents keeps
// whatever metain left there, and kel780 or kel779 releases it.
int kel787(KelCatalogHandle *h, int64_t bytes, int32_t flags, const char *libref, const char *catalog) {
  if (libref == nullptr || catalog == nullptr) return DSUP_RAISE(323);
  // The tag is passed to kel901 before the next line looks the handle up by that same tag.
  kel901(h, KEL_QJDB_TAG);
  QJDB_HANDLE(hh, h);
  hh->header.byte_length = static_cast<uint64_t>(bytes);
  hh->flags = 0;
  hh->contents = nullptr;
  hh->library = nullptr;
  copy_name(libref, &hh->librefLength, hh->libref);
  copy_name(catalog, &hh->catalogLength, hh->catalog);
  std::memset(hh->dataBLibref, ' ', 8);
  hh->dataBNameLength = 0;
  std::memset(hh->dataBName, ' ', 32);
  // These three values stay in place until a load succeeds, so an unloaded handle differs from a
  // loaded catalog with no variables or observations.
  hh->classCount = kUnloadedCount;
  hh->intervalCount = kUnloadedCount;
  hh->observations = kUnloadedObservations;
  // With neither flag the handle only carries its names; calls that need the contents, such as
  // kel782 or kel789, then raise 316.
  if (!(static_cast<uint32_t>(flags) & (kImportTree | kCatalogData))) return 0;
  // Each reading step runs only if the one before it returned 0. The tree step, metain6, is taken
  // for kImportTree alone, so a load with just kCatalogData has not run it.
  int rc = metain(hh->libref, catalog, &hh->contents, 1);
  if (rc == 0) rc = metain2(hh->contents, 0);
  if (rc == 0) rc = metain4(hh->contents);
  if (rc == 0 && (static_cast<uint32_t>(flags) & kImportTree)) rc = metain6(hh->contents);
  // Only a want of memory is "out of memory": a damaged catalog or a failed host service has been
  // logged where it was found, and ends the step without another message.
  if (rc == QJ_NO_MEMORY && hh->contents != nullptr && hh->contents->refused) rc = QJ_BAD_CATALOG;
  // Callers see just two kinds of failure: 374 for memory, and KEL_QJDB_REFUSED for everything
  // else.
  if (rc != 0) return rc == QJ_NO_MEMORY ? 374 : KEL_QJDB_REFUSED;
  hh->flags |= KEL_QJDB_LOADED;
  // These are copies held in the handle itself, so they outlast the contents that kel780 deletes.
  const QjHeader &hd = hh->contents->header;
  std::memcpy(hh->dataBLibref, hd.dataBLibref, 8);
  // The length is held to 0 to 32 here, which lets kel783 hand it out without checking it again.
  hh->dataBNameLength = hd.dataBNameLength < 0 ? 0 : hd.dataBNameLength > 32 ? 32 : hd.dataBNameLength;
  std::memcpy(hh->dataBName, hd.dataBName, 32);
  hh->classCount = hd.classCount;
  hh->intervalCount = hd.intervalCount;
  double n = hd.observations;
  // Converting a double outside the 64-bit range to an integer is undefined in C++, so the limits
  // are tested first: NaN and values from 2^63 up give INT64_MAX, values from -2^63 down give
  // INT64_MIN. An ordinary 150.0 becomes 150.
  hh->observations = std::isnan(n) || n >= 9.2233720368547758e18 ? INT64_MAX
                     : n <= -9.2233720368547758e18 ? INT64_MIN : static_cast<int64_t>(n);
  return 0;
}

// Releases the contents but leaves the library open. A second call finds contents null and does
// nothing.
int kel780(KelCatalogHandle *handle) {
  QJDB_HANDLE(h, handle);
  if (h->contents != nullptr) {
    // The library pointer has to be saved before the contents that hold it are deleted; otherwise
    // kel779 would have nothing to close and kel781 nothing to report.
    if (h->contents->library != nullptr) h->library = h->contents->library;
    kel_qjdb_delete(h->contents);
    h->contents = nullptr;
  }
  return 0;
}

int kel779(KelCatalogHandle *handle) {
  QJDB_HANDLE(h, handle);
  // Must come before the test of h->library, because this call is what moves the pointer from the
  // contents into the handle.
  kel780(h);
  if (h->library != nullptr) {
    int st = xlclose(h->library, kLibClose);
    // A negative status leaves library and the flags as they were, so the handle still knows what
    // is open. A positive status is only logged, and the library then counts as closed.
    if (st < 0) return DSUP_TRACE(DSUP_HOSTFAIL(st));
    if (st > 0) xprrlog(0, static_cast<uint32_t>(st));
    h->library = nullptr;
  }
  h->flags &= ~(KEL_QJDB_LOADED | KEL_QJDB_FLAG20);
  return 0;
}

// While the contents exist their library is the answer; after kel780 it is the pointer saved in
// the handle, which may be null. The second argument is ignored.
int kel781(KelCatalogHandle *handle, int32_t, VekLibrary **library) {
  QJDB_HANDLE(h, handle);
  *library = h->contents != nullptr ? h->contents->library : h->library;
  return 0;
}

// Either output may be null. The variable count is class plus interval variables, so 4 and 6 give
// 10; the frequency variable that kel789 also registers is not included. The observations come
// straight from the header as a double, not from the limited integer in the handle.
int kel782(KelCatalogHandle *handle, int32_t *variables, double *observations) {
  QJDB_HANDLE(h, handle);
  if (h->contents == nullptr) return DSUP_RAISE(316);
  const QjHeader &hd = h->contents->header;
  if (variables) *variables = hd.classCount + hd.intervalCount;
  if (observations) *observations = hd.observations;
  return 0;
}

// The caller provides 8 bytes for the libref and 34 for the name: two for the length, then 32 of
// text. Neither output is NUL-terminated.
int kel783(KelCatalogHandle *handle, char *libref8, char *name) {
  QJDB_HANDLE(h, handle);
  if (h->contents == nullptr) return DSUP_RAISE(316);
  std::memcpy(libref8, h->dataBLibref, 8);
  std::memcpy(name, &h->dataBNameLength, 2);
  std::memcpy(name + 2, h->dataBName, 32);
  return 0;
}

int kel784(KelCatalogHandle *handle, char *libref8, char *name) {
  QJDB_HANDLE(h, handle);
  if (h->contents == nullptr) return DSUP_RAISE(316);
  const QjHeader &hd = h->contents->header;
  std::memcpy(libref8, hd.dataALibref, 8);
  // This length comes directly from the header, so it is limited here. Only that many bytes of
  // text are written after it, and the rest of the caller's buffer keeps its old content.
  int16_t n = hd.dataANameLength < 0 ? 0 : hd.dataANameLength > 32 ? 32 : hd.dataANameLength;
  std::memcpy(name, &n, 2);
  std::memcpy(name + 2, hd.dataAName, static_cast<size_t>(n));
  return 0;
}

// Only trailing blanks and NULs are dropped: "AB C" padded to 6 gives 4, and a field of nothing
// but blanks gives 0.
int32_t kel_qjdb_text_length(const char *text, int32_t width) {
  int32_t n = width;
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
  return n;
}

// The stored name must be exactly n characters long within its 32 blank-padded bytes. For n = 3,
// "AGE" does not match a stored "AGEGRP", because byte 3 is not blank; for n = 4, "AGE " does not
// match a stored "AGE", because byte 3 is blank.
bool kel_qjdb_is_match(int32_t n, const char *name, const char *stored) {
  if (n < 1 || n > 32) return false;
  for (int32_t i = n; i < 32; ++i)
    if (stored[i] != ' ') return false;
  if (stored[n - 1] == ' ') return false;
  return wzstcmn(name, n, stored, n, 0) == 0;
}

// Returns 0 when the name is found and 1 when it is not. Each output may be null, which also
// leaves out the search it stands for: without is_target the target list is not read, and without
// interval an interval variable is reported as not found.
int kel_qjdb_find_variable(KelCatalogHandle *handle, int32_t n, const char *name, QjIntervalRecord **interval,
                           QjClass **klass, int32_t *is_target) {
  QJDB_HANDLE(h, handle);
  const CatalogContents *c = h->contents;
  if (c == nullptr) return DSUP_RAISE(316);
  if (interval) *interval = nullptr;
  if (klass) *klass = nullptr;
  if (is_target) *is_target = 0;
  const QjHeader &hd = c->header;
  if (is_target && hd.targetCount > 0 && c->targets != nullptr) {
    for (int32_t i = 0; i < hd.targetCount; ++i) {
      const QjTargetRecord &t = c->targets[i].rec;
      // The first record of another kind ends the list, even if targetCount is higher.
      if (t.kind != 'C' && t.kind != 'V') break;
      if (!kel_qjdb_is_match(n, name, t.name)) continue;
      *is_target = 1;
      if (t.kind == 'C' && klass && hd.classCount > 0) *klass = find_class(c, n, name);
      if (t.kind == 'V' && interval && hd.intervalCount > 0) *interval = find_interval(c, n, name);
      // A target counts as found even if no class or interval record bears its name, so a caller
      // that needs the record must test the pointers, as kel785 does.
      return 0;
    }
  }
  // Classes are searched first, so a name present in both arrays gives the class when both are
  // asked for.
  if (klass && hd.classCount > 0 && (*klass = find_class(c, n, name)) != nullptr) return 0;
  if (interval && hd.intervalCount > 0 && (*interval = find_interval(c, n, name)) != nullptr) return 0;
  return 1;
}

int kel785(KelCatalogHandle *h, int32_t n, const char *name, char *label256, int32_t *role, int32_t *level,
           int32_t *order, KelFormatDescriptor *format, int32_t *levels, double *minimum, double *maximum,
           int32_t *width, int32_t *raw_length, int32_t *key_width) {
  QjIntervalRecord *iv = nullptr;
  QjClass *k = nullptr;
  int32_t target = 0;
  int rc = kel_qjdb_find_variable(h, n, name, &iv, &k, &target);
  if (rc != 0) return pass(rc);
  // A target without a record of its kind is not described by the catalog.
  if (iv == nullptr && k == nullptr) return 1;
  *role = target ? 2 : 16;
  *order = 5;
  if (iv != nullptr) {
    *level = 2;
    *levels = 0;
    *raw_length = 0;
    *key_width = 0;
    vzmp(iv->label, 256, label256, 256);
    format->kind = 1;
    format_name(iv->formatName, format);
    // A stored width of 0 is reported as 8, both here and in the caller's width.
    format->width = iv->width == 0 ? 8 : iv->width;
    format->decimals = iv->decimals;
    *width = format->width;
    *minimum = iv->minimum;
    *maximum = iv->maximum;
    return 0;
  }
  const QjClassRecord &r = k->rec;
  *level = 0;
  *levels = r.levels;
  *width = r.formattedWidth;
  *raw_length = r.kind == 1 ? 0 : r.rawWidth;
  *key_width = r.keyWidth;
  vzmp(r.label, 256, label256, 256);
  // A class of kind 1 gets format kind 1 and was given a raw length of 0 above; any other kind
  // gets 2 and its stored raw width.
  format->kind = r.kind == 1 ? 1 : 2;
  format_name(r.formatName, format);
  format->width = r.formattedWidth;
  format->decimals = r.decimals;
  // Translates the catalog's order code: 1 becomes 0, 2 stays 2, 3 becomes 1, 4 becomes 3 and 5
  // becomes 4. Anything outside 1 to 5 gives 5, so entry 0 of the table is not reached.
  static const int32_t kOrders[6] = {5, 0, 2, 1, 3, 4};
  *order = r.order >= 1 && r.order <= 5 ? kOrders[r.order] : 5;
  *minimum = dsup_missing();
  *maximum = dsup_missing();
  return 0;
}

int kel789(KelCatalogHandle *handle, KelContext *ctx) {
  QJDB_HANDLE(h, handle);
  CatalogContents *c = h->contents;
  if (c == nullptr) return DSUP_RAISE(316);
  const QjHeader &hd = c->header;
  int rc;
  // Targets are not added to the total, since they are looked up among the variables registered
  // below.
  int32_t total = hd.classCount + hd.intervalCount + (hd.hasFrequency ? 1 : 0);
  if (ctx->variable_set == nullptr) {
    if ((rc = kel716(ctx, 71, total)) != 0) return pass(rc);
    // With an empty catalog kel759 is still given 1, not 0. An existing variable set skips both
    // calls and is added to.
    if ((rc = kel759(ctx, total > 0 ? total : 1)) != 0) return pass(rc);
  }
  // Positive codes from the three calls count as success, so add returns either 0 or a negative
  // code. Its callers can therefore treat any nonzero result as a failure.
  auto add = [&](const char *name, int32_t lvl, int32_t role, int32_t *out) {
    int32_t v = -1;
    int r = KelVsetGetIdOrRegister(ctx, 32, name, 0, &v);
    if (r < 0) return r;
    if ((r = kel688(ctx->variable_set, v, lvl)) < 0) return r;
    if ((r = kel687(ctx->variable_set, v, role)) < 0) return r;
    if (out) *out = v;
    return 0;
  };
  for (int32_t i = 0; i < hd.classCount; ++i)
    if ((rc = add(c->classes[i].rec.name, 0, 16, nullptr)) != 0) return DSUP_TRACE(rc);
  for (int32_t i = 0; i < hd.intervalCount; ++i)
    if ((rc = add(c->intervals[i].name, 2, 16, nullptr)) != 0) return DSUP_TRACE(rc);
  // Has to follow the two loops above: a target is found by name among the variables they
  // registered, and its role is then changed from 16 to 2.
  if (hd.targetCount > 0 && c->targets != nullptr) {
    int32_t targets = 0;
    for (int32_t i = 0; i < hd.targetCount; ++i) {
      const QjTargetRecord &t = c->targets[i].rec;
      int32_t v = -1;
      // A stored length outside 1 to 32 is replaced by the length of the text without its trailing
      // blanks.
      int32_t len = t.nameLength < 1 || t.nameLength > 32 ? kel_qjdb_text_length(t.name, 32) : t.nameLength;
      rc = kel651(ctx->variable_set, len, t.name, &v);
      if (rc != 0) return pass(rc);
      rc = kel687(ctx->variable_set, v, 2);
      if (rc < 0) return DSUP_TRACE(rc);
      // Unlike in add, a result of 0 from kel687 is an error here; only a positive one lets the
      // target count.
      if (rc == 0) return DSUP_RAISE(387);
      ++targets;
    }
    // Tested after the loop, so with two targets both already have role 2 when 166 is raised.
    if (targets > 1) return DSUP_RAISE(166);
  }
  if (hd.hasFrequency) {
    int32_t v = -1;
    if ((rc = add(hd.frequencyName, 2, 4, &v)) != 0) return DSUP_TRACE(rc);
  }
  return 0;
}

// Turns k->order into its inverse in place, using the table's translation array T as scratch
// space, then fills T with level codes. With order {2, 0, 1}, T becomes {1, 2, 0} and so does P;
// the code of level 0 then goes to T[1]. After the call k->order gives the position of a level, no
// longer the level at a position.
int kel_qjdb_vchr_trans_nominal(KelLevelTable *t, QjClass *k) {
  int32_t capacity = 0;
  double *T = nullptr;
  int rc = kel616(t, &capacity, &T);
  if (rc != 0) return pass(rc);
  int32_t L = k->rec.levels;
  if (capacity < L) return DSUP_RAISE(389);
  int32_t *P = k->order;
  // The -1 marks places not yet filled. A duplicate such as {0, 0, 1} leaves T[2] at -1, and the
  // check after the loop raises 323.
  for (int32_t i = 0; i < L; ++i) T[i] = -1.0;
  for (int32_t i = 0; i < L; ++i) {
    if (P[i] < 0 || P[i] >= L) return DSUP_RAISE(323);  // not a permutation of the levels
    T[P[i]] = i;
  }
  for (int32_t i = 0; i < L; ++i)
    if (T[i] < 0) return DSUP_RAISE(323);
  for (int32_t i = 0; i < L; ++i) {
    P[i] = std::isnan(T[i]) ? INT32_MAX : static_cast<int32_t>(T[i]);
    T[i] = -DBL_MAX;
  }
  for (int32_t i = 0; i < L; ++i) {
    double code = dsup_missing();
    // The missing level is not entered in the table; its position receives the missing value
    // instead of a code.
    if (i != k->rec.missingIndex) {
      rc = kel601(t, k->formatted + int64_t{i} * k->rec.formattedWidth, k->rec.formattedWidth, &code);
      if (rc != 0) return pass(rc);
      // Entering a level may re-lay the table, and its translation array with it.
      if ((rc = kel616(t, &capacity, &T)) != 0) return pass(rc);
    }
    T[P[i]] = code;
  }
  return 0;
}

// Enters the levels in catalog order and records two things: T[i], the rank of the level at
// position i, and rank[x], the rank belonging to table code x. The order array is only read here.
int kel_qjdb_vchr_trans_ordinal(KelContext *ctx, int32_t v, KelLevelTable *t, QjClass *k) {
  int32_t flags = 0;
  int rc = kel615(t, &flags);
  if (rc != 0) return pass(rc);
  int32_t capacity = 0;
  double *T = nullptr;
  if ((rc = kel616(t, &capacity, &T)) != 0) return pass(rc);
  // When the flag is set, place 0 belongs to missing values, so real levels rank from 1; otherwise
  // they rank from 0.
  bool reserved = (flags & KEL_VCHR_MISSING_LEVEL) != 0;
  double z = reserved ? 0 : static_cast<double>(kNoRank);
  if (capacity < 1) return DSUP_RAISE(388);
  int32_t L = k->rec.levels;
  if (capacity < L) return DSUP_RAISE(389);
  for (int32_t i = 0; i < capacity; ++i) T[i] = z;
  int64_t bytes = 4 * int64_t{capacity};
  auto *rank = static_cast<int32_t *>(dsup_alloc(bytes));
  if (rank == nullptr) return DSUP_NOMEM(bytes);
  for (int32_t i = 0; i < capacity; ++i) rank[i] = kNoRank;
  if (reserved) rank[0] = 0;
  int32_t mi = k->rec.missingIndex;
  // Without a valid missing level m is INT32_MAX, so the test j > m below is false for every level
  // and no rank moves down.
  int32_t m = mi >= 0 && mi < L ? mi : INT32_MAX;
  int32_t largest = reserved ? 0 : -1;
  rc = 0;
  for (int32_t i = 0; i < L && rc == 0; ++i) {
    int32_t j = k->order[i];
    if (j < 0 || j >= L) {
      rc = DSUP_RAISE(323);
      // From the allocation on, errors leave the loop instead of returning, so that rank is freed
      // at the end.
      break;
    }
    if (j == mi) {
      T[i] = reserved ? 0 : dsup_missing();
      continue;
    }
    double code = 0;
    rc = kel601(t, k->formatted + int64_t{j} * k->rec.formattedWidth, k->rec.formattedWidth, &code);
    if (rc != 0) break;
    // Entering a level may re-lay the table, and its translation array with it; the ranks keep
    // the capacity they were made for.
    int32_t now = 0;
    if ((rc = kel616(t, &now, &T)) != 0) break;
    int32_t x = static_cast<int32_t>(code);
    // x must fit the rank array, which has the first capacity, and i must fit the translation
    // array at its present size.
    if (x < 0 || x >= capacity || i >= now) {
      rc = DSUP_RAISE(389);
      break;
    }
    // The rank moves up one for the reserved place and down one for levels after the missing one.
    // With a reserved place and missing level 2, level 1 gets 2 and level 3 gets 3; without the
    // reserved place, level 3 gets 2.
    int32_t r = j + (reserved ? 1 : 0) - (j > m ? 1 : 0);
    T[i] = r;
    rank[x] = r;
    if (r > largest) largest = r;
  }
  int32_t count = 0;
  if (rc == 0) rc = kel619(t, &count, nullptr, nullptr, nullptr);
  if (rc == 0) {
    // Codes in the table that no catalog level claimed take the next ranks after the largest, in
    // code order.
    for (int32_t x = 0; x < count && x < capacity; ++x)
      if (rank[x] == kNoRank) rank[x] = ++largest;
    bool has_missing = mi != QJ_NO_MISSING_LEVEL;
    // With 4 catalog levels, one of them missing, the table must hold 4 if a place is reserved and
    // 3 if not; with no missing level it must hold 5 or 4.
    int32_t want = L + (reserved && !has_missing ? 1 : 0) - (!reserved && has_missing ? 1 : 0);
    if (count != want) rc = DSUP_RAISE(387);
    else rc = kel557(ctx, v, t, count, rank);
  }
  dsup_free(rank);
  return pass(rc);
}

int kel788(KelContext *ctx, int32_t v) {
  KelCatalogHandle *h = kel_qjdb_get_ptr(ctx->catalog_handle);
  if (h == nullptr) return DSUP_RAISE(390);
  if (h->contents == nullptr) return DSUP_RAISE(316);
  KelVariableSet *set = ctx->variable_set;
  void *block = nullptr;
  int rc = kel647(set, v, &block);
  if (rc < 0) return DSUP_TRACE(rc);
  // Returns 1 for a variable without a level table, which leaves it untouched.
  if (rc != 0 || block == nullptr) return 1;
  auto *t = static_cast<KelLevelTable *>(block);
  // One byte more than the 32 of the name, for the NUL that the message below needs.
  char name[33];
  std::memset(name, ' ', 32);
  int32_t len = 0;
  if ((rc = kel663(set, v, 32, &len, name, 0, nullptr, nullptr)) != 0) return pass(rc);
  QjClass *k = nullptr;
  if ((rc = kel_qjdb_find_variable(h, len, name, nullptr, &k, nullptr)) != 0) return pass(rc);
  int32_t level = -1;
  if ((rc = kel668(set, v, &level)) != 0) return pass(rc);
  int32_t L = k->rec.levels;
  if (level == 0) {
    // Tested before the translation, so a variable with too many levels has nothing entered in its
    // table.
    if (L > kMaxNominalLevels) {
      DSUP_RAISE(373);
      name[len] = '\0';
      int32_t limit = kMaxNominalLevels;
      wrmksub(3, name, len + 1, &L, 4, &limit, 4);
      return 373;
    }
    if ((rc = kel_qjdb_vchr_trans_nominal(t, k)) != 0) return pass(rc);
  } else if (level == 1) {
    if ((rc = kel_qjdb_vchr_trans_ordinal(ctx, v, t, k)) != 0) return pass(rc);
  } else {
    return DSUP_RAISE(318);
  }
  int32_t role = -1;
  if ((rc = kel667(set, v, &role)) != 0) return pass(rc);
  // For a target the raw value of each nonmissing level is stored as well. This relies on the
  // translation above having entered the formatted texts, since kel613 looks each one up; a text
  // it cannot find becomes -387.
  if (role == 2) {
    for (int32_t i = 0; i < L; ++i) {
      if (i == k->rec.missingIndex) continue;
      double code = 0;
      rc = kel613(t, k->formatted + int64_t{i} * k->rec.formattedWidth, k->rec.formattedWidth, &code);
      if (rc != 0) return pass(rc < 0 ? rc : -387);
      const char *raw = k->raw + int64_t{i} * k->rec.rawWidth;
      if (ctx->model_flags & 0x8000) {
        if ((rc = kel623(t, code, raw, k->rec.rawWidth)) != 0) return pass(rc);
      } else {
        int32_t cap = 0;
        double *numbers = nullptr;
        if ((rc = kel617(t, &cap, &numbers)) != 0) return pass(rc);
        int32_t slot = 0;
        // The numbers are stored by slot, not by code, so the code has to be converted first.
        if ((rc = kel597(t, static_cast<int32_t>(code), &slot)) != 0) return pass(rc);
        if (slot < 0 || slot >= cap) return DSUP_RAISE(389);
        // A raw value shorter than 8 bytes is not copied, and the slot keeps what it held.
        if (k->rec.rawWidth >= 8) std::memcpy(&numbers[slot], raw, 8);
      }
    }
  }
  return pass(kel620(t));
}
