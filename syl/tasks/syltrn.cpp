// The two random-input tasks (see syltrn.h).  Failures are traced under the module of their kind.
#include "syl/tasks/syltrn.h"

#include <cstring>

#include "dsup/dsup.h"
#include "kel/tree/kelctx.h"
#include "syl/tasks/sylrand.h"

namespace {

// Hands each step of two data passes over to one random-input generator shared through the
// context; a record holds a pointer to it and no pass state of its own. The helpers below take the
// pass as 0 or 1, which picks the tag and the module name, and the exported functions only fix
// that number. Rows, and then the end of a pass, go to a different generator call for each pass.
constexpr const char *kModule[] = {"syltrn0", "syltrn1"};

// Passes a generator's result up, with a trace when it is 3 or less.
int passed(int rc, int pass, int line) { return rc != 0 && rc <= 3 ? dsup_trace(rc, kModule[pass], line) : rc; }

SylRandomInputTask *checked(void *record, int pass, int line) {
  return static_cast<SylRandomInputTask *>(
      kel_capsule_get_ptr(record, pass == 0 ? SYL_TRN0_TAG : SYL_TRN1_TAG, kModule[pass], line));
}

// Answers a record that failed its tag check; the tests see it as -390.
int bad(int pass, int line) { return dsup_raise(390, kModule[pass], line); }

int bytes_of(int64_t *bytes) {
  *bytes = static_cast<int64_t>(kel731(sizeof(SylRandomInputTask)));
  return 0;
}

int init(SylRandomInputTask *t, int64_t bytes, KelContext *ctx, int pass) {
  // The signed comparison also refuses a negative size, which the cast in the memset would turn
  // into a huge one.
  if (t == nullptr || ctx == nullptr || bytes < static_cast<int64_t>(sizeof(SylRandomInputTask)))
    return dsup_raise(388, kModule[pass], __LINE__);
  std::memset(t, 0, static_cast<size_t>(bytes));
  const int rc = kel901(t, pass == 0 ? SYL_TRN0_TAG : SYL_TRN1_TAG);
  if (rc != 0) return passed(rc, pass, __LINE__);
  t->header.byte_length = static_cast<uint64_t>(bytes);
  // The pointer is copied as the context holds it now, so the generator must be made before the
  // task is laid out.
  t->generator = static_cast<SylRandomInputs *>(ctx->random_inputs);
  return 0;
}

int variables(SylRandomInputTask *t, int32_t capacity, int32_t *positions, int32_t *count, int pass) {
  // The tag is checked before the generator is read, since a record of another kind need not hold
  // one there.
  if (checked(t, pass, __LINE__) == nullptr) return bad(pass, __LINE__);
  return passed(syl466(t->generator, capacity, positions, count), pass, __LINE__);
}

int columns(SylRandomInputTask *t, int32_t ignored, const int32_t *map, int pass) {
  if (checked(t, pass, __LINE__) == nullptr) return bad(pass, __LINE__);
  // Unlike the row calls, which drop their int32_t argument, this one passes it on.
  return passed(syl469(t->generator, ignored, map), pass, __LINE__);
}

}  // namespace

SylRandomInputTask *syl_trn0_get_ptr(void *record) { return checked(record, 0, __LINE__); }
SylRandomInputTask *syl_trn1_get_ptr(void *record) { return checked(record, 1, __LINE__); }

int syl502(int64_t *bytes) { return bytes_of(bytes); }
int syl512(int64_t *bytes) { return bytes_of(bytes); }
int syl505(SylRandomInputTask *t, int64_t bytes, KelContext *ctx) { return init(t, bytes, ctx, 0); }
int syl515(SylRandomInputTask *t, int64_t bytes, KelContext *ctx) { return init(t, bytes, ctx, 1); }

int syl504(SylRandomInputTask *t, int32_t capacity, int32_t *positions, int32_t *count) {
  return variables(t, capacity, positions, count, 0);
}
int syl514(SylRandomInputTask *t, int32_t capacity, int32_t *positions, int32_t *count) {
  return variables(t, capacity, positions, count, 1);
}
int syl506(SylRandomInputTask *t, int32_t ignored, const int32_t *map) { return columns(t, ignored, map, 0); }
int syl516(SylRandomInputTask *t, int32_t ignored, const int32_t *map) { return columns(t, ignored, map, 1); }

int syl501(SylRandomInputTask *t, int32_t, const double *row) {
  if (syl_trn0_get_ptr(t) == nullptr) return bad(0, __LINE__);
  return passed(syl461(t->generator, row), 0, __LINE__);
}
// The numbering runs downwards here: the first pass feeds syl461, the second syl460.
int syl511(SylRandomInputTask *t, int32_t, const double *row) {
  if (syl_trn1_get_ptr(t) == nullptr) return bad(1, __LINE__);
  return passed(syl460(t->generator, row), 1, __LINE__);
}
int syl503(SylRandomInputTask *t) {
  if (syl_trn0_get_ptr(t) == nullptr) return bad(0, __LINE__);
  return passed(syl464(t->generator), 0, __LINE__);
}
// After rows 1, 2, 2, 3 in both passes, the test finds running counts 1, 3, 4.
int syl513(SylRandomInputTask *t) {
  if (syl_trn1_get_ptr(t) == nullptr) return bad(1, __LINE__);
  return passed(syl463(t->generator), 1, __LINE__);
}
