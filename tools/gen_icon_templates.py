#!/usr/bin/env python3
"""Generates src/widgets/icon_templates.cpp from Material Design Icons.

Usage:
    npm pack @mdi/svg && tar xzf mdi-svg-*.tgz
    tools/gen_icon_templates.py package/svg > src/widgets/icon_templates.cpp

Each device icon key becomes a 24x24 single-colour SVG whose every colour is
the placeholder {{COLOR}}. Most keys take one MDI glyph as it is; a few are
composed from glyphs and simple shapes where the icon set has no picture of
its own (translucent parts, text). The generated file is committed, so the
build needs neither npm nor this script. Icons: Pictogrammers / Material
Design Icons, Apache License 2.0 (see resources/icons/LICENSE-mdi.txt).
"""
import re
import sys
from pathlib import Path

C = "{{COLOR}}"
SVG_DIR = Path(sys.argv[1] if len(sys.argv) > 1 else "package/svg")


def d(name):
    """The path data of an MDI glyph."""
    text = (SVG_DIR / f"{name}.svg").read_text()
    paths = re.findall(r'<path d="([^"]+)"', text)
    if len(paths) != 1:
        raise SystemExit(f"{name}: expected one path, found {len(paths)}")
    return paths[0]


def glyph(name, extra=""):
    return f'<path fill="{C}"{extra} d="{d(name)}"/>'


def g(content, transform="", opacity=None):
    attrs = f' transform="{transform}"' if transform else ""
    if opacity is not None:
        attrs += f' opacity="{opacity}"'
    return f"<g{attrs}>{content}</g>"


MIRROR = "translate(24,0) scale(-1,1)"
DROP = "M12,20A6,6 0 0,1 6,14C6,10 12,3.25 12,3.25C12,3.25 18,10 18,14A6,6 0 0,1 12,20Z"
FONT = 'font-family="DejaVu Sans, Arial, Helvetica, sans-serif" font-weight="bold" text-anchor="middle"'

pictures = {
    # Lighting
    "light_on": glyph("lightbulb-outline"),
    "light_off": glyph("lightbulb-off-outline"),
    "dimmer": g(glyph("circle-half-full"), MIRROR),  # inner left half filled
    "hue": glyph("palette"),
    # Switching
    "switch_on": glyph("toggle-switch"),
    "switch_off": glyph("toggle-switch-off"),
    "outlet": (f'<circle cx="12" cy="12" r="9" fill="none" stroke="{C}" stroke-width="2"/>'
               f'<rect x="10.9" y="10.5" width="2.2" height="6.5" rx="1.1" fill="{C}"/>'
               f'<circle cx="12" cy="7.6" r="1.5" fill="{C}"/>'),
    "button": glyph("radiobox-marked"),
    "power": glyph("power"),
    "power_toggle": glyph("power-standby"),
    "selector": glyph("menu"),
    # Openings
    "door_open": glyph("door-closed") + f'<rect x="7" y="5" width="10" height="15" fill="{C}" opacity="0.35"/>',
    "door_closed": glyph("door-closed"),
    "door_sensor_open": g(glyph("door-closed") + f'<rect x="7" y="5" width="10" height="15" fill="{C}" opacity="0.35"/>',
                          MIRROR),
    "door_sensor_closed": g(glyph("door-closed"), MIRROR),
    "shutter_open": glyph("window-shutter-open"),
    "shutter_closed": glyph("window-shutter"),
    "contact_open": (f'<rect x="4" y="4" width="4.5" height="16" rx="1" fill="{C}"/>'
                     f'<rect x="15.5" y="4" width="4.5" height="16" rx="1" fill="{C}" opacity="0.4"/>'
                     f'<path d="M9.5 12H14.5" stroke="{C}" stroke-width="1.6" stroke-dasharray="1.2 1.2" fill="none"/>'),
    "contact_closed": (f'<rect x="6.5" y="4" width="5" height="16" rx="1" fill="{C}"/>'
                       f'<rect x="12.5" y="4" width="5" height="16" rx="1" fill="{C}"/>'),
    "lock_closed": glyph("lock"),
    "lock_open": glyph("lock-open-variant"),
    # Climate
    "temp": glyph("thermometer"),
    "snowflake": glyph("snowflake"),
    "cooling": glyph("snowflake") + f'<circle cx="12" cy="12" r="2.4" fill="{C}"/>',
    "fan": glyph("fan"),
    "drop": glyph("water-outline"),
    "humidifier": glyph("water"),
    "fire": glyph("fire"),
    "fireplace": glyph("fireplace"),
    "gas": g(glyph("fire"), "translate(3,-0.5) scale(0.75)") + f'<rect x="5" y="19.5" width="14" height="2.2" rx="1.1" fill="{C}"/>',
    # Weather and environment
    "sun": glyph("white-balance-sunny"),
    "lux": glyph("brightness-5"),
    "uv": g(glyph("white-balance-sunny"), "translate(5,0) scale(0.58)") +
          f'<text x="12" y="22.6" font-size="9" {FONT} fill="{C}">UV</text>',
    "flood": glyph("water-outline") + f'<path fill="{C}" d="M6,14A6,6 0 0,0 18,14Z"/>',
    "rain": (g(f'<path fill="{C}" d="{DROP}"/>', "translate(5.4,-1.2) scale(0.55)") +
             f'<path d="M7 16.5L5.5 20.5M12 16.5L10.5 20.5M17 16.5L15.5 20.5" stroke="{C}" stroke-width="1.8" '
             f'stroke-linecap="round" fill="none"/>'),
    "wind": glyph("weather-windy"),
    "visibility": glyph("eye"),
    "clock": glyph("clock-outline"),
    "leaf": glyph("leaf"),
    "irrigation": g(glyph("leaf"), "translate(-1,-1) scale(0.8)") +
                  g(f'<path fill="{C}" d="{DROP}"/>', "translate(11.5,10.5) scale(0.65)", 0.5),
    # Safety
    "bell": glyph("bell"),
    "doorbell": glyph("bell") + f'<circle cx="18.5" cy="4" r="2.6" fill="{C}" opacity="0.45"/>',
    "siren": glyph("alarm-light"),
    "alert": glyph("alert"),
    "keypad": (f'<rect x="4.5" y="2" width="15" height="20" rx="3" fill="none" stroke="{C}" stroke-width="1.6"/>'
               + "".join(f'<circle cx="{x}" cy="{y}" r="1.35" fill="{C}"/>' for y in (6.5, 10.5, 14.5) for x in (8.5, 12, 15.5))
               + f'<rect x="8" y="17.6" width="8" height="1.7" rx="0.85" fill="{C}"/>'),
    "motion_on": glyph("access-point"),
    "motion_off": g(glyph("access-point"), "", 0.35),
    # Energy and measurement
    "bolt": glyph("lightning-bolt"),
    "voltage": glyph("flash"),
    "ampere": (f'<circle cx="12" cy="12" r="9" fill="none" stroke="{C}" stroke-width="2"/>'
               f'<text x="12" y="16.3" font-size="12" {FONT} fill="{C}">A</text>'),
    "counter": (f'<rect x="3" y="3" width="18" height="18" rx="2" fill="none" stroke="{C}" stroke-width="2"/>'
                f'<rect x="6.8" y="11" width="2.4" height="7" fill="{C}"/>'
                f'<rect x="10.8" y="7" width="2.4" height="11" fill="{C}"/>'
                f'<rect x="14.8" y="9" width="2.4" height="9" fill="{C}"/>'),
    "percentage": glyph("percent"),
    # Devices and media
    "tv": glyph("television"),
    "media_on": glyph("television-play"),
    "camera": glyph("video"),
    "computer": glyph("monitor"),
    "laptop": glyph("laptop"),
    "harddisk": glyph("harddisk"),
    "printer": glyph("printer"),
    "phone": glyph("phone"),
    "speaker": glyph("speaker"),
    "amplifier": glyph("amplifier"),
    # Grouping and information
    "scene": glyph("play-circle-outline"),
    "automation": glyph("cog"),
    "group": glyph("apps"),
    "info": glyph("information"),
    # Card controls
    "history": glyph("history"),
    "star_on": glyph("star"),
    "star_off": glyph("star-outline"),
}

# Icon key -> picture. Keys that share a drawing name the same picture.
keys = {
    "light_on": "light_on", "light_off": "light_off", "dimmer_off": "light_off",
    "dimmer": "dimmer", "dimmer_on": "dimmer", "hue": "hue", "rgb": "hue",
    "switch_on": "switch_on", "switch_off": "switch_off", "outlet": "outlet", "button": "button",
    "power": "power", "power_toggle_on": "power_toggle", "power_toggle_off": "power_toggle",
    "selector": "selector",
    "door_open": "door_open", "door_closed": "door_closed", "door_sensor_open": "door_sensor_open",
    "door_sensor_closed": "door_sensor_closed", "shutter_open": "shutter_open",
    "shutter_closed": "shutter_closed", "contact_open": "contact_open", "contact_closed": "contact_closed",
    "lock_closed": "lock_closed", "lock_open": "lock_open",
    "temp": "temp", "thermostat": "temp", "heating": "temp", "ac": "snowflake", "freeze": "snowflake",
    "cooling": "cooling", "fan": "fan", "humidity": "drop", "water": "drop", "humidifier": "humidifier",
    "fire": "fire", "fireplace": "fireplace", "gas": "gas",
    "air": "sun", "solar": "sun", "lux": "lux", "uv": "uv", "flood": "flood", "rain": "rain",
    "wind": "wind", "visibility": "visibility", "barometer": "clock", "clock": "clock",
    "pressure": "clock", "leaf": "leaf", "irrigation": "irrigation",
    "smoke": "bell", "doorbell": "doorbell", "siren": "siren", "alert": "alert", "error": "alert",
    "keypad": "keypad", "motion_on": "motion_on", "motion_off": "motion_off",
    "energy": "bolt", "watt": "bolt", "voltage": "voltage", "ampere": "ampere", "counter": "counter",
    "percentage": "percentage",
    "tv": "tv", "media_off": "tv", "media_on": "media_on", "camera": "camera", "computer": "computer",
    "laptop": "laptop", "harddisk": "harddisk", "printer": "printer", "phone": "phone",
    "speaker": "speaker", "amplifier": "amplifier",
    "scene": "scene", "automation": "automation", "group": "group", "info": "info", "sensor": "info",
    "history": "history", "star_on": "star_on", "star_off": "star_off", "bell": "bell",
}
assert len(keys) == 85, len(keys)

HEAD = '<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">'

out = [
    "// Generated by tools/gen_icon_templates.py from Material Design Icons",
    "// (Pictogrammers, Apache License 2.0); do not edit by hand.",
    '#include "widgets/icon_templates.h"',
    "",
    "namespace nidora::widgets {",
    "",
    "const std::map<std::string, std::string, std::less<>>& IconTemplates() {",
    "  static const std::map<std::string, std::string, std::less<>> templates = {",
]
for key in sorted(keys):
    svg = HEAD + pictures[keys[key]] + "</svg>"
    out.append(f'      {{"{key}", R"svg({svg})svg"}},')
out += ["  };", "  return templates;", "}", ""]

# Icons of the window's own controls (buttons, menu, navigation), drawn the
# same way.
ui_icons = {
    "home": "home", "send": "send", "check": "check", "cancel": "close", "refresh": "refresh",
    "menu": "menu", "dashboard": "view-dashboard", "switch": "toggle-switch", "temp": "thermometer",
    "settings": "cog", "about": "information-outline", "alert": "alert-circle", "back": "arrow-left",
    "add": "plus", "edit": "pencil", "delete": "delete", "save": "content-save", "computer": "monitor",
    "help": "help-circle-outline", "document": "file-document-outline", "mail": "email-fast-outline",
    "web": "web",
}
out += [
    "const std::map<std::string, std::string, std::less<>>& UiIconTemplates() {",
    "  static const std::map<std::string, std::string, std::less<>> templates = {",
]
for key in sorted(ui_icons):
    svg = HEAD + glyph(ui_icons[key]) + "</svg>"
    out.append(f'      {{"{key}", R"svg({svg})svg"}},')
out += ["  };", "  return templates;", "}", "", "}  // namespace nidora::widgets", ""]
print("\n".join(out))
