// The name server: the host image "VEKNMSRV" that makes the target-dependent pieces of the names of
// score variables.  A module loads it by name, calls its entry point with a connection block, and
// then asks it through the routines and the request block that the entry point installs.
#pragma once
#include <cstdint>

#include "dsup/vektext.h"

// The request of one variable (cleared by the module before every request).
struct VekNameRequest {
  int32_t count;            // number of variables (1)
  int32_t code;             // 3 for a group variable, 0 otherwise
  const VekText *name;      // the variable's name (at most 32 characters)
  const char *levels;       // level_count texts of level_width characters each, blank padded
  int32_t level_count;
  int32_t level_width;      // a multiple of 8
  // Answer slots, each an array of piece pointers that the module provides cleared.  Kind 0:
  // with levels   [0] name piece per level, [1] the whole-variable name piece, [2] label piece per
  //               level; [3] to [5] per level, not filled by this server;
  // without levels [0] the whole-variable name piece, [1] its label piece;
  // a group (code 3) [0] the group's name piece, [1] its label piece.
  // Kinds 2 to 4, the names of a regression's score variables, fill the slots A to F ([0] to [5])
  // that the kind asks for and the module provided (a null slot is left alone); g is level_count,
  // or 1 for the target itself when the request has no levels:
  //   kind 2: A the target's piece (lead of 2), B per level its piece (lead of 2), C per level its
  //           label piece (without levels: the target's label), F the target's label piece;
  //   kind 3: D per level (or for the target) a piece with a lead of 3;
  //   kind 4: E per level (or for the target) a piece with a lead of 4.
  // Every piece is at most name_limit characters long (32 when 0), so that the name fits once the
  // lead is overwritten by a prefix of its width; the pieces of one slot are distinct.
  VekText **answers[6];
  int32_t kind;             // 0 the variables above; 2, 3 or 4 score variables of a regression
  int32_t mark;             // 1 for the first request of a set of score variables
  int32_t name_limit;       // 8 or 32 (kinds 2 to 4)
  char reserved[52];
};
static_assert(sizeof(VekNameRequest) == 144);

// The connection block (496 bytes): the module clears it and sets `state` to 1 before loading; the
// entry point installs the routines and the request and points `status_word` at its start status.
struct VekNameServer {
  int32_t state;
  int32_t status;  // the word `status_word` points at, copied by the module after loading
  void *image;
  int (*name_levels)(VekNameServer *conn);  // one variable with its levels (kind 0), or the score
                                            // variables of kinds 2 to 4: 0 or a refusal
  int (*name_plain)(VekNameServer *conn);   // one variable without levels (a group with code 3)
  int (*end)(VekNameServer *conn);          // ends the connection and frees what the server made
  VekNameRequest *request;
  int32_t *status_word;
  char server_area[440];
};
static_assert(sizeof(VekNameServer) == 496);

// Name pieces begin with a lead of this many characters that the caller overwrites with a prefix.
constexpr int VEK_NAME_LEAD = 2;
constexpr int VEK_NAME_GROUP_LEAD = 4;
constexpr int VEK_NAME_MAX = 32;

// Loads the image "VEKNMSRV" and starts a connection in a block that the caller cleared and whose
// state it set to 1: 0; -1 when the image cannot be loaded; -2 when it cannot be started (what was
// started is ended and the image released).
int vek_nmsrv_open(VekNameServer *conn);
// Ends a connection and releases its image.
void vek_nmsrv_close(VekNameServer *conn);
