"""What the end-to-end tests and the benchmarks share: the virtual desktop and the helper under test
(desktop), the GTK fixture window (fixture), a stand-in for logind (fake_logind), the fake input
devices (evdev) and the table of real applications (apps)."""
