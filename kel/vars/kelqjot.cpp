// The catalog writer: stores a loaded catalog back as catalog entries, record for record as the
// reader expects them.  In: CatalogContents; out: the entries INFO, TARGET, CLASSES, LEVELS,
// RSQUARES and QJSPLIT in the catalog the header names.
//
// A record that cannot be written ends the entry: it is closed and 1008 is returned, so that an
// incomplete entry is never reported as written.
#define DSUP_MODULE "kelqjot"
#include <algorithm>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/vars/kelqjdb.h"

namespace {

constexpr int32_t kLibWrite = 2;
constexpr int32_t kMemberWrite = 2;

// Logs the library's own status and returns QJ_HOST_FAILED in its place, so callers get one code
// and the detail is in the log.
int host_failed(int status) {
  xprrlog(0, static_cast<uint32_t>(status));
  return QJ_HOST_FAILED;
}

// Opens an entry and leaves its handle in c->member. That field holds a single entry, so the
// previous one must be closed first. Eight bytes of type are copied whatever its length, which is
// why short types are blank padded, as in "QJ_R2   ".
int open_entry(CatalogContents *c, const char *name, const char *type, const char *description, int32_t dlen) {
  VekMemberRequest req;
  std::memset(&req, 0, sizeof req);
  req.library = c->library;
  req.name_length = static_cast<uint16_t>(std::strlen(name));
  std::memcpy(req.name, name, req.name_length);
  std::memcpy(req.type, type, 8);
  req.mode = kMemberWrite;
  req.description_length = static_cast<uint16_t>(dlen);
  std::memcpy(req.description, description, static_cast<size_t>(dlen));
  int st = xlmopen(&req, &c->member);
  return st != 0 ? host_failed(st) : 0;
}

int open_entry(CatalogContents *c, const char *name, const char *type, const char *description) {
  return open_entry(c, name, type, description, static_cast<int32_t>(std::strlen(description)));
}

int close_entry(CatalogContents *c) {
  int st = xlmclos(c->member, 0);
  // The handle is cleared before the status is looked at, so a failed close is not followed by a
  // second close of the same entry.
  c->member = nullptr;
  return st != 0 ? host_failed(st) : 0;
}

// The entry being written is given up after a failed write: closed, its status printed.
int abandon(CatalogContents *c, int rc) {
  // The status of this close is dropped, so the caller gets rc, the failure that came first. The
  // library handle is left as it is.
  if (c->member != nullptr) {
    xlmclos(c->member, 0);
    c->member = nullptr;
  }
  return rc;
}

int write(VekMember *member, const void *buffer, int64_t length, uint16_t type) {
  VekRecordRequest req;
  std::memset(&req, 0, sizeof req);
  req.data = const_cast<void *>(buffer);
  req.length = length;
  req.type = type;
  int st = xlmwrit(member, &req);
  return st != 0 ? host_failed(st) : 0;
}

// Writes an item of n bytes, nothing when n is 0.
int item(CatalogContents *c, const void *buffer, int64_t n, uint16_t type) {
  // A zero count leaves no record at all, not an empty one: with classCount 0 the class name
  // record is absent. The buffer is not touched then, so it may be null.
  if (n <= 0) return 0;
  int rc = write(c->member, buffer, n, type);
  return rc != 0 ? abandon(c, rc) : 0;
}

// Widened before the addition, so the sum is 64 bits. It is the number of usage bytes per target:
// 3 interval and 4 class variables give 7, so two targets take 14 bytes.
int64_t vars(const QjHeader &h) { return int64_t{h.intervalCount} + h.classCount; }

int write_targets(CatalogContents *c) {
  const QjHeader &h = c->header;
  int rc;
  if ((rc = open_entry(c, "TARGET", "QJ_INFO ", "Target information")) != 0) return rc;
  if ((rc = item(c, c->targetNames, 32 * int64_t{h.targetCount}, QJ_REC_CHARS)) != 0) return rc;
  if ((rc = item(c, c->targetUsage, h.targetCount * vars(h), QJ_REC_CHARS)) != 0) return rc;
  return close_entry(c);
}

int open_library(CatalogContents *c) {
  VekLibRequest req;
  std::memset(&req, 0, sizeof req);
  std::memcpy(req.libref, c->header.catalogLibref, 8);
  int16_t len = c->header.catalogNameLength;
  // The length is held to 0..32 (-1 becomes 0, 40 becomes 32), while the name field is copied at
  // its full 32 bytes regardless.
  req.catalog_length = static_cast<uint16_t>(std::clamp<int16_t>(len, 0, 32));
  std::memcpy(req.catalog, c->header.catalogName, 32);
  req.mode = kLibWrite;
  int st = xlopen(&req, &c->library);
  return st != 0 ? host_failed(st) : 0;
}

int close_library(CatalogContents *c) {
  int st = xlclose(c->library, 0);
  c->library = nullptr;
  return st != 0 ? host_failed(st) : 0;
}

}  // namespace

// On success the library stays open for the entries that follow; metaot2, or metaot3 at its last
// row, closes it. Any failure of metaot0 is returned as QJ_HOST_FAILED.
int metaout(CatalogContents *c) {
  int rc = open_library(c);
  if (rc != 0) return rc;
  c->header.stamp = QJ_HEADER_STAMP;
  return metaot0(c) != 0 ? QJ_HOST_FAILED : 0;
}

int metaot0(CatalogContents *c) {
  QjHeader &h = c->header;
  int rc;
  if ((rc = open_entry(c, "INFO", "QJ_INFO ", "Class and Variable information")) != 0) return rc;
  // Set before the header is written as one block, so that the stored copy carries the time.
  h.writtenAt = wzdttme();
  if ((rc = item(c, &h, sizeof h, QJ_REC_HEADER)) != 0) return rc;
  if ((rc = item(c, c->intervalNames, 32 * int64_t{h.intervalCount}, QJ_REC_CHARS)) != 0) return rc;
  if ((rc = item(c, c->classNames, 32 * int64_t{h.classCount}, QJ_REC_CHARS)) != 0) return rc;
  if ((rc = item(c, c->classInts, 4 * int64_t{h.classCount}, QJ_REC_INTS)) != 0) return rc;
  if ((rc = item(c, c->otherNames, 32 * int64_t{h.otherCount}, QJ_REC_CHARS)) != 0) return rc;
  if ((rc = close_entry(c)) != 0) return rc;
  return h.targetCount > 0 ? write_targets(c) : 0;
}

// Writes two entries in turn and then closes the library, so a later writer needs it opened again.
// CLASSES holds the numeric side of each class variable, LEVELS its texts and raw values, both in
// class order.
int metaot2(CatalogContents *c) {
  const QjHeader &h = c->header;
  int rc;
  if ((rc = open_entry(c, "CLASSES", "QJ_CLASS", "Class structures and variable range info")) != 0) return rc;
  if ((rc = item(c, &h.observations, 8, QJ_REC_DOUBLES)) != 0) return rc;
  for (int32_t k = 0; k < h.intervalCount; ++k)
    if ((rc = item(c, &c->intervals[k], sizeof(QjIntervalRecord), QJ_REC_INTERVAL)) != 0) return rc;
  for (int32_t i = 0; i < h.classCount; ++i) {
    const QjClass &k = c->classes[i];
    // 64 bits wide, so the products with element sizes and widths below are too. A class with 0
    // levels still gets its class record, but none of the arrays.
    int64_t L = k.rec.levels;
    if ((rc = item(c, &k.rec, sizeof k.rec, QJ_REC_CLASS)) != 0) return rc;
    if ((rc = item(c, k.order, 4 * L, QJ_REC_INTS)) != 0) return rc;
    if ((rc = item(c, k.codes, 4 * L, QJ_REC_INTS)) != 0) return rc;
    if ((rc = item(c, k.values, 8 * L, QJ_REC_DOUBLES)) != 0) return rc;
  }
  if ((rc = close_entry(c)) != 0) return rc;
  if ((rc = open_entry(c, "LEVELS", "QJ_LEVEL", "Class Levels")) != 0) return rc;
  for (int32_t i = 0; i < h.classCount; ++i) {
    const QjClass &k = c->classes[i];
    int64_t L = k.rec.levels;
    if ((rc = item(c, k.formatted, L * k.rec.formattedWidth, QJ_REC_CHARS)) != 0) return rc;
    if ((rc = item(c, k.keys, L * k.rec.keyWidth, QJ_REC_CHARS)) != 0) return rc;
    // Raw values of kind 1 are stored as doubles, others as characters; the length is levels times
    // rawWidth either way.
    if ((rc = item(c, k.raw, L * k.rec.rawWidth, k.rec.kind == 1 ? QJ_REC_DOUBLES : QJ_REC_CHARS)) != 0) return rc;
  }
  if ((rc = close_entry(c)) != 0) return rc;
  return close_library(c);
}

// Called once per target, with row running from 0 to targetCount - 1 in order. Row 0 opens
// RSQUARES, the entry stays open in c->member between calls, and the last row closes it and the
// library. With one target a single call does both.
int metaot3(CatalogContents *c, int32_t row, int with_targets) {
  const QjHeader &h = c->header;
  if (row < 0 || row >= h.targetCount || c->targets == nullptr) return DSUP_RAISE(388);
  int rc;
  if (row == 0) {
    // TARGET has to be finished before RSQUARES is opened, because both use c->member.
    if (with_targets && (rc = write_targets(c)) != 0) return rc;
    if ((rc = open_entry(c, "RSQUARES", "QJ_R2   ", "Effect R-Squares and Model selected")) != 0) return rc;
    if ((rc = item(c, &h.rsquareCount, 4, QJ_REC_INTS)) != 0) return rc;
  }
  const QjTarget &tg = c->targets[row];
  if ((rc = item(c, &tg.rec, sizeof tg.rec, QJ_REC_TARGET)) != 0) return rc;
  if ((rc = item(c, tg.effects, 88 * int64_t{tg.rec.effects}, QJ_REC_EFFECTS)) != 0) return rc;
  if ((rc = item(c, tg.rows, 80 * int64_t{tg.rec.rows}, QJ_REC_R2_ROWS)) != 0) return rc;
  if ((rc = item(c, tg.doubles, 8 * int64_t{tg.rec.doubles}, QJ_REC_DOUBLES)) != 0) return rc;
  if (h.classCount > 0) {
    // The number of remap flags comes from the header: rsquareCount 21 with 4 interval variables
    // gives (21 - 1) / 2 - 4 = 6 flags, 24 bytes. At 0 or below nothing is written and the loop
    // does not run.
    int64_t n = (int64_t{h.rsquareCount} - 1) / 2 - h.intervalCount;
    if ((rc = item(c, tg.remapFlags, 4 * n, QJ_REC_INTS)) != 0) return rc;
    for (int64_t f = 0; f < n; ++f) {
      // A zero flag has no remap record, so the flags written above tell which records follow.
      if (tg.remapFlags[f] == 0) continue;
      const QjEffectRecord *e = kel_qjdb_class_effect(tg, static_cast<int32_t>(f));
      if (e == nullptr) {
        xpslog("Error: remap output error");
        return abandon(c, 1);
      }
      if ((rc = item(c, tg.remap[f], 4 * int64_t{e->count}, QJ_REC_INTS)) != 0) return rc;
    }
  }
  if (row == h.targetCount - 1) {
    if ((rc = close_entry(c)) != 0) return rc;
    return close_library(c);
  }
  return 0;
}

// Writes one target's split tree as an entry of its own. Unlike metaot2 it leaves the library
// open. target_name must supply 32 bytes, since that many are stored.
int metaot6(CatalogContents *c, const char *target_name, QjNode *first, int32_t count) {
  const QjHeader &h = c->header;
  char description[40] = "Qjsplit Results for ";
  // The literal fills exactly 20 characters and the first 20 of the name fill the rest. No
  // terminator remains, hence the explicit length of 40.
  std::memcpy(description + 20, target_name, 20);
  int rc;
  if ((rc = open_entry(c, "QJSPLIT", "QJ_QJSPL", description, 40)) != 0) return rc;
  if ((rc = item(c, target_name, 32, QJ_REC_CHARS)) != 0) return rc;
  // The nodes below are written by following next, not by this count, so the caller must pass the
  // true length of the list.
  if ((rc = item(c, &count, 4, QJ_REC_INTS)) != 0) return rc;
  if (h.targetCount > 0) {
    // One record of v target records laid 128 bytes apart.
    auto *recs = static_cast<QjTargetRecord *>(kel_qjdb_carve(c, 128 * int64_t{h.targetCount}));
    if (recs == nullptr) return abandon(c, QJ_NO_MEMORY);
    for (int32_t i = 0; i < h.targetCount; ++i) recs[i] = c->targets[i].rec;
    if ((rc = item(c, recs, 128 * int64_t{h.targetCount}, QJ_REC_TARGET)) != 0) return rc;
  }
  for (QjNode *n = first; n != nullptr; n = n->next) {
    if ((rc = item(c, &n->rec, sizeof n->rec, QJ_REC_NODE)) != 0) return rc;
    // Only a 'C' node on a valid class variable is followed by a level record, one byte per level
    // of that variable. The range test guards the index into classes.
    if (n->rec.kind == 'C' && n->rec.variable >= 0 && n->rec.variable < h.classCount)
      if ((rc = item(c, n->levels, c->classes[n->rec.variable].rec.levels, QJ_REC_CHARS)) != 0) return rc;
  }
  return close_entry(c);
}
