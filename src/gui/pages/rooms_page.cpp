/*
 * Shows the rooms as a grid of cards with device counts, and opens one room at a time as a
 * filtered device page inside the same stack. An empty roomID_ means the list is showing, and the
 * title, search, focus and back key all follow from that. Store signals lead to recount() and then
 * to a redraw; that order matters because the grid's cells read their numbers from counts_.
 * OpenRoom() and showList() switch between the two views, and shown_ keeps the store and the inner
 * page informed of visibility in matching pairs.
 */
#include "pages/rooms_page.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <tuple>
#include <unordered_map>

#include "i18n/i18n.h"
#include "widgets/widgets.h"
#include "widgets/wrapping_grid.h"

namespace nidora::pages {

using i18n::T;
namespace m = models;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

std::string countText(int n) { return i18n::Tn("room.devices", n); }

}  // namespace

// ------------------------------------------------------------ a room's card

RoomCard::RoomCard(QWidget* parent) : QPushButton(parent) {
  setObjectName(QStringLiteral("roomCard"));
  setCursor(Qt::PointingHandCursor);
  setFixedSize(kWidth, kHeight);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(14, 10, 14, 10);
  box->setSpacing(2);
  box->addStretch();
  name_ = new widgets::ElidedLabel(QString(), this);
  name_->setObjectName(QStringLiteral("roomName"));
  name_->setTextFormat(Qt::PlainText);  // the server's name for the room
  QFont bold = name_->font();
  bold.setBold(true);
  // Relative to the inherited font, so a 10 pt base gives an 11 pt room name.
  bold.setPointSizeF(bold.pointSizeF() * 1.1);
  name_->setFont(bold);
  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("roomCount"));
  count_->setTextFormat(Qt::PlainText);
  for (QLabel* l : {name_, count_}) {
    l->setAttribute(Qt::WA_TransparentForMouseEvents);  // the card takes the click
    box->addWidget(l);
  }
  box->addStretch();
}

// A push button outside a dialog reacts to Space but not to Return by itself, so Return without
// modifiers is turned into a click here. Other keys go on to the base class.
void RoomCard::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
    click();
    return;
  }
  QPushButton::keyPressEvent(event);
}

// Fills the card for a room and may be called again with another one, so it replaces everything
// that depends on the room, including the accessible texts.
void RoomCard::Show(const m::Room& room, int devices) {
  id_ = room.ID;
  const QString count = q(countText(devices));
  name_->setText(q(room.Name));
  count_->setText(count);
  setAccessibleName(q(room.Name));
  setAccessibleDescription(count);
  setToolTip(widgets::PlainToolTip(q(room.Name)));
}

// ------------------------------------------------------------ the page

RoomsPage::RoomsPage(model::DeviceStore* store)
    : BasePage(T("page.rooms.title"), new QStackedWidget(), {}, PageKindDevices), store_(store) {
  stack_ = static_cast<QStackedWidget*>(Content());
  stack_->setObjectName(QStringLiteral("roomsPage"));

  // The message view covers the times without rooms to list: loading, none on the server, or a
  // failure.
  std::tie(messageBox_, statusLabel_) = widgets::NewPageMessage(stack_);

  grid_ = new widgets::WrappingGrid(
      [this] { return store_ ? static_cast<int>(store_->Rooms().size()) : 0; },
      [this] {
        auto* card = new RoomCard();
        QObject::connect(card, &QPushButton::clicked, card, [this, card] {
          // The id is read at the click rather than captured, since Show() can give the card a
          // different room, and it is copied before the view changes.
          const std::string id = card->RoomID();
          // Has to be worked out before OpenRoom(), which hides the card and can move the focus.
          // Only an opening from the keyboard moves the focus on to the devices.
          const bool keyboard = card->hasFocus() && !card->underMouse();
          OpenRoom(id);
          if (keyboard) devices_->FocusContent();
        });
        return card;
      },
      [this](int index, QWidget* cell) {
        // Guards against an index past the current rooms, for example when the list has become
        // shorter. A room without a count yet shows 0.
        if (!store_ || index < 0 || index >= static_cast<int>(store_->Rooms().size())) return;
        const int count = index < static_cast<int>(counts_.size()) ? counts_[static_cast<std::size_t>(index)] : 0;
        static_cast<RoomCard*>(cell)->Show(store_->Rooms()[static_cast<std::size_t>(index)], count);
      },
      stack_);
  grid_->setObjectName(QStringLiteral("roomGrid"));

  // A room: a way back above its cards.
  devices_ = newDevicePage(store, {T("page.rooms.title"), [](const m::Device&) { return false; }, T("device.none.room")});
  roomView_ = new QWidget(stack_);
  auto* roomBox = new QVBoxLayout(roomView_);
  roomBox->setContentsMargins(0, 0, 0, 0);
  roomBox->setSpacing(0);
  auto* bar = new QHBoxLayout();
  bar->setContentsMargins(6, 4, 6, 0);
  backButton_ = new QPushButton(q("\u2039 " + T("page.rooms.title")), roomView_);
  backButton_->setObjectName(QStringLiteral("roomsBack"));
  backButton_->setProperty("importance", "low");
  backButton_->setAccessibleName(q(T("rooms.back")));
  backButton_->setToolTip(q(T("rooms.back") + " (Alt+Left)"));
  QObject::connect(backButton_, &QPushButton::clicked, roomView_, [this] { Back(); });
  bar->addWidget(backButton_);
  bar->addStretch();
  roomBox->addLayout(bar);
  roomBox->addWidget(devices_->Content(), 1);

  stack_->addWidget(messageBox_);
  stack_->addWidget(grid_);
  stack_->addWidget(roomView_);
  stack_->setCurrentWidget(messageBox_);

  QObject::connect(store, &model::DeviceStore::roomsChanged, stack_, [this] {
    // The rooms of another server (or the same one connected anew) are
    // read as soon as the old ones went, while the page is shown.
    if (shown_ && store_->RoomsState() == model::DeviceStore::Status::Idle) store_->LoadRooms();
    // Counts first, because updateList() may refresh the grid, whose cells read them.
    recount();
    updateList();
  });
  QObject::connect(store, &model::DeviceStore::listReset, stack_, [this] {
    recount();
    grid_->Refresh();
  });
  QObject::connect(store, &model::DeviceStore::rowsChanged, stack_, [this] {
    // A device may have moved to another room.
    if (!shown_ || !roomID_.empty()) return;
    recount();
    grid_->Refresh();
  });
  updateList();
}

RoomsPage::~RoomsPage() = default;

std::shared_ptr<RoomsPage> NewRoomsPage(model::DeviceStore* store) { return std::make_shared<RoomsPage>(store); }

std::string RoomsPage::GetPageTitle() const { return roomID_.empty() ? Title() : roomName_; }

// Rebuilds counts_ with one entry per room, in the order of the store's rooms. A device's list of
// rooms takes precedence over its single Room field, and ids that match no room are ignored. With
// rooms a and b, one device listing both and another whose Room is b, the result is 1 and 2.
void RoomsPage::recount() {
  counts_.assign(store_ ? store_->Rooms().size() : 0, 0);
  if (counts_.empty()) return;
  std::unordered_map<std::string_view, std::size_t> index;
  const auto& rooms = store_->Rooms();
  // The keys are views into the ids held by the store, so the map is valid only while that list
  // stays unchanged, which here means within this call.
  for (std::size_t i = 0; i < rooms.size(); ++i) index.emplace(rooms[i].ID, i);
  const auto count = [&](std::string_view id) {
    if (auto it = index.find(id); it != index.end()) ++counts_[it->second];
  };
  for (const m::Device& d : store_->Devices()) {
    if (const m::Value* list = d.Meta(m::kMetaRooms); list && list->AsList()) {
      for (const std::string& id : *list->AsList()) count(id);
    } else if (!d.Room.empty()) {
      count(d.Room);
    }
  }
}

// Brings the visible view in line with the store: it first checks the open room, then picks the
// grid or a message. Only the Ready state can close a room, since a list still loading may lack it
// for the moment. When showList() is called from here it calls back into this method, but with
// roomID_ already cleared, so it does not repeat.
void RoomsPage::updateList() {
  if (!store_) return;
  // A room no longer on the server closes.
  if (!roomID_.empty() && store_->RoomsState() == model::DeviceStore::Status::Ready) {
    const auto& rooms = store_->Rooms();
    const auto it = std::find_if(rooms.begin(), rooms.end(), [&](const m::Room& r) { return r.ID == roomID_; });
    if (it == rooms.end()) showList();
    else if (it->Name != roomName_) {
      roomName_ = it->Name;
      titleChanged();
    }
  }
  if (!roomID_.empty()) return;
  // Rooms already known stay visible whatever the loading state, so a reload or a failure does not
  // replace them with a message.
  if (!store_->Rooms().empty()) {
    stack_->setCurrentWidget(grid_);
    grid_->Refresh();
    return;
  }
  QString text;
  switch (store_->RoomsState()) {
    case model::DeviceStore::Status::Idle:
    case model::DeviceStore::Status::Loading: text = q(T("rooms.loading")); break;
    case model::DeviceStore::Status::Ready: text = q(T("device.none.rooms")); break;
    case model::DeviceStore::Status::Failed: {
      // Relies on the store having an error set whenever its state is Failed.
      const base::Error& err = *store_->RoomsError();
      text = q(model::ShownByBanner(err) ? T("device.offline") : i18n::Tf("rooms.error", err));
      break;
    }
  }
  widgets::ShowStatus(statusLabel_, text);
  stack_->setCurrentWidget(messageBox_);
}

// Switches to the device view for one room; an unknown id changes nothing.
void RoomsPage::OpenRoom(const std::string& id) {
  if (!store_) return;
  const auto& rooms = store_->Rooms();
  const auto it = std::find_if(rooms.begin(), rooms.end(), [&](const m::Room& r) { return r.ID == id; });
  if (it == rooms.end()) return;
  roomID_ = it->ID;
  roomName_ = it->Name;
  // Replaces the constructor's filter, which accepts no device. The room id is captured by value,
  // so the filter doesn't depend on roomID_ changing later.
  devices_->SetFilter([room = roomID_](const m::Device& d) { return m::InRoom(d, room); }, T("device.none.room"));
  stack_->setCurrentWidget(roomView_);
  // If the page is hidden, the inner page is told later, by OnShow().
  if (shown_) devices_->OnShow();
  titleChanged();
}

// Leaves the open room. The id is kept aside for the focus, and roomID_ must be cleared before
// updateList(), which otherwise returns without showing the list.
void RoomsPage::showList() {
  const std::string left = roomID_;
  // Clears the search so that the next room does not open already narrowed.
  devices_->SetSearch("");
  if (shown_) devices_->OnHide();
  roomID_.clear();
  roomName_.clear();
  updateList();
  titleChanged();
  // The keyboard goes back to the room it came from.
  const auto& rooms = store_ ? store_->Rooms() : std::vector<m::Room>{};
  // If the room has been removed from the list, nothing matches and the focus is not moved.
  for (std::size_t i = 0; i < rooms.size(); ++i)
    if (rooms[i].ID == left && stack_->isVisible()) grid_->FocusItem(static_cast<int>(i), Qt::OtherFocusReason);
}

// Returns false on the list, so the caller knows that the back key was not used here.
bool RoomsPage::Back() {
  if (roomID_.empty()) return false;
  showList();
  return true;
}

// Search applies to the devices of an open room; the list itself reports 0.
int RoomsPage::SetSearch(const std::string& query) { return roomID_.empty() ? 0 : devices_->SetSearch(query); }

void RoomsPage::FocusContent() {
  if (!roomID_.empty()) devices_->FocusContent();
  else if (stack_->currentWidget() == grid_) grid_->FocusItem(0, Qt::OtherFocusReason);
}

void RoomsPage::OnShow() {
  // A repeated call is ignored, so each SetViewShown(true) is matched by one false from OnHide().
  if (shown_ || !store_) return;
  shown_ = true;
  // The room counts need the devices; the store loads them once for every page.
  store_->SetViewShown(true);
  store_->LoadRooms();
  if (!roomID_.empty()) devices_->OnShow();
}

void RoomsPage::OnHide() {
  if (!shown_ || !store_) return;
  shown_ = false;
  store_->SetViewShown(false);
  // The inner page was told it was shown only if a room was open, so it is told of the hiding
  // under the same condition.
  if (!roomID_.empty()) devices_->OnHide();
}

void RoomsPage::Refresh() {
  if (!store_) return;
  store_->LoadRooms();
  store_->Refresh();
}

// Only the device cards are resized; room cards have a fixed size.
void RoomsPage::OnCardSizeChanged() { devices_->ApplyCardSize(); }

}  // namespace nidora::pages
