"""A PDF made by ruvo-backend and saved the way the page saves every document (a blob link
with a download name) lands, whole, in the user's XDG download folder."""

import os

import harness
from harness import DesktopTestCase, wait_until

SAVE_PDF = """
const reg = await fetch('http://localhost:8000/auth/register', {method: 'POST',
  headers: {'Content-Type': 'application/json'},
  body: JSON.stringify({email: 'ana@example.com', password: 'clave-segura-1'})});
const token = (await reg.json()).access_token;
const res = await fetch('http://localhost:8000/documents', {method: 'POST',
  headers: {'Content-Type': 'application/json', Authorization: 'Bearer ' + token},
  body: JSON.stringify({format: 'pdf', title: 'Informe trimestral',
                        content: '# Informe\\n\\nTexto del informe.'})});
const blob = await res.blob();
const url = URL.createObjectURL(blob);
const a = document.createElement('a');
a.href = url;
a.download = 'Informe trimestral.pdf';
document.body.appendChild(a);
a.click();
a.remove();
return [res.status, blob.type, blob.size];
"""


class PdfDownloadTest(DesktopTestCase):
    tray = False

    def test_a_generated_pdf_lands_in_the_download_folder(self):
        app, folder = self.start_with_download_folder()

        def backend_up():
            try:
                return app.control.eval_async(
                    "return (await fetch('http://localhost:8000/health')).status") == 200
            except (harness.JsError, OSError, ValueError):
                return False
        wait_until(backend_up, 60, what="the shell's ruvo-backend")

        status, kind, size = app.control.eval_async(SAVE_PDF)
        self.assertEqual((status, kind), (200, "application/pdf"))
        details = wait_until(lambda: app.control.eval("window.__descargas"), 30,
                             what="the page to hear of the download")
        path = os.path.join(folder, "Informe trimestral.pdf")
        self.assertEqual([(d["estado"], d["ruta"]) for d in details], [("guardada", path)])
        with open(path, "rb") as f:
            data = f.read()
        self.assertEqual(len(data), size)
        self.assertTrue(data.startswith(b"%PDF-"))


if __name__ == "__main__":
    harness.main()
