/*
 * Tests ExtractRunner with short shell scripts written at test time and run as the program, and
 * once with the real extractor binary. The checks cover the failure each misbehaving child maps
 * to, that no child process is left behind, that the child starts with an unblocked signal mask
 * and an empty environment, and that the default limit of two concurrent children holds.
 */
#include "knowledge/extract_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

namespace ruvo::server::knowledge {
namespace {

namespace fs = std::filesystem;
using extract::Failure;

// mkdtemp fills the XXXXXX in the writable array. The directory and every script in it are removed
// when the object is destroyed.
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/ruvo-runner-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

// A stand-in for ruvo-extract: a shell script written at test time.
fs::path stand_in(const fs::path& dir, const std::string& name, const std::string& body) {
  // The script gets owner read, write and execute permission so posix_spawn can run it through its
  // shebang line.
  fs::path p = dir / name;
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

// True when this process has no child left, running or zombie.
bool no_children() { return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

// The 60 s default timeout is cut to 2 s so a hanging case fails quickly.
ExtractRunnerOptions options(const fs::path& program) {
  ExtractRunnerOptions o;
  o.program = program;
  o.timeout = std::chrono::milliseconds(2000);
  return o;
}

TEST(ExtractRunner, MisbehavingChildrenGiveAClearFailureAndAreReaped) {
  TempDir dir;
  // A child that never reads leaves the runner with unwritten input, so only the deadline or a
  // kill can end that case.
  std::string big(1 << 20, 'x');  // more than a pipe holds: the child must read or be killed
  struct Case {
    std::string label;
    std::string script;
    std::chrono::milliseconds timeout;
    Failure want;
  };
  // The second hang case writes valid output, then closes stdout and sleeps, so it is the wait for
  // exit that times out, not the pipes. Exit 17 must map to no_text and exit 3 to crashed. The
  // broken-framing case reads all its input and exits 0 with output that does not parse.
  const Case cases[] = {
      {"crash", "kill -SEGV $$", std::chrono::milliseconds(5000), Failure::crashed},
      {"hang without reading", "exec /bin/sleep 600", std::chrono::milliseconds(300),
       Failure::timed_out},
      {"hang after output", "printf 'section 0 1\\nx'; exec /bin/sleep 600 >&-",
       std::chrono::milliseconds(300), Failure::timed_out},
      {"flood", "exec /usr/bin/yes", std::chrono::milliseconds(5000), Failure::output_too_large},
      {"own failure code, noisy stderr", "echo 'secret stack trace' >&2; exit 17",
       std::chrono::milliseconds(5000), Failure::no_text},
      {"unknown exit status", "exit 3", std::chrono::milliseconds(5000), Failure::crashed},
      {"broken framing", "/bin/cat >/dev/null; printf 'garbage'", std::chrono::milliseconds(5000),
       Failure::crashed},
  };
  for (const auto& c : cases) {
    auto o = options(stand_in(dir.path, "child", c.script));
    o.timeout = c.timeout;
    // A 1 MiB output limit makes the flood case end quickly.
    o.max_output = 1 << 20;
    ExtractRunner runner(o);
    auto start = std::chrono::steady_clock::now();
    Extraction got = runner.run("x.pdf", big);
    EXPECT_EQ(got.failure, c.want) << c.label;
    EXPECT_TRUE(got.sections.empty()) << c.label;
    EXPECT_TRUE(no_children()) << c.label;
    // Each case must finish within its timeout plus three seconds, which would fail if the runner
    // waited on a blocked child.
    EXPECT_LT(std::chrono::steady_clock::now() - start, c.timeout + std::chrono::seconds(3))
        << c.label;
  }
  // A program path that does not exist must give unavailable and leave no child behind.
  ExtractRunner missing(options(dir.path / "absent"));
  EXPECT_EQ(missing.run("x.pdf", "data").failure, Failure::unavailable);
  EXPECT_TRUE(no_children());
}

TEST(ExtractRunner, ChildStartsWithSignalsUnblockedAndNoEnvironment) {
  TempDir dir;
  // With the caller's mask inherited, the TERM would wait and the script would succeed.
  auto program = stand_in(dir.path, "child",
                          "[ -z \"$RUVO_LLM_KEY\" ] || exit 18\n"
                          "/bin/cat >/dev/null; kill -TERM $$; printf 'section 0 2\\nok'");
  setenv("RUVO_LLM_KEY", "sk-test", 1);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &term, &old);
  ExtractRunner runner(options(program));
  Extraction got = runner.run("a.txt", "hola");
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  unsetenv("RUVO_LLM_KEY");
  EXPECT_EQ(got.failure, Failure::crashed);
  EXPECT_TRUE(no_children());
}

TEST(ExtractRunner, AtMostTwoChildrenRunAtOnce) {
  TempDir dir;
  fs::create_directory(dir.path / "live");
  // Each child marks itself live for a moment and fails loudly if it sees two others.
  auto program =
      stand_in(dir.path, "child",
               "/bin/cat >/dev/null; /bin/touch " + (dir.path / "live").string() +
                   "/$$\n"
                   "n=$(/bin/ls " +
                   (dir.path / "live").string() + " | /usr/bin/wc -l)\n/bin/sleep 0.2\n/bin/rm " +
                   (dir.path / "live").string() +
                   "/$$\n"
                   "[ \"$n\" -le 2 ] || exit 18\nprintf 'section 0 2\\nok'");
  ExtractRunner runner(options(program));
  std::atomic<int> good = 0;
  std::vector<std::thread> threads;
  // Five threads share one runner with the default limit of two, so three must wait for slots.
  // good reaches 5 only if every child succeeded.
  for (int i = 0; i < 5; ++i) {
    threads.emplace_back([&] {
      if (runner.run("a.txt", "hola").failure == Failure::none) {
        ++good;
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(good, 5);
  EXPECT_TRUE(no_children());
}

TEST(ExtractRunner, RealExtractorGivesSectionsAndFailureSentences) {
  // RUVO_EXTRACT_BIN names the real extractor. A CSV yields one section, and text named as a PDF
  // gives name_mismatch and status 415.
  ExtractRunner runner(options(RUVO_EXTRACT_BIN));
  Extraction got = runner.run("clientes.csv",
                              "Nombre;Apellido\nAna;Pe\xF1"
                              "a\n");
  ASSERT_EQ(got.failure, Failure::none);
  ASSERT_EQ(got.sections.size(), 1u);
  EXPECT_EQ(got.sections[0].text, "Nombre;Apellido\nAna;Peña\n");

  Extraction bad = runner.run("informe.pdf", "no soy un PDF");
  EXPECT_EQ(bad.failure, Failure::name_mismatch);
  EXPECT_EQ(failure_status(bad.failure), 415);
  EXPECT_EQ(failure_sentence(Failure::too_large, Language::english),
            "The file is over the 25 MB limit.");
  EXPECT_EQ(failure_sentence(Failure::no_text, Language::spanish),
            "No se encontró texto legible en el documento; las páginas escaneadas no se leen.");
  EXPECT_EQ(failure_status(Failure::too_large), 413);
  EXPECT_TRUE(no_children());
}

}  // namespace
}  // namespace ruvo::server::knowledge
