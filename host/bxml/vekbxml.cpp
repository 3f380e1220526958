// The XML image: a small reader and a small writer over a well-kept XML library, created by the
// image's entry.
#include <libxml/tree.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlsave.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "dsup/vekbxml.h"

namespace {
// Builds and reads XML through libxml2 behind a table of function pointers that the entry fills in
// on a new handle. Writing goes from create_document through create_element and the calls that
// attach attributes, text, comments and children, to serialize, which streams one subtree to a
// caller's sink. Reading starts with open_memory, after which each read yields one start, end or
// text event. Both sides share one Impl per handle, which owns the document, the elements and the
// strings that read and attribute return.
struct Impl {
  xmlTextReaderPtr reader = nullptr;
  std::string doc;
  std::string name, value;
  bool pending_end = false;  // an empty element gives a start and then an end
  int pending_depth = 0;
  xmlDocPtr out = nullptr;  // the writer's document
  std::vector<xmlNodePtr> made;  // every element made: those left without a parent are freed apart
};

// Ends the life of every node handle given out for the current document, so create_document and
// close both come through here.
void free_document(Impl *im) {
  // The parentless ones are found first: freeing one frees the nodes below it.
  size_t k = 0;
  // Compacts the list in place, as k never passes the element being read. With a root, its child
  // and a loose element, k ends at 2 and the child is freed through the root.
  for (xmlNodePtr n : im->made)
    if (n->parent == nullptr) im->made[k++] = n;
  for (size_t i = 0; i < k; ++i) xmlFreeNode(im->made[i]);
  im->made.clear();
  // The document goes last because xmlFreeNode still looks at the node's document. Elements are
  // never attached to the document itself, so xmlFreeDoc alone would not reach them.
  if (im->out) xmlFreeDoc(im->out);
  im->out = nullptr;
}

// The pointer lasts only as long as s; a temporary passed here lives until the end of the full
// expression, which covers the library call that copies the text.
const xmlChar *x(const std::string &s) { return reinterpret_cast<const xmlChar *>(s.c_str()); }

int create_document(VekXmlReader *r, const VekXmlDocParams *params) {
  auto *im = static_cast<Impl *>(r->impl);
  // The check precedes free_document, so a refused request leaves the current document intact.
  if (params == nullptr || params->mode != 2) return -1;
  free_document(im);
  im->out = xmlNewDoc(reinterpret_cast<const xmlChar *>("1.0"));
  return im->out ? 0 : -2;
}

int create_element(VekXmlReader *r, const char *name, int32_t len, void **node) {
  auto *im = static_cast<Impl *>(r->impl);
  *node = nullptr;
  if (im->out == nullptr || name == nullptr || len <= 0) return -1;
  xmlNodePtr n = xmlNewDocNode(im->out, nullptr, x(std::string(name, static_cast<size_t>(len))), nullptr);
  if (n == nullptr) return -2;
  try {
    // Until append_child gives it a parent, this list is the element's only owner; hence a failed
    // push_back must free it at once.
    im->made.push_back(n);
  } catch (...) {
    xmlFreeNode(n);
    return -2;
  }
  *node = n;
  return 0;
}

int add_attribute(VekXmlReader *, void *node, const char *name, int32_t nlen, const char *value, int32_t vlen) {
  if (node == nullptr || name == nullptr || nlen <= 0 || vlen < 0 || (vlen > 0 && value == nullptr)) return -1;
  const std::string v(value ? value : "", static_cast<size_t>(vlen));
  return xmlNewProp(static_cast<xmlNodePtr>(node), x(std::string(name, static_cast<size_t>(nlen))), x(v)) ? 0 : -2;
}

int add_text(VekXmlReader *, void *node, const char *text, int32_t len) {
  if (node == nullptr || len < 0 || (len > 0 && text == nullptr)) return -1;
  // The text is taken raw and escaped on output: "a<b" is written as "a&lt;b".
  if (len > 0) xmlNodeAddContentLen(static_cast<xmlNodePtr>(node), reinterpret_cast<const xmlChar *>(text), len);
  return 0;
}

int add_comment(VekXmlReader *r, void *node, const char *text, int32_t len) {
  auto *im = static_cast<Impl *>(r->impl);
  if (node == nullptr || len < 0 || (len > 0 && text == nullptr)) return -1;
  xmlNodePtr c = xmlNewDocComment(im->out, x(std::string(text ? text : "", static_cast<size_t>(len))));
  if (c == nullptr) return -2;
  return xmlAddChild(static_cast<xmlNodePtr>(node), c) ? 0 : -2;
}

int append_child(VekXmlReader *, void *parent, void *child) {
  if (parent == nullptr || child == nullptr) return -1;
  return xmlAddChild(static_cast<xmlNodePtr>(parent), static_cast<xmlNodePtr>(child)) ? 0 : -2;
}

struct SinkContext {
  int (*sink)(void *, const char *, int64_t);
  void *context;
  int status = 0;
};

// Returning len reports the whole buffer as taken. The sink's first nonzero status is kept, and
// later buffers are refused without calling it again.
int sink_write(void *ctx, const char *buffer, int len) {
  auto *s = static_cast<SinkContext *>(ctx);
  if (s->status != 0) return -1;
  s->status = s->sink(s->context, buffer, len);
  return s->status == 0 ? len : -1;
}

int serialize(VekXmlReader *r, void *node, int (*sink)(void *, const char *, int64_t), void *context) {
  auto *im = static_cast<Impl *>(r->impl);
  if (im->out == nullptr || node == nullptr || sink == nullptr) return -1;
  SinkContext s{sink, context};
  xmlSaveCtxtPtr save = xmlSaveToIO(&sink_write, nullptr, &s, "UTF-8", XML_SAVE_FORMAT | XML_SAVE_NO_DECL);
  if (save == nullptr) return -2;
  long written = xmlSaveTree(save, static_cast<xmlNodePtr>(node));
  // Closing flushes buffered output, so the sink may first fail here; its status is read only
  // afterwards and takes precedence over -3.
  int closed = xmlSaveClose(save);
  if (s.status != 0) return s.status;
  return written < 0 || closed < 0 ? -3 : 0;
}

int open_memory(VekXmlReader *r, const char *text, int64_t len) {
  auto *im = static_cast<Impl *>(r->impl);
  if (im->reader) xmlFreeTextReader(im->reader);
  // The reader parses this copy, so the caller may drop its text after the call, but doc must stay
  // unchanged while the reader lives. That is why the old reader is freed first.
  im->doc.assign(text, static_cast<size_t>(len));
  im->reader = xmlReaderForMemory(im->doc.data(), static_cast<int>(im->doc.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  im->pending_end = false;
  return im->reader ? 0 : -1;
}

// Returns 0 with an event, 1 at the end of the text, -1 without a reader and -2 on a parse error.
// The name and value pointers hold only until the next call that refills those strings.
int read(VekXmlReader *r, int *kind, const char **name, const char **value, int *depth) {
  auto *im = static_cast<Impl *>(r->impl);
  if (!im->reader) return -1;
  // The end event reuses the name saved at the start, which attribute does not touch. A document
  // <a/> thus gives start a at depth 0, end a at depth 0, then status 1.
  if (im->pending_end) {
    im->pending_end = false;
    *kind = VEK_XML_END;
    *name = im->name.c_str();
    *value = "";
    *depth = im->pending_depth;
    return 0;
  }
  for (;;) {
    int rc = xmlTextReaderRead(im->reader);
    if (rc == 0) return 1;
    if (rc < 0) return -2;
    int type = xmlTextReaderNodeType(im->reader);
    const xmlChar *n = xmlTextReaderConstName(im->reader);
    const xmlChar *v = xmlTextReaderConstValue(im->reader);
    im->name = n ? reinterpret_cast<const char *>(n) : "";
    im->value = v ? reinterpret_cast<const char *>(v) : "";
    *depth = xmlTextReaderDepth(im->reader);
    *name = im->name.c_str();
    *value = im->value.c_str();
    if (type == XML_READER_TYPE_ELEMENT) {
      *kind = VEK_XML_START;
      if (xmlTextReaderIsEmptyElement(im->reader)) {
        im->pending_end = true;
        im->pending_depth = *depth;
      }
      return 0;
    }
    if (type == XML_READER_TYPE_END_ELEMENT) {
      *kind = VEK_XML_END;
      return 0;
    }
    // Other node types, such as comments and processing instructions, fall through and the loop
    // reads on.
    if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA) {
      *kind = VEK_XML_TEXT;
      return 0;
    }
  }
}

const char *attribute(VekXmlReader *r, const char *name) {
  auto *im = static_cast<Impl *>(r->impl);
  if (!im->reader) return nullptr;
  xmlChar *v = xmlTextReaderGetAttribute(im->reader, reinterpret_cast<const xmlChar *>(name));
  if (!v) return nullptr;
  // Copying into im->value lets the library's string be freed here, but overwrites the value from
  // the last read or attribute call.
  im->value = reinterpret_cast<const char *>(v);
  xmlFree(v);
  return im->value.c_str();
}

void close(VekXmlReader *r) {
  auto *im = static_cast<Impl *>(r->impl);
  // The reader goes before Impl, whose doc string it still refers to. The handle itself is deleted
  // too, so it must not be used afterwards.
  if (im->reader) xmlFreeTextReader(im->reader);
  free_document(im);
  delete im;
  delete r;
}
}  // namespace

extern "C" int vek_image_entry(void **out, void *, void *) {
  auto *r = new (std::nothrow) VekXmlReader();
  if (!r) return -1;
  r->impl = new (std::nothrow) Impl();
  if (!r->impl) {
    delete r;
    return -1;
  }
  r->open_memory = &open_memory;
  r->read = &read;
  r->attribute = &attribute;
  r->close = &close;
  r->create_document = &create_document;
  r->create_element = &create_element;
  r->add_attribute = &add_attribute;
  r->add_text = &add_text;
  r->add_comment = &add_comment;
  r->append_child = &append_child;
  r->serialize = &serialize;
  *out = r;
  return 0;
}

