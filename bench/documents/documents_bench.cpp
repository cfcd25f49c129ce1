// Generation time of a 60-page answer as a PDF (and as Word and Excel), as ratios against
// `pdftotext` reading that same PDF back, measured in the same run. Also four PDFs at once
// against one: generations share no lock, so on a machine with two free cores this stays
// near 2 rather than 4.
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "documents/writers.h"

using namespace ruvo::server::documents;
using Clock = std::chrono::steady_clock;

namespace {

// Builds Markdown with `sections` sections, each holding three styled paragraphs with a link and
// non-Latin text, a nested list, a six-row table and a code block, so the size grows in step with
// sections and the page count can be tuned.
std::string answer(int sections) {
  std::string md = "# Informe largo\n\n";
  for (int s = 1; s <= sections; ++s) {
    md += "## Sección " + std::to_string(s) + "\n\n";
    for (int p = 0; p < 3; ++p) {
      md +=
          "Este párrafo explica con **detalle** un punto del informe, con *matices*, un "
          "`fragmento` de código y un [enlace](https://ruvo.example/s" +
          std::to_string(s) +
          ") para comprobar que el texto largo se parte en líneas y páginas como debe. "
          "Ñandú, café y 漢字 aparecen para que intervengan las fuentes de reserva.\n\n";
    }
    md += "- primer punto\n- segundo punto\n  1. detalle\n  2. otro detalle\n\n";
    md += "| Concepto | Importe | Variación |\n|---|---|---|\n";
    for (int r = 0; r < 6; ++r) {
      md += "| partida " + std::to_string(r) + " | " + std::to_string(1000 + r * 37) + " | " +
            std::to_string(r) + "% |\n";
    }
    md += "\n```\nfor (int i = 0; i < n; ++i) {\n    total += valores[i];\n}\n```\n\n";
  }
  return md;
}

// Runs f `runs` times and returns the median in milliseconds; with 5 runs that is the third
// fastest.
template <typename F>
double median_ms(int runs, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Reads the "Pages: N" line from pdfinfo; returns 0 when pdfinfo cannot be run or prints no such
// line.
int pages(const std::filesystem::path& pdf) {
  std::string cmd = "pdfinfo '" + pdf.string() + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  char line[512];
  int n = 0;
  while (p && fgets(line, sizeof line, p)) {
    if (std::sscanf(line, "Pages: %d", &n) == 1) {
      break;
    }
  }
  if (p) {
    pclose(p);
  }
  return n;
}

}  // namespace

int main() {
  // mkdtemp replaces the XXXXXX in place and returns the same buffer as the new folder's path.
  char tmpl[] = "/tmp/ruvo-docbench-XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  auto pdf_file = dir / "answer.pdf";

  int sections = 40;
  std::string md;
  std::string pdf;
  // Up to four attempts to reach 60 pages; a count of 0 stops at once, which also keeps it out of
  // the division below.
  for (int attempt = 0; attempt < 4; ++attempt) {
    md = answer(sections);
    pdf = generate(Format::Pdf, md, "Informe largo").value();
    std::ofstream(pdf_file, std::ios::binary) << pdf;
    int n = pages(pdf_file);
    if (n >= 60 || n == 0) {
      break;
    }
    // Scales by 61/n and adds one: 40 sections giving 50 pages become 40*61/50+1 = 48+1 = 49.
    sections = sections * 61 / n + 1;
  }
  // Counts the file last written, which can still be below 60 after four attempts.
  int n = pages(pdf_file);
  std::printf("answer: %zu KB of Markdown, PDF of %d pages (%zu KB)\n", md.size() / 1024, n,
              pdf.size() / 1024);

  const int runs = 5;
  // pdftotext reads the PDF back and throws the text away, giving a baseline on the same file.
  std::string cmd = "pdftotext -enc UTF-8 '" + pdf_file.string() + "' /dev/null";
  double baseline = median_ms(runs, [&] {
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "pdftotext failed\n");
    }
  });
  double pdf_ms = median_ms(runs, [&] { generate(Format::Pdf, md, "Informe largo"); });
  double docx_ms = median_ms(runs, [&] { generate(Format::Docx, md, "Informe largo"); });
  double xlsx_ms = median_ms(runs, [&] { generate(Format::Xlsx, md, "Informe largo"); });
  // Four threads each generate a whole PDF; one run spans the first start to the last join,
  // compared with one PDF on the main thread.
  double four_ms = median_ms(3, [&] {
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i) {
      ts.emplace_back([&] { generate(Format::Pdf, md, "Informe largo"); });
    }
    for (auto& t : ts) {
      t.join();
    }
  });
  // A new thread per run, compared with pdf_ms from the main thread, shows any cost a thread pays
  // on its first generation.
  double fresh_ms = median_ms(3, [&] {
    std::thread t([&] { generate(Format::Pdf, md, "Informe largo"); });
    t.join();
  });
  std::printf("one PDF on a fresh thread / on a warm one: %.2f\n", fresh_ms / pdf_ms);
  std::printf("baseline pdftotext of it: %.1f ms (median of %d)\n", baseline, runs);
  std::printf("PDF generation / pdftotext: %.2f\n", pdf_ms / baseline);
  std::printf("Word generation / pdftotext: %.2f\n", docx_ms / baseline);
  std::printf("Excel generation / pdftotext: %.2f\n", xlsx_ms / baseline);
  // hardware_concurrency can report 0 when the count is unknown.
  std::printf("four PDFs at once / one PDF: %.2f (one lock would make it 4; %u cores)\n",
              four_ms / pdf_ms, std::thread::hardware_concurrency());
  std::filesystem::remove_all(dir);
  return 0;
}
