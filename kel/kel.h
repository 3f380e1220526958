// The decision-tree library: structures and entries shared by its subsystems.
#pragma once

#include <cstdint>

#include "dsup/cond.h"
#include "dsup/dsup.h"

struct KelContext;
struct KelTgen;
struct KelTree;
struct KelTrov;
struct KelModelWriter;
struct KelCatalogHandle;
struct KelMemr;

// ----- capsules -----------------------------------------------------------------------------------
struct KelCapsuleHeader {
  uint16_t type_tag;
  uint16_t zero_word;
  uint32_t pad;
  uint64_t byte_length;
};
static_assert(sizeof(KelCapsuleHeader) == 16);

int kel901(void *block, uint32_t tag);
int kel902(const void *block, uint32_t tag);
uint64_t kel731(uint64_t n);
uint64_t kel732(uint64_t n);
int KelMemCopyCapsule(const void *capsule, void **out);
// Shared checked access: the block when it is not null and carries the tag; otherwise raises 391
// (null) or 396 (wrong tag), with the caller's module and line, and gives null.
void *kel_capsule_get_ptr(const void *block, uint32_t tag, const char *module, int line);

// ----- the batch procedure's frame -----------------------------------------------------------------
int vekkel();
[[noreturn]] void kel_main_exit(int code, int64_t count);
[[noreturn]] void kel_main_close_exit(KelContext *ctx, int code);
int64_t kel_main_leaf_count(KelContext *ctx);
int kel_main_exit_status(int code);
int kel308(KelContext *ctx, void *rows, int64_t count);
int kel309(KelContext *ctx, void *rows, int64_t count);

// ----- phases of the batch run (each built by its own subsystem) --------------------------------------
int kel740(KelContext **out);
int kel741(KelContext *ctx);
int kel717(KelContext *ctx, uint32_t flag_word1_bit);
int kel013(KelContext *ctx, int *declared_variables);
int kel786(KelContext *ctx);
int kel310(KelContext *ctx, VekDataSet *table, int whole);
int kel716(KelContext *ctx, int id, double value);
int kel011(KelContext *ctx);
int kel892(KelContext *ctx, int mode);
int kel012(KelContext *ctx);
int kel433(KelContext *ctx);
// The training table named after the parameters were conformed without one (a function library's
// END_OF_INITIALIZATION before its training table): the rows come from that table and stay in the
// store after the load, as when the table was there at the conforming.
int kel_conf_training_table_named(KelContext *ctx);
// Rule memories of the context: kind 0 the split search's (primary_rules), 1 one sized by the
// inputs, without a worth limit, 2 the node models' (model_rules); with slot, the caller's own.
int kel744(KelContext *ctx, int32_t kind, int32_t first, int32_t second, KelMemr **slot);
int kel550(KelTgen *block, KelTgen **out);
int kel198(KelTree *tree, KelTrov **out);
int kel085(KelContext *ctx);
int kel954(KelContext *ctx, KelModelWriter *writer);
int kel081(KelContext *ctx, int read_table);
int kel895(KelContext *ctx);
int kel078(KelContext *ctx, void *timing_block, VekDataSet *table);
int kel079(KelContext *ctx, void *timing_block);
int kel991(KelContext *ctx);
int kel_main_result(KelContext *ctx);
int kel_main_wrap_prune(KelContext *ctx);
int kel_main_wrap_describe(KelContext *ctx);
int kel_main_wrap_score(KelContext *ctx);
