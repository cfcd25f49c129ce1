// Knowledge benchmarks, as ratios against a baseline measured in the same run.
//   make-pdf FILE PAGES   draws a text PDF with cairo (for the extraction run with hyperfine)
//   retrieval [FRAGMENTS] retrieval for a 12-word question over that many stored fragments
//                         vs the bare FTS5 MATCH ... ORDER BY rank LIMIT 6 with the same
//                         expression on the same database (median of rounds)
#include <cairo-pdf.h>
#include <cairo.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "knowledge/documents.h"
#include "store/fts_query.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace ruvo::server;

namespace {

// 20 stems by 10 endings give 200 words, built once on the first call.
const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> w;
    const char* stems[] = {"factur", "client", "contrat", "plaz", "pag", "tarif", "proyect",
                           "inform", "riesg", "venta", "cuenta", "mercad", "precio", "envío",
                           "almacén", "pedido", "garantí", "seguro", "impuest", "nómina"};
    const char* ends[] = {"a", "o", "os", "as", "ación", "amiento", "ero", "al", "ista", "ura"};
    for (const char* s : stems) {
      for (const char* e : ends) {
        w.push_back(std::string(s) + e);
      }
    }
    return w;
  }();
  return words;
}

// After the 9th, 18th, ... word (i = 8, 17, ...) a filler is added by parity: i = 8 gives " y el",
// i = 17 gives " de la".
std::string sentence(std::mt19937& rng, int words) {
  std::uniform_int_distribution<size_t> pick(0, vocabulary().size() - 1);
  std::string s;
  for (int i = 0; i < words; ++i) {
    s += (i ? " " : "") + vocabulary()[pick(rng)];
    if (i % 9 == 8) {
      s += i % 2 ? " de la" : " y el";
    }
  }
  return s + ".";
}

// Reports success only when every byte reached the file.
cairo_status_t to_file(void* closure, const unsigned char* data, unsigned int length) {
  return std::fwrite(data, 1, length, static_cast<FILE*>(closure)) == length
             ? CAIRO_STATUS_SUCCESS
             : CAIRO_STATUS_WRITE_ERROR;
}

// A4 in points with a fixed seed, so each run draws the same text; 60 lines per page at 12.5 pt
// from y = 40 put the last line at 40 + 59*12.5 = 777.5.
int make_pdf(const char* path, int pages) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) {
    return 1;
  }
  std::mt19937 rng(7);
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(to_file, f, 595, 842);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 9);
  for (int p = 0; p < pages; ++p) {
    for (int line = 0; line < 60; ++line) {
      cairo_move_to(cr, 40, 40 + line * 12.5);
      cairo_show_text(cr, sentence(rng, 10).c_str());
    }
    cairo_show_page(cr);
  }
  // The surface is finished before the file is closed, so the whole PDF has gone through to_file;
  // the result of fclose decides the exit status.
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return std::fclose(f) == 0 ? 0 : 1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int retrieval(int fragments) {
  // Returns 1 when libsodium cannot be initialised, before any store work.
  if (sodium_init() < 0) {
    return 1;
  }
  char tmpl[] = "/tmp/ruvo-knowledge-bench-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  // Stays 1 unless the measurement runs to the end.
  int rc = 1;
  {
    auto opened = store::Store::open(dir / "ruvo.db");
    if (!opened) {
      std::fprintf(stderr, "%s\n", opened.error().c_str());
      return 1;
    }
    auto& db = *opened.value();
    // A users table holding id 1 is created before the knowledge migrations, and every document
    // below is added for user 1.
    db.exec("CREATE TABLE users (id INTEGER PRIMARY KEY)");
    db.exec("INSERT INTO users(id) VALUES (1)");
    if (!db.migrate("knowledge", knowledge::migrations())) {
      return 1;
    }
    std::mt19937 rng(11);
    const int per_document = 100;
    // Documents of 100 fragments each, so the count rounds down to a hundred: 10050 stores 10000
    // fragments, and below 100 none are stored.
    for (int d = 0; d < fragments / per_document; ++d) {
      std::vector<knowledge::Chunk> chunks;
      for (int i = 0; i < per_document; ++i) {
        std::string text;
        // Each fragment is at least 950 bytes of 14-word sentences.
        while (text.size() < 950) {
          text += sentence(rng, 14) + " ";
        }
        chunks.push_back({"p. " + std::to_string(i + 1), text});
      }
      if (!knowledge::add_document(db, {1, ""}, "doc" + std::to_string(d) + ".pdf", 1, chunks,
                                   d)) {
        return 1;
      }
    }
    const std::string question =
        "¿Cuál es el plazo de pago de la facturación del contrato con el cliente?";
    // The bare query below uses this same expression built from the question.
    std::string expr = store::fts_match_any(question);
    const int rounds = 41;
    std::vector<double> ours;
    std::vector<double> bare;
    size_t found = 0;
    for (int r = 0; r < rounds; ++r) {
      // Both queries run back to back in each round, so load drift touches them alike.
      auto t0 = Clock::now();
      auto got = knowledge::retrieve(db, 1, "", question);
      auto t1 = Clock::now();
      auto rows = db.query(
          "SELECT rowid FROM knowledge_fragments_fts WHERE knowledge_fragments_fts MATCH ? "
          "ORDER BY rank LIMIT 6",
          {expr});
      auto t2 = Clock::now();
      if (!got || !rows) {
        return 1;
      }
      // Keeps the number of fragments the last round returned, for the report.
      found = got.value().size();
      ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      bare.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    double a = median(ours);
    double b = median(bare);
    std::printf("retrieval over %d fragments (%zu returned): %.2f ms vs bare FTS5 %.2f ms, "
                "ratio %.2f (target <= 2)\n",
                fragments, found, a, b, a / b);
    rc = 0;
  }
  fs::remove_all(dir);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  // make-pdf needs exactly a file and a page count; retrieval defaults to 10000 fragments;
  // anything else prints usage and exits with 2.
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make-pdf" && argc == 4) {
    return make_pdf(argv[2], std::atoi(argv[3]));
  }
  if (mode == "retrieval") {
    return retrieval(argc > 2 ? std::atoi(argv[2]) : 10000);
  }
  std::fprintf(stderr, "usage: %s make-pdf FILE PAGES | retrieval [FRAGMENTS]\n", argv[0]);
  return 2;
}
