// The value of an option as its form reads it: whether the next token can start the form, a
// number, the table an option names (opened through the host's table services), and every kind of
// value a form takes (words, names, numbers and their lists, tables, catalog names, formats, ...).
#include "host/hs_parse_int.h"

namespace vekhost::stmt_parse {

// ----- forms -----------------------------------------------------------------------------------------
bool Run::accepts(const VekGrmForm &F) {
  // Looks at the coming tokens without taking any; form() does the reading. The reference t stays
  // good while later tests peek further ahead, because buf is a deque and adding at its end moves
  // no element.
  const Token &t = peek();
  switch (F.kind) {
    // These two kinds take no token, so they can start anywhere, even at the end of the statement.
    case VEK_VK_NONE:
    case VEK_VK_CONST:
      return true;
    case VEK_VK_INTEGER:
    case VEK_VK_NUMBER:
    case VEK_VK_NUMLIST:
      return numeric_at(0);
    case VEK_VK_NODELIST:
      return numeric_at(0) || is_special(0, "(");
    case VEK_VK_RULEVALUES:
      return numeric_at(0) || t.cls == VEK_TK_QS || is_special(0, ",");
    case VEK_VK_KEYWORD:
    case VEK_VK_KEYWORDS:
      // A word followed by "=" is not taken as a keyword here, since it may be the name of the
      // next option. form() makes the same test, and the two must agree.
      if (t.cls != VEK_TK_NAME || is_special(1, "=")) return false;
      for (int k = 0; k < F.keyword_count; ++k)
        if (keyword_matches(g.kws[F.first_keyword + k].text, upper(t.text))) return true;
      return false;
    case VEK_VK_TABLE:
      // A format token counts too, because a name written with a closing point can arrive as one;
      // table() takes the point off and refuses a name that still has a point inside.
      return t.cls == VEK_TK_NAME || t.cls == VEK_TK_COMPOUND || t.cls == VEK_TK_NLIT || t.cls == VEK_TK_QS ||
             t.cls == VEK_TK_FMT;
    case VEK_VK_NAME:
    case VEK_VK_VAR:
      return t.cls == VEK_TK_NAME || t.cls == VEK_TK_NLIT;
    case VEK_VK_VARLIST:
    case VEK_VK_EFFECTS:
      // In "x y z=3" the list can start at x or y but not at z. A name literal is not put to the
      // "=" test.
      return (t.cls == VEK_TK_NAME && !is_special(1, "=")) || t.cls == VEK_TK_NLIT;
    case VEK_VK_NAME2:
      return t.cls == VEK_TK_NAME || t.cls == VEK_TK_NLIT || t.cls == VEK_TK_COMPOUND;
    case VEK_VK_TEXT:
      return t.cls == VEK_TK_QS;
    case VEK_VK_FORMAT:
      // A width with decimals such as 8.2 may be read as a number, so a number token with a point
      // in it passes as a format.
      return t.cls == VEK_TK_FMT || (t.cls == VEK_TK_NBR && t.raw.find('.') != std::string::npos);
    case VEK_VK_FILE:
      return t.cls == VEK_TK_QS || t.cls == VEK_TK_NAME;
    case VEK_VK_CATALOG:
      return t.cls == VEK_TK_NAME || t.cls == VEK_TK_COMPOUND;
    case VEK_VK_COST:
      return (t.cls == VEK_TK_NAME && !is_special(1, "=")) || t.cls == VEK_TK_NLIT || numeric_at(0);
    case VEK_VK_PAIRS:
      // Two tokens decide: the level and the "=" after it. The class test looks at the first token
      // alone, so a signed number is not a level.
      if (t.cls == VEK_TK_NAME || t.cls == VEK_TK_QS || t.cls == VEK_TK_NLIT || numeric_cls(t.cls))
        return is_special(1, "=");
      return false;
    case VEK_VK_NAMES:
      return is_special(0, "(");
    case VEK_VK_PUNCT:
      if (t.cls != VEK_TK_SPECIAL) return false;
      for (int k = 0; k < F.keyword_count; ++k)
        if (t.text == g.kws[F.first_keyword + k].text) return true;
      return false;
    default:
      return false;
  }
}

// Reads an optional sign and one number, then holds it to the range of F. *v is set only on
// success; each false return has reported and counted its error.
bool Run::read_number(const VekGrmForm &F, const std::string &what, bool integer, double *v) {
  double sign = 1;
  const Token first = peek();
  // The sign is taken before the number is looked at, so when no number follows, the syntax
  // message points at the token after the sign.
  if (is_special(0, "-") || is_special(0, "+")) {
    if (peek().text == "-") sign = -1;
    next();
  }
  const Token t = peek();
  // For an integer the class of the token decides, not its value: a token of another numeric class
  // is refused even if its value is whole.
  if (!numeric_cls(t.cls) || (integer && t.cls != VEK_TK_INT))
    return syntax(integer ? "an integer" : "a number");
  next();
  double x = sign * t.value;
  // The message shows the sign joined to the number, "- 5" as "-5", while a plus is left out. Its
  // position is that of the first token, hence the copy made before the sign was taken.
  std::string shown = (sign < 0 ? "-" : "") + t.raw;
  std::string bound;
  // Written as a negated comparison so that a value that is not a number fails as well. With a low
  // bound of 1, the value 0 gives "at least 1"; the bound itself is accepted.
  if (F.range == VEK_RANGE_LOW && !(x >= F.low)) bound = "at least " + number_text(F.low);
  if (F.range == VEK_RANGE_BOTH && !(x >= F.low && x <= F.high))
    bound = "between " + number_text(F.low) + " and " + number_text(F.high);
  if (!bound.empty()) {
    msg(4, static_cast<int>(shown.size()), shown.c_str(), what.c_str(), first.line, first.column, bound.c_str());
    return fail();
  }
  *v = x;
  return true;
}

// Finds the open table whose variables a form refers to. A positive table_slot means a slot of
// this statement, a negative one a slot of the head statement; the result is null when no table is
// there.
VekDataSet *Run::table_for(Pending &p, const VekGrmForm &F) {
  if (F.table_slot > 0) {
    auto it = p.slots.find(F.table_slot);
    if (it != p.slots.end() && it->second.kind == VEK_SLOT_TABLE) return it->second.table;
    // A statement that writes into the head record shares its slot numbers, so a table it did not
    // name itself is looked up in the head under the same number.
    if (g.st[p.stmt].properties & VEK_STMT_INTO_HEAD) {
      // falls through to the head record
    } else {
      return nullptr;
    }
  }
  int k = F.table_slot > 0 ? F.table_slot : -F.table_slot;
  // While the head statement itself is being read, its values are still in p.slots, so they are
  // looked up there and not in the record.
  if (p.stmt == head_stmt) {
    auto it = p.slots.find(k);
    return it != p.slots.end() && it->second.kind == VEK_SLOT_TABLE ? it->second.table : nullptr;
  }
  if (head == nullptr || k >= head->slot_count) return nullptr;
  VekSlot *s = vek_slot(head, k);
  return s->kind == VEK_SLOT_TABLE ? s->value.table : nullptr;
}

// Takes a table name with its optional parenthesized options and opens the table at once, so that
// later forms of the same statement can look up its variables.
bool Run::table(Pending &p, const VekGrmForm &F, const std::string &what) {
  const Token t = next();
  std::string name = t.text;
  // "SALES." becomes "SALES". If a point is left after that, as in "A.B.", the token is refused.
  if (t.cls == VEK_TK_FMT && !name.empty() && name.back() == '.') name.pop_back();
  if (t.cls == VEK_TK_FMT && name.find('.') != std::string::npos) {
    // Steps back over the token just taken, because syntax() reports the token at the current
    // position.
    --bpos;
    return syntax("a table name");
  }
  std::string options;
  if (is_special(0, "(")) {
    next();
    // Counts nested parentheses: inner ones are copied into the options, and the outermost ")"
    // ends the loop before it is added. Tokens are joined by single blanks, so "(keep=a b)"
    // becomes "keep = a b".
    int depth = 1;
    while (depth > 0) {
      // Stopping at the end of the statement keeps a missing ")" from swallowing the statements
      // that follow.
      if (at_end()) return syntax("\")\" to end the table options");
      const Token o = next();
      if (o.cls == VEK_TK_SPECIAL && o.text == "(") ++depth;
      if (o.cls == VEK_TK_SPECIAL && o.text == ")" && --depth == 0) break;
      if (!options.empty()) options += ' ';
      options += o.cls == VEK_TK_QS ? "'" + o.text + "'" : o.raw;
    }
  }
  std::string err;
  VekDataSet *ds = g_ops.open ? g_ops.open(name, options, F.mode, &err) : nullptr;
  if (ds == nullptr) {
    if (err.empty()) err = "the data-set services are not available.";
    msg_at(8, t, err.c_str());
    return fail();
  }
  // Recorded as soon as it is open, so that discard() closes it if a later part of the statement
  // fails.
  p.opened.push_back(ds);
  table_names[ds] = t.raw;
  SlotVal &s = p.slots[F.slot];
  if (s.kind == VEK_SLOT_TABLE && s.table != nullptr) {
    // The option was given twice: the later table counts.
    for (size_t k = 0; k < p.opened.size(); ++k)
      if (p.opened[k] == s.table) {
        // The earlier table must leave p.opened as it is closed, or discard() would close it a
        // second time. close_table() also drops its cached variables and its name for messages.
        close_table(s.table);
        p.opened.erase(p.opened.begin() + static_cast<long>(k));
        break;
      }
  }
  s = SlotVal();
  s.kind = VEK_SLOT_TABLE;
  s.table = ds;
  s.text = name;
  (void)what;
  return true;
}

// Reads one value of form F and leaves it in p.slots, not yet in a record. A false return means an
// error was reported and counted. Slots are cleared before they are filled, so a repeated option
// leaves nothing of its earlier value.
bool Run::form(Pending &p, const VekGrmForm &F, const std::string &what) {
  // Set before the value is read. For a form without a value this flag is the whole effect.
  if (F.flag > 0) p.flags.insert(F.flag);
  switch (F.kind) {
    case VEK_VK_NONE:
      return true;
    case VEK_VK_CONST: {
      SlotVal &s = p.slots[F.slot];
      s = SlotVal();
      s.kind = VEK_SLOT_NUMBER;
      // The constant is kept in the low bound of the form; no token is read for it.
      s.number = F.low;
      return true;
    }
    case VEK_VK_INTEGER:
    case VEK_VK_NUMBER: {
      double v;
      if (!read_number(F, what, F.kind == VEK_VK_INTEGER, &v)) return false;
      if (F.slot > 0) {
        SlotVal &s = p.slots[F.slot];
        s = SlotVal();
        s.kind = VEK_SLOT_NUMBER;
        s.number = v;
      }
      // A second slot takes an optional integer after the number ("ABSFCONV=1e-6 3").
      if (F.slot2 > 0 && numeric_at(0) && !is_special(1, "=")) {
        const Token t = peek();
        const double n = t.value;
        // The upper limit is the largest 32-bit signed integer. "1e-6 0" fails on the value, and
        // "1e-6 -3" on the class, since the token there is the sign.
        if (t.cls != VEK_TK_INT || !(n >= 1 && n <= 2147483647.0)) {
          msg_at(5, t, what.c_str(), "a count of at least 1");
          return fail();
        }
        next();
        SlotVal &s = p.slots[F.slot2];
        s = SlotVal();
        s.kind = VEK_SLOT_NUMBER;
        s.number = n;
      }
      return true;
    }
    case VEK_VK_KEYWORD:
    case VEK_VK_KEYWORDS: {
      int taken = 0;
      // An unknown word ends the list without an error once a keyword was taken, for it may be the
      // next option. A word before "=" ends it too.
      while (peek().cls == VEK_TK_NAME && !is_special(1, "=")) {
        std::string u = upper(peek().text);
        const VekGrmKeyword *hit = nullptr;
        for (int k = 0; k < F.keyword_count && hit == nullptr; ++k)
          if (keyword_matches(g.kws[F.first_keyword + k].text, u)) hit = &g.kws[F.first_keyword + k];
        if (hit == nullptr) break;
        next();
        ++taken;
        if (hit->flag > 0) p.flags.insert(hit->flag);
        // With several keywords the slot keeps the code of the last one, while the flags of all of
        // them add up.
        if (F.slot > 0) {
          SlotVal &s = p.slots[F.slot];
          s = SlotVal();
          s.kind = VEK_SLOT_NUMBER;
          s.number = hit->code;
        }
        if (F.kind == VEK_VK_KEYWORD) break;
      }
      if (taken == 0) {
        const Token t = peek();
        std::string e = expected_of(g, F);
        msg_at(5, t, what.c_str(), e.c_str());
        return fail();
      }
      return true;
    }
    case VEK_VK_PUNCT: {
      const Token t = peek();
      const VekGrmKeyword *hit = nullptr;
      for (int k = 0; k < F.keyword_count && hit == nullptr; ++k)
        if (t.cls == VEK_TK_SPECIAL && t.text == g.kws[F.first_keyword + k].text) hit = &g.kws[F.first_keyword + k];
      if (hit == nullptr) return syntax(expected_of(g, F).c_str());
      next();
      if (hit->flag > 0) p.flags.insert(hit->flag);
      if (F.slot > 0) {
        SlotVal &s = p.slots[F.slot];
        s = SlotVal();
        s.kind = VEK_SLOT_NUMBER;
        s.number = hit->code;
      }
      return true;
    }
    case VEK_VK_TABLE:
      return table(p, F, what);
    case VEK_VK_NAME:
    case VEK_VK_NAME2:
    case VEK_VK_TEXT:
    case VEK_VK_FORMAT: {
      const Token t = next();
      std::string text = t.text;
      if (F.kind == VEK_VK_FORMAT) text = t.raw;
      // A limit in the grammar comes first; without one a quoted text may have 32767 characters
      // and a name 32.
      int maxlen = F.max_length > 0 ? F.max_length : (F.kind == VEK_VK_TEXT ? 32767 : kMaxName);
      if (F.kind == VEK_VK_NAME2) {
        int parts[2];
        int levels = 0;
        VekNamePart np[4];
        parts[0] = host_znamdiv(text.c_str(), static_cast<int>(text.size()), 0, np, &levels);
        if (parts[0] != 0 || levels > 2) {
          msg_at(5, t, what.c_str(), "a name of one or two levels");
          return fail();
        }
        // Two names of 32 characters and the point between them make 65. This replaces any limit
        // the form gives.
        maxlen = 2 * kMaxName + 1;
      }
      if (static_cast<int>(text.size()) > maxlen) {
        msg_at(10, t, maxlen);
        return fail();
      }
      SlotVal &s = p.slots[F.slot];
      s = SlotVal();
      // A format is stored as a name too; only quoted text gets the text kind.
      s.kind = F.kind == VEK_VK_TEXT ? VEK_SLOT_TEXT : VEK_SLOT_NAME;
      s.text = text;
      return true;
    }
    case VEK_VK_FILE: {
      const Token t = next();
      SlotVal &s = p.slots[F.slot];
      s = SlotVal();
      s.text = t.text;
      // Quotes decide the meaning: a quoted value is a path and must not be empty, a bare word is
      // a file reference of at most 8 characters. The form field tells the reader of the slot
      // which one it holds.
      if (t.cls == VEK_TK_QS) {
        if (t.text.empty()) {
          msg_at(5, t, what.c_str(), "a path");
          return fail();
        }
        s.kind = VEK_SLOT_TEXT;
        s.form = VEK_FORM_PATH;
      } else {
        if (t.text.size() > 8) {
          msg_at(10, t, 8);
          return fail();
        }
        s.kind = VEK_SLOT_NAME;
        s.form = VEK_FORM_FILEREF;
      }
      return true;
    }
    case VEK_VK_CATALOG: {
      const Token t = next();
      SlotVal &s = p.slots[F.slot];
      s = SlotVal();
      s.kind = VEK_SLOT_CATNAME;
      int levels = 0;
      if (host_znamdiv(t.text.c_str(), static_cast<int>(t.text.size()), 0, s.cat.part, &levels) != 0) {
        msg_at(5, t, what.c_str(), "a catalog entry name of at most four levels");
        return fail();
      }
      s.levels = levels;
      // Parts 0 to 3 hold the levels of the name, parts 4 and 5 the READ and PROTECT passwords.
      // These are filled with blanks first, so a shorter password is followed by blanks; their
      // length stays 0 when none is given.
      for (int k = 4; k < 6; ++k) std::memset(s.cat.part[k].text, ' ', 32);
      if (is_special(0, "(")) {
        next();
        while (!is_special(0, ")")) {
          int part = is_word(0, "READ") ? 4 : is_word(0, "PROTECT") ? 5 : 0;
          // This also ends the loop when the statement stops before the ")". The "=" and the
          // commas between passwords are optional.
          if (part == 0) return syntax("READ=, PROTECT= or \")\"");
          next();
          if (is_special(0, "=")) next();
          const Token v = peek();
          if (v.cls != VEK_TK_NAME && v.cls != VEK_TK_QS) return syntax("a password");
          // Must be set right before next(), which writes the trace line and then clears the mark.
          // The message below shows asterisks for the same reason.
          mask_next = true;
          next();
          if (v.text.empty() || v.text.size() > 32) {
            msg(5, 8, "********", v.line, v.column, what.c_str(), "a password of 1 to 32 characters");
            return fail();
          }
          s.cat.part[part].length = static_cast<uint16_t>(v.text.size());
          std::memcpy(s.cat.part[part].text, v.text.data(), v.text.size());
          if (is_special(0, ",")) next();
        }
        next();
      }
      return true;
    }
    case VEK_VK_VARLIST:
    case VEK_VK_VAR:
    case VEK_VK_NODELIST: {
      // Variables by their numbers or nodes by their identifiers: a list of integers either way.
      std::vector<int32_t> list;
      const bool read = F.kind == VEK_VK_NODELIST ? nodelist(what, &list)
                                                  : varlist(p, F, what, F.kind == VEK_VK_VAR ? 1 : 0, &list);
      // The slot is touched only after the whole list was read, so a failed list leaves an earlier
      // value in place.
      if (!read) return false;
      SlotVal &s = p.slots[F.slot];
      s = SlotVal();
      s.kind = VEK_SLOT_INTLIST;
      s.ints = std::move(list);
      return true;
    }
    case VEK_VK_NUMLIST: {
      std::vector<double> list;
      // Commas are skipped once a number was read: "1, 2 3" gives 1, 2 and 3. A comma in first
      // place ends the loop instead.
      while (numeric_at(0) || (is_special(0, ",") && !list.empty())) {
        if (is_special(0, ",")) {
          next();
          continue;
        }
        double v;
        if (!read_number(F, what, false, &v)) return false;
        list.push_back(v);
        if (static_cast<int64_t>(list.size()) > kMaxListElements) return syntax("a shorter list");
      }
      SlotVal &s = p.slots[F.slot];
      s = SlotVal();
      s.kind = VEK_SLOT_NUMLIST;
      s.nums = std::move(list);
      return true;
    }
    case VEK_VK_RULEVALUES: {
      // items and classes get one entry for each element, numbers only for the numeric ones. From
      // "1.5, 'A' -2" come the items 1.5, comma, A and -2, the classes number, comma, text,
      // number, and the numbers 1.5 and -2.
      SlotVal numbers, items, classes;
      numbers.kind = VEK_SLOT_NUMLIST;
      items.kind = VEK_SLOT_NAMELIST;
      classes.kind = VEK_SLOT_INTLIST;
      while (numeric_at(0) || peek().cls == VEK_TK_QS || is_special(0, ",")) {
        if (is_special(0, ",")) {
          next();
          items.names.push_back(",");
          classes.ints.push_back(VEK_RV_COMMA);
        } else if (peek().cls == VEK_TK_QS) {
          const Token t = next();
          if (t.text.size() > 255) {
            msg_at(10, t, 255);
            return fail();
          }
          items.names.push_back(t.text);
          classes.ints.push_back(VEK_RV_TEXT);
        } else {
          // The item's text as written, a sign included.
          const bool sign = is_special(0, "-") || is_special(0, "+");
          // Copied before read_number() takes the tokens, a sign and its number being two of them.
          const std::string text = sign ? peek().raw + peek(1).raw : peek().raw;
          double v;
          // A copy of the form without its range, so read_number() accepts a value of any size.
          VekGrmForm open = F;
          open.range = VEK_RANGE_NONE;
          if (!read_number(open, what, false, &v)) return false;
          numbers.nums.push_back(v);
          items.names.push_back(text);
          classes.ints.push_back(VEK_RV_NUMBER);
        }
        if (static_cast<int64_t>(classes.ints.size()) > kMaxListElements) return syntax("a shorter list");
      }
      p.slots[F.slot] = std::move(numbers);
      if (F.slot2 > 0) p.slots[F.slot2] = std::move(items);
      if (F.slot3 > 0) p.slots[F.slot3] = std::move(classes);
      return true;
    }
    case VEK_VK_COST: {
      // entries keeps the order as written: -1 stands for the next name, any other value is a
      // position in numbers. "a b 2 c 5" gives entries -1, -1, 0, -1, 1 with names a, b, c and
      // numbers 2, 5.
      SlotVal entries, names, numbers;
      entries.kind = VEK_SLOT_INTLIST;
      names.kind = VEK_SLOT_NAMELIST;
      numbers.kind = VEK_SLOT_NUMLIST;
      while (true) {
        const Token t = peek();
        if ((t.cls == VEK_TK_NAME && !is_special(1, "=")) || t.cls == VEK_TK_NLIT) {
          next();
          if (t.text.size() > static_cast<size_t>(kMaxName)) {
            msg_at(10, t, kMaxName);
            return fail();
          }
          entries.ints.push_back(-1);
          names.names.push_back(t.text);
        } else if (numeric_at(0)) {
          double v;
          VekGrmForm open = F;
          open.range = VEK_RANGE_NONE;
          if (!read_number(open, what, false, &v)) return false;
          // The size before the number is added is the position it will have.
          entries.ints.push_back(static_cast<int32_t>(numbers.nums.size()));
          numbers.nums.push_back(v);
        } else {
          break;
        }
        if (static_cast<int64_t>(entries.ints.size()) > kMaxListElements) return syntax("a shorter list");
      }
      if (entries.ints.empty()) return syntax("variable names or numbers");
      p.slots[F.slot] = std::move(entries);
      if (F.slot2 > 0) p.slots[F.slot2] = std::move(names);
      if (F.slot3 > 0) p.slots[F.slot3] = std::move(numbers);
      return true;
    }
    case VEK_VK_PAIRS: {
      // The two lists run in step: 'yes'=0.3 no=0.7 gives the levels yes and no and, at the same
      // positions, 0.3 and 0.7.
      SlotVal levels, probs;
      levels.kind = VEK_SLOT_NAMELIST;
      probs.kind = VEK_SLOT_NUMLIST;
      while (is_special(1, "=") && (peek().cls == VEK_TK_NAME || peek().cls == VEK_TK_QS || peek().cls == VEK_TK_NLIT ||
                                    numeric_cls(peek().cls))) {
        const Token t = next();
        std::string level = t.cls == VEK_TK_NAME || t.cls == VEK_TK_QS || t.cls == VEK_TK_NLIT ? t.text : t.raw;
        if (level.size() > 255) {
          msg_at(10, t, 255);
          return fail();
        }
        next();  // "="
        double v;
        // The range of the form applies to the value after "=", not to the level.
        if (!read_number(F, what, false, &v)) return false;
        levels.names.push_back(level);
        probs.nums.push_back(v);
        if (static_cast<int64_t>(levels.names.size()) > kMaxListElements) return syntax("a shorter list");
      }
      if (levels.names.empty()) return syntax("level = probability pairs");
      p.slots[F.slot] = std::move(levels);
      if (F.slot2 > 0) p.slots[F.slot2] = std::move(probs);
      return true;
    }
    case VEK_VK_EFFECTS: {
      std::vector<std::string> list;
      if (!effects(p, F, &list)) return false;
      for (auto &e : list)
        if (e.size() > 255) {
          // The effects come back as plain text without positions, so the message gives the place
          // of the token after the list.
          const Token t = peek();
          msg(10, static_cast<int>(e.size()), e.c_str(), t.line, t.column, 255);
          return fail();
        }
      SlotVal &s = p.slots[F.slot];
      s = SlotVal();
      s.kind = VEK_SLOT_EFFECTS;
      s.names = std::move(list);
      return true;
    }
    case VEK_VK_NAMES: {
      // Takes the "(" that accepts() looked for. "()" gives an empty list, and a comma before the
      // first entry is refused as not being a name.
      next();
      std::vector<std::string> list;
      while (!is_special(0, ")")) {
        if (is_special(0, ",") && !list.empty()) {
          next();
          continue;
        }
        // "[", "]" and "*" group and pair the names of a list (IMPORTANCE's VAR=); the statement
        // that reads the list judges them.
        if (is_special(0, "[") || is_special(0, "]") || is_special(0, "*")) {
          // Marks go into the same list as the names, in order: "(a*b c)" gives a, *, b, c.
          list.push_back(peek().text);
          next();
          continue;
        }
        const Token t = peek();
        if (t.cls != VEK_TK_NAME && t.cls != VEK_TK_NLIT) return syntax("a name or \")\"");
        next();
        if (t.text.size() > static_cast<size_t>(kMaxName)) {
          msg_at(10, t, kMaxName);
          return fail();
        }
        list.push_back(t.text);
        if (static_cast<int64_t>(list.size()) > kMaxListElements) return syntax("a shorter list");
      }
      next();
      SlotVal &s = p.slots[F.slot];
      s = SlotVal();
      s.kind = VEK_SLOT_NAMELIST;
      s.names = std::move(list);
      return true;
    }
    default:
      return syntax("a value");
  }
}

}  // namespace vekhost::stmt_parse
