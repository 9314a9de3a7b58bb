// The content the unpacking benchmarks decode: a tree shaped like a Python distribution, about
// 3,000 files and 60 MB, source-like text and machine-code-like bytes, the same on every run.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kovra::bench {

using Bytes = std::vector<std::uint8_t>;

// Advances the caller's state in place, so the bytes produced depend on the order of calls: one
// draw added or removed changes everything generated after it.
inline std::uint32_t next(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  // The low bits of a generator modulo 2^32 repeat after short periods, so they are dropped;
  // results stay below 2^24.
  return state >> 8;
}

// Source-like text: lines drawn from a small vocabulary, as compressible as real modules.
inline Bytes module_text(std::uint32_t& state, std::size_t size) {
  static const char* words[] = {"def ", "return ", "self", ".value", " = ", "(", ")", ":\n    ", "if ", "else:\n",
                                "import ", "os", "sys", "\n", "    ", "None", "True", "for item in ", "range(10)",
                                "# comment about the code\n", "\"\"\"Docstring of the module.\"\"\"\n", "class Thing"};
  Bytes out;
  // The last pass may overshoot by a word and a number, under 64 bytes together, so the buffer
  // doesn't reallocate.
  out.reserve(size + 64);
  while (out.size() < size) {
    const char* word = words[next(state) % (sizeof words / sizeof *words)];
    out.insert(out.end(), word, word + std::strlen(word));
    if (next(state) % 7 == 0) {
      std::string number = std::to_string(next(state) % 100000);
      out.insert(out.end(), number.begin(), number.end());
    }
  }
  // Trims the overshoot, possibly in the middle of a word.
  out.resize(size);
  return out;
}

// Machine-code-like bytes: random stretches and repeats of earlier stretches, compressing to about half.
inline Bytes binary_blob(std::uint32_t& state, std::size_t size) {
  Bytes out;
  out.reserve(size + 64);
  while (out.size() < size) {
    std::size_t run = 4 + next(state) % 28;
    if (out.size() > 4096 && next(state) % 2 == 0) {
      // Reaches 1 to 4000 bytes back; the 4096 test above keeps this from wrapping below zero.
      std::size_t from = out.size() - 1 - next(state) % 4000;
      // The source may run into bytes this loop has just appended: from one byte back, the last
      // byte is repeated run times.
      for (std::size_t i = 0; i < run; ++i) out.push_back(out[from + i]);
    } else {
      for (std::size_t i = 0; i < run; ++i) out.push_back(static_cast<std::uint8_t>(next(state)));
    }
  }
  out.resize(size);
  return out;
}

// paths[i] names the file holding contents[i]; total is the sum of content sizes in bytes.
struct Tree {
  std::vector<std::string> paths;
  std::vector<Bytes> contents;
  std::size_t total = 0;
};

inline Tree python_like_tree() {
  Tree tree;
  std::uint32_t state = 2024;
  auto add = [&](std::string path, Bytes content) {
    // Counted before the move below empties content.
    tree.total += content.size();
    tree.paths.push_back(std::move(path));
    tree.contents.push_back(std::move(content));
  };
  add("python/python.exe", binary_blob(state, 100 * 1024));
  add("python/pythonw.exe", binary_blob(state, 100 * 1024));
  add("python/python312.dll", binary_blob(state, 6 * 1024 * 1024));
  for (int i = 0; i < 60; ++i) {
    // The size is drawn before the blob's own bytes: 60 KiB to just under 260 KiB.
    add("python/DLLs/_ext" + std::to_string(i) + ".pyd", binary_blob(state, 60 * 1024 + next(state) % (200 * 1024)));
  }
  for (int package = 0; package < 120; ++package) {
    std::string folder = "python/Lib/pkg" + std::to_string(package) + "/";
    for (int module = 0; module < 24; ++module) {
      std::size_t size = 1024 + next(state) % (30 * 1024);
      // Modules 5, 11, 17 and 23 go to sub/.
      add(folder + (module % 6 == 5 ? "sub/" : "") + "mod" + std::to_string(module) + ".py", module_text(state, size));
    }
  }
  add("main.py", module_text(state, 2000));
  return tree;
}

}  // namespace kovra::bench
