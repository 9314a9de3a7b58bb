// Times load_package on a 200 MB package and prints the time per run and the process's peak memory.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "package-writer/package_writer.h"
#include "package/package.h"
#include "report/error_text.h"

namespace {

constexpr std::size_t kEntrySize = 4u << 20;
constexpr int kEntries = 50;  // 200 MiB of entry data
constexpr int kRuns = 5;

bool write_all(HANDLE file, const kovra::writer::Bytes& bytes) {
  DWORD written = 0;
  return WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

// Written piece by piece, so that the writing does not count toward the peak measured later.
bool write_package(const std::wstring& path, std::uint64_t& size) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  kovra::writer::Bytes launcher(64 << 10, 'L');
  bool ok = write_all(file, launcher);
  kovra::writer::ByteWriter head;
  head.header({kEntries, "bench", "1.0", "app/main.py"});
  ok = ok && write_all(file, head.bytes());
  std::uint64_t payload_size = head.size();
  std::uint32_t state = 12345;
  for (int i = 0; ok && i < kEntries; ++i) {
    kovra::writer::Bytes data(kEntrySize);
    for (auto& b : data) b = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24);
    kovra::writer::ByteWriter record;
    record.entry_record("data/" + std::to_string(i) + ".bin", data.size(), data.size(), data);
    payload_size += record.size();
    ok = write_all(file, record.bytes());
  }
  kovra::writer::ByteWriter trailer;
  trailer.trailer(launcher.size());
  ok = ok && write_all(file, trailer.bytes());
  CloseHandle(file);
  size = launcher.size() + payload_size + kovra::writer::kTrailerSize;
  return ok;
}

double seconds_since(const LARGE_INTEGER& start) {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

void print_memory(const char* when) {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  std::printf("%s: peak working set %.1f MiB, peak pagefile usage %.1f MiB\n", when,
              static_cast<double>(counters.PeakWorkingSetSize) / (1 << 20),
              static_cast<double>(counters.PeakPagefileUsage) / (1 << 20));
}

}  // namespace

int main() {
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  std::wstring path = std::wstring(temp) + L"kovra-load-package-bench.exe";
  std::uint64_t size = 0;
  if (!write_package(path, size)) {
    std::printf("could not write the package\n");
    return 1;
  }
  std::printf("package: %.1f MiB, %d entries\n", static_cast<double>(size) / (1 << 20), kEntries);
  print_memory("after writing");

  for (int run = 1; run <= kRuns; ++run) {
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    auto loaded = kovra::load_package(std::u16string(path.begin(), path.end()));
    double load = seconds_since(start);
    if (!loaded) {
      std::printf("load_package failed: %s\n", kovra::error_text(loaded.error()).c_str());
      return 1;
    }
    QueryPerformanceCounter(&start);
    kovra::PayloadCursor cursor = loaded->cursor;
    std::uint64_t data = 0;
    for (std::uint32_t i = 0; i < loaded->entry_count; ++i) {
      auto entry = kovra::read_next_entry(loaded->payload.bytes(), cursor);
      if (!entry) return 1;
      data += entry->data.size();
    }
    double walk = seconds_since(start);
    std::printf("run %d: load_package %.1f ms (%.0f MiB/s), walking %u entries %.3f ms, %llu data bytes\n", run,
                load * 1000, static_cast<double>(size) / (1 << 20) / load, loaded->entry_count, walk * 1000,
                static_cast<unsigned long long>(data));
  }
  print_memory("after the runs");
  DeleteFileW(path.c_str());
  return 0;
}
