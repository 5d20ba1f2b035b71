// The operator's keyboard: is a key waiting, read it without echo. The real
// one is standard input; a terminal there is switched to a no-echo mode for
// the run and restored on every way out.
#pragma once

#include <termios.h>
#include <cstddef>
#include <cstdint>

namespace bbs {

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  /// True when a key can be read at once. Never blocks.
  virtual bool key_waiting() = 0;
  /// Reads a waiting key without echo (0 when none is waiting).
  virtual uint8_t read_key() = 0;
  /// A descriptor that becomes readable when a key may be waiting, or -1
  /// once no key can ever come (end of input).
  virtual int poll_fd() const = 0;
  /// From now on every byte written to the operator's terminal reaches the
  /// screen unchanged (an LF is not made CR LF). Nothing to do where there
  /// is no terminal.
  virtual void pass_output_unchanged() {}
};

/// Standard input as the keyboard. When it is a terminal, the terminal is
/// put in a non-canonical no-echo mode until destruction; kRaw also turns
/// off signal keys, flow control and CR translation, so that every key,
/// CTRL-C included, reaches the caller. Output processing stays on until
/// pass_output_unchanged(), so that the program's own lines written before
/// it still end as console lines do. When it is not a terminal, each byte
/// readable on it is one key, and after its end no key ever comes.
class TerminalKeyboard : public Keyboard {
 public:
  enum class Mode { kNoEcho, kRaw };
  explicit TerminalKeyboard(Mode mode, int fd = 0);
  ~TerminalKeyboard() override;
  TerminalKeyboard(const TerminalKeyboard&) = delete;
  TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;

  bool key_waiting() override;
  uint8_t read_key() override;
  int poll_fd() const override { return ended_ ? -1 : fd_; }
  void pass_output_unchanged() override;
  bool is_terminal() const { return terminal_; }

 private:
  int fd_;
  bool terminal_ = false;
  bool ended_ = false;
  unsigned char buf_[256];
  size_t len_ = 0, pos_ = 0;
};

}  // namespace bbs
