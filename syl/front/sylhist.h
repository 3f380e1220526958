// The history of a model: record groups of saved-model rows, appended through the context's second
// model writer by the statements that change or assess the model.  Their row ids are the engine
// states of the statements, so a model read back passes the engine through the same states.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelModelWriter;

// History row ids.
enum : int32_t {
  SYL_HIST_CANDIDATES = -15, SYL_HIST_INPUT_TRAIN = -299, SYL_HIST_NODE_LIST = -298, SYL_HIST_INDS_N = -249,
  SYL_HIST_INDS_N_R = -248, SYL_HIST_DATA_NAME = -247, SYL_HIST_INTERACTIVE = -200, SYL_HIST_BRANCH = -199,
  SYL_HIST_PARAMETER = -198, SYL_HIST_PRUNE = -197, SYL_HIST_REDO = -196, SYL_HIST_SEARCH = -195,
  SYL_HIST_SETRULE = -193, SYL_HIST_SPLIT = -192, SYL_HIST_TRAIN = -191, SYL_HIST_UNDO = -190,
  SYL_HIST_SAVE = -149, SYL_HIST_ASSESS = -148, SYL_HIST_SUBTREE = -147, SYL_HIST_VALIDATA = -146,
};
// Prune-data codes of the ASSESS record.
constexpr int32_t SYL_PRUNE_DATA_NONE = -1, SYL_PRUNE_DATA_TRAIN = 131072, SYL_PRUNE_DATA_VALID = 262144,
                  SYL_PRUNE_DATA_OOB = 524288;

// The writer after its tag check; null (with the conditions and a traceback entry) when it is null
// or foreign.
KelModelWriter *syl_save_get_ptr(void *writer);

int syl540(KelContext *ctx, void *writer);                                        // the whole model
int syl541(void *writer, int32_t one);                                            // BRANCH (ONE)
int syl542(void *writer, double x, double y);                                     // INTERACTIVE
int syl543(void *writer);                                                         // INDS N
int syl544(KelContext *ctx, void *writer);                                        // INDS N R
int syl545(void *writer, int32_t text_length, const char *text, int32_t counted_length, const char *counted);
int syl546(void *writer);                                                         // INPUT TRAIN
int syl547(void *writer, int32_t count, const int32_t *ids);                      // NODE LIST
int syl548(void *writer, double x, double y);                                     // PARAMETER
int syl549(void *writer);                                                         // PRUNE
int syl550(void *writer);                                                         // REDO
int syl551(void *writer, int32_t slot, const char *library, int32_t member_length, const char *member);
int syl552(void *writer);                                                         // SEARCH
int syl553(KelContext *ctx, void *writer);                                        // candidates of waiting leaves
int syl554(void *writer, double x, double y);                                     // SETRULE
int syl555(void *writer, int32_t measure, int32_t prune_data, double proportion, int32_t event);
int syl556(void *writer, double x, double y);                                     // SPLIT
int syl557(void *writer, double x, double y);                                     // SUBTREE
int syl558(void *writer);                                                         // TRAIN
int syl559(KelContext *ctx, void *writer);                                        // nodes of the last edit
int syl560(void *writer);                                                         // UNDO
int syl561(void *writer, const char *library, int32_t member_length, const char *member);
int syl_save_candidates(KelContext *ctx, void *writer, int32_t node);
