// The walk of a step's statements by the grammar: each statement's parts and options read in turn,
// its values put into the slots of its statement record, the records chained and handed to the
// module's semantic routine; the statements outside the grammar that the parser still hands over.
#include "host/hs_parse_int.h"

namespace vekhost::stmt_parse {

// ----- options and parts -------------------------------------------------------------------------
bool Run::option(Pending &p, const VekGrmOption &O) {
  // The caller has already matched this token to O, so it is read without another check.
  next();  // the option's keyword
  // Messages name the option by the first of its names in the grammar, even when the user wrote
  // another.
  std::string what = first_name(O.names);
  if (O.equals == VEK_EQ_REQUIRED) {
    if (!is_special(0, "=")) return syntax("\"=\"");
    next();
  } else if (O.equals == VEK_EQ_OPTIONAL && is_special(0, "=")) {
    next();
  }
  // The flag is set before the value is read. If the value then fails, p as a whole is dropped, so
  // the flag does not reach a record.
  if (O.flag > 0) p.flags.insert(O.flag);
  if (O.form_count == 0) return true;
  // The forms are tried in grammar order and the first that accepts the next token is final; a
  // failure inside form() does not fall back to a later one. With the forms "keyword ALL" and
  // "integer", the token ALL takes the first and 4 takes the second.
  for (int f = 0; f < O.form_count; ++f) {
    const VekGrmForm &F = g.forms[O.first_form + f];
    if (!accepts(F)) continue;
    // A form with no slot of its own is given per name only (in parentheses after the name).
    if (F.slot == 0 && F.slot2 > 0 && F.kind != VEK_VK_COST && F.kind != VEK_VK_PAIRS) {
      const Token t = peek();
      msg_at(5, t, what.c_str(),
          "a value that applies to all variables; this one is given per variable, in parentheses after it");
      return fail();
    }
    return form(p, F, what);
  }
  const Token t = peek();
  std::string e;
  for (int f = 0; f < O.form_count; ++f) e += (f ? " or " : "") + expected_of(g, g.forms[O.first_form + f]);
  // A plain word where a keyword belongs is reported as a wrong value together with the choices.
  // If "=" follows the word, it is more likely the start of the next option with this value left
  // out, so the ordinary syntax message is used.
  if (t.cls == VEK_TK_NAME && O.form_count > 0 && (g.forms[O.first_form].kind == VEK_VK_KEYWORD ||
                                                   g.forms[O.first_form].kind == VEK_VK_KEYWORDS) && !is_special(1, "=")) {
    msg_at(5, t, what.c_str(), e.c_str());
    return fail();
  }
  return syntax(e.c_str());
}

// Reads one positional part of a statement, such as the target or the "=" of MODEL y = a. It
// differs from option() in that no keyword comes first and the part may be left out when the
// grammar marks it optional.
bool Run::part_value(Pending &p, const VekGrmPart &P, const char *what) {
  for (int f = 0; f < P.form_count; ++f) {
    const VekGrmForm &F = g.forms[P.first_form + f];
    if (F.kind == VEK_VK_NONE || F.kind == VEK_VK_CONST) continue;
    if (accepts(F)) return form(p, F, what);
  }
  // Nothing has been read at this point. If the next token fits no later part either, statement()
  // reports it when it finds that the end has not been reached.
  if (P.optional) return true;
  const Token t = peek();
  std::string e;
  for (int f = 0; f < P.form_count; ++f) e += (f ? " or " : "") + expected_of(g, g.forms[P.first_form + f]);
  if (t.cls == VEK_TK_NAME && !is_special(1, "=") && P.form_count > 0 &&
      (g.forms[P.first_form].kind == VEK_VK_KEYWORD || g.forms[P.first_form].kind == VEK_VK_KEYWORDS)) {
    msg_at(5, t, what, e.c_str());
    return fail();
  }
  return syntax(e.c_str());
}

// Reads options until the statement ends, until a "/" hands over to a value part, or, when
// required is set, until one option has been read. The local state is whether "/" was passed,
// which option has to come next, and which ones were seen.
bool Run::part_options(Pending &p, const VekGrmPart &P, const VekGrmStatement &S, bool required) {
  bool slash = false;
  // Index into g.opts of the option that has to come next, or -1 when any may follow.
  int must = -1;
  int given = 0;
  std::set<int> seen;  // options given so far
  std::string stmt = statement_name(S);
  while (true) {
    if (required && given == 1) return true;
    const Token t = peek();
    if (t.cls == VEK_TK_END || t.cls == VEK_TK_EOF) {
      // The statement ended while a partner option was still due: BINS=5; fails here when BINS
      // must be followed by OUT.
      if (must >= 0) {
        std::string m = first_name(g.opts[must].names);
        msg(12, stmt.c_str(), t.line, t.column, ("the option " + m + " at this place").c_str());
        return fail();
      }
      // A required part with no option is reported at the start of the statement, since there is
      // no wrong token to point at.
      if (required && given == 0) {
        std::string e;
        for (int o = P.first_option; o < P.first_option + P.option_count; ++o) e += (e.empty() ? "" : " or ") + first_name(g.opts[o].names) + "=";
        msg(12, stmt.c_str(), p.line, p.column, e.c_str());
        return fail();
      }
      return true;
    }
    if (t.cls == VEK_TK_SPECIAL && t.text == "/" && P.slash_count > 0 && !required) {
      next();
      slash = true;
      continue;
    }
    // Options without options after "/", followed by a value part: "/" ends the options and
    // the values follow (SETRULE node=4 var=x / 3 5).
    if (t.cls == VEK_TK_SPECIAL && t.text == "/" && P.slash_count == 0 && !required && !slash &&
        &P < &g.parts[S.first_part + S.part_count - 1] && (&P + 1)->kind == VEK_PART_VALUE) {
      next();
      return true;
    }
    // A part that has options after "/" but none before it accepts nothing but "/" or the end
    // here.
    if (P.option_count == 0 && !slash) return syntax("\"/\" or \";\"");
    if (t.cls != VEK_TK_NAME) return syntax(slash || P.slash_count == 0 ? "an option or \";\"" : "an option, \"/\" or \";\"");
    std::string u = upper(t.text);
    int index = -1;
    const VekGrmOption *O = nullptr;
    // After "/" the options of that section are looked up first and the plain ones second, so a
    // name present in both lists means the slash option, and plain options are still accepted
    // after "/".
    if (slash) O = find_option(g, P.slash_first, P.slash_count, u, &index);
    if (O == nullptr) O = find_option(g, P.first_option, P.option_count, u, &index);
    // Tested before the unknown-option case, so that any other word in this place, known or not,
    // is reported as the missing partner option.
    if (must >= 0 && index != must) {
      std::string m = first_name(g.opts[must].names);
      return syntax(("the option " + m).c_str());
    }
    if (O == nullptr) {
      if (required) {
        std::string e;
        for (int o = P.first_option; o < P.first_option + P.option_count; ++o) e += (e.empty() ? "" : " or ") + first_name(g.opts[o].names) + "=";
        return syntax(e.c_str());
      }
      msg_at(3, t, stmt.c_str());
      return fail();
    }
    // The same option again in one statement: the last value is used, and the user is told.
    if (!seen.insert(index).second)
      msg_at(17, t, (p.stmt != head_stmt ? p.keyword : stmt).c_str());
    if (!option(p, *O)) return false;
    ++given;
    // must_follow counts from 1 so that 0 can mean "no partner". A value of 3 makes must 2, the
    // index of the third option.
    must = O->must_follow > 0 ? O->must_follow - 1 : -1;
  }
}

// Reads the parts of S in order into p and then makes the checks that need the whole statement. No
// record is touched here: apply() does that after this has returned true, so a statement in error
// leaves the records as they were.
bool Run::statement(Pending &p, const VekGrmStatement &S) {
  std::string what = statement_name(S);
  current = &S;
  for (int k = 0; k < S.part_count; ++k) {
    const VekGrmPart &P = g.parts[S.first_part + k];
    // Messages show the keyword the statement was given with. The head statement keeps its grammar
    // name, because its keyword is set to "PROC" for each procedure.
    if (p.stmt != head_stmt) what = p.keyword;
    bool ok = P.kind == VEK_PART_VALUE ? part_value(p, P, what.c_str())
                                       : part_options(p, P, S, P.kind == VEK_PART_REQUIRED);
    if (!ok) return false;
  }
  // The parts may stop before the statement does; a token left over is an error rather than being
  // dropped.
  if (!at_end()) return syntax("\";\"");
  if (p.stmt != head_stmt && (S.properties & VEK_STMT_INTO_HEAD)) {
    // A statement that continues the head record fills its slots once: a second TARGET or FREQ
    // would replace the first one's variable.
    for (const auto &kv : p.slots) {
      auto it = head_filled.find(kv.first);
      if (it == head_filled.end()) continue;
      msg(16, p.keyword.c_str(), p.line, p.column, it->second.keyword.c_str(), it->second.line, it->second.column);
      return fail();
    }
    // Entered after the whole check above has passed, so a rejected statement does not block its
    // slots for a later one. The head statement itself records nothing here.
    for (const auto &kv : p.slots) head_filled[kv.first] = HeadFill{p.keyword, p.line, p.column};
  }
  // This statement needs a table in end_table_slot. If the user named none, the default table is
  // opened in the given mode and put into the slot as if it had been written.
  if (S.end_table_mode != 0) {
    auto it = p.slots.find(S.end_table_slot);
    if (it == p.slots.end() || it->second.kind != VEK_SLOT_TABLE) {
      std::string name = g_ops.default_name ? g_ops.default_name() : std::string();
      std::string err;
      // With no default name or no open service, ds stays null and err stays empty, which is what
      // selects the general text below.
      VekDataSet *ds = name.empty() || !g_ops.open ? nullptr : g_ops.open(name, "", S.end_table_mode, &err);
      if (ds == nullptr) {
        const Token t = peek();
        if (err.empty()) err = "the data-set services are not available.";
        msg(8, static_cast<int>(name.size()), name.c_str(), t.line, t.column, err.c_str());
        return fail();
      }
      // The table belongs to the pending statement until apply() moves it to kept.
      p.opened.push_back(ds);
      table_names[ds] = name;
      SlotVal &s = p.slots[S.end_table_slot];
      s = SlotVal();
      s.kind = VEK_SLOT_TABLE;
      s.table = ds;
      s.text = name;
    }
  }
  return true;
}

// ----- records ------------------------------------------------------------------------------------
void *Run::name_chain(const std::vector<std::string> &names) {
  if (names.empty()) return nullptr;
  unsigned char *first = nullptr, *prev = nullptr;
  size_t k = 0;
  while (k < names.size()) {
    size_t end = k, bytes = 20;
    while (end < names.size() && end - k < 30000) bytes += 1 + names[end++].size();
    auto *b = static_cast<unsigned char *>(alloc(bytes));
    if (b == nullptr) return nullptr;
    // The index counts through the whole list, not within the block: a second block starting at
    // name 30000 with five names stores 30004. A reader can thus skip blocks while looking for a
    // name by its number.
    uint16_t last = static_cast<uint16_t>(end - 1);
    std::memcpy(b + 18, &last, 2);
    unsigned char *q = b + 20;
    for (size_t j = k; j < end; ++j) {
      *q++ = static_cast<unsigned char>(names[j].size());
      std::memcpy(q, names[j].data(), names[j].size());
      q += names[j].size();
    }
    if (prev != nullptr) std::memcpy(prev + 8, &b, sizeof b);
    else first = b;
    prev = b;
    k = end;
  }
  return first;
}

// Writes v into slot k of r, with copies of texts and lists taken from alloc, so the record does
// not depend on the Pending it came from. Returns false when an allocation fails, in which case
// the slot may be half filled.
bool Run::fill_slot(VekStmtRecord *r, int k, SlotVal &v) {
  VekSlot *s = vek_slot(r, k);
  if (s->kind == VEK_SLOT_TABLE && s->value.table != nullptr && s->value.table != v.table) {
    // Replaced by a later statement: the earlier table is closed.
    for (size_t j = 0; j < kept.size(); ++j)
      if (kept[j] == s->value.table) {
        // Closing and removing from kept go together; a closed table left in the list could be
        // closed a second time.
        close_table(kept[j]);
        kept.erase(kept.begin() + static_cast<long>(j));
        break;
      }
  }
  // Clears what an earlier statement left, so that a number written over a text does not keep the
  // old pointer.
  std::memset(s, 0, sizeof *s);
  auto text_copy = [&](const std::string &t) -> char * {
    // One byte more than the text is requested and not written, so the terminator depends on alloc
    // returning zeroed memory.
    auto *c = static_cast<char *>(alloc(t.size() + 1));
    if (c != nullptr) std::memcpy(c, t.data(), t.size());
    return c;
  };
  // A list of elements: its count in the slot and a copy of the elements behind the pointer.
  auto list_copy = [&](const auto &elements) -> bool {
    s->value.count = static_cast<int32_t>(elements.size());
    // An empty list is valid: count 0 and a null pointer.
    if (elements.empty()) return true;
    size_t bytes = elements.size() * sizeof elements[0];
    void *e = alloc(bytes);
    if (e == nullptr) return false;
    std::memcpy(e, elements.data(), bytes);
    s->ptr = e;
    return true;
  };
  s->kind = v.kind;
  s->form = v.form;
  switch (v.kind) {
    case VEK_SLOT_NUMBER:
      s->value.number = v.number;
      break;
    case VEK_SLOT_TEXT:
    case VEK_SLOT_NAME:
      // A file reference is stored in the slot itself, blank-padded or cut to 8 characters, in
      // place of a length: "in" becomes "in" and six blanks. The full text still goes behind the
      // pointer.
      if (v.form == VEK_FORM_FILEREF) {
        std::memset(s->value.inline8, ' ', 8);
        std::memcpy(s->value.inline8, v.text.data(), v.text.size() < 8 ? v.text.size() : 8);
      } else {
        s->value.length = static_cast<int32_t>(v.text.size());
      }
      if ((s->ptr = text_copy(v.text)) == nullptr) return false;
      break;
    case VEK_SLOT_INTLIST:
      if (!list_copy(v.ints)) return false;
      break;
    case VEK_SLOT_NUMLIST:
      if (!list_copy(v.nums)) return false;
      break;
    case VEK_SLOT_NAMELIST:
    case VEK_SLOT_EFFECTS:
      s->value.count = static_cast<int32_t>(v.names.size());
      s->ptr = name_chain(v.names);
      // name_chain() returns null for an empty list as well as for lack of memory; only a list
      // that has names makes it a failure.
      if (!v.names.empty() && s->ptr == nullptr) return false;
      break;
    case VEK_SLOT_TABLE:
      s->value.table = v.table;
      if ((s->ptr = text_copy(v.text)) == nullptr) return false;
      break;
    case VEK_SLOT_CATNAME: {
      s->value.count = v.levels;
      auto *c = static_cast<VekCatalogName *>(alloc(sizeof(VekCatalogName)));
      if (c == nullptr) return false;
      *c = v.cat;
      s->ptr = c;
      break;
    }
    // The remaining kinds carry no value; kind and form, set above, are all that is stored.
    default:
      break;
  }
  if (flags & VEK_PARSE_TRACE_SEM)
    write_line(Channel::Log, "SEM: " + std::string(r->keyword, 8) + " slot " + std::to_string(k) + " kind " +
                                 std::to_string(v.kind) + (v.kind == VEK_SLOT_NUMBER ? " value " + number_text(v.number) : ""));
  return true;
}

// A head statement with several procedure names may flag the name given: the names after the
// first set flags name_flag (reserved2[0]), name_flag + 1, ... in their order.
void Run::head_name_flag(const VekGrmStatement &S, const std::string &proc_upper, Pending *p) {
  const int first = S.reserved2[0];
  if (first <= 0 || S.names == nullptr) return;
  int k = 0;
  for (const char *q = S.names; *q != '\0'; ++k) {
    const char *e = q;
    while (*e != '\0' && *e != '|') ++e;
    if (keyword_matches(std::string(q, static_cast<size_t>(e - q)).c_str(), proc_upper)) {
      // The bound keeps the number inside the record's flag bytes, which apply() indexes without a
      // check.
      if (k > 0 && first + k - 1 < 8 * VEK_FLAG_BYTES) p->flags.insert(first + k - 1);
      return;
    }
    q = *e == '|' ? e + 1 : e;
  }
}

// A macro statement among the procedure's statements (%PUT, %LET) is carried out by the host when
// the parser reaches it, so that it sees what the statements before it left.
void Run::macro_statement() {
  flush_group();  // a group of chained statements is complete before the macro statement runs
  const Token first = peek();
  std::string text;
  while (!at_end()) {
    const Token t = next();
    // Puts back the blanks that stood between the tokens, so the macro statement sees its original
    // spacing. Blanks before the first token are dropped.
    if (!text.empty()) text.append(static_cast<size_t>(t.blanks > 0 ? t.blanks : 0), ' ');
    text += t.cls == VEK_TK_QS ? "'" + t.raw + "'" : t.raw;
  }
  // The ";" is read before the statement runs, so parsing goes on behind it whatever the outcome.
  if (peek().cls == VEK_TK_END) next();
  if (run_step_macro_statement(text, first.line, first.column) != 0) {
    msg(2, static_cast<int>(text.size()), text.c_str(), first.line, first.column);
    ++errors;
    statement_failed();
  }
}

// NLOPTION is no statement of any grammar: the parser hands it over by its name, as a record of
// three slots whose slot 2 holds its words ("NAME=value", or "NAME" alone) as a name list.
bool Run::handed_over_by_name(const std::string &word_upper) const { return word_upper == "NLOPTION"; }

// Returns false only when memory runs out, which ends the parse. Words in error are reported and
// counted here and still give true, so that parse() goes on with the next statement.
bool Run::option_words_statement(const std::string &word_upper, int line, int column) {
  next();
  std::vector<std::string> words;
  bool bad = false;
  while (!at_end()) {
    const Token t = next();
    if (t.cls != VEK_TK_NAME) {
      // Reading goes on after a bad word so that the rest of the statement is used up; one message
      // then covers all of them.
      bad = true;
      continue;
    }
    std::string w = upper(t.text);
    if (is_special(0, "=")) {
      next();
      const Token v = next();
      if (v.cls == VEK_TK_END || v.cls == VEK_TK_EOF || v.cls == VEK_TK_ERROR) {
        bad = true;
        break;
      }
      // The name is in capitals but the value stays as written, and a quoted value loses its
      // quotes: maxiter=50 becomes "MAXITER=50" and tech='abc' becomes "TECH=abc".
      w += "=" + (v.cls == VEK_TK_QS ? v.text : v.raw);
    }
    words.push_back(w);
  }
  if (peek().cls == VEK_TK_END) next();
  if (bad) {
    msg(1, line, column, static_cast<int>(word_upper.size()), word_upper.c_str(), "NAME or NAME=value words");
    ++errors;
    statement_failed();
    return true;
  }
  auto *r = static_cast<VekStmtRecord *>(alloc(sizeof(VekStmtRecord)));
  if (r == nullptr) return false;
  constexpr int kSlots = 3;
  r->slots = static_cast<unsigned char *>(alloc(VEK_SLOT_SIZE * kSlots));
  if (r->slots == nullptr) return false;
  r->slot_count = kSlots;
  r->line = line;
  r->column = column;
  // -1 because there is no grammar statement this record could refer to.
  r->statement = -1;
  std::memset(r->keyword, ' ', 8);
  std::memcpy(r->keyword, word_upper.data(), word_upper.size() < 8 ? word_upper.size() : 8);
  if (!words.empty()) {
    VekSlot *s2 = vek_slot(r, 2);
    s2->kind = VEK_SLOT_NAMELIST;
    s2->value.count = static_cast<int32_t>(words.size());
    if ((s2->ptr = name_chain(words)) == nullptr) return false;
  }
  // A waiting group was written earlier in the step, so it has to go out before this record.
  flush_group();
  deliver(r);
  return true;
}

// Turns a checked statement into a record, or adds it to the head record, and then delivers it or
// lets it wait in a group. Returns false when memory runs out or there is no head to continue.
bool Run::apply(Pending &p) {
  const VekGrmStatement &S = g.st[p.stmt];
  VekStmtRecord *r;
  bool fresh = !(S.properties & VEK_STMT_INTO_HEAD);
  if (fresh) {
    // Flags are ORed in further down without being cleared first, so this depends on alloc
    // returning zeroed memory.
    r = static_cast<VekStmtRecord *>(alloc(sizeof(VekStmtRecord)));
    if (r == nullptr) return false;
    r->slots = static_cast<unsigned char *>(alloc(VEK_SLOT_SIZE * static_cast<size_t>(S.slots)));
    if (r->slots == nullptr) return false;
    r->slot_count = S.slots;
    r->line = p.line;
    r->column = p.column;
    r->statement = p.stmt;
    std::memset(r->keyword, ' ', 8);
    std::memcpy(r->keyword, p.keyword.data(), p.keyword.size() < 8 ? p.keyword.size() : 8);
    // A nonzero kind goes into slot 1 as a number, which lets a semantic routine tell statements
    // apart without comparing keywords.
    if (S.kind != 0) {
      VekSlot *s1 = vek_slot(r, 1);
      s1->kind = VEK_SLOT_NUMBER;
      s1->value.number = S.kind;
    }
  } else {
    r = head;
    if (r == nullptr) return false;
  }
  for (auto &kv : p.slots)
    if (!fill_slot(r, kv.first, kv.second)) return false;
  // Flag 0 is the highest bit of the first byte. Flag 9 is in byte 1 with mask 0x80 >> 1 = 0x40.
  for (int f : p.flags) r->flags[f / 8] |= static_cast<unsigned char>(0x80u >> (f % 8));
  // The tables move to kept after all slots have been filled. Should a fill fail before this,
  // p.opened still lists them when parse() discards p.
  for (auto &kv : p.slots)
    if (kv.second.kind == VEK_SLOT_TABLE) kept.push_back(kv.second.table);
  p.opened.clear();
  if (S.properties & VEK_STMT_HEAD) {
    head = r;
    std::memcpy(r->slots, &passthrough, 4);  // the head record's first word
  }
  if (!fresh) return true;
  if (S.properties & VEK_STMT_CHAINED) {
    // group_last is not null here: parse() rejects a chained statement unless a group with the
    // right leader is open.
    group_last->next = r;
    group_last = r;
    return true;
  }
  flush_group();
  // A statement that others may follow waits for them before it is handed over.
  bool leader = false;
  // follows counts from 1, so a chained statement with follows 3 makes the statement at index 2 a
  // leader.
  for (int s = 0; s < g.n.statements; ++s)
    if ((g.st[s].properties & VEK_STMT_CHAINED) && g.st[s].follows - 1 == p.stmt) leader = true;
  if (leader) {
    group = group_last = r;
    group_stmt = p.stmt;
  } else {
    deliver(r);
  }
  return true;
}

// Reads the whole step and returns the number of errors. A statement in error is skipped and the
// next one is read; running out of memory ends the loop.
int Run::parse() {
  for (int s = 0; s < g.n.statements; ++s)
    if (g.st[s].properties & VEK_STMT_HEAD) head_stmt = s;
  bool first = true;
  // The second condition lets an empty text through once, so that a step with no statements still
  // gets its head record.
  while ((peek().cls != VEK_TK_EOF || (first && head_stmt >= 0)) && !nomem) {
    const Token t = peek();
    // Empty statements are skipped, but not the first: there the ";" ends a head statement without
    // options.
    if (t.cls == VEK_TK_END && !first) {
      next();
      continue;
    }
    Pending p;
    p.line = t.line;
    p.column = t.column;
    if (first && head_stmt >= 0) {
      first = false;
      p.stmt = head_stmt;
      p.keyword = "PROC";
      if (proc_line > 0) {  // the head record stands where "PROC" does, not at its first option
        p.line = proc_line;
        p.column = proc_column;
      }
      // With no procedure name set, the check is left out and the head statement is taken as it
      // is.
      if (!proc.empty() && !keyword_matches(g.st[head_stmt].names, upper(proc))) {
        msg(14, proc.c_str());
        ++errors;
        head_failed = true;
        skip_statement();
        statement_failed();
        continue;
      }
      head_name_flag(g.st[head_stmt], upper(proc), &p);
    } else {
      first = false;
      if (t.cls == VEK_TK_SPECIAL && t.text == "%") {
        macro_statement();
        continue;
      }
      if (t.cls == VEK_TK_ERROR || t.cls != VEK_TK_NAME) {
        syntax(t.cls == VEK_TK_ERROR ? "a statement" : "a statement keyword");
        skip_statement();
        statement_failed();
        continue;
      }
      std::string u = upper(t.text);
      // The first match in grammar order wins, so names that could match the same word depend on
      // the order of the statements.
      for (int s = 0; s < g.n.statements && p.stmt < 0; ++s)
        if (!(g.st[s].properties & VEK_STMT_HEAD) && keyword_matches(g.st[s].names, u)) p.stmt = s;
      // RUN and QUIT count as such only when the grammar has no statement of that name and nothing
      // but the end follows the word.
      if (p.stmt < 0 && (u == "RUN" || u == "QUIT") && (peek(1).cls == VEK_TK_END || peek(1).cls == VEK_TK_EOF)) {
        next();
        if (peek().cls == VEK_TK_END) next();
        // The waiting group has to reach the semantic routine before the event that tells it to
        // run or quit.
        flush_group();
        if (semfn != nullptr) semfn(pc, u == "RUN" ? VEK_SEM_RUN : VEK_SEM_QUIT, nullptr);
        continue;
      }
      if (p.stmt < 0 && handed_over_by_name(u)) {
        if (!option_words_statement(u, p.line, p.column)) break;
        continue;
      }
      const VekGrmStatement *S = p.stmt >= 0 ? &g.st[p.stmt] : nullptr;
      // group_stmt stays the leader's while members are added, so several chained statements may
      // follow one leader, but another statement in between closes the way.
      bool out_of_order = S != nullptr && (S->properties & VEK_STMT_CHAINED) &&
                          !(group != nullptr && (group_stmt == S->follows - 1));
      if (S == nullptr || out_of_order) {
        msg_at(2, t);
        ++errors;
        skip_statement();
        statement_failed();
        continue;
      }
      next();
      p.keyword = u;
    }
    const VekGrmStatement &S = g.st[p.stmt];
    // A statement that continues the head is dropped when the head failed, as there is no record
    // for it to fill.
    if (statement(p, S) && (p.stmt == head_stmt || !(S.properties & VEK_STMT_INTO_HEAD) || head != nullptr)) {
      // The ";" is read before apply(), so whatever follows delivery starts at the next statement.
      if (peek().cls == VEK_TK_END) next();
      if (!apply(p)) {
        discard(p);
        break;
      }
    } else {
      if (p.stmt == head_stmt) head_failed = true;
      discard(p);
      skip_statement();
      statement_failed();
    }
  }
  // The end of the text also completes a group that was still waiting for more members.
  flush_group();
  return errors;
}

}  // namespace vekhost::stmt_parse
