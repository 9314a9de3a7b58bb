// Raw DEFLATE decoding, ours against zlib's, on the unpack benchmark's content (about 3,000 files,
// 60 MB, each compressed alone by zlib at level 6 as kovra-pack does): the output's megabytes per
// second of each decoder for the source-like files, the machine-code-like files and all of them,
// median of interleaved rounds. Each decoding gets a new output buffer, as an unpacking worker's
// does; zlib gets one of the exact size and decodes in one call, its best case.
// Run: build/native/bin/inflate_bench [ROUNDS], or scripts/wine-run build/win/bin/inflate_bench.exe
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cache/inflate.h"
#include "python_like_tree.h"

namespace {

using kovra::bench::Bytes;

struct Sample {
  Bytes content;
  Bytes stream;
  bool text;
};

Bytes deflate_raw(const Bytes& content) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, content.size()));
  z.next_in = const_cast<Bytef*>(content.data());
  z.avail_in = static_cast<uInt>(content.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

bool ours(const Sample& sample, bool check) {
  auto out = kovra::inflate_raw(sample.stream, sample.content.size());
  if (!out) return false;
  return !check || (out->size() == sample.content.size() &&
                    std::memcmp(out->data(), sample.content.data(), out->size()) == 0);
}

bool zlibs(const Sample& sample, bool check) {
  kovra::ByteBuffer out;
  if (!out.try_reserve(sample.content.size())) return false;
  z_stream z{};
  inflateInit2(&z, -MAX_WBITS);
  z.next_in = const_cast<Bytef*>(sample.stream.data());
  z.avail_in = static_cast<uInt>(sample.stream.size());
  z.next_out = out.spare();
  z.avail_out = static_cast<uInt>(out.spare_size());
  int status = inflate(&z, Z_FINISH);
  out.commit(out.spare_size() - z.avail_out);
  inflateEnd(&z);
  if (status != Z_STREAM_END) return false;
  return !check || std::memcmp(out.data(), sample.content.data(), out.size()) == 0;
}

double seconds_for(bool (*decode)(const Sample&, bool), const std::vector<Sample>& samples, bool text, bool check) {
  auto start = std::chrono::steady_clock::now();
  for (const Sample& sample : samples) {
    if (sample.text == text && !decode(sample, check)) {
      std::printf("decoding failed\n");
      std::exit(1);
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  kovra::bench::Tree tree = kovra::bench::python_like_tree();
  std::vector<Sample> samples;
  double megabytes[2] = {0, 0}, stored[2] = {0, 0};
  for (std::size_t i = 0; i < tree.paths.size(); ++i) {
    Sample sample{std::move(tree.contents[i]), {}, tree.paths[i].ends_with(".py")};
    sample.stream = deflate_raw(sample.content);
    if (sample.stream.size() >= sample.content.size()) continue;  // kovra-pack would store it as it is
    megabytes[sample.text] += static_cast<double>(sample.content.size()) / 1e6;
    stored[sample.text] += static_cast<double>(sample.stream.size()) / 1e6;
    samples.push_back(std::move(sample));
  }
  std::printf("files %zu\ntext_mb %.1f (compressed %.1f)\nbinary_mb %.1f (compressed %.1f)\n", samples.size(),
              megabytes[1], stored[1], megabytes[0], stored[0]);
  // Both checked once against the content, outside the timed rounds.
  for (bool text : {true, false}) {
    seconds_for(ours, samples, text, true);
    seconds_for(zlibs, samples, text, true);
  }
  std::vector<double> times[2][2];  // [ours or zlib][binary or text]
  for (int round = 0; round < rounds; ++round) {
    for (bool text : {true, false}) {
      times[0][text].push_back(seconds_for(ours, samples, text, false));
      times[1][text].push_back(seconds_for(zlibs, samples, text, false));
    }
  }
  for (bool text : {true, false}) {
    double mine = median(times[0][text]), theirs = median(times[1][text]);
    std::printf("%s ours_mb_per_s %.0f zlib_mb_per_s %.0f ours_to_zlib_time %.2f\n", text ? "text" : "binary",
                megabytes[text] / mine, megabytes[text] / theirs, mine / theirs);
  }
  double mine = median(times[0][0]) + median(times[0][1]), theirs = median(times[1][0]) + median(times[1][1]);
  std::printf("all ours_seconds %.3f zlib_seconds %.3f ours_to_zlib_time %.2f\n", mine, theirs, mine / theirs);
  return 0;
}
