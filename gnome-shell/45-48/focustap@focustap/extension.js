// Exports the focused window on the session bus, on GNOME Shell's own connection (bus name
// org.gnome.Shell), at /io/focustap/Shell/Window: what an X11 window manager publishes on the root
// window for every client, and GNOME Shell on Wayland keeps to itself. Read-only; nothing is
// exported while the extension is disabled. The same interface as the 43-44 extension, in the
// module form that GNOME Shell 45 and later load.
import Gio from 'gi://Gio';
import Meta from 'gi://Meta';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

const IFACE = `<node>
  <interface name="io.focustap.Shell.Window">
    <!-- The focused window: pid (0 if unknown), title, WM_CLASS instance and class (a Wayland
         window's app id), GTK application id, sandboxed application id, window id (stable for the
         window's life), frame width and height, and whether it is an X client. found is false
         when no window has the focus. -->
    <method name="Focused">
      <arg type="b" name="found" direction="out"/>
      <arg type="i" name="pid" direction="out"/>
      <arg type="s" name="title" direction="out"/>
      <arg type="s" name="instance" direction="out"/>
      <arg type="s" name="class" direction="out"/>
      <arg type="s" name="gtk_application_id" direction="out"/>
      <arg type="s" name="sandboxed_app_id" direction="out"/>
      <arg type="t" name="id" direction="out"/>
      <arg type="i" name="width" direction="out"/>
      <arg type="i" name="height" direction="out"/>
      <arg type="b" name="x11" direction="out"/>
    </method>
  </interface>
</node>`;

const PATH = '/io/focustap/Shell/Window';

class Exported {
    Focused() {
        const w = global.display.focus_window;
        if (!w)
            return [false, 0, '', '', '', '', '', 0, 0, 0, false];
        const rect = w.get_frame_rect();
        const pid = w.get_pid();
        return [
            true, pid > 0 ? pid : 0, w.get_title() ?? '', w.get_wm_class_instance() ?? '',
            w.get_wm_class() ?? '', w.get_gtk_application_id() ?? '',
            w.get_sandboxed_app_id() ?? '', w.get_id(), rect.width, rect.height,
            w.get_client_type() === Meta.WindowClientType.X11,
        ];
    }
}

export default class FocustapExtension extends Extension {
    enable() {
        this._object = Gio.DBusExportedObject.wrapJSObject(IFACE, new Exported());
        this._object.export(Gio.DBus.session, PATH);
    }

    disable() {
        this._object.unexport();
        this._object = null;
    }
}
