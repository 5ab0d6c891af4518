#pragma once

#include <memory>

namespace nidora::app {

// What the application asks of the platform it runs on.
class Platform {
 public:
  virtual ~Platform() = default;
  // A phone or tablet (normal cards fit three to a row there).
  virtual bool IsMobile() const = 0;
  // Hands the back action to the operating system (phones); false when the
  // platform has no such operation.
  virtual bool GoBack() = 0;
};

// The platform of this build.
std::unique_ptr<Platform> NewPlatform();

}  // namespace nidora::app
