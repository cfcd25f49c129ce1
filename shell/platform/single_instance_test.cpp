/*
 * Tests the hand-over codec and claim_single_instance. The codec cases check exact bytes, round
 * trips, the unescaped bar and junk input. The claim tests run the primary on this thread and pump
 * the default GLib main context so that it can serve hand-overs, while a second thread or a raw
 * socket plays the other process.
 */
#include "single_instance.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <atomic>
#include <random>
#include <thread>

namespace ruvo::platform {
namespace {

TEST(HandoverCodecTest, EncodesCwdBarArgsAndNul) {
  const struct {
    Handover in;
    std::string bytes;
  } cases[] = {
      {{"/home/u", {}}, std::string("/home/u|") + '\0'},
      {{"/home/u", {"a"}}, std::string("/home/u|a") + '\0'},
      {{"/home/u", {"a", "b c"}}, std::string("/home/u|a|b c") + '\0'},
      {{"/tmp/ñandú", {"día", "日本"}}, std::string("/tmp/ñandú|día|日本") + '\0'},
      {{"/x", {"a|b"}}, std::string("/x|a|b") + '\0'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_handover(c.in), c.bytes);
  }
}

TEST(HandoverCodecTest, DecodeRoundTripsArgumentsWithoutBars) {
  const Handover in{"/tmp/ñandú €", {"--flag", "día con espacios", "", "日本語", "x"}};
  const Handover out = decode_handover(encode_handover(in));
  EXPECT_EQ(out.cwd, in.cwd);
  EXPECT_EQ(out.args, in.args);
}

TEST(HandoverCodecTest, BarInsideAnArgumentSplitsIt) {
  // The payload format has no escaping; the receiver sees separate pieces.
  const Handover out = decode_handover(encode_handover({"/w", {"a|b", "c"}}));
  EXPECT_EQ(out.cwd, "/w");
  EXPECT_EQ(out.args, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(HandoverCodecTest, DecodeToleratesAnyBytes) {
  EXPECT_EQ(decode_handover("").cwd, "");
  EXPECT_TRUE(decode_handover("").args.empty());
  EXPECT_EQ(decode_handover("no-bar").cwd, "no-bar");
  // The embedded NUL cuts the payload to "a|b", so "c|d" never becomes arguments.
  EXPECT_EQ(decode_handover(std::string("a|b\0c|d", 7)).args, (std::vector<std::string>{"b"}));
  // The two bars after the first, empty cwd give three empty arguments, unlike "cwd|", which gives
  // none.
  EXPECT_EQ(decode_handover("|||").args, (std::vector<std::string>{"", "", ""}));

  // A fixed seed makes the 200 random payloads the same on every run. The check is only that
  // decoding returns and never yields a cwd longer than its input.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::string junk(random() % 300, '\0');
    for (auto& c : junk) {
      c = static_cast<char>(random() % 256);
    }
    const Handover out = decode_handover(junk);
    EXPECT_LE(out.cwd.size(), junk.size());
  }
}

// Each test claims a name of its own so that parallel runs never meet.
std::string unique_identifier() {
  // The process id and a counter give names such as test.ruvo.si.4242.1, then test.ruvo.si.4242.2.
  static int counter = 0;
  return "test.ruvo.si." + std::to_string(getpid()) + "." + std::to_string(++counter);
}

// Runs the default main context without blocking and sleeps 1 ms between passes. There are at most
// 10000 passes, so a hand-over that never arrives ends the wait after roughly ten seconds and
// fails the test instead of hanging it.
void pump_until(const std::function<bool()>& done) {
  for (int i = 0; i < 10000 && !done(); ++i) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
}

TEST(SingleInstanceTest, SecondClaimHandsOverToTheFirst) {
  const std::string id = unique_identifier();
  std::optional<Handover> received;
  // The callback runs on this thread from inside pump_until, so received needs no locking.
  auto first = claim_single_instance(id, {"/a", {}}, [&](const Handover& h) { received = h; });
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, InstanceRole::Primary);

  // The second start waits until the first has taken the message, so it runs beside the
  // first instance's loop, as a second process would.
  const Handover mine{"/tmp/ñandú", {"uno", "dos tres", "☃"}};
  std::optional<Result<InstanceRole>> second;
  // Joining before pumping would leave the message unread, and the claim would fail instead of
  // returning HandedOver.
  std::thread sender([&] { second.emplace(claim_single_instance(id, mine, nullptr)); });
  pump_until([&] { return received.has_value(); });
  sender.join();
  ASSERT_TRUE(second->ok()) << second->error();
  EXPECT_EQ(**second, InstanceRole::HandedOver);

  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->cwd, mine.cwd);
  EXPECT_EQ(received->args, mine.args);
}

TEST(SingleInstanceTest, LongAndJunkArgumentListsArrive) {
  const std::string id = unique_identifier();
  int received = 0;
  std::vector<Handover> got;
  ASSERT_EQ(*claim_single_instance(id, {}, [&](const Handover& h) { got.push_back(h); }),
            InstanceRole::Primary);

  Handover many{"/w", {}};
  // Arguments of about 55 bytes each make a payload a little over one megabyte, still under
  // k_handover_max_bytes.
  for (int i = 0; i < 20000; ++i) {
    many.args.push_back("argument-" + std::to_string(i) + "-" + std::string(40, 'x'));
  }
  Handover junk{"/w", {}};
  // Every byte value from 1 to 255 except the bar appears, tripled, so the codec must pass them
  // through. NUL is left out because it would end the payload.
  for (int i = 1; i < 256; ++i) {
    if (i != '|') {
      junk.args.push_back(std::string(3, static_cast<char>(i)));
    }
  }
  // The senders stand in for second processes; the payload is larger than the socket buffer,
  // so they must run while this thread serves the first instance's loop.
  std::atomic<int> handed_over{0};
  std::thread sender([&] {
    for (const auto* h : {&many, &junk}) {
      auto role = claim_single_instance(id, *h, nullptr);
      handed_over += role.ok() && *role == InstanceRole::HandedOver;
    }
  });
  pump_until([&] { return got.size() == 2; });
  sender.join();
  EXPECT_EQ(handed_over, 2);
  ASSERT_EQ(got.size(), 2u);
  for (const auto& h : got) {
    received += h.args == many.args || h.args == junk.args;
  }
  EXPECT_EQ(received, 2);
}

TEST(SingleInstanceTest, NameWithoutListenerMeansOrdinaryInstance) {
  const std::string id = unique_identifier();
  // Hold the name the way a half-dead first instance would: bound, never listening.
  const int holder = socket(AF_UNIX, SOCK_STREAM, 0);
  // An abstract address: sun_path starts with a zero byte, followed by the name identifier-sim, a
  // dot and the user id, as the header describes.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = single_instance_name(id) + "." + std::to_string(getuid());
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  // The length counts only the leading zero and the name, with no terminator, because abstract
  // names are matched by their exact length.
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address),
                 offsetof(sockaddr_un, sun_path) + 1 + name.size()),
            0);
  // The claim cannot take the name the holder keeps bound and gets no answer from it, so it must
  // report Ordinary.
  auto role = claim_single_instance(id, {"/w", {"x"}}, nullptr);
  close(holder);
  ASSERT_TRUE(role.ok()) << role.error();
  EXPECT_EQ(*role, InstanceRole::Ordinary);
}

TEST(SingleInstanceTest, HandOverThatIsNotTakenIsAFailure) {
  // First instances that listen but never take the message: one closes every connection
  // unread, one accepts and then never reads (a hung loop).
  for (const bool closes_unread : {true, false}) {
    SCOPED_TRACE(closes_unread ? "closes unread" : "never reads");
    const std::string id = unique_identifier();
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = single_instance_name(id) + "." + std::to_string(getuid());
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address),
                   offsetof(sockaddr_un, sun_path) + 1 + name.size()),
              0);
    ASSERT_EQ(listen(listener, 4), 0);
    std::atomic<int> accepted{-1};
    std::thread first([&] {
      const int client = accept(listener, nullptr, nullptr);
      if (closes_unread) {
        // Wait for the bytes to arrive, then drop them.
        pollfd entry{client, POLLIN, 0};
        poll(&entry, 1, 5000);
        close(client);
      } else {
        // Passes the open connection back so it stays open and unread until the claim returns. The
        // main thread closes it afterwards.
        accepted = client;
      }
    });
    auto role = claim_single_instance(id, {"/w", {"x"}}, nullptr);
    first.join();
    if (accepted >= 0) {
      close(accepted);
    }
    close(listener);
    ASSERT_FALSE(role.ok());
    // rfind with position 0 checks that the error text starts with this prefix.
    EXPECT_EQ(role.error().rfind("the running instance did not take the hand-over: ", 0), 0u)
        << role.error();
  }
}

TEST(SingleInstanceTest, NamesFollowTheIdentifier) {
  EXPECT_EQ(single_instance_name("app.ruvo.desktop"), "app.ruvo.desktop-sim");
  EXPECT_NE(single_instance_name("a.b"), single_instance_name("a.c"));
}

}  // namespace
}  // namespace ruvo::platform
