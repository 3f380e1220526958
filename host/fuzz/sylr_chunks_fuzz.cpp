// Feeds random saved-model rows to the component in chunks (request 6), as a client sends a tree:
// an input is the rows of a saved model as a table (ID,X,Y,LABEL lines, an empty field a missing
// value), cut into chunks by its empty lines; a header line is passed over.  After the chunks a
// request of another kind reads what is held, the tree is handed out (request 7, then request 9
// until four empty arrays) and the component is deleted: every request ends in a status, and
// nothing of the component stays.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/hs_geb.h"
#include "host/host.h"
#include "host/fuzz/fuzz_start.h"
#include "sylr/sylr.h"

namespace {

struct Chunk {
  std::vector<int32_t> ids;
  std::vector<double> xs, ys;
  std::vector<std::string> labels;
};

constexpr double kMissing = -29999.0;

double number(const std::string &field) {
  if (field.empty()) return kMissing;
  char *end = nullptr;
  const double v = std::strtod(field.c_str(), &end);
  return end != nullptr && *end == '\0' ? v : kMissing;
}

std::vector<Chunk> chunks_of(const std::string &text) {
  std::vector<Chunk> chunks(1);
  size_t at = 0;
  while (at < text.size() && chunks.size() < 64) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      if (!chunks.back().ids.empty()) chunks.emplace_back();
      continue;
    }
    if (line.rfind("ID,", 0) == 0) continue;
    std::vector<std::string> f;
    for (size_t b = 0;;) {
      const size_t c = line.find(',', b);
      f.push_back(line.substr(b, c == std::string::npos ? std::string::npos : c - b));
      if (c == std::string::npos || f.size() == 4) break;
      b = c + 1;
    }
    f.resize(4);
    const double id = number(f[0]);
    Chunk &k = chunks.back();
    k.ids.push_back(id >= INT32_MIN && id <= INT32_MAX ? static_cast<int32_t>(id) : 0);
    k.xs.push_back(number(f[1]));
    k.ys.push_back(number(f[2]));
    k.labels.push_back(f[3]);
  }
  return chunks;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_start_host();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<Chunk> chunks = chunks_of(std::string(reinterpret_cast<const char *>(data), size));
  vekhost::GebRuntime rt;
  if (!rt.load(reinterpret_cast<vekhost::GebClassEntry>(&veksylr)).empty()) __builtin_trap();
  GebCallContext ctx = rt.context();
  GebComponentRef *ref = nullptr;
  if (rt.create(&ctx, &ref) != 0 || ref == nullptr) __builtin_trap();
  GebArray *out[4] = {nullptr, nullptr, nullptr, nullptr};
  GebArray *none = vekhost::geb_array_ints(&rt, {});
  auto request = [&](int16_t what, GebArray *id, GebArray *x, GebArray *y, GebArray *label) {
    for (GebArray *&a : out) a = nullptr;
    const uint32_t st = sylrV1m0CompLocalStubInternalRequest(ref, &ctx, what, id, x, y, label, &out[0], &out[1],
                                                             &out[2], &out[3]);
    vekhost::clear_conditions();
    return st;
  };
  for (const Chunk &c : chunks)
    request(6, vekhost::geb_array_ints(&rt, c.ids), vekhost::geb_array_doubles(&rt, c.xs),
            vekhost::geb_array_doubles(&rt, c.ys), vekhost::geb_array_texts(&rt, c.labels));
  request(10, none, none, none, none);
  // The tree handed out, chunk by chunk, until four empty arrays (or a failure) end it.
  bool more = request(7, none, none, none, none) == 0;
  for (int k = 0; more && k < 10000; ++k) {
    bool empty = true;
    for (GebArray *a : out) empty = empty && (a == nullptr || a->count == 0);
    if (empty) break;
    more = request(9, none, none, none, none) == 0;
  }
  if (rt.destroy(&ctx, ref) != 0) __builtin_trap();
  rt.release_arrays();
  rt.unload();
  vekhost::clear_captured();
  vekhost::clear_conditions();
  return 0;
}
