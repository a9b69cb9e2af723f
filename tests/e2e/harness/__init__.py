"""What the end-to-end tests and the benchmarks share: the virtual desktop and the helper under test
(desktop), the GTK fixture window (fixture), a stand-in for logind (fake_logind), the fake input
devices (evdev) and the table of real applications (apps); hostile peers for e2e_hostile: a fake
sway IPC socket (fake_sway) and a fake GNOME Shell (fake_shell)."""
