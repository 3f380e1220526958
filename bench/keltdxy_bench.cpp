// Target-by-input tables at the root of a 1,000,000-row table: 40 interval inputs (100 bins) and
// 10 nominal inputs of 8 levels (plus the missing level), binary target.  One pass feeds the 50
// tables column by column; each is ended, prepared and searched by the merge engine (two
// branches, GINI).  Beside it: one plain pass over the same values (a sum per column).
// The feeding on one thread, and with long columns fed in shares on the threads CPUCOUNT allows.
// Counters: seconds of the feeding pass, of end + preparation + search, of the plain pass; the
// bytes of the tables and the largest charge of the pool account.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "host/host.h"
#include "kel/grow/kelclat.h"
#include "kel/rules/kelrule.h"
#include "kel/search/kelhier.h"
#include "kel/search/kelsearch.h"
#include "kel/search/keltdxy.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"

namespace {

constexpr int64_t kRows = 1000000;
// With kLevels at 9 the level tables get the texts L0 to L8, while the rows draw codes 1 + g() %
// 8, that is 1 to 8.
constexpr int kInterval = 40, kNominal = 10, kLevels = 9;

// The inputs and data shared by the iterations of one benchmark call. The struct owns the context,
// the class target and the level tables; the variable set and the tree only point to the last two,
// so the destructor detaches them before it ends the context and frees them. Inputs stand with the
// 40 interval ones first, and inputs[i] belongs to columns[i]; later loops tell the kinds apart by
// that position alone.
struct Setup {
  KelContext *ctx = nullptr;
  KelClassTarget *ct = nullptr;
  std::vector<KelLevelTable *> tables;
  int32_t y = 0;
  std::vector<int32_t> inputs;
  std::vector<std::vector<double>> columns;
  std::vector<double> target;
  Setup() {
    kel740(&ctx);
    kel759(ctx, kInterval + kNominal + 2);
    KelVariableSet *s = ctx->variable_set;
    kel674(s, 1, "y", &y);
    kel687(s, y, 2);
    kel688(s, y, 0);
    KelVsetIntStatBegin(s);
    for (int i = 0; i < kInterval + kNominal; ++i) {
      const std::string name = "x" + std::to_string(i);
      int32_t v = 0;
      kel674(s, static_cast<int32_t>(name.size()), name.c_str(), &v);
      kel687(s, v, 7);
      const bool nominal = i >= kInterval;
      kel688(s, v, nominal ? 0 : 2);
      if (nominal) {
        int64_t bytes = 0;
        kel600(kLevels + 2, 0, 8, &bytes);
        auto *t = static_cast<KelLevelTable *>(dsup_alloc(bytes));
        kel621(t, bytes, 0, 8);
        for (int k = 0; k < kLevels; ++k) {
          const std::string text = "L" + std::to_string(k);
          double code = 0;
          kel601(t, text.data(), static_cast<int32_t>(text.size()), &code);
        }
        kel675(s, v, t);
        tables.push_back(t);
      } else {
        kel683(s, v, 0, 1000);
      }
      inputs.push_back(v);
    }
    kel641(s);
    s->targetLevelCount = 2;
    int64_t bytes = 0;
    kel500(2, 0, 0, &bytes);
    ct = static_cast<KelClassTarget *>(dsup_alloc(bytes));
    kel508(ct, 2, 0, 0, 0, 0, bytes);
    kel189(ctx->tree, KEL_SLOT_TARGET);
    kel190(ctx->tree, KEL_SLOT_TARGET, ct);
    ctx->observation_count = kRows;
    ctx->tgen->maximum_atoms = 100;
    ctx->tgen->interval_bins = 100;
    // The fixed seed gives both benchmark arguments the same rows. The target is drawn before the
    // columns because the interval values depend on it.
    std::mt19937_64 g(7);
    std::uniform_real_distribution<double> u(0, 1000);
    target.resize(kRows);
    for (auto &t : target) t = static_cast<double>(g() & 1);
    for (int i = 0; i < kInterval + kNominal; ++i) {
      std::vector<double> c(kRows);
      // An interval value is 0.8u plus 200 for target 1: u = 500 gives 400 or 600. Values
      // therefore stay within the 0 to 1000 declared by kel683, and the classes overlap except at
      // the ends, which leaves the search a real split to find. Nominal codes ignore the target.
      for (int64_t r = 0; r < kRows; ++r)
        c[static_cast<size_t>(r)] = i < kInterval ? u(g) * 0.8 + target[static_cast<size_t>(r)] * 200
                                                  : static_cast<double>(1 + (g() % (kLevels - 1)));
      columns.push_back(std::move(c));
    }
  }
  ~Setup() {
    for (int i = 0; i < kNominal; ++i) kel675(ctx->variable_set, inputs[static_cast<size_t>(kInterval + i)], nullptr);
    kel190(ctx->tree, KEL_SLOT_TARGET, nullptr);
    kel741(ctx);
    dsup_free(ct);
    for (auto *t : tables) dsup_free(t);
  }
};

void BM_TablesAtTheRoot(benchmark::State &state) {
  Setup d;
  // shared:0 feeds every column on one thread; shared:1 lets a long column go to shares on threads.
  const int64_t share_rows = kel_tdxy_share_rows;
  // 2^40 rows is far above the 1,000,000 of a column, so no column reaches the threshold. The
  // variable is global, hence the saved value is put back after the loop.
  if (state.range(0) == 0) kel_tdxy_share_rows = int64_t{1} << 40;
  // The three times add up over the iterations and are averaged at the end, while the two byte
  // counts keep the last iteration's value.
  double feed = 0, search = 0, plain = 0;
  int64_t table_bytes = 0, largest = 0;
  for (auto _ : state) {
    std::vector<std::vector<unsigned char>> blocks;
    KelTdxyPoolAccount account{nullptr, 0, 0};
    // Feeding time includes sizing, allocating and initialising the 50 tables as well as reading
    // the rows.
    auto t0 = std::chrono::steady_clock::now();
    table_bytes = 0;
    for (int32_t v : d.inputs) {
      int64_t bytes = 0, sb = 0;
      KelTdxyBytesNeeded(d.ctx, -1, 0, -1, v, d.y, nullptr, &bytes, &sb);
      // When blocks grows, the inner vectors are moved and keep their heap buffers, so a table
      // already initialised stays at its address.
      blocks.emplace_back(static_cast<size_t>(bytes));
      table_bytes += bytes;
      KelTdxyInit(d.ctx, blocks.back().data(), bytes, -1, 0, -1, v, d.y, nullptr);
    }
    for (size_t i = 0; i < d.inputs.size(); ++i)
      KelTdxyAccumVec(blocks[i].data(), kRows, nullptr, d.target.data(), d.columns[i].data());
    feed += seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    int64_t wb = 0;
    kel404(2, 0, &wb);
    std::vector<unsigned char> work(static_cast<size_t>(wb));
    std::vector<double> ones = {1, 1};
    int64_t rb = 0;
    kel097(3, KEL_RULE_INTERVAL, 2, kLevels + 2, 0, &rb);
    std::vector<unsigned char> rule_block(static_cast<size_t>(rb));
    // Each table must be ended and prepared before its bins and results are read. The work and
    // rule blocks are reused, set up again for each input by kel406 and kel107.
    for (size_t i = 0; i < d.inputs.size(); ++i) {
      void *t = blocks[i].data();
      KelTdxyEnd(t);
      KelTdxyPrepSplitSearch(t, &account, nullptr, nullptr, nullptr);
      int32_t bins = 0;
      double *res = nullptr;
      KelTdxyGetResult(t, nullptr, &bins, nullptr, nullptr, nullptr, nullptr, nullptr, &res);
      kel406(work.data(), KEL_CRIT_GINI, wb, 2, bins, res, ones.data(), nullptr, nullptr);
      const int32_t kind = i < static_cast<size_t>(kInterval) ? KEL_RULE_INTERVAL : KEL_RULE_NOMINAL;
      auto *rule = reinterpret_cast<KelRule *>(rule_block.data());
      kel107(rule, rb, kind, 2, 3, 0);
      std::vector<int32_t> small(static_cast<size_t>(bins)), assign(static_cast<size_t>(bins));
      std::vector<double> branches(static_cast<size_t>(bins) * 4), best(2, 0);
      kel400(work.data(), t, nullptr, rule, KEL_CRIT_GINI, d.inputs[i], -1, -1, 2, 1, 0, 0, 0, INT32_MIN, 0, 0,
             small.data(), assign.data(), branches.data(), nullptr, nullptr, INT32_MIN, 6, 0.5, best.data(), nullptr);
      benchmark::DoNotOptimize(best.data());
    }
    largest = account.largest;
    // Tables are destructed while their blocks still exist, and only after all were searched with
    // the one shared account.
    for (auto &b : blocks) KelTdxyDestruct(b.data());
    search += seconds_since(t0);
    // The baseline reads 50 columns of 8 MB, 400 MB in all, without the target.
    t0 = std::chrono::steady_clock::now();
    double sum = 0;
    for (const auto &c : d.columns)
      for (double x : c) sum += x;
    benchmark::DoNotOptimize(sum);
    plain += seconds_since(t0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["feed_s"] = feed / n;
  state.counters["end_prep_search_s"] = search / n;
  state.counters["plain_pass_s"] = plain / n;
  state.counters["table_bytes"] = static_cast<double>(table_bytes);
  state.counters["account_peak_bytes"] = static_cast<double>(largest);
  kel_tdxy_share_rows = share_rows;
}
// The time the library reports covers all three phases; only the counters separate them.
BENCHMARK(BM_TablesAtTheRoot)->ArgName("shared")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char **argv) { return vek_bench_run(argc, argv); }
