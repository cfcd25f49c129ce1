"""The shell on the desktops users really have: a StatusNotifierItem tray on a session bus, no
tray at all, the session ending it with a signal, the shell dying without a word, its window
icon, and a crashed web process."""

import os
import re
import signal
import subprocess
import unittest

import harness
from harness import DesktopTestCase, wait_until

NO_TRAY = ("[bandeja] ningún área de notificación muestra el icono: cerrar la ventana "
           "cierra ruvo")
SYSTEM_PYTHON = "/usr/bin/python3"


def read_proc(pid, name):
    try:
        with open(f"/proc/{pid}/{name}") as f:
            return f.read()
    except OSError:
        return None


def alive(pid):
    """Running, not merely a zombie waiting for its (adoptive) parent."""
    harness.reap_all()
    stat = read_proc(pid, "stat")
    return stat is not None and stat[stat.rindex(")") + 2] != "Z"


def backend_of(app, timeout=30.0):
    """The pid of the ruvo-backend the shell started."""
    def find():
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            status = read_proc(entry, "status") or ""
            if (read_proc(entry, "comm") or "").strip() == "ruvo-backend" and \
                    re.search(rf"^PPid:\s+{app.pid}$", status, re.M):
                return int(entry)
        return None
    return wait_until(find, timeout, what="the backend to start")


class SessionCase(DesktopTestCase):
    @classmethod
    def setUpClass(cls):
        # The shell's stale-backend sweep kills this user's backends: only where the harness
        # gave us a process-id namespace of our own.
        if os.getpid() != 1 and os.environ.get("RUVO_E2E_ALLOW_SWEEP") != "1":
            raise unittest.SkipTest("no private process-id namespace")

    def start_session_bus(self):
        """A private session bus; returns its address."""
        path = os.path.join(self.desktop.root, "bus")
        address = f"unix:path={path}"
        bus = harness.Process(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                               f"--address={address}"], self.desktop.env, name="dbus-daemon")
        self.desktop._children.append(bus)
        wait_until(lambda: os.path.exists(path), 15, what="the session bus")
        return address

    def gdbus(self, env, *args):
        result = subprocess.run(["gdbus", "call", "--session"] + list(args), env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        self.assertEqual(result.returncode, 0,
                         f"{args}: {result.stderr.decode(errors='replace')[:300]}")
        return result.stdout.decode()


class StatusNotifierTrayTest(SessionCase):
    tray = False  # no XEmbed tray: only the watcher can show the icon

    def test_item_registers_with_its_menu_and_salir_quits_with_the_backend(self):
        if not os.path.exists(SYSTEM_PYTHON) or subprocess.run(
                [SYSTEM_PYTHON, "-c", "import dbus, gi"], stderr=subprocess.DEVNULL).returncode:
            self.skipTest("the system's python3-dbus is needed for the watcher")
        address = self.start_session_bus()
        env = dict(self.desktop.env, DBUS_SESSION_BUS_ADDRESS=address)
        watcher = harness.Process([SYSTEM_PYTHON, os.path.join(os.path.dirname(__file__),
                                                                "sni_watcher.py")], env,
                                  name="watcher")
        self.desktop._children.append(watcher)
        watcher.wait_for_line("^ready$")

        app = self.desktop.start("ruvo", env={"DBUS_SESSION_BUS_ADDRESS": address})
        self.desktop.wait_for_window("ruvo", pid=app.pid)
        backend = backend_of(app)
        line = watcher.wait_for_line(r"^registered ", timeout=30)
        _, sender, service = line.split(" ", 2)
        item_path = service if service.startswith("/") else "/StatusNotifierItem"

        def prop(name):
            return self.gdbus(env, "--dest", sender, "--object-path", item_path, "--method",
                              "org.freedesktop.DBus.Properties.Get",
                              "org.kde.StatusNotifierItem", name)
        self.assertIn("'ruvo-tray'", prop("Id"))
        self.assertRegex(prop("Title"), r"'ruvo( \u2014 CTRL \+ [A-Z +]+)?'")
        menu_path = re.search(r"objectpath '([^']+)'", prop("Menu")).group(1)
        layout = self.gdbus(env, "--dest", sender, "--object-path", menu_path, "--method",
                            "com.canonical.dbusmenu.GetLayout", "0", "1", "[]")
        entries = re.findall(r"\((\d+), \{[^}]*'label': <'([^']*)'>", layout)
        self.assertEqual([label for _, label in entries], ["Abrir ruvo", "Salir"], layout)
        salir = dict((label, ident) for ident, label in entries)["Salir"]

        # Two quick choices of "Salir": the second must not cut the orderly exit short.
        for _ in range(2):
            subprocess.run(["gdbus", "call", "--session", "--dest", sender, "--object-path",
                            menu_path, "--method", "com.canonical.dbusmenu.Event", salir,
                            "clicked", "<int32 0>", "0"], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=30)
        self.assertEqual(app.wait(30), 0)
        wait_until(lambda: not alive(backend), 5, what="the backend to end")
        self.assertNotIn(NO_TRAY, app.stderr_lines())


class NoTrayTest(SessionCase):
    tray = False

    def test_without_any_tray_one_line_and_closing_the_window_quits(self):
        app = self.desktop.start("ruvo")
        window = self.desktop.wait_for_window("ruvo", pid=app.pid)
        backend = backend_of(app)
        app.wait_for_line(re.escape(NO_TRAY), stream="stderr")
        self.desktop.close(window)
        self.assertEqual(app.wait(30), 0)
        wait_until(lambda: not alive(backend), 5, what="the backend to end")
        self.assertEqual(app.stderr_lines().count(NO_TRAY), 1)


class EndingTest(SessionCase):
    def test_termination_signals_end_the_shell_the_orderly_way(self):
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=signum.name):
                app = self.desktop.start("ruvo")
                self.desktop.wait_for_window("ruvo", pid=app.pid)
                backend = backend_of(app)
                app.signal(signum)
                self.assertEqual(app.wait(30), 0)
                wait_until(lambda: not alive(backend), 5, what="the backend to end")
                self.assertNotIn(NO_TRAY, app.stderr_lines())

    def test_backend_ends_within_a_second_of_the_shell_being_killed(self):
        app = self.desktop.start("ruvo")
        self.desktop.wait_for_window("ruvo", pid=app.pid)
        backend = backend_of(app)
        os.kill(app.pid, signal.SIGKILL)
        app.wait(10)
        wait_until(lambda: not alive(backend), 1.0, interval=0.02,
                   what="the backend to end after the shell was killed")

    def test_window_carries_the_application_icon(self):
        app = self.desktop.start("ruvo")
        window = self.desktop.wait_for_window("ruvo", pid=app.pid)
        out = subprocess.run(["xprop", "-id", str(window), "-notype", "_NET_WM_ICON"],
                             env=self.desktop.env, stdout=subprocess.PIPE, timeout=30).stdout
        self.assertRegex(out.decode(errors="replace"), r"Icon \(\d+ x \d+\)")


class WebProcessTest(DesktopTestCase):
    def test_a_killed_web_process_reloads_the_page(self):
        app = self.desktop.start("ruvo-testhost")
        self.desktop.wait_for_window("ruvo", pid=app.pid)
        address = app.wait_for_load()
        app.control.eval("window.__antes = 1")

        def web_processes():
            found = []
            for entry in os.listdir("/proc"):
                status = read_proc(entry, "status") if entry.isdigit() else None
                if status and (read_proc(entry, "comm") or "").startswith("WebKitWebProces") \
                        and re.search(rf"^PPid:\s+{app.pid}$", status, re.M):
                    found.append(int(entry))
            return found
        for pid in wait_until(web_processes, 15, what="the web process"):
            os.kill(pid, signal.SIGKILL)
        app.wait_for_line(r"^\[ventana\] proceso web .*; recargando la página$", stream="stderr")

        def reloaded():
            try:
                return app.control.eval(
                    "[document.readyState, location.href, typeof window.__antes]")
            except (harness.JsError, OSError, ValueError):
                return None
        state = wait_until(lambda: (lambda s: s and s[:2] == ["complete", address] and s)(
            reloaded()), 30, what="the page to load again")
        self.assertEqual(state[2], "undefined")


class DownloadTest(DesktopTestCase):
    tray = False

    def test_downloads_land_in_the_xdg_download_folder_and_the_page_hears_where(self):
        app, folder = self.start_with_download_folder()
        app.control.eval("""
            window.__bajar = (text) => {
              const a = document.createElement('a');
              a.href = URL.createObjectURL(new Blob([text], {type: 'text/plain'}));
              a.download = '../informe.txt';
              document.body.appendChild(a);
              a.click();
              a.remove();
            };
            true""")
        for text in ("primero", "segundo"):
            app.control.eval(f"window.__bajar({text!r}); true")
            count = 1 if text == "primero" else 2
            wait_until(lambda: len(app.control.eval("window.__descargas")) >= count, 30,
                       what="the page to hear of the download")
        details = app.control.eval("window.__descargas")
        first, second = (os.path.join(folder, "informe.txt"),
                         os.path.join(folder, "informe (2).txt"))
        self.assertEqual([(d["estado"], d["ruta"], d["nombre"]) for d in details],
                         [("guardada", first, "informe.txt"),
                          ("guardada", second, "informe (2).txt")])
        with open(first) as f:
            self.assertEqual(f.read(), "primero")
        with open(second) as f:
            self.assertEqual(f.read(), "segundo")
        self.assertFalse(os.path.exists(os.path.join(self.desktop.home, "informe.txt")))


if __name__ == "__main__":
    harness.main()
