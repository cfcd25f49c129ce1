"""Updates installed for real: the shell started from an AppImage file asks a local https
release server (its own test certificate authority) for a newer version, downloads the
minisign-signed AppImage made here, replaces its own file and starts the new version in its
place; a package that does not match its signature leaves the old file byte for byte."""

import base64
import json
import os
import shutil
import ssl
import subprocess
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import harness
from harness import DesktopTestCase, wait_until

RELEASE_PATH = "/releases/linux/x86_64/0.5.41"

# Runs in the page: checks, then downloads and installs, keeping the channel's messages and
# the install's outcome in the page for the test to read.
START_UPDATE = """
const host = window.__HOST_INTERNALS__;
const update = await host.invoke('plugin:updater|check', {});
window.__updateEvents = [];
const id = host.transformCallback((frame) => window.__updateEvents.push(frame), false);
window.__installResult = null;
host.invoke('plugin:updater|download_and_install', {rid: update.rid, onEvent: '__CHANNEL__:' + id})
  .then((value) => { window.__installResult = ['ok', value]; },
        (error) => { window.__installResult = ['error', String(error)]; });
return update.version;
"""


def run(argv, cwd):
    subprocess.run(argv, cwd=cwd, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_pki(folder):
    """A certificate authority that only this test trusts, and a server certificate for
    127.0.0.1 signed by it. Returns (ca file, server certificate, server key)."""
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run(["openssl", "req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
         "-subj", "/CN=ruvo update test CA", "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign"], folder)
    run(["openssl", "req", *ec, "-keyout", "server.key", "-out", "server.csr",
         "-subj", "/CN=127.0.0.1"], folder)
    with open(os.path.join(folder, "san.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    run(["openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
         "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "san.ext"], folder)
    return tuple(os.path.join(folder, name) for name in ("ca.pem", "server.pem", "server.key"))


class ReleaseServer:
    """Serves the release manifest and the package over https on a free port."""

    def __init__(self, cert, key):
        self.routes = {}
        routes = self.routes

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                body = routes.get(self.path)
                if body is None:
                    self.send_response(404)
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.origin = f"https://127.0.0.1:{self.httpd.server_address[1]}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join(10)


class UpdateTest(DesktopTestCase):
    tray = False

    def setUp(self):
        super().setUp()
        self.work = os.path.join(self.desktop.root, "release")
        os.makedirs(self.work)
        ca, cert, key = make_pki(self.work)
        self.ca = ca
        run(["minisign", "-G", "-W", "-f", "-p", "release.pub", "-s", "release.key"], self.work)
        with open(os.path.join(self.work, "release.pub"), "rb") as f:
            self.pubkey = base64.b64encode(f.read()).decode()
        self.server = ReleaseServer(cert, key)
        self.addCleanup(self.server.close)

        # The installed copy: the test host in an AppImage file of its own.
        apps = os.path.join(self.desktop.home, "Applications")
        os.makedirs(apps)
        self.appimage = os.path.join(apps, "ruvo.AppImage")
        shutil.copy2(harness.binary("ruvo-testhost"), self.appimage)
        with open(self.appimage, "rb") as f:
            self.old = f.read()

    def publish(self, package, served=None):
        """Signs `package` and offers it as version 0.6.0; the server sends `served` (default:
        the package itself)."""
        path = os.path.join(self.work, "ruvo-0.6.0.AppImage")
        with open(path, "wb") as f:
            f.write(package)
        run(["minisign", "-S", "-s", "release.key", "-m", path], self.work)
        with open(path + ".minisig", "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        manifest = {"version": "0.6.0", "notes": "new", "platforms": {"linux-x86_64": {
            "url": self.server.origin + "/ruvo-0.6.0.AppImage", "signature": signature}}}
        self.server.routes[RELEASE_PATH] = json.dumps(manifest).encode()
        self.server.routes["/ruvo-0.6.0.AppImage"] = package if served is None else served

    def new_version(self):
        """The next version: the same program carrying the AppImage mark (type 2) and a few
        bytes of its own at the end, so that old and new differ."""
        package = bytearray(self.old)
        package[8:11] = b"AI\x02"
        return bytes(package) + b"\n0.6.0\n"

    def start_from_appimage(self):
        env = {"APPIMAGE": self.appimage,
               "RUVO_TEST_UPDATER_ENDPOINT":
                   self.server.origin + "/releases/{{target}}/{{arch}}/{{current_version}}",
               "RUVO_TEST_UPDATER_PUBKEY": self.pubkey,
               "RUVO_TEST_UPDATER_CA_FILE": self.ca}
        app = self.desktop.start(self.appimage, env=env, control=True)
        app.wait_for_load()
        return app

    def test_a_signed_appimage_replaces_the_file_and_the_new_version_starts(self):
        fresh = self.new_version()
        self.publish(fresh)
        app = self.start_from_appimage()
        self.assertEqual(app.control.eval_async(START_UPDATE), "0.6.0")

        old_inode = os.stat(self.appimage).st_ino

        def replaced():
            return os.stat(self.appimage).st_ino != old_inode

        def running_new_file():
            # Between the rename and the restart the process's image is the replaced file,
            # which the kernel names "... (deleted)".
            try:
                return os.readlink(f"/proc/{app.pid}/exe") == self.appimage
            except OSError:
                return False

        wait_until(replaced, timeout=60, what="the AppImage file replaced")
        wait_until(running_new_file, timeout=30, what="the new version running in its place")
        with open(self.appimage, "rb") as f:
            self.assertEqual(f.read(), fresh)
        self.assertEqual(os.stat(self.appimage).st_mode & 0o777, 0o755)
        self.assertEqual([n for n in os.listdir(os.path.dirname(self.appimage))],
                         ["ruvo.AppImage"])
        app.control.close()
        self.assertTrue(app.wait_for_load().startswith("app://localhost/"))
        self.desktop.wait_for_window("ruvo", pid=app.pid)

    def test_a_tampered_appimage_leaves_the_old_file_byte_equal(self):
        fresh = self.new_version()
        tampered = bytearray(fresh)
        tampered[-3] ^= 0x01
        self.publish(fresh, served=bytes(tampered))
        app = self.start_from_appimage()
        self.assertEqual(app.control.eval_async(START_UPDATE), "0.6.0")
        result = wait_until(lambda: app.control.eval("window.__installResult"), timeout=60,
                            what="the install to answer")
        self.assertEqual(result, ["error", "The signature verification failed"])
        events = [frame["message"]["event"] for frame in app.control.eval("window.__updateEvents")
                  if "message" in frame]
        self.assertEqual((events[0], events[-1]), ("Started", "Finished"))
        with open(self.appimage, "rb") as f:
            self.assertEqual(f.read(), self.old)
        self.assertEqual(os.listdir(os.path.dirname(self.appimage)), ["ruvo.AppImage"])
        self.assertTrue(app.running())


if __name__ == "__main__":
    harness.main()
