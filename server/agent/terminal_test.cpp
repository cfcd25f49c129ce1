#include "agent/terminal.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <thread>

#include "workspace/test_folder.h"

namespace ruvo::server::agent {
namespace {

using namespace std::chrono_literals;
using testing::TempFolder;

CommandOutcome shell(const std::string& command, const TempFolder& ws,
                     const TerminalSettings& settings = {},
                     const std::atomic<bool>* cancel = nullptr) {
  auto r = run_terminal({command}, Invocation::Shell, ws.path(), settings, cancel);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? r.value() : CommandOutcome{};
}

// A process that is gone or only waits to be reaped by someone else. A killed process takes
// a moment to finish dying, so this waits (bounded) for that.
bool process_gone(const std::string& pid) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
      return true;
    }
    auto close = line.rfind(')');
    if (close != std::string::npos && line.substr(close + 2, 1) == "Z") {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(Terminal, RunsInTheWorkspaceWithAMinimalEnvironment) {
  TempFolder ws;
  ::setenv("RUVO_LLM_KEY", "sk-secret", 1);
  TerminalSettings s;
  s.home = "/home/someone";
  auto env = shell("env | sort; pwd; cat; echo end", ws, s);
  ::unsetenv("RUVO_LLM_KEY");
  EXPECT_EQ(env.output,
            "GIT_CEILING_DIRECTORIES=" + ws.path().parent_path().string() +
                "\nHOME=/home/someone\nLANG=C.UTF-8\nPATH=/usr/local/bin:/usr/bin:/bin\n"
                "PWD=" +
                ws.path().string() + "\nTERM=dumb\n" + ws.path().string() + "\nend\n");
  EXPECT_EQ(env.exit_code, 0);
  EXPECT_EQ(shell("exit 3", ws).exit_code, 3);
  EXPECT_EQ(describe(shell("echo hi; exit 3", ws), s), "hi\n[código de salida: 3]");
  auto r = run_terminal({"ls", "-a"}, Invocation::Exec, ws.path(), s, nullptr);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().output, ".\n..\n");
}

TEST(Terminal, OutputKeepsHeadAndTailAndSaysWhatWasCut) {
  TempFolder ws;
  auto out = shell("echo START; head -c 100000 /dev/zero | tr '\\0' x; echo; echo END", ws);
  EXPECT_TRUE(out.output.starts_with("START\nxxx"));
  EXPECT_TRUE(out.output.ends_with("xxx\nEND\n"));
  EXPECT_NE(out.output.find("[salida cortada: se omitieron 67"), std::string::npos);
  EXPECT_LT(out.output.size(), k_output_cap + 100);
}

TEST(Terminal, TimeoutTermsThenKillsTheWholeGroup) {
  TempFolder ws;
  TerminalSettings s;
  // Long enough for a busy machine's shell to set its trap before the TERM comes.
  s.timeout = 1500ms;
  s.kill_grace = 300ms;
  // Ignores TERM, so only the KILL after the grace ends it; the background sleep shares its group.
  auto out = shell("trap '' TERM; sleep 60 & echo $! > bg; sleep 60", ws, s);
  EXPECT_TRUE(out.timed_out);
  EXPECT_EQ(out.signal, SIGKILL);
  EXPECT_TRUE(process_gone(ws.read("bg").substr(0, ws.read("bg").size() - 1)));
  EXPECT_NE(describe(out, s).find("[detenido: superó el límite de"), std::string::npos);
}

TEST(Terminal, CancellationKillsTheGroupAndLeftoversDoNotHoldTheRun) {
  TempFolder ws;
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    while (!ws.exists("bg")) {
      std::this_thread::sleep_for(5ms);
    }
    cancel = true;
  });
  auto out = shell("sleep 60 & echo $! > bg.tmp; mv bg.tmp bg; sleep 60", ws, {}, &cancel);
  canceller.join();
  EXPECT_TRUE(out.cancelled);
  std::string bg = ws.read("bg");
  EXPECT_TRUE(process_gone(bg.substr(0, bg.size() - 1)));

  // A command that ends while something it started still runs: the run ends, the leftover goes.
  auto quick = shell("sleep 60 & echo $! > left; echo done", ws);
  EXPECT_EQ(quick.exit_code, 0);
  std::string left = ws.read("left");
  EXPECT_TRUE(process_gone(left.substr(0, left.size() - 1)));
}

TEST(Terminal, GitRunsWithItsConfiguredHelpersOff) {
  TempFolder tmp;
  const std::string marks = (tmp / "marks").string();
  std::filesystem::create_directories(marks);
  TempFolder& ws = tmp;
  auto git = [&](const std::string& cmd) { return shell(cmd, ws).exit_code; };
  ASSERT_EQ(git("git init -q repo && cd repo && echo a > a && git add a && "
                "git -c user.email=t@t -c user.name=t commit -qm one && echo b >> a"),
            0);
  ASSERT_EQ(git("cd repo && git config core.fsmonitor 'touch " + marks +
                "/fsmonitor' && "
                "git config diff.external 'touch " +
                marks +
                "/external' && "
                "git config core.pager 'touch " +
                marks +
                "/pager' && "
                "git config diff.conv.textconv 'touch " +
                marks +
                "/textconv; cat' && "
                "echo '* diff=conv' > .gitattributes"),
            0);
  auto folder = workspace::Folder::open(tmp / "repo").value();
  for (const char* cmd : {"git status", "git diff", "git log -p", "git show"}) {
    SCOPED_TRACE(cmd);
    auto argv = admit(cmd, *folder, Isolation::Plain);
    ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(argv));
    auto r = run_terminal(std::get<std::vector<std::string>>(argv), Invocation::Exec, tmp / "repo",
                          {}, nullptr);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().exit_code, 0) << r.value().output;
    EXPECT_TRUE(std::filesystem::is_empty(marks));
  }
  // The fixture is live: plain git would have started the helpers.
  git("cd repo && git status >/dev/null && git diff >/dev/null");
  EXPECT_FALSE(std::filesystem::is_empty(marks));
}

TEST(Terminal, SandboxKeepsWritesInsideAndHasNoNetwork) {
  if (!sandbox_works()) {
    GTEST_SKIP() << "bubblewrap cannot build its sandbox here";
  }
  TempFolder tmp;
  tmp.mkdir("ws");
  tmp.mkdir("home");
  tmp.write("home/.secret", "s");
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ::listen(listener, 1);
  socklen_t len = sizeof(addr);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string port = std::to_string(ntohs(addr.sin_port));

  TerminalSettings s;
  s.isolation = Isolation::Sandbox;
  s.home = tmp / "home";
  auto run = [&](const std::string& cmd) {
    auto r = run_terminal({cmd}, Invocation::Shell, tmp / "ws", s, nullptr);
    EXPECT_TRUE(r.ok());
    return r.value();
  };
  EXPECT_EQ(run("echo in > inside && cat inside").output, "in\n");
  EXPECT_EQ(tmp.read("ws/inside"), "in\n");
  // The sandbox's /tmp is its own: a write there never reaches ours.
  run("echo out > " + (tmp / "escaped").string());
  EXPECT_FALSE(tmp.exists("escaped"));
  EXPECT_NE(run("touch /usr/ruvo-sandbox-test").exit_code, 0);
  EXPECT_EQ(run("ls -A \"$HOME\" /run").output, "/run:\n\n" + s.home.string() + ":\n");
  EXPECT_NE(run("bash -c '</dev/tcp/127.0.0.1/" + port + "'").exit_code, 0);
  // Cancelling a sandboxed command ends everything it started inside, though the sandbox runs
  // it in a session and pid namespace of its own.
  auto sleeping = [] {
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      std::ifstream in(e.path() / "cmdline");
      std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (cmd.find("601") != std::string::npos && cmd.starts_with("sleep")) {
        return true;
      }
    }
    return false;
  };
  std::atomic<bool> cancel{false};
  bool seen_running = false;
  std::thread canceller([&] {
    while (!tmp.exists("ws/started")) {
      std::this_thread::sleep_for(5ms);
    }
    // The shell has forked both sleeps by now, but they may not have exec'd yet.
    for (int i = 0; i < 500 && !sleeping(); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    seen_running = sleeping();
    cancel = true;
  });
  auto cancelled = run_terminal({"sleep 6011 & sleep 6012 & touch started; wait"},
                                Invocation::Shell, tmp / "ws", s, &cancel);
  canceller.join();
  ASSERT_TRUE(cancelled.ok());
  EXPECT_TRUE(cancelled.value().cancelled);
  for (int i = 0; i < 500 && sleeping(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(seen_running);
  EXPECT_FALSE(sleeping());
  // Outside the sandbox the same probe connects, so the refusal above is the sandbox's doing.
  s.isolation = Isolation::Plain;
  EXPECT_EQ(run("bash -c '</dev/tcp/127.0.0.1/" + port + "'").exit_code, 0);
  ::close(listener);
}

}  // namespace
}  // namespace ruvo::server::agent
