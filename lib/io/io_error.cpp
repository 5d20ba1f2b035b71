// The I/O error report: the one table of operation and file-kind letters
// and words.
#include "io_error.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>

namespace bbs {
namespace {

// The letter goes into io_code and the word into io_error_report; case matters in the letters,
// since 'm' is mb and 'M' is msg.
struct Name {
  char letter;
  const char* word;
};

// Indexed by IoOp.
constexpr Name kOps[] = {
    {'o', "open"},  {'c', "close"}, {'r', "read"},
    {'w', "write"}, {'s', "seek"},  {'n', "rename"},
};

// Indexed by FileKind.
constexpr Name kKinds[] = {
    {'t', "temp"}, {'j', "jnl"},    {'m', "mb"},  {'d', "dir"}, {'w', "wp"},
    {'b', "bid"},  {'o', "oldbid"}, {'C', "cfg"}, {'M', "msg"}, {'I', "info"},
    {'H', "help"}, {'F', "fwd"},    {'G', "gm"},
};

// Catches a missing or surplus row only, not a swapped one: rows must follow the enum's order, and
// kRename must stay its last value.
static_assert(std::size(kOps) == static_cast<size_t>(IoOp::kRename) + 1);
static_assert(std::size(kKinds) == static_cast<size_t>(FileKind::kGm) + 1);

const Name& name_of(IoOp op) { return kOps[static_cast<size_t>(op)]; }
const Name& name_of(FileKind kind) { return kKinds[static_cast<size_t>(kind)]; }

}  // namespace

std::string io_error_report(const IoError& e) {
  return std::string("\aFile I/O error:  mode: ") + name_of(e.op).word +
         " file: " + name_of(e.kind).word + "\nAbort end. ";
}

// The braces build a string of two characters, operation first: the rename and temp rows give
// "nt".
std::string io_code(const IoError& e) {
  return {name_of(e.op).letter, name_of(e.kind).letter};
}

int not_regular_error(unsigned mode) { return S_ISDIR(mode) ? EISDIR : kNotRegularFile; }

// The program's own codes are worded here before strerror gets the rest, which must be real errno
// values.
std::string io_reason(int errnum) {
  switch (errnum) {
    case kNotRegularFile: return "not a regular file";
    case kFileShrank: return "the file shrank while it was read";
    default: return std::strerror(errnum);
  }
}

}  // namespace bbs
