// The task's output object and its output-delivery manager: the manager takes a finished XML
// document (a node of the XML image's writer) and writes it, line by line, where the print output
// is routed (a code writer's file or catalog entry, else the listing); a model element is written
// as a whole PMML document around it.  Tests can make a stage fail.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "dsup/vekbxml.h"
#include "host/host.h"

namespace vekhost {
namespace {

using Routine = int (*)(void *object, const void *data, uint32_t value, int argc, void *args);

// The layouts that the modules' method dispatch (wobmth) reads.
struct MethodRecord {
  Routine routine;
  void *reserved;
  uint32_t value;
};
struct BucketEntry {
  BucketEntry *next;
  void *data;
  MethodRecord *record;
  uint32_t id;
};
struct ObjectClass {
  void *reserved;
  ObjectClass *parent;
  BucketEntry **buckets;
  unsigned char pad[104];
  uint32_t mask;
};
static_assert(offsetof(MethodRecord, value) == 16);
static_assert(offsetof(BucketEntry, data) == 8 && offsetof(BucketEntry, record) == 16 && offsetof(BucketEntry, id) == 24);
static_assert(offsetof(ObjectClass, parent) == 8 && offsetof(ObjectClass, buckets) == 16 &&
              offsetof(ObjectClass, mask) == 128);
constexpr uint32_t kMask = 7;

int g_fail_stage = 0;
int g_live_managers = 0;

bool failing(int stage) {
  if (g_fail_stage != stage) return false;
  g_fail_stage = 0;
  return true;
}

bool is_text(const VekObjArg &a, const char *text) {
  const size_t n = std::strlen(text);
  return a.kind == VEK_ARG_TEXT && a.length == static_cast<int32_t>(n) && a.value != nullptr &&
         std::memcmp(a.value, text, n) == 0;
}

int sink(void *context, const char *text, int64_t length) {
  static_cast<std::string *>(context)->append(text, static_cast<size_t>(length));
  return 0;
}

// A model element's fields as its mining schema names them, with the levels its targets list.
struct SchemaField {
  std::string name, optype;
  std::vector<std::string> levels;
};

// Reads the fields of the model's MiningSchema and the TargetValue levels of each Target from the
// serialized model.  Only the model's own schema counts (a nested model's repeats its fields).
int read_schema(VekXmlReader *w, const std::string &text, std::vector<SchemaField> *fields) {
  int st = w->open_memory(w, text.data(), static_cast<int64_t>(text.size()));
  if (st != 0) return st;
  int kind = 0, depth = 0, schema_depth = -1;
  const char *name = nullptr, *value = nullptr;
  std::string target;
  while ((st = w->read(w, &kind, &name, &value, &depth)) == 0) {
    const std::string n = name != nullptr ? name : "";
    if (kind == VEK_XML_END) {
      if (n == "MiningSchema" && depth == schema_depth) schema_depth = -2;
      if (n == "Target") target.clear();
      continue;
    }
    if (kind != VEK_XML_START) continue;
    if (n == "MiningSchema" && schema_depth == -1 && depth == 1) schema_depth = depth;
    if (n == "MiningField" && schema_depth >= 0 && depth == schema_depth + 1) {
      const char *fname = w->attribute(w, "name");
      SchemaField f;
      f.name = fname != nullptr ? fname : "";
      const char *optype = w->attribute(w, "optype");
      f.optype = optype != nullptr ? optype : "";
      if (!f.name.empty()) fields->push_back(std::move(f));
    } else if (n == "Target" && depth == 2) {
      const char *field = w->attribute(w, "field");
      target = field != nullptr ? field : "";
    } else if (n == "TargetValue" && !target.empty()) {
      const char *level = w->attribute(w, "value");
      for (SchemaField &f : *fields)
        if (f.name == target && level != nullptr) f.levels.emplace_back(level);
    }
  }
  return st < 0 ? st : 0;
}

int add_attr(VekXmlReader *w, void *node, const std::string &name, const std::string &value) {
  return w->add_attribute(w, node, name.data(), static_cast<int32_t>(name.size()), value.data(),
                          static_cast<int32_t>(value.size()));
}

int new_child(VekXmlReader *w, void *parent, const char *name, void **node) {
  int st = w->create_element(w, name, static_cast<int32_t>(std::strlen(name)), node);
  return st != 0 ? st : w->append_child(w, parent, *node);
}

// The whole document around a model element: the PMML root with its version and namespace, a
// Header naming the writer, and a DataDictionary with a DataField for every field the model's
// MiningSchema names: its optype as the schema gives it, its data type from the column of that name
// in the step's tables (a number is a double, a text a string; without a column, continuous fields
// are doubles and the others strings), and for a target its levels as the model scores them.  The
// levels of a categorical input are not listed: the model holds them normalised and formatted, and
// a listed set would make every other spelling of a level an invalid value to a reader.
int wrap_model(VekXmlReader *w, void *model, const std::string &model_text, void **root) {
  std::vector<SchemaField> fields;
  int st = read_schema(w, model_text, &fields);
  void *header = nullptr, *app = nullptr, *dictionary = nullptr;
  if (st == 0) st = w->create_element(w, "PMML", 4, root);
  if (st == 0) st = add_attr(w, *root, "version", "4.4");
  if (st == 0) st = add_attr(w, *root, "xmlns", "http://www.dmg.org/PMML-4_4");
  if (st == 0) st = new_child(w, *root, "Header", &header);
  if (st == 0) st = add_attr(w, header, "description", "Written by vek");
  if (st == 0) st = new_child(w, header, "Application", &app);
  if (st == 0) st = add_attr(w, app, "name", "vek");
  if (st == 0) st = new_child(w, *root, "DataDictionary", &dictionary);
  if (st == 0) st = add_attr(w, dictionary, "numberOfFields", std::to_string(fields.size()));
  for (size_t i = 0; st == 0 && i < fields.size(); ++i) {
    const SchemaField &f = fields[i];
    const std::string optype = f.optype.empty() ? "continuous" : f.optype;
    const int kind = open_column_kind(f.name);
    const bool number = kind == 1 || (kind == 0 && optype == "continuous");
    void *field = nullptr;
    st = new_child(w, dictionary, "DataField", &field);
    if (st == 0) st = add_attr(w, field, "name", f.name);
    if (st == 0) st = add_attr(w, field, "optype", optype);
    if (st == 0) st = add_attr(w, field, "dataType", number ? "double" : "string");
    for (size_t k = 0; st == 0 && optype != "continuous" && k < f.levels.size(); ++k) {
      void *level = nullptr;
      st = new_child(w, field, "Value", &level);
      if (st == 0) st = add_attr(w, level, "value", f.levels[k]);
    }
  }
  if (st == 0) st = w->append_child(w, *root, model);
  return st;
}

// The element's name: the text from its first '<' to a blank, '>' or '/'.
std::string top_name(const std::string &text) {
  const size_t b = text.find('<');
  if (b == std::string::npos) return "";
  const size_t e = text.find_first_of(" \t\r\n/>", b + 1);
  return text.substr(b + 1, e == std::string::npos ? std::string::npos : e - b - 1);
}

// The names of PMML's model elements: one of them is written as a whole document.
bool is_model_element(const std::string &name) {
  static const char *const kModels[] = {
      "AnomalyDetectionModel", "AssociationModel", "BayesianNetworkModel", "BaselineModel", "ClusteringModel",
      "GaussianProcessModel", "GeneralRegressionModel", "MiningModel", "NaiveBayesModel", "NearestNeighborModel",
      "NeuralNetwork", "RegressionModel", "RuleSetModel", "Scorecard", "SequenceModel", "SupportVectorMachineModel",
      "TextModel", "TimeSeriesModel", "TreeModel"};
  for (const char *m : kModels)
    if (name == m) return true;
  return false;
}

// Method 3518: (XML node) -> the document written where print output goes.  A model element is
// written inside the PMML document that makes it a whole one; any other element as it stands.
int write_xml(void *, const void *, uint32_t, int argc, void *args) {
  auto *a = static_cast<VekObjArg *>(args);
  if (argc != 1 || a == nullptr || a->kind != VEK_ARG_XMLNODE || a->value == nullptr || a->extra == nullptr) return -1;
  if (failing(3)) return -3;
  auto *writer = static_cast<VekXmlReader *>(a->extra);
  std::string text;
  int st = writer->serialize(writer, a->value, &sink, &text);
  if (st != 0) return st;
  if (is_model_element(top_name(text))) {
    void *root = nullptr;
    st = wrap_model(writer, a->value, text, &root);
    if (st != 0) return st;
    text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    st = writer->serialize(writer, root, &sink, &text);
    if (st != 0) return st;
  }
  size_t start = 0;
  bool ok = true;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ok = print_routed_line(text.substr(start, end - start)) && ok;
    start = end + 1;
  }
  return ok ? 0 : -4;
}

MethodRecord g_write_record{&write_xml, nullptr, 0};
BucketEntry g_write_entry{nullptr, nullptr, &g_write_record, VEK_METHOD_WRITE_XML};
BucketEntry *g_manager_buckets[kMask + 1];
ObjectClass g_manager_class{};

int release_manager(VekVtxManager *m, int) {
  if (m == nullptr) return -1;
  --g_live_managers;
  delete m;
  return 0;
}

// Method 147: ("vtx"), ("manager"), (result) -> a new manager.
int get_manager(void *, const void *, uint32_t, int argc, void *args) {
  auto *a = static_cast<VekObjArg *>(args);
  if (argc != 3 || a == nullptr || !is_text(a[0], "vtx") || !is_text(a[1], "manager") ||
      a[2].kind != VEK_ARG_RESULT || a[2].value == nullptr)
    return -1;
  if (failing(2)) return -2;
  if (g_manager_class.buckets == nullptr) {
    g_manager_buckets[VEK_METHOD_WRITE_XML & kMask] = &g_write_entry;
    g_manager_class.buckets = g_manager_buckets;
    g_manager_class.mask = kMask;
  }
  auto *m = new VekVtxManager{&g_manager_class, &release_manager};
  ++g_live_managers;
  *static_cast<VekVtxManager **>(a[2].value) = m;
  return 0;
}

MethodRecord g_manager_record{&get_manager, nullptr, 0};
BucketEntry g_manager_entry{nullptr, nullptr, &g_manager_record, VEK_METHOD_MANAGER};
BucketEntry *g_output_buckets[kMask + 1];
ObjectClass g_output_class{};
struct OutputObject {
  ObjectClass *cls;
} g_output{&g_output_class};

}  // namespace

void vtx_fail(int stage) { g_fail_stage = stage; }
int vtx_live_managers() { return g_live_managers; }

}  // namespace vekhost

using namespace vekhost;

int host_xobinit(void *, void **object) {
  if (object == nullptr) return -1;
  *object = nullptr;
  if (failing(1)) return -1;
  if (g_output_class.buckets == nullptr) {
    g_output_buckets[VEK_METHOD_MANAGER & kMask] = &g_manager_entry;
    g_output_class.buckets = g_output_buckets;
    g_output_class.mask = kMask;
  }
  *object = &g_output;
  return 0;
}
