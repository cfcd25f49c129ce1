"""Desktop end-to-end harness: a private X server with a window manager and a tray host,
the shell started with a fresh profile, and helpers to look at and drive its window.

Standard library only. See README.md for the API.
"""

import ctypes
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

PR_SET_CHILD_SUBREAPER = 36
_ISOLATED_ENV = "RUVO_E2E_ISOLATED"


def build_dir():
    """The build folder holding bin/ruvo (RUVO_BUILD, else --build on the command line)."""
    value = os.environ.get("RUVO_BUILD")
    if not value:
        raise RuntimeError("RUVO_BUILD is not set")
    return os.path.abspath(value)


def binary(name):
    return os.path.join(build_dir(), "bin", name)


def wait_until(predicate, timeout=15.0, interval=0.05, what="condition"):
    """Polls predicate() until it returns a truthy value, which is returned. Raises
    TimeoutError after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


def isolate():
    """Re-runs this script in a private network namespace, so that the single-instance socket,
    the X server's abstract socket and ports such as 8000 never meet another test run on the
    machine, and in a private process-id namespace, so that the shell's stale-backend sweep
    (which kills every process named ruvo-backend it can see) only sees this run's processes.
    Without the rights to do so the script runs as it is."""
    if os.environ.get(_ISOLATED_ENV) == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return
    unshare = shutil.which("unshare")
    if unshare is None:
        return
    for flags in (["-n", "--pid", "--fork", "--mount-proc", "--kill-child"], ["-n"]):
        probe = subprocess.run([unshare] + flags + ["true"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        if probe.returncode == 0:
            break
    else:
        return
    env = dict(os.environ, **{_ISOLATED_ENV: "1"})
    result = subprocess.run([unshare] + flags + [sys.executable] + sys.argv, env=env)
    sys.exit(result.returncode)


def _become_subreaper():
    # Orphaned grandchildren (web processes, a backend) are re-parented to us so that
    # reap_all() can collect them instead of leaving zombies behind.
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    except (OSError, AttributeError):
        pass


def reap_all():
    """Collects every exited child (and adopted grandchild) without blocking."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


class Process:
    """A started program whose standard streams are captured line by line."""

    def __init__(self, argv, env, cwd=None, name=None):
        self.name = name or os.path.basename(argv[0])
        self._lines = {"stdout": [], "stderr": []}
        self._lock = threading.Lock()
        self.proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     start_new_session=True)
        self._readers = [
            threading.Thread(target=self._read, args=(self.proc.stdout, "stdout"), daemon=True),
            threading.Thread(target=self._read, args=(self.proc.stderr, "stderr"), daemon=True),
        ]
        for reader in self._readers:
            reader.start()

    def _read(self, stream, key):
        for raw in iter(stream.readline, b""):
            with self._lock:
                self._lines[key].append(raw.decode("utf-8", "replace").rstrip("\n"))
        stream.close()

    @property
    def pid(self):
        return self.proc.pid

    def stdout_lines(self):
        with self._lock:
            return list(self._lines["stdout"])

    def stderr_lines(self):
        with self._lock:
            return list(self._lines["stderr"])

    def wait_for_line(self, pattern, stream="stdout", timeout=15.0):
        """Waits until a line of `stream` matches the regular expression; returns the line."""
        regex = re.compile(pattern)

        def find():
            with self._lock:
                return next((l for l in self._lines[stream] if regex.search(l)), None)

        return wait_until(find, timeout, what=f"{self.name} {stream} line /{pattern}/")

    def running(self):
        return self.proc.poll() is None

    def wait(self, timeout=15.0):
        """Waits for the process to end and returns its exit status."""
        status = self.proc.wait(timeout=timeout)
        for reader in self._readers:
            reader.join(timeout=5)
        return status

    def signal(self, signum):
        if self.running():
            os.kill(self.proc.pid, signum)

    def stop(self, timeout=5.0):
        """Ends the process and its whole session (web processes included) and reaps it."""
        if self.running():
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                pass
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            pass
        for reader in self._readers:
            reader.join(timeout=5)
        reap_all()


class Control:
    """The test host's control socket: JavaScript in the page and the app's own view of its
    windows. Only `ruvo-testhost` has it."""

    def __init__(self, path):
        self.path = path
        self._sock = None
        self._buffer = b""

    def _connect(self):
        if self._sock is not None:
            return
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.settimeout(90)
        sock.connect(self.path)
        self._sock = sock

    def request(self, message):
        self._connect()
        self._sock.sendall((json.dumps(message) + "\n").encode())
        while b"\n" not in self._buffer:
            chunk = self._sock.recv(65536)
            if not chunk:
                raise ConnectionError("control socket closed")
            self._buffer += chunk
        line, self._buffer = self._buffer.split(b"\n", 1)
        return json.loads(line)

    def _value(self, reply):
        if not reply.get("ok"):
            raise JsError(reply.get("error", "unknown error"))
        return reply.get("value")

    def eval(self, script, label="main"):
        """Runs a script in the page; returns its completion value (JSON-decoded)."""
        return self._value(self.request({"op": "eval", "script": script, "label": label}))

    def eval_async(self, body, label="main"):
        """Runs `body` as an async function body; returns the awaited result."""
        return self._value(self.request({"op": "eval_async", "body": body, "label": label}))

    def window(self, label="main"):
        """{"exists", "visible", "focused", "minimized", "maximized", "uri"} as the app sees it."""
        return self._value(self.request({"op": "window", "label": label}))

    def request_exit(self, code=0):
        """Asks for an orderly exit; the process may be gone before it can answer."""
        try:
            reply = self.request({"op": "exit", "code": code})
        except (ConnectionError, OSError):
            return
        if not reply.get("ok"):
            raise JsError(reply.get("error", "exit refused"))

    def close(self):
        if self._sock is not None:
            self._sock.close()
            self._sock = None


class JsError(Exception):
    pass


class App(Process):
    """The shell (ruvo or ruvo-testhost) under test."""

    def __init__(self, desktop, argv, env, control_path=None):
        super().__init__(argv, env, cwd=desktop.home)
        self.desktop = desktop
        self.control = Control(control_path) if control_path else None

    def wait_for_control(self, timeout=30.0):
        wait_until(lambda: os.path.exists(self.control.path), timeout, what="control socket")
        return self.control

    def wait_for_load(self, timeout=30.0):
        """Waits until the first real page (not the initial about:blank) has finished loading;
        returns its address."""
        self.wait_for_control(timeout)
        return wait_until(self._loaded_address, timeout, interval=0.1, what="page load")

    def _loaded_address(self):
        try:
            state, href = self.control.eval("[document.readyState, location.href]")
        except (JsError, OSError, ValueError, TypeError):
            return None
        return href if state == "complete" and href != "about:blank" else None

    def stop(self, timeout=5.0):
        if self.control:
            self.control.close()
        super().stop(timeout)


class Desktop:
    """A private X display (Xvfb) with openbox and a trayer tray host, plus a temporary HOME
    and XDG folders so that every app started here gets a fresh web-view profile."""

    def __init__(self, width=1600, height=1000, tray=True):
        _become_subreaper()
        self.root = tempfile.mkdtemp(prefix="ruvo-e2e-")
        self.home = os.path.join(self.root, "home")
        for sub in ("", ".config", ".cache", ".local/share", ".local/state", "runtime"):
            os.makedirs(os.path.join(self.home, sub), exist_ok=True)
        os.chmod(os.path.join(self.home, "runtime"), 0o700)
        self._children = []
        self.display = self._start_xvfb(width, height)
        self.env = self._base_env()
        self.wm = self._spawn(["openbox", "--sm-disable"], "openbox")
        wait_until(self._wm_ready, 15, what="window manager")
        self.tray = None
        if tray:
            self.tray = self._spawn(["trayer", "--edge", "bottom", "--align", "right",
                                     "--widthtype", "request", "--height", "24",
                                     "--SetDockType", "true", "--transparent", "false"],
                                    "trayer")
            wait_until(lambda: self._x(["xdotool", "search", "--class", "trayer"]).strip(),
                       15, what="tray host")

    # -- setup ---------------------------------------------------------------------------------

    def _start_xvfb(self, width, height):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as pipe:
            number = pipe.readline().strip()
        if not number:
            self.xvfb.kill()
            self.xvfb.wait()
            raise RuntimeError("Xvfb did not start")
        return ":" + number.decode()

    def _base_env(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "DBUS_", "WAYLAND_", "GTK_", "WEBKIT_"))}
        env.update({
            "DISPLAY": self.display,
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "XDG_STATE_HOME": os.path.join(self.home, ".local/state"),
            "XDG_RUNTIME_DIR": os.path.join(self.home, "runtime"),
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
            "LANG": env.get("LANG", "C.UTF-8"),
        })
        return env

    def _spawn(self, argv, name):
        process = Process(argv, self.env, cwd=self.home, name=name)
        self._children.append(process)
        return process

    def _wm_ready(self):
        return subprocess.run(["wmctrl", "-m"], env=self.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0

    def _x(self, argv, check=False):
        result = subprocess.run(argv, env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=30)
        if check and result.returncode != 0:
            raise RuntimeError(f"{argv[0]} failed: {result.stderr.decode(errors='replace')}")
        return result.stdout.decode(errors="replace")

    # -- apps ----------------------------------------------------------------------------------

    def start(self, program="ruvo", args=(), env=None, control=None):
        """Starts bin/<program> from the build folder. With control (default: on for
        ruvo-testhost) the returned App has a Control for JavaScript and window queries."""
        if control is None:
            control = program == "ruvo-testhost"
        environment = dict(self.env)
        if env:
            environment.update(env)
        control_path = None
        if control:
            control_path = os.path.join(self.root, f"control-{len(self._children)}.sock")
            environment["RUVO_TEST_CONTROL"] = control_path
        app = App(self, [binary(program)] + list(args), environment, control_path)
        self._children.append(app)
        return app

    def run(self, program="ruvo", args=(), timeout=30.0, env=None):
        """Runs bin/<program> to its end; returns (status, stdout lines, stderr lines)."""
        app = self.start(program, args, env=env, control=False)
        try:
            status = app.wait(timeout)
        finally:
            app.stop()
        return status, app.stdout_lines(), app.stderr_lines()

    # -- windows -------------------------------------------------------------------------------

    def find_windows(self, title="ruvo", visible_only=True, pid=None):
        """X ids of top-level windows titled exactly `title` (optionally of one process).
        visible_only: windows the window manager manages and that are shown (not hidden, not
        minimised); tray icons and other embedded windows never count."""
        if not visible_only:
            argv = ["xdotool", "search"]
            if pid is not None:
                argv += ["--pid", str(pid)]
            argv += ["--name", "^" + re.escape(title) + "$"]
            return [int(x) for x in self._x(argv).split()]
        found = []
        for line in self._x(["wmctrl", "-l", "-p"]).splitlines():
            parts = line.split(None, 4)
            if len(parts) < 4:
                continue
            name = parts[4] if len(parts) == 5 else ""
            if name != title or (pid is not None and parts[2] != str(pid)):
                continue
            window = int(parts[0], 16)
            if self.is_viewable(window):
                found.append(window)
        return found

    def wait_for_window(self, title="ruvo", timeout=30.0, pid=None):
        """Waits until a visible window titled `title` exists; returns its id."""
        return wait_until(lambda: (self.find_windows(title, True, pid) or [None])[0], timeout,
                          what=f"window '{title}'")

    def is_viewable(self, window):
        return "IsViewable" in self._x(["xwininfo", "-id", str(window)])

    def wait_hidden(self, window, timeout=15.0):
        wait_until(lambda: not self.is_viewable(window), timeout, what="window hidden")

    def wait_viewable(self, window, timeout=15.0):
        wait_until(lambda: self.is_viewable(window), timeout, what="window shown")

    def geometry(self, window):
        """(x, y, width, height) of the window's client area."""
        values = dict(line.split("=", 1) for line in
                      self._x(["xdotool", "getwindowgeometry", "--shell", str(window)],
                              check=True).split())
        return (int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"]))

    def active_window(self):
        out = self._x(["xdotool", "getactivewindow"]).strip()
        return int(out) if out else None

    def net_wm_state(self, window):
        """The _NET_WM_STATE atoms of the window, e.g. {"_NET_WM_STATE_HIDDEN"}."""
        out = self._x(["xprop", "-id", str(window), "_NET_WM_STATE"])
        return set(re.findall(r"_NET_WM_STATE_[A-Z_]+", out))

    def close(self, window):
        """Sends a real close request through the window manager (like the title bar's X)."""
        self._x(["wmctrl", "-i", "-c", hex(window)], check=True)

    def minimize(self, window):
        self._x(["xdotool", "windowminimize", str(window)], check=True)

    def activate(self, window):
        self._x(["wmctrl", "-i", "-a", hex(window)], check=True)

    def resize(self, window, width, height):
        self._x(["xdotool", "windowsize", str(window), str(width), str(height)], check=True)

    # -- input and output ----------------------------------------------------------------------

    def key(self, *keys, window=None):
        """Sends key presses, e.g. key("ctrl+shift+space")."""
        argv = ["xdotool", "key"]
        if window is not None:
            argv += ["--window", str(window)]
        self._x(argv + list(keys), check=True)

    def type_text(self, text):
        self._x(["xdotool", "type", "--delay", "5", text], check=True)

    def click(self, x, y, button=1):
        """Clicks at screen coordinates."""
        self._x(["xdotool", "mousemove", "--sync", str(x), str(y), "click", str(button)],
                check=True)

    def screenshot(self, path):
        """Writes a PNG of the whole screen."""
        self._x(["import", "-display", self.display, "-window", "root", path], check=True)
        return path

    def pixel(self, x, y):
        """The (r, g, b) of one screen pixel."""
        out = self._x(["import", "-display", self.display, "-window", "root", "-crop",
                       f"1x1+{x}+{y}", "-depth", "8", "txt:-"], check=True)
        match = re.search(r"\((\d+),(\d+),(\d+)", out.splitlines()[-1])
        return tuple(int(v) for v in match.groups())

    # -- teardown ------------------------------------------------------------------------------

    def stop(self):
        for child in reversed(self._children):
            child.stop()
        self._children.clear()
        if self.xvfb.poll() is None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()
        reap_all()
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class DesktopTestCase(unittest.TestCase):
    """A unittest case with a fresh Desktop per test (self.desktop)."""

    tray = True

    def setUp(self):
        self.desktop = Desktop(tray=self.tray)
        self.addCleanup(self.desktop.stop)

    def start_with_download_folder(self):
        """Starts ruvo-testhost with "~/Descargas" as the XDG download folder and a page that
        keeps every "ruvo-descarga" event in window.__descargas. Returns (app, folder)."""
        folder = os.path.join(self.desktop.home, "Descargas")
        with open(os.path.join(self.desktop.home, ".config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Descargas"\n')
        app = self.desktop.start("ruvo-testhost")
        app.wait_for_load()
        app.control.eval("""
            window.__descargas = [];
            addEventListener('ruvo-descarga', (e) => window.__descargas.push(e.detail));
            true""")
        return app, folder


def main():
    """Entry point of a test file: isolate, then run its unittest cases."""
    args = sys.argv[1:]
    if "--build" in args:
        i = args.index("--build")
        os.environ["RUVO_BUILD"] = os.path.abspath(args[i + 1])
        del args[i:i + 2]
        sys.argv = [sys.argv[0]] + args
    isolate()
    unittest.main(verbosity=2)
