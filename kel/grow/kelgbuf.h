// Genotype buffer (module kelgbuf): gathers the gene records of one subject (rows of subject key,
// target, gene number, two alleles and a frequency) so that the subject is scored as one
// observation.  Two subject buffers alternate: the current one is delivered while the next one
// collects the subject whose first row showed that the current one is complete.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kel/kel.h"

struct KelGeneBuffer;

constexpr uint32_t KEL_GBUF_TAG = 51983;
enum : uint32_t { KEL_GBUF_COMPLETE = 0x2 };

struct KelGeneSubject {
  double key;
  double target;
  int32_t last_gene;  // 0-based; -2147483648 when none
  int32_t records;    // value slots in use
  int32_t *starts;    // G: first slot of each gene; -2147483648 when the gene has none
  int32_t *lengths;   // G: slots of each gene (two per record)
  double *values;     // capacity allele values
  double *frequencies;
};

struct KelGeneBuffer {
  KelCapsuleHeader header;
  uint32_t flags;
  int32_t genes;     // G
  int32_t capacity;  // 2R value slots per subject
  int32_t max_packed;
  int32_t subjects;
  int32_t target_position;
  int32_t gene_position;
  int32_t key_position;
  int32_t first_allele_position;
  int32_t second_allele_position;
  int32_t frequency_position;
  KelGeneSubject *current;
  KelGeneSubject *next;
  KelGeneSubject buffer_a;
  KelGeneSubject buffer_b;
};
static_assert(offsetof(KelGeneBuffer, flags) == 16);

int KelGbufBytesNeeded(int64_t *bytes);
int KelGbufInit(KelGeneBuffer *buffer, KelContext *ctx, int64_t bytes);
int KelGbufAccumBegin(KelGeneBuffer *buffer);
int KelGbufAccum(KelGeneBuffer *buffer, double *values);
int KelGbufSetComplete(KelGeneBuffer *buffer);
int KelGbufGetObsInfo(KelGeneBuffer *buffer, int32_t *complete, double *key, double *target, int32_t *records,
                      int32_t *packed_length);
int KelGbufGetObsPtrForGene(KelContext *ctx, int32_t input, int32_t *count, double **values, double **weights);
int KelGbufNext(KelGeneBuffer *buffer);
int KelGbufClear(KelGeneBuffer *buffer);
int KelGbufGetInfo(KelGeneBuffer *buffer, int32_t *max_packed, int32_t *subjects);
int KelGbufPack(KelGeneBuffer *buffer, int32_t reserved, double *destination, int32_t *length);
int KelGbufUnPack(KelGeneBuffer *buffer, int32_t reserved, const double *packed);
int KelGbufDestruct(KelGeneBuffer *buffer);
int kel_gbuf_clear_obs(KelGeneBuffer *buffer, KelGeneSubject *subject);
