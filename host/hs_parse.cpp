// The statement parser and tokenizer.
#include "host/host.h"

namespace vekhost {
void init_parse_services() {}
}  // namespace vekhost
