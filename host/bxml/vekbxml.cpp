// The XML reader image: a small reader over a well-kept XML library, created by the image's entry.
#include <libxml/xmlreader.h>

#include <cstring>
#include <new>
#include <string>

#include "dsup/vekbxml.h"

namespace {
struct Impl {
  xmlTextReaderPtr reader = nullptr;
  std::string doc;
  std::string name, value;
  bool pending_end = false;  // an empty element gives a start and then an end
  int pending_depth = 0;
};

int open_memory(VekXmlReader *r, const char *text, int64_t len) {
  auto *im = static_cast<Impl *>(r->impl);
  if (im->reader) xmlFreeTextReader(im->reader);
  im->doc.assign(text, static_cast<size_t>(len));
  im->reader = xmlReaderForMemory(im->doc.data(), static_cast<int>(im->doc.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  im->pending_end = false;
  return im->reader ? 0 : -1;
}

int read(VekXmlReader *r, int *kind, const char **name, const char **value, int *depth) {
  auto *im = static_cast<Impl *>(r->impl);
  if (!im->reader) return -1;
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
  im->value = reinterpret_cast<const char *>(v);
  xmlFree(v);
  return im->value.c_str();
}

void close(VekXmlReader *r) {
  auto *im = static_cast<Impl *>(r->impl);
  if (im->reader) xmlFreeTextReader(im->reader);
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
  *out = r;
  return 0;
}

