"""The page bridge in the real shell: commands from app content, refusals for other origins,
the system handler for links, native message boxes, and frames kept out by the invoke key."""

import os
import stat
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import harness
from harness import DesktopTestCase, wait_until

REGEX_MESSAGE = ("Scoped command argument at position 0 was found, but failed regex validation "
                 "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+")

# Posted from a frame of another origin straight to the web view's message handler, which
# WebKit exposes to every frame. It has no key, or a guessed one.
FRAME_PAGE = """<!doctype html><html><body><script>
const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ruvo;
const tell = (m) => parent.postMessage(m, '*');
tell('frame:' + (port ? 'sees-handler' : 'no-handler') + ':' + typeof window.__HOST_INTERNALS__);
if (port) {
  const requests = [
    {cmd: 'plugin:shell|open', payload: {path: 'https://frame.example/guessed'}, key: 'guess'},
    {cmd: 'plugin:shell|open', payload: {path: 'https://frame.example/nokey'}},
  ];
  for (const r of requests) {
    port.postMessage(JSON.stringify(r)).then(
      (v) => tell('answered:' + JSON.stringify(v)),
      (e) => tell('rejected:' + e));
  }
  tell('frame:posted');
}
</script></body></html>"""

REMOTE_PAGE = "<!doctype html><html><head><title>remote</title></head><body>remote</body></html>"


class _Pages(BaseHTTPRequestHandler):
    def do_GET(self):
        body = (FRAME_PAGE if self.path.startswith("/frame") else REMOTE_PAGE).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class BridgeTest(DesktopTestCase):
    def setUp(self):
        super().setUp()
        self.server = ThreadingHTTPServer(("127.0.0.1", 0), _Pages)
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.addCleanup(self.thread.join, 10)
        self.addCleanup(self.server.server_close)
        self.addCleanup(self.server.shutdown)
        self.opened_log = os.path.join(self.desktop.home, "opened.txt")
        self._install_url_recorder()

    def _install_url_recorder(self):
        """Makes a recording script the desktop's default handler for web and mail addresses."""
        home = self.desktop.home
        script = os.path.join(home, "record-open")
        with open(script, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{self.opened_log}'\n")
        os.chmod(script, os.stat(script).st_mode | stat.S_IXUSR)
        apps = os.path.join(home, ".local/share/applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "ruvo-record-open.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Record open\n"
                    f"Exec={script} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;"
                    "x-scheme-handler/mailto;\nNoDisplay=true\n")
        config = os.path.join(home, ".config")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n"
                    "x-scheme-handler/https=ruvo-record-open.desktop\n"
                    "x-scheme-handler/http=ruvo-record-open.desktop\n"
                    "x-scheme-handler/mailto=ruvo-record-open.desktop\n")

    def opened(self):
        try:
            with open(self.opened_log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def start(self):
        app = self.desktop.start("ruvo-testhost")
        self.assertTrue(app.wait_for_load().startswith("app://localhost/"))
        return app

    def invoke(self, app, cmd, args="{}"):
        """('ok', value) or ('error', message) of one bridge call from the page."""
        return tuple(app.control.eval_async(
            f"try {{ return ['ok', await window.__HOST_INTERNALS__.invoke({cmd!r}, {args})]; }}"
            f" catch (e) {{ return ['error', String(e)]; }}"))

    def navigate(self, app, url):
        app.control.eval(f"location.href = {url!r}; null")
        wait_until(lambda: app._loaded_address() == url, 30, what=f"load of {url}")

    def test_app_content_gets_the_version_and_other_origins_are_refused(self):
        app = self.start()
        self.assertEqual(self.invoke(app, "plugin:app|version"), ("ok", "0.5.41"))
        self.assertEqual(self.invoke(app, "plugin:process|restart"),
                         ("error", "Command plugin:process|restart not allowed by ACL"))
        self.assertEqual(self.invoke(app, "plugin:menu|new"), ("error", "Command new not found"))
        self.assertEqual(self.invoke(app, "plugin:resources|close", "{rid: 'x'}"),
                         ("error", "invalid args `rid` for command `close`: invalid type: "
                                   "string \"x\", expected u32"))

        self.navigate(app, self.origin + "/")
        self.assertEqual(self.invoke(app, "plugin:app|version"),
                         ("error", "Command plugin:app|version not allowed by ACL"))
        self.assertEqual(app.control.eval("window.__HOST_INTERNALS__.plugins.path.sep"), "/")

        # Back on the app origin every command works again.
        self.navigate(app, "app://localhost/")
        self.assertEqual(self.invoke(app, "plugin:app|version"), ("ok", "0.5.41"))

    def test_remote_page_leaving_for_the_app_origin_cannot_borrow_its_rights(self):
        app = self.start()
        self.navigate(app, self.origin + "/")
        # The web view reports the new address as soon as the navigation starts, while the
        # remote page still runs; its request must still count as remote.
        app.control.eval("""let i = 0;
            const borrow = () => window.__HOST_INTERNALS__.invoke('plugin:shell|open',
                {path: 'https://ruvo.example/borrowed-' + (i++)}).catch(() => {});
            setInterval(borrow, 0);
            addEventListener('beforeunload', borrow);
            addEventListener('pagehide', borrow);
            location.href = 'app://localhost/';
            borrow();
            null""")
        wait_until(lambda: app._loaded_address() == "app://localhost/", 30,
                   what="the app page to load")
        self.assertEqual(self.invoke(app, "plugin:shell|open", "{path: 'https://ruvo.example/own'}"),
                         ("ok", None))
        wait_until(lambda: "https://ruvo.example/own" in self.opened(), 20,
                   what="the app page's own open")
        self.assertEqual(self.opened(), ["https://ruvo.example/own"])

    def test_shell_open_reaches_the_system_handler_only_inside_the_scope(self):
        app = self.start()
        self.assertEqual(self.invoke(app, "plugin:shell|open", "{path: 'file:///etc/passwd'}"),
                         ("error", REGEX_MESSAGE))
        self.assertEqual(self.invoke(app, "plugin:shell|open", "{path: 'javascript:alert(1)'}"),
                         ("error", REGEX_MESSAGE))
        self.assertEqual(self.invoke(app, "plugin:shell|open",
                                     "{path: 'https://ruvo.example/docs'}"), ("ok", None))
        wait_until(lambda: self.opened() == ["https://ruvo.example/docs"], 20,
                   what="the handler to receive the address")
        # A "_blank" link goes the same way and the page stays where it is.
        app.control.eval("""
            const a = document.createElement('a');
            a.href = 'https://ruvo.example/link'; a.target = '_blank'; a.textContent = 'x';
            document.body.appendChild(a); a.click(); null""")
        wait_until(lambda: "https://ruvo.example/link" in self.opened(), 20,
                   what="the link to reach the handler")
        self.assertTrue(app.control.window()["uri"].startswith("app://localhost/"))
        self.assertNotIn("file:///etc/passwd", self.opened())

    def press(self, window, key):
        """Focuses `window` and presses `key` there (GTK ignores keys sent to unfocused windows)."""
        self.desktop.activate(window)
        wait_until(lambda: self.desktop.active_window() == window, 20, what="the box to be active")
        self.desktop.key(key)

    def test_alert_and_message_open_native_boxes(self):
        app = self.start()
        main = self.desktop.wait_for_window("ruvo", pid=app.pid)

        def dialog():
            others = [w for w in self.desktop.find_windows("ruvo", pid=app.pid) if w != main]
            return others[0] if others else None

        self.assertIsNone(app.control.eval("alert('Hola desde la página')"))
        box = wait_until(dialog, 20, what="the native message box")
        self.press(box, "Return")
        wait_until(lambda: dialog() is None, 20, what="the box to close")

        app.control.eval("""window.answer = null;
            window.__HOST_INTERNALS__.invoke('plugin:dialog|message',
                {message: '¿Guardar?', buttons: 'YesNoCancel'}).then(a => { window.answer = a; });
            null""")
        box = wait_until(dialog, 20, what="the question box")
        self.assertIsNone(app.control.eval("window.answer"))  # the page keeps running meanwhile
        self.press(box, "Escape")
        self.assertEqual(wait_until(lambda: app.control.eval("window.answer"), 20,
                                    what="the answer"), "Cancel")

    def test_folder_chooser_answers_without_blocking_the_page(self):
        app = self.start()
        folder = os.path.join(self.desktop.home, "proyecto")
        os.makedirs(folder)
        app.control.eval("""window.chosen = 'pending';
            window.__HOST_INTERNALS__.invoke('plugin:dialog|open',
                {options: {directory: true, multiple: false, title: 'Carpeta de trabajo',
                           defaultPath: %r}})
              .then((p) => { window.chosen = p; }, (e) => { window.chosen = 'error:' + e; });
            null""" % folder)
        chooser = self.desktop.wait_for_window("Carpeta de trabajo", 20, pid=app.pid)
        self.assertEqual(app.control.eval("window.chosen"), "pending")
        self.press(chooser, "Escape")
        wait_until(lambda: app.control.eval("window.chosen") != "pending", 20,
                   what="the chooser's answer")
        self.assertIsNone(app.control.eval("window.chosen"))

    def test_toggle_maximize_from_app_content(self):
        app = self.start()
        self.desktop.wait_for_window("ruvo", pid=app.pid)
        self.assertEqual(self.invoke(app, "plugin:window|is_maximized"), ("ok", False))
        self.assertEqual(self.invoke(app, "plugin:window|internal_toggle_maximize"), ("ok", None))
        wait_until(lambda: app.control.window()["maximized"], 20, what="maximised")
        self.assertEqual(self.invoke(app, "plugin:window|start_dragging"),
                         ("error", "Command plugin:window|start_dragging not allowed by ACL"))

    def test_cross_origin_frame_sees_the_handler_but_its_requests_run_nothing(self):
        app = self.start()
        app.control.eval("""window.frameNotes = [];
            addEventListener('message', (e) => window.frameNotes.push(String(e.data)));
            const f = document.createElement('iframe');
            f.src = %r; document.body.appendChild(f); null""" % (self.origin + "/frame.html"))
        notes = lambda: app.control.eval("window.frameNotes")
        wait_until(lambda: "frame:posted" in notes(), 30, what="the frame to post")
        # The frame sees the handler but got no bridge object, hence no key.
        self.assertIn("frame:sees-handler:undefined", notes())
        # Both requests were dropped: one log line each, no answer, nothing opened. The page's
        # own call afterwards is handled after them on the same loop.
        wait_until(lambda: sum("clave de invocación incorrecta" in line
                               for line in app.stderr_lines()) >= 2, 20,
                   what="the dropped requests to be logged")
        self.assertEqual(self.invoke(app, "plugin:app|version"), ("ok", "0.5.41"))
        self.assertEqual([n for n in notes() if n.startswith(("answered", "rejected"))], [])
        self.assertEqual(self.opened(), [])
        # The unanswered requests held at exit do not disturb an orderly end.
        app.control.request_exit(0)
        self.assertEqual(app.wait(30), 0)


if __name__ == "__main__":
    harness.main()
