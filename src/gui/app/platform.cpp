#include "app/platform.h"

#include <QGuiApplication>
#include <QWindow>

namespace nidora::app {

namespace {

class QtPlatform final : public Platform {
 public:
  bool IsMobile() const override {
#if defined(Q_OS_ANDROID) || defined(Q_OS_IOS)
    return true;
#else
    return false;
#endif
  }
  bool GoBack() override {
#if defined(Q_OS_ANDROID)
    // Sending the window to the back is what the system's back action does
    // on the first screen of an app.
    if (QWindow* w = QGuiApplication::focusWindow()) {
      w->lower();
      return true;
    }
#endif
    return false;
  }
};

}  // namespace

std::unique_ptr<Platform> NewPlatform() { return std::make_unique<QtPlatform>(); }

}  // namespace nidora::app
