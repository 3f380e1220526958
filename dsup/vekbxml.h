// The XML reader that the host's image "VEKBXML " creates (see bxmlload).
#pragma once
#include <cstdint>

enum VekXmlNodeKind : int {
  VEK_XML_START = 1,  // start of an element (name; attributes through attribute())
  VEK_XML_TEXT = 2,   // text inside an element (value)
  VEK_XML_END = 3,    // end of an element (name); also follows an empty element
};

struct VekXmlReader {
  // Gives the reader a document held in memory.  0, or a negative status.
  int (*open_memory)(VekXmlReader *r, const char *text, int64_t len);
  // Steps to the next node: 0 with the node delivered, 1 at the end of the document, negative on a
  // malformed document.  Texts stay valid until the next call.
  int (*read)(VekXmlReader *r, int *kind, const char **name, const char **value, int *depth);
  // Value of an attribute of the current start element, or null.
  const char *(*attribute)(VekXmlReader *r, const char *name);
  // Releases the reader.
  void (*close)(VekXmlReader *r);
  void *impl;
};
