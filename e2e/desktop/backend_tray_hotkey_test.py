"""The setup step end to end: the local backend (a stand-in program placed beside a copy of
ruvo, since ruvo looks for it beside itself), the global hotkey and the tray icon."""

import ctypes
import ctypes.util
import os
import re
import shutil
import signal
import subprocess
import unittest

import harness
from harness import DesktopTestCase, wait_until

NO_HOTKEY = "[atajo] ningún atajo global libre"
START_FAILED = "[backend] no se pudo iniciar el backend local: "
FFFD = "\ufffd".encode()


class RawApp:
    """ruvo started from a folder of our own, its standard streams captured byte for byte."""

    def __init__(self, desktop, folder, env=None, name="ruvo"):
        self.desktop = desktop
        self.out_path = os.path.join(folder, f"{name}.out")
        self.err_path = os.path.join(folder, f"{name}.err")
        environment = dict(desktop.env)
        environment.update(env or {})
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen([os.path.join(folder, "ruvo")], env=environment,
                                         cwd=desktop.home, stdin=subprocess.DEVNULL,
                                         stdout=out, stderr=err, start_new_session=True)
        desktop._children.append(self)

    @property
    def pid(self):
        return self.proc.pid

    def out(self):
        with open(self.out_path, "rb") as f:
            return f.read()

    def err_lines(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode("utf-8", "replace").splitlines()

    def running(self):
        return self.proc.poll() is None

    def wait(self, timeout=30.0):
        return self.proc.wait(timeout=timeout)

    def stop(self, timeout=5.0):
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(self.proc.pid, sig)
            except (ProcessLookupError, PermissionError):
                pass
            try:
                self.proc.wait(timeout=timeout)
                break
            except subprocess.TimeoutExpired:
                pass
        harness.reap_all()


class HotkeyHolder:
    """Another X client holding key combinations, as another program would."""

    MASKS = {"ctrl": 1 << 2, "alt": 1 << 3, "shift": 1 << 0}

    def __init__(self, display):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XStringToKeysym.restype = ctypes.c_ulong
        self.x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong,
                                    ctypes.c_int, ctypes.c_int, ctypes.c_int]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(display.encode())
        assert self.display, "cannot open the test display"

    def grab(self, text):
        *mods, key = text.split("+")
        mask = sum(self.MASKS[m] for m in mods)
        keycode = self.x.XKeysymToKeycode(self.display, self.x.XStringToKeysym(key.encode()))
        root = self.x.XDefaultRootWindow(self.display)
        self.x.XGrabKey(self.display, keycode, mask, root, 0, 1, 1)
        self.x.XSync(self.display, 0)

    def close(self):
        if self.display:
            self.x.XCloseDisplay(self.display)
            self.display = None


class SetupStepCase(DesktopTestCase):
    @classmethod
    def setUpClass(cls):
        # The stale-backend sweep kills every process named ruvo-backend it can see: only run
        # where the harness gave us a process-id namespace of our own (we are its first
        # process), never where it would reach another test run's or a developer's backend.
        if os.getpid() != 1 and os.environ.get("RUVO_E2E_ALLOW_SWEEP") != "1":
            raise unittest.SkipTest("no private process-id namespace; set "
                                    "RUVO_E2E_ALLOW_SWEEP=1 to run anyway")

    def make_folder(self, backend=True):
        """A program folder: a copy of ruvo and, unless told otherwise, the stand-in backend
        under the backend's name."""
        folder = os.path.join(self.desktop.root, f"app-{len(os.listdir(self.desktop.root))}")
        os.makedirs(folder)
        shutil.copy(harness.binary("ruvo"), folder)
        if backend:
            shutil.copy(harness.binary("ruvo-fake-backend"), os.path.join(folder, "ruvo-backend"))
        return folder

    def start(self, folder=None, mode="lines", env=None, name="ruvo"):
        folder = folder or self.make_folder()
        self.pidfile = os.path.join(folder, f"{name}.backend-pid")
        environment = {"RUVO_FAKE_BACKEND_MODE": mode, "RUVO_FAKE_BACKEND_PIDFILE": self.pidfile,
                       "RUVO_FAKE_BACKEND_MARK": "marca-1"}
        environment.update(env or {})
        return RawApp(self.desktop, folder, environment, name)

    def backend_pid(self, timeout=15.0):
        def read():
            try:
                with open(self.pidfile) as f:
                    return int(f.read())
            except (OSError, ValueError):
                return None
        return wait_until(read, timeout, what="the backend to start")

    def tray_window(self, timeout=20.0):
        def find():
            out = self.desktop._x(["xdotool", "search", "--classname", "^ruvo-tray$"]).split()
            return int(out[0]) if out else None
        return wait_until(find, timeout, what="tray icon")

    def tray_tooltip(self):
        # The icon's window carries the tooltip as its title.
        out = self.desktop._x(["xprop", "-id", str(self.tray_window()), "-notype",
                               "_NET_WM_NAME"])
        match = re.search(r'= "(.*)"', out)
        return match.group(1) if match else None

    def wait_embedded(self, tray):
        wait_until(lambda: self.desktop.geometry(tray)[2] > 1, 15, what="icon embedded")

    def click_tray(self, button):
        tray = self.tray_window()
        self.wait_embedded(tray)
        x, y, w, h = self.desktop.geometry(tray)
        self.desktop.click(x + w // 2, y + h // 2, button)

    def choose_quit(self):
        """Opens the icon's menu with a right click and picks "Salir", the second entry."""
        self.click_tray(3)
        menu = wait_until(self.menu_window, 10, what="tray menu")
        x, y, w, h = self.desktop.geometry(menu)
        # Two entries of equal height: the second is in the lower half.
        self.desktop.click(x + w // 2, y + h * 3 // 4, 1)

    def menu_window(self):
        ids = self.desktop._x(["xdotool", "search", "--onlyvisible", "--classname", "^ruvo$"])
        for window in ids.split():
            kind = self.desktop._x(["xprop", "-id", window, "_NET_WM_WINDOW_TYPE"])
            if "POPUP_MENU" in kind or "DROPDOWN_MENU" in kind:
                return int(window)
        return None

    def assert_gone(self, pid):
        harness.reap_all()
        wait_until(lambda: not os.path.exists(f"/proc/{pid}") or self.zombie(pid), 10,
                   what=f"process {pid} to end")

    @staticmethod
    def zombie(pid):
        try:
            with open(f"/proc/{pid}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0] == "Z"
        except OSError:
            return True

    def alive(self, pid):
        return os.path.exists(f"/proc/{pid}") and not self.zombie(pid)

    def err_count(self, app, text):
        return sum(1 for line in app.err_lines() if line == text)


class BackendTest(SetupStepCase):
    def test_backend_lines_reach_standard_output_exactly(self):
        app = self.start()
        self.backend_pid()
        cwd = self.desktop.home.encode()
        from_stdout = (b"[backend] hola desde el backend\r\n\n"
                       b"[backend] bytes " + FFFD + FFFD + b" inv\xc3\xa1lidos\n\n"
                       b"[backend] args=0 cwd=" + cwd + b" marca=marca-1\n\n"
                       b"[backend] solo cr\r\n")
        from_stderr = b"[backend] aviso por stderr\n\n"
        wait_until(lambda: len(app.out()) >= len(from_stdout) + len(from_stderr), 15,
                   what="relayed lines")
        out = app.out()
        # The two streams are read apart: the stderr line may sit between any two lines.
        self.assertIn(from_stderr, out)
        self.assertEqual(out.replace(from_stderr, b"", 1), from_stdout)
        self.assertEqual(app.err_lines(), [l for l in app.err_lines() if "[backend]" not in l])

    def test_stale_backend_is_killed_before_the_new_one_starts(self):
        stale_folder = os.path.join(self.desktop.root, "stale")
        os.makedirs(stale_folder)
        stale_path = os.path.join(stale_folder, "ruvo-backend")
        shutil.copy(harness.binary("ruvo-fake-backend"), stale_path)
        stale_pidfile = os.path.join(stale_folder, "pid")
        stale = subprocess.Popen([stale_path], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL,
                                 env=dict(os.environ, RUVO_FAKE_BACKEND_PIDFILE=stale_pidfile))
        wait_until(lambda: os.path.exists(stale_pidfile), 10, what="stale backend")
        app = self.start()
        self.assertEqual(stale.wait(timeout=20), -signal.SIGKILL)
        new_pid = self.backend_pid()
        # Had the new copy started before the sweep, the sweep would have killed it too.
        self.assertNotEqual(new_pid, stale.pid)
        self.tray_window()
        self.assertTrue(self.alive(new_pid))
        self.assertTrue(app.running())

    def test_missing_backend_is_one_line_and_the_program_runs_on(self):
        app = self.start(self.make_folder(backend=False))
        window = self.desktop.wait_for_window("ruvo", pid=app.pid)
        self.tray_window()
        self.assertEqual(self.err_count(app, START_FAILED + "No such file or directory"), 1)
        self.assertEqual(sum(1 for l in app.err_lines() if l.startswith("[backend]")), 1)
        self.assertEqual(app.out(), b"")
        self.desktop.close(window)
        self.desktop.wait_hidden(window, timeout=30)
        self.assertTrue(app.running())

    def test_a_second_start_neither_kills_nor_starts_a_backend(self):
        folder = self.make_folder()
        first = self.start(folder)
        first_backend = self.backend_pid()
        self.tray_window()
        second = self.start(folder, name="second")
        self.assertEqual(second.wait(30), 0)
        self.assertTrue(self.alive(first_backend))
        self.assertFalse(os.path.exists(self.pidfile))  # the second one's backend never ran
        self.assertTrue(first.running())


class BackendFaultTest(SetupStepCase):
    def test_fifty_megabytes_without_a_line_break(self):
        size = 50 * 1024 * 1024
        app = self.start(mode="flood", env={"RUVO_FAKE_BACKEND_BYTES": str(size)})
        expected_size = len(b"[backend] ") + size + 2 + len(b"[backend] fin\n\n")
        wait_until(lambda: os.path.getsize(app.out_path) >= expected_size, 120, interval=0.2,
                   what="the whole flood relayed")
        out = app.out()
        self.assertEqual(len(out), expected_size)
        self.assertTrue(out.startswith(b"[backend] xxxx"))
        self.assertEqual(out.count(b"x"), size)
        self.assertTrue(out.endswith(b"x\n\n[backend] fin\n\n"))
        # The main loop never waited on any of it.
        window = self.desktop.wait_for_window("ruvo", pid=app.pid)
        self.desktop.close(window)
        self.desktop.wait_hidden(window, timeout=30)
        self.assertTrue(app.running())

    def test_many_lines_arrive_complete_and_in_order(self):
        lines = 200000
        app = self.start(mode="count", env={"RUVO_FAKE_BACKEND_LINES": str(lines)})
        expected = b"".join(b"[backend] linea %d\n\n" % i for i in range(lines))
        wait_until(lambda: os.path.getsize(app.out_path) >= len(expected), 120, interval=0.2,
                   what="every line relayed")
        self.assertEqual(app.out(), expected)

    def test_backend_that_exits_at_once(self):
        app = self.start(mode="exit")
        pid = self.backend_pid()
        self.assert_gone(pid)
        window = self.desktop.wait_for_window("ruvo", pid=app.pid)
        self.tray_window()
        self.assertEqual(app.out(), b"")
        self.desktop.close(window)
        self.desktop.wait_hidden(window, timeout=30)
        self.assertTrue(app.running())
        self.choose_quit()
        self.assertEqual(app.wait(20), 0)

    def test_backend_killed_mid_line(self):
        app = self.start(mode="midline")
        pid = self.backend_pid()
        os.kill(pid, signal.SIGKILL)
        wait_until(lambda: app.out() == b"[backend] linea a medias\n", 15,
                   what="the half line relayed")
        self.assertTrue(app.running())
        self.tray_window()


class HotkeyTest(SetupStepCase):
    def hold(self, *texts):
        holder = HotkeyHolder(self.desktop.display)
        self.addCleanup(holder.close)
        for text in texts:
            holder.grab(text)
        return holder

    def test_taken_first_candidate_falls_through_to_the_second(self):
        self.hold("ctrl+alt+space")
        app = self.start()
        self.tray_window()
        self.assertEqual(self.tray_tooltip(), "ruvo — CTRL + ALT + N")
        self.assertEqual(self.err_count(app, NO_HOTKEY), 0)

    def test_no_free_hotkey_and_no_backend(self):
        self.hold("ctrl+alt+space", "ctrl+alt+n", "ctrl+shift+space", "ctrl+alt+o")
        app = self.start(self.make_folder(backend=False))
        self.desktop.wait_for_window("ruvo", pid=app.pid)
        self.tray_window()
        self.assertEqual(self.tray_tooltip(), "ruvo")
        self.assertEqual(self.err_count(app, NO_HOTKEY), 1)
        own = [l for l in app.err_lines() if l.startswith(("[backend]", "[atajo]"))]
        self.assertEqual(own, [START_FAILED + "No such file or directory", NO_HOTKEY])
        self.assertTrue(app.running())

    def test_first_free_candidate_is_named_in_the_tooltip(self):
        self.start()
        self.assertEqual(self.tray_tooltip(), "ruvo — CTRL + ALT + ESPACIO")

    def test_hotkey_hides_a_focused_window_and_shows_a_hidden_one(self):
        app = self.start()
        window = self.desktop.wait_for_window("ruvo", pid=app.pid)
        self.tray_window()
        self.desktop.activate(window)
        wait_until(lambda: self.desktop.active_window() == window, 10, what="focus")
        self.desktop.key("ctrl+alt+space")
        self.desktop.wait_hidden(window, timeout=30)
        wait_until(lambda: self.err_count(app, "[atajo] evento Released") == 1, 10,
                   what="release logged")
        self.desktop.key("ctrl+alt+space")
        self.desktop.wait_viewable(window)
        wait_until(lambda: self.desktop.active_window() == window, 10, what="focus back")
        wait_until(lambda: self.err_count(app, "[atajo] evento Released") == 2, 10,
                   what="second release logged")
        self.assertEqual(self.err_count(app, "[atajo] evento Pressed"), 2)

    def test_visible_but_unfocused_window_comes_to_the_front(self):
        app = self.start()
        window = self.desktop.wait_for_window("ruvo", pid=app.pid)
        self.tray_window()
        self.desktop._spawn(["xmessage", "-name", "otra", "otra ventana"], "xmessage")
        other_window = self.desktop.wait_for_window("otra")  # Xt sets no _NET_WM_PID
        self.desktop.activate(other_window)
        wait_until(lambda: self.desktop.active_window() == other_window, 10, what="other focus")
        self.desktop.key("ctrl+alt+space")
        wait_until(lambda: self.desktop.active_window() == window, 10, what="ruvo in front")
        self.assertTrue(self.desktop.is_viewable(window))
        # Now in front: the next press hides it.
        self.desktop.key("ctrl+alt+space")
        self.desktop.wait_hidden(window, timeout=30)

    def test_only_the_press_acts(self):
        app = self.start()
        window = self.desktop.wait_for_window("ruvo", pid=app.pid)
        self.tray_window()
        self.desktop.activate(window)
        wait_until(lambda: self.desktop.active_window() == window, 10, what="focus")
        self.desktop._x(["xdotool", "keydown", "ctrl+alt+space"], check=True)
        self.desktop.wait_hidden(window, timeout=30)
        # Modifiers first, then the key: the release comes without them and still counts.
        self.desktop._x(["xdotool", "keyup", "ctrl", "keyup", "alt", "keyup", "space"],
                        check=True)
        wait_until(lambda: self.err_count(app, "[atajo] evento Released") == 1, 10,
                   what="release logged")
        self.assertFalse(self.desktop.is_viewable(window))
        self.assertEqual(self.err_count(app, "[atajo] evento Pressed"), 1)


class TrayTest(SetupStepCase):
    def test_left_click_shows_the_hidden_window(self):
        app = self.start()
        window = self.desktop.wait_for_window("ruvo", pid=app.pid)
        self.desktop.close(window)
        self.desktop.wait_hidden(window, timeout=30)
        self.click_tray(1)
        self.desktop.wait_viewable(window)
        self.assertTrue(app.running())

    def test_closing_leaves_both_running_and_quit_ends_both(self):
        app = self.start()
        backend = self.backend_pid()
        window = self.desktop.wait_for_window("ruvo", pid=app.pid)
        self.desktop.close(window)
        self.desktop.wait_hidden(window, timeout=30)
        self.assertTrue(app.running())
        self.assertTrue(self.alive(backend))
        self.choose_quit()
        self.assertEqual(app.wait(20), 0)
        self.assert_gone(backend)

    def test_right_click_opens_the_menu_without_showing_the_window(self):
        app = self.start()
        window = self.desktop.wait_for_window("ruvo", pid=app.pid)
        self.desktop.close(window)
        self.desktop.wait_hidden(window, timeout=30)
        self.click_tray(3)
        wait_until(self.menu_window, 10, what="tray menu")
        self.assertFalse(self.desktop.is_viewable(window))
        self.desktop.key("Escape")
        self.assertTrue(app.running())


if __name__ == "__main__":
    harness.main()
