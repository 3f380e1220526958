// Reading a node's values (see keldget.h).
#define DSUP_MODULE "keldget"
#include "kel/data/keldget.h"

#include "dsup/dsup.h"
#include "kel/tree/kelpass.h"

int kel_dget_fw_finish(KelTrainingDataSet *ds) {
  if (ds->fw_buffer != nullptr) dsup_free(ds->fw_buffer);
  ds->fw_buffer = nullptr;
  if (ds->input_buffer != nullptr) {
    dsup_free(ds->input_buffer);
    ds->input_position = -1;
  }
  ds->input_buffer = nullptr;
  if (ds->branch_buffer != nullptr) {
    dsup_free(ds->branch_buffer);
    ds->rule_input = -1;
    ds->rule_branches = -1;
    ds->missing_branch = -1;
  }
  ds->branch_buffer = nullptr;
  ds->chunk_size = 0;
  ds->chunk_rows = 0;
  return 0;
}
