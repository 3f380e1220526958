// Tests of whole regression steps: the regression procedure and PROC QJDB run in the test host's
// process for the life of the object.
#pragma once

#include "host/host.h"
#include "host/qjdb.h"
#include "qjr/control/qjrctx.h"

struct QjrInstalled {
  QjrInstalled() {
    vekhost::register_procedure("vekqjreg", &vekqjreg);
    install_qjdb();
  }
  ~QjrInstalled() {
    vekhost::register_procedure("vekqjreg", nullptr);
    vekhost::register_procedure("vekqjdb", nullptr);
  }
};
