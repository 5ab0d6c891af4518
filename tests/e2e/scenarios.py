#!/usr/bin/python3
"""End-to-end scenarios: the real program in a real X window, driven through
its accessibility tree (AT-SPI) the way a screen-reader user would, against
loopback stand-ins for Domoticz. Run by scripts/e2e inside a private D-Bus
session and X server; usage: scenarios.py <nidora binary> <work dir>."""

import base64
import hashlib
import http.server
import json
import os
import subprocess
import sys
import threading
import time
import urllib.parse

import pyatspi
from gi.repository import Gio, GLib

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "domoticz")


class FakeDomoticz:
    """A Domoticz answering from the captured fixtures; switch commands change
    the device's state as the real server does. Every request is recorded.
    Like the real server it also takes the websocket "/json" (sub-protocol
    "domoticz", an Origin required) and can push a device's change on it."""

    def __init__(self, prefix=""):
        with open(os.path.join(FIXTURES, "getdevices_all.json"), encoding="utf-8") as f:
            self.devices = json.load(f)
        # Another server's devices, told apart by their names.
        for d in self.devices["result"]:
            d["Name"] = prefix + d["Name"]
        with open(os.path.join(FIXTURES, "getversion.json"), encoding="utf-8") as f:
            self.version = f.read()
        # Two rooms, as the live server's plans list them, with a few of
        # this server's devices and a scene put in them.
        with open(os.path.join(FIXTURES, "live", "e01_getplans.json"), encoding="utf-8") as f:
            self.plans = f.read()
        self.rooms = {"2": ["Living Lamp", "Dimmer Light", "Evening Scene"], "3": ["Blinds", "Hall Motion"]}
        for room, names in self.rooms.items():
            for d in self.devices["result"]:
                if d["Name"] in [prefix + n for n in names]:
                    d["PlanID"], d["PlanIDs"] = room, [int(room)]
        # The recorded server's user variables and log.
        with open(os.path.join(FIXTURES, "live", "i01_getuservariables_admin.json"), encoding="utf-8") as f:
            self.variables = json.load(f)["result"]
        with open(os.path.join(FIXTURES, "live", "j01b_getlog_loglevel_all.json"), encoding="utf-8") as f:
            self.log = f.read()
        with open(os.path.join(FIXTURES, "live", "j03b_getlog_lastlogtime_followup_nothing_new.json"),
                  encoding="utf-8") as f:
            self.log_nothing_new = f.read()
        self.requests = []
        self.sockets = []
        self.lock = threading.Lock()
        fake = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                if self.headers.get("Upgrade", "").lower() == "websocket":
                    fake.take_socket(self)
                    return
                q = {k: v[0] for k, v in urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query).items()}
                body = fake.answer(q).encode("utf-8")
                self.send_response(200)
                self.send_header("Content-Type", "application/json;charset=UTF-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def answer(self, q):
        with self.lock:
            self.requests.append(q)
            param = q.get("param", "")
            if param == "getversion":
                return self.version
            if param == "getplans":
                return self.plans
            if param == "switchlight":
                for d in self.devices["result"]:
                    if d.get("idx") == q.get("idx") and q.get("switchcmd") in ("On", "Off"):
                        d["Status"] = d["Data"] = q["switchcmd"]
                return '{"status":"OK","title":"SwitchLight"}'
            if param == "getuservariables":
                return json.dumps({"result": self.variables, "status": "OK", "title": "GetUserVariables"})
            if param == "updateuservariable":
                for v in self.variables:
                    if v["idx"] == q.get("idx"):
                        v["Value"] = q.get("vvalue", "")
                return '{"status":"OK","title":"UpdateUserVariable"}'
            if param == "gettimers":
                # The recorded list of every kind of timer, for the lamp.
                name = "h03_gettimers_light_all_types.json" if q.get("idx") == "1" else "h01_gettimers_light_none.json"
                with open(os.path.join(FIXTURES, "live", name), encoding="utf-8") as f:
                    return f.read()
            if param == "addtimer":
                return '{"status":"OK","title":"AddTimer"}'
            if param == "getlog":
                # Its lines once; nothing new after the newest second.
                return self.log_nothing_new if "lastlogtime" in q else self.log
            if param == "getdevices":
                result = self.devices["result"]
                if "rid" in q:
                    result = [d for d in result if d.get("idx") == q["rid"]]
                elif q.get("favorite") == "1":
                    result = [d for d in result if d.get("Favorite") == 1]
                return json.dumps(dict(self.devices, result=result))
            return '{"status":"OK"}'

    def take_socket(self, handler):
        h = handler.headers
        if handler.path != "/json" or "Origin" not in h or h.get("Sec-WebSocket-Protocol") != "domoticz":
            handler.send_response(400)
            handler.send_header("Content-Length", "0")
            handler.end_headers()
            return
        key = h["Sec-WebSocket-Key"] + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
        handler.send_response(101)
        handler.send_header("Upgrade", "websocket")
        handler.send_header("Connection", "Upgrade")
        handler.send_header("Sec-WebSocket-Accept", base64.b64encode(hashlib.sha1(key.encode()).digest()).decode())
        handler.send_header("Sec-WebSocket-Protocol", "domoticz")
        handler.end_headers()
        handler.wfile.flush()
        conn = handler.connection
        with self.lock:
            self.sockets.append(conn)
        try:
            while conn.recv(4096):  # the program sends nothing; this returns when it closes
                pass
        except OSError:
            pass
        with self.lock:
            self.sockets.remove(conn)
        handler.close_connection = True

    def push_change(self, name, status):
        """Changes a device as if switched elsewhere and pushes it, as the
        server does: the getdevices answer as a text inside the message."""
        with self.lock:
            record = next(d for d in self.devices["result"] if d["Name"] == name)
            record["Status"] = record["Data"] = status
            data = json.dumps({"ActTime": int(time.time()), "result": [record], "status": "OK", "title": "Devices"})
            text = json.dumps({"event": "response", "request": "device_request", "requestid": -1,
                               "data": data}).encode("utf-8")
            head = bytes([0x81]) + (bytes([len(text)]) if len(text) < 126 else
                                    bytes([126]) + len(text).to_bytes(2, "big") if len(text) < 65536 else
                                    bytes([127]) + len(text).to_bytes(8, "big"))
            for conn in self.sockets:
                conn.sendall(head + text)
            return len(self.sockets)

    def asked(self, param):
        with self.lock:
            return [q for q in self.requests if q.get("param") == param]


def wait_for(what, probe, timeout=15):
    end = time.time() + timeout
    while time.time() < end:
        value = probe()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError("timed out waiting for " + what)


def app_node():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name == "Nidora":
            return app
    return None


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def nodes(root, role=None, name=None):
    """Every showing node under root with that role and name."""
    found = []

    def walk(node, depth):
        if node is None or (depth > 1 and not showing(node)):
            return
        try:
            if (role is None or node.getRole() == role) and (name is None or node.name == name):
                found.append(node)
            for i in range(node.childCount):
                walk(node.getChildAtIndex(i), depth + 1)
        except Exception:
            pass

    walk(root, 0)
    return found


def do(node, action):
    a = node.queryAction()
    for i in range(a.nActions):
        if a.getName(i) == action:
            a.doAction(i)
            return
    raise AssertionError("%s has no action %s" % (node.name, action))


def left_of(node, x):
    return node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).x < x


def keys(*typed, into="^Nidora"):
    """Keys as a person presses them, into the program's window, or the one
    whose title matches `into` (focused directly: there is no window
    manager to do it)."""
    windows = wait_for("the window " + into, lambda: subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", into], capture_output=True, text=True).stdout.split(), 10)
    assert windows, "the program's window on the display"
    subprocess.run(["xdotool", "windowfocus", "--sync", windows[-1]], check=True)
    for k in typed:
        if k.startswith("type:"):
            subprocess.run(["xdotool", "type", "--delay", "80", k[5:]], check=True)
        else:
            subprocess.run(["xdotool", "key", "--clearmodifiers", k], check=True)
        time.sleep(0.2)


class Run:
    def __init__(self, binary, work):
        self.binary, self.work = binary, work
        self.home = FakeDomoticz()
        self.second = FakeDomoticz(prefix="Office ")
        data = os.path.join(work, "data", "com.nidora.app")
        os.makedirs(data, exist_ok=True)
        with open(os.path.join(data, "config.json"), "w", encoding="utf-8") as f:
            # No update check: a test talks to nothing beyond this machine.
            json.dump({"language": "en", "theme": "light", "update_check_enabled": False, "backends": [
                {"id": "domoticz_1", "name": "Casa", "type": "domoticz", "enabled": True, "is_active": True,
                 "host": "127.0.0.1", "port": self.home.port}]}, f)
        env = dict(os.environ, QT_ACCESSIBILITY="1", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   XDG_DATA_HOME=os.path.join(work, "data"), XDG_CONFIG_HOME=os.path.join(work, "config"),
                   XDG_RUNTIME_DIR=os.path.join(work, "runtime"), HOME=os.path.join(work, "home"))
        os.makedirs(env["HOME"], exist_ok=True)
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        self.env = env
        self.log = open(os.path.join(work, "nidora.log"), "w")
        self.proc = subprocess.Popen([binary], env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.app = wait_for("the program in the accessibility tree", app_node, 30)

    def button(self, name, timeout=15, where=None):
        def probe():
            found = [n for n in nodes(self.app, pyatspi.ROLE_PUSH_BUTTON, name) if where is None or where(n)]
            return found[0] if found else None
        return wait_for("button '%s'" % name, probe, timeout)

    def title(self):
        labels = [n.name for n in nodes(self.app, pyatspi.ROLE_LABEL) if n.name.startswith("Nidora 0.2 beta")]
        return labels[0] if labels else ""

    def rooms_names(self, room):
        return [d["Name"] for d in self.home.devices["result"] if d.get("PlanIDs") == [int(room)]]

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def home_lists_the_favourite_cards(run):
    """The home page shows every favourite device of the server as a card named after it."""
    favourites = [d["Name"] for d in run.home.devices["result"] if d.get("Favorite") == 1]
    assert favourites, "the fixture has favourites"
    for name in favourites:
        run.button(name)
    assert run.title() == "Nidora 0.2 beta - Home", run.title()
    # Only those: the server's other devices have no card here.
    others = {d["Name"] for d in run.home.devices["result"]} - set(favourites)
    assert others, "the fixture has devices that are not favourites"
    shown = {n.name for n in nodes(run.app, pyatspi.ROLE_PUSH_BUTTON)}
    assert not (others & shown), "cards of devices that are not favourites: %s" % sorted(others & shown)


def the_menu_leads_to_the_dashboard(run):
    """Menu opens the sidebar; its Dashboard entry shows the dashboard."""
    do(run.button("Menu"), "Press")
    do(run.button("Dashboard", where=lambda n: left_of(n, 260)), "Press")
    wait_for("the dashboard's title", lambda: run.title() == "Nidora 0.2 beta - Dashboard")


def a_switch_card_switches_the_device(run):
    """Toggle on a lamp's card sends the command and the card then tells the new state."""
    card = run.button("Living Lamp")
    before = card.description
    assert before.startswith("Accesa"), before
    idx = next(d["idx"] for d in run.home.devices["result"] if d["Name"] == "Living Lamp")
    do(card, "Toggle")
    wait_for("switchlight for the lamp",
             lambda: any(q.get("idx") == idx and q.get("switchcmd") == "Off" for q in run.home.asked("switchlight")))
    wait_for("the card to say it is off", lambda: run.button("Living Lamp").description.startswith("Spenta"))


def a_switch_flipped_elsewhere_shows_at_once(run):
    """With the server's socket open the header says "live"; a lamp switched
    elsewhere changes its card without the program asking for anything."""
    wait_for("the program to open the server's socket", lambda: run.home.sockets)
    wait_for("the header to say the changes are live",
             lambda: any(n.name == "Connection: Connected · live" for n in nodes(run.app, pyatspi.ROLE_PUSH_BUTTON) +
                         nodes(run.app, pyatspi.ROLE_LABEL)))
    card = run.button("Living Lamp")
    now_on = card.description.startswith("Accesa")
    # (A switch's read-back asks for that one device: "rid"; a page's poll does not.)
    def polls():
        return [q for q in run.home.asked("getdevices") if "rid" not in q]
    before = len(polls())
    assert run.home.push_change("Living Lamp", "Off" if now_on else "On") == 1
    wait_for("the card to follow the push",
             lambda: run.button("Living Lamp").description.startswith("Spenta" if now_on else "Accesa"), 5)
    assert len(polls()) == before, "the change came without a poll: %s" % polls()[before:]


def adding_a_server_makes_the_program_use_it(run):
    """Settings > Add Domoticz: typed into the named fields, tested, saved: the program reads the new server."""
    do(run.button("Menu"), "Press")
    do(run.button("Settings", where=lambda n: left_of(n, 260)), "Press")
    do(run.button("Add Domoticz"), "Press")

    def field(name):
        def probe():
            found = nodes(run.app, pyatspi.ROLE_TEXT, name) + nodes(run.app, pyatspi.ROLE_ENTRY, name)
            return found[0] if found else None
        return wait_for("field '%s'" % name, probe)

    for name, value in (("Name", "Office"), ("Host / IP", "127.0.0.1"), ("Port", str(run.second.port))):
        text = field(name).queryEditableText()
        text.setTextContents(value)
    do(run.button("Test Connection"), "Press")
    wait_for("the test to reach the new server", lambda: run.second.asked("getversion"))
    # As a screen reader reads it: the result by its text, described as the
    # test's result.
    wait_for("the form to say the test worked",
             lambda: [n for n in nodes(run.app, pyatspi.ROLE_LABEL)
                      if "Connection successful" in (n.name or "") and n.description == "Test Connection"])
    do(run.button("Save"), "Press")
    # What the person sees: the header names the new server, and the home
    # page shows its favourites (named apart from the first server's).
    wait_for("the header to name the new server", lambda: [n for n in nodes(run.app) if n.name == "Office"], 20)
    do(run.button("Menu"), "Press")
    do(run.button("Home", where=lambda n: left_of(n, 260)), "Press")
    favourites = [d["Name"] for d in run.second.devices["result"] if d.get("Favorite") == 1]
    for name in favourites:
        run.button(name, timeout=20)
    assert not [n for n in nodes(run.app, pyatspi.ROLE_PUSH_BUTTON) if n.name in
                {d["Name"] for d in run.home.devices["result"]}], "the first server's cards are gone"


def a_second_start_hands_over(run):
    """Starting the program again while it runs: the second process ends at
    once with status 0 and the first one goes on, its window still there."""
    start = time.time()
    second = subprocess.run([run.binary], env=run.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=10)
    took = time.time() - start
    assert second.returncode == 0, (second.returncode, second.stdout[-500:])
    assert took < 3, "the second start took %.1f s" % took
    assert run.proc.poll() is None, "the first program ended"
    wait_for("the first program's log to say it came to the front",
             lambda: "portata in primo piano" in open(os.path.join(run.work, "nidora.log"), encoding="utf-8",
                                                     errors="replace").read())
    run.button("Menu")


def cards_shown(run):
    """The names of the device cards on screen."""
    names = {d["Name"] for d in run.home.devices["result"]}
    return {n.name for n in nodes(run.app, pyatspi.ROLE_PUSH_BUTTON) if n.name in names}


def rooms_lead_to_a_rooms_cards(run):
    """Menu > Rooms lists the server's rooms with their counts; a room's card
    opens its devices and scene by name under the room's title, and the way
    back returns to the rooms."""
    do(run.button("Menu"), "Press")
    do(run.button("Rooms", where=lambda n: left_of(n, 260)), "Press")
    wait_for("the rooms' title", lambda: run.title() == "Nidora 0.2 beta - Rooms")
    living = run.rooms_names("2")
    card = run.button("Living Room")
    wait_for("the room's count", lambda: run.button("Living Room").description == "%d devices" % len(living))
    assert run.button("Bedroom").description == "2 devices", run.button("Bedroom").description
    do(card, "Press")
    wait_for("the room's title", lambda: run.title() == "Nidora 0.2 beta - Living Room")
    wait_for("the room's cards", lambda: cards_shown(run) == set(living), 10)
    do(run.button("Back to Rooms"), "Press")
    wait_for("the rooms again", lambda: run.title() == "Nidora 0.2 beta - Rooms")


def the_energy_page_says_where_the_power_goes(run):
    """Menu > Energy: the power flow in words for a screen reader, from the
    smart meter's record (the server has no energy dashboard set up), and
    the day's figures beside it."""
    do(run.button("Menu"), "Press")
    do(run.button("Energy", where=lambda n: left_of(n, 260)), "Press")
    wait_for("the energy page's title", lambda: run.title() == "Nidora 0.2 beta - Energy")
    flow = wait_for("the power flow", lambda: nodes(run.app, None, "Power flow"))[0]
    wait_for("the flow in words", lambda: flow.description.startswith("Home uses 450 W: 450 W from the grid"))
    wait_for("the day's figures", lambda: nodes(run.app, pyatspi.ROLE_LABEL, "Drawn from the grid"))
    day = wait_for("the day's button", lambda: nodes(run.app, None, "Day"))[0]
    assert day.getState().contains(pyatspi.STATE_CHECKED), day.getRoleName()


def search_narrows_the_shown_cards(run):
    """On the dashboard, Ctrl+F and a few letters leave only the cards whose
    names hold them (the field says how many); Esc brings every card back."""
    do(run.button("Menu"), "Press")
    do(run.button("Dashboard", where=lambda n: left_of(n, 260)), "Press")
    wait_for("the dashboard's title", lambda: run.title() == "Nidora 0.2 beta - Dashboard")
    before = wait_for("the dashboard's cards", lambda: cards_shown(run))
    keys("ctrl+f", "type:LAMP")
    matching = {d["Name"] for d in run.home.devices["result"] if "lamp" in d["Name"].lower()}
    assert matching and len(matching) < len(before), matching
    wait_for("only the lamps", lambda: cards_shown(run) == matching, 10)
    field = wait_for("the search field", lambda: (nodes(run.app, pyatspi.ROLE_TEXT, "Search devices") +
                                                  nodes(run.app, pyatspi.ROLE_ENTRY, "Search devices")))[0]
    assert field.description == "%d devices match" % len(matching), field.description
    keys("Escape")
    wait_for("every card back", lambda: cards_shown(run) == before, 10)


def settings_from_the_keyboard(run):
    """Ctrl+, shows Settings. Menu opens the sidebar with the keyboard in it,
    on Home; Home (the key) and Down reach Settings, Enter shows it; Esc
    closes the sidebar and the keyboard is back on Menu."""
    def home():
        keys("ctrl+1")
        wait_for("the home page's title", lambda: run.title() == "Nidora 0.2 beta - Home")

    def focused(name):
        return [n for n in nodes(run.app, pyatspi.ROLE_PUSH_BUTTON, name)
                if left_of(n, 260) and n.getState().contains(pyatspi.STATE_FOCUSED)]

    home()
    keys("ctrl+comma")
    wait_for("the settings' title", lambda: run.title() == "Nidora 0.2 beta - Settings")
    home()
    do(run.button("Menu"), "Press")
    wait_for("the keyboard on the sidebar's Home", lambda: focused("Home"))
    keys("Home", "Down")
    wait_for("the keyboard on the sidebar's Settings", lambda: focused("Settings"))
    keys("Return")
    wait_for("the settings' title", lambda: run.title() == "Nidora 0.2 beta - Settings")
    assert not [n for n in nodes(run.app, pyatspi.ROLE_PUSH_BUTTON, "About") if left_of(n, 260)], "the sidebar closed"
    do(run.button("Menu"), "Press")
    wait_for("the keyboard in the sidebar", lambda: focused("Home"))
    keys("Escape")
    wait_for("the keyboard back on Menu", lambda: run.button("Menu").getState().contains(pyatspi.STATE_FOCUSED))
    home()


def a_timer_is_added_from_the_keyboard(run):
    """From the keyboard alone: Ctrl+F and the lamp's name, Down to its card,
    the Menu key opens its control panel, Tab to Timers… and Space list the
    server's timers; Tab to Add…, Space, Tab to the time: an hour of 25 is
    stopped with the reason, 21:15 goes to the server."""
    keys("ctrl+1")
    wait_for("the home page", lambda: run.title() == "Nidora 0.2 beta - Home")
    keys("ctrl+f", "type:Living Lamp", "Down", "Menu")
    run.button("Timers…")
    keys("Tab", "Tab", "Tab", "space", into="^Living Lamp$")
    wait_for("the server's timers", lambda: run.home.asked("gettimers") and nodes(run.app, name="Odd weeks at 06:10"))
    keys("Tab", "space", into="^Timers — Living Lamp$")
    form = "^New timer — Living Lamp$"
    keys("Tab", "ctrl+a", "type:25:00", "Return", into=form)
    wait_for("the reason it was not sent", lambda: labels_with(run, "There is no hour 25: hours go from 00 to 23."))
    assert not run.home.asked("addtimer"), run.home.asked("addtimer")
    keys("ctrl+a", "type:21:15", "Return", into=form)
    wait_for("the timer on its way",
             lambda: [q for q in run.home.asked("addtimer")
                      if q.get("idx") == "1" and q.get("hour") == "21" and q.get("min") == "15" and
                      q.get("timertype") == "2" and q.get("command") == "0"])
    keys("Escape", into="^Timers — Living Lamp$")
    keys("Escape", into="^Living Lamp$")
    keys("Escape")


def labels_with(run, text):
    return [n for n in nodes(run.app, pyatspi.ROLE_LABEL) if text in (n.name or "")]


def a_user_variable_is_changed_from_the_keyboard(run):
    """Menu > User variables lists the server's variables; from the keyboard
    alone (Ctrl+F and a name, Down into the table, F2, a value, Enter) a value
    of the wrong type is stopped with the reason, and a right one goes to the
    server."""
    do(run.button("Menu"), "Press")
    do(run.button("User variables", where=lambda n: left_of(n, 260)), "Press")
    wait_for("the page's title", lambda: run.title() == "Nidora 0.2 beta - User variables")
    wait_for("the server's variables", lambda: nodes(run.app, name="AwayCount") and nodes(run.app, name="ComfortTemp"))
    keys("ctrl+f", "type:Away", "Down", "F2", "ctrl+a", "type:abc", "Return")
    wait_for("the reason it was not sent", lambda: labels_with(run, "is not a whole number"))
    assert not run.home.asked("updateuservariable"), run.home.asked("updateuservariable")
    keys("ctrl+a", "type:7", "Return")
    wait_for("the value on its way",
             lambda: [q for q in run.home.asked("updateuservariable")
                      if q.get("idx") == "1" and q.get("vname") == "AwayCount" and q.get("vtype") == "0" and
                      q.get("vvalue") == "7"])
    wait_for("the page to say it is saved", lambda: labels_with(run, "“AwayCount” saved."))
    keys("Escape")


def the_server_log_is_followed_and_searched(run):
    """Menu > Server log shows the server's lines, then asks only for the
    newer ones; Ctrl+F narrows them, the field saying how many match."""
    do(run.button("Menu"), "Press")
    do(run.button("Server log", where=lambda n: left_of(n, 260)), "Press")
    wait_for("the page's title", lambda: run.title() == "Nidora 0.2 beta - Server log")
    wait_for("a line of the log", lambda: labels_with(run, "34 lines"))
    wait_for("a reading of the newer lines only",
             lambda: [q for q in run.home.asked("getlog") if q.get("lastlogtime") == "1798971694"], 20)
    assert "lastlogtime" not in run.home.asked("getlog")[0], run.home.asked("getlog")[0]
    keys("ctrl+f", "type:admin password")
    field = wait_for("the search field", lambda: (nodes(run.app, pyatspi.ROLE_TEXT, "Search the log") +
                                                  nodes(run.app, pyatspi.ROLE_ENTRY, "Search the log")))[0]
    wait_for("one line to match", lambda: field.description == "1 line matches")
    keys("Escape")


def notifications(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def a_marked_device_notifies_of_a_change_made_elsewhere(run):
    """"Notify" on a lamp's card marks it (kept in config.json for the server);
    the lamp switched elsewhere reaches the desktop's notification service
    once, with its name, state and server; the user's own switch does not; a
    click on the notification brings the window with the lamp's card focused."""
    log = os.path.join(run.work, "notifications.jsonl")
    service = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                 "fake_notifications.py"), log],
                               stdout=subprocess.PIPE, text=True)
    try:
        assert service.stdout.readline().strip() == "ready", "the stand-in notification service owns its name"
        do(run.button("Menu"), "Press")
        do(run.button("Dashboard", where=lambda n: left_of(n, 260)), "Press")
        wait_for("the dashboard's title", lambda: run.title() == "Nidora 0.2 beta - Dashboard")
        do(run.button("Living Lamp"), "Notify")
        wait_for("the card to say it notifies", lambda: "notifies changes" in run.button("Living Lamp").description)
        idx = next(d["idx"] for d in run.home.devices["result"] if d["Name"] == "Living Lamp")
        config = os.path.join(run.work, "data", "com.nidora.app", "config.json")
        wait_for("the mark in config.json",
                 lambda: json.load(open(config, encoding="utf-8")).get("notify") == {"domoticz_1": [idx]})

        now_on = run.button("Living Lamp").description.startswith("Accesa")
        run.home.push_change("Living Lamp", "Off" if now_on else "On")
        shown = wait_for("a notification", lambda: notifications(log), 10)
        time.sleep(1.5)
        shown = notifications(log)
        assert len(shown) == 1, shown
        word = "Spenta" if now_on else "Accesa"
        assert shown[0]["summary"] == "Living Lamp" and shown[0]["app"] == "Nidora", shown[0]
        assert shown[0]["body"] == "%s · Casa" % word, shown[0]["body"]

        # The user's own switch is no news.
        do(run.button("Living Lamp"), "Toggle")
        wait_for("the card to follow the switch",
                 lambda: run.button("Living Lamp").description.startswith("Accesa" if now_on else "Spenta"), 10)
        time.sleep(2.5)
        assert len(notifications(log)) == 1, notifications(log)

        # A click on the notification: the window, on the lamp's card.
        do(run.button("Menu"), "Press")
        do(run.button("Home", where=lambda n: left_of(n, 260)), "Press")
        wait_for("the home page's title", lambda: run.title() == "Nidora 0.2 beta - Home")
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        bus.call_sync("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.nidora.Test", "Click",
                      GLib.Variant("(u)", (shown[0]["id"],)), None, Gio.DBusCallFlags.NONE, 5000, None)
        wait_for("the lamp's card focused", lambda: run.button("Living Lamp").getState().contains(pyatspi.STATE_FOCUSED), 10)
    finally:
        service.terminate()
        service.wait(5)


SCENARIOS = [home_lists_the_favourite_cards, the_menu_leads_to_the_dashboard, a_switch_card_switches_the_device,
             a_switch_flipped_elsewhere_shows_at_once, rooms_lead_to_a_rooms_cards, the_energy_page_says_where_the_power_goes,
             search_narrows_the_shown_cards, settings_from_the_keyboard,
             a_marked_device_notifies_of_a_change_made_elsewhere, a_timer_is_added_from_the_keyboard,
             a_user_variable_is_changed_from_the_keyboard,
             the_server_log_is_followed_and_searched, a_second_start_hands_over, adding_a_server_makes_the_program_use_it]


def main():
    binary, work = sys.argv[1], sys.argv[2]
    run = Run(binary, work)
    failed = 0
    try:
        for scenario in SCENARIOS:
            start = time.time()
            try:
                scenario(run)
                print("PASS %s (%.1f s)" % (scenario.__name__, time.time() - start), flush=True)
            except Exception as e:  # each scenario says where it stopped and leaves a screenshot
                failed += 1
                shot = os.path.join(work, scenario.__name__ + ".png")
                subprocess.run(["import", "-window", "root", shot], check=False)
                print("FAIL %s: %s (screenshot: %s, program log: %s)" %
                      (scenario.__name__, e, shot, os.path.join(work, "nidora.log")), flush=True)
    finally:
        subprocess.run(["import", "-window", "root", os.path.join(work, "last.png")], check=False)
        run.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
