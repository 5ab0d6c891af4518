#pragma once

#include <QPointer>
#include <QPushButton>
#include <memory>
#include <string>
#include <vector>

#include "model/device_store.h"
#include "pages/device_category_page.h"
#include "pages/page.h"

class QLabel;
class QStackedWidget;

namespace nidora::widgets {
class WrappingGrid;
}

namespace nidora::pages {

// A room in the list of rooms: its name and how many devices it holds.
// Object name "roomCard"; its accessible name is the room's name, its
// description the count.
class RoomCard : public QPushButton {
 public:
  explicit RoomCard(QWidget* parent = nullptr);
  void Show(const models::Room& room, int devices);
  const std::string& RoomID() const { return id_; }
  QLabel* NameLabel() const { return name_; }
  QLabel* CountLabel() const { return count_; }
  QSize sizeHint() const override { return {kWidth, kHeight}; }

  static constexpr int kWidth = 220;
  static constexpr int kHeight = 76;

 protected:
  // Enter opens the room, as Space does.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::string id_;
  QLabel* name_;
  QLabel* count_;
};

// The server's rooms as cards, in the server's order; activating one shows
// its devices and scenes (a view over the store, like every device page)
// under the room's name, and the back key returns to the rooms. UI thread.
class RoomsPage : public BasePage {
 public:
  explicit RoomsPage(model::DeviceStore* store);
  ~RoomsPage() override;

  std::string GetPageTitle() const override;
  void OnShow() override;
  void OnHide() override;
  // Reads the rooms again, and the devices.
  void Refresh() override;
  void OnCardSizeChanged() override;
  bool Back() override;

  // Inside a room: its cards can be searched and ordered.
  bool Searchable() const override { return !roomID_.empty(); }
  int SetSearch(const std::string& query) override;
  bool Sortable() const override { return !roomID_.empty(); }
  void SetOrder(models::SortOrder order) override { devices_->SetOrder(order); }
  models::SortOrder Order() const override { return devices_->Order(); }
  void FocusContent() override;

  // Shows room `id`'s devices (nothing when the room is not listed).
  void OpenRoom(const std::string& id);
  const std::string& OpenRoomID() const { return roomID_; }
  widgets::WrappingGrid* RoomGrid() const { return grid_; }
  DeviceCategoryPage& RoomDevices() const { return *devices_; }
  QLabel* StatusLabel() const { return statusLabel_; }
  QPushButton* BackButton() const { return backButton_; }

 private:
  void updateList();
  void recount();
  void showList();

  QPointer<model::DeviceStore> store_;
  std::shared_ptr<DeviceCategoryPage> devices_;
  std::string roomID_;
  std::string roomName_;
  std::vector<int> counts_;  // by room, in Rooms() order
  bool shown_ = false;

  QStackedWidget* stack_;
  QWidget* messageBox_;
  QLabel* statusLabel_;
  widgets::WrappingGrid* grid_;
  QWidget* roomView_;
  QPushButton* backButton_;
};

std::shared_ptr<RoomsPage> NewRoomsPage(model::DeviceStore* store);

}  // namespace nidora::pages
