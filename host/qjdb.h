// PROC QJDB, the host's own step that describes a table as a metadata catalog (qjdb.cpp).  It runs
// in the host's process: `install_qjdb` registers it and points the bridges at the host.
#pragma once

int vekqjdb();
void install_qjdb();
