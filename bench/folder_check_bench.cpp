// A warm start's check of its folder for missing package entries, on the thread beside the
// child: its own time on an application of 8,000 files (the entry records walked from the
// package file, each path's attributes queried), against its two parts alone (the walk without
// the queries; the queries over a path list already in memory, which is what a list written by
// the first start would leave to do), in interleaved rounds; then the restoration of one lost
// file there, and of the real CPython's python38.zip (skipped without ../shared/cpython).
// Run under Wine by hand: folder_check_bench.exe [ROUNDS]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cache/extract.h"
#include "cache/file_system.h"
#include "cache/folder_healing.h"
#include "cache/path.h"
#include "package-writer/package_writer.h"
#include "package/fingerprint.h"
#include "support/cpython.h"
#include "support/process.h"

namespace {

namespace w = kovra::writer;
using namespace kovra::test;

// Only the difference of two readings means anything, since the counter's zero point is arbitrary.
// Dividing ticks by their frequency gives seconds.
double now_seconds() {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Sorts its own copy, so the caller's samples keep their order. Nine values give index 4, the
// fifth smallest; an even count gives the upper of the two middle ones. At least one value is
// needed.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Copies unit by unit, which loses nothing because wchar_t is 16 bits wide on Windows.
std::u16string u16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

// 8,000 modules of 1 to 9 KB in 320 folders of two levels, and a few larger binaries.
std::vector<w::PreparedEntry> eight_thousand_files() {
  std::vector<w::PreparedEntry> entries;
  // The fixed seed and the wrapping 32-bit arithmetic give the same file sizes on every run, so
  // figures of separate runs can be compared.
  std::uint32_t state = 7;
  for (int i = 0; i < 8000; ++i) {
    state = state * 1664525u + 1013904223u;
    // The text's current length names the next function, so no name repeats within a file: module
    // 0 starts with 11 characters and gets f11, which adds 25, then f36. The target lies between
    // 1,024 and 9,215 bytes, and the last function may overshoot it slightly.
    std::string text = "# module " + std::to_string(i) + "\n";
    while (text.size() < 1024 + (state >> 8) % 8192) text += "def f" + std::to_string(text.size()) + "(x):\n    return x\n";
    // Each package folder takes 25 modules, every fifth of them in sub: 4000 becomes
    // python/Lib/pkg160/mod4000.py and 4004 becomes python/Lib/pkg160/sub/mod4004.py.
    std::string path = "python/Lib/pkg" + std::to_string(i / 25) + "/" + (i % 5 == 4 ? "sub/" : "") + "mod" +
                       std::to_string(i) + ".py";
    entries.push_back(w::prepare_entry(path, w::as_bytes(text), 6));
  }
  entries.push_back(w::prepare_entry("main.py", w::as_bytes("print('hi')\n"), 6));
  return entries;
}

// Reading every entry moves the cursor just past the last one, so the fingerprint covers the
// header and the entries and nothing that may follow them. The program must be a readable package,
// as the result of loading is used unchecked.
kovra::Fingerprint payload_fingerprint(const std::wstring& program) {
  auto package = kovra::load_package(u16(program));
  kovra::PayloadCursor cursor = package->cursor;
  for (std::uint32_t i = 0; i < package->entry_count; ++i) (void)kovra::read_next_entry(package->payload.bytes(), cursor);
  return kovra::fingerprint_of(package->payload.bytes().first(static_cast<std::size_t>(cursor)));
}

// A failed restoration counts as -1 second, so a median made of failures prints as -1000.0 ms and
// cannot pass for a fast result.
double timed_restore(const std::wstring& program, const std::wstring& folder, const kovra::Fingerprint& fingerprint) {
  const std::atomic<bool> never{false};
  double start = now_seconds();
  bool restored = kovra::restore_missing_entries(u16(program), u16(folder), fingerprint, 4242, never);
  return restored ? now_seconds() - start : -1;
}

void eight_thousand(const TempFolder& temp, int rounds) {
  std::vector<w::PreparedEntry> entries = eight_thousand_files();
  const std::wstring program = temp / L"app.exe";
  // 64 KiB of filler can take the launcher's place because this program is only read here, never
  // started.
  write_file(program, text_of(w::build_package(w::Bytes(64 << 10, 'L'), w::header_for(entries, "app", "1", "main.py"),
                                               entries)));
  const std::wstring folder = temp / L"app-1";
  auto package = kovra::open_package(u16(program));
  if (!package || !kovra::extract_and_publish(u16(folder), *package)) {
    std::printf("unpacking failed\n");
    return;
  }
  package = {};
  // The paths are joined before any clock starts, so the third measurement holds attribute queries
  // alone. Widening char by char is enough for these ASCII names.
  std::vector<std::u16string> listed;
  for (const w::PreparedEntry& entry : entries) listed.push_back(kovra::path_join(u16(folder), std::u16string(entry.path.begin(), entry.path.end())));
  std::printf("files %zu\nrounds %d\n", entries.size(), rounds);

  const std::atomic<bool> never{false};
  std::vector<double> check, walk, queries;
  for (int round = 0; round < rounds; ++round) {
    double start = now_seconds();
    bool lacking = kovra::lacks_entries(u16(program), u16(folder), never);
    check.push_back(now_seconds() - start);
    if (lacking) std::printf("the folder lacks an entry\n");

    // Opening and closing the package belong to this time, as the check also starts from nothing
    // but the program's path.
    start = now_seconds();
    auto walked = kovra::open_package(u16(program));
    kovra::PayloadCursor cursor = walked->cursor;
    std::size_t found = 0;
    for (std::uint32_t i = 0; i < walked->entry_count; ++i) found += kovra::read_next_entry(*walked->source, cursor).has_value();
    walked = {};
    walk.push_back(now_seconds() - start);

    start = now_seconds();
    std::size_t present = 0;
    for (const std::u16string& path : listed) present += kovra::path_exists(path);
    queries.push_back(now_seconds() - start);
    // All 8,001 entries, main.py included, must be found by both partial measurements; otherwise
    // their times would not describe the same work as the check.
    if (found != entries.size() || present != entries.size()) std::printf("miscounted\n");
  }
  std::printf("check_ms %.1f\nwalk_alone_ms %.1f\nattribute_queries_alone_ms %.1f\n", 1000 * median(check),
              1000 * median(walk), 1000 * median(queries));

  const kovra::Fingerprint fingerprint = payload_fingerprint(program);
  std::vector<double> restore;
  for (int round = 0; round < rounds; ++round) {
    // This is entry 4000 of the generated tree. Each restoration puts it back, which gives the
    // next round a file to delete; the deletion itself stays outside the timing.
    DeleteFileW((folder + L"\\python\\Lib\\pkg160\\mod4000.py").c_str());
    restore.push_back(timed_restore(program, folder, fingerprint));
  }
  std::printf("restore_one_file_ms %.1f\n", 1000 * median(restore));
}

void cpython(const TempFolder& temp, int rounds) {
  const std::wstring zip = embeddable_cpython_zip();
  if (!exists(zip)) {
    std::printf("cpython: skipped: %s\n", kNoCPython);
    return;
  }
  create_folders(temp / L"app");
  write_file(temp / L"app\\main.py", "print('salam')\n");
  const std::wstring program = temp / L"cpython.exe";
  // The / of TempFolder binds tighter than +, so the source folder's path is complete before the
  // quotes are joined to it.
  RunResult packed = run_kovra_pack(L"build --name demo --version 1.0 --entry app/main.py --python \"" + zip +
                                    L"\" --output \"" + program + L"\" \"" + temp / L"app" + L"\"");
  if (packed.exit_code != 0) {
    std::printf("cpython: packing failed: %s\n", packed.std_error.c_str());
    return;
  }
  RunOptions start;
  start.program = program;
  // The start is what unpacks the application, and this variable places its cache under the
  // temporary folder, where demo-1.0 is looked for below.
  start.environment = {{L"KOVRA_KES", temp / L"cache"}};
  start.std_input = Stream::Pipe;
  run_program(start);
  const std::wstring folder = temp / L"cache\\demo-1.0";
  const kovra::Fingerprint fingerprint = payload_fingerprint(program);
  const std::atomic<bool> never{false};
  std::vector<double> check, restore;
  for (int round = 0; round < rounds; ++round) {
    double begun = now_seconds();
    (void)kovra::lacks_entries(u16(program), u16(folder), never);
    check.push_back(now_seconds() - begun);
    DeleteFileW((folder + L"\\python\\python38.zip").c_str());
    restore.push_back(timed_restore(program, folder, fingerprint));
  }
  // The files are counted after the last round, when python38.zip should be back in place.
  std::printf("cpython_files %zu\ncpython_check_ms %.1f\ncpython_restore_python38_zip_ms %.1f\n",
              list_files(folder).size(), 1000 * median(check), 1000 * median(restore));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // ROUNDS has to be 1 or more, since the medians need a sample; _wtoi turns text that is no
  // number into 0.
  const int rounds = argc > 1 ? _wtoi(argv[1]) : 9;
  // Both parts share this folder without clashing: one uses app.exe and app-1, the other
  // cpython.exe, app and cache.
  TempFolder temp;
  eight_thousand(temp, rounds);
  std::fflush(stdout);
  cpython(temp, rounds);
  return 0;
}
