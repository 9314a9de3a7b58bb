// Launchers racing for one application folder, many rounds of each race: two builds of one
// version started together, and two cold starts of one build with the next version's first start
// as the first of them ends. Every launcher runs its own build's files or ends with the in-use
// report; none runs another build's files, none fails with a system error. kovra-pack.exe and the
// launchers under Wine, with the stand-in interpreter; several rounds run at once, each in a
// cache root of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/cpython.h"
#include "support/process.h"

namespace kovra::test {
namespace {

constexpr int kRounds = 200;
constexpr int kRoundsAtOnce = 6;

const std::string kInUse = "qovluq hələ işləyən proqram tərəfindən istifadə olunur; o bağlanandan sonra yenidən başladın";

// Builds of one application with the stand-in, each printing its own text; small files in
// their hundreds make the unpacking (and the removal of a staging folder) long enough for the
// launchers' steps to interleave.
struct Builds {
  TempFolder temp;

  Builds() {
    create_folders(temp / L"python");
    write_file(temp / L"python\\python.exe", read_file(bin_path(L"python.exe")));
  }

  std::wstring build(const std::string& version, const std::string& text, int files) {
    const std::wstring app = temp / widen(text);
    create_folders(app + L"\\lib");
    for (int i = 0; i < files; ++i) write_file(app + L"\\lib\\m" + std::to_wstring(i) + L".py", std::string());
    write_file(app + L"\\main.py", "write_stdout=" + text + "\nexit=7\n");
    std::wstring exe = temp / widen("app-" + version + "-" + text + ".exe");
    RunResult packed = run_kovra_pack(L"build --name app --version " + widen(version) + L" --entry " + widen(text) +
                                      L"/main.py --python " + quote(temp / L"python") + L" --output " + quote(exe) + L" " +
                                      quote(app));
    EXPECT_EQ(packed.exit_code, 0u) << packed.std_error;
    return exe;
  }
};

RunOptions options_of(const std::wstring& exe, const std::wstring& root) {
  RunOptions options;
  options.program = exe;
  options.environment = {{L"KOVRA_KES", root}};
  return options;
}

// What the launchers of all rounds did, each outcome counted once.
struct Tally {
  std::mutex lock;
  int own = 0, in_use = 0, other_build = 0, failed = 0;
  std::vector<std::string> failures;

  void add(const RunResult& ran, const std::string& own_text, const std::string& other_text, const std::wstring& folder) {
    std::lock_guard<std::mutex> held(lock);
    if (ran.exit_code == 7 && ran.std_output == own_text && ran.std_error.empty()) {
      ++own;
    } else if (ran.std_output == other_text) {
      ++other_build;
      failures.push_back("ran the other build's files");
    } else if (ran.exit_code == 1 && ran.std_error == kMark + "tətbiq açılmadı (" + narrow(folder) + "): " + kInUse + "\n") {
      ++in_use;
    } else {
      ++failed;
      failures.push_back(std::to_string(ran.exit_code) + " " + ran.std_output + " " + ran.std_error);
    }
  }
};

// Runs every round, kRoundsAtOnce at a time; gives the seconds it took.
template <class Round>
double run_rounds(const Round& round) {
  auto began = std::chrono::steady_clock::now();
  std::atomic<int> next{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < kRoundsAtOnce; ++i) {
    workers.emplace_back([&] {
      for (int r = next.fetch_add(1); r < kRounds; r = next.fetch_add(1)) round(r);
    });
  }
  for (std::thread& worker : workers) worker.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

void report(const char* race, const Tally& tally, double seconds) {
  std::printf("%s: %d rounds in %.0f s: %d ran their own build, %d ended in use, %d ran another build's files, "
              "%d other failures\n",
              race, kRounds, seconds, tally.own, tally.in_use, tally.other_build, tally.failed);
  for (const std::string& failure : tally.failures) std::printf("  %s", failure.c_str());
}

// Two launchers released together, each on a thread of its own.
void run_pair(const RunOptions& first, const RunOptions& second, RunResult& first_ran, RunResult& second_ran) {
  std::atomic<int> ready{0};
  auto start = [&](const RunOptions& options, RunResult& ran) {
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    ran = run_program(options);
  };
  std::thread one([&] { start(first, first_ran); });
  start(second, second_ran);
  one.join();
}

TEST(PublishRace, TwoBuildsOfOneVersionStartedTogetherEachRunItsOwnFilesOrEndInUse) {
  Builds builds;
  const std::wstring one = builds.build("1.0", "one", 100);
  const std::wstring two = builds.build("1.0", "two", 100);
  Tally tally;
  double seconds = run_rounds([&](int r) {
    const std::wstring root = builds.temp / (L"kes-" + std::to_wstring(r));
    RunResult ran_one, ran_two;
    run_pair(options_of(one, root), options_of(two, root), ran_one, ran_two);
    tally.add(ran_one, "one", "two", root + L"\\app-1.0");
    tally.add(ran_two, "two", "one", root + L"\\app-1.0");
  });
  report("two builds together", tally, seconds);
  EXPECT_EQ(tally.other_build, 0);
  EXPECT_EQ(tally.failed, 0);
  EXPECT_GE(tally.own, kRounds);  // one launcher of every round at least
}

// The next version's first start sweeps the older folder away unless a launcher holds it: the
// second cold start of the older version may be accepting that folder just then, removing its
// own staging copy of many files. The next version is small, so its sweep comes soon; the second
// cold start follows the first by 0 to 450 ms, so that some rounds meet that moment whatever
// the machine's speed.
TEST(PublishRace, TwoColdStartsOfOneBuildAndTheNextVersionAsTheFirstEnds) {
  Builds builds;
  const std::wstring older = builds.build("1", "older", 1000);
  const std::wstring newer = builds.build("2", "newer", 0);
  Tally tally;
  double seconds = run_rounds([&](int r) {
    const std::wstring root = builds.temp / (L"kes-" + std::to_wstring(r));
    std::atomic<bool> one_ended{false};
    RunResult first, second, next;
    std::thread follower([&] {
      while (!one_ended.load()) Sleep(1);
      next = run_program(options_of(newer, root));
    });
    std::atomic<int> ready{0};
    auto start = [&](RunResult& ran, DWORD after_ms) {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      Sleep(after_ms);
      ran = run_program(options_of(older, root));
      one_ended.store(true);
    };
    std::thread other([&] { start(first, 0); });
    start(second, static_cast<DWORD>(r % 10) * 50);
    other.join();
    follower.join();
    tally.add(first, "older", "newer", root + L"\\app-1");
    tally.add(second, "older", "newer", root + L"\\app-1");
    tally.add(next, "newer", "older", root + L"\\app-2");
  });
  report("two cold starts and the next version", tally, seconds);
  EXPECT_EQ(tally.other_build, 0);
  EXPECT_EQ(tally.failed, 0);
}

}  // namespace
}  // namespace kovra::test
