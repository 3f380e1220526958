// The node-path capsule: initialisation, reset, the entry and value readers, and the pieces the
// builders make entries and values with.
#define DSUP_MODULE "kelpath"
#include "kel/rules/kelpath.h"

#include <cstring>

#include "kel/rules/kelpath_int.h"
#include "kel/tree/kelpass.h"
#include "kel/vars/kelvars.h"

namespace {

constexpr int32_t POLICY_DEFAULT = 10;
// Kind of an entry that kel_path_add_entry has just made, and the kind kel233 reports for a
// capsule without entries.
constexpr int32_t KIND_UNSET = 3;

void *take(int64_t bytes) { return dsup_alloc(static_cast<int64_t>(kel731(static_cast<uint64_t>(bytes)))); }

// An entry owns its values, their texts, its label and its name. The path's own pointers are not
// adjusted, so the caller must drop or reset them afterwards.
void free_entry(KelPathEntry *e) {
  for (KelPathValue *v = e->first_value; v != nullptr;) {
    KelPathValue *next = v->next;
    if (v->text != nullptr) dsup_free(v->text);
    dsup_free(v);
    v = next;
  }
  if (e->label != nullptr) dsup_free(e->label);
  if (e->name != nullptr) dsup_free(e->name);
  dsup_free(e);
}

// Clears the full byte length, which may exceed sizeof(KelPath), and must do so before the tag and
// length are written. Entry pointers are wiped without being freed, so kel231 releases the entries
// first. The index starts at -1 because 0 would already select the first entry.
void stamp(KelPath *p, int64_t bytes) {
  std::memset(p, 0, static_cast<size_t>(bytes));
  kel901(p, KEL_PATH_TAG);
  p->header.byte_length = static_cast<uint64_t>(bytes);
  p->current_index = -1;
  p->default_policy = POLICY_DEFAULT;
  p->flags = KEL_PATH_INIT;
}

// Copies min(capacity, length) bytes of a text; the count copied.
int32_t copy_text(const char *text, int32_t length, int32_t capacity, char *buffer) {
  // A text of 7 characters with a capacity of 4 gives 4, and a negative capacity gives 0. No
  // terminating zero is added, so a reader must use the returned count.
  int32_t n = length < capacity ? length : capacity;
  if (n < 0) n = 0;
  if (buffer != nullptr && n > 0) std::memcpy(buffer, text, static_cast<size_t>(n));
  return n;
}

// With nothing selected the first entry is read, which is null in an empty capsule. Callers have
// to handle that null.
KelPathEntry *entry_to_read(const KelPath *p) { return p->current_index < 0 ? p->first_entry : p->current_entry; }

// Shared by kel236 for names and kel235 for labels. They pass their own line so that a raised
// error points at them. An absent or empty text returns 1 with length 0.
int read_text(void *path, bool name, int32_t capacity, char *buffer, int32_t *length, int line) {
  KelPath *p = kel_path_get_ptr(path);
  if (p == nullptr) return dsup_raise(390, DSUP_MODULE, line);
  if (!(p->flags & (KEL_PATH_FULL | KEL_PATH_RULE_ENTRY))) return dsup_raise(388, DSUP_MODULE, line);
  const KelPathEntry *e = entry_to_read(p);
  const int32_t len = e == nullptr ? 0 : name ? e->name_length : e->label_length;
  if (len == 0) {
    if (length != nullptr) *length = 0;
    return 1;
  }
  // A null buffer asks for the size. For a text of 12 characters this reports 12, while a real
  // buffer with a capacity of 8 receives 8 characters and reports 8.
  if (buffer == nullptr) {
    if (length != nullptr) *length = len;
    return 0;
  }
  int32_t n = copy_text(name ? e->name : e->label, len, capacity, buffer);
  if (length != nullptr) *length = n;
  return 0;
}

// The length reported is the number of characters that fit the capacity, even with a null buffer.
// Unlike read_text, this offers no size query: capacity 0 reports 0.
void hand_out(const KelPathValue *v, int32_t capacity, char *buffer, int32_t *length, double *number) {
  int32_t n = copy_text(v->text, v->text_length, capacity, buffer);
  if (length != nullptr) *length = n;
  if (number != nullptr) *number = v->value;
}

void hand_out_none(int32_t *length, double *number) {
  if (length != nullptr) *length = 0;
  if (number != nullptr) *number = dsup_missing();
}

}  // namespace

// Declares p in the calling function and returns from that function on a bad capsule. It expands
// to several statements, so it must not be the body of an unbraced if.
#define PATH_GET(p, x)                \
  KelPath *p = kel_path_get_ptr((x)); \
  if (p == nullptr) return DSUP_RAISE(390)

KelPath *kel_path_get_ptr(void *path) {
  return static_cast<KelPath *>(kel_capsule_get_ptr(path, KEL_PATH_TAG, DSUP_MODULE, __LINE__));
}

int kel230(int64_t *bytes) {
  *bytes = static_cast<int64_t>(kel731(sizeof(KelPath)));
  return 0;
}

// Accepts a block larger than the structure and records the given size, which kel231 later uses
// again. Previous content is overwritten unread, so a capsule that holds entries is to be emptied
// with kel231 instead.
int kel238(KelPath *path, int64_t bytes) {
  if (path == nullptr || bytes < static_cast<int64_t>(sizeof(KelPath))) return DSUP_RAISE(388);
  stamp(path, bytes);
  return 0;
}

int kel231(KelPath *path) {
  PATH_GET(p, path);
  for (KelPathEntry *e = p->first_entry; e != nullptr;) {
    KelPathEntry *next = e->next;
    free_entry(e);
    e = next;
  }
  // The length is passed by value, so it is read before stamp clears the header that holds it.
  stamp(p, static_cast<int64_t>(p->header.byte_length));
  return 0;
}

// Each output may be null. The call reads the selected entry, or the first one if none is
// selected, and moves neither the selection nor the value cursor.
int kel233(KelPath *path, int32_t *node_id, int32_t *child_position, int32_t *variable, int32_t *kind,
           int32_t *value_count, int32_t *missing, int32_t *relation, int32_t *interval_count, int32_t *full_path,
           int32_t *entry_count) {
  PATH_GET(p, path);
  if (node_id != nullptr) *node_id = p->node_id;
  if (child_position != nullptr) *child_position = p->child_position;
  if (full_path != nullptr) *full_path = (p->flags & KEL_PATH_FULL) ? 1 : 0;
  if (entry_count != nullptr) *entry_count = p->entry_count;
  const KelPathEntry *e = entry_to_read(p);
  // A capsule without entries reads as one fresh entry would.
  const KelPathEntry fresh{0, 0, -1, 1, 0, 0, nullptr, nullptr, KIND_UNSET, POLICY_DEFAULT, KEL_PATH_REL_UNSET,
                           nullptr, nullptr};
  if (e == nullptr) e = &fresh;
  if (variable != nullptr) *variable = e->variable;
  if (kind != nullptr) *kind = e->kind;
  if (value_count != nullptr) *value_count = e->value_count;
  if (relation != nullptr) *relation = e->relation;
  if (interval_count != nullptr) *interval_count = e->interval_count;
  if (missing != nullptr) {
    // A surrogate capsule answers 2 or 0 and looks at the surrogate flag alone; other capsules
    // answer 1 or 0. An entry with just KEL_PATH_ENTRY_MISSING set therefore reads as 0 in a
    // surrogate capsule.
    if (p->flags & KEL_PATH_SURROGATE) *missing = (e->flags & KEL_PATH_ENTRY_SURROGATE_MISSING) ? 2 : 0;
    else *missing = (e->flags & KEL_PATH_ENTRY_MISSING) ? 1 : 0;
  }
  return 0;
}

int kel237(KelPath *path, int32_t index) {
  PATH_GET(p, path);
  if (index < 0 || index >= p->entry_count) return DSUP_RAISE(388);
  // Selecting the current entry again changes nothing, so a walk through its values goes on where
  // it was. Choosing another index puts the cursor on that entry's first value.
  if (index == p->current_index) return 0;
  p->current_index = index;
  KelPathEntry *e = nullptr;
  int rc = kel_path_get_var_ptr(p, &e);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// Finds the entry by walking current_index links from the head, so index 2 takes two steps. It
// also rewinds the value cursor, which means that calling it during a walk with kel234 starts that
// walk again.
int kel_path_get_var_ptr(KelPath *p, KelPathEntry **entry) {
  if (p->current_index < 0) return DSUP_RAISE(387);
  KelPathEntry *e = p->first_entry;
  for (int32_t i = 0; i < p->current_index && e != nullptr; ++i) e = e->next;
  if (e == nullptr) return DSUP_RAISE(387);
  p->current_entry = e;
  p->cursor = e->first_value;
  if (entry != nullptr) *entry = e;
  return 0;
}

int kel236(KelPath *path, int32_t capacity, char *buffer, int32_t *length) {
  return read_text(path, true, capacity, buffer, length, __LINE__);
}

int kel235(KelPath *path, int32_t capacity, char *buffer, int32_t *length) {
  return read_text(path, false, capacity, buffer, length, __LINE__);
}

// Begins a walk through the values of the selected entry, and kel234 continues it. With three
// values, this call gives the first, two calls of kel234 give the others, and a third returns 1.
int kel232(KelPath *path, int32_t capacity, char *buffer, int32_t *length, double *number) {
  PATH_GET(p, path);
  KelPathEntry *e = nullptr;
  int rc = kel_path_get_var_ptr(p, &e);
  if (rc != 0) return DSUP_TRACE(rc);
  const KelPathValue *v = e->first_value;
  if (v == nullptr || v->text_length == 0) {
    // Clearing the cursor makes a following kel234 raise 387 rather than continue from a value
    // that was never handed out.
    p->cursor = nullptr;
    hand_out_none(length, number);
    return 1;
  }
  hand_out(v, capacity, buffer, length, number);
  return 0;
}

int kel234(KelPath *path, int32_t capacity, char *buffer, int32_t *length, double *number) {
  PATH_GET(p, path);
  if (p->current_index < 0 || p->cursor == nullptr) return DSUP_RAISE(387);
  // The cursor stays on the last value, so further calls keep returning 1 with length 0 and a
  // missing number.
  if (p->cursor->next == nullptr) {
    hand_out_none(length, number);
    return 1;
  }
  p->cursor = p->cursor->next;
  hand_out(p->cursor, capacity, buffer, length, number);
  return 0;
}

// ----- pieces of the builders -----------------------------------------------------------------------

int kel_path_add_entry(KelPath *p, KelPathEntry **out) {
  const int64_t bytes = static_cast<int64_t>(kel731(sizeof(KelPathEntry)));
  auto *e = static_cast<KelPathEntry *>(dsup_alloc(bytes));
  if (e == nullptr) return DSUP_NOMEM(bytes);
  *e = KelPathEntry{0, 0, -1, 1, 0, 0, nullptr, nullptr, KIND_UNSET, POLICY_DEFAULT, KEL_PATH_REL_UNSET,
                    nullptr, nullptr};
  if (p->first_entry == nullptr) {
    p->first_entry = e;
  } else {
    // The current entry is only a shortcut to the tail. The walk still runs to the end of the
    // list, so the new entry goes last even if an earlier one was selected.
    KelPathEntry *tail = p->current_entry != nullptr ? p->current_entry : p->first_entry;
    while (tail->next != nullptr) tail = tail->next;
    tail->next = e;
  }
  p->current_entry = e;
  // Uses the count before it is raised: with 2 entries present, the new one gets index 2 and the
  // count becomes 3.
  p->current_index = p->entry_count;
  ++p->entry_count;
  // The new entry has no values yet. A cursor left over from the previous entry would let kel234
  // go on reading that entry's values under the new index.
  p->cursor = nullptr;
  *out = e;
  return 0;
}

// Calls kel663 twice, first with zero capacities to learn the lengths and then with buffers of
// that size. A name is required and a label is optional. Each buffer is hung on the entry at once,
// so free_entry can release it even if a later step fails.
int kel_path_entry_names(KelPathEntry *e, KelVariableSet *set, int32_t variable) {
  e->variable = variable;
  int32_t name_length = 0, label_length = 0;
  int rc = kel663(set, variable, 0, &name_length, nullptr, 0, &label_length, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  if (name_length < 1) return DSUP_RAISE(388);
  const int64_t name_bytes = static_cast<int64_t>(kel731(static_cast<uint64_t>(name_length)));
  e->name = static_cast<char *>(dsup_alloc(name_bytes));
  if (e->name == nullptr) return DSUP_NOMEM(name_bytes);
  if (label_length > 0) {
    const int64_t label_bytes = static_cast<int64_t>(kel731(static_cast<uint64_t>(label_length)));
    e->label = static_cast<char *>(dsup_alloc(label_bytes));
    if (e->label == nullptr) return DSUP_NOMEM(label_bytes);
  }
  rc = kel663(set, variable, name_length, &e->name_length, e->name, label_length, &e->label_length,
              e->label != nullptr ? e->label : nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  // The second call also receives the address of label_length. Forcing it to 0 when there is no
  // buffer keeps read_text from copying out of a null label.
  if (e->label == nullptr) e->label_length = 0;
  e->flags |= KEL_PATH_ENTRY_NAME;
  if (e->label_length > 0) e->flags |= KEL_PATH_ENTRY_LABEL;
  return 0;
}

namespace {

// Stores its own copy of the text, without a terminating zero, so the caller keeps ownership of
// what it passed. The entry is not changed until both allocations have succeeded.
int append_value(KelPath *p, KelPathEntry *e, double x, const char *text, int32_t length) {
  const int64_t bytes = static_cast<int64_t>(kel731(sizeof(KelPathValue)));
  auto *v = static_cast<KelPathValue *>(dsup_alloc(bytes));
  if (v == nullptr) return DSUP_NOMEM(bytes);
  v->text = static_cast<char *>(take(length));
  if (v->text == nullptr) {
    dsup_free(v);
    return DSUP_NOMEM(static_cast<int64_t>(kel731(static_cast<uint64_t>(length))));
  }
  std::memcpy(v->text, text, static_cast<size_t>(length));
  v->text_length = length;
  v->value = x;
  v->next = nullptr;
  if (e->first_value == nullptr) {
    e->first_value = v;
  } else {
    // The cursor belongs to the current entry, so it serves as a shortcut only if e is that entry;
    // otherwise the search starts at e's first value. Setting the cursor to the new value below
    // keeps the next append short.
    KelPathValue *tail = p->cursor != nullptr && p->current_entry == e ? p->cursor : e->first_value;
    while (tail->next != nullptr) tail = tail->next;
    tail->next = v;
  }
  ++e->value_count;
  p->cursor = v;
  return 0;
}

}  // namespace

int kel_path_number_text(double x, char *text, int32_t *length) {
  // "%7g" is at least seven characters wide and at most thirteen (sign, six digits, point,
  // exponent of three digits); the text keeps its real length.
  char buffer[32];
  int n = xpsstr(buffer, sizeof buffer, "%7g", x);
  // The length is checked before the copy because the caller's array holds KEL_PATH_NUMBER_TEXT
  // characters. The padding is part of the text: 0.5 becomes four spaces followed by 0.5, with
  // length 7.
  if (n < 1 || n > KEL_PATH_NUMBER_TEXT) return DSUP_RAISE(379);
  std::memcpy(text, buffer, static_cast<size_t>(n));
  *length = n;
  return 0;
}

// The value keeps x in full while its text is rounded to six significant digits: 1234567 is stored
// as that number with the text 1.23457e+06.
int kel_path_add_number(KelPath *p, KelPathEntry *e, double x) {
  char text[KEL_PATH_NUMBER_TEXT];
  int32_t length = 0;
  int rc = kel_path_number_text(x, text, &length);
  if (rc != 0) return DSUP_TRACE(rc);
  return KEL_PASS(append_value(p, e, x, text, length));
}

int kel_path_add_level(KelPath *p, KelPathEntry *e, KelLevelTable *table, double code) {
  int32_t length = 0;
  int rc = kel611(table, code, 0, nullptr, &length);
  if (rc != 0) return DSUP_TRACE(rc);
  if (length < 1) return DSUP_RAISE(388);
  const int64_t bytes = static_cast<int64_t>(kel731(static_cast<uint64_t>(length)));
  auto *text = static_cast<char *>(dsup_alloc(bytes));
  if (text == nullptr) return DSUP_NOMEM(bytes);
  int32_t got = 0;
  // The second call reports how many characters it wrote, and that count, not the one from the
  // size query, is stored with the value.
  rc = kel611(table, code, length, text, &got);
  if (rc == 0) rc = append_value(p, e, code, text, got);
  // append_value has made its own copy by now, so the temporary text is freed on success and on
  // failure alike.
  dsup_free(text);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}
