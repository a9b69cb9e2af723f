"""What the end-to-end tests and the benchmarks share: the virtual desktop and the helper under test
(desktop), the GTK fixture window (fixture), a stand-in for logind (fake_logind), the fake input
devices (evdev) and the table of real applications (apps); the hostile and restarting
peers of e2e_hostile (peers: KWin, and a fake sway IPC socket and GNOME Shell from fake_sway and
fake_shell); Wine and the Win32 fixture for the Windows build (wine)."""
