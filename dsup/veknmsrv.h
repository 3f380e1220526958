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
  // Answer slots, each an array of piece pointers that the module provides cleared:
  // with levels   [0] name piece per level, [1] the whole-variable name piece, [2] label piece per
  //               level; [3] to [5] per level, not filled by this server;
  // without levels [0] the whole-variable name piece, [1] its label piece;
  // a group (code 3) [0] the group's name piece, [1] its label piece.
  VekText **answers[6];
  char reserved[64];
};
static_assert(sizeof(VekNameRequest) == 144);

// The connection block (496 bytes): the module clears it and sets `state` to 1 before loading; the
// entry point installs the routines and the request and points `status_word` at its start status.
struct VekNameServer {
  int32_t state;
  int32_t status;  // the word `status_word` points at, copied by the module after loading
  void *image;
  int (*name_levels)(VekNameServer *conn);  // one variable with its levels: 0 or a refusal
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
