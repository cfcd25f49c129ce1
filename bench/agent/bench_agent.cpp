// Measures the confined opener (openat2 beneath the workspace) against a plain openat of the
// same file 8 folders deep, and a preview read of 1 MB of text against a plain read of it.
// Prints the figures as JSON on standard output.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "workspace/confined.h"
#include "workspace/test_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

double ns_per_call(int n, const std::function<void()>& fn) {
  auto t = Clock::now();
  for (int i = 0; i < n; ++i) {
    fn();
  }
  return std::chrono::duration<double, std::nano>(Clock::now() - t).count() / n;
}

double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  return xs[xs.size() / 2];
}

}  // namespace

int main() {
  using namespace ruvo::server;
  testing::TempFolder tmp;
  const std::string deep = "a/b/c/d/e/f/g/h/file.txt";
  tmp.write("ws/" + deep, "x");
  tmp.write("ws/big.txt", std::string(1 << 20, 'a'));
  auto folder = workspace::Folder::open(tmp / "ws");
  if (!folder) {
    std::fprintf(stderr, "%s\n", folder.error().message.c_str());
    return 1;
  }
  const auto& f = *folder.value();
  auto plain_open = [&] { ::close(::openat(f.fd(), deep.c_str(), O_RDONLY | O_CLOEXEC)); };
  auto confined_open = [&] { (void)f.open_at(deep, O_RDONLY); };
  auto plain_read = [&] {
    int fd = ::openat(f.fd(), "big.txt", O_RDONLY | O_CLOEXEC);
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof(buf))) > 0) {
      out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
  };
  auto preview_read = [&] { (void)workspace::read_preview(f, "big.txt"); };
  // The machine is shared: each round measures both sides back to back and the figure is the
  // median of the rounds' ratios, so a burst of load elsewhere hits both sides alike.
  std::vector<double> po, co, pr, cr, open_ratio, read_ratio;
  for (int round = 0; round < 21; ++round) {
    po.push_back(ns_per_call(10000, plain_open));
    co.push_back(ns_per_call(10000, confined_open));
    pr.push_back(ns_per_call(40, plain_read));
    cr.push_back(ns_per_call(40, preview_read));
    open_ratio.push_back(co.back() / po.back());
    read_ratio.push_back(cr.back() / pr.back());
  }
  std::printf(
      "{\"plain_open_ns\": %.1f, \"confined_open_ns\": %.1f, \"open_ratio\": %.3f, "
      "\"plain_read_1mb_us\": %.1f, \"preview_read_1mb_us\": %.1f, \"read_ratio\": %.3f}\n",
      median(po), median(co), median(open_ratio), median(pr) / 1000, median(cr) / 1000,
      median(read_ratio));
  return 0;
}
