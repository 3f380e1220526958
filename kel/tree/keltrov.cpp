// The tree overview capsule: size, initial values, checked access and release of its blocks.
#define DSUP_MODULE "keltrov"
#include "kel/tree/keltrov.h"

#include <cfloat>
#include <cstring>

#include "kel/tree/keltgen.h"

int kel960(int64_t *bytes) {
  if (bytes != nullptr) *bytes = static_cast<int64_t>(kel731(sizeof(KelTrov)));
  return 0;
}

int kel964(KelTrov *v, int64_t length) {
  int64_t need = 0;
  kel960(&need);
  if (v == nullptr || length < need) return DSUP_RAISE(323);
  std::memset(v, 0, static_cast<size_t>(length));
  int rc = kel901(v, KEL_TROV_TAG);
  if (rc != 0) return DSUP_TRACE(rc);
  double missing = dsup_missing();
  v->header.byte_length = static_cast<uint64_t>(length);
  v->overview_flags = 0;
  v->overview_word = 2;
  v->overview_plant = KEL_INT_SENTINEL;
  v->root_id = -1;
  v->plant_variable = -1;
  v->train_count = v->valid_count = v->train_weight = v->valid_weight = missing;
  v->plant_factor = 1.0;
  v->epsilon = 0;
  v->lambda = 0;
  v->overview_limit = DBL_MAX;
  return 0;
}

KelTrov *kel_trov_get_ptr_local(void *pointer) {
  return static_cast<KelTrov *>(kel_capsule_get_ptr(pointer, KEL_TROV_TAG, DSUP_MODULE, __LINE__));
}

int kel963(void *pointer, KelTrov **out) {
  KelTrov *v = kel_trov_get_ptr_local(pointer);
  if (out != nullptr) *out = v;
  if (v == nullptr) return DSUP_RAISE(390);
  return 0;
}

int KelTrovDestruct(KelTrov *overview) {
  KelTrov *v = kel_trov_get_ptr_local(overview);
  if (v == nullptr) return DSUP_RAISE(390);
  dsup_free(v->overview_array_b);
  v->overview_array_b = nullptr;
  dsup_free(v->overview_array_a);
  v->overview_array_a = nullptr;
  return 0;
}
