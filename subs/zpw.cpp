// The PMML writer object: the element records, the stack of open elements, comments, the generic
// builder behind the element functions, the serialisation through the host's XML module and the
// flush to the output-delivery manager, and zpwmsg.
#include "subs/zpw.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dsup/dsup.h"
#include "dsup/vekbxml.h"
#include "dsup/vekds.h"
#include "dsup/vekhost.h"

namespace {

// Builds a tree of PMML elements in memory and hands it to the host's XML writer. pw_open builds
// an element and pushes it on the stack, pw_close pops it and links it under the element then on
// top, and pw_add builds and links in one call. The element descriptors decide which attributes,
// content and parents are accepted. zpwFlushPmmlObj turns the finished tree into XML nodes and
// passes them to the output manager; zpwmsg records messages in the log and in the tree.
constexpr int32_t kExtension = 65;
constexpr int kNumberBuffer = 128;

void *pw_alloc(int64_t bytes) {
  void *p = dsup_alloc(bytes);
  // The zero fill is relied on: new elements start with null links and no comment, and a new
  // object starts with an empty stack and no root.
  if (p != nullptr) std::memset(p, 0, static_cast<size_t>(bytes));
  return p;
}

char *pw_copy(const char *text, int32_t length) {
  // The extra byte stays zero and ends the text. A length of 0 gives an empty string rather than
  // null, so null is left to mean a failed allocation.
  char *c = static_cast<char *>(pw_alloc(length + 1));
  if (c != nullptr && length > 0) std::memcpy(c, text, static_cast<size_t>(length));
  return c;
}

bool is_missing(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return vek_is_missing_bits(bits);
}

const PwElementDesc *find_desc(int32_t element) {
  for (int i = 0; i < pw_element_count; ++i)
    if (pw_elements[i].name == element) return &pw_elements[i];
  return nullptr;
}

// Whether `parent` may hold an element of `d` (the close of Extension aside).
bool accepts(const PmmlElement *parent, const PwElementDesc *d) {
  bool extension_ok = false;
  for (int i = 0; i < d->parent_count; ++i) {
    if (d->parents[i] == parent->name) return true;
    // Being allowed under Extension also admits the element to a parent that takes any content,
    // though that parent is not in the list.
    if (d->parents[i] == kExtension) extension_ok = true;
  }
  return extension_ok && parent->takes_any != 0;
}

// Attaches a finished element under the top element, or makes it the root.
int attach(PmmlObject *o, PmmlElement *e, const PwElementDesc *d) {
  PmmlElement *top = zpwPeekElem(o);
  if (top == nullptr) {
    o->root = e;
    return PW_OK;
  }
  if (d->name == kExtension) {
    if (top->takes_extension == 0) return PW_BADPARENT;
    // Extensions go in front of the other children, so several of them end up in reverse order of
    // closing. last_child is set if the list was empty, otherwise a later zpwAddElem would
    // overwrite first_child and lose the extension.
    e->next = top->first_child;
    top->first_child = e;
    if (top->last_child == nullptr) top->last_child = e;
    return PW_OK;
  }
  if (!accepts(top, d)) return PW_BADPARENT;
  return zpwAddElem(top, e);
}

// Builds an element with its attributes and character data (not attached, not pushed).
int build(PmmlObject *o, int32_t element, const PwValue *values, const PwContent &content, PmmlElement **out,
          const PwElementDesc **desc) {
  *out = nullptr;
  const PwElementDesc *d = find_desc(element);
  if (o == nullptr || d == nullptr) return PW_NOMEM;
  *desc = d;
  auto *e = static_cast<PmmlElement *>(pw_alloc(sizeof(PmmlElement)));
  if (e == nullptr) return PW_NOMEM;
  e->name = d->name;
  e->takes_extension = d->takes_extension;
  e->takes_any = d->takes_any;
  // Values are matched to attributes by index alone, so the caller must pass one for each
  // attribute in descriptor order, absent ones included.
  for (int i = 0; i < d->attribute_count; ++i) {
    const PwAttrDesc &a = d->attributes[i];
    const PwValue &v = values[i];
    // A required attribute is written even when its argument is absent: a null text becomes an
    // empty one and a missing number is later written as NaN.
    const bool required = (a.flags & PW_REQUIRED) != 0;
    if (!required) {
      // An optional attribute is absent when its argument is: a null text, an integer or
      // enumerated value of 0, a number that is the missing value (a 0.0 is a value and is written).
      if (a.kind == PW_TEXT && v.text == nullptr) continue;
      if ((a.kind == PW_INT || a.kind == PW_ENUM) && v.integer == 0) continue;
      if ((a.kind == PW_NUM || a.kind == PW_FLOAT) && is_missing(v.number)) continue;
    }
    auto *at = static_cast<PmmlAttribute *>(pw_alloc(sizeof(PmmlAttribute)));
    if (at == nullptr) return PW_NOMEM;
    at->name = a.name;
    switch (a.kind) {
      case PW_TEXT:
        at->type = PW_VALUE_TEXT;
        at->length = v.text != nullptr && v.length > 0 ? v.length : 0;
        at->text = pw_copy(v.text, at->length);
        if (at->text == nullptr) return PW_NOMEM;
        break;
      case PW_INT: at->type = PW_VALUE_INT; at->value = v.integer; break;
      case PW_ENUM: {
        at->type = PW_VALUE_VOCAB;
        at->value = v.integer;
        bool in = false;
        // The value must be one of the attribute's permitted names, so a required one left at 0 is
        // refused unless the set holds 0.
        for (int k = 0; k < a.set_count; ++k) in = in || a.set[k] == v.integer;
        if (!in) return PW_BADENUM;
        break;
      }
      case PW_NUM: at->type = PW_VALUE_NUM; at->value = v.number; break;
      // Narrowing to float changes the number that is written: 0.1 becomes 0.10000000149011612 at
      // the default precision.
      case PW_FLOAT: at->type = PW_VALUE_FLOAT; at->value = static_cast<float>(v.number); break;
    }
    // Appending at the tail keeps attributes in descriptor order in the output.
    if (e->last_attribute == nullptr) e->first_attribute = at;
    else e->last_attribute->next = at;
    e->last_attribute = at;
  }
  if (d->content != PW_CONTENT_NONE && content.type != 0) {
    auto *c = static_cast<PmmlArrayContent *>(pw_alloc(sizeof(PmmlArrayContent)));
    if (c == nullptr) return PW_NOMEM;
    c->type = content.type;
    c->kind = content.kind;
    c->count = content.count < 0 ? 0 : content.count;
    c->width = content.width < 0 ? 0 : content.width;
    if (content.type == PW_VALUE_TEXT) {
      // Each text item gets a cell of its width plus one separating blank: 3 items of width 4 take
      // 15 bytes and start at 0, 5 and 10. The one byte beyond that keeps its zero from pw_alloc.
      const int64_t size = static_cast<int64_t>(c->count) * (c->width + 1);
      char *t = static_cast<char *>(pw_alloc(size + 1));
      if (t == nullptr) return PW_NOMEM;
      std::memset(t, ' ', static_cast<size_t>(size));
      for (int32_t k = 0; k < c->count; ++k) {
        // Without an array of texts, values is itself the text and is read for the full width.
        const char *item = content.texts != nullptr ? content.texts[k] : static_cast<const char *>(content.values);
        if (item == nullptr) continue;
        // An item of the array is as wide as given, or shorter when it ends first.
        int32_t n = content.texts != nullptr ? static_cast<int32_t>(strnlen(item, static_cast<size_t>(c->width)))
                                             : c->width;
        std::memcpy(t + static_cast<int64_t>(k) * (c->width + 1), item, static_cast<size_t>(n));
      }
      c->values = t;
    } else {
      const int64_t size = static_cast<int64_t>(c->count) * c->width;
      // An empty array still gets a small block, so that null can only mean a failed allocation.
      void *v = pw_alloc(size > 0 ? size : 8);
      if (v == nullptr) return PW_NOMEM;
      if (size > 0 && content.values != nullptr) std::memcpy(v, content.values, static_cast<size_t>(size));
      c->values = v;
    }
    e->content = c;
  }
  *out = e;
  return PW_OK;
}

}  // namespace

// Gives callers the value for "no number": build leaves out an optional numeric attribute that
// holds it, while 0.0 is written. The bits are copied because the value is a NaN and has to keep
// its exact pattern.
double pw_absent() {
  const uint64_t bits = VEK_MISSING_BITS;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

PmmlObject *zpwGetPmmlObj(int64_t document_name, const char *const *vocabulary) {
  auto *o = static_cast<PmmlObject *>(pw_alloc(sizeof(PmmlObject)));
  if (o == nullptr) return nullptr;
  o->document_name = static_cast<int32_t>(document_name);
  // The pointer is kept, not the strings, so the vocabulary must outlive the object, and it needs
  // PW_VOCABULARY_SIZE entries because vocab() checks against that size.
  o->vocabulary = vocabulary != nullptr ? vocabulary : PW_dispStrs;
  // 99 lies outside the range 0 to 16 that selects fixed-point output, so numbers get the shortest
  // text that reads back exactly.
  o->precision = 99;
  o->width = 20;
  return o;
}

void zpwSetDblFmt(PmmlObject *o, int precision, int width) {
  if (o == nullptr) return;
  o->precision = precision;
  o->width = width;
}

int zpwPushElem(PmmlObject *o, PmmlElement *e) {
  // A full stack is reported with the same code as a failed allocation.
  if (o->open_count >= PW_STACK_SIZE) return PW_NOMEM;
  o->stack[o->open_count++] = e;
  return PW_OK;
}

PmmlElement *zpwPopElem(PmmlObject *o) { return o->open_count > 0 ? o->stack[--o->open_count] : nullptr; }

PmmlElement *zpwPeekElem(PmmlObject *o) { return o->open_count > 0 ? o->stack[o->open_count - 1] : nullptr; }

// Appends at the tail without checking whether the parent may hold the child; attach does that
// beforehand.
int zpwAddElem(PmmlElement *parent, PmmlElement *child) {
  if (parent->last_child == nullptr) parent->first_child = child;
  else parent->last_child->next = child;
  parent->last_child = child;
  return PW_OK;
}

int zpwAddComment(PmmlObject *o, const char *text, int length) {
  PmmlElement *top = o != nullptr ? zpwPeekElem(o) : nullptr;
  if (top == nullptr) return PW_NOMEM;
  const int32_t n = text != nullptr && length > 0 ? length : 0;
  char *c = pw_copy(text, n);
  if (c == nullptr) return PW_NOMEM;
  // An element has room for one comment, so a later one takes the place of the earlier.
  top->comment = c;
  top->comment_length = n;
  return PW_OK;
}

int pw_open(PmmlObject *o, int32_t element, const PwValue *values, const PwContent &content) {
  PmmlElement *e;
  const PwElementDesc *d;
  int rc = build(o, element, values, content, &e, &d);
  if (rc != PW_OK) return rc;
  // The new element is not linked to its parent yet, so an unsuitable parent shows up in pw_close
  // and not here.
  return zpwPushElem(o, e);
}

int pw_close(PmmlObject *o, int32_t element) {
  // The element leaves the stack before its name is compared, so after PW_WRONGCLOSE the stack is
  // already one shorter and the element is not in the tree.
  PmmlElement *e = zpwPopElem(o);
  if (e == nullptr) return PW_NOTOPEN;
  if (e->name != element) return PW_WRONGCLOSE;
  return attach(o, e, find_desc(element));
}

int pw_add(PmmlObject *o, int32_t element, const PwValue *values, const PwContent &content) {
  PmmlElement *e;
  const PwElementDesc *d;
  int rc = build(o, element, values, content, &e, &d);
  if (rc != PW_OK) return rc;
  return attach(o, e, d);
}

// ------------------------------------------------------------------------------------------------
// Serialisation.

namespace {

// A number as text: at the default precision (99) the shortest text that reads back as the same
// double; otherwise fixed-point with the object's precision.  Missing values and infinities as
// XML Schema writes them.
int format_number(double v, int width, int precision, char *buf) {
  if (std::isnan(v)) return std::snprintf(buf, kNumberBuffer, "NaN");
  if (std::isinf(v)) return std::snprintf(buf, kNumberBuffer, v > 0 ? "INF" : "-INF");
  int n = 0;
  if (precision >= 0 && precision < 17) {
    n = std::snprintf(buf, kNumberBuffer, "%-*.*f", width, precision, v);
    // A fixed-point text too long for the buffer, such as that of 1e200, falls through to the %g
    // form. The blanks from padding to the width are removed, so 2.5 at precision 3 gives "2.500"
    // whatever the width.
    if (n > 0 && n < kNumberBuffer) {
      while (n > 0 && buf[n - 1] == ' ') buf[--n] = '\0';
      return n;
    }
  }
  // 0.1 already reads back at 15 digits and is written as "0.1"; 17 digits are enough for any
  // finite double.
  for (int digits = 15; digits <= 17; ++digits) {
    n = std::snprintf(buf, kNumberBuffer, "%.*g", digits, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return n;
}

int format_integer(double v, char *buf) {
  int32_t i;
  // Casting a NaN or an out-of-range double to int is undefined, so these are caught first: a NaN
  // and large values give 2147483647, very low ones the smallest int.
  if (std::isnan(v) || v >= 2147483647.0) i = 2147483647;
  else if (v <= -2147483648.0) i = INT32_MIN;
  else i = static_cast<int32_t>(v);
  return std::snprintf(buf, kNumberBuffer, "%i", i);
}

// The status is sticky: once an operation fails, later steps test it and do nothing. The scratch
// block is reused between texts and freed by vtxPmmlOut.
struct Writer {
  PmmlObject *o;
  VekXmlReader *w;
  int status = 0;
  int64_t replaced = 0;  // characters XML cannot hold, written as '?'
  char *scratch = nullptr;
  int64_t scratch_size = 0;
};

// Length of a valid UTF-8 sequence of a character XML can hold at p (n bytes left), or 0.
int xml_char_length(const unsigned char *p, int64_t n) {
  unsigned c = p[0];
  if (c < 0x80) return (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') ? 1 : 0;
  int len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (len == 0 || len > n) return 0;
  uint32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
  for (int k = 1; k < len; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (p[k] & 0x3F);
  }
  // Rejects a character coded in more bytes than it needs: E0 80 AF decodes to 2F, below the 800
  // that three bytes require. Surrogates, FFFE and FFFF are not XML characters either.
  const uint32_t least = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return 0;
  return len;
}

// The text as XML can hold it (in the writer's scratch block): characters it cannot hold become
// '?'; in a comment "--" becomes "- " and a final '-' is followed by a blank.
const char *clean(Writer &wr, const char *text, int32_t length, bool comment, int32_t *out_length) {
  // Room for the worst case, a comment made of hyphens: "---" becomes "- - - ", twice its length.
  const int64_t need = 2 * static_cast<int64_t>(length) + 2;
  if (need > wr.scratch_size) {
    // The old block is released without copying, so text returned by an earlier call must have
    // been used before the next one.
    dsup_free(wr.scratch);
    wr.scratch = static_cast<char *>(dsup_alloc(need));
    wr.scratch_size = wr.scratch ? need : 0;
    if (wr.scratch == nullptr) {
      wr.status = PW_NOMEM;
      *out_length = 0;
      return "";
    }
  }
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  int64_t j = 0;
  for (int64_t i = 0; i < length;) {
    int len = xml_char_length(p + i, length - i);
    if (len == 0) {
      wr.scratch[j++] = '?';
      ++wr.replaced;
      // Just one byte is skipped, so a broken sequence yields a '?' for each byte that cannot
      // start a character.
      ++i;
      continue;
    }
    if (comment && p[i] == '-' && j > 0 && wr.scratch[j - 1] == '-') wr.scratch[j++] = ' ';
    std::memcpy(wr.scratch + j, p + i, static_cast<size_t>(len));
    j += len;
    i += len;
  }
  if (comment && j > 0 && wr.scratch[j - 1] == '-') wr.scratch[j++] = ' ';
  *out_length = static_cast<int32_t>(j);
  return wr.scratch;
}

int32_t trimmed(const char *t, int32_t n) {
  while (n > 0 && t[n - 1] == ' ') --n;
  return n;
}

const char *vocab(const PmmlObject *o, int32_t i) {
  return i >= 0 && i < PW_VOCABULARY_SIZE ? o->vocabulary[i] : "";
}

void add_text(Writer &wr, void *node, const char *text, int32_t length) {
  int32_t n;
  const char *t = clean(wr, text, length, false, &n);
  // Checked after clean, because clean itself sets the status when it runs out of memory.
  if (wr.status == 0) wr.status = wr.w->add_text(wr.w, node, t, n);
}

void write_content(Writer &wr, void *node, const PmmlArrayContent *c) {
  char buf[kNumberBuffer + 1];
  if (c->type == PW_VALUE_TEXT) {
    const char *t = static_cast<const char *>(c->values);
    const int32_t total = c->count == 1 ? c->width : static_cast<int32_t>(c->count * (c->width + 1));
    // A single item keeps its inner blanks and loses trailing ones; squeezing is for lists, where
    // blanks separate the items.
    if (c->count == 1) {
      add_text(wr, node, t, trimmed(t, total));
      return;
    }
    // Each run of blanks squeezed to one blank, none at the end.
    char *s = static_cast<char *>(dsup_alloc(total + 1));
    if (s == nullptr) {
      wr.status = PW_NOMEM;
      return;
    }
    int32_t j = 0;
    // A blank is kept only after a non-blank already copied, which also drops leading blanks: "
    // ab   cd" becomes "ab cd".
    for (int32_t i = 0; i < total; ++i)
      if (t[i] != ' ' || (j > 0 && s[j - 1] != ' ')) s[j++] = t[i];
    add_text(wr, node, s, trimmed(s, j));
    dsup_free(s);
    return;
  }
  for (int32_t k = 0; k < c->count && wr.status == 0; ++k) {
    // From the second number on, the text starts after the blank in buf[0], so each call adds the
    // separator and its number together. The buffer is one byte longer than kNumberBuffer for
    // this.
    int n = k > 0 ? 1 : 0;
    buf[0] = ' ';
    if (c->type == PW_VALUE_INT) {
      int32_t v;
      std::memcpy(&v, static_cast<const char *>(c->values) + 4 * k, 4);
      n += format_integer(v, buf + n);
    } else {
      double v;
      std::memcpy(&v, static_cast<const char *>(c->values) + 8 * static_cast<int64_t>(k), 8);
      n += format_number(v, wr.o->width, wr.o->precision, buf + n);
    }
    wr.status = wr.w->add_text(wr.w, node, buf, n);
  }
}

void *write_element(Writer &wr, const PmmlElement *e) {
  if (e == nullptr || wr.status != 0) return nullptr;
  const char *name = vocab(wr.o, e->name);
  void *node = nullptr;
  wr.status = wr.w->create_element(wr.w, name, static_cast<int32_t>(std::strlen(name)), &node);
  char buf[kNumberBuffer + 1];
  for (const PmmlAttribute *a = e->first_attribute; a != nullptr && wr.status == 0; a = a->next) {
    const char *an = vocab(wr.o, a->name);
    const char *value = buf;
    int32_t n = 0;
    switch (a->type) {
      case PW_VALUE_TEXT: value = clean(wr, a->text, a->length, false, &n); break;
      case PW_VALUE_INT: n = format_integer(a->value, buf); break;
      case PW_VALUE_VOCAB:
        value = vocab(wr.o, static_cast<int32_t>(a->value));
        n = static_cast<int32_t>(std::strlen(value));
        break;
      default: n = format_number(a->value, wr.o->width, wr.o->precision, buf); break;
    }
    if (wr.status == 0) wr.status = wr.w->add_attribute(wr.w, node, an, static_cast<int32_t>(std::strlen(an)), value, n);
  }
  // Content and comment are added before the children, which fixes their order inside the element.
  if (e->content != nullptr && wr.status == 0) write_content(wr, node, e->content);
  if (e->comment != nullptr && wr.status == 0) {
    int32_t n;
    const char *t = clean(wr, e->comment, e->comment_length, true, &n);
    if (wr.status == 0) wr.status = wr.w->add_comment(wr.w, node, t, n);
  }
  for (const PmmlElement *c = e->first_child; c != nullptr && wr.status == 0; c = c->next) {
    // A child is completed with its whole subtree before it is appended. After a failure it is
    // null, and the status test keeps it from being passed on.
    void *child = write_element(wr, c);
    if (wr.status == 0) wr.status = wr.w->append_child(wr.w, node, child);
  }
  return wr.status == 0 ? node : nullptr;
}

}  // namespace

// Writes one element and everything below it; the node, or null when a writer operation failed
// (the object keeps the status in `failed`).
void *vtxPmmlOut(PmmlObject *o, VekXmlReader *w, void *, const PmmlElement *e, int64_t *replaced) {
  Writer wr{o, w};
  void *node = write_element(wr, e);
  dsup_free(wr.scratch);
  if (replaced != nullptr) *replaced += wr.replaced;
  // The node is null on failure, so the status travels in the object for the flush to read.
  o->failed = wr.status;
  return node;
}

int zpwFlushPmmlObj(PmmlObject *o) {
  if (o == nullptr) return 0;
  void *task = v_global_gcb_anchor != nullptr ? v_global_gcb_anchor->task_handle : nullptr;
  void *output = nullptr;
  VekVtxManager *manager = nullptr;
  VekXmlReader *w = nullptr;
  int64_t replaced = 0;
  int st = xobinit(task, &output);
  if (st == 0) {
    VekObjArg args[3] = {{VEK_ARG_TEXT, 3, const_cast<char *>("vtx"), nullptr},
                         {VEK_ARG_TEXT, 7, const_cast<char *>("manager"), nullptr},
                         {VEK_ARG_RESULT, 0, &manager, nullptr}};
    st = wobmth(output, nullptr, VEK_METHOD_MANAGER, 3, args);
    // A call that succeeds without delivering a manager is turned into an error, since the write
    // step goes through that pointer.
    if (st == 0 && manager == nullptr) st = PW_NOMEM;
  }
  // Each step runs only if the ones before it returned 0, so st holds the first failure.
  if (st == 0) st = bxmlload(task, reinterpret_cast<void **>(&w));
  if (st == 0) {
    const char *name = vocab(o, o->document_name);
    VekXmlDocParams params{};
    params.mode = 2;
    params.name = name;
    params.name_length = static_cast<int32_t>(std::strlen(name));
    st = w->create_document(w, &params);
  }
  // With no finished root the document is created but nothing is sent to the manager, and that is
  // not an error.
  if (st == 0 && o->root != nullptr) {
    void *node = vtxPmmlOut(o, w, nullptr, o->root, &replaced);
    st = o->failed;
    if (st == 0 && node != nullptr) {
      VekObjArg arg{VEK_ARG_XMLNODE, 0, node, w};
      st = wobmth(manager, nullptr, VEK_METHOD_WRITE_XML, 1, &arg);
    }
  }
  // The writer and the manager are released on every path.
  if (w != nullptr) w->close(w);
  if (manager != nullptr) manager->release(manager, VEK_RELEASE_MANAGER);
  // Cleared so that a failed flush does not leave its status in the object.
  o->failed = 0;
  if (st != 0) {
    // Names the outermost element still open, or the document when the stack is empty.
    const char *name = o->open_count > 0 ? vocab(o, o->stack[0]->name) : vocab(o, o->document_name);
    xpslog("%2zVTX returned error while generating PMML");
    xpslog("%-2zfor %s.%n", name);
    xpslog("%2zPMML file may be incomplete.%n");
    xpslog("%3zContinuing execution.");
    return st;
  }
  if (replaced > 0)
    xpslog("%2z(PMML) Characters that XML cannot hold were written as \"?\": %lli.", static_cast<long long>(replaced));
  return 0;
}

void zpwmsg(PmmlObject *o, int severity, const char *format, ...) {
  char message[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  // Severity 0 writes no log line; its text goes into the tree as a comment.
  if (severity != 0)
    xpslog("%3z(PMML%s) %s", severity == 1 ? " error" : severity == 2 ? " warning" : "", message);
  // Holds the longest case: "WARNING: " is 9 characters and the message at most 1023, which with
  // the ending zero makes 1033.
  char line[1040];
  const int n = std::snprintf(line, sizeof line, "%s%s", severity == 1 ? "ERROR: " : severity == 2 ? "WARNING: " : "",
                              message);
  const int32_t length = n < 0 ? 0 : n >= static_cast<int>(sizeof line) ? static_cast<int>(sizeof line) - 1 : n;
  if (o == nullptr) return;
  // Done before the Extension is opened, so the comment belongs to the surrounding element. With
  // nothing open it has no place to go, and the result is ignored.
  zpwAddComment(o, line, length);
  if (severity == 0) return;
  if (PW_openExtensionElemStr(o, nullptr, 0, nullptr, 0, nullptr, 0, "", 0) != PW_OK) return;
  const int32_t status = severity == 1 ? 62 : severity == 2 ? 61 : 60;
  PW_addMessageElem(o, status, line, length);
  PW_closeExtensionElemStr(o);
}
