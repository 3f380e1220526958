// Node paths: what an observation must look like to arrive at a node.  A path holds either the
// single rule entry that leads into the node from its parent or one entry per input variable used on
// the way from the root (the full path).  Entries, values and texts are separate pool blocks linked
// by pointers, so a path is reset and rebuilt, never copied whole.  Also here: the values of an
// input that can reach a node.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelRule;

constexpr uint32_t KEL_PATH_TAG = 10867;

// Capsule flags.
enum : uint16_t {
  KEL_PATH_INIT = 0x1,
  KEL_PATH_FULL = 0x2,
  KEL_PATH_RULE_ENTRY = 0x4,
  KEL_PATH_ROOT = 0x8,
  KEL_PATH_SURROGATE = 0x10,
};

// Entry flags.
enum : uint16_t {
  KEL_PATH_ENTRY_MISSING = 0x1,
  KEL_PATH_ENTRY_LABEL = 0x2,
  KEL_PATH_ENTRY_NAME = 0x4,
  KEL_PATH_ENTRY_SURROGATE_MISSING = 0x10,
};

// Relations of an entry.
enum : int32_t {
  KEL_PATH_REL_UPTO_LEVEL = 1,
  KEL_PATH_REL_BELOW = 2,
  KEL_PATH_REL_FROM = 3,
  KEL_PATH_REL_ANY = 4,
  KEL_PATH_REL_RANGE = 5,
  KEL_PATH_REL_LIST = 6,
  KEL_PATH_REL_MISSING_ONLY = 7,
  KEL_PATH_REL_UNSET = 8,
};

struct KelPathValue {
  int32_t text_length;
  char *text;
  double value;
  KelPathValue *next;
};

struct KelPathEntry {
  uint16_t flags;
  int16_t value_count;
  int32_t variable;
  int32_t interval_count;
  int32_t name_length;
  int32_t label_length;
  char *name;
  char *label;
  int32_t kind;
  int32_t policy;
  int32_t relation;
  KelPathEntry *next;
  KelPathValue *first_value;
};

struct KelPath {
  KelCapsuleHeader header;
  uint16_t flags;
  int32_t entry_count;
  int32_t current_index;
  KelPathEntry *first_entry;
  KelPathEntry *current_entry;
  KelPathValue *cursor;
  int32_t node_id;
  int32_t child_position;
  int32_t branch;
  int32_t default_policy;
};

// ----- the capsule and its readers ---------------------------------------------------------------------
int kel230(int64_t *bytes);
int kel238(KelPath *path, int64_t bytes);
int kel231(KelPath *path);
int kel233(KelPath *path, int32_t *node_id, int32_t *child_position, int32_t *variable, int32_t *kind,
           int32_t *value_count, int32_t *missing, int32_t *relation, int32_t *interval_count, int32_t *full_path,
           int32_t *entry_count);
int kel237(KelPath *path, int32_t index);
int kel236(KelPath *path, int32_t capacity, char *buffer, int32_t *length);
int kel235(KelPath *path, int32_t capacity, char *buffer, int32_t *length);
int kel232(KelPath *path, int32_t capacity, char *buffer, int32_t *length, double *number);
int kel234(KelPath *path, int32_t capacity, char *buffer, int32_t *length, double *number);
KelPath *kel_path_get_ptr(void *path);
int kel_path_get_var_ptr(KelPath *path, KelPathEntry **entry);

// ----- values that reach a node ------------------------------------------------------------------------
int KelPathIntervalMinMax(KelContext *ctx, int32_t id, int32_t plant, int32_t variable, double *lower,
                          double *upper, int32_t *missing);
int kel242(KelContext *ctx, int32_t id, int32_t variable, int32_t capacity, int32_t *reach, int32_t *count);
int kel243(KelContext *ctx, int32_t id, int32_t variable, const KelRule *rule, int32_t branch, int32_t capacity,
           int32_t *reach, int32_t *count);
int kel241(KelContext *ctx, int32_t variable, int32_t capacity, uint8_t *used, int32_t *count);
int KelPathAbnormalIfAncestorRule(KelContext *ctx, int32_t variable, int32_t id, int32_t plant);

// ----- builders --------------------------------------------------------------------------------------
// The rule entry that leads into a node (rule 0: the parent's primary rule, k: its k-th surrogate).
int kel239(KelPath *path, KelContext *ctx, int32_t id, int32_t rule, int32_t value_limit);
int kel23a(KelContext *ctx, int32_t id, int32_t *count);
// The full path of a node.
int kel240(KelPath *path, KelContext *ctx, int32_t id);
