// Unpacking a tree shaped like a Python distribution (about 3,000 files, 60 MB, compressed)
// from a package file, as a cold start does (open_package, then extract_and_publish), with the
// default workers and with the calling thread alone, against writing the same files with plain
// CreateFileW/WriteFile on one thread; and the peak memory of each unpacking against the
// largest entry's output; then the same unpacking with the fingerprint check (the payload hashed
// as it is read, compared before publication) against without it, in interleaved rounds.
// Run under Wine by hand: unpack_bench.exe [work folder]
#include <windows.h>

#define PSAPI_VERSION 2
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "python_like_tree.h"
#include "cache/extract.h"
#include "cache/work_threads.h"
#include "package/fingerprint.h"
#include "package-writer/package_writer.h"
#include "report/error_text.h"

namespace {

namespace w = kovra::writer;
using kovra::bench::python_like_tree;
using kovra::test::remove_tree;
using kovra::bench::Tree;

double now_seconds() {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The floor: the same files written as they stand, from memory, with plain CreateFileW/WriteFile/
// CloseHandle; the folders first, then the files shared out among the threads. On several threads
// it is the most any pool of writers can get from this system.
struct PlainWriter {
  const std::vector<std::wstring>* paths;
  const Tree* tree;
  std::size_t first, step;
};

DWORD WINAPI write_share(void* parameter) {
  const PlainWriter& writer = *static_cast<const PlainWriter*>(parameter);
  for (std::size_t i = writer.first; i < writer.paths->size(); i += writer.step) {
    const w::Bytes& content = writer.tree->contents[i];
    HANDLE file = CreateFileW((*writer.paths)[i].c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD wrote = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &wrote, nullptr);
    CloseHandle(file);
  }
  return 0;
}

double write_plainly(const std::wstring& root, const Tree& tree, std::size_t threads) {
  std::vector<std::wstring> paths;
  for (const std::string& path : tree.paths) {
    paths.push_back(root + L"\\" + widen(path));
    for (wchar_t& c : paths.back()) c = c == L'/' ? L'\\' : c;
  }
  double start = now_seconds();
  CreateDirectoryW(root.c_str(), nullptr);
  std::wstring last_folder;
  for (const std::wstring& path : paths) {
    std::wstring folder = path.substr(0, path.rfind(L'\\'));
    if (folder == last_folder) continue;
    for (std::size_t cut = root.size() + 1; cut <= folder.size(); ++cut) {
      if (cut == folder.size() || folder[cut] == L'\\') CreateDirectoryW(folder.substr(0, cut).c_str(), nullptr);
    }
    last_folder = folder;
  }
  std::vector<PlainWriter> writers(threads);
  std::vector<HANDLE> handles;
  for (std::size_t t = 0; t < threads; ++t) {
    writers[t] = {&paths, &tree, t, threads};
    if (t > 0) handles.push_back(CreateThread(nullptr, 0, write_share, &writers[t], 0, nullptr));
  }
  write_share(&writers[0]);
  if (!handles.empty()) WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, INFINITE);
  double seconds = now_seconds() - start;
  for (HANDLE handle : handles) CloseHandle(handle);
  return seconds;
}

PROCESS_MEMORY_COUNTERS memory() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters;
}

double mb(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// One cold start's unpacking; with a fingerprint, checked as a program with settings checks it.
double timed_unpack(const std::wstring& package_file, const std::wstring& folder,
                    const std::optional<kovra::Fingerprint>& fingerprint, std::uint32_t workers = 0) {
  double start = now_seconds();
  auto package = kovra::open_package(std::u16string(package_file.begin(), package_file.end()), fingerprint.has_value());
  if (!package) return -3;
  kovra::FolderExpectation expectation;
  if (fingerprint) {
    expectation.record = kovra::ApplicationRecord{fingerprint, "bench", "1.0"};
    expectation.start_files = {u"python\\python.exe", u"python\\python312.dll", u"main.py"};
  }
  kovra::PublicationHooks hooks;
  hooks.unpack.workers = workers;
  auto result = kovra::extract_and_publish(std::u16string(folder.begin(), folder.end()), *package, 9999, hooks, expectation);
  if (!result) {
    std::fprintf(stderr, "unpacking failed: %s\n", kovra::error_text(result.error()).c_str());
    return -4;
  }
  return now_seconds() - start;
}

// The unpacking itself, in a process of its own so that its peak is not the generator's.
int extract_child(const std::wstring& package_file, const std::wstring& folder, double floor_seconds,
                  std::size_t largest, std::uint32_t workers) {
  PROCESS_MEMORY_COUNTERS before = memory();
  double seconds = timed_unpack(package_file, folder, std::nullopt, workers);
  if (seconds < 0) return static_cast<int>(-seconds);
  PROCESS_MEMORY_COUNTERS after = memory();
  const char* name = workers == 1 ? "one_worker" : "default_workers";
  std::printf("%s_extract_seconds %.3f\n%s_ratio_to_floor %.2f\n", name, seconds, name, seconds / floor_seconds);
  // Above the figure at the start. The working set is taken: Wine reports the current commit
  // as its peak.
  double peak = mb(after.PeakWorkingSetSize - before.WorkingSetSize);
  std::printf("%s_peak_working_set_mb_above_start %.1f\n%s_peak_above_largest_output_mb %.1f\n", name, peak, name,
              peak - mb(largest));
  std::fflush(stdout);
  // The parent's figures: the seconds, in a file beside the folder.
  if (FILE* out = _wfopen((folder + L".seconds").c_str(), L"w")) {
    std::fprintf(out, "%.6f", seconds);
    std::fclose(out);
  }
  return 0;
}

double seconds_of(const std::wstring& folder) {
  double seconds = 0;
  if (FILE* in = _wfopen((folder + L".seconds").c_str(), L"r")) {
    if (std::fscanf(in, "%lf", &seconds) != 1) seconds = 0;
    std::fclose(in);
  }
  return seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One unpacking, checked or not, in a fresh process: prints its seconds.
int checked_child(const std::wstring& package_file, const std::wstring& folder, const std::wstring& fingerprint) {
  std::optional<kovra::Fingerprint> expected;
  if (fingerprint != L"-") expected = kovra::parse_fingerprint(std::string(fingerprint.begin(), fingerprint.end()));
  double seconds = timed_unpack(package_file, folder, expected);
  if (seconds < 0) return static_cast<int>(-seconds);
  std::printf("%.4f\n", seconds);
  return 0;
}

int run_child(const std::wstring& arguments, std::string* output = nullptr);

// Rounds alternate which goes first; the ratio of the medians is printed.
int compare_checked(const std::wstring& work, const std::wstring& package_file, const std::string& fingerprint) {
  std::vector<double> with, without;
  for (int round = 0; round < 9; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      bool checked = (round + turn) % 2 == 0;
      std::wstring folder = work + L"\\checked-1.0";
      std::string seconds;
      int status = run_child(L"--checked \"" + package_file + L"\" \"" + folder + L"\" " +
                                 (checked ? std::wstring(fingerprint.begin(), fingerprint.end()) : L"-"),
                             &seconds);
      if (status != 0) return status;
      (checked ? with : without).push_back(std::atof(seconds.c_str()));
      remove_tree(folder);
    }
  }
  const double fastest_with = *std::min_element(with.begin(), with.end());
  const double fastest_without = *std::min_element(without.begin(), without.end());
  std::printf("unchecked_median_seconds %.3f\nchecked_median_seconds %.3f\nchecked_ratio_of_medians %.3f\n"
              "checked_ratio_of_fastest %.3f\n",
              median(without), median(with), median(with) / median(without), fastest_with / fastest_without);
  return 0;
}

int run_child(const std::wstring& arguments, std::string* output) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  HANDLE read_end = nullptr, write_end = nullptr;
  if (output) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    CreatePipe(&read_end, &write_end, &inherit, 0);
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  }
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) return -1;
  if (output) {
    CloseHandle(write_end);
    char buffer[256];
    DWORD got = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) output->append(buffer, got);
    CloseHandle(read_end);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return static_cast<int>(code);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 5 && std::wstring(argv[1]) == L"--checked") return checked_child(argv[2], argv[3], argv[4]);
  if (argc == 7 && std::wstring(argv[1]) == L"--extract") {
    return extract_child(argv[2], argv[3], _wtof(argv[4]), static_cast<std::size_t>(_wtoi64(argv[5])),
                         static_cast<std::uint32_t>(_wtoi(argv[6])));
  }

  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  std::wstring work = argc > 1 ? std::wstring(argv[1]) : std::wstring(temp) + L"kovra-unpack-bench";
  remove_tree(work);
  CreateDirectoryW(work.c_str(), nullptr);

  Tree tree = python_like_tree();
  std::vector<w::PreparedEntry> entries;
  std::size_t largest = 0;  // the largest output of a compressed entry: the one large buffer unpacking needs
  std::size_t compressed = 0;
  for (std::size_t i = 0; i < tree.paths.size(); ++i) {
    entries.push_back(w::prepare_entry(tree.paths[i], tree.contents[i], 6));
    if (!entries.back().is_stored_unencoded()) {
      ++compressed;
      largest = std::max(largest, tree.contents[i].size());
    }
  }
  const w::Bytes launcher(64 << 10, 'L');
  const w::Header header = w::header_for(entries, "bench", "1.0", "main.py");
  w::Bytes package = w::build_package(launcher, header, entries);
  std::wstring package_file = work + L"\\bench.exe";
  HANDLE file = CreateFileW(package_file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD wrote = 0;
  WriteFile(file, package.data(), static_cast<DWORD>(package.size()), &wrote, nullptr);
  CloseHandle(file);
  std::printf("files %zu\ncompressed_files %zu\ncontent_mb %.1f\npayload_mb %.1f\nlargest_compressed_output_mb %.1f\n",
              tree.paths.size(), compressed, mb(tree.total), mb(package.size() - launcher.size()), mb(largest));
  std::fflush(stdout);

  // As many writers as the default pool has.
  const std::size_t pool = std::min<std::size_t>(kovra::processor_count(), kovra::WorkThreads::kMost);
  double floor_seconds = write_plainly(work + L"\\floor", tree, 1);
  remove_tree(work + L"\\floor");
  std::printf("floor_seconds %.3f\nlargest_output_mb %.1f\nwriters_in_the_pool %zu\n", floor_seconds, mb(largest), pool);
  std::fflush(stdout);

  // Alternating, three rounds of each: both unpackings and the floor on one and on the pool's
  // number of threads; the medians are compared.
  int status = 0;
  std::vector<double> seconds[2], floors[2];
  for (int round = 0; round < 3 && status == 0; ++round) {
    for (std::uint32_t workers : {0u, 1u}) {
      std::wstring folder = work + L"\\bench-" + std::to_wstring(round) + L"-" + std::to_wstring(workers);
      status = run_child(L"--extract \"" + package_file + L"\" \"" + folder + L"\" " + std::to_wstring(floor_seconds) +
                         L" " + std::to_wstring(largest) + L" " + std::to_wstring(workers));
      if (status != 0) break;
      seconds[workers].push_back(seconds_of(folder));
      remove_tree(folder);
      floors[workers].push_back(write_plainly(work + L"\\floor", tree, workers == 1 ? 1 : pool));
      remove_tree(work + L"\\floor");
    }
  }
  std::printf("extract_status %d\n", status);
  if (status == 0) {
    double pooled = median(seconds[0]), alone = median(seconds[1]);
    double floor_alone = median(floors[1]), floor_pooled = median(floors[0]);
    std::printf("median_default_workers_seconds %.3f\nmedian_one_worker_seconds %.3f\n", pooled, alone);
    std::printf("median_floor_one_thread_seconds %.3f\nmedian_floor_pool_threads_seconds %.3f\n", floor_alone,
                floor_pooled);
    std::printf("default_workers_to_one_worker %.2f\ndefault_workers_to_floor %.2f\n", pooled / alone,
                pooled / floor_alone);
    // What the system itself gives the same number of plain writers: the best a pool can reach.
    std::printf("floor_pool_threads_to_one_thread %.2f\n", floor_pooled / floor_alone);
  }
  std::fflush(stdout);
  // The fingerprint covers the payload through its last record, not the padding after it.
  std::size_t payload_size = 0;
  w::write_payload(header, entries, [&](std::span<const std::uint8_t> piece) {
    payload_size += piece.size();
    return true;
  });
  const std::span<const std::uint8_t> payload(package.data() + launcher.size(), payload_size);
  // The hash alone over the whole payload, in memory: the most the check can add.
  double start = now_seconds();
  const kovra::Fingerprint fingerprint = kovra::fingerprint_of(payload);
  std::printf("hash_seconds_for_the_payload %.4f\n", now_seconds() - start);
  std::fflush(stdout);
  if (status == 0) status = compare_checked(work, package_file, kovra::fingerprint_text(fingerprint));
  remove_tree(work);
  return status;
}
