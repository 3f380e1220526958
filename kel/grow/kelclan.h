// Class-node statistics: what one node knows about a categorical target.  Training class weights
// and counts, validation class weights, mean decision costs, optional per-decision tallies of the
// rows whose best decision each was, class weights per treatment group, the totals and the
// assessment sums (weight assessed, weight decided correctly, weighted squared error).
//
// One capsule per node of a class tree (the node's target-statistics sub-capsule); all areas lie
// inside it and are reached through byte offsets, so a copy of the whole capsule stays valid.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kel/grow/kelclat.h"

constexpr uint32_t KEL_CLAN_TAG = 11155;

enum : uint16_t {
  KEL_CLAN_TALLIES = 0x1,         // the decision-tally areas exist
  KEL_CLAN_ASSESS = 0x2,          // the accumulators update hits and tallies
  KEL_CLAN_TRAIN_ASSESSED = 0x4,
  KEL_CLAN_TRAIN_FINISHED = 0x8,
  KEL_CLAN_VALID_ASSESSED = 0x10,
  KEL_CLAN_VALID_FINISHED = 0x20,
  KEL_CLAN_TRAIN_OPEN = 0x40,
  KEL_CLAN_TRAIN_ERRORS = 0x100,
  KEL_CLAN_VALID_ERRORS = 0x200,
};

// The areas, in the order of their offset fields.
enum KelClanArea : int {
  KEL_CLAN_TWEIGHT = 0,  // training class weights (n)
  KEL_CLAN_TCOUNT,       // training class counts (n)
  KEL_CLAN_TCOST,        // training decision costs (d)
  KEL_CLAN_TTALLY,       // training decision tallies (d, with tallies)
  KEL_CLAN_TGROUP,       // training class weights per group (r * n, when r > 0)
  KEL_CLAN_VWEIGHT,      // validation class weights (n)
  KEL_CLAN_VCOST,        // validation decision costs (d)
  KEL_CLAN_DWEIGHT,      // per decision, weight of rows with a cost (d), of the pass running
  KEL_CLAN_VTALLY,       // validation decision tallies (d, with tallies)
  KEL_CLAN_VGROUP,       // validation class weights per group (r * n, when r > 0)
  KEL_CLAN_AREAS
};

struct KelClassNodeStats {
  KelCapsuleHeader header;
  uint16_t flags;
  uint16_t pad;
  int32_t classes;
  int32_t decisions;
  int32_t groups;
  double train_frequency;
  double train_weight;
  double train_count;
  double valid_frequency;
  double valid_weight;
  double train_hits;
  double train_squared_error;
  double train_assessed;
  double valid_hits;
  double valid_squared_error;
  double valid_assessed;
  uint64_t offset[KEL_CLAN_AREAS];
};
static_assert(sizeof(KelClassNodeStats) == 200);
static_assert(offsetof(KelClassNodeStats, train_frequency) == 32);
static_assert(offsetof(KelClassNodeStats, offset) == 120);

// Sizing and construction.
int kel479(KelClassTarget *ct, int32_t groups, int with_tallies, int64_t *bytes);
int kel484(KelClassNodeStats *s, KelClassTarget *ct, int32_t groups, int with_tallies, int64_t bytes);

// Accumulating, one row per call.
int kel48b(KelClassNodeStats *s, int assess);
int kel48a(KelClassNodeStats *s, double frequency, double weight, int32_t cls, int32_t group, int hit,
           int32_t decision, const double *costs);
// `rows` training rows of class cls, each of frequency and weight 1, without costs or decision:
// what as many calls of kel48a (s, 1, 1, cls, group, -1, -1, none) add to statistics without groups.
int kel_clan_add_unit_rows(KelClassNodeStats *s, int32_t cls, double rows);
// n training rows, row i of class cls[i] with frequency and weight w[i], without groups, costs or
// decision: what kel48a (s, w[i], w[i], cls[i], group, -1, -1, none) adds row after row, the same
// additions in the same order.  A class outside the target raises 323 before anything is added
// (*added the rows added, 0 or n).
int kel_clan_add_rows(KelClassNodeStats *s, int32_t n, const double *w, const int32_t *cls, int32_t *added);
int kel490(KelClassNodeStats *s);
int kel495(KelClassNodeStats *s, int assess);
int kel494(KelClassNodeStats *s, double frequency, double weight, int32_t cls, int32_t group, int32_t node_decision,
           int32_t decision, const double *costs);
int kel496(KelClassNodeStats *s);
int kel49b(KelClassNodeStats *s);
int kel49a(KelClassNodeStats *s, int32_t true_class, double weight, int32_t count, const double *probabilities);
int kel49d(KelClassNodeStats *s);
int kel49c(KelClassNodeStats *s, int32_t true_class, double weight, int32_t count, const double *probabilities);
int kel491(KelClassNodeStats *s);
int kel497(KelClassNodeStats *s);
int kel480(KelClassNodeStats *s);

// Setters for a model read back.
int kel486(KelClassNodeStats *s, double frequency, double weight, double count);
int kel487(KelClassNodeStats *s, double frequency, double weight);
int kel485(KelClassNodeStats *s, double train_hits, double valid_hits);
int kel48c(KelClassNodeStats *s, double train_assessed, double valid_assessed, double train_squared_error,
           double valid_squared_error);

// Accessors (null outs are skipped).
int kel482(KelClassNodeStats *s, int32_t *n, int32_t *groups, int32_t *state);
int kel483(KelClassNodeStats *s, double *train_frequency, double *train_weight, double *train_count,
           double *valid_frequency, double *valid_weight);
int kel493(KelClassNodeStats *s, double **weights, double **counts, double **costs);
int kel499(KelClassNodeStats *s, double **weights, double **costs);
int kel492(KelClassNodeStats *s, double *assessed, double *hits, double *squared_error, double **tallies);
int kel498(KelClassNodeStats *s, double *assessed, double *hits, double *squared_error, double **tallies);
int kel478(KelClassNodeStats *s, int32_t *cells, double **table);
int kel477(KelClassNodeStats *s, int32_t *cells, double **table);

// Posterior probabilities (no usable decision values) or expected decision values of the node.
int kel481(KelClassNodeStats *s, KelClassTarget *ct, int32_t capacity, double *train_out, double *valid_out);

KelClassNodeStats *kel_clan_get_ptr(const void *statistics);
