/*
 * Exercises the small base helpers on their own: error wrapping, printf-style formatting,
 * cancellation contexts, escaping of text for diagnostic lines, and hexadecimal output.
 * Formatting, escaping and hex run tables of input and expected text through one loop, while the
 * context tests build chains of parent and child and watch how cancellation and deadlines travel
 * down them. Some context checks sleep in real time, so their limits leave wide room for a slow
 * machine.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/base64.h"
#include "base/context.h"
#include "base/diag.h"
#include "base/error.h"
#include "base/printf.h"
#include "crypto/crypto.h"

using namespace std::chrono_literals;
using nidora::base::Context;
using nidora::base::Error;
using nidora::base::Sprintf;

TEST(Error, WrapKeepsCauseAndFillsPlaceholder) {
  Error cause("timeout");
  Error e = Error::Wrap("connessione a Domoticz fallita: %w", cause);
  EXPECT_EQ(e.Message(), "connessione a Domoticz fallita: timeout");
  ASSERT_NE(e.Cause(), nullptr);
  EXPECT_EQ(e.Cause()->Message(), "timeout");
  // Wrapping an already wrapped error makes a chain of two links. Cause() goes one step down,
  // while Root() must go through both to reach "timeout".
  Error outer = Error::Wrap("outer (%w)", e);
  EXPECT_EQ(outer.Message(), "outer (connessione a Domoticz fallita: timeout)");
  EXPECT_EQ(outer.Root().Message(), "timeout");
}

TEST(Sprintf, FillsDirectivesInOrder) {
  struct Case {
    std::string got, want;
  };
  // A directive with no argument left stays as written, so one argument for two %s gives "missing
  // one and %s". A lone % at the end is kept, and %% uses up no argument.
  const Case cases[] = {
      {Sprintf("provider %s già registrato", std::string("mock")), "provider mock già registrato"},
      {Sprintf("errore HTTP %d da Domoticz", 401), "errore HTTP 401 da Domoticz"},
      {Sprintf("Error: %v", Error("boom")), "Error: boom"},
      {Sprintf("%d events in %s", 3, "2m"), "3 events in 2m"},
      {Sprintf("100%% sure %s", "yes"), "100% sure yes"},
      {Sprintf("missing %s and %s", "one"), "missing one and %s"},
      {Sprintf("trailing %"), "trailing %"},
      {Sprintf("%d", -7LL), "-7"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Context, DeadlineAndCancelPropagateToChildrenOnly) {
  Context root;
  EXPECT_FALSE(root.Done());
  EXPECT_FALSE(root.Deadline().has_value());

  Context child = Context::WithCancel(root);
  // With an hour to run, the grandchild can only be done below because the cancel reached it
  // through child.
  Context grandchild = Context::WithTimeout(child, 1h);
  child.Cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_EQ(grandchild.Err()->Message(), Context::kCanceled);
  EXPECT_FALSE(root.Done()) << "cancelling a child must not cancel the parent";

  // A negative timeout puts the deadline in the past, so the context is done at once, with the
  // deadline as its reason instead of a cancel.
  Context expired = Context::WithTimeout(root, -1ms);
  EXPECT_TRUE(expired.Done());
  EXPECT_EQ(expired.Err()->Message(), Context::kDeadlineExceeded);

  // The earliest deadline of the chain wins.
  Context outer = Context::WithTimeout(root, 1s);
  Context inner = Context::WithTimeout(outer, 1h);
  EXPECT_LE(*inner.Remaining(), 1s);
}

TEST(Context, SleepEndsEarlyOnCancelFromAnotherThread) {
  Context ctx = Context::WithCancel(Context::Background());
  Context derived = Context::WithTimeout(ctx, 1h);
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    ctx.Cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  // The cancel hits ctx, the parent, after about 20 ms, and must wake a sleep on derived. False
  // means the sleep was cut short.
  EXPECT_FALSE(derived.SleepFor(30s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // The thread uses ctx by reference and must be joined before either is destroyed. The checks
  // above are EXPECT, so a failure still gets here.
  canceller.join();

  EXPECT_TRUE(Context().SleepFor(1ms));
  EXPECT_FALSE(Context::WithTimeout(Context(), 5ms).SleepFor(1h));
}

TEST(Diag, ServerTextCannotActOnTheTerminal) {
  // What a server may put in a name or a value, as a diagnostic line quotes it.
  struct Case {
    std::string in, out;
  };
  // Some literals are split, as in "\x07" "b", because a hex escape takes every hex digit after it
  // and would swallow the b.
  const Case cases[] = {
      {"plain text, città ✓ 🌡", "plain text, città ✓ 🌡"},
      {"a\x1b[2J\x1b]0;title\x07" "b", "a\\x1b[2J\\x1b]0;title\\x07b"},  // clear screen, window title, bell
      {"line\r\nWARN: forged", "line\\x0d\\x0aWARN: forged"},               // a line of its own
      {"tab\there\x7f", "tab\\x09here\\x7f"},
      {"\xc2\x9b" "31m", "\\xc2\\x9b31m"},                                  // C1 CSI
      {"\xe2\x80\xae" "txt.exe", "\\xe2\\x80\\xaetxt.exe"},                // right-to-left override
      {"bad \xff byte", "bad \\xff byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(nidora::base::EscapeForLog(c.in), c.out) << c.out;
}

// Hexadecimal text of bytes (file names of ids, certificate fingerprints,
// the MD5 a Domoticz sign-in sends), checked against known values.
TEST(Hex, BytesAndDigestsAsLowercaseDigits) {
  // The row with a zero byte gives its length, 4, since a string built from a plain literal would
  // end at that byte and be empty.
  const struct {
    std::string bytes;
    std::string hex;
  } cases[] = {
      {"", ""},
      {"domoticz_1", "646f6d6f7469637a5f31"},
      {std::string("\x00\x0f\xf0\xff", 4), "000ff0ff"},
      {"../x", "2e2e2f78"},
  };
  for (const auto& c : cases) EXPECT_EQ(nidora::base::HexEncode(c.bytes), c.hex) << c.hex;
  EXPECT_EQ(nidora::crypto::Md5Hex("1234").value(), "81dc9bdb52d04dc20036dbd8313ed055");
  EXPECT_EQ(nidora::crypto::Md5Hex("").value(), "d41d8cd98f00b204e9800998ecf8427e");
}
