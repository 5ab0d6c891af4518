/*
 * Runs a callback at once when its page is shown and then on a timer, with shown_ remembering the
 * page's state apart from the timer's, so that Resume can tell a stopped poll from a hidden one.
 */
#include "pages/shown_poll.h"

#include <QTimer>

namespace nidora::pages {

ShownPoll::ShownPoll(QObject* owner, const char* name, std::shared_ptr<backend::Service> service,
                     std::function<void()> ask)
    : service_(std::move(service)), ask_(std::move(ask)), timer_(new QTimer(owner)) {
  timer_->setObjectName(QString::fromLatin1(name));
  QObject::connect(timer_, &QTimer::timeout, owner, [this] { ask_(); });
}

// The timer goes with the poll, whichever of it and its owner goes first.
ShownPoll::~ShownPoll() { delete timer_.data(); }

void ShownPoll::Show() {
  shown_ = true;
  // Read at each Show, so a changed interval counts from then on.
  const auto interval = interval_.count() > 0 ? interval_ : service_->RefreshInterval();
  timer_->start(static_cast<int>(interval.count()));
  ask_();
}

void ShownPoll::Hide() {
  shown_ = false;
  timer_->stop();
}

void ShownPoll::Stop() { timer_->stop(); }

void ShownPoll::Resume() {
  if (shown_ && !timer_->isActive()) Show();
  else ask_();
}

// The pointer is null once the owner has deleted the timer.
bool ShownPoll::Polling() const { return timer_ && timer_->isActive(); }

}  // namespace nidora::pages
