// The optimisation server: the host image "VEKNLOBR" that minimises the likelihood fits.  The
// procedure loads it by name once per step; the image's entry point fills the routine vector of
// the connection block, through which every fit runs.  `release` ends one BY group's use only:
// the server stays loaded and runs the next group's fits; `qjr_nlo_close` unloads it at the end
// of the step.
#pragma once
#include <cstdint>

#include "qjr/estimate/qjrlik.h"

struct QjrNloServer {
  int32_t state;    // set to 1 by the caller before loading
  int32_t groups;   // the BY groups whose use was ended by `release`
  void *image;
  // The technique that runs for the one asked for (0 chooses by the number of parameters).
  int (*technique)(int technique, int64_t n, int *substituted);
  // Doubles of scratch a run over n parameters needs.
  int64_t (*workSize)(int64_t n);
  // One minimisation, as `qjrnlorun`.
  int (*run)(const QjrNloOptions *options, int64_t n, double *x, QjrNloEval eval, QjrNloTerm term, void *user,
             double *work, QjrNloResult *result);
  // Ends the current BY group's use; 0.  The server accepts new runs afterwards.
  int (*release)(QjrNloServer *server);
};

// Loads the image into a block whose state the caller set to 1 and starts it: 0; -1 when the
// image cannot be loaded; -2 when its entry point refuses or leaves a routine out (the image is
// released again).
int qjr_nlo_open(QjrNloServer *server);
// Releases the image (a block that holds none is left as it is).
void qjr_nlo_close(QjrNloServer *server);
