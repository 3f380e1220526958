// Services of neighbouring subsystems that the node library calls.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelTrainingDataSet;
struct KelMemr;

// Training data store: deletes the row blocks of the nodes below a node.
#include "kel/data/keldata.h"  // kel006: dropping a node's rows from the store
// Data budget: moves the rows of a split node to its children (mode 1).
int kel086(KelContext *ctx, int32_t id, int32_t mode, void *unused);
// Tree-edit stack: the current operation (kind, pair count, node pairs: first ids then second ids,
// their plants or null); 1 when there is none.
int kel061(KelContext *ctx, int32_t *kind, int32_t *count, int32_t **pairs, int32_t **plants);
// Node models: bytes and construction of a regression model (kinds 2 and 5) and of a naive-Bayes
// model from the node-model rule memory.
#include "kel/grow/kelwbay.h"  // kel260, kel265
#include "kel/grow/kelwreg.h"  // kel130, kel136
