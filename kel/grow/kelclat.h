// The class-target descriptor: a categorical target as a whole.  Class counts, decisions, the
// class proportions of the training and validation data, the priors with the mode they were given
// in, the factors derived from them (prior factors for posteriors, adjusted factors for split
// search), the decision matrix with its decision order, an optional misclassification-cost matrix,
// the class weights of all training rows and the event class.
//
// Every vector lives inside the one capsule after the fixed part and is reached through its byte
// offset from the capsule start (0 = absent), so a capsule copied whole stays valid.  The flags
// word is saved with the model and read back, so its bit values never change.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kel/kel.h"

constexpr uint32_t KEL_CLAT_TAG = 6657;

// Flags word.  The low four bits hold the prior mode.
enum : uint32_t {
  KEL_CLAT_MODE_MASK = 0xF,
  KEL_CLAT_MODE_EQUAL = 0x1,
  KEL_CLAT_MODE_DATA = 0x2,      // proportional to the data: priors and factors not usable
  KEL_CLAT_MODE_TRAINING = 0x4,  // proportional to the training data (the mode after construction)
  KEL_CLAT_MODE_EXPLICIT = 0x8,
  KEL_CLAT_PFACT_VALID = 0x10,
  KEL_CLAT_PRIORS_IN_FORCE = 0x20,
  KEL_CLAT_VPFACT_VALID = 0x40,
  KEL_CLAT_IMPLICIT_DECISIONS = 0x100,
  KEL_CLAT_DEFAULT_MATRIX = 0x200,
  KEL_CLAT_DECISION_VALUES = 0x400,
  KEL_CLAT_COST_MATRIX = 0x800,
  KEL_CLAT_EVENT_EXPLICIT = 0x1000,
  KEL_CLAT_NO_DECISIONS = 0x2000,
  KEL_CLAT_TPROP_VALID = 0x4000,
  KEL_CLAT_AFACT_VALID = 0x8000,
  KEL_CLAT_COSTS_ALTER_PRIORS = 0x10000,
  KEL_CLAT_PRIORS_IN_SEARCH = 0x20000,
  KEL_CLAT_VPROP_VALID = 0x40000,
};

// The offsets of the areas, in the order of the offset fields.
enum KelClatArea : int {
  KEL_CLAT_TPROP = 0,
  KEL_CLAT_VPROP,
  KEL_CLAT_PRIORS,
  KEL_CLAT_AFACT,
  KEL_CLAT_PFACT,
  KEL_CLAT_VPFACT,
  KEL_CLAT_COSTS,
  KEL_CLAT_WEIGHTS,
  KEL_CLAT_ORDER,
  KEL_CLAT_MATRIX,
  KEL_CLAT_AREAS
};

constexpr int32_t KEL_CLAT_EVENT_UNSET = -32000;
constexpr double KEL_CLAT_TOLERANCE = 1e-6;

struct KelClassTarget {
  KelCapsuleHeader header;
  uint32_t flags;
  int32_t classes;
  int32_t decisions;
  int32_t event_class;
  int32_t decision_cells;
  int32_t weight_length;  // classes + 2
  double missing;
  uint64_t offset[KEL_CLAT_AREAS];
};
static_assert(sizeof(KelClassTarget) == 128);
static_assert(offsetof(KelClassTarget, flags) == 16);
static_assert(offsetof(KelClassTarget, missing) == 40);
static_assert(offsetof(KelClassTarget, offset) == 48);

// Sizing and construction.
int kel500(int32_t n, int32_t d, int with_costs, int64_t *bytes);
int kel508(KelClassTarget *ct, int32_t n, int32_t d, int with_costs, int priors_in_search, int costs_alter_priors,
           int64_t bytes);
int kel510(KelClassTarget *ct, int32_t d);
int kel517(KelClassTarget *ct, int64_t *length, int64_t *needed);
int kel518(KelClassTarget *ct, int64_t length);
int kel519(KelClassTarget *ct, int64_t length);

// Accessors (null outs are skipped).
int kel501(KelClassTarget *ct, uint32_t *flags);
int kel505(KelClassTarget *ct, int32_t *n, int32_t *d, uint32_t *flags);
int kel503(KelClassTarget *ct, int32_t *event_class);
int kel476(KelClassTarget *ct, int32_t *n, double **training, double **validation);
int kel506(KelClassTarget *ct, int32_t *n, double **priors, double **adjusted, double **prior_factors,
           double **valid_prior_factors, uint32_t *mode_flags);
int kel507(KelClassTarget *ct, int32_t *n, int32_t *d, int32_t *weight_length, double **class_weights,
           int32_t **order);
int kel504(KelClassTarget *ct, double **matrix);
int kel502(KelClassTarget *ct, double **costs, int32_t *n);

// State changes.  kel474 takes the descriptor of the tree's target slot as it is stored there.
int kel474(void *descriptor);
int kel475(KelClassTarget *ct);
int KelClatHaveSetValidProp(KelClassTarget *ct);
int kel515(KelClassTarget *ct, uint32_t mode);
int kel51a(KelClassTarget *ct);
int kel516(KelClassTarget *ct, uint32_t bits);
int kel512(KelClassTarget *ct, int32_t event_class);
int kel513(KelClassTarget *ct);
int kel514(KelClassTarget *ct);
int kel509(KelClassTarget *ct);
int kel511(KelClassTarget *ct, int profits);
int kel_clat_compute_pfreq(KelClassTarget *ct);
int kel_clat_compute_afreq(KelClassTarget *ct);

// Checked access: the descriptor, or null with the condition raised.
KelClassTarget *kel_clat_get_ptr(const void *descriptor);
