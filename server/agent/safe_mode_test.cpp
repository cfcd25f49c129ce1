/*
 * Table-driven checks of admit. Each row is a command that must come back either as an exact argv
 * or as a refusal whose reason contains a given fragment. The rows run against a workspace holding
 * a link that leads out of it; a second test checks the layout of blocked_result.
 */
#include "agent/safe_mode.h"

#include <gtest/gtest.h>

#include "workspace/test_folder.h"

namespace ruvo::server::agent {
namespace {

using Words = std::vector<std::string>;

TEST(SafeMode, EachCommandIsAdmittedAsWordsOrRefusedWithAReason) {
  testing::TempFolder tmp;
  tmp.write("outside/secret", "s");
  tmp.write("ws/a", "a");
  // ws/out resolves to a file beside the workspace, so "cat out" passes the lexical checks and is
  // caught only when the path is opened.
  tmp.link("ws/out", "../outside/secret");
  auto folder = workspace::Folder::open(tmp / "ws").value();
  // What admit returns for "git status": the forced options, then the subcommand, without
  // --no-ext-diff or --no-textconv.
  const Words git_status = {"git", "--no-pager",     "-c",    "core.fsmonitor=false",
                            "-c",  "core.pager=cat", "-c",    "log.showSignature=false",
                            "-c",  "diff.external=", "status"};
  struct Row {
    std::string command;
    Words argv;          // admitted as these words
    std::string reason;  // else refused with a reason containing this
    // Rows default to Plain, so build programs are refused unless a row asks for Sandbox.
    Isolation isolation = Isolation::Plain;
  };
  // "find . -exec rm {} +" is refused by split_words on "{" before find's action check is reached;
  // "grep -rn" passes while "grep -Rn" is refused.
  const std::vector<Row> rows = {
      {"ls -la", {"ls", "-la"}, ""},
      {"grep ';' a", {"grep", ";", "a"}, ""},
      {"echo \"a b\" 'c  d' e\\ f \"q\\\"x\"", {"echo", "a b", "c  d", "e f", "q\"x"}, ""},
      {"ls; rm -rf x", {}, "«;»"},
      {"ls && touch x", {}, "«&»"},
      {"cat a | sh", {}, "«|»"},
      {"echo $(touch x)", {}, "«$» o «`»"},
      {"echo `touch x`", {}, "«$» o «`»"},
      {"echo \"$HOME\"", {}, "«$» o «`»"},
      {"echo '$HOME'", {"echo", "$HOME"}, ""},
      {"cat a > b", {}, "«>»"},
      {"cat < /etc/passwd", {}, "«<»"},
      {"ls 2>&1", {}, "«>»"},
      {"FOO=1 ls", {}, "asignación"},
      {"env X=1 sh", {}, "«env» no está en la lista"},
      {"LD_PRELOAD=x.so ls", {}, "asignación"},
      {"cat ~/.ssh/id_rsa", {}, "fuera del proyecto"},
      {"cat ../x", {}, "fuera del proyecto"},
      {"cat out", {}, "lleva fuera del proyecto"},
      {"grep --file=/etc/passwd a", {}, "ruta absoluta"},
      {"grep -f/etc/passwd a", {}, "ruta absoluta"},
      {"grep -rn main", {"grep", "-rn", "main"}, ""},
      {"grep -Rn main .", {}, "sigue enlaces"},
      {"grep --dereference-recursive main", {}, "sigue enlaces"},
      {"find -L . -name x", {}, "sigue enlaces"},
      {"ls -laL", {}, "sigue enlaces"},
      {"diff -r a b", {}, "sigue enlaces"},
      {"diff a a", {"diff", "a", "a"}, ""},
      {"find . -exec rm {} +", {}, "«{»"},
      {"find . -name '*.c' -delete", {}, "find con «-delete»"},
      {"find . -name x", {"find", ".", "-name", "x"}, ""},
      {"git -c core.pager=sh log", {}, "opciones antes del subcomando"},
      {"git push", {}, "no es de solo lectura"},
      {"git diff --output=x", {}, "--output=x"},
      {"git status", git_status, ""},
      {"ls\nrm x", {}, "salto de línea"},
      {"'ls", {}, "comillas sin cerrar"},
      {"rm -rf x", {}, "«rm» no está en la lista"},
      {"make test", {}, "entorno aislado"},
      {"make test", {"make", "test"}, "", Isolation::Sandbox},
      {"npm install left-pad", {}, "«npm install» no está", Isolation::Sandbox},
      {"npm run build", {"npm", "run", "build"}, "", Isolation::Sandbox},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    auto got = admit(row.command, *folder, row.isolation);
    // An empty reason means the row must be admitted; if it is refused, the refusal's reason is
    // printed.
    if (row.reason.empty()) {
      ASSERT_TRUE(std::holds_alternative<Words>(got)) << std::get<Refusal>(got).reason;
      EXPECT_EQ(std::get<Words>(got), row.argv);
    } else {
      ASSERT_TRUE(std::holds_alternative<Refusal>(got));
      // Matched as a substring, so each row names only the distinctive part of the sentence.
      EXPECT_NE(std::get<Refusal>(got).reason.find(row.reason), std::string::npos)
          << std::get<Refusal>(got).reason;
    }
  }
}

TEST(SafeMode, BlockedResultCarriesMarkerReasonAndExactCommand) {
  auto text = blocked_result("ls; rm x", "usa el operador «;»");
  EXPECT_TRUE(text.starts_with("MODO_SEGURO: "));
  EXPECT_NE(text.find("usa el operador «;»"), std::string::npos);
  EXPECT_TRUE(text.ends_with("ls; rm x"));
}

}  // namespace
}  // namespace ruvo::server::agent
