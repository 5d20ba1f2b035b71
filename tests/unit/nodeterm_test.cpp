/*
 * Runs the whole of nodeterm inside the test process and checks what it shows, what it sends and
 * which driver functions it calls, in which order. The tests that use Term set up its fake driver
 * and keyboard first, then call run, then look at the captured streams and the driver's record of
 * calls. Once the presence check has passed, only the quit key ends the program, so it is either
 * queued before the run or pushed from the driver's wait hook.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "fake_driver.h"
#include "nodeterm/cli.h"
#include "testutil.h"

namespace bbs {
namespace {

constexpr uint8_t kQuit = 0x1D;  // CTRL-]
// Expected for any codeset that is not a spelling of UTF-8. The bytes are escaped so that the
// encoding of this source does not matter.
const std::string kHint = "CTRL-]\x82\xC5\x8F\x49\x97\xB9\n";

/// One run of nodeterm against the fake driver, with captured streams.
struct Term {
  FakeDriver drv;
  FakeKeyboard kbd;
  std::string out, err;

  // The list is taken by value: the program name goes in front of it, and the caller's table stays
  // as it was.
  int run(std::vector<const char*> args = {}) {
    char *ob = nullptr, *eb = nullptr;
    size_t ol = 0, el = 0;
    Console con{open_memstream(&ob, &ol), open_memstream(&eb, &el)};
    args.insert(args.begin(), "nodeterm");
    int code = nodeterm_main(static_cast<int>(args.size()), args.data(), con, drv, kbd);
    // open_memstream settles the buffer and its length only at a flush or close, so both streams
    // are closed before anything is copied. Copying by length keeps zero bytes, and the buffers
    // are the caller's to free.
    std::fclose(con.out);
    std::fclose(con.err);
    out.assign(ob, ol);
    err.assign(eb, el);
    std::free(ob);
    std::free(eb);
    return code;
  }
};

// The character code counts, not the digit: "5" is 0x35, whose low two bits give port 1, and "A"
// is 0x41, port 1 too. An empty argument has only its terminator to offer, hence port 0, and a
// second argument changes nothing.
TEST(Nodeterm, PortComesFromTheLowTwoBitsOfTheFirstCharacter) {
  struct Case {
    std::vector<const char*> args;
    uint16_t port;
  } cases[] = {{.args = {}, .port = 0},    {.args = {"0"}, .port = 0},
               {.args = {"3"}, .port = 3}, {.args = {"5"}, .port = 1},
               {.args = {"7"}, .port = 3}, {.args = {"A"}, .port = 1},
               {.args = {""}, .port = 0},  {.args = {"2", "extra"}, .port = 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    Term t;
    t.kbd.push(kQuit);
    EXPECT_EQ(t.run(c.args), 0);
    for (const auto& call : t.drv.calls()) EXPECT_EQ(call.dx, c.port);
    // Check, port on, status: the opening calls only. The waiting quit key ends the run before a
    // first pass can send or receive.
    EXPECT_EQ(t.drv.functions(), (std::vector<uint8_t>{4, 6, 3}));
    EXPECT_EQ(t.err, kHint);
    EXPECT_EQ(t.out, "");
  }
}

TEST(Nodeterm, ExitHintFollowsTheCodeset) {
  const std::string utf8 = "CTRL-]\xE3\x81\xA7\xE7\xB5\x82\xE4\xBA\x86\n";
  struct Case {
    const char* codeset;
    const std::string& hint;
  } cases[] = {
      {.codeset = "UTF-8", .hint = utf8},
      {.codeset = "utf-8", .hint = utf8},
      {.codeset = "UTF8", .hint = utf8},
      {.codeset = "ANSI_X3.4-1968", .hint = kHint},
      {.codeset = "SHIFT_JIS", .hint = kHint},
      {.codeset = "ISO-8859-1", .hint = kHint},
      {.codeset = "", .hint = kHint},
      {.codeset = nullptr, .hint = kHint},
  };
  // Upper or lower case and a missing hyphen make no difference to UTF-8; all the other rows, null
  // among them, get the default hint.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codeset ? c.codeset : "(null)");
    EXPECT_EQ(exit_hint(c.codeset), c.hint);
  }
}

TEST(Nodeterm, ExitHintInAUtf8Locale) {
  const std::string name = test::utf8_locale();
  if (name.empty()) GTEST_SKIP() << "no UTF-8 locale is installed (locale -a)";
  ASSERT_NE(std::setlocale(LC_CTYPE, name.c_str()), nullptr);
  Term t;
  t.kbd.push(kQuit);
  const int code = t.run();
  // The locale belongs to the whole process, so it is put back before the checks and later tests
  // run in "C" again.
  std::setlocale(LC_CTYPE, "C");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(t.err, exit_hint("UTF-8"));
  EXPECT_NE(t.err, kHint);
}

// No quit key is queued, since a failed check ends the run with code 1. The answer 0x55AA is the
// signature 0xAA55 with its bytes swapped, and modem bits 0x90 lack the DSR bit 0x20. The error
// number goes to out, while err gets a line only if the driver knows a reason.
TEST(Nodeterm, PresenceCheckFailures) {
  struct Case {
    const char* name;
    uint16_t check_answer;
    uint8_t modem_bits;
    std::string reason;  // what the driver tells
    std::string out, err;
    std::vector<uint8_t> functions;
  } cases[] = {
      {.name = "no signature",
       .check_answer = 0x55AA,
       .modem_bits = 0x30,
       .reason = "",
       .out = "error 1",
       .err = "",
       .functions = {4}},
      {.name = "no signature, reason known",
       .check_answer = 0x55AA,
       .modem_bits = 0x30,
       .reason = "No such file or directory",
       .out = "error 1",
       .err = "nodeterm: /dev/fake: No such file or directory\n",
       .functions = {4}},
      {.name = "DSR missing",
       .check_answer = 0xAA55,
       .modem_bits = 0x90,
       .reason = "",
       .out = "error 2",
       .err = "",
       .functions = {4, 6, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Term t;
    t.drv.port(0).check_answer = c.check_answer;
    t.drv.port(0).modem_bits = c.modem_bits;
    t.drv.port(0).absent_reason = c.reason;
    EXPECT_EQ(t.run(), 1);
    EXPECT_EQ(t.out, c.out);
    EXPECT_EQ(t.err, c.err);
    EXPECT_EQ(t.drv.functions(), c.functions);
  }
}

TEST(Nodeterm, KeysGoOutAtOnceAndReceivedBytesAreShownUnchanged) {
  Term t;
  t.kbd.push_text("ab\r\n");
  t.drv.port(0).feed(std::string("x\0y\r\n\xFF", 6));
  // Queued behind the text, the quit key would come after four passes, with only four of the six
  // bytes received.
  t.drv.on_wait = [&t](FakeDriver&, uint16_t) { t.kbd.push(kQuit); };
  EXPECT_EQ(t.run(), 0);
  EXPECT_EQ(t.drv.port(0).sent, "ab\r\n");
  EXPECT_EQ(t.out, "xy\r\n\xFF");  // the zero byte is never shown
  // Per pass: key sent, one status word, one byte received.
  std::vector<uint8_t> fns = t.drv.functions();
  // Three opening calls and two passes of three; how many calls follow is left open.
  fns.resize(9);
  EXPECT_EQ(fns, (std::vector<uint8_t>{4, 6, 3, 1, 3, 2, 1, 3, 2}));
}

TEST(Nodeterm, BellRingsOnceInTheFirstPassWithCarrier) {
  Term t;
  // DSR checked, then per pass: no carrier, carrier, none, carrier again.
  t.drv.port(0).status_script = {0x6030, 0x6030, 0x60B0, 0x6030, 0x60B0};
  t.drv.on_wait = [&t](FakeDriver& d, uint16_t) {
    // Quitting only when the script is used up makes sure the second rise of the carrier has been
    // seen.
    if (d.port(0).status_script.empty()) t.kbd.push(kQuit);
  };
  EXPECT_EQ(t.run(), 0);
  EXPECT_EQ(t.out, "\a\a\a");
}

TEST(Nodeterm, BellComesBeforeTheByteOfTheSamePass) {
  Term t;
  // 0x61B0 reports carrier and a waiting byte (0x0100) in the same word, which puts the bell and
  // the byte in one pass.
  t.drv.port(0).status_script = {0x6030, 0x61B0};
  t.drv.port(0).feed("z");
  t.drv.on_wait = [&t](FakeDriver&, uint16_t) { t.kbd.push(kQuit); };
  EXPECT_EQ(t.run(), 0);
  EXPECT_EQ(t.out, "\a\a\az");
}

// The zero is neither sent nor taken as a prefix that swallows the byte behind it.
TEST(Nodeterm, ZeroKeyIsNoKeyAndTheNextByteIsSent) {
  Term t;
  t.kbd.push(0);
  t.kbd.push(0x3B);  // the scan code of F1
  t.kbd.push(kQuit);
  EXPECT_EQ(t.run(), 0);
  EXPECT_EQ(t.drv.port(0).sent, "\x3B");
}

TEST(Nodeterm, QuitKeyEndsAtOnceWithDataWaiting) {
  Term t;
  t.drv.port(0).feed("abc");
  t.kbd.push('k');
  t.kbd.push(kQuit);
  EXPECT_EQ(t.run(), 0);
  EXPECT_EQ(t.out, "a");  // one pass ran; the rest stays with the driver
  EXPECT_EQ(t.drv.port(0).sent, "k");
  EXPECT_EQ(t.drv.port(0).rx.size(), 2u);
  EXPECT_EQ(t.drv.calls().back().ah, 2);  // no driver call on the way out
}

}  // namespace
}  // namespace bbs
