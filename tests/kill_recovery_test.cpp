// A launcher killed at any moment of its unpacking leaves no application folder or a complete
// one, and the next start unpacks (or uses) it and runs the application with the right files.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "robust/robust_app.h"

namespace kovra::test {
namespace {

using namespace robust;

constexpr DWORD kKilled = 0xDEAD;
constexpr int kFiles = 2000;

// Big enough that unpacking takes a while under Wine: 2,000 files in 40 folders, mostly stored
// noise, some compressed text, and a few larger files at the end.
const std::vector<Record>& records() {
  static const std::vector<Record> all = [] {
    std::vector<Record> r = interpreters();
    for (int i = 0; i < kFiles; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "lib/pkg%02d/mod%04d.py", i % 40, i);
      if (i % 4 == 0) {
        std::string text;
        for (int line = 0; line < 40; ++line) {
          text += "value_" + std::to_string(i * 100 + line) + " = " + std::to_string(line) + "\n";
        }
        r.push_back(compressed(name, text));
      } else {
        r.push_back(stored(name, noise(1500 + i % 700, i)));
      }
    }
    for (int i = 0; i < 4; ++i) r.push_back(stored("data/blob" + std::to_string(i) + ".bin", noise(1 << 20, 9000 + i)));
    r.push_back(stored("main.py", "exit=7\n"));
    return r;
  }();
  return all;
}

// The nth of the numbered files, as the launcher writes it (entries are written in package order).
std::wstring numbered_file(int n) {
  wchar_t name[64];
  std::swprintf(name, 64, L"lib\\pkg%02d\\mod%04d.py", n % 40, n);
  return name;
}

const std::wstring& launcher_file() {
  static TempFolder folder;
  static const std::wstring path = [] {
    std::wstring p = folder / L"big-app.exe";
    PackageSpec spec;
    spec.records = records();
    write_launcher(p, payload_of(spec));
    return p;
  }();
  return path;
}

enum class Point {
  StagingAppears,  // the staging folder exists, no file in it yet
  Midway,          // half of the numbered files are written
  MarkerWritten,   // the ready marker is in the staging folder: the rename comes next
  ClearingTheWay,  // an old unmarked application folder is being removed just before the rename
};

const char* name_of(Point p) {
  switch (p) {
    case Point::StagingAppears: return "staging folder appears";
    case Point::Midway: return "midway";
    case Point::MarkerWritten: return "after the marker";
    case Point::ClearingTheWay: return "clearing the way";
  }
  return "";
}

struct Cache {
  TempFolder temp;
  std::wstring root() const { return temp / L"kes"; }
  std::wstring folder() const { return root() + L"\\demo-1.0"; }
  RunOptions options() const {
    RunOptions o;
    o.program = launcher_file();
    o.environment.emplace_back(L"KOVRA_KES", root());
    return o;
  }
};

// An application folder left without its marker, full of files the new one must not keep.
void leave_unmarked_folder(const Cache& cache) {
  create_folders(cache.folder() + L"\\old");
  for (int i = 0; i < kFiles; ++i) write_file(cache.folder() + L"\\old\\o" + std::to_wstring(i) + L".txt", "stale");
}

// Watches the file system from here and kills the launcher when the point is seen. True when
// the kill landed while the launcher still ran.
bool kill_at(Point point, const Cache& cache, DWORD* killed_id = nullptr) {
  StartedProcess launcher = start_program(cache.options());
  if (killed_id) *killed_id = launcher.id;
  std::wstring staging = cache.root() + L"\\demo-1.yeni-" + std::to_wstring(launcher.id);
  std::wstring watched = point == Point::StagingAppears ? staging
                         : point == Point::Midway       ? staging + L"\\" + numbered_file(kFiles / 2)
                                                        : staging + L"\\.hazir";
  bool seen = false;
  while (WaitForSingleObject(launcher.process, 0) == WAIT_TIMEOUT) {
    if (exists(watched)) {
      seen = true;
      break;
    }
  }
  // While the old folder is removed the marker already sits in the staging folder; wait for the
  // removal to start so the kill lands inside it.
  if (seen && point == Point::ClearingTheWay) {
    // The old folder is renamed aside first, then emptied there.
    auto old_files = [&] {
      std::wstring in_place = cache.folder() + L"\\old";
      return names_matching(exists(in_place) ? in_place : staging + L".sil\\old", L"*").size();
    };
    while (WaitForSingleObject(launcher.process, 0) == WAIT_TIMEOUT && old_files() > kFiles / 2 + 2) {
    }
  }
  TerminateProcess(launcher.process, kKilled);
  DWORD code = wait_exit(launcher);
  return seen && code == kKilled;
}

TEST(KillRecovery, AKilledUnpackingLeavesNothingHalfPublishedAndTheNextStartRecovers) {
  for (Point point : {Point::StagingAppears, Point::Midway, Point::MarkerWritten, Point::ClearingTheWay}) {
    int killed_in_time = 0;
    std::string left;  // what each kill left: "-" no folder, "P" published, "U" unmarked old folder
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(name_of(point)) + ", round " + std::to_string(round));
      Cache cache;
      if (point == Point::ClearingTheWay) leave_unmarked_folder(cache);
      DWORD killed_id = 0;
      killed_in_time += kill_at(point, cache, &killed_id) ? 1 : 0;

      // Whatever moment the kill hit: published means complete, byte for byte.
      left += !exists(cache.folder()) ? "-" : exists(cache.folder() + L"\\.hazir") ? "P" : "U";
      if (exists(cache.folder() + L"\\.hazir")) {
        EXPECT_EQ(content_mismatch(cache.folder(), records()), "");
      } else if (point != Point::ClearingTheWay) {
        EXPECT_FALSE(exists(cache.folder())) << "an application folder without its marker appeared";
      }

      RunResult next = run_program(cache.options());
      EXPECT_EQ(next.std_error, "");
      EXPECT_EQ(next.exit_code, 7u);
      EXPECT_EQ(content_mismatch(cache.folder(), records()), "");
      // Only what the killed launcher named after itself may stay behind: its staging folder, and
      // the old folder it had renamed aside to remove.
      for (const std::wstring& name : names_matching(cache.root(), L"*yeni-*")) {
        EXPECT_EQ(name.rfind(L"demo-1.yeni-" + std::to_wstring(killed_id), 0), 0u) << narrow(name);
      }
    }
    // The watch must really catch the launcher at work, or this test shows nothing.
    EXPECT_GE(killed_in_time, 1) << name_of(point);
    std::printf("%s: %d of 3 kills landed during unpacking, leaving %s\n", name_of(point), killed_in_time, left.c_str());
  }
}

// What a killed launcher leaves belongs to its process id: a later launcher under another id
// neither trips over it nor touches it.
TEST(KillRecovery, ALeftoverStagingFolderOfAnotherLauncherIsLeftAlone) {
  Cache cache;
  ASSERT_TRUE(kill_at(Point::Midway, cache));
  std::vector<std::wstring> left = names_matching(cache.root(), L"*yeni-*");
  ASSERT_EQ(left.size(), 1u);
  std::vector<std::wstring> before = list_tree(cache.root() + L"\\" + left[0]);
  RunResult next = run_program(cache.options());
  EXPECT_EQ(next.exit_code, 7u);
  EXPECT_EQ(content_mismatch(cache.folder(), records()), "");
  EXPECT_EQ(list_tree(cache.root() + L"\\" + left[0]), before);
}

}  // namespace
}  // namespace kovra::test
