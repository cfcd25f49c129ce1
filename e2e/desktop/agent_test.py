"""The Code view in the real shell: "Conectar carpeta" opens the native folder chooser, a chosen
folder attaches through the local backend, and Escape in the chooser sends nothing and asks
nothing."""

import json
import os

import harness
from harness import DesktopTestCase, wait_until

CHOOSER_TITLE = "Elige la carpeta del proyecto"
PROMPT_TITLE = "Ruta de la carpeta del proyecto"

# Counts the page's attach requests, so that "nothing was sent" is something we can read.
COUNT_CONNECTS = """
window.__connects = 0;
const plain = window.fetch.bind(window);
window.fetch = (input, init) => {
  if (String(input).endsWith('/workspace/connect')) window.__connects += 1;
  return plain(input, init);
};
null"""


def button_by_text(text):
    """A script expression for the page's button whose text is exactly `text`."""
    return ("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === %s)"
            % json.dumps(text))


class AgentDesktopTest(DesktopTestCase):
    def start_signed_in(self):
        # GTK's chooser opens on "Recent" by default, where a typed folder cannot be chosen;
        # start it in the working folder instead, as many desktops are set up.
        settings = os.path.join(self.desktop.home, ".config", "glib-2.0", "settings")
        os.makedirs(settings, exist_ok=True)
        with open(os.path.join(settings, "keyfile"), "w") as f:
            f.write("[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n")
        app = self.desktop.start("ruvo-testhost", env={"GSETTINGS_BACKEND": "keyfile"})
        self.addCleanup(app.stop)
        app.wait_for_load(60)
        # An account on the local backend the shell started, then the Code view.
        token = app.control.eval_async("""
            for (let i = 0; i < 100; i++) {
              try {
                const r = await fetch('http://localhost:8000/auth/register', {
                  method: 'POST', headers: {'Content-Type': 'application/json'},
                  body: JSON.stringify({email: 'ana@example.com', password: 'clave-segura-1'})});
                return (await r.json()).access_token;
              } catch (e) {
                await new Promise((r) => setTimeout(r, 200));
              }
            }
            throw new Error('the local backend never answered');""")
        # The old page is marked, so that waiting below cannot see it before the reload.
        app.control.eval("window.__stale = true; localStorage.setItem('ruvo_token', %s); "
                         "localStorage.setItem('ruvo_onboarded', '1'); localStorage.setItem('ruvo_lang', 'es'); "
                         "location.reload(); null"
                         % json.dumps(token))

        def reloaded():
            try:
                return app.control.eval(
                    "!window.__stale && !!document.querySelector('a[href=\"#code\"]')")
            except harness.JsError:
                return False
        wait_until(reloaded, 60, what="the frame after the reload")
        app.control.eval("document.querySelector('a[href=\"#code\"]').click(); null")
        wait_until(lambda: app.control.eval("!!(%s)" % button_by_text("Conectar carpeta")), 60,
                   what='"Conectar carpeta"')
        app.control.eval(COUNT_CONNECTS)
        return app

    def open_chooser(self, app):
        app.control.eval("(%s).click(); null" % button_by_text("Conectar carpeta"))
        chooser = self.desktop.wait_for_window(CHOOSER_TITLE, 30, pid=app.pid)
        self.desktop.activate(chooser)
        wait_until(lambda: self.desktop.active_window() == chooser, 20,
                   what="the chooser to be active")
        return chooser

    def prompt_shown(self, app):
        return app.control.eval(
            "!!document.querySelector('input[aria-label=%s]')" % json.dumps(PROMPT_TITLE))

    def test_escape_sends_nothing_and_a_chosen_folder_attaches(self):
        app = self.start_signed_in()
        folder = os.path.join(self.desktop.home, "proyecto-tienda")
        os.makedirs(folder)
        with open(os.path.join(folder, "LEEME.md"), "w") as f:
            f.write("hola\n")

        self.open_chooser(app)
        self.desktop.key("Escape")
        wait_until(lambda: not self.desktop.find_windows(CHOOSER_TITLE, pid=app.pid), 20,
                   what="the chooser to close")
        # The page keeps running; give it a round trip, then nothing was sent or asked.
        self.assertEqual(app.control.eval_async(
            "await new Promise((r) => setTimeout(r, 300)); return window.__connects"), 0)
        self.assertFalse(self.prompt_shown(app))

        self.open_chooser(app)
        self.desktop.key("ctrl+l")
        self.desktop.type_text(folder)
        # The location field may complete the name to "folder/" and enter it on the first
        # Return; the chooser then selects the folder it shows on the next one.
        for _ in range(3):
            self.desktop.key("Return")
            try:
                wait_until(lambda: not self.desktop.find_windows(CHOOSER_TITLE, pid=app.pid),
                           5, what="the chooser to close")
                break
            except TimeoutError:
                continue
        wait_until(lambda: not self.desktop.find_windows(CHOOSER_TITLE, pid=app.pid), 20,
                   what="the chooser to close")
        # Attached: the selector and the panel name the folder, its file is listed.
        wait_until(lambda: app.control.eval(
            "document.querySelector('.files-title').textContent") == "proyecto-tienda", 30,
            what="the attached folder's name")
        self.assertEqual(app.control.eval("document.querySelector('.ws-path').textContent"),
                         folder)
        wait_until(lambda: "LEEME.md" in app.control.eval(
            "document.querySelector('[data-testid=entries]')?.textContent ?? ''"), 30,
            what="the folder's file to be listed")
        self.assertEqual(app.control.eval("window.__connects"), 1)
        self.assertEqual(app.control.eval("JSON.parse(localStorage.ruvo_recent_folders)"),
                         [folder])
        self.assertFalse(self.prompt_shown(app))


if __name__ == "__main__":
    harness.main()
