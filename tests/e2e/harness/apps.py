"""The applications people use, as the end-to-end tests and the benchmarks start them: each shows a
known text with letters outside ASCII and outside the BMP before a selection made from the keyboard
or the mouse."""
import collections
import os
import subprocess
import tempfile

from harness.desktop import wait_for

# 17 characters before the selection: a letter outside the BMP, accented letters, a wide one.
TEXT = "\U0001D49C Grüße 宽 Before the chosen words, after."
CHOSEN = "the chosen"
BEFORE = TEXT.index(CHOSEN)

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Focustap Apps</title></head>
<body><p><i>\U0001D49C</i> Grüße 宽 Before the chosen words, after.</p><script>
const node = document.querySelector("i").nextSibling, at = node.data.indexOf("the chosen");
const r = document.createRange();
r.setStart(node, at);
r.setEnd(node, at + 10);
getSelection().addRange(r);
</script></body></html>"""


def keyboard_selection(desktop, wid):
    """From the start of the text, right past the characters before the selection, then the
    selection itself with shift held."""
    desktop.xdotool("key", "--delay", "15", "ctrl+Home",
                    *["Right"] * BEFORE, *["shift+Right"] * len(CHOSEN))


def selected_by_the_page(desktop, wid):
    """The page's script has made the selection."""


def triple_click_first_line(desktop, wid, y=10):
    desktop.xdotool("mousemove", "--window", wid, "12", str(y), "click", "--repeat", "3",
                    "--delay", "80", "1")


def triple_click_below_toolbar(desktop, wid):
    """Konsole's terminal begins below its toolbar, whose first button opens a tab (its first line
    is 37 to 54 pixels down)."""
    triple_click_first_line(desktop, wid, 45)


WORD_IN_TERMINAL = r"""
import gi, sys
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
def terminal(e):
    if e.get_role() == Atspi.Role.TERMINAL:
        return e
    for i in range(e.get_child_count()):
        found = e.get_child_at_index(i) and terminal(e.get_child_at_index(i))
        if found:
            return found
desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    t = app and app.get_process_id() == int(sys.argv[1]) and terminal(app)
    if t:
        text = t.get_text_iface()
        box = text.get_character_extents(text.get_text(0, -1).index(sys.argv[2]) + 1,
                                         Atspi.CoordType.WINDOW)
        print(box.x + box.width // 2, box.y + box.height // 2)
"""


def double_click_chosen(desktop, wid):
    """A double click on the word "chosen", found where the terminal says it is."""
    pid = desktop.xdotool("getwindowpid", wid).strip()
    where = subprocess.run(["/usr/bin/python3", "-c", WORD_IN_TERMINAL, pid, "chosen"],
                           env=desktop.env, capture_output=True, text=True, timeout=30).stdout.split()
    if len(where) == 2:
        desktop.xdotool("mousemove", "--window", wid, *where, "click", "--repeat", "2",
                        "--delay", "80", "1")


# What an application is started with, how its window is found (by title, else by process), how
# the selection is made, what the snapshot must say, and keys that move the focus to a field of
# the same window that has no selection.
App = collections.namedtuple("App", "name command env title select selection url away whole_title",
                             defaults=[None, False])


def select_all(desktop, wid):
    desktop.xdotool("key", "ctrl+a")


# A PDF's text in one of the standard fonts, which carry no letters outside Latin-1.
PDF_TEXT = "Before the chosen words, after."


def write_pdf(path, text):
    """A one-page PDF showing `text` (ASCII) in Helvetica."""
    content = "BT /F1 18 Tf 72 720 Td (%s) Tj ET" % text
    objects = [
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
        " /Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    out = b"%PDF-1.4\n"
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += ("%d 0 obj\n%s\nendobj\n" % (number, body)).encode()
    xref = len(out)
    out += ("xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)).encode()
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    out += ("trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, xref)).encode()
    with open(path, "wb") as f:
        f.write(out)


# Thunderbird opens its composer only with an account: a POP3 one that is never asked for mail,
# with an identity, besides the local folders.
THUNDERBIRD_PREFS = """user_pref("mail.accountmanager.accounts", "account1,account2");
user_pref("mail.accountmanager.defaultaccount", "account1");
user_pref("mail.accountmanager.localfoldersserver", "server2");
user_pref("mail.account.account1.server", "server1");
user_pref("mail.account.account1.identities", "id1");
user_pref("mail.account.account2.server", "server2");
user_pref("mail.server.server1.type", "pop3");
user_pref("mail.server.server1.hostname", "localhost");
user_pref("mail.server.server1.userName", "focustap");
user_pref("mail.server.server1.login_at_startup", false);
user_pref("mail.server.server1.check_new_mail", false);
user_pref("mail.server.server2.type", "none");
user_pref("mail.server.server2.hostname", "Local Folders");
user_pref("mail.server.server2.userName", "nobody");
user_pref("mail.identity.id1.fullName", "Focustap");
user_pref("mail.identity.id1.useremail", "focustap@example.invalid");
user_pref("mail.identity.id1.compose_html", false);
user_pref("mail.shell.checkDefaultClient", false);
"""
# The composer's body (its fields are separated by commas).
COMPOSED = "Before the chosen words after"


def thunderbird_composer(desktop):
    profile = tempfile.mkdtemp(dir=desktop.tmp)
    with open(os.path.join(profile, "prefs.js"), "w", encoding="utf-8") as f:
        f.write(THUNDERBIRD_PREFS)
    return ["thunderbird", "--no-remote", "--profile", profile, "-compose",
            "subject=Focustap Compose,body=" + COMPOSED]


def last_two_words_of_body(desktop, wid):
    """A click in the composer's body (the focus starts in the To field), then the last two
    words selected from the keyboard."""
    desktop.xdotool("mousemove", "--window", wid, "300", "500", "click", "1")
    desktop.xdotool("key", "--delay", "15", "ctrl+End", "shift+ctrl+Left", "shift+ctrl+Left")


def epiphany_command(page):
    """Epiphany on a local page, with a profile of its own (in the desktop's home)."""
    return ["epiphany-browser", "--private-instance", "file://" + page]


# WebKit's sandbox lets its web process reach the X server only through the socket's file in
# /tmp/.X11-unix, where other test desktops on the same machine come and go: outside it, the
# process reaches the server as every other client does.
EPIPHANY_ENV = {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1"}


def applications(desktop):
    """The table of applications, with their files in the desktop's folder."""
    text = os.path.join(desktop.tmp, "notes.txt")
    with open(text, "w", encoding="utf-8") as f:
        f.write(TEXT + "\n")
    page = os.path.join(desktop.tmp, "apps.html")
    with open(page, "w", encoding="utf-8") as f:
        f.write(PAGE)
    profile = tempfile.mkdtemp(dir=desktop.tmp)
    url = "file://" + page
    pdf = os.path.join(desktop.tmp, "notes.pdf")
    write_pdf(pdf, PDF_TEXT)

    def terminal(title):
        return ["xfce4-terminal", "--disable-server", "--hide-menubar", "--hide-toolbar",
                "--hide-scrollbar", "--title", title, "-x", "sh", "-c",
                "printf '%s\\n' '" + TEXT + "'; exec sleep 1000"]
    return [
        App("Mousepad (GTK 3)", ["mousepad", text], {}, None, keyboard_selection, CHOSEN, None),
        App("GNOME Text Editor (GTK 4)", ["gnome-text-editor", "--standalone", text], {}, None,
            keyboard_selection, CHOSEN, None, "ctrl+f"),
        App("FeatherPad (Qt 5)", ["featherpad", text], {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"},
            None, keyboard_selection, CHOSEN, None, "ctrl+f"),
        App("Geany (GTK 3)", ["geany", "--new-instance", "--config",
                              tempfile.mkdtemp(dir=profile), text], {}, None, keyboard_selection,
            CHOSEN, None),
        # Qt's window element leaves out what KDE adds to the title bar.
        App("KWrite (Qt 5, KDE)", ["kwrite", text], {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"},
            None, keyboard_selection, CHOSEN, None, whole_title=True),
        App("Kate (Qt 5, KDE)", ["kate", "--new", text], {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"},
            None, keyboard_selection, CHOSEN, None, whole_title=True),
        App("LibreOffice Writer", ["soffice", "--writer", "--norestore", "--nologo",
                                   "-env:UserInstallation=file://" + profile + "/lo", text], {},
            "notes", keyboard_selection, CHOSEN, None),
        App("Firefox ESR", ["firefox-esr", "--new-instance", "--no-remote", "--profile",
                            tempfile.mkdtemp(dir=profile), url], {"GNOME_ACCESSIBILITY": "1"},
            "Focustap Apps", selected_by_the_page, CHOSEN, url),
        App("Chromium", desktop.chromium_command(page), {"ACCESSIBILITY_ENABLED": "1"},
            "Focustap Apps", selected_by_the_page, CHOSEN, url),
        App("Evince (GTK 3), a PDF", ["evince", pdf], {}, None, select_all, PDF_TEXT, None),
        # Gecko's own page, which no "url" may name (about:blank?compose).
        App("Thunderbird, the composer", thunderbird_composer(desktop), {},
            "Write: Focustap Compose", last_two_words_of_body, "words after", None),
        # WebKitGTK: the page is in a web process of its own, plugged into the window.
        App("Epiphany (WebKitGTK)", epiphany_command(page), EPIPHANY_ENV, "Focustap Apps",
            selected_by_the_page, CHOSEN, url),
        App("Xfce Terminal (VTE)", terminal("Focustap Terminal"), {}, "Focustap Terminal",
            triple_click_first_line, TEXT + "\n", None),
        App("Konsole (Qt 5, KDE)", ["konsole", "--separate", "--hide-menubar", "--hide-tabbar",
                                    "-p", "tabtitle=Focustap Konsole", "-e", "sh", "-c",
                                    "printf '%s\\n' '" + TEXT + "'; exec sleep 1000"],
            {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}, "Focustap Konsole",
            triple_click_below_toolbar, TEXT + "\n", None),
        # A part of the line after the wide character: VTE counts the selection in cells.
        App("Xfce Terminal (VTE), a word", terminal("Focustap Word"), {}, "Focustap Word",
            double_click_chosen, "chosen", None),
    ]


def start(desktop, app):
    """Starts an application; returns its process and its window once that is mapped and
    active."""
    p = desktop.spawn(app.command, env=dict(desktop.env, **app.env), stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL)
    search = ["--name", app.title] if app.title else ["--pid", str(p.pid)]

    def window():
        r = subprocess.run(["xdotool", "search", "--onlyvisible", *search], env=desktop.env,
                           capture_output=True, text=True)
        return r.stdout.split()
    wid = wait_for(window, 90, "the window of " + app.name)[-1]
    desktop.xdotool("windowactivate", "--sync", wid)
    return p, wid


def select(desktop, helper, app, wid):
    """Makes the selection and waits for a snapshot that has it (and the URL in a browser);
    returns that snapshot, or None.
    An application still starting up can miss the first keys: a wrong selection is made again,
    a few times; a wrong answer stays wrong."""
    for attempt in range(3):
        app.select(desktop, wid)
        try:
            return wait_for(lambda: (lambda f: f if (f.get("selection"), f.get("url")) == (
                app.selection, app.url) else None)(helper.request(app.name)[0]),
                20 if attempt < 2 else 60, app.name)
        except TimeoutError:
            pass
    return None


# Pages for the faults of real applications. Each starts with a plain text field focused and its
# text selected, so that a snapshot with that selection shows the page's tree ready; Tab then moves
# the focus to the field under test, whose text its focus handler selects.
PASSWORD_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Focustap Password</title>
</head><body><form><p>Name <input id=n value="someone" onfocus="this.select()">
Password <input id=p type=password value="hunter2secret" onfocus="this.select()"></p></form>
<script>document.getElementById("n").focus()</script></body></html>"""

# Emoji before the selection, in a textarea and in an editable element.
EMOJI_TEXT = "\U0001D49C Grüße \U0001F600\U0001F600 宽 Before the %s words, after."
EMOJI_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Focustap Emoji</title>
</head><body><textarea id=t cols=60 rows=3 onfocus="pick(this)">%s</textarea>
<div id=c contenteditable onfocus="pick(this)">%s</div><script>
function pick(e) {
  if (e.value !== undefined) {
    const at = e.value.indexOf("chosen");
    e.setSelectionRange(at, at + "chosen words".length);
  } else {
    const n = e.firstChild, at = n.data.indexOf("picked"), r = document.createRange();
    r.setStart(n, at);
    r.setEnd(n, at + "picked words".length);
    getSelection().removeAllRanges();
    getSelection().addRange(r);
  }
}
document.getElementById("t").focus();
</script></body></html>""" % (EMOJI_TEXT % "chosen", EMOJI_TEXT % "picked")


def browsers(desktop, page, title):
    """Chromium, Firefox and Epiphany on a local page: (name, command, environment, window
    title)."""
    path = os.path.join(desktop.tmp, title.replace(" ", "_") + ".html")
    with open(path, "w", encoding="utf-8") as f:
        f.write(page)
    return [
        ("Chromium", desktop.chromium_command(path), {"ACCESSIBILITY_ENABLED": "1"}, title),
        ("Firefox ESR", ["firefox-esr", "--new-instance", "--no-remote", "--profile",
                         tempfile.mkdtemp(dir=desktop.tmp), "file://" + path],
         {"GNOME_ACCESSIBILITY": "1"}, title),
        ("Epiphany", epiphany_command(path), EPIPHANY_ENV, title),
    ]


def deep_fixtures():
    """The window of harness/deep_fixture.py in GTK 4 and in Qt: an entry 40 levels deep after 600
    siblings, its text selected."""
    script = ["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                               "deep_fixture.py")]
    return [
        App("GTK 4, an entry 40 levels deep after 600 siblings", script + [
            "gtk4", "Focustap Deep GTK"], {}, "Focustap Deep GTK", selected_by_the_page,
            "chosen", None),
        App("Qt 5, an entry 40 levels deep after 600 siblings", script + [
            "qt", "Focustap Deep Qt"], {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"},
            "Focustap Deep Qt", selected_by_the_page, "chosen", None),
    ]


# A page with a frame, whose text a triple click selects: the URL is the page's, as the address bar
# shows it, not the frame's.
FRAME_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Focustap Frame</title>
</head><body><p>outer</p><iframe src="data:text/html;charset=utf-8,<p>inside the frame text</p>"
width=400 height=100></iframe></body></html>"""


def answering(desktop, wid, wait=90):
    """Returns once the application of window `wid` answers on the accessibility bus within a
    quarter of a second: it has joined the bus and its main loop is free. An application busy
    starting (LibreOffice, for seconds after its window shows on a loaded machine) answers no one
    in time, however few questions it is asked."""
    pid = int(desktop.xdotool("getwindowpid", wid))
    address = desktop.accessibility_address()

    def answers():
        name = desktop.name_of(pid)
        return name and subprocess.run(
            ["dbus-send", "--bus=" + address, "--print-reply", "--reply-timeout=250",
             "--dest=" + name, "/org/a11y/atspi/accessible/root",
             "org.freedesktop.DBus.Properties.Get", "string:org.a11y.atspi.Application",
             "string:ToolkitName"], env=desktop.env, capture_output=True).returncode == 0
    wait_for(answers, wait, "an answer from " + str(pid) + " on the accessibility bus")
