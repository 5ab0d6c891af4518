#include <gtest/gtest.h>

#include "gui_util.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "tasks/tasks.h"

using nidora::tasks::PostToUi;
using nidora::tasks::RunInBackground;

TEST(Tasks, PostedFunctionsRunInOrderOnTheUiThread) {
  QThread* uiThread = QCoreApplication::instance()->thread();
  std::vector<int> order;
  std::atomic<bool> allOnUi{true};
  std::atomic<int> done{0};

  // Posts from the UI thread and from several background threads; each
  // background task posts its own sequence, which must stay in order.
  for (int i = 0; i < 5; ++i)
    PostToUi([&, i] {
      if (QThread::currentThread() != uiThread) allOnUi = false;
      order.push_back(i);
    });
  std::mutex seqMu;
  std::vector<std::vector<int>> perTask(4);
  for (int t = 0; t < 4; ++t) {
    RunInBackground([&, t] {
      if (QThread::currentThread() == uiThread) allOnUi = false;  // must not run on the UI thread
      for (int k = 0; k < 50; ++k)
        PostToUi([&, t, k] {
          if (QThread::currentThread() != uiThread) allOnUi = false;
          perTask[t].push_back(k);
          done++;
        });
    });
  }
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return done.load() == 200; }, 5000));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  for (const auto& seq : perTask) {
    ASSERT_EQ(seq.size(), 50u);
    EXPECT_TRUE(std::is_sorted(seq.begin(), seq.end()));
  }
  EXPECT_TRUE(allOnUi.load());
}

TEST(Tasks, SlowBackgroundWorkDoesNotStarveOthers) {
  // Several tasks that block for a long time (as a connect to a dead server
  // does) must not keep a short task from running.
  std::atomic<bool> release{false};
  for (int i = 0; i < 8; ++i)
    RunInBackground([&] {
      while (!release) QThread::msleep(5);
    });
  std::atomic<bool> quick{false};
  RunInBackground([&] { quick = true; });
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return quick.load(); }, 2000));
  release = true;
  EXPECT_TRUE(nidora::tasks::WaitForBackgroundTasks(5000));
}

TEST(Tasks, ThreadsMadeAtStartAreFreeForTheFirstTasks) {
  // The threads made ahead wait for one another and then for work: none of
  // them may stay held, and tasks started next all run at the same time.
  nidora::tasks::StartWorkers();
  // All of them are made, so none waits out its second of grace.
  EXPECT_TRUE(nidora::tasks::WaitForBackgroundTasks(500));
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;
  bool together = true;
  for (int i = 0; i < 4; ++i)
    RunInBackground([&] {
      std::unique_lock lock(mu);
      ++running;
      cv.notify_all();
      if (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return running == 4; })) together = false;
    });
  EXPECT_TRUE(nidora::tasks::WaitForBackgroundTasks(5000));
  std::lock_guard lock(mu);
  EXPECT_EQ(running, 4);
  EXPECT_TRUE(together);
}

TEST(Tasks, AnEarlyResultIsWaitedForABoundedTimeThenHandedOverLate) {
  using nidora::tasks::EarlyResult;
  // Ready in time: taken at once, nothing comes later.
  int lateCalls = 0;
  auto quick = EarlyResult<int>::Start([] { return 7; });
  QObject context;
  auto now = quick->TakeWithin(std::chrono::seconds(5), &context, [&](int&) { ++lateCalls; });
  ASSERT_TRUE(now);
  EXPECT_EQ(*now, 7);

  // Not ready in time: the wait ends, the result comes on the UI thread when
  // the job ends; with its context gone, it does not come at all.
  for (const bool contextGoes : {false, true}) {
    SCOPED_TRACE(contextGoes ? "context gone" : "context kept");
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    std::atomic<bool> finished{false};
    auto slow = EarlyResult<int>::Start([&] {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return release; });
      finished = true;
      return 8;
    });
    auto owner = std::make_unique<QObject>();
    std::optional<int> late;
    QThread* lateThread = nullptr;
    const auto waited = std::chrono::steady_clock::now();
    EXPECT_FALSE(slow->TakeWithin(std::chrono::milliseconds(20), owner.get(), [&](int& v) {
      late = v;
      lateThread = QThread::currentThread();
    }));
    EXPECT_LT(std::chrono::steady_clock::now() - waited, std::chrono::seconds(2)) << "the wait is bounded";
    if (contextGoes) owner.reset();
    {
      std::lock_guard lock(mu);
      release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(nidora::testing::WaitUntil([&] { return finished.load(); }));
    ASSERT_TRUE(nidora::tasks::WaitForBackgroundTasks(5000));
    if (contextGoes) {
      // Whatever was posted before this runs before it.
      bool after = false;
      PostToUi([&] { after = true; });
      ASSERT_TRUE(nidora::testing::WaitUntil([&] { return after; }));
      EXPECT_FALSE(late);
    } else {
      ASSERT_TRUE(nidora::testing::WaitUntil([&] { return late.has_value(); }));
      EXPECT_EQ(*late, 8);
      EXPECT_EQ(lateThread, QCoreApplication::instance()->thread());
    }
  }
  bool after = false;
  PostToUi([&] { after = true; });
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return after; }));
  EXPECT_EQ(lateCalls, 0);
}
