#include <gtest/gtest.h>

#include <thread>

#include "errorlog/error_log.h"

using namespace std::chrono_literals;
using namespace nidora::errorlog;

namespace {

// A clock the test moves by hand; the wall clock jumps around on purpose to
// show that only the monotonic reading counts.
struct FakeClock {
  Stamp now{std::chrono::system_clock::time_point(std::chrono::hours(500000)),
            std::chrono::steady_clock::time_point(std::chrono::hours(1))};
  void advance(std::chrono::steady_clock::duration d) {
    now.mono += d;
    now.wall -= std::chrono::hours(1);  // wall clock set back: must not matter
  }
};

class ErrorLogTest : public ::testing::Test {
 protected:
  FakeClock clock;
  ErrorLog log{[this] { return clock.now; }};
  int calls = 0;
  void SetUp() override {
    log.SetOnChange([this] {
      ++calls;
      (void)log.HasErrors();  // the callback may call back into the log
    });
  }
};

}  // namespace

TEST_F(ErrorLogTest, KeepsTheTwentyNewest) {
  for (int i = 1; i <= 25; ++i) log.Add("m" + std::to_string(i));
  auto entries = log.Entries();
  ASSERT_EQ(entries.size(), 20u);
  EXPECT_EQ(entries.front().Message, "m6");
  EXPECT_EQ(entries.back().Message, "m25");
  EXPECT_EQ(calls, 25);

  entries.clear();
  EXPECT_EQ(log.Entries().size(), 20u) << "Entries returns a copy";
}

TEST_F(ErrorLogTest, SuppressionDropsMessagesSilently) {
  log.SuppressFor(8s);
  clock.advance(3s);
  log.Add("during");
  EXPECT_FALSE(log.HasErrors());
  EXPECT_EQ(calls, 0);
  clock.advance(5s);  // exactly at the deadline: no longer suppressed
  log.Add("at");
  clock.advance(1s);
  log.Add("after");
  ASSERT_EQ(log.Entries().size(), 2u);
  EXPECT_EQ(calls, 2);

  // A later, shorter suppression replaces the earlier one.
  log.SuppressFor(1h);
  log.SuppressFor(1s);
  clock.advance(2s);
  log.Add("free");
  EXPECT_EQ(log.Entries().size(), 3u);
}

TEST_F(ErrorLogTest, ClearSinceRemovesFromTheGivenMomentOn) {
  log.Add("old");
  clock.advance(1s);
  const Stamp t = clock.now;
  log.Add("exactly at t");
  clock.advance(1s);
  log.Add("newer");
  calls = 0;

  log.ClearSince(t);
  auto entries = log.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Message, "old");
  EXPECT_EQ(calls, 1);

  log.ClearSince(clock.now);  // nothing at or after now
  EXPECT_EQ(log.Entries().size(), 1u);
  EXPECT_EQ(calls, 1) << "no callback when nothing was removed";
}

TEST_F(ErrorLogTest, ClearAlwaysNotifies) {
  log.Clear();
  EXPECT_EQ(calls, 1);
  log.Add("x");
  log.Clear();
  EXPECT_FALSE(log.HasErrors());
  EXPECT_EQ(calls, 3);
}

TEST(ErrorLog, ConcurrentAddsKeepTheBound) {
  auto log = New();
  std::atomic<int> notified{0};
  log->SetOnChange([&] { notified++; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) log->Add("e");
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(log->Entries().size(), 20u);
  EXPECT_EQ(notified.load(), 800);
}

// A failed read logged with its source ends when that source works again:
// it stays listed but is no longer ongoing; a message without a source, or
// of another source, goes on.
TEST_F(ErrorLogTest, AProblemEndsWhenItsSourceWorksAgainAndStaysListed) {
  log.Add("errore HTTP 500 da Domoticz", "devices");
  log.Add("rooms unreadable", "rooms");
  log.Add("config unreadable");
  calls = 0;

  log.End("devices");
  auto entries = log.Entries();
  ASSERT_EQ(entries.size(), 3u) << "the log keeps it";
  EXPECT_TRUE(entries[0].Ended);
  EXPECT_FALSE(entries[1].Ended);
  EXPECT_FALSE(entries[2].Ended);
  EXPECT_EQ(calls, 1);
  log.End("devices");
  EXPECT_EQ(calls, 1) << "nothing changed, no callback";
  log.End("");
  EXPECT_FALSE(log.Entries()[2].Ended) << "a message without a source never ends by itself";
  EXPECT_TRUE(log.HasOngoing());

  log.End("rooms");
  EXPECT_TRUE(log.HasOngoing()) << "the message without a source";
  log.Clear();
  log.Add("timeout", "devices");
  EXPECT_TRUE(log.HasOngoing());
  log.End("devices");
  EXPECT_FALSE(log.HasOngoing());
  EXPECT_TRUE(log.HasErrors());
  log.Add("timeout again", "devices");
  EXPECT_TRUE(log.HasOngoing()) << "a new failure is a new problem";
}
