// How the checker shows what it found: lines for a person, JSON for
// scripts and monitoring.
#pragma once

#include <string>

#include "check.h"

namespace bbs::check {

/// One line per finding ("file: record N: field: text", CFG.BBS findings as
/// "file:line: field: text"), then the summary and a closing count.
std::string render_text(const Report& rep);

/// The same report as one JSON object.
std::string render_json(const Report& rep);

/// The JSON object of a check that could not be made: `code` for scripts
/// ("usage", "cfg-unreadable", "store-in-use", "unreadable"), the message
/// that standard error carries, and the exit code.
std::string render_json_error(const std::string& cfg_name, const std::string& code,
                              const std::string& message, int exit_code);

/// A JSON string literal; bytes outside printable ASCII become \u00XX.
std::string json_string(const std::string& s);

}  // namespace bbs::check
