// Fixed-width text fields: filling, cleaning, copying words in and out, the
// wildcard comparison of kill rules, and small number readers. Every routine
// touches exactly the bytes it names; callers pass areas large enough.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bbs {

/// "a", "a and b", "a, b and c": names for a message.
std::string spoken_list(const std::vector<std::string>& items);

/// A word that a POSIX shell takes back as `word` itself: as it stands when
/// it holds only characters no shell treats specially, else in single
/// quotes (a quote inside as '\''). It may still start with "-": the
/// command puts "--" before it.
std::string shell_word(const std::string& word);

void zero_fill(char* field, uint8_t n);
void space_fill(char* field, uint8_t n);
/// Turns a NUL-padded field into a space-padded one.
void nul_to_space(char* field, uint8_t n);
/// Clears the first NUL and everything after it within the field.
void clear_after_nul(char* field, uint8_t n);
void copy_bytes(char* dst, const char* src, uint8_t n);
/// Copies the first word of src (ended by a space or NUL) into n bytes,
/// padded with spaces; no terminator.
void put_word_sp(char* dst, const char* src, uint8_t n);
/// As put_word_sp, padded with NULs.
void put_word_nul(char* dst, const char* src, uint8_t n);
/// As put_word_nul, then one more NUL at dst[n].
void put_word_term(char* dst, const char* src, uint8_t n);
/// put_word_term at the terminator of the text in dst.
void append_word(char* dst, const char* src, uint8_t n);
/// 0 when the pattern ('*' rest, '?' any, space/NUL end) matches, else 0xFF.
uint8_t wild_match(const char* pattern, const char* text, uint8_t n);
/// Index of the first space or '.' among n bytes, or n.
uint8_t name_span(const char* field, uint8_t n);
/// Characters before the first space or NUL, at most n.
uint8_t word_len(const char* text, uint8_t n);
/// Value of two leading decimal digits, or 0xFF.
uint8_t two_digits(const char* text);

}  // namespace bbs
