// The XML reader and writer that the host's image "VEKBXML " creates (see bxmlload).
#pragma once
#include <cstdint>

enum VekXmlNodeKind : int {
  VEK_XML_START = 1,  // start of an element (name; attributes through attribute())
  VEK_XML_TEXT = 2,   // text inside an element (value)
  VEK_XML_END = 3,    // end of an element (name); also follows an empty element
};

// The document parameters of the writer's create_document: zero but for the mode (2, a document
// built in memory), two flag bytes (0) and the document's name.
struct VekXmlDocParams {
  int32_t mode;
  uint8_t flags[2];
  const char *name;
  int32_t name_length;
};

struct VekXmlReader {
  // Gives the reader a document held in memory.  0, or a negative status.
  int (*open_memory)(VekXmlReader *r, const char *text, int64_t len);
  // Steps to the next node: 0 with the node delivered, 1 at the end of the document, negative on a
  // malformed document.  Texts stay valid until the next call.
  int (*read)(VekXmlReader *r, int *kind, const char **name, const char **value, int *depth);
  // Value of an attribute of the current start element, or null.
  const char *(*attribute)(VekXmlReader *r, const char *name);
  // Releases the reader (and the writer's document with every node in it).
  void (*close)(VekXmlReader *r);
  void *impl;

  // The writer.  Every operation gives 0 or a nonzero status; texts are counted (no NUL needed)
  // and are escaped as XML needs them.  A node belongs to the document made last.
  int (*create_document)(VekXmlReader *r, const VekXmlDocParams *params);
  int (*create_element)(VekXmlReader *r, const char *name, int32_t name_length, void **node);
  int (*add_attribute)(VekXmlReader *r, void *node, const char *name, int32_t name_length, const char *value,
                       int32_t value_length);
  int (*add_text)(VekXmlReader *r, void *node, const char *text, int32_t length);
  int (*add_comment)(VekXmlReader *r, void *node, const char *text, int32_t length);
  int (*append_child)(VekXmlReader *r, void *parent, void *child);
  // The text of a node and everything below it, indented, one element a line, handed to the sink
  // in pieces (0 to go on, nonzero to stop: that status is returned).
  int (*serialize)(VekXmlReader *r, void *node, int (*sink)(void *context, const char *text, int64_t length),
                   void *context);
};

// The argument record of host object methods (wobmth), and its kinds.
struct VekObjArg {
  int32_t kind;
  int32_t length;  // of a text
  void *value;     // a text; the node of an XML node; where a result goes
  void *extra;     // an XML node's writer (VekXmlReader)
};
enum : int32_t { VEK_ARG_RESULT = 0, VEK_ARG_TEXT = 1, VEK_ARG_XMLNODE = 7 };
// The methods of the output object and of its output-delivery manager.
constexpr uint32_t VEK_METHOD_MANAGER = 147;   // ("vtx", 3), ("manager", 7), result: the manager
constexpr uint32_t VEK_METHOD_WRITE_XML = 3518;  // (XML node): writes the document where print output goes
constexpr int VEK_RELEASE_MANAGER = 4;
// The output-delivery manager: an object (its class first) with its own release routine.
struct VekVtxManager {
  void *cls;
  int (*release)(VekVtxManager *manager, int code);
};
