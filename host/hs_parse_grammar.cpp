// A module's grammar tables as the statement parser reads them: the tables found and checked
// (statements, parts, options, forms, keywords), the words a form expects (for messages), and an
// option of a part found by its name.
#include "host/hs_parse_int.h"

namespace vekhost::stmt_parse {

namespace {

// Reads a pointer stored at a byte offset of the descriptor. Copying its bytes avoids any demand
// on the alignment of g + off.
template <class T>
const T *ptr_at(const unsigned char *g, size_t off) {
  const T *p;
  std::memcpy(&p, g + off, sizeof p);
  return p;
}

}  // namespace

// Checks the tables once, so that the parser can index them later without testing each number.
// Returns "" when sound, else the first fault found; *out is written only when everything passed.
std::string load_grammar(const unsigned char *g, Grammar *out) {
  if (g == nullptr) return "no grammar was given";
  uint16_t format;
  // The format number stands in the first two bytes and is tested before any table pointer is
  // read, since the offsets used below hold for this format.
  std::memcpy(&format, g, 2);
  if (format != VEK_GRM_FORMAT) return "the grammar format is not known";
  Grammar gr;
  gr.st = ptr_at<VekGrmStatement>(g, VEK_GRM_STATEMENTS);
  gr.parts = ptr_at<VekGrmPart>(g, VEK_GRM_PARTS);
  gr.opts = ptr_at<VekGrmOption>(g, VEK_GRM_OPTIONS);
  gr.forms = ptr_at<VekGrmForm>(g, VEK_GRM_FORMS);
  gr.kws = ptr_at<VekGrmKeyword>(g, VEK_GRM_KEYWORDS);
  const VekGrmCounts *cnt = ptr_at<VekGrmCounts>(g, VEK_GRM_COUNTS);
  if (gr.st == nullptr || cnt == nullptr) return "the grammar has no statement table";
  gr.n = *cnt;
  if (gr.n.statements <= 0 || gr.n.parts < 0 || gr.n.options < 0 || gr.n.forms < 0 || gr.n.keywords < 0)
    return "the grammar's table counts are not valid";
  // A table may be absent only if its count is 0.
  if ((gr.n.parts > 0 && !gr.parts) || (gr.n.options > 0 && !gr.opts) || (gr.n.forms > 0 && !gr.forms) ||
      (gr.n.keywords > 0 && !gr.kws))
    return "a table of the grammar is missing";
  // With a total of 5, first 3 and count 2 fit, first 4 and count 2 do not. An empty range may
  // start right at the total.
  auto range_ok = [](int first, int count, int total) { return first >= 0 && count >= 0 && first + count <= total; };
  for (int s = 0; s < gr.n.statements; ++s) {
    const VekGrmStatement &S = gr.st[s];
    if (S.names == nullptr) return "statement " + std::to_string(s) + " has no keyword";
    if (S.slots < 2 || S.slots > 4096) return "statement " + first_name(S.names) + " has a bad record size";
    if (!range_ok(S.first_part, S.part_count, gr.n.parts)) return "statement " + first_name(S.names) + " has bad parts";
    // The slot is tested only if the statement has an end action; it must then lie from 2 to the
    // last slot of the record.
    if (S.end_table_mode != 0 && (S.end_table_slot <= 1 || S.end_table_slot >= S.slots))
      return "statement " + first_name(S.names) + " has a bad end action";
    // follows counts statements from 1, so the number of statements is itself a valid value and 0
    // is not.
    if ((S.properties & VEK_STMT_CHAINED) && (S.follows < 1 || S.follows > gr.n.statements))
      return "statement " + first_name(S.names) + " follows no statement";
    // Every slot and flag reachable from the statement must fit its record.
    int lim = S.slots;
    // Such a statement fills slots of the head record, so its slot numbers are held to the size of
    // that record and not its own. If several statements have the head property, the last one
    // gives the size.
    if (S.properties & VEK_STMT_INTO_HEAD) {
      lim = 0;
      for (int h = 0; h < gr.n.statements; ++h)
        if (gr.st[h].properties & VEK_STMT_HEAD) lim = gr.st[h].slots;
      if (lim == 0) return "statement " + first_name(S.names) + " writes into a head statement that does not exist";
    }
    auto form_ok = [&](int f) -> std::string {
      const VekGrmForm &F = gr.forms[f];
      // Slot 0 passes, as form() takes a second or third slot of 0 to mean that there is none.
      for (int sl : {F.slot, F.slot2, F.slot3})
        if (sl < 0 || sl >= lim) return "a slot outside the record";
      if (F.flag < 0 || F.flag >= 8 * VEK_FLAG_BYTES) return "a flag outside the flag area";
      if (!range_ok(F.first_keyword, F.keyword_count, gr.n.keywords)) return "bad keyword values";
      for (int k = 0; k < F.keyword_count; ++k) {
        const VekGrmKeyword &K = gr.kws[F.first_keyword + k];
        if (K.text == nullptr || K.flag < 0 || K.flag >= 8 * VEK_FLAG_BYTES) return "a bad keyword value";
      }
      if (F.kind > VEK_VK_RULEVALUES) return "an unknown value kind";
      // A keyword form needs at least one keyword: with none nothing could match, and
      // expected_of() reads the first one of a punctuation form without a test.
      if ((F.kind == VEK_VK_KEYWORD || F.kind == VEK_VK_KEYWORDS || F.kind == VEK_VK_PUNCT) && F.keyword_count == 0)
        return "a keyword form without keywords";
      // The sign of table_slot tells the statement's own table from the head's, so 0 would name
      // neither.
      if ((F.kind == VEK_VK_VARLIST || F.kind == VEK_VK_VAR) && F.table_slot == 0) return "a variable list without table";
      if (F.kind == VEK_VK_TABLE && F.mode != 1 && F.mode != 2) return "a table form without mode";
      return "";
    };
    for (int p = 0; p < S.part_count; ++p) {
      const VekGrmPart &P = gr.parts[S.first_part + p];
      if (P.kind < VEK_PART_VALUE || P.kind > VEK_PART_REQUIRED) return "statement " + first_name(S.names) + " has a bad part";
      if (!range_ok(P.first_form, P.form_count, gr.n.forms) || !range_ok(P.first_option, P.option_count, gr.n.options) ||
          !range_ok(P.slash_first, P.slash_count, gr.n.options))
        return "statement " + first_name(S.names) + " has a part with bad ranges";
      for (int f = 0; f < P.form_count; ++f) {
        std::string e = form_ok(P.first_form + f);
        if (!e.empty()) return "statement " + first_name(S.names) + ": " + e;
      }
      // The options of a part and those after its slash are two ranges of the same table and get
      // the same checks.
      for (int range = 0; range < 2; ++range) {
        int first = range ? P.slash_first : P.first_option, count = range ? P.slash_count : P.option_count;
        for (int o = first; o < first + count; ++o) {
          const VekGrmOption &O = gr.opts[o];
          if (O.names == nullptr || !range_ok(O.first_form, O.form_count, gr.n.forms) ||
              O.flag < 0 || O.flag >= 8 * VEK_FLAG_BYTES || O.must_follow < 0 || O.must_follow > gr.n.options)
            return "statement " + first_name(S.names) + " has a bad option";
          for (int f = 0; f < O.form_count; ++f) {
            std::string e = form_ok(O.first_form + f);
            if (!e.empty()) return "option " + first_name(O.names) + ": " + e;
          }
        }
      }
    }
  }
  *out = gr;
  return "";
}

// Gives the words that complete a message about a missing or wrong value. The keyword ranges must
// have been checked by load_grammar().
std::string expected_of(const Grammar &g, const VekGrmForm &F) {
  switch (F.kind) {
    case VEK_VK_INTEGER: return "an integer";
    case VEK_VK_NUMBER: return "a number";
    case VEK_VK_NUMLIST: return "a list of numbers";
    case VEK_VK_NODELIST: return "a list of node numbers";
    case VEK_VK_KEYWORD:
    case VEK_VK_KEYWORDS: {
      std::string s;
      int shown = 0;
      for (int k = 0; k < F.keyword_count; ++k) {
        const VekGrmKeyword &K = g.kws[F.first_keyword + k];
        const char *t = K.text;
        size_t len = std::strlen(t);
        // A closing "$" marks a hidden alias. With YES and Y$ of equal code and flag the text is
        // "one of YES"; if Y$ stands alone for its value, it is shown as Y.
        if (len > 0 && t[len - 1] == '$') {
          // A hidden alias is left out when a shown keyword gives the same; a keyword that is the
          // only one of its value is shown without its mark.
          bool shown_elsewhere = false;
          for (int j = 0; j < F.keyword_count && !shown_elsewhere; ++j) {
            const VekGrmKeyword &O = g.kws[F.first_keyword + j];
            size_t ol = std::strlen(O.text);
            // Code and flag must both be equal, and the other keyword must not be hidden itself,
            // or two aliases could hide each other and leave the value out of the message.
            shown_elsewhere = j != k && !(ol > 0 && O.text[ol - 1] == '$') && O.code == K.code && O.flag == K.flag;
          }
          if (shown_elsewhere) continue;
          s += (shown++ ? ", " : "") + std::string(t, len - 1);
          continue;
        }
        s += (shown++ ? ", " : "") + std::string(t);
      }
      return "one of " + s;
    }
    case VEK_VK_TABLE: return "a table name";
    case VEK_VK_NAME: return "a name";
    case VEK_VK_VAR: return "a variable name";
    case VEK_VK_VARLIST: return "a list of variables";
    case VEK_VK_EFFECTS: return "a list of effects";
    case VEK_VK_NAME2: return "a name of one or two levels";
    case VEK_VK_TEXT: return "a quoted text";
    case VEK_VK_FORMAT: return "a format";
    case VEK_VK_FILE: return "a quoted path or a file reference name";
    case VEK_VK_CATALOG: return "a catalog entry name";
    case VEK_VK_COST: return "variable names or numbers";
    case VEK_VK_PAIRS: return "level = probability pairs";
    case VEK_VK_RULEVALUES: return "split values";
    case VEK_VK_NAMES: return "names in parentheses";
    case VEK_VK_PUNCT: return "\"" + std::string(g.kws[F.first_keyword].text) + "\"";
    default: return "a value";
  }
}

// Searches one range of the options in table order, and the first match wins. The word u must
// already be in upper case; the result is null when nothing matches, and *index is then left as it
// was.
const VekGrmOption *find_option(const Grammar &g, int first, int count, const std::string &u, int *index) {
  for (int o = first; o < first + count; ++o)
    if (keyword_matches(g.opts[o].names, u)) {
      // The position counts from the start of the whole option table, not from first. Callers that
      // do not need it pass null.
      if (index) *index = o;
      return &g.opts[o];
    }
  return nullptr;
}

}  // namespace vekhost::stmt_parse
