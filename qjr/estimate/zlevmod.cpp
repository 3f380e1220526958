// The model table of a regression design from the parsed MODEL statement: its interval and class
// inputs with their defaults and formatted lengths, its effects (the intercept first unless
// NOINT), and the column counts the layout gives each effect.
#include <cstring>

#include "qjr/estimate/zlev.h"
#include "qjr/estimate/zlevint.h"

namespace {
// Width given to a numeric class input with no format, when formatted_option is negative or the
// input comes from zlevtgt.
constexpr int kDefaultNumericWidth = 12;
constexpr int kOptionWidth = 16;

// The variable's attributes by number; false when the host does not know it.
bool describe(VekDataSet *ds, int varnum, ZlevVariable *v) {
  // Zeroed first, so a field xvname leaves alone reads as null or 0 and the null tests below skip
  // its copy.
  VekVarAttr a;
  std::memset(&a, 0, sizeof a);
  if (xvname(ds, varnum, &a) != 0) return false;
  v->varnum = varnum;
  // Lengths are cut to 32 for names and 256 for labels, and the NUL goes right after the last
  // copied byte.
  v->name_length = a.name_length > 32 ? 32 : a.name_length;
  std::memcpy(v->name, a.name, static_cast<size_t>(v->name_length));
  v->name[v->name_length] = '\0';
  v->label_length = a.label_length > 256 ? 256 : a.label_length;
  if (a.label != nullptr) std::memcpy(v->label, a.label, static_cast<size_t>(v->label_length));
  v->label[v->label_length] = '\0';
  v->type = a.type;
  v->length = a.length;
  const int fl = a.format_name_length > 32 ? 32 : a.format_name_length;
  if (a.format_name != nullptr) std::memcpy(v->format, a.format_name, static_cast<size_t>(fl));
  v->format[fl] = '\0';
  v->format_width = a.format_width;
  v->formatted_width = a.formatted_width;
  // A format counts as present by the length of its name, not by its width.
  v->has_format = fl > 0 ? 1 : 0;
  return true;
}

// Copies n entries and leaves room for extra more, zeroed by the allocator. At least one entry is
// allocated, so an empty list still gives a block and null can only mean out of memory.
int32_t *copyList(const int32_t *list, int n, int extra) {
  auto *out = static_cast<int32_t *>(zlev_alloc(static_cast<int64_t>(sizeof(int32_t)) * (n + extra > 0 ? n + extra : 1)));
  if (out != nullptr && n > 0) std::memcpy(out, list, sizeof(int32_t) * static_cast<size_t>(n));
  return out;
}

bool isIntercept(const char *name, int length) {
  return length >= 0 && wzstcmn(name, length, "Intercept", 9, 0) == 0;
}
}  // namespace

// Appends one class input and returns its index, or -1 on failure. The list is copied to a larger
// array, so pointers taken into m->classes before the call still refer to the old one. With 2
// inputs present it returns 2 and leaves class_count at 3.
int zlevtgt(ZlevModel *m, VekDataSet *ds, int varnum, int descending) {
  auto *classes = static_cast<ZlevClassInput *>(zlev_alloc(static_cast<int64_t>(sizeof(ZlevClassInput)) * (m->class_count + 2)));
  if (classes == nullptr) return -1;
  if (m->class_count > 0) std::memcpy(classes, m->classes, sizeof(ZlevClassInput) * static_cast<size_t>(m->class_count));
  ZlevClassInput &c = classes[m->class_count];
  std::memset(&c, 0, sizeof c);
  c.var = static_cast<ZlevVariable *>(zlev_alloc(sizeof(ZlevVariable)));
  if (c.var == nullptr) return -1;
  if (ds != nullptr) xffile(ds, VEK_FMT_REQUEST, varnum, 0);
  if (!describe(ds, varnum, c.var)) return -1;
  c.order = 'U';
  c.coding = ZLEV_CODE_REFERENCE;
  c.reference = ZLEV_REF_LAST;
  c.descending = descending;
  // The width is that of the format if there is one, else the character length, else the numeric
  // default. formatted_option plays no part here, unlike in zlevmod.
  c.formatted_length = c.var->has_format ? c.var->formatted_width
                       : c.var->type == VEK_TYPE_CHAR ? c.var->length
                                                      : kDefaultNumericWidth;
  // Each input takes at least one byte, so no two share an offset in the packed level text.
  if (c.formatted_length < 1) c.formatted_length = 1;
  c.offset = m->total_formatted;
  m->total_formatted += c.formatted_length;
  if (c.formatted_length > m->longest_formatted) m->longest_formatted = c.formatted_length;
  // The new array is published only now: the error returns above leave the model's list, totals
  // and count as they were.
  m->classes = classes;
  return m->class_count++;
}

// Fills one effect record from a parsed one and returns it, or null when memory runs out. For two
// crossed inputs and one nested, classes gets 6 entries: the crossed at 0 and 1, the nested at 2,
// the strides at 3 to 5.
ZlevEffect *zlevglm(ZlevEffect *e, const ZefEffect *p) {
  std::memset(e, 0, sizeof *e);
  e->interval_count = p->interval_count;
  e->interval = copyList(p->interval, p->interval_count, 0);
  e->crossed_count = p->crossed_count;
  e->nested_count = p->nested_count;
  e->class_count = p->crossed_count + p->nested_count;
  // One array: the crossed inputs, the nested ones, then room for a stride per class input.
  e->classes = copyList(p->crossed, p->crossed_count, p->nested_count + e->class_count);
  if (e->interval == nullptr || e->classes == nullptr) return nullptr;
  if (p->nested_count > 0) std::memcpy(e->classes + p->crossed_count, p->nested, sizeof(int32_t) * static_cast<size_t>(p->nested_count));
  // nested and class_list point into the classes block and own nothing themselves.
  e->nested = e->classes + e->crossed_count;
  e->class_list = e->classes;
  const int len = p->name_length > 0 ? p->name_length : 0;
  // The zeroed len + 10 bytes hold either "Intercept" with its NUL or the parsed name with a NUL
  // behind it.
  e->name = static_cast<char *>(zlev_alloc(len + 10));
  if (e->name == nullptr) return nullptr;
  if (isIntercept(p->name, p->name_length))
    std::memcpy(e->name, "Intercept", 10);
  else if (len > 0)
    std::memcpy(e->name, p->name, static_cast<size_t>(len));
  return e;
}

// crow, krow and erow are row indices in the table for interval inputs, class inputs and effects;
// a negative one means the row is absent. formatted_option, total_formatted and longest_formatted
// are read before they are written here, so the caller must have set them. Returns 0 or
// ZLEV_OUT_OF_MEMORY.
int zlevmod(ZlevModel *m, VekDataSet *ds, int crow, int krow, const ZefTable *table, int erow, int noint,
            int parameterised) {
  m->data_set = ds;
  m->default_order = 'M';
  m->default_coding = ZLEV_CODE_EFFECT;
  m->default_missing_level = 0;
  m->default_reference = ZLEV_REF_LAST;
  m->default_descending = 0;
  // ParmName passes -1 on, which selects the automatic name prefix and the whole label.
  m->default_cprefix = m->default_lprefix = -1;

  if (crow >= 0) {
    const ZefRow &r = table->row[crow];
    m->interval_count = r.count > 0 ? r.count : 0;
    m->intervals = static_cast<ZlevIntervalInput *>(zlev_alloc(static_cast<int64_t>(sizeof(ZlevIntervalInput)) * (m->interval_count + 1)));
    if (m->intervals == nullptr) return ZLEV_OUT_OF_MEMORY;
    for (int i = 0; i < m->interval_count; ++i) {
      ZlevIntervalInput &in = m->intervals[i];
      in.var = static_cast<ZlevVariable *>(zlev_alloc(sizeof(ZlevVariable)));
      if (in.var == nullptr) return ZLEV_OUT_OF_MEMORY;
      describe(ds, static_cast<const int32_t *>(r.list)[i], in.var);
      in.location = dsup_missing();  // until the counting pass finds a value
    }
  }

  if (krow >= 0) {
    const ZefRow &r = table->row[krow];
    m->class_count = r.count > 0 ? r.count : 0;
    m->classes = static_cast<ZlevClassInput *>(zlev_alloc(static_cast<int64_t>(sizeof(ZlevClassInput)) * (m->class_count + 1)));
    if (m->classes == nullptr) return ZLEV_OUT_OF_MEMORY;
    for (int i = 0; i < m->class_count; ++i) {
      const int varnum = static_cast<const int32_t *>(r.list)[i];
      if (ds != nullptr) xffile(ds, VEK_FMT_REQUEST, varnum, 0);
      ZlevClassInput &c = m->classes[i];
      c.var = static_cast<ZlevVariable *>(zlev_alloc(sizeof(ZlevVariable)));
      if (c.var == nullptr) return ZLEV_OUT_OF_MEMORY;
      describe(ds, varnum, c.var);
      c.order = 'U';
      c.coding = m->default_coding;
      c.missing_level = m->default_missing_level;
      c.reference = m->default_reference;
      c.descending = m->default_descending;
      c.cprefix = m->default_cprefix;
      c.lprefix = m->default_lprefix;
      // Negative means each variable's own width, 0 means kOptionWidth, and a positive value is
      // itself the width for all class inputs.
      if (m->formatted_option < 0)
        c.formatted_length = c.var->has_format ? c.var->formatted_width
                             : c.var->type == VEK_TYPE_CHAR ? c.var->length
                                                            : kDefaultNumericWidth;
      else
        c.formatted_length = m->formatted_option == 0 ? kOptionWidth : m->formatted_option;
      if (c.formatted_length < 1) c.formatted_length = 1;
      // Inputs are packed end to end: from a total of 0, widths 8 and 12 give offsets 0 and 8, a
      // total of 20 and a longest of 12.
      c.offset = m->total_formatted;
      m->total_formatted += c.formatted_length;
      if (c.formatted_length > m->longest_formatted) m->longest_formatted = c.formatted_length;
    }
  }

  // Without an effects row the flags stay unchanged and neither effects nor effect_values is
  // allocated.
  if (erow < 0) return 0;
  const ZefRow &r = table->row[erow];
  const int parsed = r.count > 0 ? r.count : 0;
  m->effects = static_cast<ZlevEffect *>(zlev_alloc(static_cast<int64_t>(sizeof(ZlevEffect)) * (parsed + 1)));
  if (m->effects == nullptr) return ZLEV_OUT_OF_MEMORY;
  int n = 1;  // the first record is kept for the intercept
  // Stops at the row's count or at the end of the chain, whichever comes first. Three effects
  // leave n at 4, the reserved record included.
  for (const ZefEffect *p = static_cast<const ZefEffect *>(r.list); p != nullptr && n <= parsed; p = p->next, ++n)
    if (zlevglm(&m->effects[n], p) == nullptr) return ZLEV_OUT_OF_MEMORY;
  m->flags = static_cast<uint8_t>((m->flags & ~(ZLEV_NOINT | ZLEV_PARAMETERISED)) | (noint ? ZLEV_NOINT : 0) |
                                  (parameterised ? ZLEV_PARAMETERISED : 0));
  if (noint) {
    // No intercept: the effects move up into the reserved record.
    std::memmove(m->effects, m->effects + 1, sizeof(ZlevEffect) * static_cast<size_t>(n - 1));
    // Three parsed effects give a count of 3 here and 4 with the intercept.
    m->effect_count = n - 1;
  } else {
    std::memset(&m->effects[0], 0, sizeof(ZlevEffect));
    m->effects[0].name = static_cast<char *>(zlev_alloc(10));
    if (m->effects[0].name == nullptr) return ZLEV_OUT_OF_MEMORY;
    std::memcpy(m->effects[0].name, "Intercept", 10);
    m->effects[0].classes = m->effects[0].class_list = m->effects[0].nested = nullptr;
    m->effect_count = n;
  }
  m->effect_values = static_cast<ZlevEffectValue *>(zlev_alloc(static_cast<int64_t>(sizeof(ZlevEffectValue)) * (m->effect_count + 1)));
  return m->effect_values == nullptr ? ZLEV_OUT_OF_MEMORY : 0;
}

// Column count of effect e; the level or cell counts must be filled in first. With 3 levels of A
// and 4 of B, A*B has 2 * 3 = 6 columns and B nested in A has 3 * 3 = 9. A crossed input with a
// single level gives 0.
int zlevedf(const ZlevModel *m, int e) {
  const ZlevEffect &f = m->effects[e];
  if (f.class_count == 0) return 1;
  if (!(m->flags & ZLEV_PARAMETERISED)) return f.cell_count;
  int64_t n = 1;
  for (int k = 0; k < f.crossed_count; ++k) {
    const int L = m->classes[f.classes[k]].level_count;
    // Without an intercept the first crossed input of the first effect keeps all its levels, so
    // A*B above has 3 * 3 = 9 columns. ParmName splits column numbers by the same rule, so the two
    // must change together.
    n *= (k == 0 && e == 0 && (m->flags & ZLEV_NOINT)) ? L : L - 1;
  }
  for (int k = 0; k < f.nested_count; ++k) n *= m->classes[f.nested[k]].level_count;
  return static_cast<int>(n);
}

// Logs a message for each class input with just one level. It returns 0 either way, so such an
// input does not stop the run; the level texts must already exist.
int zlevchk(const ZlevModel *m) {
  for (int i = 0; i < m->class_count; ++i) {
    const ZlevClassInput &c = m->classes[i];
    if (c.level_count == 1) xpmlog(172, 398, c.var->name, c.formatted_length, c.levels[0]);
  }
  return 0;
}
