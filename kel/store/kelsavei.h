// Helpers shared by the record-group writers of the saved model.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelModelWriter;
struct KelLevelTable;

// The format version that a save writes (8, 9 or 10).
int32_t kel_save_version(KelContext *ctx);
// The block in a special slot of the tree: 1 when the slot is absent or empty.
int kel_save_slot(KelTree *tree, int32_t id, void **capsule);
// The number of decisions of the parameter block's decision-variable list (0 without one).
int32_t kel_save_decision_count(const KelTgen *g);
// Writes a text with the group id and X set first.
int kel_save_text(KelModelWriter *w, double id, double x, int32_t length, const char *text);
// 0 when the run has decision data of its own (decisions that are not the built-in default), 1
// when it has none.
int kel_save_user_decisions(KelContext *ctx);
// The mean text length of a level table, rounded; 16 when it is below 0.000001.
int kel_save_mean_length(KelLevelTable *table, double *mean);
struct KelNode;
struct KelNgen;
// The node of an id in a plant (below 0: the current plant) and, when asked, its general
// statistics; an absent node: -302 naming it.
int kel_save_find_node(KelContext *ctx, int32_t id, int32_t plant, KelNode **node, KelNgen **ngen);
// A rule worth as it travels: at 1.3407807929943e+154 or more the special missing value .I.
double kel_save_worth(double worth);
// Stamps and initialises a writer in caller memory (no sink yet).
int kel_save_stamp(void *block, int64_t bytes, KelModelWriter **out);
// Closes the data set the writer holds (own or mirror) and forgets its put list.
int kel_save_close_table(KelModelWriter *w);
// The XML sink: one element line for the current row; the end of the text and the code file.
int kel_save_xml_row(KelModelWriter *w);
int kel_save_xml_close(KelModelWriter *w);
// Whether a block carries a type tag (null: no), without raising a condition.
inline bool kel_save_tagged(const void *block, uint32_t tag) {
  return block != nullptr && static_cast<const KelCapsuleHeader *>(block)->type_tag == tag;
}
