/*
 * Turns icon names and menu keys into single-colour QIcons for the shell. A menu key is first
 * reduced to an icon name by a fixed table. The name is then looked up among the SVG templates
 * kept here, and a name without a template goes on to the shared widget icons. The caller gives
 * the colour, or else the current theme's foreground is taken at the time of the call. Both tables
 * are constant once built, so calls can come in any order.
 */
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
  // Built on the first call and kept until the program ends. Each picture uses a 24 by 24 view box
  // and writes {{COLOR}} wherever a fill or stroke needs the colour; "switch" has it twice, for
  // the outline and the knob. A new picture must keep that marker, since widgets::TemplateIcon
  // gets the template and the colour as separate arguments.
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
      // A door in its frame.
      {"rooms",
       R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><g fill="none" stroke="{{COLOR}}" stroke-width="1.8" stroke-linecap="round"><rect x="6" y="3" width="12" height="18" rx="1"/><path d="M3 21H21"/></g><circle cx="15" cy="12.5" r="1.3" fill="{{COLOR}}"/></svg>)svg"},
      // Two sparkles: something that sets several devices at once.
      {"scenes",
       R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><g fill="{{COLOR}}"><path d="M10 3L12 10L19 12L12 14L10 21L8 14L1 12L8 10Z"/><path d="M18.5 2L19.5 5L22.5 6L19.5 7L18.5 10L17.5 7L14.5 6L17.5 5Z"/></g></svg>)svg"},
      // A lightning bolt: meters and counters.
      {"utility",
       R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><path fill="{{COLOR}}" d="M13.5 2L4.5 13.5H11L10 22L19.5 9.5H13Z"/></svg>)svg"},
      // A house with a lightning bolt in it: the home's energy.
      {"energy",
       R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><path d="M3 11L12 3.5L21 11V20.5H3Z" fill="none" stroke="{{COLOR}}" stroke-width="1.8" stroke-linejoin="round"/><path fill="{{COLOR}}" d="M12.9 8.6L8.4 14.6H11.5L10.8 19L15.4 12.7H12.3Z"/></svg>)svg"},
      // The sun behind a cloud.
      {"weather",
       R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><g stroke="{{COLOR}}" stroke-width="1.7" stroke-linecap="round" fill="none"><circle cx="8.5" cy="8" r="3.2"/><path d="M8.5 1.8V2.8M2.3 8H3.3M4.1 3.6L4.8 4.3M12.9 3.6L12.2 4.3"/></g><path fill="{{COLOR}}" d="M8 21H18A4.2 4.2 0 0 0 18.6 12.6A6 6 0 0 0 7.4 13.4A3.8 3.8 0 0 0 8 21Z"/></svg>)svg"},
      // A pair of braces around an "x": values kept by name.
      {"variables",
       R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><g fill="none" stroke="{{COLOR}}" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M7 3.5C5 3.5 5 5 5 6.5V10C5 11 4.2 12 3 12C4.2 12 5 13 5 14V17.5C5 19 5 20.5 7 20.5"/><path d="M17 3.5C19 3.5 19 5 19 6.5V10C19 11 19.8 12 21 12C19.8 12 19 13 19 14V17.5C19 19 19 20.5 17 20.5"/><path d="M9.5 9L14.5 15M14.5 9L9.5 15"/></g></svg>)svg"},
      // A page of lines, the last one short: a log.
      {"log",
       R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><g fill="none" stroke="{{COLOR}}" stroke-width="1.8" stroke-linecap="round"><rect x="4" y="2.5" width="16" height="19" rx="2"/><path d="M8 7.5H16M8 11H16M8 14.5H16M8 18H12"/></g></svg>)svg"},
      // A magnifying glass.
      {"search",
       R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><g fill="none" stroke="{{COLOR}}" stroke-width="2.2" stroke-linecap="round"><circle cx="10" cy="10" r="6"/><path d="M14.6 14.6L20.5 20.5"/></g></svg>)svg"},
      // Three bars, longest first: an order.
      {"sort",
       R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><g fill="{{COLOR}}"><rect x="3" y="5" width="18" height="2.4" rx="1.2"/><rect x="3" y="10.8" width="12" height="2.4" rx="1.2"/><rect x="3" y="16.6" width="6" height="2.4" rx="1.2"/></g></svg>)svg"},
      // Six rounded bars in two columns of three.
      {"menudouble",
       R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><g fill="{{COLOR}}"><rect x="1" y="3" width="10" height="2.5" rx="1"/><rect x="1" y="8" width="10" height="2.5" rx="1"/><rect x="1" y="13" width="10" height="2.5" rx="1"/><rect x="13" y="3" width="10" height="2.5" rx="1"/><rect x="13" y="8" width="10" height="2.5" rx="1"/><rect x="13" y="13" width="10" height="2.5" rx="1"/></g></svg>)svg"},
  };
  // Returned by reference, so repeated calls give the same map. NavIcon relies on this when it
  // compares an iterator from one call with end() from another.
  return t;
}

}  // namespace

QIcon NavIcon(std::string_view name, const QColor& color, int logicalSize) {
  // The transparent std::less<> lets find() take the string_view as it is, without building a
  // std::string. A template here wins over a widget icon of the same name. The id passed on gets a
  // prefix, so "search" becomes "nav_search".
  if (auto it = ownTemplates().find(name); it != ownTemplates().end())
    return widgets::TemplateIcon("nav_" + std::string(name), it->second, color, logicalSize);
  // Names without a template here, such as "home" or "temp", end up in this call with the same
  // colour and size.
  return widgets::UiIcon(name, color, logicalSize);
}

// The colour is read anew on each call. The header's buttons therefore hand SetThemedIcon a
// function that calls this, not a finished icon.
QIcon NavIcon(std::string_view name, int logicalSize) {
  return NavIcon(name, style::CurrentTheme().Color("foreground"), logicalSize);
}

// Matches the whole key exactly, case included: "temperature" gives "temp", while "Temperature" or
// an empty key gives "about". A new template also needs an entry here before a menu key can reach
// it.
std::string resolveIconName(std::string_view key) {
  // An emoji matches by its bytes, so the thermometer is listed both with and without the trailing
  // variation selector U+FE0F.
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
      {"rooms", "rooms"},
      {"scenes", "scenes"},
      {"utility", "utility"},
      {"energy", "energy"},
      {"weather", "weather"},
      {"variables", "variables"},
      {"log", "log"},
      {"search", "search"},
      {"sort", "sort"},
  };
  auto it = names.find(key);
  // The result is a copy that the caller owns, independent of the table and of the key.
  return it == names.end() ? "about" : it->second;
}

// The string from resolveIconName lives until the whole expression is done, so the view NavIcon
// takes of it stays valid during the call. The size is NavIcon's default of 20. For example,
// "temperature" becomes "temp", which has no template here and is drawn by widgets::UiIcon.
QIcon resolveIcon(std::string_view key) { return NavIcon(resolveIconName(key)); }

}  // namespace nidora::shell
