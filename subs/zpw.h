// The PMML writer: a document is built in memory as a tree of elements, named by numbers into the
// vocabulary (zpwtab.h), and written once at the end through the host's XML module and its
// output-delivery manager, to the destination the caller's code writer opened.  Every record comes
// from the procedure pool and goes with it; nothing is freed one by one.
//
// Codes shared by every operation: 0 success; -1 out of memory or 1024 elements open; -2 an
// enumerated value outside its set; -3 close with nothing open; -4 close of an element that is not
// the top one; -5 the top element does not take the new element.
#pragma once
#include <cstdint>

#include "subs/zpwtab.h"

enum : int {
  PW_OK = 0, PW_NOMEM = -1, PW_BADENUM = -2, PW_NOTOPEN = -3, PW_WRONGCLOSE = -4, PW_BADPARENT = -5,
};
constexpr int PW_STACK_SIZE = 1024;

// Value types of attributes and of character data.
enum : int32_t { PW_VALUE_TEXT = 1, PW_VALUE_INT = 2, PW_VALUE_NUM = 3, PW_VALUE_VOCAB = 4, PW_VALUE_FLOAT = 5 };
// Kinds of character data.
enum : int32_t { PW_KIND_SINGLE = 6, PW_KIND_ARRAY = 7 };

struct PmmlAttribute {
  int32_t name;
  int32_t type;
  char *text;
  int32_t length;
  double value;
  PmmlAttribute *next;
};

struct PmmlArrayContent {
  int32_t type;   // PW_VALUE_TEXT, _INT or _NUM
  int32_t kind;   // PW_KIND_SINGLE or PW_KIND_ARRAY
  int32_t count;
  int32_t width;  // 4 integers, 8 numbers, the item length of texts
  void *values;   // texts: count * (width + 1) characters, each item followed by one blank
};

struct PmmlElement {
  int32_t name;
  int32_t takes_extension;
  int32_t takes_any;
  PmmlAttribute *first_attribute, *last_attribute;
  PmmlArrayContent *content;
  char *comment;
  int32_t comment_length;
  PmmlElement *next;
  PmmlElement *first_child, *last_child;
};

struct PmmlObject {
  int32_t document_name;
  int32_t open_count;
  const char *const *vocabulary;
  int32_t precision;  // 99
  int32_t width;      // 20
  int32_t failed;     // set by a failing writer operation during a flush (the write is abandoned)
  PmmlElement *root;
  PmmlElement *stack[PW_STACK_SIZE];
};

// A new document (vocabulary null: the writer's own), or null when the pool is exhausted.
PmmlObject *zpwGetPmmlObj(int64_t document_name, const char *const *vocabulary);
void zpwSetDblFmt(PmmlObject *object, int precision, int width);
int zpwPushElem(PmmlObject *object, PmmlElement *element);
PmmlElement *zpwPopElem(PmmlObject *object);
PmmlElement *zpwPeekElem(PmmlObject *object);
int zpwAddElem(PmmlElement *parent, PmmlElement *child);
int zpwAddComment(PmmlObject *object, const char *text, int length);
// Writes one element and everything below it through the XML writer: its node, or null when a
// writer operation failed (the status is left in the object's `failed`).  `replaced` counts the
// characters that XML cannot hold, written as '?'.
struct VekXmlReader;
void *vtxPmmlOut(PmmlObject *object, VekXmlReader *writer, void *document, const PmmlElement *element,
                 int64_t *replaced);
// Writes the document below the root: 0, or a nonzero status after the four log lines of a failed
// write (the writer and the manager are released on both paths).
int zpwFlushPmmlObj(PmmlObject *object);
// Reports a PMML problem: severity 0 a comment only, 1 an error, 2 a warning, other a note.  The
// format is a C printf format.
void zpwmsg(PmmlObject *object, int severity, const char *format, ...) __attribute__((format(printf, 3, 4)));

// The generic builder behind the element functions.
struct PwValue {
  const char *text;
  int32_t length;
  int32_t integer;
  double number;
  static PwValue of(const char *t, int32_t n) { return PwValue{t, n, 0, 0.0}; }
  static PwValue of(int32_t i) { return PwValue{nullptr, 0, i, 0.0}; }
  static PwValue of(double d) { return PwValue{nullptr, 0, 0, d}; }
};
struct PwContent {
  int32_t type = 0;  // 0 none
  int32_t kind = 0;
  int32_t count = 0;
  int32_t width = 0;
  const void *values = nullptr;
  const char *const *texts = nullptr;  // an array of texts
  static PwContent ints(const int32_t *v, int32_t n, int32_t kind) { return {PW_VALUE_INT, kind, n, 4, v, nullptr}; }
  static PwContent numbers(const double *v, int32_t n, int32_t kind) { return {PW_VALUE_NUM, kind, n, 8, v, nullptr}; }
  static PwContent text(const char *t, int32_t n) { return {PW_VALUE_TEXT, PW_KIND_SINGLE, 1, n, t, nullptr}; }
  static PwContent texts_of(const char *const *t, int32_t width, int32_t n) {
    return {PW_VALUE_TEXT, PW_KIND_ARRAY, n, width, nullptr, t};
  }
};
int pw_open(PmmlObject *object, int32_t element, const PwValue *values, const PwContent &content);
int pw_close(PmmlObject *object, int32_t element);
int pw_add(PmmlObject *object, int32_t element, const PwValue *values, const PwContent &content);
// The missing value that marks an absent optional number.
double pw_absent();
// Length of the valid UTF-8 sequence of a character XML can hold at p (n bytes left), or 0.
int zpw_xml_char_length(const unsigned char *p, int64_t n);

#include "subs/zpwelem.h"
