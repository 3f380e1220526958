// Data sets, libraries, formats, utility files, library members, macro variables, file references.
#include "host/host.h"

namespace vekhost {
void init_data_services() {}
}  // namespace vekhost
