// Prefixes and label texts of generated variables.
#include "subs/zpref.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "dsup/vekhost.h"

// Builds names and labels of generated variables from two tables indexed by the same kind number,
// and tests whether a name starts with a reserved prefix. zprefix writes into caller-owned
// descriptors through move_in and append, which cut to the capacity. An empty entry here means the
// kind has no prefix; the order must match the label table and the kind constants.
const char *const PNames[ZPREF_KINDS] = {
    "",    "",     "T_",   "M_",   "IM_",  "S_",   "SP_",  "R_",   "E_",   "P_",   "I_",
    "F_",  "",     "RS_",  "RT_",  "RD_",  "RDS_", "RDT_", "RP_",  "RPS_", "RPT_", "RA_",
    "RAS_", "RAT_", "A_",  "B_",   "C_",   "D_",   "U_",   "EL_",  "BL_",  "CL_",  "EP_",
    "BP_", "CP_",  "IC_",  "ROI_", "PLC_", "PUC_", "_WARN_", "V_", "GRP_", "WOE_"};

// Entries 37 and 38 are printf formats taking a double, a length and a text; the rest are copied
// as they stand.
const char *const PLabels[ZPREF_KINDS] = {
    "",
    "Dummy: ",
    "Transform: ",
    "Missing: ",
    "Imputed: ",
    "Standard: ",
    "Stand. Predicted: ",
    "Residual: ",
    "Error Function: ",
    "Predicted: ",
    "Into: ",
    "From: ",
    "Hidden: ",
    "Stand. Residual: ",
    "Stud. Residual: ",
    "Dev. Residual: ",
    "Stand. Dev. Res.: ",
    "Stud. Dev. Res.: ",
    "Pearson Residual: ",
    "Stand. Pearson Res.: ",
    "Stud. Pearson Res.: ",
    "Anscombe Residual: ",
    "Stand. Anscombe Res.: ",
    "Stud. Anscombe Res.: ",
    "Assessed Conseq.: ",
    "Best Conseq.: ",
    "Computed Conseq.: ",
    "Decision: ",
    "Unnormalized Into: ",
    "Expected Loss: ",
    "Best Loss: ",
    "Computed Loss: ",
    "Expected Profit: ",
    "Best Profit: ",
    "Computed Profit: ",
    "Investment Cost: ",
    "Return on Investment: ",
    "Predicted (Lower %g%% CL): %.*s",
    "Predicted (Upper %g%% CL): %.*s",
    "Warnings",
    "Validated: ",
    "Grouped: ",
    "Weight of Evidence: "};

namespace {
// Moves text into a descriptor: cut to its capacity, blank padded; the length is what was moved.
void move_in(VekText *out, const char *text, size_t len) {
  size_t n = len < out->capacity ? len : out->capacity;
  // memmove, because the source may be the descriptor's own text, as when base and output are the
  // same.
  if (n > 0) std::memmove(out->text, text, n);
  if (out->capacity > n) std::memset(out->text + n, ' ', out->capacity - n);
  out->length = static_cast<uint16_t>(n);
}

// Appends text after the descriptor's current length, cut to the capacity.
void append(VekText *out, const char *text, size_t len) {
  // The comparison comes first because a length above the capacity would turn the difference into
  // a huge unsigned room.
  size_t room = out->capacity > out->length ? out->capacity - out->length : 0;
  size_t n = len < room ? len : room;
  if (n > 0) std::memmove(out->text + out->length, text, n);
  out->length = static_cast<uint16_t>(out->length + n);
}
}  // namespace

int zprefix(int kind, const VekText *base_name, const VekText *base_label, VekText *name_out,
            VekText *label_out, double confidence) {
  if (kind < 0 || kind >= ZPREF_KINDS) return 1;
  if (kind == ZPREF_WARN) {
    if (name_out == nullptr) return 1;
    // The name is written before the label is checked, so a return of 1 for an absent label still
    // leaves "_WARN_" in the name.
    move_in(name_out, "_WARN_", 6);
    if (label_out == nullptr) return 1;
    move_in(label_out, "Warnings", 8);
    return 0;
  }
  if (base_label != nullptr && label_out != nullptr) {
    if (kind == 37 || kind == 38) {
      // Written as a negated range test so that a NaN is reported too. The message does not stop
      // the label from being built.
      if (!(confidence >= 0 && confidence <= 1))
        xpslog("ERROR: zprefix: confidence level < 0 or > 1");
      char buf[600];
      int n = std::snprintf(buf, sizeof buf, PLabels[kind], confidence * 100.0,
                            static_cast<int>(base_label->length), base_label->text);
      if (n < 0) n = 0;
      // snprintf returns the length it wanted, which can exceed the buffer, so the count is
      // limited to the 599 characters stored.
      move_in(label_out, buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
    } else {
      // The base label may be the label out itself: keep it before the table text goes in.
      char buf[65536];
      size_t bl = base_label->length;
      std::memcpy(buf, base_label->text, bl);
      move_in(label_out, PLabels[kind], std::strlen(PLabels[kind]));
      append(label_out, buf, bl);
    }
  }
  if (base_name != nullptr && name_out != nullptr) {
    // The prefix replaces leading characters and adds no length: "GRP_" over "__abc" gives
    // "GRP_c". The base name must therefore start with enough characters to give up.
    move_in(name_out, base_name->text, base_name->length);
    size_t pl = std::strlen(PNames[kind]);
    if (pl > name_out->capacity) pl = name_out->capacity;
    if (pl > 0) std::memcpy(name_out->text, PNames[kind], pl);
  }
  return 0;
}

int zprefno(const char *name, int length) {
  if (name == nullptr || length <= 0) return 0;
  for (int k = 0; k < ZPREF_WOE; ++k) {
    size_t pl = std::strlen(PNames[k]);
    // An empty prefix would match every name.
    if (pl == 0) continue;
    // A name shorter than the prefix is compared over its own length, so "P" matches "P_" but "PX"
    // does not.
    size_t n = pl < static_cast<size_t>(length) ? pl : static_cast<size_t>(length);
    size_t i = 0;
    while (i < n && std::toupper(static_cast<unsigned char>(name[i])) ==
                        std::toupper(static_cast<unsigned char>(PNames[k][i])))
      ++i;
    if (i == n) return 1;
  }
  return 0;
}
