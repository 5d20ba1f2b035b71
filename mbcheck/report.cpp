// Text and JSON forms of a check report.
#include "report.h"

#include <cstdio>

namespace bbs::check {
namespace {

// Shortens the many joins below; 32-bit and size_t counts widen to uint64_t without loss.
std::string n(uint64_t v) { return std::to_string(v); }

// Findings about a text file are placed by line, the others by record;
// place 0 is the whole file.
bool by_line(const Finding& f) {
  return f.place != 0 && (f.kind == "cfg" || f.kind == "gm");
}

// Builds the prefix from place, value and field, leaving out what is zero or empty. With file
// CFG.BBS, kind cfg, place 7 and value 5 it gives "CFG.BBS:7: value 5 (field): text"; a dir
// finding at place 3 without a field gives "file: record 3: text".
std::string finding_line(const Finding& f) {
  std::string out = f.file;
  if (by_line(f)) {
    out += ':';
    out += n(f.place);
    out += ": ";
  } else if (f.place == 0) {
    out += ": ";
  } else {
    out += ": record ";
    out += n(f.place);
    out += ": ";
  }
  // CFG.BBS values go by their number, as the manual and the example
  // count them (comment lines left out), beside the file's line.
  if (f.value != 0) {
    out += "value ";
    out += n(f.value);
    out += " (";
    out += f.field;
    out += "): ";
  } else if (!f.field.empty()) {
    out += f.field;
    out += ": ";
  }
  // The line end is added here, so the text of a finding comes without one.
  return out + f.text + "\n";
}

// Strings taken from the dir record and the gm rule pass through printable, as they hold whatever
// bytes the files do.
std::string mark_text(const KillMark& m) {
  std::string out = "  record " + n(m.record) + ": message " + n(m.number);
  out += ": type " + printable(std::string(1, m.type));
  out += ", from " + printable(m.from) + ", to " + printable(m.to) + ", ";
  out += format_datetime(m.date, m.time);
  out += ", subject \"" + printable(m.subject) + "\"\n";
  out += "    gm line " + n(m.rule_line) + ": \"" + printable(m.rule) + "\"\n";
  return out;
}

std::string mark_json(const KillMark& m) {
  std::string out = "{\"record\": " + n(m.record) + ", \"number\": " + n(m.number);
  out += ", \"type\": " + json_string(std::string(1, m.type));
  out += ", \"from\": " + json_string(m.from) + ", \"to\": " + json_string(m.to);
  out += ", \"date\": " + json_string(format_datetime(m.date, m.time));
  out += ", \"subject\": " + json_string(m.subject);
  out +=
      ", \"rule_line\": " + n(m.rule_line) + ", \"rule\": " + json_string(m.rule) + "}";
  return out;
}

std::string preview_text(const KillPreview& p) {
  std::string out = "kill preview (" + p.gm_name + "):\n";
  // Without a rule table, preview() leaves the warnings and marks empty, so stopping here loses
  // nothing and avoids a misleading count of 0 messages.
  if (!p.available) return out + "  no gm file; mode K would stop with an I/O error\n";
  for (const KillRuleWarning& w : p.ignored)
    out += "  " + p.gm_name + ":" + n(w.line) + ": " + w.text + "\n";
  for (const KillMark& m : p.marks) out += mark_text(m);
  const size_t count = p.marks.size();
  return out + "  " + n(count) + (count == 1 ? " message" : " messages") +
         " would be marked K\n";
}

// Returns a fragment, not a whole object: it opens with a comma because render_json puts it after
// members already written. Unlike the text form it keeps both arrays when no gm table was loaded,
// so a script finds the same keys either way.
std::string preview_json(const KillPreview& p) {
  std::string out = ",\n  \"kill_preview\": {\"gm\": " + json_string(p.gm_name) +
                    ", \"available\": " + (p.available ? "true" : "false");
  out += ", \"ignored\": [";
  for (size_t i = 0; i < p.ignored.size(); ++i) {
    out += i ? ", " : "";
    out += "{\"line\": " + n(p.ignored[i].line) +
           ", \"message\": " + json_string(p.ignored[i].text) + "}";
  }
  out += "],\n    \"marks\": [";
  for (size_t i = 0; i < p.marks.size(); ++i) {
    out += i ? ",\n      " : "\n      ";
    out += mark_json(p.marks[i]);
  }
  // An empty list closes on the same line as "[]"; otherwise the bracket goes on a line of its
  // own.
  out += p.marks.empty() ? "]}" : "\n    ]}";
  return out;
}

}  // namespace

std::string json_string(const std::string& s) {
  std::string out = "\"";
  // The bytes must be unsigned: where char is signed, 0x84 would be negative and print as FFFFFF84
  // instead of 0084.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      // Backslash, u, four digits and the closing NUL take 7 bytes.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04X", c);
      out += hex;
    }
  }
  return out + "\"";
}

std::string render_text(const Report& rep) {
  std::string out;
  for (const Finding& f : rep.findings) out += finding_line(f);
  if (rep.has_summary) {
    const Summary& s = rep.summary;
    out += "summary:\n";
    out += "  messages: " + n(s.live) + " live, " + n(s.killed) + " killed, " +
           n(s.removed) + " removed (" + n(s.dir_records) + " dir records)\n";
    out += "  mb text: " + n(s.text_in_use) + " bytes in use, " + n(s.reclaimable) +
           " reclaimable by mode 1 (" + n(s.mb_bytes) + " bytes in the file)\n";
    out += "  mode 2 today: " + n(s.archive) + " records to archive, " +
           n(s.drop_from_dir2) + " of " + n(s.dir2_records) +
           " dir2 records to drop (cut-off " +
           format_datetime(s.cutoff_date, s.cutoff_time) + ")\n";
    out += "  white pages: " + n(s.wp_live) + " live, " + n(s.wp_deleted) + " deleted\n";
  }
  if (rep.has_preview) out += preview_text(rep.preview);
  const size_t count = rep.problems();
  // Cannot go below zero, since problems() counts a subset of the same findings.
  const size_t notes = rep.findings.size() - count;
  if (count == 0)
    out += "no problems found";
  else
    out += n(count) + (count == 1 ? " problem" : " problems") + " found";
  // Notes do not make a store unsound: three findings with one note end in "2 problems found (1
  // note)", a lone note in "no problems found (1 note)".
  if (notes != 0) out += " (" + n(notes) + (notes == 1 ? " note" : " notes") + ")";
  return out + "\n";
}

std::string render_json_error(const std::string& cfg_name, const std::string& code,
                              const std::string& message, int exit_code) {
  // Shares "cfg" and "sound" with render_json, so a script can test "sound" first in both forms.
  // The exit code is cast to unsigned and must not be negative.
  return "{\n  \"cfg\": " + json_string(cfg_name) + ",\n  \"sound\": false,\n" +
         "  \"error\": {\"code\": " + json_string(code) +
         ", \"message\": " + json_string(message) +
         ", \"exit\": " + n(static_cast<uint64_t>(exit_code)) + "}\n}\n";
}

// Findings are always written, even as an empty array; summary and preview each bring their own
// leading comma, so the object stays valid when either is left out.
std::string render_json(const Report& rep) {
  std::string out = "{\n  \"cfg\": " + json_string(rep.cfg_name) + ",\n";
  out += "  \"sound\": " + std::string(rep.problems() == 0 ? "true" : "false") + ",\n";
  out += "  \"findings\": [";
  for (size_t i = 0; i < rep.findings.size(); ++i) {
    const Finding& f = rep.findings[i];
    out += i ? ",\n    {" : "\n    {";
    out += "\"file\": " + json_string(f.file) + ", \"kind\": " + json_string(f.kind);
    // The key tells how to read the number: "line" for cfg and gm, "record" for the rest. A
    // finding about a whole file has neither.
    if (by_line(f) || f.place != 0)
      out += (by_line(f) ? ", \"line\": " : ", \"record\": ") + n(f.place);
    // Left out when zero, while "field" below is written even when empty.
    if (f.value != 0) out += ", \"value\": " + n(f.value);
    out += ", \"field\": " + json_string(f.field) + ", \"code\": " + json_string(f.code);
    out += ", \"severity\": " + json_string(f.problem ? "problem" : "note");
    out += ", \"message\": " + json_string(f.text) + "}";
  }
  out += rep.findings.empty() ? "]" : "\n  ]";
  if (rep.has_summary) {
    const Summary& s = rep.summary;
    out += ",\n  \"summary\": {\n";
    out += "    \"messages\": {\"live\": " + n(s.live) + ", \"killed\": " + n(s.killed) +
           ", \"removed\": " + n(s.removed) + ", \"dir_records\": " + n(s.dir_records) +
           "},\n";
    out += "    \"text\": {\"mb_bytes\": " + n(s.mb_bytes) +
           ", \"in_use\": " + n(s.text_in_use) +
           ", \"reclaimable_mode_1\": " + n(s.reclaimable) + "},\n";
    out += "    \"mode_2\": {\"cutoff\": " +
           json_string(format_datetime(s.cutoff_date, s.cutoff_time)) +
           ", \"archive\": " + n(s.archive) +
           ", \"drop_from_dir2\": " + n(s.drop_from_dir2) +
           ", \"dir2_records\": " + n(s.dir2_records) + "},\n";
    out += "    \"white_pages\": {\"live\": " + n(s.wp_live) +
           ", \"deleted\": " + n(s.wp_deleted) + ", \"records\": " + n(s.wp_records) +
           "}\n";
    // No line end here: either the preview's comma or the closing brace follows and brings its
    // own.
    out += "  }";
  }
  if (rep.has_preview) out += preview_json(rep.preview);
  out += "\n}\n";
  return out;
}

}  // namespace bbs::check
