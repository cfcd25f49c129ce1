"""The shell's start, single instance and main window under a real window manager."""

import os
import signal
import socket

import harness
from harness import DesktopTestCase, wait_until


class MainWindowTest(DesktopTestCase):
    def test_window_appears_with_its_configured_size_and_limits(self):
        app = self.desktop.start("ruvo")
        window = self.desktop.wait_for_window("ruvo", pid=app.pid)
        wait_until(lambda: self.desktop.geometry(window)[2:] == (1200, 800), 10,
                   what="1200x800 client area")
        self.desktop.resize(window, 300, 200)
        wait_until(lambda: self.desktop.geometry(window)[2:] == (600, 480), 10,
                   what="the minimum size to hold")
        self.assertTrue(app.running())

    def test_close_request_hides_and_the_process_keeps_running(self):
        app = self.desktop.start("ruvo")
        window = self.desktop.wait_for_window("ruvo", pid=app.pid)
        self.desktop.close(window)
        self.desktop.wait_hidden(window)
        self.assertTrue(app.running())
        self.assertEqual(self.desktop.find_windows("ruvo", pid=app.pid), [])

    def test_page_is_the_embedded_front_end_on_the_app_origin(self):
        app = self.desktop.start("ruvo-testhost")
        self.assertEqual(app.wait_for_load(), "app://localhost/")
        self.assertEqual(app.control.eval("document.title"), "ruvo — tu asistente de IA")
        self.assertEqual(app.control.eval_async("return await Promise.resolve(6 * 7);"), 42)
        with self.assertRaises(harness.JsError):
            app.control.eval("throw new Error('boom')")
        state = app.control.window()
        self.assertTrue(state["exists"])
        self.assertTrue(state["visible"])

    def test_orderly_exit_ends_the_process_with_the_requested_code(self):
        app = self.desktop.start("ruvo-testhost")
        app.wait_for_load()
        app.control.request_exit(3)
        self.assertEqual(app.wait(30), 3)


class SingleInstanceTest(DesktopTestCase):
    def start_first(self):
        app = self.desktop.start("ruvo")
        window = self.desktop.wait_for_window("ruvo", pid=app.pid)
        return app, window

    def test_second_start_exits_0_and_brings_the_hidden_window_forward(self):
        first, window = self.start_first()
        self.desktop.close(window)
        self.desktop.wait_hidden(window)

        status, _, _ = self.desktop.run("ruvo", ["--ignored", "argument"])
        self.assertEqual(status, 0)
        self.desktop.wait_viewable(window)
        wait_until(lambda: self.desktop.active_window() == window, 10, what="focus")
        self.assertTrue(first.running())

    def test_second_start_restores_a_minimised_window(self):
        first, window = self.start_first()
        self.desktop.minimize(window)
        wait_until(lambda: "_NET_WM_STATE_HIDDEN" in self.desktop.net_wm_state(window), 10,
                   what="minimised")
        status, _, _ = self.desktop.run("ruvo")
        self.assertEqual(status, 0)
        wait_until(lambda: "_NET_WM_STATE_HIDDEN" not in self.desktop.net_wm_state(window), 10,
                   what="restored")
        self.assertTrue(first.running())

    def test_huge_and_junk_argument_lists_are_handed_over(self):
        first, window = self.start_first()
        many = [f"argument-{i}-" + "x" * 60 for i in range(20000)]
        junk = [bytes([b, (b * 7) % 255 + 1, 0xff]).decode("latin-1") for b in range(1, 256)
                if b != ord("|")]
        for args in (many, junk, ["a|b", "ñandú", "日本語"]):
            self.desktop.close(window)
            self.desktop.wait_hidden(window)
            status, _, _ = self.desktop.run("ruvo", args)
            self.assertEqual(status, 0)
            self.desktop.wait_viewable(window)
        self.assertTrue(first.running())

    def test_a_killed_first_instance_does_not_block_a_new_start(self):
        first, _ = self.start_first()
        first.proc.send_signal(signal.SIGKILL)
        first.wait()
        first.stop()  # its web processes too
        second = self.desktop.start("ruvo")
        self.desktop.wait_for_window("ruvo", pid=second.pid)
        # ...and the new one is a real first instance: a third start hands over.
        status, _, _ = self.desktop.run("ruvo")
        self.assertEqual(status, 0)
        self.assertTrue(second.running())

    def test_a_name_nobody_answers_starts_an_ordinary_instance(self):
        identifier = os.environ.get("RUVO_IDENTIFIER", "app.ruvo.desktop")
        holder = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        holder.bind(f"\0{identifier}-sim.{os.getuid()}")  # bound, never listening
        self.addCleanup(holder.close)
        app = self.desktop.start("ruvo")
        self.desktop.wait_for_window("ruvo", pid=app.pid)
        self.assertTrue(app.running())


class FatalTest(DesktopTestCase):
    tray = False

    def test_no_display_ends_the_start_with_the_build_failure_message(self):
        status, _, err = self.desktop.run("ruvo", env={"DISPLAY": ":9999"})
        self.assertNotEqual(status, 0)
        self.assertIn("error while running ruvo: cannot open the display", err)


class StreamsTest(DesktopTestCase):
    def test_absent_standard_streams_do_not_stop_the_program(self):
        ruvo = harness.binary("ruvo")
        wrapped = harness.Process(["sh", "-c", f"exec '{ruvo}' <&- >&- 2>&-"], self.desktop.env,
                                  cwd=self.desktop.home, name="ruvo")
        self.addCleanup(wrapped.stop)
        window = self.desktop.wait_for_window("ruvo", pid=wrapped.pid)
        second = harness.Process(["sh", "-c", f"exec '{ruvo}' --x <&- >&- 2>&-"],
                                 self.desktop.env, cwd=self.desktop.home, name="ruvo-2")
        self.addCleanup(second.stop)
        self.assertEqual(second.wait(30), 0)
        self.assertTrue(wrapped.running())
        self.desktop.close(window)
        self.desktop.wait_hidden(window)
        self.assertTrue(wrapped.running())


if __name__ == "__main__":
    harness.main()
