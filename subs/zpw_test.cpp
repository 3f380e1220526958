// The PMML writer: element rules and codes, the written document read back by the XML reader,
// zpwmsg, and a failed write.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "dsup/vekbxml.h"
#include "host/host.h"
#include "subs/zpw.h"

namespace {

const double kAbsent = pw_absent();

// One element of a document read back: name, attributes, text, children.
struct Node {
  std::string name, text;
  mutable std::map<std::string, std::string> attr;
  std::vector<Node> kids;
};

// Reads a document with the host's XML reader; false when it is not well-formed.
bool parse(const std::string &doc, Node *root) {
  void *p = nullptr;
  if (bxmlload(nullptr, &p) != 0) return false;
  auto *r = static_cast<VekXmlReader *>(p);
  bool ok = r->open_memory(r, doc.data(), static_cast<int64_t>(doc.size())) == 0;
  std::vector<Node *> path;
  Node top;
  int kind, depth, rc = 0;
  const char *name, *value;
  static const char *const names[] = {"name", "value", "status", "functionName", "splitCharacteristic",
                                      "closure", "leftMargin", "rightMargin", "optype", "dataType", "n",
                                      "id", "score", "recordCount", "field", "displayName", "function",
                                      "missingValuePenalty", "modelName"};
  while (ok && (rc = r->read(r, &kind, &name, &value, &depth)) == 0) {
    if (kind == VEK_XML_START) {
      Node n;
      n.name = name;
      for (const char *a : names)
        if (const char *v = r->attribute(r, a)) n.attr[a] = v;
      Node *parent = path.empty() ? &top : path.back();
      parent->kids.push_back(n);
      path.push_back(&parent->kids.back());
    } else if (kind == VEK_XML_TEXT) {
      if (!path.empty()) path.back()->text += value;
    } else if (!path.empty()) {
      path.pop_back();
    }
  }
  r->close(r);
  if (!ok || rc < 0 || top.kids.size() != 1) return false;
  *root = top.kids[0];
  return true;
}

// The model of a whole document: the PMML root holds a Header, the DataDictionary and the model.
bool parse_model(const std::string &doc, Node *model, Node *dictionary = nullptr) {
  Node pmml;
  if (doc.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0) != 0 || !parse(doc, &pmml)) return false;
  if (pmml.name != "PMML" || pmml.kids.size() != 3 || pmml.kids[0].name != "Header" ||
      pmml.kids[1].name != "DataDictionary")
    return false;
  *model = pmml.kids[2];
  if (dictionary != nullptr) *dictionary = pmml.kids[1];
  return true;
}

std::string flush(PmmlObject *o, int *status = nullptr) {
  vekhost::clear_captured();
  int st = zpwFlushPmmlObj(o);
  if (status) *status = st;
  return vekhost::captured_listing();
}

class Pmml : public ::testing::Test {
 protected:
  void SetUp() override { o = zpwGetPmmlObj(284, nullptr); }
  PmmlObject *o = nullptr;
  int attributes(const PmmlElement *e) {
    int n = 0;
    for (const PmmlAttribute *a = e->first_attribute; a; a = a->next) ++n;
    return n;
  }
};

TEST_F(Pmml, EnumerationsAndParentsGiveTheirCodes) {
  // DataField: optype 13 and dataType 13 are outside their sets; dataType 19 is inside.
  EXPECT_EQ(PW_openDataFieldElem(o, "x", 1, nullptr, 0, 13, 12, nullptr, 0, 0), PW_BADENUM);
  EXPECT_EQ(PW_openDataFieldElem(o, "x", 1, nullptr, 0, 8, 13, nullptr, 0, 0), PW_BADENUM);
  EXPECT_EQ(o->open_count, 0);
  EXPECT_EQ(PW_openDataFieldElem(o, "x", 1, nullptr, 0, 8, 19, nullptr, 0, 0), PW_OK);
  EXPECT_EQ(PW_closeDataFieldElem(o), PW_OK);
  // A close of another element than the top one: -4, and the top element is lost.
  ASSERT_EQ(PW_openNodeElem(o, "1", 1, "A", 1, 5.0), PW_OK);
  ASSERT_EQ(PW_openCompoundPredicateElem(o, 309), PW_OK);
  EXPECT_EQ(PW_closeNodeElem(o), PW_WRONGCLOSE);
  EXPECT_EQ(zpwPeekElem(o)->name, 291);
  EXPECT_EQ(zpwPeekElem(o)->first_child, nullptr);
  EXPECT_EQ(PW_closeNodeElem(o), PW_OK);
  EXPECT_EQ(PW_closeNodeElem(o), PW_NOTOPEN);
  // LocalTransformations under a DataDictionary, a Message under a Node: -5.
  ASSERT_EQ(PW_openDataDictionaryElem(o, 0), PW_OK);
  ASSERT_EQ(PW_openLocalTransformationsElem(o), PW_OK);
  EXPECT_EQ(PW_closeLocalTransformationsElem(o), PW_BADPARENT);
  EXPECT_EQ(zpwPeekElem(o)->first_child, nullptr);
  ASSERT_EQ(PW_closeDataDictionaryElem(o), PW_OK);
  ASSERT_EQ(PW_openNodeElem(o, "1", 1, "A", 1, kAbsent), PW_OK);
  EXPECT_EQ(PW_addMessageElem(o, 61, "m", 1), PW_BADPARENT);
  // A Message goes into an Extension, an Extension under any element that takes one.
  ASSERT_EQ(PW_openExtensionElemStr(o, nullptr, 0, nullptr, 0, nullptr, 0, "", 0), PW_OK);
  EXPECT_EQ(PW_addMessageElem(o, 61, "m", 1), PW_OK);
  EXPECT_EQ(PW_addMessageElem(o, 59, "m", 1), PW_BADENUM);
  EXPECT_EQ(PW_closeExtensionElemStr(o), PW_OK);
  EXPECT_EQ(PW_closeNodeElem(o), PW_OK);
}

TEST_F(Pmml, ExtensionGoesFirstAndOptionalAttributesAreDropped) {
  ASSERT_EQ(PW_openTreeModelElem(o, nullptr, 0, 3, nullptr, 0, 0, 0, 289, kAbsent), PW_OK);
  PmmlElement *tree = zpwPeekElem(o);
  EXPECT_EQ(attributes(tree), 2);
  EXPECT_EQ(tree->first_attribute->name, 286);
  EXPECT_EQ(tree->last_attribute->name, 288);
  // A 0.0 is a value and is written (a missing value marks an absent number).
  ASSERT_EQ(PW_openNodeElem(o, "1", 1, "A", 1, 0.0), PW_OK);
  EXPECT_EQ(attributes(zpwPeekElem(o)), 3);
  ASSERT_EQ(PW_addTrueElem(o), PW_OK);
  ASSERT_EQ(PW_addScoreDistributionElem(o, "A", 1, 3.0, 1.0), PW_OK);
  ASSERT_EQ(PW_openExtensionElemStr(o, nullptr, 0, nullptr, 0, nullptr, 0, "x", 1), PW_OK);
  ASSERT_EQ(PW_closeExtensionElemStr(o), PW_OK);
  PmmlElement *node = zpwPeekElem(o);
  EXPECT_EQ(node->first_child->name, 65);
  EXPECT_EQ(node->first_child->next->name, 319);
  EXPECT_EQ(node->last_child->name, 321);
  ASSERT_EQ(PW_closeNodeElem(o), PW_OK);
  ASSERT_EQ(PW_closeTreeModelElem(o), PW_OK);
  EXPECT_EQ(o->root, tree);
  // Interval margins are dropped only when missing.
  PmmlObject *d = zpwGetPmmlObj(75, nullptr);
  ASSERT_EQ(PW_addIntervalElem(d, 98, kAbsent, 0.0), PW_OK);
  ASSERT_NE(d->root, nullptr);  // an add with nothing open makes the root
  EXPECT_EQ(attributes(d->root), 2);
  EXPECT_EQ(d->root->last_attribute->name, 103);
}

TEST_F(Pmml, StackHolds1024OpenElements) {
  for (int i = 0; i < PW_STACK_SIZE; ++i) ASSERT_EQ(PW_openNodeElem(o, "1", 1, "A", 1, kAbsent), PW_OK) << i;
  EXPECT_EQ(PW_openNodeElem(o, "1", 1, "A", 1, kAbsent), PW_NOMEM);
  EXPECT_EQ(PW_closeNodeElem(o), PW_OK);
  EXPECT_EQ(PW_openNodeElem(o, "1", 1, "A", 1, kAbsent), PW_OK);
}

TEST_F(Pmml, DocumentReadsBackWithExactValues) {
  // Texts XML must escape or cannot hold, numbers at the ends of the double range, comments.
  const std::string nasty = "a<b>&c\"d'e]]>f--g\th\nend";
  ASSERT_EQ(PW_openTreeModelElem(o, nasty.data(), static_cast<int32_t>(nasty.size()), 4, nullptr, 0, 0, 0, 290,
                                 1e300),
            PW_OK);
  ASSERT_EQ(PW_openNodeElem(o, "7", 1, "x\x01y", 3, 5e-324), PW_OK);
  zpwAddComment(o, "first", 5);
  zpwAddComment(o, "a -- b -", 8);  // only the second comment is written
  ASSERT_EQ(PW_addTrueElem(o), PW_OK);
  ASSERT_EQ(PW_closeNodeElem(o), PW_OK);
  ASSERT_EQ(PW_closeTreeModelElem(o), PW_OK);
  int st = -99;
  const std::string text = flush(o, &st);
  ASSERT_EQ(st, 0);
  Node root;
  ASSERT_TRUE(parse_model(text, &root)) << text;
  EXPECT_EQ(root.name, "TreeModel");
  EXPECT_EQ(root.attr["modelName"], nasty);
  EXPECT_EQ(std::strtod(root.attr["missingValuePenalty"].c_str(), nullptr), 1e300);
  EXPECT_EQ(root.attr["functionName"], "regression");
  EXPECT_EQ(root.attr["splitCharacteristic"], "multiSplit");
  ASSERT_EQ(root.kids.size(), 1u);
  const Node &node = root.kids[0];
  EXPECT_EQ(node.attr["score"], "x?y");  // a control character XML cannot hold, and a note says so
  EXPECT_NE(vekhost::captured_log().find("Characters that XML cannot hold were written as \"?\": 1."), std::string::npos);
  EXPECT_EQ(std::strtod(node.attr["recordCount"].c_str(), nullptr), 5e-324);
  EXPECT_NE(text.find("<!--a - - b - -->"), std::string::npos) << text;
  EXPECT_EQ(text.find("first"), std::string::npos);
  ASSERT_EQ(node.kids.size(), 1u);
  EXPECT_EQ(node.kids[0].name, "True");
}

TEST_F(Pmml, ArraysAndIntegersAreWrittenAsTheirTexts) {
  PmmlObject *c = zpwGetPmmlObj(193, nullptr);
  ASSERT_EQ(PW_openClusteringModelElem(c, nullptr, 0, 5, nullptr, 0, 198, 3), PW_OK);
  // An integer held as a missing value is written as the largest 32-bit integer.
  zpwPeekElem(c)->last_attribute->value = std::nan("");
  ASSERT_EQ(PW_openClusterElem(c, "c", 1, 0), PW_OK);
  const char *texts[] = {"a", "bb", "c"};
  ASSERT_EQ(PW_addArrayElemStr(c, 3, 74, texts, 5, 3), PW_OK);
  const int32_t ints[] = {1, 2, 3};
  ASSERT_EQ(PW_addArrayElemInt(c, 3, 72, ints, 3), PW_OK);
  const double nums[] = {0.1, -2.5e-17};
  ASSERT_EQ(PW_addArrayElemDbl(c, 0, 73, nums, 2), PW_OK);
  ASSERT_EQ(PW_closeClusterElem(c), PW_OK);
  ASSERT_EQ(PW_closeClusteringModelElem(c), PW_OK);
  Node root;
  ASSERT_TRUE(parse_model(flush(c), &root));
  ASSERT_EQ(root.kids.size(), 1u);
  const Node &cluster = root.kids[0];
  ASSERT_EQ(cluster.kids.size(), 3u);
  EXPECT_EQ(cluster.kids[0].text, "a bb c");
  EXPECT_EQ(cluster.kids[0].attr["n"], "3");
  EXPECT_EQ(cluster.kids[1].text, "1 2 3");
  EXPECT_EQ(cluster.kids[2].text, "0.1 -2.5e-17");
  EXPECT_EQ(cluster.kids[2].attr.count("n"), 0u);
  EXPECT_NE(vekhost::captured_listing().find("numberOfClusters=\"2147483647\""), std::string::npos);
}

TEST_F(Pmml, WarningGoesToLogCommentAndMessage) {
  ASSERT_EQ(PW_openTreeModelElem(o, nullptr, 0, 3, nullptr, 0, 0, 0, 289, kAbsent), PW_OK);
  ASSERT_EQ(PW_openNodeElem(o, "1", 1, "A", 1, kAbsent), PW_OK);
  ASSERT_EQ(PW_addTrueElem(o), PW_OK);
  vekhost::clear_captured();
  zpwmsg(o, 2, "Level %s of %d is odd.", "A", 2);
  EXPECT_NE(vekhost::captured_log().find("(PMML warning) Level A of 2 is odd."), std::string::npos);
  PmmlElement *node = zpwPeekElem(o);
  EXPECT_EQ(std::string(node->comment, static_cast<size_t>(node->comment_length)), "WARNING: Level A of 2 is odd.");
  ASSERT_EQ(node->first_child->name, 65);
  const PmmlElement *m = node->first_child->first_child;
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->name, 58);
  EXPECT_EQ(m->first_attribute->value, 61.0);  // status="warning"
  // Severity 0 is a comment only.
  zpwmsg(o, 0, "plain");
  EXPECT_EQ(std::string(node->comment, static_cast<size_t>(node->comment_length)), "plain");
  EXPECT_EQ(node->first_child->next->name, 319);
  ASSERT_EQ(PW_closeNodeElem(o), PW_OK);
  ASSERT_EQ(PW_closeTreeModelElem(o), PW_OK);
  Node root;
  ASSERT_TRUE(parse_model(flush(o), &root));
  ASSERT_EQ(root.kids.size(), 1u);
  ASSERT_EQ(root.kids[0].kids.size(), 2u);
  EXPECT_EQ(root.kids[0].kids[0].kids[0].attr["status"], "warning");
  EXPECT_NE(vekhost::captured_listing().find("<!--plain-->"), std::string::npos);
}

// The real XML image with its element creation failing at the n-th call.
using EntryFn = int (*)(void **, void *, void *);
EntryFn g_real_entry = nullptr;
int g_fail_at = 0;
int g_created = 0;
int (*g_real_create)(VekXmlReader *, const char *, int32_t, void **) = nullptr;
int failing_create(VekXmlReader *r, const char *name, int32_t len, void **node) {
  if (++g_created == g_fail_at) return -9;
  return g_real_create(r, name, len, node);
}
int wrapped_entry(void **out, void *task, void *image) {
  int rc = g_real_entry(out, task, image);
  if (rc == 0) {
    auto *r = static_cast<VekXmlReader *>(*out);
    g_real_create = r->create_element;
    r->create_element = &failing_create;
  }
  return rc;
}

TEST_F(Pmml, FailedWriteIsReportedAndReleasesEverything) {
  ASSERT_EQ(PW_openTreeModelElem(o, nullptr, 0, 3, nullptr, 0, 0, 0, 289, kAbsent), PW_OK);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(PW_openNodeElem(o, "1", 1, "A", 1, kAbsent), PW_OK);
    ASSERT_EQ(PW_addTrueElem(o), PW_OK);
    ASSERT_EQ(PW_closeNodeElem(o), PW_OK);
  }
  ASSERT_EQ(PW_closeTreeModelElem(o), PW_OK);
  void *dl = dlopen((vekhost::module_dir() + "/libvekbxml.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(dl, nullptr);
  g_real_entry = reinterpret_cast<EntryFn>(dlsym(dl, "vek_image_entry"));
  ASSERT_NE(g_real_entry, nullptr);
  vekhost::register_image("VEKBXML", &wrapped_entry);
  const std::string lines =
      "WARNING: VTX returned error while generating PMML\nfor TreeModel.\n"
      "WARNING: PMML file may be incomplete.\nNOTE: Continuing execution.\n";
  // The writer fails at the third element; then each stage of the host fails once.
  for (int stage = 0; stage <= 3; ++stage) {
    SCOPED_TRACE(stage);
    g_created = 0;
    g_fail_at = stage == 0 ? 3 : 0;
    vekhost::vtx_fail(stage);
    int st = 0;
    const std::string out = flush(o, &st);
    EXPECT_NE(st, 0);
    EXPECT_EQ(out, "");
    EXPECT_NE(vekhost::captured_log().find(lines), std::string::npos) << vekhost::captured_log();
    EXPECT_EQ(vekhost::vtx_live_managers(), 0);
  }
  // And without a failure the same document is written whole.
  g_fail_at = 0;
  Node root;
  ASSERT_TRUE(parse_model(flush(o), &root));
  EXPECT_EQ(root.kids.size(), 3u);
  EXPECT_EQ(vekhost::vtx_live_managers(), 0);
  vekhost::register_image("VEKBXML", nullptr);
  dlclose(dl);
}

}  // namespace
