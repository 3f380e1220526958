// The catalog reader: loads the entries of a metadata catalog into one block of memory carved from
// a private pool.  In: a library reference and catalog name; out: CatalogContents, with the class
// and interval records, their per-level arrays, the targets, the R-square results and the stored
// tree linked parent to child.
//
// The catalog is outside input: every record is read with the size of the item it fills as the
// host's read capacity, and the counts, indexes, node ids and parent links are checked against
// what was loaded before anything is indexed with them.
#define DSUP_MODULE "kelqjin"
#include <cstring>

#include "dsup/dsup.h"
#include "kel/vars/kelqjdb.h"

namespace {

constexpr int64_t kChunk = 511994;
constexpr int64_t kPoolSize = 512000;
constexpr uint32_t kFirstChunk = 0x2002;
constexpr uint32_t kMoreChunks = 0x2000;
constexpr int32_t kLibReadOnly = 1;
constexpr int32_t kLibUpdate = 8;
constexpr int32_t kMemberRead = 1;

int64_t round8(int64_t n) { return (n + 7) & ~int64_t{7}; }

int no_memory() {
  xpslog("Out of memory.");
  return QJ_NO_MEMORY;
}

int bad_catalog(const char *why) {
  xpslog("%1zThe metadata catalog cannot be used: %s", why);
  return QJ_BAD_CATALOG;
}

// A stored node's counts are its class counts (the events of the second target level, the rest of
// the first): none may be negative.  The catalog and the node are named.
int bad_node_counts(const QjHeader &h, const QjNodeRecord &r) {
  int lib = 8, name = h.catalogNameLength >= 0 && h.catalogNameLength <= 32 ? h.catalogNameLength : 32;
  while (lib > 0 && h.catalogLibref[lib - 1] == ' ') --lib;
  while (name > 0 && h.catalogName[name - 1] == ' ') --name;
  xpslog("%1zThe metadata catalog %.*s.%.*s cannot be used: node %i of its stored tree counts %g rows, %g of them "
         "of the second target level; a class count is below 0.",
         lib, h.catalogLibref, name, h.catalogName, static_cast<int>(r.id), r.count, r.events);
  return QJ_BAD_CATALOG;
}

// A count or size read from the catalog that is negative or too large is damage, not a want of
// memory.
int bad_size() { return bad_catalog("a count or size stored in it is negative or too large."); }

// Bytes of n items of the given size, or -1 when n is negative or the size does not fit 32 bits.
int64_t items(int64_t n, int64_t size) {
  if (n < 0 || size < 0) return -1;
  int64_t b = n * size;
  if (size != 0 && b / size != n) return -1;
  return b > INT32_MAX ? -1 : b;
}

struct Entry {
  const char *name;
  const char *type;
  const char *description;
};
constexpr Entry kInfo{"INFO", "QJ_INFO ", "Class and Variable information"};
constexpr Entry kTarget{"TARGET", "QJ_INFO ", "Target information"};
constexpr Entry kClasses{"CLASSES", "QJ_CLASS", "Class structures and variable range info"};
constexpr Entry kLevels{"LEVELS", "QJ_LEVEL", "Class Levels"};
constexpr Entry kRsquares{"RSQUARES", "QJ_R2   ", "Effect R-Squares and Model selected"};
constexpr Entry kQjsplit{"QJSPLIT", "QJ_QJSPL", "Qjsplit Results"};

int host_failed(int status) {
  xprrlog(0, static_cast<uint32_t>(status));
  return QJ_HOST_FAILED;
}

int open_entry(CatalogContents *c, const Entry &e) {
  VekMemberRequest req;
  std::memset(&req, 0, sizeof req);
  req.library = c->library;
  req.name_length = static_cast<uint16_t>(std::strlen(e.name));
  std::memcpy(req.name, e.name, req.name_length);
  std::memcpy(req.type, e.type, 8);
  req.mode = kMemberRead;
  req.description_length = static_cast<uint16_t>(std::strlen(e.description));
  std::memcpy(req.description, e.description, req.description_length);
  int st = xlmopen(&req, &c->member);
  return st != 0 ? host_failed(st) : 0;
}

int close_entry(CatalogContents *c) {
  int st = xlmclos(c->member, 0);
  if (st != 0) return host_failed(st);
  c->member = nullptr;
  return 0;
}

// Reads records into buffer until n bytes have arrived; no record may reach past the n bytes.
int read(VekMember *member, void *buffer, int64_t n) {
  int64_t got = 0;
  while (got < n) {
    VekRecordRequest req;
    std::memset(&req, 0, sizeof req);
    req.data = static_cast<char *>(buffer) + got;
    req.capacity = n - got;
    int st = xlmread(member, &req);
    if (st != 0) return host_failed(st);
    if (req.length <= 0) return host_failed(VEK_LM_FAILED);
    got += req.length;
  }
  return 0;
}

// Carves and reads an item of n bytes; an item of 0 bytes is neither carved nor read.
int read_item(CatalogContents *c, int64_t n, void **out) {
  *out = nullptr;
  if (n < 0) return bad_size();
  if (n == 0) return 0;
  void *p = kel_qjdb_carve(c, n);
  if (p == nullptr) return QJ_NO_MEMORY;
  *out = p;
  return read(c->member, p, n);
}

template <typename T>
int read_array(CatalogContents *c, int64_t n, int64_t size, T **out) {
  void *p = nullptr;
  int rc = read_item(c, items(n, size), &p);
  *out = static_cast<T *>(p);
  return rc;
}

bool is_missing(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, 8);
  return vek_is_missing_bits(bits);
}

// The order permutation must hold every level index once, and the missing level must be a level.
const char *check_class(const QjClass &k) {
  int32_t L = k.rec.levels;
  if (k.rec.missingIndex != QJ_NO_MISSING_LEVEL && (k.rec.missingIndex < 0 || k.rec.missingIndex >= L))
    return "a class variable's missing level is not one of its levels.";
  if (k.rec.formattedWidth < 0 || k.rec.keyWidth < 0 || k.rec.rawWidth < 0) return "a class record has a negative width.";
  if (k.rec.kind == 1 && k.rec.rawWidth != 8) return "a numeric class variable has a raw width other than 8.";
  return nullptr;
}

const char *check_permutation(CatalogContents *c, const QjClass &k) {
  int32_t L = k.rec.levels;
  if (L == 0) return nullptr;
  auto *seen = static_cast<uint8_t *>(kel_qjdb_carve(c, L));
  if (seen == nullptr) return "";
  for (int32_t i = 0; i < L; ++i) {
    int32_t j = k.order[i];
    if (j < 0 || j >= L || seen[j]) return "a class variable's level order is not a permutation of its levels.";
    seen[j] = 1;
  }
  return nullptr;
}

// A 32-character name without its trailing blanks, ended with a zero byte, for a message.
void name_text(const char *name, char out[33]) {
  int n = 32;
  while (n > 0 && name[n - 1] == ' ') --n;
  std::memcpy(out, name, static_cast<size_t>(n));
  out[n] = '\0';
}

// The frequency or weight variable recorded in the header, found in the data set; -1 after the
// message of its statement when it is not there.
int find_recorded(VekDataSet *ds, const char *name, const char *statement, int *varnum) {
  if (xvfind(ds, name, 32, varnum) == 0) return 0;
  char text[33];
  name_text(name, text);
  if (statement[0] == 'F') xpslog("%1zVariable %8s in FREQ statement not %s", text, "found on data set.");
  else xpslog("%1zVariable %8s in WEIGHT statement not %s", text, "found on data set.");
  return QJ_NOT_BOUND;
}

// Binds the data set of slot 0 (negative mode) or slot 1 (positive mode) to the catalog's
// variables.  The other variables go into the row buffer (numbers 8 bytes on 8-byte boundaries,
// characters their length).  A negative mode finds every variable by name: the interval values
// go into the first t value slots, the class values into the class value buffer as formatted
// values (mode -2: a class variable whose format name begins "____" as its raw number).  A
// positive mode takes the other variables at positions 1 to b and then t + u numeric columns
// into the value slots.
int bind(CatalogContents *c, int mode) {
  QjHeader &h = c->header;
  VekDataSet *ds = c->dataSets[mode < 0 ? 0 : 1];
  if (ds == nullptr) return QJ_NOT_BOUND;
  const int32_t b = h.otherCount, t = h.intervalCount, u = h.classCount;
  if (b < 0 || t < 0 || u < 0) return bad_size();
  int32_t *offsets = nullptr, *sizes = nullptr, *intervalPositions = nullptr, *classOffsets = nullptr;
  uint8_t *numeric = nullptr;
  if (b > 0) {
    c->otherPositions = static_cast<int32_t *>(kel_qjdb_carve(c, 4 * int64_t{b}));
    offsets = static_cast<int32_t *>(kel_qjdb_carve(c, 4 * int64_t{b}));
    sizes = static_cast<int32_t *>(kel_qjdb_carve(c, 4 * int64_t{b}));
    numeric = static_cast<uint8_t *>(kel_qjdb_carve(c, b));
    if (c->otherPositions == nullptr || offsets == nullptr || sizes == nullptr || numeric == nullptr)
      return QJ_NO_MEMORY;
  }
  int64_t length = 0;
  for (int32_t i = 0; i < b; ++i) {
    int varnum = 0;
    if (xvfind(ds, c->otherNames + 32 * int64_t{i}, 32, &varnum) != 0) return QJ_NOT_BOUND;
    VekVarAttr a;
    std::memset(&a, 0, sizeof a);
    if (xvname(ds, varnum, &a) != 0) return QJ_NOT_BOUND;
    c->otherPositions[i] = varnum;
    numeric[i] = a.type == VEK_TYPE_NUMERIC;
    if (numeric[i]) length = round8(length);
    offsets[i] = static_cast<int32_t>(length);
    sizes[i] = numeric[i] ? 8 : a.length;
    length += sizes[i];
    if (sizes[i] < 1 || length > INT32_MAX) return no_memory();
  }
  c->rowLength = length;
  if (length > 0) {
    c->rows[0] = static_cast<char *>(kel_qjdb_carve(c, length));
    c->rows[1] = static_cast<char *>(kel_qjdb_carve(c, length));
    if (c->rows[0] == nullptr || c->rows[1] == nullptr) return QJ_NO_MEMORY;
  }
  // A class variable bound as its raw number takes the larger of its two widths, so the number
  // never reaches into the next variable's value.
  auto raw_bound = [&](const QjClass &k) {
    return mode == -2 && std::memcmp(k.rec.formatName, "____", 4) == 0;
  };
  auto class_width = [&](const QjClass &k) {
    return raw_bound(k) && k.rec.rawWidth > k.rec.formattedWidth ? k.rec.rawWidth : k.rec.formattedWidth;
  };
  if (mode < 0) {
    if (t > 0 && (intervalPositions = static_cast<int32_t *>(kel_qjdb_carve(c, 4 * int64_t{t}))) == nullptr)
      return QJ_NO_MEMORY;
    for (int32_t k = 0; k < t; ++k) {
      int varnum = 0;
      if (xvfind(ds, c->intervals[k].name, 32, &varnum) != 0) return QJ_NOT_BOUND;
      intervalPositions[k] = varnum;
    }
    if (u > 0 && (classOffsets = static_cast<int32_t *>(kel_qjdb_carve(c, 4 * int64_t{u}))) == nullptr)
      return QJ_NO_MEMORY;
    int64_t widths = 0;
    for (int32_t i = 0; i < u; ++i) {
      QjClass &k = c->classes[i];
      int varnum = 0;
      if (xvfind(ds, k.rec.name, 32, &varnum) != 0) return QJ_NOT_BOUND;
      k.position = varnum;
      classOffsets[i] = static_cast<int32_t>(widths);
      widths += class_width(k);
      if (widths > INT32_MAX) return bad_size();
    }
    if (widths > 0 && (c->classBuffer = static_cast<char *>(kel_qjdb_carve(c, widths))) == nullptr) return QJ_NO_MEMORY;
  }
  int frequency = 0, weight = 0, rc;
  if (h.hasFrequency && (rc = find_recorded(ds, h.frequencyName, "FREQ", &frequency)) != 0) return rc;
  if (h.hasWeight && (rc = find_recorded(ds, h.weightName, "WEIGHT", &weight)) != 0) return rc;

  const int count = b + t + u + (h.hasFrequency ? 1 : 0) + (h.hasWeight ? 1 : 0);
  int st = xvgeti(ds, count, &c->getList);
  if (st != 0) return host_failed(st);
  for (int32_t i = 0; i < b && st == 0; ++i) {
    int varnum = mode < 0 ? c->otherPositions[i] : i + 1;
    st = xvgetd(c->getList, varnum, 0, c->rows[0] + offsets[i], sizes[i], numeric[i] ? VEK_GET_NUMERIC : VEK_GET_CHAR);
  }
  if (mode < 0) {
    for (int32_t k = 0; k < t && st == 0; ++k)
      st = xvgetd(c->getList, intervalPositions[k], 0, &c->values[k], 8, VEK_GET_NUMERIC);
    for (int32_t i = 0; i < u && st == 0; ++i) {
      QjClass &k = c->classes[i];
      char *at = c->classBuffer + classOffsets[i];
      if (raw_bound(k)) {
        st = xvgetd(c->getList, k.position, 0, at, k.rec.rawWidth, VEK_GET_NUMERIC);
        k.rec.boundRaw = 1.0;
      } else {
        st = xvgetd(c->getList, k.position, 0, at, k.rec.formattedWidth, VEK_GET_FORMATTED);
      }
    }
  } else {
    for (int32_t j = 0; j < t + u && st == 0; ++j) st = xvgetd(c->getList, b + 1 + j, 0, &c->values[j], 8, VEK_GET_NUMERIC);
  }
  if (st == 0 && h.hasFrequency) st = xvgetd(c->getList, frequency, 0, &h.frequencyValue, 8, VEK_GET_NUMERIC);
  if (st == 0 && h.hasWeight) st = xvgetd(c->getList, weight, 0, &h.weightValue, 8, VEK_GET_NUMERIC);
  if (st == 0) st = xvgete(c->getList);
  if (st == 0) st = xvsele(ds);
  return st != 0 ? host_failed(st) : 0;
}

}  // namespace

const QjEffectRecord *kel_qjdb_class_effect(const QjTarget &tg, int32_t i) {
  for (int32_t j = 0; j < tg.rec.effects; ++j)
    if (tg.effects[j].kind == 'C' && tg.effects[j].klass == i) return &tg.effects[j];
  return nullptr;
}

void *kel_qjdb_carve(CatalogContents *c, int64_t bytes) {
  if (bytes < 0 || bytes > INT32_MAX) {
    // The size came from the catalog: the reader's result tells a damaged catalog (refused).
    if (!c->refused) bad_size();
    c->refused = true;
    return nullptr;
  }
  int64_t s = round8(bytes);
  if (c->next == nullptr || c->next + s >= c->end) {
    int64_t size = kChunk;
    if (s > size) {
      size = s;
      xpslog("Note: Large memory request: %i", static_cast<int>(s));
    }
    auto *chunk = static_cast<char *>(vmalcp_handler(c->pool, size, kMoreChunks));
    if (chunk == nullptr) {
      no_memory();
      return nullptr;
    }
    c->next = chunk;
    c->end = chunk + size;
    c->total += size;
  }
  char *p = c->next;
  std::memset(p, 0, static_cast<size_t>(s));
  c->next += s;
  return p;
}

void kel_qjdb_delete(CatalogContents *c) {
  if (c != nullptr && c->pool != nullptr) xmpoold(c->pool);
}

int metain(const char *libref8, const char *catalog, CatalogContents **contents, int mode) {
  *contents = nullptr;
  VekPool *pool = xmpoolc(v_global_gcb_anchor->task_handle, 0);
  if (pool == nullptr) return QJ_NO_MEMORY;
  auto *chunk = static_cast<char *>(vmalcp_handler(pool, kChunk, kFirstChunk));
  if (chunk == nullptr) {
    xmpoold(pool);
    return QJ_NO_MEMORY;
  }
  static_assert(sizeof(CatalogContents) < kChunk);
  auto *c = reinterpret_cast<CatalogContents *>(chunk);
  std::memset(c, 0, sizeof *c);
  c->pool = pool;
  c->next = chunk + round8(sizeof *c);
  c->end = chunk + kChunk;
  c->total = kChunk;
  (void)kPoolSize;
  *contents = c;  // stored first: the caller can release the pool after any failure

  VekLibRequest req;
  std::memset(&req, 0, sizeof req);
  std::memcpy(req.libref, libref8, 8);
  int16_t len = 0;
  std::memcpy(&len, catalog, 2);
  if (len < 0 || len > 32) return bad_catalog("the catalog name is longer than 32 characters.");
  req.catalog_length = static_cast<uint16_t>(len);
  std::memcpy(req.catalog, catalog + 2, 32);
  req.mode = mode == 1 ? kLibReadOnly : kLibUpdate;
  int st = xlopen(&req, &c->library);
  if (st != 0) return host_failed(st);

  int rc;
  if ((rc = open_entry(c, kInfo)) != 0) return rc;
  if ((rc = read(c->member, &c->header, sizeof c->header)) != 0) return rc;
  QjHeader &h = c->header;
  if ((rc = read_array(c, h.intervalCount, 32, &c->intervalNames)) != 0) return rc;
  if ((rc = read_array(c, h.classCount, 32, &c->classNames)) != 0) return rc;
  if ((rc = read_array(c, h.classCount, 4, &c->classInts)) != 0) return rc;
  if ((rc = read_array(c, h.otherCount, 32, &c->otherNames)) != 0) return rc;
  if ((rc = close_entry(c)) != 0) return rc;
  if (h.targetCount < 0) return bad_size();
  if (h.targetCount > 0) {
    if ((rc = open_entry(c, kTarget)) != 0) return rc;
    if ((rc = read_array(c, h.targetCount, 32, &c->targetNames)) != 0) return rc;
    int64_t vars = static_cast<int64_t>(h.intervalCount) + h.classCount;
    if ((rc = read_array(c, h.targetCount, vars, &c->targetUsage)) != 0) return rc;
    if ((rc = close_entry(c)) != 0) return rc;
  }
  return 0;
}

int metain2(CatalogContents *c, int mode) {
  QjHeader &h = c->header;
  int rc;
  if ((rc = open_entry(c, kClasses)) != 0) return rc;
  if ((rc = read(c->member, &h.observations, 8)) != 0) return rc;
  if ((rc = read_array(c, h.intervalCount, sizeof(QjIntervalRecord), &c->intervals)) != 0) return rc;
  int64_t bytes = items(h.classCount, sizeof(QjClass));
  if (bytes < 0) return bad_size();
  if (bytes > 0 && (c->classes = static_cast<QjClass *>(kel_qjdb_carve(c, bytes))) == nullptr) return QJ_NO_MEMORY;
  for (int32_t i = 0; i < h.classCount; ++i) {
    QjClass &k = c->classes[i];
    if ((rc = read(c->member, &k.rec, sizeof k.rec)) != 0) return rc;
    if (const char *why = check_class(k)) return bad_catalog(why);
    int32_t L = k.rec.levels;
    if ((rc = read_array(c, L, 4, &k.order)) != 0) return rc;
    if ((rc = read_array(c, L, 4, &k.codes)) != 0) return rc;
    if ((rc = read_array(c, L, 8, &k.values)) != 0) return rc;
    if (const char *why = check_permutation(c, k)) return *why ? bad_catalog(why) : QJ_NO_MEMORY;
  }
  if ((rc = close_entry(c)) != 0) return rc;

  int32_t t = h.intervalCount;
  if (t > 0) {
    c->means = static_cast<double *>(kel_qjdb_carve(c, 8 * int64_t{t}));
    c->minimums = static_cast<double *>(kel_qjdb_carve(c, 8 * int64_t{t}));
    c->scales = static_cast<double *>(kel_qjdb_carve(c, 8 * int64_t{t}));
    if (c->means == nullptr || c->minimums == nullptr || c->scales == nullptr) return QJ_NO_MEMORY;
  }
  for (int32_t k = 0; k < t; ++k) {
    const QjIntervalRecord &r = c->intervals[k];
    if (r.count > 0) {
      c->means[k] = is_missing(r.sum) ? dsup_missing() : r.sum / r.count;
      c->minimums[k] = r.minimum;
      double scale = (r.maximum - r.minimum) * 0.0625;
      c->scales[k] = scale < 1e-08 ? 1.0 : scale;
    } else {
      c->means[k] = 0;
      c->minimums[k] = 0;
      c->scales[k] = 1.0;
    }
  }
  int64_t slots = items(int64_t{t} + h.classCount, 8);
  if (slots < 0) return bad_size();
  if (slots > 0 && (c->values = static_cast<double *>(kel_qjdb_carve(c, slots))) == nullptr) return QJ_NO_MEMORY;
  if (h.classCount > 0 && (c->classValues = static_cast<int32_t *>(kel_qjdb_carve(c, 4 * int64_t{h.classCount}))) == nullptr)
    return QJ_NO_MEMORY;
  if (mode == 0) return 0;
  return bind(c, mode);
}

int metain4(CatalogContents *c) {
  int rc;
  if ((rc = open_entry(c, kLevels)) != 0) return rc;
  for (int32_t i = 0; i < c->header.classCount && c->classes != nullptr; ++i) {
    QjClass &k = c->classes[i];
    int32_t L = k.rec.levels;
    if ((rc = read_array(c, L, k.rec.formattedWidth, &k.formatted)) != 0) return rc;
    if ((rc = read_array(c, L, k.rec.keyWidth, &k.keys)) != 0) return rc;
    if ((rc = read_array(c, L, k.rec.rawWidth, &k.raw)) != 0) return rc;
  }
  return close_entry(c);
}

int metain6(CatalogContents *c) {
  QjHeader &h = c->header;
  int rc;
  if ((rc = open_entry(c, kQjsplit)) != 0) return rc;
  if ((rc = read(c->member, c->splitTarget, 32)) != 0) return rc;
  int32_t n = 0;
  if ((rc = read(c->member, &n, 4)) != 0) return rc;
  if (n < 1) return bad_catalog("the stored tree has no node.");
  if (h.targetCount < 0) return bad_size();
  if (h.targetCount > 0) {
    // The target records are stored 128 bytes apart; each goes into a target slot of its own.
    QjTargetRecord *stored = nullptr;
    if ((rc = read_array(c, h.targetCount, sizeof(QjTargetRecord), &stored)) != 0) return rc;
    if (c->targets == nullptr &&
        (c->targets = static_cast<QjTarget *>(kel_qjdb_carve(c, items(h.targetCount, sizeof(QjTarget))))) == nullptr)
      return QJ_NO_MEMORY;
    for (int32_t i = 0; i < h.targetCount; ++i) c->targets[i].rec = stored[i];
  }
  int64_t table = items(int64_t{n} + 1, sizeof(QjNode *));
  if (table < 0) return bad_size();
  if ((c->nodeTable = static_cast<QjNode **>(kel_qjdb_carve(c, table))) == nullptr) return QJ_NO_MEMORY;
  c->nodeCount = n;
  for (int32_t i = 0; i < n; ++i) {
    auto *node = static_cast<QjNode *>(kel_qjdb_carve(c, sizeof(QjNode)));
    if (node == nullptr) return QJ_NO_MEMORY;
    if ((rc = read(c->member, &node->rec, sizeof node->rec)) != 0) return rc;
    const QjNodeRecord &r = node->rec;
    if (r.id < 1 || r.id > n) return bad_catalog("a node id of the stored tree lies outside 1 to the node count.");
    if (c->nodeTable[r.id] != nullptr) return bad_catalog("a node id of the stored tree is used twice.");
    if (!(r.count >= 0) || !(r.events >= 0) || !(r.events <= r.count)) return bad_node_counts(c->header, r);
    if (r.variable >= 0) {
      if (r.kind == 'C') {
        if (c->classes == nullptr || r.variable >= h.classCount)
          return bad_catalog("a node of the stored tree splits on a class variable the catalog does not hold.");
        int32_t L = c->classes[r.variable].rec.levels;
        if ((rc = read_array(c, L, 1, &node->levels)) != 0) return rc;
        for (int32_t j = 0; j < L; ++j)
          if (node->levels[j] > 1) return bad_catalog("a level of a stored split goes to a branch other than 1 or 2.");
      } else if (r.kind == 'V') {
        if (c->intervals == nullptr || r.variable >= h.intervalCount)
          return bad_catalog("a node of the stored tree splits on an interval variable the catalog does not hold.");
      } else {
        return bad_catalog("a node of the stored tree has a split kind other than C or V.");
      }
    }
    if (r.parent == 0) {
      if (r.id != 1) return bad_catalog("a node of the stored tree other than node 1 has no parent.");
    } else {
      QjNode *parent = r.parent >= 1 && r.parent <= n ? c->nodeTable[r.parent] : nullptr;
      if (parent == nullptr) return bad_catalog("a node of the stored tree comes before its parent or has no parent.");
      if (parent->rec.variable < 0) return bad_catalog("a leaf of the stored tree has a child.");
      QjNode **slot = r.branch == 0 ? &parent->first : &parent->second;
      if (*slot != nullptr) return bad_catalog("a branch of a stored split holds two nodes.");
      *slot = node;
    }
    c->nodeTable[r.id] = node;
  }
  if ((rc = close_entry(c)) != 0) return rc;
  for (int32_t id = 1; id <= n; ++id) {
    const QjNode *node = c->nodeTable[id];
    if (node == nullptr) return bad_catalog("the stored tree lacks a node id.");
    if (node->rec.variable >= 0 && (node->first == nullptr || node->second == nullptr))
      return bad_catalog("a split of the stored tree lacks one of its two branches.");
  }
  c->root = c->nodeTable[1];
  return 0;
}

int metain3(CatalogContents *c) {
  QjHeader &h = c->header;
  int rc;
  if ((rc = open_entry(c, kRsquares)) != 0) return rc;
  if (h.targetCount < 0) return bad_size();
  if (h.targetCount > 0 && c->targets == nullptr &&
      (c->targets = static_cast<QjTarget *>(kel_qjdb_carve(c, items(h.targetCount, sizeof(QjTarget))))) == nullptr)
    return QJ_NO_MEMORY;
  if ((rc = read(c->member, &h.rsquareCount, 4)) != 0) return rc;
  for (int32_t i = 0; i < h.targetCount; ++i) {
    QjTarget &tg = c->targets[i];
    if ((rc = read(c->member, &tg.rec, sizeof tg.rec)) != 0) return rc;
    if ((rc = read_array(c, tg.rec.effects, sizeof(QjEffectRecord), &tg.effects)) != 0) return rc;
    if ((rc = read_array(c, tg.rec.rows, 80, &tg.rows)) != 0) return rc;
    if ((rc = read_array(c, tg.rec.doubles, 8, &tg.doubles)) != 0) return rc;
    if (h.classCount <= 0) continue;
    int64_t n = (int64_t{h.rsquareCount} - 1) / 2 - h.intervalCount;
    if ((rc = read_array(c, n, 4, &tg.remapFlags)) != 0) return rc;
    if (n > 0 && (tg.remap = static_cast<int32_t **>(kel_qjdb_carve(c, items(n, sizeof(int32_t *))))) == nullptr)
      return QJ_NO_MEMORY;
    for (int64_t f = 0; f < n; ++f) {
      if (tg.remapFlags[f] == 0) continue;
      const QjEffectRecord *e = kel_qjdb_class_effect(tg, static_cast<int32_t>(f));
      if (e == nullptr) {
        xpslog("%1zThe metadata catalog cannot be used: error reading remap (a class flagged in RSQUARES has no effect).");
        return QJ_BAD_REMAP;
      }
      if ((rc = read_array(c, e->count, 4, &tg.remap[f])) != 0) return rc;
    }
  }
  if ((rc = close_entry(c)) != 0) return rc;
  int st = xlclose(c->library, 0);
  if (st != 0) return host_failed(st);
  c->library = nullptr;
  return 0;
}

int metain5() { return 0; }
