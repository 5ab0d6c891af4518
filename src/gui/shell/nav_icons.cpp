#include "shell/nav_icons.h"

#include <map>

#include "style/theme.h"
#include "widgets/device_icons.h"
#include "widgets/icon_templates.h"

namespace nidora::shell {

namespace {

// The navigation pictures the control set has no drawing for, or draws
// otherwise.
const std::map<std::string, std::string, std::less<>>& ownTemplates() {
  static const std::map<std::string, std::string, std::less<>> t = {
      // A filled circle with an "i" (Material Design Icons "information", Apache 2.0).
      {"about",
       R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><path fill="{{COLOR}}" d="M13,9H11V7H13M13,17H11V11H13M12,2A10,10 0 0,0 2,12A10,10 0 0,0 12,22A10,10 0 0,0 22,12A10,10 0 0,0 12,2Z"/></svg>)svg"},
      // A toggle switch: an outlined rounded track, the knob at the right.
      {"switch",
       R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><rect x="2" y="6.5" width="20" height="11" rx="5.5" fill="none" stroke="{{COLOR}}" stroke-width="1.8"/><circle cx="16.5" cy="12" r="3.2" fill="{{COLOR}}"/></svg>)svg"},
      // Two people (Material Design Icons "account-multiple", Apache 2.0).
      {"users",
       R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><path fill="{{COLOR}}" d="M16 17V19H2V17S2 13 9 13 16 17 16 17M12.5 7.5A3.5 3.5 0 1 0 9 11A3.5 3.5 0 0 0 12.5 7.5M15.94 13A5.32 5.32 0 0 1 18 17V19H22V17S22 13.37 15.94 13M15 4A3.39 3.39 0 0 0 13.07 4.59A5 5 0 0 1 13.07 10.41A3.39 3.39 0 0 0 15 11A3.5 3.5 0 0 0 15 4Z"/></svg>)svg"},
      // Six rounded bars in two columns of three.
      {"menudouble",
       R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><g fill="{{COLOR}}"><rect x="1" y="3" width="10" height="2.5" rx="1"/><rect x="1" y="8" width="10" height="2.5" rx="1"/><rect x="1" y="13" width="10" height="2.5" rx="1"/><rect x="13" y="3" width="10" height="2.5" rx="1"/><rect x="13" y="8" width="10" height="2.5" rx="1"/><rect x="13" y="13" width="10" height="2.5" rx="1"/></g></svg>)svg"},
  };
  return t;
}

}  // namespace

QIcon NavIcon(std::string_view name, const QColor& color, int logicalSize) {
  if (auto it = ownTemplates().find(name); it != ownTemplates().end())
    return widgets::TemplateIcon("nav_" + std::string(name), it->second, color, logicalSize);
  return widgets::UiIcon(name, color, logicalSize);
}

QIcon NavIcon(std::string_view name) { return NavIcon(name, style::CurrentTheme().Color("foreground")); }

std::string resolveIconName(std::string_view key) {
  static const std::map<std::string, std::string, std::less<>> names = {
      {"home", "home"},
      {"\U0001F3E0", "home"},
      {"dashboard", "dashboard"},
      {"\U0001F4CA", "dashboard"},
      {"switch", "switch"},
      {"\U0001F4A1", "switch"},
      {"temp", "temp"},
      {"temperature", "temp"},
      {"\U0001F321", "temp"},
      {"\U0001F321\uFE0F", "temp"},
      {"settings", "settings"},
      {"\u2699\uFE0F", "settings"},
      {"users", "users"},
      {"\U0001F465", "users"},
      {"about", "about"},
      {"\u2139\uFE0F", "about"},
  };
  auto it = names.find(key);
  return it == names.end() ? "about" : it->second;
}

QIcon resolveIcon(std::string_view key) { return NavIcon(resolveIconName(key)); }

}  // namespace nidora::shell
