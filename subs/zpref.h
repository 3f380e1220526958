// Prefixes and label texts of generated variables (P_ predicted, R_ residual, _WARN_ ...).
#pragma once
#include <cstdint>

#include "dsup/vektext.h"

constexpr int ZPREF_KINDS = 43;   // kinds 0 to 42
constexpr int ZPREF_WARN = 39;    // "_WARN_"
constexpr int ZPREF_WOE = 42;     // "WOE_", not reserved for zprefno

extern const char *const PNames[ZPREF_KINDS];
extern const char *const PLabels[ZPREF_KINDS];

// Builds the name and label of a generated variable of a kind: the name is the base name with the
// kind's prefix written over its first characters, the label the kind's label text followed by the
// base label (kinds 37, 38: formatted with the confidence level x 100 and the base label).  Any
// string may be null; what is absent is not built.  0, or 1 for a kind above 42 and for kind 39
// without a name out or a label out.
int zprefix(int kind, const VekText *base_name, const VekText *base_label, VekText *name_out,
            VekText *label_out, double confidence);

// 1 when the name begins (case-blind) with the prefix of one of the kinds 0 to 41, else 0.
int zprefno(const char *name, int length);
