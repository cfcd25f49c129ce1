"""The front-end compiled into ruvo, served on the app origin, under a real X server."""

import json
import os
import subprocess

import harness
from harness import DesktopTestCase, wait_until

ACCENT = "#d92d20"


def artifact(name):
    folder = os.path.join(harness.build_dir(), "e2e-artifacts", "desktop")
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, name)


def image_figures(path, x, y, w, h):
    """(distinct colours, share of accent-red pixels) inside one rectangle of a screenshot."""
    crop = ["-crop", f"{w}x{h}+{x}+{y}", "+repage"]
    colours = subprocess.run(["/usr/bin/convert", path, *crop, "-format", "%k", "info:"],
                             check=True, capture_output=True, text=True).stdout
    accent = subprocess.run(
        ["/usr/bin/convert", path, *crop, "-fuzz", "6%", "-fill", "white", "-opaque", ACCENT,
         "-fill", "black", "+opaque", "white", "-format", "%[fx:mean]", "info:"],
        check=True, capture_output=True, text=True).stdout
    return int(colours), float(accent)


class EmbeddedFrontEndTest(DesktopTestCase):
    def test_ruvo_shows_the_embedded_page(self):
        app = self.desktop.start("ruvo")
        window = self.desktop.wait_for_window("ruvo", pid=app.pid)
        shot = artifact("ruvo-embedded-page.png")

        # A blank or placeholder page has a handful of colours and no accent red; the
        # rendered front-end has its logo, icons and text.
        def rendered():
            x, y, w, h = self.desktop.geometry(window)
            self.desktop.screenshot(shot)
            colours, accent = image_figures(shot, x, y, w, h)
            return colours > 40 and accent > 0.0001

        wait_until(rendered, 30, interval=0.5, what=f"the front-end painted (see {shot})")
        self.assertTrue(app.running())

    def test_page_and_assets_come_from_the_catalogue_on_the_app_origin(self):
        app = self.desktop.start("ruvo-testhost")
        self.assertEqual(app.wait_for_load(), "app://localhost/")
        self.assertEqual(app.control.eval("document.title"), "ruvo — tu asistente de IA")
        wait_until(lambda: app.control.eval("document.getElementById('root').childElementCount") > 0,
                   20, what="the frame rendered into #root")

        script = app.control.eval("document.querySelector('script[type=module]').getAttribute('src')")
        self.assertRegex(script, r"^/assets/index-[\w-]+\.js$")
        cases = [
            ("/", 200, "text/html", "<!doctype html>"),
            ("/index.html?x=1#y", 200, "text/html", "<!doctype html>"),
            ("/settings/", 200, "text/html", "<!doctype html>"),
            ("/" + script.replace("/assets", "%61ssets", 1).lstrip("/"), 200, "text/javascript", None),
            ("/missing.js", 200, "text/javascript", "<!doctype html>"),
            ("/../../etc/passwd", 200, "text/html", "<!doctype html>"),
            ("/manifest.webmanifest", 200, "text/html", "{"),
            ("/sw.js", 200, "text/javascript", None),
            ("/pwa-192.png", 200, "image/png", "\ufffdPNG"),
            ("/icons.svg", 200, "image/svg+xml", "<svg"),
        ]
        fetched = app.control.eval_async(
            "const out = [];"
            f"for (const p of {json.dumps([c[0] for c in cases])}) {{"
            "  const r = await fetch(p, { method: p === '/sw.js' ? 'POST' : 'GET' });"
            "  out.push([r.status, r.headers.get('content-type'),"
            "            r.headers.get('access-control-allow-origin'),"
            "            r.headers.get('content-security-policy'), (await r.text()).slice(0, 20)]);"
            "}"
            "return out;")
        for (path, status, media_type, start), got in zip(cases, fetched):
            with self.subTest(path=path):
                self.assertEqual(got[:4], [status, media_type, "app://localhost", None])
                if start is not None:
                    self.assertTrue(got[4].startswith(start), got[4])

        # The embedded copy never registers the offline worker: it is not on https.
        self.assertEqual(app.control.eval("location.protocol"), "app:")
        self.assertEqual(app.control.eval_async(
            "if (!('serviceWorker' in navigator)) return 0;"
            "return (await navigator.serviceWorker.getRegistrations()).length;"), 0)


if __name__ == "__main__":
    harness.main()
