#!/usr/bin/python3
"""A ScreenCast backend for xdg-desktop-portal that shows no dialog.

It answers the portal frontend as GNOME's backend would, but picks the sources itself and hands
them to mutter's own org.gnome.Mutter.ScreenCast. A small control interface lets the tests set
how the "person" answers, count the dialogs they would have seen, and stop sharing.

With --global-shortcuts it also serves GlobalShortcuts: every shortcut an application binds is
accepted with its preferred trigger, as if the person had agreed, and the control interface lists
what was bound and "presses" a bound shortcut (Activated, then Deactivated, for each session that
bound it).

Modes: normal; cancel / fail (the Start dialog answers 1 / 2); cancel-select / fail-select
(SelectSources answers 1 / 2). "cancel" only applies when a dialog is shown, that is when the
Start has no usable restore data; "fail" applies to every Start.
"""
import argparse
import sys

from gi.repository import Gio, GLib

OBJECT_PATH = "/org/freedesktop/portal/desktop"
CONTROL_PATH = "/org/tavrino/test/PortalBackend"
CONTROL_IFACE = "org.tavrino.test.PortalBackend"
MUTTER_SC = "org.gnome.Mutter.ScreenCast"
MUTTER_DC = "org.gnome.Mutter.DisplayConfig"
RESTORE_VENDOR = "tavrinotest"
RESTORE_VERSION = 1
SOURCE_MONITOR, SOURCE_WINDOW = 1, 2
# Portal cursor modes (bit flags) to mutter's "cursor-mode" values.
CURSOR_TO_MUTTER = {1: 0, 2: 1, 4: 2}
STREAM_TIMEOUT_MS = 60000

INTROSPECTION = """
<node>
  <interface name="org.freedesktop.impl.portal.ScreenCast">
    <method name="CreateSession">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="SelectSources">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.impl.portal.Request">
    <method name="Close"/>
  </interface>
  <interface name="org.freedesktop.impl.portal.Session">
    <method name="Close"/>
    <signal name="Closed"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.tavrino.test.PortalBackend">
    <method name="SetMode"><arg type="s" name="mode" direction="in"/></method>
    <method name="Counts">
      <arg type="u" name="dialogs" direction="out"/>
      <arg type="u" name="restored" direction="out"/>
      <arg type="u" name="live_sessions" direction="out"/>
    </method>
    <method name="CloseSessions"><arg type="u" name="closed" direction="out"/></method>
    <method name="BoundShortcuts">
      <arg type="a(sss)" name="shortcuts" direction="out"/>
    </method>
    <method name="PressShortcut">
      <arg type="s" name="shortcut_id" direction="in"/>
      <arg type="u" name="sessions" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.impl.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="ShortcutsChanged">
      <arg type="o" name="session_handle"/>
      <arg type="a(sa{sv})" name="shortcuts"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""
NODE = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)
IFACES = {i.name: i for i in NODE.interfaces}
MODES = {"normal", "cancel", "fail", "cancel-select", "fail-select"}
SHORTCUTS_IFACE = "org.freedesktop.impl.portal.GlobalShortcuts"


def log(*parts):
    print(*parts, flush=True)


class Session:
    def __init__(self, handle, app_id):
        self.handle = handle
        self.app_id = app_id
        self.reg_id = 0
        self.types = SOURCE_MONITOR
        self.multiple = False
        self.cursor_mode = 1
        self.persist_mode = 0
        self.restore = None  # the selection the restore data names, when usable
        self.mutter_path = None
        self.closed_sub = 0


class ShortcutSession:
    def __init__(self, handle, app_id):
        self.handle = handle
        self.app_id = app_id
        self.reg_id = 0
        self.shortcuts = []  # [(id, description, trigger)] as bound


class Backend:
    def __init__(self, bus, mode):
        self.bus = bus
        self.mode = mode
        self.sessions = {}
        self.requests = {}
        self.dialogs = 0
        self.restored = 0
        self.shortcut_sessions = {}

    # --- D-Bus plumbing -------------------------------------------------------------------
    def export(self, path, iface):
        return self.bus.register_object(path, IFACES[iface], self.on_call, self.on_get_property, None)

    def on_get_property(self, _conn, _sender, _path, iface, name):
        if iface == SHORTCUTS_IFACE:
            return GLib.Variant("u", 1)
        if iface == "org.freedesktop.impl.portal.ScreenCast":
            return GLib.Variant("u", {"AvailableSourceTypes": SOURCE_MONITOR | SOURCE_WINDOW,
                                      "AvailableCursorModes": 1 | 2 | 4, "version": 4}[name])
        return GLib.Variant("u", 1)

    def on_call(self, _conn, _sender, path, iface, method, params, invocation):
        try:
            if iface == "org.freedesktop.impl.portal.Request":
                self.close_request(path)
                invocation.return_value(None)
            elif iface == "org.freedesktop.impl.portal.Session":
                self.close_session_from_frontend(path)
                invocation.return_value(None)
            elif iface == SHORTCUTS_IFACE:
                getattr(self, "shortcuts_" + method)(invocation, *params.unpack())
            else:
                getattr(self, "do_" + method)(invocation, *params.unpack())
        except Exception as error:  # report, never leave the caller waiting
            log("error in", method, repr(error))
            invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", str(error))

    def mutter(self, dest, path, iface, method, args, reply):
        return self.bus.call_sync(dest, path, iface, method, args, GLib.VariantType(reply) if reply else None,
                                  Gio.DBusCallFlags.NONE, 30000, None)

    def start_request(self, handle):
        self.requests[handle] = self.export(handle, "org.freedesktop.impl.portal.Request")

    def end_request(self, handle):
        reg = self.requests.pop(handle, 0)
        if reg:
            self.bus.unregister_object(reg)
            return True
        return False

    def close_request(self, handle):
        log("Request.Close", handle)
        self.end_request(handle)

    @staticmethod
    def reply(invocation, response, results=None):
        invocation.return_value(GLib.Variant("(ua{sv})", (response, results or {})))

    # --- the portal ------------------------------------------------------------------------
    def do_CreateSession(self, invocation, handle, session_handle, app_id, _options):
        log("CreateSession", session_handle, "app_id=%r" % app_id)
        session = Session(session_handle, app_id)
        session.reg_id = self.export(session_handle, "org.freedesktop.impl.portal.Session")
        self.sessions[session_handle] = session
        self.reply(invocation, 0, {"session_id": GLib.Variant("s", session_handle.rsplit("/", 1)[-1])})

    def do_SelectSources(self, invocation, handle, session_handle, app_id, options):
        session = self.sessions.get(session_handle)
        log("SelectSources", session_handle, "options=%s" % sorted(options.items()))
        if session is None:
            self.reply(invocation, 2)
            return
        session.types = options.get("types", SOURCE_MONITOR) or SOURCE_MONITOR
        session.multiple = bool(options.get("multiple", False))
        session.cursor_mode = options.get("cursor_mode", 1)
        session.persist_mode = options.get("persist_mode", 0)
        session.restore = self.usable_restore_data(options.get("restore_data"))
        if self.mode in ("cancel-select", "fail-select"):
            self.reply(invocation, 1 if self.mode == "cancel-select" else 2)
            return
        self.reply(invocation, 0)

    @staticmethod
    def usable_restore_data(data):
        if not data or len(data) != 3:
            return None
        vendor, version, inner = data
        if vendor != RESTORE_VENDOR or version != RESTORE_VERSION or not isinstance(inner, dict):
            return None
        if inner.get("source_type") not in (SOURCE_MONITOR, SOURCE_WINDOW):
            return None
        return inner

    def do_Start(self, invocation, handle, session_handle, app_id, parent_window, _options):
        session = self.sessions.get(session_handle)
        restored = session is not None and session.restore is not None
        log("Start", session_handle, "app_id=%r parent_window=%r restored=%s mode=%s"
            % (app_id, parent_window, restored, self.mode))
        if session is None:
            self.reply(invocation, 2)
            return
        if restored:
            self.restored += 1
        else:
            self.dialogs += 1
        if self.mode == "fail" or (self.mode == "cancel" and not restored):
            self.reply(invocation, 1 if self.mode == "cancel" else 2)
            return
        if restored:
            source_type = session.restore["source_type"]
            connectors = list(session.restore.get("connectors", []))
        else:
            source_type = SOURCE_MONITOR if session.types & SOURCE_MONITOR else SOURCE_WINDOW
            connectors = []
        self.start_request(handle)
        try:
            self.record(invocation, handle, session, source_type, connectors)
        except GLib.Error as error:
            log("mutter refused:", error.message)
            self.stop_mutter(session)
            if self.end_request(handle):
                self.reply(invocation, 2)

    def monitors(self):
        """(connector, (x, y), (w, h)) for each logical monitor, the primary first."""
        _serial, monitors, logical, _props = self.mutter(
            MUTTER_DC, "/org/gnome/Mutter/DisplayConfig", MUTTER_DC, "GetCurrentState", None,
            "(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})").unpack()
        sizes = {}
        for spec, modes, _ in monitors:
            for _id, w, h, _rate, _pref, _scales, mprops in modes:
                if mprops.get("is-current"):
                    sizes[spec[0]] = (w, h)
        out = []
        for x, y, scale, _transform, primary, specs, _ in logical:
            for spec in specs:
                w, h = sizes.get(spec[0], (0, 0))
                entry = (spec[0], (x, y), (int(w / scale), int(h / scale)))
                out.insert(0, entry) if primary else out.append(entry)
        return out

    def record(self, invocation, handle, session, source_type, connectors):
        cursor = GLib.Variant("u", CURSOR_TO_MUTTER.get(session.cursor_mode, 0))
        props = {"cursor-mode": cursor, "is-recording": GLib.Variant("b", True)}
        session.mutter_path = self.mutter(MUTTER_SC, "/org/gnome/Mutter/ScreenCast", MUTTER_SC, "CreateSession",
                                          GLib.Variant("(a{sv})", ({},)), "(o)").unpack()[0]
        session.closed_sub = self.bus.signal_subscribe(
            MUTTER_SC, MUTTER_SC + ".Session", "Closed", session.mutter_path, None, Gio.DBusSignalFlags.NONE,
            lambda *_: self.on_mutter_closed(session))
        streams = []  # [stream path, source type, position, connector]
        if source_type == SOURCE_MONITOR:
            available = self.monitors()
            if connectors:
                chosen = [m for m in available if m[0] in connectors]
            else:
                chosen = available if session.multiple else available[:1]
            if not chosen:
                raise GLib.Error("no monitor to record")
            for connector, position, _size in chosen:
                path = self.mutter(MUTTER_SC, session.mutter_path, MUTTER_SC + ".Session", "RecordMonitor",
                                   GLib.Variant("(sa{sv})", (connector, props)), "(o)").unpack()[0]
                streams.append([path, SOURCE_MONITOR, position, connector])
        else:
            # Without a window id mutter records the focused window (plain mutter has no list of
            # window ids; gnome-shell's Introspect is not there).
            path = self.mutter(MUTTER_SC, session.mutter_path, MUTTER_SC + ".Session", "RecordWindow",
                               GLib.Variant("(a{sv})", (props,)), "(o)").unpack()[0]
            streams.append([path, SOURCE_WINDOW, None, None])
        nodes = {}
        subs = []
        state = {"done": False, "timer": None}

        def finish(response):
            if state["done"]:
                return
            state["done"] = True
            for sub in subs:
                self.bus.signal_unsubscribe(sub)
            if state["timer"]:
                GLib.source_remove(state["timer"])
                state["timer"] = None
            if not self.end_request(handle):
                log("Start", session.handle, "request closed before the streams came")
                return
            if response != 0:
                self.reply(invocation, response)
                return
            self.reply(invocation, 0, self.start_results(session, source_type, streams, nodes))

        def on_added(_c, _s, path, _i, _n, params):
            nodes[path] = params.unpack()[0]
            log("PipeWireStreamAdded", path, nodes[path])
            if len(nodes) == len(streams):
                finish(0)

        for stream in streams:
            subs.append(self.bus.signal_subscribe(MUTTER_SC, MUTTER_SC + ".Stream", "PipeWireStreamAdded", stream[0],
                                                  None, Gio.DBusSignalFlags.NONE, on_added))

        def on_timeout():
            state["timer"] = None
            log("Start", session.handle, "no PipeWire stream within", STREAM_TIMEOUT_MS, "ms")
            finish(2)
            return False

        state["timer"] = GLib.timeout_add(STREAM_TIMEOUT_MS, on_timeout)
        try:
            self.mutter(MUTTER_SC, session.mutter_path, MUTTER_SC + ".Session", "Start", None, None)
        except GLib.Error:
            state["done"] = True
            for sub in subs:
                self.bus.signal_unsubscribe(sub)
            GLib.source_remove(state["timer"])
            raise

    def start_results(self, session, source_type, streams, nodes):
        out = []
        for path, kind, position, _connector in streams:
            params = self.mutter(MUTTER_SC, path, "org.freedesktop.DBus.Properties", "Get",
                                 GLib.Variant("(ss)", (MUTTER_SC + ".Stream", "Parameters")), "(v)").unpack()[0]
            entry = {"source_type": GLib.Variant("u", kind)}
            if "size" in params:
                entry["size"] = GLib.Variant("(ii)", params["size"])
            pos = params.get("position", position)
            if pos is not None:
                entry["position"] = GLib.Variant("(ii)", pos)
            out.append((nodes[path], entry))
        results = {"streams": GLib.Variant("a(ua{sv})", out)}
        if session.persist_mode > 0:
            connectors = [s[3] for s in streams if s[3]]
            inner = GLib.Variant("a{sv}", {"source_type": GLib.Variant("u", source_type),
                                           "connectors": GLib.Variant("as", connectors)})
            results["persist_mode"] = GLib.Variant("u", session.persist_mode)
            results["restore_data"] = GLib.Variant("(suv)", (RESTORE_VENDOR, RESTORE_VERSION, inner))
        log("Start", session.handle, "streams", [(n, sorted(e.keys())) for n, e in out])
        return results

    # --- closing ---------------------------------------------------------------------------
    def stop_mutter(self, session):
        if session.closed_sub:
            self.bus.signal_unsubscribe(session.closed_sub)
            session.closed_sub = 0
        if session.mutter_path:
            path, session.mutter_path = session.mutter_path, None
            try:
                self.mutter(MUTTER_SC, path, MUTTER_SC + ".Session", "Stop", None, None)
            except GLib.Error as error:  # mutter may have closed it already
                log("mutter Stop:", error.message)

    def forget(self, session):
        self.sessions.pop(session.handle, None)
        if session.reg_id:
            self.bus.unregister_object(session.reg_id)
            session.reg_id = 0

    def close_session_from_frontend(self, handle):
        log("Session.Close", handle)
        shortcuts = self.shortcut_sessions.pop(handle, None)
        if shortcuts and shortcuts.reg_id:
            self.bus.unregister_object(shortcuts.reg_id)
        session = self.sessions.get(handle)
        if session:
            self.stop_mutter(session)
            self.forget(session)

    def end_sharing(self, session):
        """What pressing "stop sharing" does: the compositor stops, the portal hears Closed."""
        self.stop_mutter(session)
        self.bus.emit_signal(None, session.handle, "org.freedesktop.impl.portal.Session", "Closed", None)
        log("Session.Closed", session.handle)
        self.forget(session)

    def on_mutter_closed(self, session):
        log("mutter closed", session.mutter_path)
        session.mutter_path = None
        if session.handle in self.sessions:
            self.end_sharing(session)

    # --- control ---------------------------------------------------------------------------
    def do_SetMode(self, invocation, mode):
        if mode not in MODES:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.InvalidArgs", "unknown mode " + mode)
            return
        log("SetMode", mode)
        self.mode = mode
        invocation.return_value(None)

    def do_Counts(self, invocation):
        live = sum(1 for s in self.sessions.values() if s.mutter_path)
        invocation.return_value(GLib.Variant("(uuu)", (self.dialogs, self.restored, live)))

    def do_CloseSessions(self, invocation):
        live = [s for s in self.sessions.values() if s.mutter_path]
        for session in live:
            self.end_sharing(session)
        invocation.return_value(GLib.Variant("(u)", (len(live),)))


    # --- global shortcuts --------------------------------------------------------------------
    def shortcuts_CreateSession(self, invocation, handle, session_handle, app_id, _options):
        log("GlobalShortcuts.CreateSession", session_handle, "app_id=%r" % app_id)
        session = ShortcutSession(session_handle, app_id)
        session.reg_id = self.export(session_handle, "org.freedesktop.impl.portal.Session")
        self.shortcut_sessions[session_handle] = session
        self.reply(invocation, 0, {"session_id": GLib.Variant("s", session_handle.rsplit("/", 1)[-1])})

    @staticmethod
    def shortcut_results(shortcuts):
        out = [(sid, {"description": GLib.Variant("s", desc), "trigger_description": GLib.Variant("s", trigger)})
               for sid, desc, trigger in shortcuts]
        return {"shortcuts": GLib.Variant("a(sa{sv})", out)}

    def shortcuts_BindShortcuts(self, invocation, handle, session_handle, shortcuts, parent_window, _options):
        session = self.shortcut_sessions.get(session_handle)
        log("GlobalShortcuts.BindShortcuts", session_handle, "parent_window=%r" % parent_window,
            [(sid, sorted(props.items())) for sid, props in shortcuts])
        if session is None:
            self.reply(invocation, 2)
            return
        session.shortcuts = [(sid, props.get("description", ""), props.get("preferred_trigger", ""))
                             for sid, props in shortcuts]
        self.reply(invocation, 0, self.shortcut_results(session.shortcuts))

    def shortcuts_ListShortcuts(self, invocation, handle, session_handle):
        session = self.shortcut_sessions.get(session_handle)
        log("GlobalShortcuts.ListShortcuts", session_handle)
        if session is None:
            self.reply(invocation, 2)
            return
        self.reply(invocation, 0, self.shortcut_results(session.shortcuts))

    def do_BoundShortcuts(self, invocation):
        bound = [s for session in self.shortcut_sessions.values() for s in session.shortcuts]
        invocation.return_value(GLib.Variant("(a(sss))", (bound,)))

    def do_PressShortcut(self, invocation, shortcut_id):
        pressed = [s for s in self.shortcut_sessions.values() if any(b[0] == shortcut_id for b in s.shortcuts)]
        stamp = GLib.get_monotonic_time() // 1000
        for session in pressed:
            for signal in ("Activated", "Deactivated"):
                self.bus.emit_signal(None, OBJECT_PATH, SHORTCUTS_IFACE, signal,
                                     GLib.Variant("(osta{sv})", (session.handle, shortcut_id, stamp, {})))
        log("PressShortcut", shortcut_id, "sessions", [s.handle for s in pressed])
        invocation.return_value(GLib.Variant("(u)", (len(pressed),)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bus-name", default="org.freedesktop.impl.portal.desktop.tavrinotest")
    parser.add_argument("--mode", default="normal", choices=sorted(MODES))
    parser.add_argument("--global-shortcuts", action="store_true")
    args = parser.parse_args()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    backend = Backend(bus, args.mode)
    backend.export(OBJECT_PATH, "org.freedesktop.impl.portal.ScreenCast")
    if args.global_shortcuts:
        backend.export(OBJECT_PATH, SHORTCUTS_IFACE)
    backend.export(CONTROL_PATH, CONTROL_IFACE)
    loop = GLib.MainLoop()

    def acquired(*_):
        log("ready", args.bus_name)

    def lost(*_):
        log("lost the name", args.bus_name)
        loop.quit()

    Gio.bus_own_name_on_connection(bus, args.bus_name, Gio.BusNameOwnerFlags.NONE, acquired, lost)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    for session in list(backend.sessions.values()):
        backend.stop_mutter(session)
    return 0


if __name__ == "__main__":
    sys.exit(main())
