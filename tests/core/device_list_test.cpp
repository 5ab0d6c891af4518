// The device list's own logic, without any toolkit: what a whole list, a
// list of changes, a push and a command do to it, and in which order
// answers count.
#include <gtest/gtest.h>

#include "sync/device_list.h"

using namespace nidora;
using models::Device;
using sync::DeviceList;
using sync::Fetched;

namespace {

Device dev(const std::string& id, const std::string& status = "off") {
  Device d;
  d.ID = id;
  d.Name = "Device " + id;
  d.Type = std::string(models::kTypeSwitch);
  d.Status = status;
  return d;
}

Fetched list(std::vector<Device> devices, bool complete = true, std::int64_t mark = 0) {
  return Fetched{std::move(devices), std::nullopt, complete, mark};
}

std::vector<std::string> statuses(const DeviceList& l) {
  std::vector<std::string> out;
  for (const auto& d : l.Records()) out.push_back(d.ID + ":" + d.Status);
  return out;
}

}  // namespace

TEST(DeviceList, ChangesReplaceRecordsInPlaceAndSayWhich) {
  DeviceList l;
  auto c = l.Load(list({dev("1"), dev("2"), dev("3")}, true, 100), /*generation=*/7, l.BeginFetch());
  EXPECT_TRUE(c.reset);
  EXPECT_EQ(l.Generation(), 7u);
  EXPECT_EQ(l.Mark(), 100);
  // Only what changed, in any order; an unknown device is not added.
  c = l.MergeChanges(list({dev("3", "on"), dev("9", "on"), dev("1", "off")}, false, 101), l.BeginFetch());
  EXPECT_FALSE(c.reset);
  EXPECT_EQ(c.rows, std::vector<int>{2}) << "the unchanged record is not redrawn";
  EXPECT_EQ(statuses(l), (std::vector<std::string>{"1:off", "2:off", "3:on"}));
  EXPECT_EQ(l.Mark(), 101);
}

TEST(DeviceList, AWholeListEveryTenthRefreshAndAfterAFailedReadBack) {
  DeviceList l;
  l.Load(list({dev("1")}), 1, l.BeginFetch());
  int changesOnly = 0;
  while (!l.WholeListDue()) {
    l.MergeChanges(list({}, false), l.BeginFetch());
    ++changesOnly;
  }
  EXPECT_EQ(changesOnly, DeviceList::kWholeRefreshEvery - 1);
  l.MergeWhole(list({dev("1")}), l.BeginFetch());
  EXPECT_FALSE(l.WholeListDue());
  l.NeedWholeList();
  EXPECT_TRUE(l.WholeListDue());
}

TEST(DeviceList, AnAnswerBegunBeforeAnotherOneTakenIsOutdated) {
  DeviceList l;
  const auto slow = l.BeginFetch();
  const auto quick = l.BeginFetch();
  l.Load(list({dev("1", "on")}), 1, quick);
  EXPECT_TRUE(l.Outdated(slow));
  EXPECT_FALSE(l.Outdated(l.BeginFetch()));
}

TEST(DeviceList, APushNewerThanAFetchUnderWayIsNotUndoneByItsAnswer) {
  DeviceList l;
  l.Load(list({dev("1"), dev("2")}), 1, l.BeginFetch());
  const auto underWay = l.BeginFetch();  // answers with the state before the push
  auto c = l.ApplyPushed({dev("1", "on")}, std::nullopt);
  EXPECT_EQ(c.rows, std::vector<int>{0});
  for (bool whole : {false, true}) {
    SCOPED_TRACE(whole);
    auto older = list({dev("1", "off"), dev("2", "on")}, whole);
    c = whole ? l.MergeWhole(older, underWay) : l.MergeChanges(older, underWay);
    EXPECT_EQ(statuses(l), (std::vector<std::string>{"1:on", "2:on"}));
  }
  l.Settled(underWay);
  // A fetch begun after the push is believed.
  const auto later = l.BeginFetch();
  l.Settled(later);
  l.MergeChanges(list({dev("1", "off")}, false), later);
  EXPECT_EQ(statuses(l)[0], "1:off");
}

TEST(DeviceList, ACommandShowsAtOnceStaysPendingAndRollsBack) {
  DeviceList l;
  l.Load(list({dev("1"), dev("2")}), 1, l.BeginFetch());
  auto previous = l.BeginCommand("1", [](Device& d) { d.Status = "on"; });
  ASSERT_TRUE(previous);
  EXPECT_EQ(previous->Status, "off");
  EXPECT_EQ(statuses(l)[0], "1:on");
  EXPECT_TRUE(l.Pending().contains("1"));
  EXPECT_FALSE(l.BeginCommand("9", nullptr)) << "a device that is not listed";

  // A refresh leaves a pending record alone, whole or not.
  l.MergeChanges(list({dev("1", "off")}, false), l.BeginFetch());
  l.MergeWhole(list({dev("1", "off"), dev("2")}), l.BeginFetch());
  EXPECT_EQ(statuses(l)[0], "1:on");

  auto c = l.RollBack("1", *previous);
  EXPECT_EQ(c.rows, std::vector<int>{0});
  EXPECT_EQ(statuses(l)[0], "1:off");
  EXPECT_TRUE(l.Pending().empty());

  // Confirmed: the read-back replaces the record.
  l.BeginCommand("2", [](Device& d) { d.Status = "on"; });
  l.Settle("2", dev("2", "on"));
  EXPECT_EQ(statuses(l)[1], "2:on");
  EXPECT_TRUE(l.Pending().empty());
}

TEST(DeviceList, AWholeListWithDevicesGoneOrNewIsTakenAnew) {
  DeviceList l;
  l.Load(list({dev("1"), dev("2"), dev("3")}), 1, l.BeginFetch());
  l.BeginCommand("2", [](Device& d) { d.Status = "on"; });
  l.BeginCommand("3", [](Device& d) { d.Status = "on"; });
  auto c = l.MergeWhole(list({dev("2", "off"), dev("4")}), l.BeginFetch());
  EXPECT_TRUE(c.reset);
  EXPECT_EQ(statuses(l), (std::vector<std::string>{"2:on", "4:off"})) << "the pending record keeps what is shown";
  EXPECT_EQ(l.Pending(), std::set<std::string>{"2"}) << "a device gone is no longer pending";
}

TEST(DeviceList, TheAlarmPanelColoursEveryCard) {
  DeviceList l;
  Device panel = dev("panel");
  panel.Type = std::string(models::kTypeAlarmPanel);
  panel.Alarm = models::AlarmState::ArmedAway;
  auto c = l.Load(Fetched{{dev("1")}, panel, true, 0}, 1, l.BeginFetch());
  EXPECT_TRUE(c.alarm);
  EXPECT_TRUE(l.Alarm().active);
  // A list of changes without the panel says nothing about it.
  c = l.MergeChanges(list({dev("1", "on")}, false), l.BeginFetch());
  EXPECT_FALSE(c.alarm);
  EXPECT_TRUE(l.Alarm().active);
  // A whole list without it: no panel, nothing armed.
  c = l.MergeWhole(list({dev("1", "on")}), l.BeginFetch());
  EXPECT_TRUE(c.alarm);
  EXPECT_FALSE(l.Alarm().active);
  // A disarmed panel reported anew (a later update time) changes no card;
  // armed again, every card follows.
  panel.Alarm = models::AlarmState::Disarmed;
  c = l.MergeChanges(Fetched{{}, panel, false, 0}, l.BeginFetch());
  EXPECT_FALSE(c.alarm);
  panel.LastUpdate = models::Time(panel.LastUpdate.Instant() + std::chrono::seconds(5), models::Time::Zone::Local);
  c = l.MergeChanges(Fetched{{}, panel, false, 0}, l.BeginFetch());
  EXPECT_FALSE(c.alarm) << "the time of a disarmed panel shows on no card";
  panel.Alarm = models::AlarmState::ArmedHome;
  c = l.MergeChanges(Fetched{{}, panel, false, 0}, l.BeginFetch());
  EXPECT_TRUE(c.alarm);
  EXPECT_TRUE(l.Alarm().since == panel.LastUpdate);
}

// A record that does not say its rooms (the server pushes scenes without
// them) keeps the rooms held, through a push and through a command's
// read-back; one that says them is believed.
TEST(DeviceList, RecordsWithoutRoomsKeepTheRoomsHeld) {
  DeviceList l;
  Device scene = dev("scene:1");
  scene.Room = "2";
  scene.SetMeta(models::kMetaRooms, models::Value::List({"2", "4"}));
  l.Load(list({scene, dev("2")}), 1, l.BeginFetch());
  l.ApplyPushed({dev("scene:1", "on")}, std::nullopt);
  EXPECT_EQ(statuses(l)[0], "scene:1:on");
  EXPECT_TRUE(models::InRoom(l.Records()[0], "4"));
  l.Settle("scene:1", dev("scene:1", "off"));
  EXPECT_TRUE(models::InRoom(l.Records()[0], "4"));
  Device elsewhere = dev("scene:1");
  elsewhere.SetMeta(models::kMetaRooms, models::Value::List({}));
  l.MergeChanges(list({elsewhere}, false), l.BeginFetch());
  EXPECT_FALSE(models::InRoom(l.Records()[0], "2"));
}
