// Packing speed and size: a Python-distribution-like tree of about 3,000 files and 60 MB, packed
// with one job and with all cores, against plain zlib level 9 on the same files.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "output/build_command.h"
#include "output/jobs.h"

namespace fs = std::filesystem;
using kovra::pack::BuildOptions;

namespace {

// Fills a temporary folder with a synthetic distribution, sums up what zlib alone makes of its
// files, then has the packer build the same tree at two levels and two job counts, printing speed
// and size. The content comes from this one generator with its fixed seed, so runs are comparable;
// the order of draws decides the bytes, and adding or moving a call that draws changes the content
// made after it.
std::mt19937_64 random_source(20240601);

// Gives 0 to bound - 1, so next(3) is 0, 1 or 2; bound must not be 0, since it divides.
std::uint64_t next(std::uint64_t bound) { return random_source() % bound; }

// Joins text pieces by appending (g++ 12 warns falsely on chains of operator+).
template <class... Pieces>
std::string join(const Pieces&... pieces) {
  std::string out;
  (out.append(pieces), ...);
  return out;
}

// Python-like source: keywords, identifiers from a small vocabulary, indentation, comments.
std::string python_text(std::size_t size) {
  static const char* words[] = {"def", "return", "self", "import", "from", "class", "if", "else", "for", "in",
                                "None", "True", "False", "value", "result", "name", "path", "os", "sys", "data",
                                "items", "key", "len", "raise", "ValueError", "except", "try", "with", "open"};
  std::string out = "# Module generated for the benchmark.\n\"\"\"Documentation string of the module.\"\"\"\n";
  while (out.size() < size) {
    // Indents by 0, 4 or 8 spaces.
    out.append(4 * next(3), ' ');
    int count = 2 + static_cast<int>(next(8));
    for (int i = 0; i < count; ++i) {
      out += words[next(std::size(words))];
      // About one word in five gets a numeric suffix, such as value_42, so that the small
      // vocabulary does not repeat too perfectly.
      if (next(5) == 0) out += join("_", std::to_string(next(100)));
      out += i + 1 < count ? (next(4) == 0 ? ", " : " ") : "";
    }
    out += next(6) == 0 ? join(":  # comment about ", std::to_string(next(1000)), "\n") : std::string("\n");
  }
  // The last line usually overshoots; the cut gives the exact size, even in the middle of a word.
  out.resize(size);
  return out;
}

// Machine-code-like bytes: random stretches, zero padding, repeated records and strings.
std::string binary_blob(std::size_t size, int randomness) {
  std::string out;
  out.reserve(size);
  while (out.size() < size) {
    // randomness is the chance in tenths that a round emits random bytes: with 2, draws 0 and 1
    // pick case 0, and the other eight share cases 1 to 3 evenly. With 10 every round is random.
    // It weighs rounds, not bytes, as the cases append different lengths.
    switch (next(10) < static_cast<std::uint64_t>(randomness) ? 0 : 1 + next(3)) {
      case 0: for (int i = 0; i < 256; ++i) out.push_back(static_cast<char>(random_source())); break;
      case 1: out.append(16 + next(200), '\0'); break;
      case 2: {
        // Ten fixed bytes and a number of one or two digits make 11 or 12 bytes, repeated eight
        // times: a short-distance match for the compressor.
        std::string record = join("\x48\x89\x5c\x24\x08\x57\x48\x83\xec\x20", std::to_string(next(50)));
        for (int i = 0; i < 8; ++i) out += record;
        break;
      }
      // The zero byte is passed as a std::string because join appends literals as C strings, which
      // end at their first zero.
      default: out += join("api-ms-win-core-", std::to_string(next(40)), "-l1-1-0.dll", std::string(1, '\0'), "PyObject_"); break;
    }
  }
  out.resize(size);
  return out;
}

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // anyone reads it.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Tree {
  std::size_t files = 0;
  std::uint64_t bytes = 0;
};

// Adds 2,987 files: 2,500 modules, 480 extensions and seven single ones. The counts in the result
// are of content before compression.
Tree generate(const fs::path& root) {
  Tree tree;
  auto add = [&](const std::string& relative, const std::string& bytes) {
    write(root / relative, bytes);
    ++tree.files;
    tree.bytes += bytes.size();
  };
  add("python/python.exe", binary_blob(100000, 3));
  // Same size and mix as python.exe but different bytes, as the generator has moved on.
  add("python/pythonw.exe", binary_blob(100000, 3));
  add("python/python311._pth", "python311.zip\n.\n..\\app\n");
  for (int i = 0; i < 2500; ++i) {
    add(join("python/Lib/pkg", std::to_string(i % 60), "/module_", std::to_string(i), ".py"),
        python_text(1000 + next(14000)));
  }
  for (int i = 0; i < 480; ++i) {
    // Every third file, from 0 on, is a .dll: 160 of them against 320 .pyd.
    add(join("python/DLLs/ext_", std::to_string(i), i % 3 ? ".pyd" : ".dll"), binary_blob(5000 + next(90000), 2));
  }
  add("python/python311.dll", binary_blob(6'000'000, 2));
  add("python/libcrypto-3.dll", binary_blob(5'000'000, 3));
  add("python/python311.zip", binary_blob(4'000'000, 10));  // already compressed: stored
  add("app/main.py", "print('benchmark')\n");
  return tree;
}

std::uint64_t zlib_raw_size(const std::string& bytes, int level) {
  z_stream stream{};
  // Negative window bits ask for raw DEFLATE with a 32 KiB window, without zlib's header and
  // checksum, so the size is that of the compressed data alone.
  deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound needs the initialised stream; with this much room a single deflate call with
  // Z_FINISH completes.
  std::vector<unsigned char> out(deflateBound(&stream, bytes.size()));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  std::uint64_t size = stream.total_out;
  deflateEnd(&stream);
  return size;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main() {
  fs::path root = fs::temp_directory_path() / "kovra-pack-bench";
  // Clears what an earlier run left behind, as the return after a failed build skips the removal
  // at the end.
  fs::remove_all(root);
  Tree tree = generate(root / "tree");
  // Lies beside the tree, not in it, so the zlib reference below does not count it.
  write(root / "launcher.exe", join("MZ", std::string(200000, 'L')));
  std::printf("tree: %zu files, %.1f MB\n", tree.files, static_cast<double>(tree.bytes) / 1e6);

  // Reference: zlib raw DEFLATE on each file, keeping the original when that is not shorter.
  std::uint64_t zlib9 = 0, zlib6 = 0;
  for (const auto& item : fs::recursive_directory_iterator(root / "tree")) {
    if (!item.is_regular_file()) continue;
    std::string bytes = read(item.path());
    zlib9 += std::min<std::uint64_t>(zlib_raw_size(bytes, 9), bytes.size());
    zlib6 += std::min<std::uint64_t>(zlib_raw_size(bytes, 6), bytes.size());
  }
  std::printf("zlib raw deflate per file: level 9 %.2f MB, level 6 %.2f MB\n", static_cast<double>(zlib9) / 1e6,
              static_cast<double>(zlib6) / 1e6);

  // One file is one DEFLATE stream on one core: the largest sets a floor under any job count.
  std::string largest = read(root / "tree/python/python311.dll");
  for (int level : {9, 6}) {
    auto start = std::chrono::steady_clock::now();
    zlib_raw_size(largest, level);
    std::printf("largest file (%.1f MB) alone at level %d: %.2f s\n", static_cast<double>(largest.size()) / 1e6, level,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }

  unsigned cores = kovra::pack::default_job_count();
  // Both callbacks discard their text, keeping the packer's messages out of the printed figures.
  kovra::pack::Console quiet{[](std::string_view) {}, [](std::string_view) {}, false};
  std::string first;
  BuildOptions options{.name = std::string("bench"), .version = std::string("1"), .entry = std::string("app/main.py"),
                       .python = (root / "tree/python").string(), .output = (root / "out.exe").string(),
                       .launcher = (root / "launcher.exe").string(), .level = 9, .jobs = 0, .inputs = {}};
  options.inputs.push_back({(root / "tree/app").string(), std::nullopt});
  for (int level : {9, 6}) {
    for (unsigned jobs : {1u, cores}) {
      // Replaces the level and jobs given above; the other options stay the same for all four
      // builds.
      options.level = level;
      options.jobs = jobs;
      auto start = std::chrono::steady_clock::now();
      auto summary = kovra::pack::run_build(options, quiet);
      // Taken before the output is read back, so only the build is timed.
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!summary) {
        std::printf("build failed: %s\n", summary.error().message.c_str());
        return 1;
      }
      std::string bytes = read(root / "out.exe");
      bool same = true;
      // The first build, level 9 with one job, becomes the reference, and the second must match it
      // byte for byte whatever the job count. Level 6 compresses differently, so it is not
      // compared.
      if (level == 9) {
        if (first.empty()) first = bytes;
        same = bytes == first;
      }
      // MB/s is measured on the content before compression: 60 MB in 4 s prints 15.0, however
      // small the output.
      std::printf("level %d, %2u jobs: %6.2f s, %6.1f MB/s, %zu entries, stored %.2f MB (%.1f%% of content)%s\n", level,
                  jobs, seconds, static_cast<double>(summary->content_bytes) / 1e6 / seconds, summary->entry_count,
                  static_cast<double>(summary->stored_bytes) / 1e6,
                  100.0 * static_cast<double>(summary->stored_bytes) / static_cast<double>(summary->content_bytes),
                  same ? "" : "  OUTPUT DIFFERS");
    }
  }
  fs::remove_all(root);
  return 0;
}
