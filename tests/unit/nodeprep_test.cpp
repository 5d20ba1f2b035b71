/*
 * Runs the TNC initializer in process, with a fake serial driver, a fake keyboard and in-memory
 * output streams in place of the real ones. A test sets up the driver's hooks first, because the
 * run is over when the call returns: on_send reacts to a byte going out, and on_wait stands for
 * time passing, so it may feed an answer, press a key or move the clock. Control then goes through
 * a commands file in a scratch folder into nodeprep_main, and the test compares the exit code, the
 * bytes sent, the driver calls and the text of both streams. The parsers for the wait limit and
 * the speed are also called directly.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fake_driver.h"
#include "nodeprep/cli.h"
#include "nodeprep/initializer.h"
#include "testutil.h"

namespace bbs {
namespace {

constexpr uint8_t kEsc = 0x1B;

/// Captures what a program writes to its two streams.
class CapturedConsole {
 public:
  CapturedConsole() {
    // open_memstream stores the addresses of the buffer pointer and length and updates them later,
    // so this object has to stay where it is while the streams are open.
    con.out = open_memstream(&out_buf_, &out_len_);
    con.err = open_memstream(&err_buf_, &err_len_);
  }
  ~CapturedConsole() {
    // The streams are closed before their buffers are freed: closing flushes and may still
    // reallocate, and only then does the pointer hold its final value.
    std::fclose(con.out);
    std::fclose(con.err);
    std::free(out_buf_);
    std::free(err_buf_);
  }
  std::string out() {
    // The pointer and length of a memory stream are valid only after a flush or close; without
    // this the string could miss the latest output. Nothing is reset, so a second call returns the
    // whole output again.
    std::fflush(con.out);
    return std::string(out_buf_, out_len_);
  }
  std::string err() {
    std::fflush(con.err);
    return std::string(err_buf_, err_len_);
  }
  Console con;

 private:
  char* out_buf_ = nullptr;
  char* err_buf_ = nullptr;
  size_t out_len_ = 0, err_len_ = 0;
};

/// One run of nodeprep on a commands file, against the fake driver.
struct Prep {
  test::ScratchDir dir;
  FakeDriver drv;
  FakeKeyboard kbd;
  CapturedConsole con;
  PrepEnv env;  // a terminal on standard input unless a test says otherwise
  // Stays -1 until run has returned, so a test that reads it too early cannot mistake it for
  // success.
  int code = -1;

  // run passes this configuration file by name, so it has to exist before the first call.
  Prep() { dir.write("cfg.bbs", test::cfg_text()); }

  /// No terminal on standard input and NODEPREP_WAIT=`wait`, on a clock
  /// that moves only when the driver sleeps, by as long as it was allowed.
  void unattended(const char* wait) {
    env.terminal = false;
    env.wait = wait;
    // The clock captures this object and reads slept at each call, so moving slept forward in
    // on_wait is what makes a limit expire. No real time passes, and the clock starts at zero.
    env.now = [this] { return std::chrono::steady_clock::time_point(slept); };
  }
  /// For on_wait: the sleep of a wait that nothing ended early.
  void sleep_through() {
    // A wait without a bound is reported as -1 milliseconds; adding that would turn the clock
    // back. The assertion leaves only this function, not the test that called it.
    ASSERT_GE(drv.last_wait_ms(), 0) << "a wait without a bound";
    slept += std::chrono::milliseconds(drv.last_wait_ms());
  }
  std::chrono::milliseconds slept{0};

  /// The TNC answers every carriage return on `port` with `reply`.
  void answer(const std::string& reply, uint16_t port = 0) {
    // The reply and port are copied into the hook because it runs long after this call has
    // returned. Reacting to the carriage return alone gives one answer per line sent, however many
    // bytes the line has.
    drv.on_send = [reply, port](FakeDriver& d, uint16_t p, uint8_t b) {
      if (p == port && b == '\r') d.port(p).feed(reply);
    };
  }

  int run(const std::string& commands) {
    dir.write("cmds.txt", commands);
    std::string cmd = dir.file("cmds.txt"), cfg = dir.file("cfg.bbs");
    // The array borrows the characters of the two local strings, which live until nodeprep_main
    // has returned.
    const char* argv[] = {"nodeprep", cmd.c_str(), cfg.c_str()};
    code = nodeprep_main(3, argv, con.con, drv, kbd, env);
    return code;
  }

  /// Standard output after the banner and "Reading file.".
  std::string shown() {
    std::string o = con.out();
    const std::string head = "Reading file.\n";
    size_t at = o.find(head);
    // A missing head gives a marker text instead of an empty string, since one test expects
    // nothing after the head and would otherwise pass without it.
    return at == std::string::npos ? "<no Reading file.>" : o.substr(at + head.size());
  }
};

TEST(Nodeprep, SendsEachCommandAndShowsTheAnswersUntilThePrompt) {
  Prep p;
  p.answer("OK\rcmd:");
  // Four kinds of line in one file: a comment, which sends nothing; a line ending in CR LF, whose
  // own CR is not sent twice; an empty line, which sends a bare carriage return; and a last line
  // without a line feed, which is still sent.
  EXPECT_EQ(p.run("; set up\nMYCALL N0CALL\r\n\nTXD 30"), 0);
  EXPECT_EQ(p.drv.port(0).sent, "MYCALL N0CALL\r\rTXD 30\r");
  // Each line as read, then the answer with "\n" after every CR.
  EXPECT_EQ(p.shown(),
            "; set up\n"
            "MYCALL N0CALL\nOK\r\ncmd:"
            "\nOK\r\ncmd:"
            "TXD 30OK\r\ncmd:");
  EXPECT_EQ(p.con.err(), "");
  // No port line: port 0 without a presence check.
  for (const auto& c : p.drv.calls()) {
    // Function 4 is the presence check, which a port line triggers; dx carries the port number.
    EXPECT_NE(c.ah, 4);
    EXPECT_EQ(c.dx, 0);
  }
}

TEST(Nodeprep, BannerAndStartUp) {
  Prep p;
  // An empty commands file still prints the banner and ends with 0, and the driver is not called
  // even once, not even for a status.
  p.run("");
  std::string o = p.con.out();
  std::string expected_head =
      std::string(kVersionLine) + "\n" + kSystemNotice + "\nTNC initializer\n";
  EXPECT_EQ(o.substr(0, expected_head.size()), expected_head);
  EXPECT_EQ(p.shown(), "");
  EXPECT_EQ(p.code, 0);
  EXPECT_TRUE(p.drv.calls().empty());
}

TEST(Nodeprep, SendsEveryByteOnlyWhenThePortIsReady) {
  Prep p;
  p.answer("cmd:");
  // Not ready (THRE clear, then CTS clear) twice before the first byte.
  p.drv.port(0).status_script = {0x0030, 0x6020};
  EXPECT_EQ(p.run("AB\n"), 0);
  std::vector<uint8_t> fns = p.drv.functions();
  // Function 3 reads the status and 1 sends a byte. The first byte takes 3, 3, 3, 1 because of the
  // two scripted refusals, the second 3, 1. The cut drops the carriage return and the wait for the
  // prompt, whose number of calls is not under test.
  fns.resize(6);
  EXPECT_EQ(fns, (std::vector<uint8_t>{3, 3, 3, 1, 3, 1}));
  EXPECT_EQ(p.drv.port(0).sent, "AB\r");
}

TEST(Nodeprep, PromptIsFoundAnywhereInTheStream) {
  struct Case {
    const char* name;
    std::vector<std::string> arrivals;  // one piece per wait
    int code;
    std::string err;
  } cases[] = {
      {.name = "one byte per pass",
       .arrivals = {"c", "m", "d", ":"},
       .code = 0,
       .err = ""},
      {.name = "inside other text", .arrivals = {"xxcmd:"}, .code = 0, .err = ""},
      {.name = "cmd followed by another byte",
       .arrivals = {"cmdx"},
       .code = 1,
       .err = "\aabort\n\n[cmdx]\n"},
      {.name = "capital letters",
       .arrivals = {"CMD:"},
       .code = 1,
       .err = "\aabort\n\n[CMD:]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Prep p;
    for (const auto& a : c.arrivals) p.drv.port(0).arrivals.push_back(a);
    // ESC once the TNC has nothing more to say.
    p.drv.on_wait = [&p](FakeDriver& d, uint16_t) {
      // Both queues have to be empty: an ESC pressed while a piece is still to come or unread
      // could end the run before the prompt is seen. In the cases that fail, this key is what
      // stops an otherwise endless wait.
      if (d.port(0).arrivals.empty() && d.port(0).rx.empty()) p.kbd.push(kEsc);
    };
    EXPECT_EQ(p.run("X\n"), c.code);
    EXPECT_EQ(p.con.err(), c.err);
  }
}

TEST(Nodeprep, BytesAfterThePromptStayForTheNextWait) {
  Prep p;
  p.drv.on_send = [](FakeDriver& d, uint16_t, uint8_t b) {
    // The answer comes on the letter, before its carriage return has gone out, and has four bytes
    // too many. Reading stops right after the colon, so "late" stays queued and is shown only
    // after the second line, ahead of the prompt fed for B.
    if (b == 'A') d.port(0).feed("cmd:late");
    if (b == 'B') d.port(0).feed("cmd:");
  };
  EXPECT_EQ(p.run("A\nB\n"), 0);
  EXPECT_EQ(p.shown(), "A\ncmd:B\nlatecmd:");
  // The second line went out before the rest of the first answer was taken.
  EXPECT_EQ(p.drv.port(0).sent, "A\rB\r");
  EXPECT_TRUE(p.drv.port(0).rx.empty());
}

TEST(Nodeprep, EscapeShowsThePromptWindow) {
  struct Case {
    const char* name;
    std::string commands;
    std::string answer_first;   // to the first command
    std::string answer_second;  // to the second, then silence
    std::string err;
  } cases[] = {
      {.name = "before any byte, first command",
       .commands = "A\n",
       .answer_first = "",
       .answer_second = "",
       .err = "\aabort\n\n[]\n"},
      {.name = "after two bytes, first command",
       .commands = "A\n",
       .answer_first = "ab",
       .answer_second = "",
       .err = "\aabort\n\n[]\n"},
      {.name = "before any byte, second command",
       .commands = "A\nB\n",
       .answer_first = "cmd:",
       .answer_second = "",
       .err = "\aabort\n\n[]\n"},
      {.name = "after two bytes, second command",
       .commands = "A\nB\n",
       .answer_first = "cmd:",
       .answer_second = "ab",
       .err = "\aabort\n\n[d:ab]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Prep p;
    // Answers are fed on the letter of the command. The expected window holds the last four bytes
    // across commands: "cmd:" followed by "ab" leaves "d:ab". Two bytes with nothing before them
    // show as an empty window, and so does a second command that has received nothing yet.
    p.drv.on_send = [&c](FakeDriver& d, uint16_t, uint8_t b) {
      if (b == 'A') d.port(0).feed(c.answer_first);
      if (b == 'B') d.port(0).feed(c.answer_second);
    };
    p.drv.on_wait = [&p](FakeDriver& d, uint16_t) {
      if (d.port(0).rx.empty()) p.kbd.push(kEsc);
    };
    EXPECT_EQ(p.run(c.commands), 1);
    EXPECT_EQ(p.con.err(), c.err);
  }
}

TEST(Nodeprep, OtherKeysAreDroppedWhileWaiting) {
  Prep p;
  // Keys typed before the wait are read and thrown away: the keyboard ends up empty, yet neither
  // letter reaches the TNC or ends the run.
  p.kbd.push_text("xy");
  p.drv.on_wait = [](FakeDriver& d, uint16_t) { d.port(0).feed("cmd:"); };
  EXPECT_EQ(p.run("A\n"), 0);
  EXPECT_TRUE(p.kbd.empty());
  EXPECT_EQ(p.drv.port(0).sent, "A\r");
}

TEST(Nodeprep, EscapeAlsoEndsTheWaitToSend) {
  Prep p;
  // With no line bits set, the run stays in the loop ahead of the first byte. ESC there gives the
  // same report and exit code as in the wait for the prompt, with an empty window and nothing
  // sent.
  p.drv.port(0).line_bits = 0;  // the port never becomes ready
  p.drv.on_wait = [&p](FakeDriver&, uint16_t) { p.kbd.push(kEsc); };
  EXPECT_EQ(p.run("A\n"), 1);
  EXPECT_EQ(p.con.err(), "\aabort\n\n[]\n");
  EXPECT_EQ(p.drv.port(0).sent, "");
}

TEST(Nodeprep, WithoutATerminalEachWaitEndsAfterItsLimit) {
  struct Case {
    const char* name;
    std::string commands;
    std::function<void(Prep&)> tnc;
    std::string shown;  // after "Reading file."
    std::string err;
    uint16_t port = 0;  // where the last command went
    std::string sent;   // to that port
  } cases[] = {
      {.name = "no prompt, nothing received",
       .commands = "A\n",
       .tnc = [](Prep&) {},
       .shown = "A\n",
       .err = "nodeprep: port 0 (/dev/fake): no cmd: prompt within 3 seconds, 0 bytes "
              "received; NODEPREP_WAIT sets the wait without a terminal\n",
       .sent = "A\r"},
      {.name = "second command unanswered, one byte received",
       .commands = "A\n#1\nB\nC\n",
       .tnc =
           [](Prep& p) {
             // The first command is answered on port 0 and the second on port 1 without a prompt.
             // The expected report counts 1 byte, not 5, so the count belongs to the wait that
             // failed, and C is never sent.
             p.drv.on_send = [](FakeDriver& d, uint16_t port, uint8_t b) {
               if (b == 'A') d.port(port).feed("cmd:");
               if (b == 'B') d.port(port).feed("?");
             };
             p.drv.port(1).device = "/dev/ttyUSB1";
           },
       .shown = "A\ncmd:#1\nB\n?",
       .err = "nodeprep: port 1 (/dev/ttyUSB1): no cmd: prompt within 3 seconds, 1 byte "
              "received; NODEPREP_WAIT sets the wait without a terminal\n",
       .port = 1,
       .sent = "B\r"},
      {.name = "port never ready to send, and not present",
       .commands = "AB\n",
       .tnc =
           [](Prep& p) {
             p.drv.port(0).line_bits = 0;
             p.drv.port(0).device = "/dev/ttyS0";
             // The driver's reason appears in brackets after the device name. As nothing could be
             // sent, the report speaks of readiness and gives no byte count.
             p.drv.port(0).absent_reason = "No such file or directory";
           },
       .shown = "AB\n",
       .err =
           "nodeprep: port 0 (/dev/ttyS0: No such file or directory): not ready to send "
           "within 3 seconds; NODEPREP_WAIT sets the wait without a terminal\n",
       .sent = ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Prep p;
    p.unattended("3");
    // The case sets up its TNC before on_wait is assigned, so a hook for waits set by a case would
    // be replaced here.
    c.tnc(p);
    p.drv.on_wait = [&p](FakeDriver&, uint16_t) { p.sleep_through(); };
    // An expired limit ends with 2, which tells it apart from the 1 of an ESC or a missing driver.
    EXPECT_EQ(p.run(c.commands), 2);
    EXPECT_EQ(p.shown(), c.shown);
    EXPECT_EQ(p.con.err(), c.err);
    EXPECT_EQ(p.drv.port(c.port).sent, c.sent);
    // Each wait sleeps what is left of the limit, in one piece.
    EXPECT_EQ(p.slept, std::chrono::seconds(3));
  }
}

TEST(Nodeprep, TheLimitCountsFromTheSendNotFromTheLastByte) {
  Prep p;
  p.unattended("2");
  // A TNC that answers a byte every half second and never the prompt.
  p.drv.on_wait = [&p](FakeDriver& d, uint16_t) {
    // Four waits bring the clock to 0.5, 1.0, 1.5 and 2.0 seconds, with one byte each. The byte
    // that arrives just as the limit is reached is still shown and counted, hence "xxxx" and 4
    // bytes. If a byte restarted the limit, this run would never end.
    p.slept += std::chrono::milliseconds(500);
    d.port(0).feed("x");
  };
  EXPECT_EQ(p.run("A\n"), 2);
  EXPECT_EQ(p.shown(), "A\nxxxx");
  EXPECT_EQ(p.con.err(),
            "nodeprep: port 0 (/dev/fake): no cmd: prompt within 2 seconds, 4 bytes "
            "received; NODEPREP_WAIT sets the wait without a terminal\n");
}

TEST(Nodeprep, TheLimitStartsAgainAtEveryWait) {
  Prep p;
  p.unattended("2");
  // Each prompt comes 1.5 seconds after its command: three commands take
  // longer than one limit, no wait does.
  p.drv.on_wait = [&p](FakeDriver& d, uint16_t) {
    // The three waits add up to 4.5 seconds against a limit of 2, so a limit kept for the whole
    // run would stop at the second command.
    p.slept += std::chrono::milliseconds(1500);
    d.port(0).feed("cmd:");
  };
  EXPECT_EQ(p.run("A\nB\nC\n"), 0);
  EXPECT_EQ(p.con.err(), "");
  EXPECT_EQ(p.drv.port(0).sent, "A\rB\rC\r");
}

TEST(Nodeprep, WithATerminalTheWaitsHaveNoLimit) {
  Prep p;
  p.env.wait = "1";  // read only without a terminal
  p.drv.port(0).line_bits = 0;
  int waits = 0;
  p.drv.on_wait = [&](FakeDriver& d, uint16_t) {
    EXPECT_EQ(d.last_wait_ms(), -1);
    // The port refuses for 49 waits, then becomes ready. The prompt is queued at the same moment,
    // before the command has gone out, and still counts as its answer, so no further wait is
    // needed.
    if (++waits == 50) {
      d.port(0).line_bits = 0x60;
      d.port(0).feed("cmd:");
    }
  };
  EXPECT_EQ(p.run("A\n"), 0);
  EXPECT_EQ(p.con.err(), "");
}

TEST(Nodeprep, AWaitValueThatIsRefusedGivesTheDefaultWithANotice) {
  struct Case {
    const char* value;
    bool refused;
    long long seconds;
  } cases[] = {
      {.value = nullptr, .refused = false, .seconds = 60},
      {.value = "", .refused = false, .seconds = 60},
      {.value = "1", .refused = false, .seconds = 1},
      {.value = "86400", .refused = false, .seconds = 86400},
      {.value = "0", .refused = true, .seconds = 60},
      {.value = "86401", .refused = true, .seconds = 60},
      {.value = "-5", .refused = true, .seconds = 60},
      {.value = "5s", .refused = true, .seconds = 60},
      {.value = " 5", .refused = true, .seconds = 60},
      {.value = "1.5", .refused = true, .seconds = 60},
      {.value = "99999999999999999999999", .refused = true, .seconds = 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    bool refused = false;
    // Unset and empty give the default silently. Anything else has to be digits alone with a value
    // from 1 to 86400: a blank, sign, fraction or unit is refused, and a number too large to hold
    // is refused rather than cut to the maximum.
    EXPECT_EQ(parse_wait(c.value, refused).count(), c.seconds);
    EXPECT_EQ(refused, c.refused);
  }
  Prep p;
  // The refused value goes through a whole run here: the notice comes first on the error stream,
  // and the default of 60 seconds is what is really slept.
  p.unattended("soon");
  p.drv.on_wait = [&p](FakeDriver&, uint16_t) { p.sleep_through(); };
  EXPECT_EQ(p.run("A\n"), 2);
  EXPECT_EQ(p.slept, std::chrono::seconds(60));
  EXPECT_EQ(p.con.err(),
            "nodeprep: NODEPREP_WAIT=soon is not a whole number of seconds from 1 to "
            "86400; waiting 60 seconds\n"
            "nodeprep: port 0 (/dev/fake): no cmd: prompt within 60 seconds, 0 bytes "
            "received; NODEPREP_WAIT sets the wait without a terminal\n");
}

TEST(Nodeprep, PortLinesSelectAndCheckThePort) {
  struct Case {
    const char* line;
    uint16_t port;
  } cases[] = {{.line = "#0", .port = 0},  {.line = "#3 rest", .port = 3},
               {.line = "#9", .port = 9},  {.line = "#:", .port = 10},
               {.line = "#?", .port = 15}, {.line = "#A", .port = 1},
               {.line = "#", .port = 13}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Prep p;
    // The port is the low four bits of the character after "#": "?" is 0x3F and gives 15, "A" is
    // 0x41 and gives 1. For a bare "#" the expected 13 equals the low four bits of a carriage
    // return, 0x0D. The rest of the line is ignored.
    p.answer("cmd:", c.port);
    p.drv.port(c.port).modem_bits = 0x10;  // DSR missing is accepted
    EXPECT_EQ(p.run(std::string(c.line) + "\nK\n"), 0);
    EXPECT_EQ(p.drv.port(c.port).sent, "K\r");
    // Stops the test here if there are fewer than two calls, as the lines below index the first
    // two.
    ASSERT_GE(p.drv.calls().size(), 2u);
    EXPECT_EQ(p.drv.calls()[0].ah, 4);
    EXPECT_EQ(p.drv.calls()[0].dx, c.port);
    EXPECT_EQ(p.drv.calls()[1].ah, 3);  // DSR read, no port_on
    EXPECT_EQ(p.drv.port(c.port).on_calls, 0);
    EXPECT_EQ(p.shown(), std::string(c.line) + "\nK\ncmd:");
  }
}

TEST(Nodeprep, PortWithoutTheDriverEndsTheRun) {
  Prep p;
  p.answer("cmd:");
  // A wrong answer to the presence check, not only a zero one, means that the driver is missing.
  // The port line is shown before the check is made, and the command after it is not sent.
  p.drv.port(2).check_answer = 0x1234;
  EXPECT_EQ(p.run("A\n#2\nB\n"), 1);
  EXPECT_EQ(p.con.err(), "\aMBBIOS not found\n");
  EXPECT_EQ(p.shown(), "A\ncmd:#2\n");
  EXPECT_EQ(p.drv.calls().back().ah, 4);  // nothing after the failed check
  EXPECT_EQ(p.drv.port(0).sent, "A\r");
}

TEST(Nodeprep, ReasonOfTheDriverFollowsTheReport) {
  Prep p;
  p.drv.port(1).check_answer = 0;
  p.drv.port(1).device = "/dev/ttyUSB1";
  // With a reason set, a second line names the device; the test before this one sets none and
  // expects only the first line.
  p.drv.port(1).absent_reason = "Permission denied";
  EXPECT_EQ(p.run("#1\nB\n"), 1);
  EXPECT_EQ(p.con.err(),
            "\aMBBIOS not found\nnodeprep: /dev/ttyUSB1: Permission denied\n");
}

TEST(Nodeprep, SpeedLinesSetTheCode) {
  struct Case {
    const char* line;
    uint8_t code;
  } cases[] = {
      {.line = "/9600", .code = 0xE3},        {.line = "/19200", .code = 0x43},
      {.line = "/38400", .code = 0x83},       {.line = "/115200", .code = 0xC3},
      {.line = "/ 1200", .code = 0x83},       {.line = "/\t+300", .code = 0x43},
      {.line = "/150", .code = 0x23},         {.line = "/299", .code = 0x23},
      {.line = "/4800", .code = 0xC3},        {.line = "/9599", .code = 0xC3},
      {.line = "/9601", .code = 0x23},        {.line = "/28800", .code = 0x63},
      {.line = "/57600 baud", .code = 0xA3},  {.line = "/230400", .code = 0xC3},
      {.line = "/149", .code = 0x03},         {.line = "/", .code = 0x03},
      {.line = "/-9600", .code = 0x03},       {.line = "/x9600", .code = 0x03},
      {.line = "/99999999999", .code = 0xC3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Prep p;
    // A value between two steps takes the lower one: 299 counts as 150, 9599 as 4800. Codes repeat
    // above 9600, so 19200 shares 0x43 with 300 and 38400 shares 0x83 with 1200. Below 150, or
    // without a number, the code is 0x03, and a value too large to hold gets that of 115200. The
    // second speed line follows "#1" and must reach port 1 alone.
    EXPECT_EQ(p.run(std::string(c.line) + "\n#1\n/2400\n"), 0);
    EXPECT_EQ(p.drv.port(0).speed_codes, std::vector<uint8_t>{c.code});
    EXPECT_EQ(p.drv.port(1).speed_codes, std::vector<uint8_t>{0xA3});
  }
}

TEST(Nodeprep, LongLinesComeInPiecesOf199) {
  Prep p;
  p.answer("cmd:");
  // 250 characters split into 199 and 51. Each piece is sent with its own carriage return and
  // waits for its own prompt, but only the second shows a line feed, because only it contains the
  // end of the line.
  std::string line(250, 'x');
  EXPECT_EQ(p.run(line + "\n"), 0);
  EXPECT_EQ(p.drv.port(0).sent,
            std::string(199, 'x') + "\r" + std::string(51, 'x') + "\r");
  EXPECT_EQ(p.shown(), std::string(199, 'x') + "cmd:" + std::string(51, 'x') + "\ncmd:");
}

TEST(Nodeprep, CommentsAndLeadingBlanks) {
  Prep p;
  p.answer("cmd:");
  // A semicolon starts a comment only as the very first character; after a blank the line is a
  // command and goes out with its blank.
  EXPECT_EQ(p.run(";comment\n ;not a comment\n"), 0);
  EXPECT_EQ(p.drv.port(0).sent, " ;not a comment\r");
}

TEST(Nodeprep, CommandLineErrors) {
  const std::string usage =
      "Usage:\nnodeprep (cmd) [(cfg)]\n        cmd   initialize TNC commands file\n"
      "        cfg   TARVEN configuration file\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after the program name; @ = scratch folder
    int code;
    std::string out_tail;
    std::string err;  // @ = scratch folder
  } cases[] = {
      {.name = "no argument", .args = {}, .code = 1, .out_tail = usage, .err = ""},
      {.name = "three arguments",
       .args = {"a", "b", "c"},
       .code = 1,
       .out_tail = usage,
       .err = ""},
      {.name = "missing commands file",
       .args = {"@/none.txt", "@/cfg.bbs"},
       .code = 1,
       .out_tail = "Reading file.\n",
       .err = "\aCan't open TNC commands file\nnodeprep: @/none.txt: " +
              test::reason(ENOENT) + "\n"},
      {.name = "commands file is a folder",
       .args = {"@", "@/cfg.bbs"},
       .code = 1,
       .out_tail = "Reading file.\n",
       .err =
           "\aCan't open TNC commands file\nnodeprep: @: " + test::reason(EISDIR) + "\n"},
      // Opens, but reading at offset 0 fails.
      {.name = "commands file that cannot be read",
       .args = {"/proc/self/mem", "@/cfg.bbs"},
       .code = 1,
       .out_tail = "Reading file.\n",
       .err = "\aCan't read TNC commands file\nnodeprep: /proc/self/mem: " +
              test::reason(EIO) + "\n"},
      {.name = "commands name too long",
       .args = {std::string(65, 'c'), "@/cfg.bbs"},
       .code = 1,
       .out_tail = "Reading file.\n",
       .err = "\afile name too long\nnodeprep: " + std::string(65, 'c') +
              ": 65 characters, more than 64\n"},
      {.name = "configuration name too long",
       .args = {"@/cmds.txt", std::string(65, 'f')},
       .code = 1,
       .out_tail = "Reading file.\n",
       .err = "\afile name too long\nnodeprep: " + std::string(65, 'f') +
              ": 65 characters, more than 64\n"},
      {.name = "missing configuration",
       .args = {"@/cmds.txt", "@/none.bbs"},
       .code = 16,
       .out_tail = "Reading file.\n",
       .err =
           "\aFile I/O error:  mode: open file: cfg\nAbort end. \nnodeprep: @/none.bbs: " +
           test::reason(ENOENT) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Prep p;
    p.dir.write("cmds.txt", "A\n");
    std::vector<std::string> args{"nodeprep"};
    for (std::string a : c.args) {
      // Names over 64 characters are refused, so the scratch path has to be short enough for the
      // expanded names to stay within that; otherwise the cases about missing files would report a
      // long name instead.
      if (a[0] == '@') a = p.dir.path() + a.substr(1);
      args.push_back(a);
    }
    std::vector<const char*> argv;
    // The pointers are taken only once the list of strings is complete, since growing it could
    // move the strings and leave earlier pointers dangling.
    for (const auto& a : args) argv.push_back(a.c_str());
    // Calls the program directly, as run always passes two arguments; the environment is left to
    // its default.
    int code = nodeprep_main(static_cast<int>(argv.size()), argv.data(), p.con.con, p.drv,
                             p.kbd);
    EXPECT_EQ(code, c.code);
    std::string out = p.con.out();
    // Only the end of the output is compared, because the banner precedes it. The smaller of the
    // two sizes keeps the unsigned subtraction from wrapping when the output is shorter than the
    // expected tail.
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), c.out_tail.size())),
              c.out_tail);
    std::string err = c.err;
    for (size_t at; (at = err.find('@')) != std::string::npos;)
      err.replace(at, 1, p.dir.path());
    EXPECT_EQ(p.con.err(), err);
    // None of these errors may touch a port: the files and names are checked before the first
    // command is sent.
    EXPECT_TRUE(p.drv.calls().empty());
  }
}

TEST(SpeedCode, ValueIsReadWhole) {
  // 115200 does not fit in 16 bits, where it would become 49664. Leading blanks and one sign are
  // accepted, reading stops at the first character that is not a digit, and no digits at all give
  // 0.
  EXPECT_EQ(speed_value("115200"), 115200);
  EXPECT_EQ(speed_value("  -42x"), -42);
  EXPECT_EQ(speed_value("+"), 0);
  EXPECT_EQ(speed_value(""), 0);
}

}  // namespace
}  // namespace bbs
