// The reader's fuzz harness: rows in a fresh run context, read, completed and saved again.
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "kel/store/kelmin.h"
#include "kel/store/kelmin_fuzz.h"
#include "kel/store/kelstore.h"
#include "kel/tree/kelctx.h"

namespace kelminfuzz {

std::vector<Row> parse(const char *data, size_t size) {
  std::vector<Row> rows;
  std::string text(data, size);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t a = line.find(','), b = a == std::string::npos ? a : line.find(',', a + 1),
                 c = b == std::string::npos ? b : line.find(',', b + 1);
    if (c == std::string::npos) continue;
    auto number = [&](size_t from, size_t to, bool *ok) {
      std::string s = line.substr(from, to - from);
      if (s.empty()) return dsup_missing();
      char *stop = nullptr;
      const double v = std::strtod(s.c_str(), &stop);
      if (stop == nullptr || *stop != '\0') *ok = false;
      return v;
    };
    bool ok = true;
    Row r{number(0, a, &ok), number(a + 1, b, &ok), number(b + 1, c, &ok), line.substr(c + 1)};
    if (!ok) continue;
    if (r.label.size() >= 2 && r.label.front() == '"' && r.label.back() == '"')
      r.label = r.label.substr(1, r.label.size() - 2);
    r.label.resize(16, ' ');
    rows.push_back(r);
  }
  return rows;
}

int read_and_save(const std::vector<Row> &rows) {
  KelContext *ctx = nullptr;
  if (kel740(&ctx) != 0) __builtin_trap();
  ctx->run_flags |= KEL_RUN_BATCH;
  const size_t n = rows.size();
  std::vector<int32_t> ids(n);
  std::vector<double> xs(n), ys(n);
  std::vector<std::string> texts(n);
  std::vector<const char *> labels(n);
  bool representable = true;
  for (size_t i = 0; i < n; ++i) {
    // Memory arrays hold the id as a 32-bit integer and a missing number as -29999.
    const double id = rows[i].id;
    if (wzmis(id) || !(id > -2147483648.0 && id < 2147483648.0)) representable = false;
    ids[i] = representable ? static_cast<int32_t>(id) : 0;
    xs[i] = wzmis(rows[i].x) ? KEL_ARRAY_MISSING : rows[i].x;
    ys[i] = wzmis(rows[i].y) ? KEL_ARRAY_MISSING : rows[i].y;
    texts[i] = rows[i].label;
    labels[i] = texts[i].data();
  }
  int rc = 0;
  if (representable) {
    int64_t bytes = 0;
    kel450(&bytes);
    std::vector<unsigned char> source(static_cast<size_t>(bytes));
    alignas(8) unsigned char state[sizeof(KelModelReadState)];
    if (kel455(source.data(), bytes) != 0 || kel307(nullptr, state, sizeof state) != 0) __builtin_trap();
    auto *reader = reinterpret_cast<KelDataSetReader *>(source.data());
    auto *s = reinterpret_cast<KelModelReadState *>(state);
    rc = kel458(reader, static_cast<int32_t>(n), ids.data(), xs.data(), ys.data(), labels.data());
    if (rc == 0) rc = kel298(ctx, s, reader);
    if (rc == 0) rc = kel_min_whole(ctx, s);
    if (rc == 0) rc = kel303(ctx, s);
    if (rc == 0) {
      // A model that reads saves again.
      alignas(8) unsigned char block[sizeof(KelModelWriter)];
      auto *w = reinterpret_cast<KelModelWriter *>(block);
      const int32_t capacity = static_cast<int32_t>(4 * n + 64);
      std::vector<int32_t> oid(capacity);
      std::vector<double> ox(capacity), oy(capacity);
      std::vector<std::vector<char>> ol(capacity, std::vector<char>(16));
      std::vector<char *> olp;
      for (auto &l : ol) olp.push_back(l.data());
      if (kel942(block, sizeof block) != 0 || kel953(w, capacity, oid.data(), ox.data(), oy.data(), olp.data()) != 0)
        __builtin_trap();
      const int saved = kel954(ctx, w);
      // Codes the save gives for settings it cannot write (-166) or a model it does not hold whole
      // (-316, unconformed) are answers; anything else after a clean read is a fault.
      if (saved != 0 && saved != -166 && saved != -316 && saved != -318 && saved != -323 && saved != -387 &&
          saved != -395 && saved != 1)
        __builtin_trap();
    }
  }
  vekhost::clear_conditions();
  kel741(ctx);
  return rc;
}

}  // namespace kelminfuzz
