#!/usr/bin/python3
"""A window whose focused entry lies deep and late: after SIBLINGS labels, inside LEVELS nested
boxes, its text selected. Toolkits without Collection (GTK 4, Qt) leave a client to find the focus
on its own. argv: toolkit ("gtk4" or "qt"), title. Prints "ready" once the entry has the focus."""
import sys

LEVELS, SIBLINGS = 40, 600
TEXT, CHOSEN = "deep Grüße \U0001D49C chosen words", "chosen"
START = TEXT.index(CHOSEN)  # in code points; Qt counts UTF-16 units
TOOLKIT = sys.argv[1] if len(sys.argv) > 1 else "gtk4"
TITLE = sys.argv[2] if len(sys.argv) > 2 else "Focustap Deep"


def gtk4():
    import gi
    gi.require_version("Gtk", "4.0")
    from gi.repository import GLib, Gtk

    def build(app):
        win = Gtk.ApplicationWindow(application=app, title=TITLE)
        win.set_default_size(420, 300)
        outer = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
        scroller = Gtk.ScrolledWindow()
        scroller.set_child(outer)
        win.set_child(scroller)
        for i in range(SIBLINGS):
            outer.append(Gtk.Label(label="label %d" % i))
        parent = outer
        for _ in range(LEVELS):
            box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
            parent.append(box)
            parent = box
        entry = Gtk.Entry()
        entry.set_text(TEXT)
        parent.append(entry)

        def focus():
            entry.grab_focus()
            entry.select_region(START, START + len(CHOSEN))
            GLib.timeout_add(100, lambda: (print("ready", flush=True), False)[1])
            return False
        win.present()
        GLib.idle_add(focus)

    app = Gtk.Application(application_id="org.focustap.Deep")
    app.connect("activate", build)
    sys.exit(app.run([]))


def qt():
    from PyQt5.QtCore import QTimer
    from PyQt5.QtWidgets import QApplication, QLabel, QLineEdit, QScrollArea, QVBoxLayout, QWidget

    app = QApplication(sys.argv[:1])
    win = QScrollArea()
    win.setWindowTitle(TITLE)
    win.resize(420, 300)
    outer = QWidget()
    layout = QVBoxLayout(outer)
    for i in range(SIBLINGS):
        layout.addWidget(QLabel("label %d" % i))
    parent = layout
    for _ in range(LEVELS):
        box = QWidget()
        parent.addWidget(box)
        parent = QVBoxLayout(box)
        parent.setContentsMargins(0, 0, 0, 0)
    entry = QLineEdit(TEXT)
    parent.addWidget(entry)
    win.setWidget(outer)
    win.setWidgetResizable(True)
    win.show()

    def focus():
        win.activateWindow()
        entry.setFocus()
        entry.setSelection(len(TEXT[:START].encode("utf-16-le")) // 2, len(CHOSEN))
        print("ready", flush=True)
    QTimer.singleShot(100, focus)
    sys.exit(app.exec_())


gtk4() if TOOLKIT == "gtk4" else qt()
