"""The platform layer's web surface (schemes, injected scripts, page messages with reply) in a
real window; the checks themselves live in platform_check/app_check.cpp."""

import os

import harness
from harness import DesktopTestCase


class PlatformWebTest(DesktopTestCase):
    tray = False

    def test_schemes_scripts_and_page_messages(self):
        program = os.path.join(harness.build_dir(), "e2e", "desktop", "ruvo-platform-check")
        app = harness.Process([program], self.desktop.env, cwd=self.desktop.home)
        self.addCleanup(app.stop)
        status = app.wait(120)
        report = "\n".join(app.stdout_lines() + app.stderr_lines())
        self.assertEqual(status, 0, report)
        self.assertNotIn("FAIL", report)
        self.assertIn("ok   a new document is a page event", report)
        self.assertIn("ok   window queries", report)


if __name__ == "__main__":
    harness.main()
