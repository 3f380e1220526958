// TRAINGLM: the GLM leaf model is built over the model's plants, prepared and fitted through the
// optimisation image "veknlobr"; every evaluation the optimiser asks for is one set of data passes
// with the object queued as a request (task kind 7).  Also the least-squares fit through the same
// task kind.  The records exchanged with the image are those of qjr/estimate/qjrnlosrv.h.
#define DSUP_MODULE "sylglmf"
#include <cstring>

#include "dsup/dsup.h"
#include "dsup/vekbxml.h"
#include "dsup/vekhost.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "qjr/estimate/qjrnlosrv.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/syltask.h"
#include "syl/engine/syltq.h"
#include "syl/front/sylfront.h"
#include "syl/tasks/sylglm.h"

namespace {

constexpr int32_t kUnset = INT32_MIN;
constexpr uint32_t kOptionWordFour = 4;

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// The image's records, by the offsets the two sides agree on.
QjrNloBlock *block_of(SylGlmLeafModel *m) { return static_cast<QjrNloBlock *>(m->server.options); }
QjrNloProblem *problem_of(void *handle) {
  return handle != nullptr ? static_cast<QjrNloProblem *>(static_cast<SylGlmServer *>(handle)->server_object)
                           : nullptr;
}
QjrNloRoutine routine(SylGlmLeafModel *m, int slot) {
  return reinterpret_cast<QjrNloRoutine>(m->server.vector != nullptr ? m->server.vector[slot] : nullptr);
}

// The caller record that the server object points to at 184: the output manager and the callers'
// names, blank-filled.
struct CallerRecord {
  char pad0[224];
  void *output_manager;  // +224
  char pad1[648 - 232];
  char first_name[32];  // +648
  int32_t first_length;  // +680
  char second_name[32];  // +684
  int32_t second_length;  // +716
};
static_assert(offsetof(CallerRecord, output_manager) == 224 && offsetof(CallerRecord, first_name) == 648 &&
              offsetof(CallerRecord, first_length) == 680 && offsetof(CallerRecord, second_name) == 684 &&
              offsetof(CallerRecord, second_length) == 716 && sizeof(CallerRecord) == 720);

void put_name(char *field, int32_t *length, const char *name) {
  std::memset(field, ' ', 32);
  const size_t n = std::strlen(name);
  std::memcpy(field, name, n);
  *length = static_cast<int32_t>(n);
}

// The output manager of the host's object runtime; a negative status ends the step.
int output_manager(SylRunExtension *x) {
  if (x->output_manager != nullptr) return 0;
  void *task = v_global_gcb_anchor != nullptr ? v_global_gcb_anchor->task_handle : nullptr;
  int st = xobinit(task, &x->optimiser);
  VekVtxManager *manager = nullptr;
  if (st == 0) {
    VekObjArg args[3] = {{VEK_ARG_TEXT, 3, const_cast<char *>("vtx"), nullptr},
                         {VEK_ARG_TEXT, 7, const_cast<char *>("manager"), nullptr},
                         {VEK_ARG_RESULT, 0, &manager, nullptr}};
    st = wobmth(x->optimiser, nullptr, VEK_METHOD_MANAGER, 3, args);
  }
  if (st < 0) xexit(st, 0);
  x->output_manager = manager;
  return 0;
}

// The manager goes back to the host once the fit is over: nothing else of the run uses it.
void release_output_manager(SylRunExtension *x) {
  auto *manager = static_cast<VekVtxManager *>(x->output_manager);
  if (manager != nullptr && manager->release != nullptr) manager->release(manager, VEK_RELEASE_MANAGER);
  x->output_manager = nullptr;
}

int load_bridge(SylGlmLeafModel *m, SylRunExtension *x) {
  if (m->server.image != nullptr) {
    xpslog("%1zServer is already loaded: you only load once.");
    xpslog("%1zcould not load %s bridge: Bye.", "");
    return DSUP_RAISE(387);
  }
  void *image = nullptr;
  void *entry = nullptr;
  int st = wiloadv("veknlobr", 3, 1, 0, nullptr, &image);
  if (st == 0 && image != nullptr) {
    m->server.image = image;
    st = viidb2g(image, &entry);
  }
  if (st == 0 && entry != nullptr) {
    void *record = &m->server;
    st = reinterpret_cast<int (*)(void **, void *, void *)>(entry)(&record, nullptr, image);
  }
  if (image == nullptr || entry == nullptr || st != 0 || m->server.vector == nullptr || m->server.options == nullptr ||
      m->server.server_object == nullptr) {
    // The image that could not be started is given back, so that a later attempt starts afresh.
    if (image != nullptr) {
      const int previous = wrholds(1);
      widelet(image);
      wrholds(previous);
    }
    std::memset(&m->server, 0, sizeof m->server);
    xpslog("%1zcould not load %s bridge: Bye.", "veknlobr");
    // A failed load is a failed host service, never "nothing to do": no fit is kept.
    return DSUP_HOSTFAIL(st != 0 ? st : -1);
  }
  m->flags |= SYL_GLM_BRIDGE;
  auto *problem = static_cast<QjrNloProblem *>(m->server.server_object);
  auto *caller = reinterpret_cast<CallerRecord *>(problem->state);
  if (caller != nullptr) {
    caller->output_manager = x->output_manager;
    put_name(caller->first_name, &caller->first_length, "Qjmod");
    put_name(caller->second_name, &caller->second_length, "Sylvarium");
  }
  return 0;
}

// One set of data passes with the object queued in the given mode.
int run_passes(SylGlmLeafModel *m) {
  KelContext *ctx = m->ctx;
  SylTaskQueue *queue = nullptr;
  int rc = syl424(ctx, &queue);
  if (rc != 0) return traced(rc);
  if ((rc = syl749(queue, m)) != 0) return traced(rc);
  int64_t passes = 0;
  rc = syl188(ctx, 0, 0, nullptr, &passes);
  m->passes += passes;
  if (rc != 0) {
    // A request the failed passes left behind must not run in a later pass.
    void *left = nullptr;
    for (int32_t k = 0; syl745(queue, k, &left) == 0; ++k)
      if (left == m) {
        syl747(queue, 0, &left);
        break;
      }
  }
  return rc;
}

}  // namespace

int32_t syl_glm_technique(int32_t parameters) { return parameters < 40 ? 4 : parameters < 400 ? 10 : 13; }

int syl_glm_nlo_callback(SylGlmLeafModel *m, void *handle) {
  QjrNloProblem *problem = problem_of(handle);
  if (m == nullptr || problem == nullptr || problem->iteration == nullptr || problem->user == nullptr) return 1;
  m->point = problem->iteration->x;
  const int rc = run_passes(m);
  m->pass_mode = SYL_GLM_IDLE;
  // The objective is written after every pass that ran; a set of passes that ran none or failed
  // leaves the optimiser no value to go on with: the evaluation fails.
  if (rc != 0) return 1;
  if (m->observation_count < 1) return 1;
  problem->user->objective = m->objective;
  return 0;
}

namespace {

int callback(void *handle, int32_t mode) {
  QjrNloProblem *problem = problem_of(handle);
  if (problem == nullptr || problem->iteration == nullptr || problem->user == nullptr) return 1;
  QjrNloIteration *counts = problem->iteration;
  ++counts->functions;
  if (mode >= SYL_GLM_GRADIENT) ++counts->gradients;
  if (mode == SYL_GLM_HESSIAN) ++counts->hessians;
  SylGlmLeafModel *m = syl_glm_get_struct_ptr(problem->user->context);
  if (m == nullptr) return 1;
  m->pass_mode = mode;
  m->gradient = mode >= SYL_GLM_GRADIENT ? problem->user->gradient : nullptr;
  m->hessian = mode == SYL_GLM_HESSIAN && problem->hessian != nullptr ? problem->hessian->H : nullptr;
  return syl_glm_nlo_callback(m, handle);
}

}  // namespace

int syl_glm_nlo_function(QjrNloServer *handle) { return callback(handle, SYL_GLM_OBJECTIVE); }
int syl_glm_nlo_gradient(QjrNloServer *handle) { return callback(handle, SYL_GLM_GRADIENT); }
int syl_glm_nlo_hessian(QjrNloServer *handle) { return callback(handle, SYL_GLM_HESSIAN); }

int syl_glm_nlo_main(SylGlmLeafModel *m) {
  if (syl_glm_get_struct_ptr(m) == nullptr) return DSUP_RAISE(390);
  SylRunExtension *x = nullptr;
  int rc = syl626(m->ctx, &x);
  if (rc != 0) return traced(rc);
  if (!(m->flags & SYL_GLM_BRIDGE)) {
    if ((rc = output_manager(x)) != 0) return rc;
    rc = load_bridge(m, x);
    if (rc != 0) {
      release_output_manager(x);
      return rc;
    }
  }
  const int result = [&] {
    QjrNloBlock *b = block_of(m);
    if (x->nloption != nullptr) {
      auto apply = reinterpret_cast<int (*)(QjrNloBlock *, const VekStmtRecord *, void *)>(
          m->server.vector[QJR_NLO_PARSE_OPTIONS]);
      if (apply == nullptr || apply(b, x->nloption, x) != 0) {
        xpslog("%1zThe NLOPTION statement holds an option or a value the optimiser does not know.");
        return DSUP_RAISE(166);
      }
    }
    b->capabilities = 0;
    m->server.vector[QJR_NLO_FUNCTION] = reinterpret_cast<void *>(&syl_glm_nlo_function);
    b->capabilities |= QJR_NLO_HAS_FUNCTION;
    m->server.vector[QJR_NLO_GRADIENT] = reinterpret_cast<void *>(&syl_glm_nlo_gradient);
    b->capabilities |= QJR_NLO_HAS_GRADIENT;
    m->server.vector[QJR_NLO_HESSIAN] = reinterpret_cast<void *>(&syl_glm_nlo_hessian);
    b->capabilities |= QJR_NLO_HAS_HESSIAN;
    b->context = m;
    int32_t *words = reinterpret_cast<int32_t *>(reinterpret_cast<char *>(b) + 240);
    *reinterpret_cast<int64_t *>(words) = 1;
    *reinterpret_cast<int64_t *>(words + 2) = 1;
    b->layout = kOptionWordFour;
    if (m->parameter_count < 1) return DSUP_RAISE(388);
    if (m->parameters == nullptr) {
      const int64_t bytes = (8 * static_cast<int64_t>(m->parameter_count) + 7) / 8 * 8;
      if ((m->parameters = static_cast<double *>(dsup_alloc(bytes))) == nullptr) return DSUP_NOMEM(bytes);
    }
    for (int32_t k = 0; k < m->parameter_count; ++k) m->parameters[k] = 0.0;
    b->n = m->parameter_count;
    b->x = m->parameters;
    b->technique = syl_glm_technique(m->parameter_count);
    QjrNloRoutine setup = routine(m, QJR_NLO_PREPARE);
    if (setup == nullptr || setup(reinterpret_cast<QjrNloServer *>(&m->server)) != 0) return DSUP_RAISE(387);
    QjrNloRoutine run = routine(m, QJR_NLO_RUN);
    if (run == nullptr) return DSUP_RAISE(387);
    const int st = run(reinterpret_cast<QjrNloServer *>(&m->server));
    if (st < 0) {
      DSUP_HOSTFAIL(st);
      return -298;
    }
    if (st > 0) {
      // The optimiser stopped without converging: its status is reported as a warning and the fit
      // is not kept (soft result 2: the statement ends with a warning).
      xprrlog(0, static_cast<uint32_t>(st));
      ++m->ctx->warning_count;
      return 2;
    }
    return 0;
  }();
  release_output_manager(x);
  return result;
}

int syl767(SylGlmLeafModel *p) {
  SylGlmLeafModel *m = syl_glm_get_struct_ptr(p);
  if (m == nullptr) return DSUP_RAISE(390);
  if (m->parameters != nullptr) dsup_free(m->parameters);
  if (m->leaf_ids != nullptr) dsup_free(m->leaf_ids);
  if (m->leaf_values != nullptr) dsup_free(m->leaf_values);
  if (m->leaf_rule_values != nullptr) dsup_free(m->leaf_rule_values);
  m->parameters = nullptr;
  m->leaf_ids = nullptr;
  m->leaf_values = m->leaf_rule_values = nullptr;
  m->flags &= ~SYL_GLM_FITTED;
  m->parameter_count = m->largest_leaf_count = m->leaf_position_count = kUnset;
  int rc = syl775(m);
  if (rc != 0) return rc;
  m->parameter_count = (m->flags & SYL_GLM_WOE) ? m->plant_count + 1 : m->leaf_position_count - m->plant_count + 1;
  m->passes = 0;
  if ((rc = syl_glm_cache_open(m)) != 0) return rc;
  rc = syl_glm_nlo_main(m);
  syl_glm_cache_close(m);
  if (rc == 0) m->flags |= SYL_GLM_FITTED;
  // The passes of the fit, as the training notes its own.
  if (m->passes != 0 && !(m->ctx->run_flags & KEL_RUN_GENERIC)) xpmlog(600, 19, static_cast<long long>(m->passes));
  return rc < 0 || rc > 3 ? rc : traced(rc);
}

int syl787(KelContext *ctx) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return traced(rc);
  int32_t R = g->plant_count;
  bool train = R < 1;
  if (R == 1) {
    KelTrov *overview = nullptr;
    if ((rc = kel198(ctx->tree, &overview)) != 0) return traced(rc);
    train = overview->leaf_count <= 1;
  }
  if (train) {
    rc = syl191(ctx, 10, -1);
    if (rc > 1) return rc <= 3 ? traced(rc) : rc;
    if (rc < 0) return traced(rc);
    R = g->plant_count;
  }
  if (R <= 0) return DSUP_RAISE(387);
  SylGlmLeafModel *m = nullptr;
  if ((rc = syl_glm_alloc_sub(ctx, R, &m)) != 0) return traced(rc);
  const int32_t kind = g->model_kind;
  if (kind == 5 || kind == 7) {
    if ((rc = syl779(ctx, m)) != 0) return traced(rc);
  } else {
    int32_t n = 0;
    if ((rc = kel55c(ctx)) != 0) return traced(rc);
    for (int32_t k = 0; k < R && rc == 0; ++k) {
      int32_t nodes = 0, leaves = 0;
      if ((rc = kel559(ctx, k)) != 0 || (rc = kel962(ctx, &nodes, &leaves)) != 0) break;
      if (leaves > 1) syl_glm_plants(m)[n++] = k;
    }
    const int pop = kel55d(ctx);
    if (rc != 0) return traced(rc);
    if (pop != 0) return traced(pop);
    if (n == 0) return DSUP_RAISE(387);
    if ((rc = syl777(m, n)) != 0) return traced(rc);
  }
  // A model whose plants are all single leaves has nothing to fit.
  int32_t total = 0, largest = 0;
  if ((rc = syl_glm_init_leaves_sub(ctx, m->plant_count, syl_glm_plants(m), nullptr, &total, &largest)) != 0)
    return rc;
  if (m->plant_count == 0 || (!(m->flags & SYL_GLM_WOE) && largest <= 1)) return DSUP_RAISE(387);
  return syl767(m);
}

int syl_glm_ls_main(SylGlmLeafModel *p) {
  SylGlmLeafModel *m = syl_glm_get_struct_ptr(p);
  if (m == nullptr) return DSUP_RAISE(390);
  if (m->parameters == nullptr) return DSUP_RAISE(388);
  m->pass_mode = SYL_GLM_LEAST_SQUARES;
  const int rc = run_passes(m);
  m->pass_mode = SYL_GLM_IDLE;
  return rc == 0 || rc == 1 ? 0 : traced(rc);
}
