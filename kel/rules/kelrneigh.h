// Services of neighbouring subsystems that the node library calls.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelTrainingDataSet;
struct KelMemr;

// Training data store: deletes the row blocks of the nodes below a node.
int kel006(KelTrainingDataSet *store, int32_t id);
// Data budget: moves the rows of a split node to its children (mode 1).
int kel086(KelContext *ctx, int32_t id, int32_t mode, void *unused);
// Tree-edit stack: the current operation (kind, pair count, node pairs: first ids then second ids,
// their plants or null); 1 when there is none.
int kel061(KelContext *ctx, int32_t *kind, int32_t *count, int32_t **pairs, int32_t **plants);
// Node models: bytes and construction of a regression model (kinds 2 and 5) and of a naive-Bayes
// model from the node-model rule memory.
int kel130(KelMemr *memr, int32_t kind, int32_t levels, int64_t *bytes);
int kel136(void *block, int64_t bytes, KelMemr *memr, int32_t kind, int32_t levels);
int kel260(KelMemr *memr, int32_t kind, int32_t levels, int64_t *bytes);
int kel265(void *block, int64_t bytes, KelMemr *memr, int32_t kind, int32_t levels);
