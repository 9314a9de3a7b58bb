// Many launchers started at once on a cold cache: each unpacks into its own staging folder, one
// rename wins, the others accept the published folder, and all run the application.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "robust/robust_app.h"

namespace kovra::test {
namespace {

using namespace robust;

constexpr int kLaunchers = 16;
constexpr int kRounds = 10;

// Large enough that the unpackings overlap: a few hundred files and some MB.
const std::vector<Record>& records() {
  static const std::vector<Record> all = [] {
    std::vector<Record> r = interpreters();
    for (int i = 0; i < 300; ++i) {
      std::string name = "lib/m" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".py";
      r.push_back(i % 3 == 0 ? compressed(name, std::string(4000, static_cast<char>('a' + i % 26)))
                             : stored(name, noise(3000, i)));
    }
    r.push_back(stored("data/big.bin", noise(2 << 20, 77)));
    r.push_back(stored("main.py", "exit=7\n"));
    return r;
  }();
  return all;
}

// A console launcher of the records, in a folder of the test's.
std::wstring written_launcher(const TempFolder& temp) {
  std::wstring launcher = temp / L"app.exe";
  PackageSpec spec;
  spec.records = records();
  write_launcher(launcher, payload_of(spec), L"launcher-console.exe");
  return launcher;
}

// The console build only: both builds share the unpacking.
TEST(Concurrency, SixteenColdStartsAllRunTheApplicationFromOneFolder) {
  TempFolder temp;
  std::wstring launcher = written_launcher(temp);

  std::size_t most_at_once = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::wstring root = temp / (L"kes-" + std::to_wstring(round));
    RunOptions options;
    options.program = launcher;
    options.environment.emplace_back(L"KOVRA_KES", root);
    // Counts the staging folders present at once: more than one means the unpackings overlapped.
    std::atomic<bool> done{false};
    std::thread watcher([&] {
      while (!done.load()) most_at_once = std::max(most_at_once, names_matching(root, L"*yeni-*").size());
    });
    std::vector<RunResult> outcomes = run_together(options, kLaunchers);
    done.store(true);
    watcher.join();

    for (int i = 0; i < kLaunchers; ++i) {
      EXPECT_FALSE(outcomes[i].timed_out) << "launcher " << i;
      EXPECT_EQ(outcomes[i].exit_code, 7u) << "launcher " << i;
      EXPECT_EQ(outcomes[i].std_error, "") << "launcher " << i;
    }
    EXPECT_EQ(content_mismatch(root + L"\\demo-1.0", records()), "");
    // One folder published; every loser dropped its staging folder.
    std::vector<std::wstring> left = names_matching(root, L"*");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::wstring>{L".", L"..", L"demo-1.0"}));
  }
  // Else the race this test is about never happened.
  EXPECT_GE(most_at_once, 2u);
  std::printf("at most %zu staging folders at once\n", most_at_once);
}

// An application folder that lost its marker (deleted by hand, or left by a launcher killed
// while clearing the way) is replaced by many launchers at once. Launchers may lose the race
// with a fatal report (an old folder that cannot be removed whole blocks the rename), but a
// folder with a marker is complete whatever they did meanwhile.
TEST(Concurrency, AFolderThatLostItsMarkerIsNeverLeftMarkedButIncomplete) {
  TempFolder temp;
  std::wstring launcher = written_launcher(temp);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::wstring root = temp / (L"kes-" + std::to_wstring(round));
    RunOptions options;
    options.program = launcher;
    options.environment.emplace_back(L"KOVRA_KES", root);
    ASSERT_EQ(run_program(options).exit_code, 7u);
    ASSERT_TRUE(DeleteFileW((root + L"\\demo-1.0\\.hazir").c_str()));

    std::vector<RunResult> outcomes = run_together(options, kLaunchers);
    int ran = 0;
    for (int i = 0; i < kLaunchers; ++i) {
      EXPECT_FALSE(outcomes[i].timed_out) << "launcher " << i;
      if (outcomes[i].exit_code == 7u) {
        ++ran;
        EXPECT_EQ(outcomes[i].std_error, "") << "launcher " << i;
      } else {
        EXPECT_EQ(outcomes[i].exit_code, 1u) << "launcher " << i;
        std::printf("launcher %d: %s", i, outcomes[i].std_error.c_str());
      }
    }
    std::printf("round %d: %d of %d ran\n", round, ran, kLaunchers);
    if (exists(root + L"\\demo-1.0\\.hazir")) {
      EXPECT_EQ(content_mismatch(root + L"\\demo-1.0", records()), "");
    }
    // Whatever happened, the next start runs the application from a complete folder.
    RunResult next = run_program(options);
    EXPECT_EQ(next.exit_code, 7u) << next.std_error;
    EXPECT_EQ(content_mismatch(root + L"\\demo-1.0", records()), "");
  }
}

}  // namespace
}  // namespace kovra::test
