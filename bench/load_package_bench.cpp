// Reading a 200 MB package four ways, for the choice of how a launcher reads its own file:
// the header alone (a warm start), the whole payload into one buffer, the entries read from the
// open file piece by piece (a cold start), and the same entries decoded from a read-only
// mapping of the file. Prints the time of each and the working set it adds while it holds what
// it read. Run under Wine by hand: scripts/wine-run build/win/bin/load_package_bench.exe
#include <windows.h>

#define PSAPI_VERSION 2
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
constexpr double kMiB = 1024.0 * 1024.0;

bool write_all(HANDLE file, const kovra::writer::Bytes& bytes) {
  DWORD written = 0;
  return WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

// Written piece by piece, so that the writing does not count toward the memory measured later.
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

double now_ms() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return 1000.0 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double working_set_mib() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return static_cast<double>(counters.WorkingSetSize) / kMiB;
}

struct Figure {
  double ms = 0;
  double added_mib = 0;  // working set added while what was read is still held
  std::uint64_t checksum = 0;
};

// A byte of every 4 KiB, so that every page of the data is really fetched.
std::uint64_t touch(std::span<const std::uint8_t> data) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < data.size(); i += 4096) sum += data[i];
  return sum;
}

Figure header_only(const std::u16string& path) {
  double start_ws = working_set_mib(), start = now_ms();
  auto package = kovra::open_package(path);
  Figure figure{now_ms() - start, working_set_mib() - start_ws, package ? package->entry_count : 0u};
  return figure;
}

Figure whole_payload(const std::u16string& path) {
  double start_ws = working_set_mib(), start = now_ms();
  auto package = kovra::load_package(path);
  Figure figure;
  if (!package) return figure;
  kovra::PayloadCursor cursor = package->cursor;
  for (std::uint32_t i = 0; i < package->entry_count; ++i) {
    auto entry = kovra::read_next_entry(package->payload.bytes(), cursor);
    if (!entry) return figure;
    figure.checksum += touch(entry->data);
  }
  figure.ms = now_ms() - start;
  figure.added_mib = working_set_mib() - start_ws;
  return figure;
}

Figure entries_from_the_file(const std::u16string& path) {
  double start_ws = working_set_mib(), start = now_ms();
  auto package = kovra::open_package(path);
  Figure figure;
  if (!package) return figure;
  kovra::PayloadCursor cursor = package->cursor;
  for (std::uint32_t i = 0; i < package->entry_count; ++i) {
    auto entry = kovra::read_next_entry(*package->source, cursor);
    if (!entry) return figure;
    kovra::EntryData data(*package->source, entry->data_at, entry->stored_size);
    for (;;) {
      auto piece = data.next_piece();
      if (!piece || piece->empty()) break;
      figure.checksum += touch(*piece);
    }
  }
  figure.ms = now_ms() - start;
  figure.added_mib = working_set_mib() - start_ws;
  return figure;
}

// The alternative: the whole file mapped read-only and the entries decoded from the view.
Figure entries_from_a_mapping(const std::wstring& path) {
  double start_ws = working_set_mib(), start = now_ms();
  Figure figure;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  LARGE_INTEGER size;
  GetFileSizeEx(file, &size);
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  auto* view = static_cast<const std::uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  if (view != nullptr) {
    std::span<const std::uint8_t> whole(view, static_cast<std::size_t>(size.QuadPart));
    std::uint64_t offset = 0;
    for (int i = 0; i < 8; ++i) offset |= std::uint64_t{whole[whole.size() - 16 + i]} << (8 * i);
    auto payload = whole.subspan(offset, whole.size() - 16 - offset);
    kovra::MemoryPayload bytes(payload);
    auto package = kovra::decode_header(bytes);
    kovra::PayloadCursor cursor = package ? package->cursor : 0;
    for (std::uint32_t i = 0; package && i < package->entry_count; ++i) {
      auto entry = kovra::read_next_entry(payload, cursor);
      if (!entry) break;
      figure.checksum += touch(entry->data);
    }
    figure.ms = now_ms() - start;
    figure.added_mib = working_set_mib() - start_ws;
    UnmapViewOfFile(view);
  }
  CloseHandle(mapping);
  CloseHandle(file);
  return figure;
}

void print(const char* what, const Figure& figure, std::uint64_t bytes) {
  std::printf("  %-34s %8.2f ms", what, figure.ms);
  if (bytes > 0) std::printf(" %6.0f MiB/s", static_cast<double>(bytes) / kMiB / (figure.ms / 1000.0));
  else std::printf("            ");
  std::printf("  working set +%6.1f MiB  (check %llu)\n", figure.added_mib,
              static_cast<unsigned long long>(figure.checksum));
}

}  // namespace

int main() {
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  std::wstring path = std::wstring(temp) + L"kovra-load-package-bench.exe";
  std::u16string own(path.begin(), path.end());
  std::uint64_t size = 0;
  if (!write_package(path, size)) {
    std::printf("could not write the package\n");
    return 1;
  }
  std::printf("package: %.1f MiB, %d entries\n", static_cast<double>(size) / kMiB, kEntries);
  for (int run = 1; run <= kRuns; ++run) {
    std::printf("run %d:\n", run);
    print("header only (warm start)", header_only(own), 0);
    print("whole payload into one buffer", whole_payload(own), size);
    print("entries read from the open file", entries_from_the_file(own), size);
    print("entries from a read-only mapping", entries_from_a_mapping(path), size);
  }
  DeleteFileW(path.c_str());
  return 0;
}
