// The saved-model writer: its construction on a data set (its own or the caller's) or on memory
// arrays, the emission of one row to the sink, and the rows of texts, level texts, VERSION and END.
#define DSUP_MODULE "kelsave"
#include <climits>
#include <cstring>

#include "dsup/vekds.h"
#include "kel/store/kelsavei.h"
#include "kel/store/kelstore.h"
#include "kel/vars/kelvars.h"

namespace {

// Bytes in the LABEL column, in a label slot of the memory arrays and in the largest piece of a
// long text.
constexpr int32_t kLabel = 16;

// The writer behind p, or null with the condition for a null pointer or a wrong tag raised; the
// code to answer is *rc (bad_code: -342 or -323, by the operation).
KelModelWriter *checked(const void *p, int bad_code, int *rc) {
  // Callers pass the negative code and the raise takes it positive: -342 raises 342. The answer
  // left in *rc is what the caller must return when it gets null.
  if (p == nullptr || !kel_save_tagged(p, KEL_WRITER_TAG)) {
    *rc = DSUP_RAISE(-bad_code);
    return nullptr;
  }
  *rc = 0;
  return static_cast<KelModelWriter *>(const_cast<void *>(p));
}

// A host status: negative fails with -298, positive is printed as a note.
int host_status(int status) { return DSUP_HOSTCHECK(status); }

// Hands the bound current row to the data set in use: the put list takes the values, the data
// set's write routine stores the observation.
int put_row(KelModelWriter *w) {
  VekPutList *list = w->put_list;
  if (list == nullptr || w->table == nullptr) return DSUP_RAISE(298);
  int status;
  // A list marked direct, with an engine routine and a buffer, runs that routine without going
  // through xyvput. Both ways leave a host status that is judged below, before the observation is
  // written.
  if ((list->flags & VEK_PL_DIRECT) && list->engine != nullptr && list->engine->direct != 0 &&
      list->buffer != nullptr) {
    list->status = 0;
    list->routine_copy = list->engine->direct;
    status = list->routine->routine(list->routine);
  } else {
    status = xyvput(list, 0);
  }
  int rc = host_status(status);
  if (rc != 0) return rc;
  auto *request = reinterpret_cast<VekReadRequest *>(w->write_request);
  // The request area lives in the writer and is rebuilt for each row, so nothing from the previous
  // write carries over.
  std::memset(request, 0, sizeof *request);
  request->data_set = w->table;
  const int code = w->table->engine[VEK_ENGINE_WRITE](request);
  if (code != 0) return host_status(xofprc(request, code, 4));
  return 0;
}

}  // namespace

int kel_save_stamp(void *block, int64_t bytes, KelModelWriter **out) {
  if (block == nullptr || bytes < static_cast<int64_t>(sizeof(KelModelWriter))) return DSUP_RAISE(342);
  // Only the structure is cleared, though byte_length records the whole block. Zeroed sink bits
  // mean a half-built writer sends rows nowhere; each constructor sets its sink as its last step.
  std::memset(block, 0, sizeof(KelModelWriter));
  int rc = kel901(block, KEL_WRITER_TAG);
  if (rc != 0) return DSUP_TRACE(rc);
  auto *w = static_cast<KelModelWriter *>(block);
  w->header.byte_length = static_cast<uint64_t>(bytes);
  w->next_id = INT32_MIN;
  w->row_count = 0;
  w->x = w->y = dsup_missing();
  std::memset(w->label, ' ', kLabel);
  *out = w;
  return 0;
}

// Both pointers are dropped even when the close fails, so a second call finds no table and answers
// 0. The put list goes with the table it was made for.
int kel_save_close_table(KelModelWriter *w) {
  int rc = 0;
  if (w->table != nullptr) rc = host_status(xoclose(w->table, 0));
  w->table = nullptr;
  w->put_list = nullptr;
  return rc;
}

KelModelWriter *kel_save_get_ptr(const void *p) {
  int rc = 0;
  return checked(p, -342, &rc);
}

int kel926(int64_t *bytes) {
  if (bytes == nullptr) return DSUP_RAISE(388);
  *bytes = static_cast<int64_t>(sizeof(KelModelWriter));
  return 0;
}

// Opens the output table but defines no columns: until kel_save_xvputd sets the put list, put_row
// refuses rows with 298. The libref is taken as 8 bytes, not as a terminated string, and the
// member name must have 1 to 32.
int kel_save_xoopen(KelModelWriter *writer, void *, const char *libref, int32_t member_length, const char *member) {
  int rc = 0;
  KelModelWriter *w = checked(writer, -323, &rc);
  if (w == nullptr) return rc;
  if (member_length < 1 || member_length > 32 || libref == nullptr || member == nullptr) return DSUP_RAISE(323);
  VekOpenRequest request;
  std::memset(&request, 0, sizeof request);
  vzmp(libref, 8, request.libref, 8);
  request.member_length = static_cast<uint16_t>(member_length);
  vzmp(member, member_length, request.member, 32);
  request.mode = VEK_OPEN_OUTPUT;
  request.minus_one = -1;
  request.one = 1;
  request.buffer_size = 8192;
  request.flags504 = 0x80001;
  VekDataSet *table = nullptr;
  if ((rc = host_status(xoopen(&table, &request))) != 0) return rc;
  w->table = table;
  w->put_list = nullptr;
  return 0;
}

int kel_save_xvputd(KelModelWriter *writer) {
  int rc = 0;
  KelModelWriter *w = checked(writer, -342, &rc);
  if (w == nullptr) return rc;
  if (w->table == nullptr) return DSUP_RAISE(323);
  std::memset(w->write_request, 0, sizeof w->write_request);
  std::memcpy(w->write_request, &w->table, sizeof w->table);
  if ((rc = host_status(xoinfo(w->table, VEK_INFO_SET_TYPE, const_cast<char *>("DSPLITS ")))) != 0) return rc;
  static const char kTitle[] = "Data Splits Tree";
  // The data set label is passed as a two-byte length followed by the text without its terminator:
  // here 16, then the 16 characters.
  unsigned char label[2 + sizeof kTitle];
  const uint16_t length = sizeof kTitle - 1;
  std::memcpy(label, &length, 2);
  std::memcpy(label + 2, kTitle, length);
  if ((rc = host_status(xoinfo(w->table, VEK_INFO_SET_LABEL, label))) != 0) return rc;
  VekPutList *list = nullptr;
  if ((rc = host_status(xvputi(w->table, 4, 0, &list))) != 0) return rc;
  struct Column {
    const char *name;
    int type, length;
    void *address;
  };
  // The columns are bound to the addresses of the writer's own fields, so a row is saved by
  // filling those fields and putting the list. The block must therefore stay where it is while the
  // table is in use.
  const Column columns[4] = {{"ID", VEK_TYPE_NUMERIC, 8, &w->id},
                             {"X", VEK_TYPE_NUMERIC, 8, &w->x},
                             {"Y", VEK_TYPE_NUMERIC, 8, &w->y},
                             {"LABEL", VEK_TYPE_CHAR, kLabel, w->label}};
  for (const Column &c : columns) {
    VekVarDesc d;
    xvnamei(&d);
    d.name = c.name;
    d.name_length = static_cast<int32_t>(std::strlen(c.name));
    d.type = c.type;
    d.length = c.length;
    if ((rc = host_status(xvputd(list, &d, 0, c.address, c.length))) != 0) return rc;
  }
  if ((rc = host_status(xvpute(list))) != 0) return rc;
  // Set only once all four columns are defined and the list is completed, so put_row cannot use a
  // partial list.
  w->put_list = list;
  return 0;
}

int kel940(void *block, int64_t bytes, void *ignored, const char *libref, int32_t member_length, const char *member) {
  KelModelWriter *w = nullptr;
  int rc = kel_save_stamp(block, bytes, &w);
  if (rc != 0) return rc;
  if ((rc = kel_save_xoopen(w, ignored, libref, member_length, member)) != 0) return DSUP_TRACE(rc);
  // The sink bit is not set yet, so kel930 would not close this table; it has to be closed here.
  if ((rc = kel_save_xvputd(w)) != 0) {
    // The table just opened is given back: nothing half-defined stays open.
    kel_save_close_table(w);
    return DSUP_TRACE(rc);
  }
  w->sink = KEL_SINK_OWN_TABLE;
  return 0;
}

// Writes to a table the caller opened and still owns: neither a failure here nor kel930 closes it
// for this sink.
int kel941(void *block, int64_t bytes, VekDataSet *table, int32_t) {
  KelModelWriter *w = nullptr;
  int rc = kel_save_stamp(block, bytes, &w);
  if (rc != 0) return rc;
  if (table == nullptr) return DSUP_RAISE(323);
  w->table = table;
  if ((rc = kel_save_xvputd(w)) != 0) return DSUP_TRACE(rc);
  w->sink = KEL_SINK_CALLER_TABLE;
  return 0;
}

// The writer starts with capacity 0, so a row sent before kel953 supplies the arrays fails with
// 387.
int kel942(void *block, int64_t bytes) {
  KelModelWriter *w = nullptr;
  int rc = kel_save_stamp(block, bytes, &w);
  if (rc != 0) return rc;
  w->sink = KEL_SINK_MEMORY;
  return 0;
}

// The arrays are borrowed, not copied, and must outlive the writing; each labels[i] must point to
// at least 16 writable bytes. Capacity 0 may come with null arrays. The total that kel937 reports
// is not reset, only the index into these arrays.
int kel953(KelModelWriter *writer, int32_t capacity, int32_t *ids, double *xs, double *ys, char **labels) {
  int rc = 0;
  KelModelWriter *w = checked(writer, -342, &rc);
  if (w == nullptr) return rc;
  if (capacity < 0 || (capacity > 0 && (ids == nullptr || xs == nullptr || ys == nullptr || labels == nullptr)))
    return DSUP_RAISE(323);
  w->capacity = capacity;
  w->next_index = 0;
  w->ids = ids;
  w->xs = xs;
  w->ys = ys;
  w->labels = labels;
  return 0;
}

// Detaches the arrays and reports the rows they hold. A second call reports 0, and further memory
// rows are refused until kel953 is called again.
int kel957(KelModelWriter *writer, int32_t *rows) {
  int rc = 0;
  KelModelWriter *w = checked(writer, -342, &rc);
  if (w == nullptr) return rc;
  if (rows != nullptr) *rows = w->next_index;
  w->capacity = w->next_index = 0;
  w->ids = nullptr;
  w->xs = w->ys = nullptr;
  w->labels = nullptr;
  return 0;
}

// Counts rows over the writer's whole life, muted ones included, unlike kel957, which counts those
// in the current arrays.
int kel937(KelModelWriter *writer, int32_t *rows) {
  int rc = 0;
  KelModelWriter *w = checked(writer, -342, &rc);
  if (w == nullptr) return rc;
  if (rows != nullptr) *rows = w->row_count;
  return 0;
}

// Ends the writing without freeing the block. A failed table close does not keep the XML from
// being closed, and the first error is the one answered. The sink bits are cleared even then, so a
// repeated call does not close anything twice.
int kel930(KelContext *, KelModelWriter *writer) {
  int rc = 0;
  KelModelWriter *w = checked(writer, -323, &rc);
  if (w == nullptr) return rc;
  if (w->sink & (KEL_SINK_MIRROR | KEL_SINK_OWN_TABLE)) rc = kel_save_close_table(w);
  if (w->sink & KEL_SINK_XML) {
    const int closed = kel_save_xml_close(w);
    if (rc == 0) rc = closed;
  }
  w->sink &= static_cast<uint16_t>(~KEL_SINK_BITS);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// Sends the current row to each active sink in turn: table, XML, memory, mirror. Muting silences
// the first three, but the mirror still gets the row and it is still counted. A failure stops at
// once: sinks already served keep the row, later ones miss it, and row_count does not advance.
int kel950(KelModelWriter *writer) {
  int rc = 0;
  KelModelWriter *w = checked(writer, -342, &rc);
  if (w == nullptr) return rc;
  const bool muted = (w->sink & KEL_SINK_MUTED) != 0;
  if (!muted && (w->sink & (KEL_SINK_OWN_TABLE | KEL_SINK_CALLER_TABLE)) != 0) {
    if ((rc = put_row(w)) != 0) return DSUP_TRACE(rc);
  }
  if (!muted && (w->sink & KEL_SINK_XML) != 0) {
    if ((rc = kel_save_xml_row(w)) != 0) return DSUP_TRACE(rc);
  }
  if (!muted && (w->sink & KEL_SINK_MEMORY) != 0) {
    // With capacity 3, indexes 0 to 2 are filled and a fourth row raises 387 before any array is
    // touched.
    if (w->next_index >= w->capacity) return DSUP_RAISE(387);
    const int32_t i = w->next_index;
    // The arrays' missing value goes into the slot only: the current row keeps its missing
    // values, so that the mirror holds the model's rows as they are.
    w->ids[i] = static_cast<int32_t>(w->id);
    w->xs[i] = wzmis(w->x) ? KEL_ARRAY_MISSING : w->x;
    w->ys[i] = wzmis(w->y) ? KEL_ARRAY_MISSING : w->y;
    std::memset(w->labels[i], 0, kLabel);
    // All 16 bytes may be text or blanks, with no terminator after them, so readers must limit the
    // length themselves.
    std::memcpy(w->labels[i], w->label, kLabel);
    w->next_index = i + 1;
  }
  if ((w->sink & KEL_SINK_MIRROR) != 0) {
    if ((rc = put_row(w)) != 0) return DSUP_TRACE(rc);
  }
  ++w->row_count;
  return 0;
}

// The fields are filled before kel950 checks the tag, so w must already be a valid writer. They
// also keep their values afterwards, which kel_save_end relies on for its id. A null label gives
// blanks.
int kel_save_row(KelModelWriter *w, double id, double x, double y, const char *label) {
  w->id = id;
  w->x = x;
  w->y = y;
  vzmp(label, label != nullptr ? static_cast<int>(std::strlen(label)) : 0, w->label, kLabel);
  return kel950(w);
}

int kel95b(KelModelWriter *writer, int32_t version) {
  int rc = 0;
  KelModelWriter *w = checked(writer, -323, &rc);
  if (w == nullptr) return rc;
  return DSUP_TRACE(kel_save_row(w, -9, version, dsup_missing(), "VERSION"));
}

// The END row repeats the id of the row before it, so it must directly follow the group it closes.
int kel_save_end(KelModelWriter *writer) {
  int rc = 0;
  KelModelWriter *w = checked(writer, -342, &rc);
  if (w == nullptr) return rc;
  return DSUP_TRACE(kel_save_row(w, w->id, 0, dsup_missing(), "END"));
}

// The caller sets the writer's id and x first; this fills in y and the label. A text under 15
// bytes takes one row with its length in y. A single-byte text of 40 bytes takes three rows of 16,
// 16 and 8 bytes, with y 40, 0, 0 and x missing after the first.
int kel929(KelModelWriter *writer, int32_t length, const char *text) {
  int rc = 0;
  KelModelWriter *w = checked(writer, -342, &rc);
  if (w == nullptr) return rc;
  // A negative length writes no row and is not an error, while length 0 writes one blank row with
  // y 0.
  if (length < 0) return 0;
  if (length > 0 && text == nullptr) return DSUP_RAISE(323);
  if (length < 15) {
    w->y = length;
    vzmp(text, length, w->label, kLabel);
    return DSUP_TRACE(kel950(w));
  }
  const VekLocale *locale = v_global_gcb_anchor != nullptr ? v_global_gcb_anchor->locale : nullptr;
  const bool multi = locale != nullptr && (locale->flags & VEK_LOCALE_MBCS) != 0;
  if (!multi) w->y = length;
  bool first = true;
  for (int32_t at = 0; at < length;) {
    const int32_t left = length - at;
    int32_t piece = kLabel;
    if (left < kLabel) {
      piece = left;
      vzmp(text + at, piece, w->label, kLabel);
    } else if (multi) {
      // The move stops at a character boundary; the piece is what it moved (a character that
      // the 16th byte would cut starts the next piece), the rest of the label blanks.
      const int32_t span = left > kLabel ? kLabel + 1 : kLabel;
      // The span reaches one byte past the label when more text remains, so that a character
      // crossing the 16th byte can be recognised.
      int offsets[kLabel + 2];
      wzsxoff(text + at, span, offsets, kLabel + 2);
      piece = wzsxmov(text + at, span, offsets, w->label, kLabel);
      // A piece of 0 would leave the loop standing still. Taking 16 bytes is within the text,
      // since at least 16 remain on this branch.
      if (piece < 1 || piece > kLabel) piece = kLabel;  // a character longer than a label
      if (piece < kLabel) std::memset(w->label + piece, ' ', static_cast<size_t>(kLabel - piece));
      if (piece == kLabel) std::memcpy(w->label, text + at, kLabel);
    } else {
      std::memcpy(w->label, text + at, kLabel);
    }
    // Multibyte pieces vary in size, so each row carries its own, negative on the first. If a
    // two-byte character straddles the 16th byte of a 20-byte text, the rows have y -15 and 5.
    if (multi) w->y = first ? -piece : piece;
    if ((rc = kel950(w)) != 0) return DSUP_TRACE(rc);
    if (first) {
      w->x = dsup_missing();
      if (!multi) w->y = 0;
      first = false;
    }
    at += piece;
  }
  // No piece is 0 bytes long, so a blank row with y 0 can mark the end of a multibyte text: 40
  // bytes cut evenly give y -16, 16, 8, 0.
  if (multi) {
    w->x = dsup_missing();
    w->y = 0;
    std::memset(w->label, ' ', kLabel);
    if ((rc = kel950(w)) != 0) return DSUP_TRACE(rc);
  }
  return 0;
}

// Writes a level's text under the id and x the caller has set, reading it by the getter that suits
// the table's verbatim flag.
int kel928(KelModelWriter *writer, KelLevelTable *table, double level) {
  int rc = 0;
  KelModelWriter *w = checked(writer, -342, &rc);
  if (w == nullptr) return rc;
  int32_t flags = 0;
  if ((rc = kel615(table, &flags)) != 0) return DSUP_TRACE(rc);
  const char *text = nullptr;
  int32_t length = 0;
  rc = (flags & KEL_VCHR_VERBATIM) ? kel618(table, level, &text, &length) : kel610(table, level, &text, &length);
  // A level answered with 1 is written as "." with y 0, which keeps it apart from a real text ".",
  // whose y is 1.
  if (rc == 1) {
    w->y = 0;
    vzmp(".", 1, w->label, kLabel);
    return DSUP_TRACE(kel950(w));
  }
  if (rc != 0) return DSUP_TRACE(rc);
  return DSUP_TRACE(kel929(w, length, text));
}
