// Raw DEFLATE (RFC 1951), decoded here rather than by a library: the launchers need inflate
// only, and this decoder is a fraction of zlib's size and faster than it (bench/inflate_bench).
// It refuses what zlib refuses and accepts what zlib accepts, which a differential fuzzer holds
// it to.
#include "cache/inflate.h"

#include "cache/huffman_table.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kovra {
namespace {

using namespace huffman;

constexpr std::size_t kSmallestReservation = 4096;
constexpr std::size_t kSmallestGrowth = 64 * 1024;
// A hint above this is not trusted for the first reservation: content_size comes from the
// package unchecked, and a wild value must not turn into a failed allocation.
constexpr std::uint64_t kLargestTrustedHint = std::uint64_t{1} << 30;

IoError not_inflated() { return IoError::with_message(ErrorKind::InvalidData, texts::kNotInflated); }
IoError out_of_memory() { return IoError::from_kind(ErrorKind::OutOfMemory); }

std::uint64_t load_le64(const std::uint8_t* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  if constexpr (std::endian::native == std::endian::big) {
    std::uint64_t swapped = 0;
    for (int i = 0; i < 8; ++i) swapped |= ((word >> (8 * i)) & 0xFF) << (56 - 8 * i);
    word = swapped;
  }
  return word;
}

// The bit buffer: the stream's next bits, least significant first, and where its bytes come
// from. A plain value, so that the decoding loop keeps it in registers (its output stores, of
// bytes, could otherwise alias it).
struct Bits {
  std::uint64_t bits = 0;
  unsigned count = 0;
  const std::uint8_t* at = nullptr;
  const std::uint8_t* end = nullptr;

  // At least 56 bits, from whole bytes of the piece at hand; false near the piece's end.
  bool refill_fast() {
    if (end - at < 8) return false;
    // The bits loaded past the count are the stream's next ones: loading them again is harmless.
    bits |= load_le64(at) << count;
    at += (63 - count) >> 3;
    count |= 56;
    return true;
  }
  std::uint64_t peek() const { return bits; }
  void drop(unsigned n) {
    bits >>= n;
    count -= n;
  }
  std::uint32_t take(unsigned n) {
    auto value = static_cast<std::uint32_t>(bits & ((std::uint64_t{1} << n) - 1));
    drop(n);
    return value;
  }
};

// The stream's bits, at least 56 of them after each refill, taken from the pieces one by one.
// Past the end of the input it counts zero bytes instead: a decoder that consumed any of them
// read past the end, which is checked once per symbol rather than on every bit.
class BitInput {
 public:
  explicit BitInput(EntryData& source) : source_(source) {}

  // False once bits beyond the input were consumed.
  bool refill() { return state.refill_fast() || refill_slowly(); }
  std::uint64_t peek() const { return state.peek(); }
  void drop(unsigned n) { state.drop(n); }
  std::uint32_t take(unsigned n) { return state.take(n); }
  bool overran() const { return phantom_bytes_ * 8 > state.count; }
  void align_to_byte() { drop(state.count & 7); }

  // Whole bytes straight from the input, after the bit buffer is empty (a stored block's body).
  // False when the input ends first.
  bool take_bytes(std::uint8_t* to, std::size_t count) {
    while (count > 0 && state.count >= 8) {
      *to++ = static_cast<std::uint8_t>(take(8));
      if (overran()) return false;
      --count;
    }
    if (count == 0) return true;
    if (phantom_bytes_ > 0) return false;
    // The bit buffer, now empty, may hold bits past its count loaded ahead: the bytes at at.
    state.bits = 0;
    while (count > 0) {
      if (state.at == state.end && !next_piece()) return false;
      std::size_t chunk = std::min(count, static_cast<std::size_t>(state.end - state.at));
      std::memcpy(to, state.at, chunk);
      to += chunk;
      state.at += chunk;
      count -= chunk;
    }
    return true;
  }

  const IoError* read_error() const { return read_failed_ ? &read_error_ : nullptr; }

  Bits state;

 private:
  bool next_piece() {
    if (ended_) return false;
    auto piece = source_.next_piece();
    if (!piece) {
      read_error_ = piece.error();
      read_failed_ = true;
    }
    if (!piece || piece->empty()) {
      ended_ = true;
      return false;
    }
    state.at = piece->data();
    state.end = state.at + piece->size();
    return true;
  }

  bool refill_slowly() {
    if (overran()) return false;
    while (state.count <= 55) {
      if (state.at == state.end && !next_piece()) {
        ++phantom_bytes_;
      } else {
        state.bits |= std::uint64_t{*state.at++} << state.count;
      }
      state.count += 8;
    }
    return true;
  }

  EntryData& source_;
  std::size_t phantom_bytes_ = 0;
  bool ended_ = false;
  bool read_failed_ = false;
  IoError read_error_ = IoError::from_kind(ErrorKind::Other);
};

struct Codes {
  std::uint32_t literals[kLiteralTableSize];
  std::uint32_t distances[kDistanceTableSize];
};

bool fixed_codes(Codes& codes) {
  std::uint8_t lengths[288 + 32];
  std::fill(lengths, lengths + 144, 8);
  std::fill(lengths + 144, lengths + 256, 9);
  std::fill(lengths + 256, lengths + 280, 7);
  std::fill(lengths + 280, lengths + 288, 8);
  std::fill(lengths + 288, lengths + 320, 5);
  return build_table(lengths, 288, Alphabet::kLiterals, kLiteralRootBits, codes.literals, kLiteralTableSize) &&
         build_table(lengths + 288, 32, Alphabet::kDistances, kDistanceRootBits, codes.distances, kDistanceTableSize);
}

// A dynamic block's header: the code length code, then the two codes' lengths through it.
bool dynamic_codes(BitInput& in, Codes& codes) {
  static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  if (!in.refill()) return false;
  unsigned literal_count = in.take(5) + 257;
  unsigned distance_count = in.take(5) + 1;
  unsigned length_code_count = in.take(4) + 4;
  if (literal_count > 286 || distance_count > 30) return false;
  std::uint8_t code_lengths[19] = {};
  for (unsigned i = 0; i < length_code_count; ++i) {
    if (!in.refill()) return false;
    code_lengths[kOrder[i]] = static_cast<std::uint8_t>(in.take(3));
  }
  std::uint32_t length_table[kCodeLengthTableSize];
  if (!build_table(code_lengths, 19, Alphabet::kCodeLengths, kCodeLengthRootBits, length_table,
                   kCodeLengthTableSize)) {
    return false;
  }
  std::uint8_t lengths[286 + 30];
  unsigned total = literal_count + distance_count;
  for (unsigned i = 0; i < total;) {
    if (!in.refill()) return false;
    std::uint32_t e = length_table[in.peek() & ((1u << kCodeLengthRootBits) - 1)];
    if (kind_of(e) == kInvalid) return false;
    in.drop(code_bits(e));
    unsigned symbol = value_of(e);
    if (symbol < 16) {
      lengths[i++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint8_t repeated = 0;
    unsigned times;
    if (symbol == 16) {
      if (i == 0) return false;
      repeated = lengths[i - 1];
      times = 3 + in.take(2);
    } else if (symbol == 17) {
      times = 3 + in.take(3);
    } else {
      times = 11 + in.take(7);
    }
    if (times > total - i) return false;
    std::fill(lengths + i, lengths + i + times, repeated);
    i += times;
  }
  if (lengths[256] == 0) return false;  // a block without its end
  return build_table(lengths, literal_count, Alphabet::kLiterals, kLiteralRootBits, codes.literals,
                     kLiteralTableSize) &&
         build_table(lengths + literal_count, distance_count, Alphabet::kDistances, kDistanceRootBits,
                     codes.distances, kDistanceTableSize);
}

// The output: written in place into the buffer's spare room, which grows by doubling up to the cap.
class Output {
 public:
  Output(ByteBuffer& buffer, std::size_t cap) : buffer_(buffer), cap_(cap) { reload(); }
  ~Output() { buffer_.commit(size - buffer_.size()); }

  // Room for count more bytes; false when it cannot be had.
  bool make_room(std::size_t count) {
    while (capacity - size < count) {
      if (!grow()) return false;
    }
    return true;
  }
  // The buffer as the decoder writes it; committed when the decoding ends.
  std::uint8_t* base;
  std::size_t size;
  std::size_t capacity;

 private:
  bool grow() {
    buffer_.commit(size - buffer_.size());
    std::size_t have = buffer_.capacity();
    if (have >= cap_) return false;
    std::size_t wanted = have > cap_ / 2 ? cap_ : std::min(cap_, std::max(have * 2, kSmallestGrowth));
    bool grown = buffer_.try_reserve(wanted);
    reload();
    return grown;
  }
  void reload() {
    base = buffer_.data();
    size = buffer_.size();
    capacity = buffer_.capacity();
  }

  ByteBuffer& buffer_;
  std::size_t cap_;
};

// Copies a match: eight bytes at a time where it is at least that far back and the room
// allows overshooting, else byte by byte (which also repeats a short pattern correctly).
inline void copy_match(std::uint8_t* to, std::size_t distance, std::size_t length, std::size_t room) {
  const std::uint8_t* from = to - distance;
  if (distance >= 8 && room >= length + 8) {
    std::uint8_t* end = to + length;
    do {
      std::memcpy(to, from, 8);
      to += 8;
      from += 8;
    } while (to < end);
  } else if (distance == 1) {
    std::memset(to, *from, length);
  } else {
    for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
  }
}

enum class Status { kDone, kBadData, kNoRoom };

// The loop works on copies of the bit buffer and of the output's place, handed back to their
// owners around the calls that need them (a refill near a piece's end, growth) and at its end.
Status huffman_block(BitInput& in, const Codes& codes, Output& out) {
  Bits b = in.state;
  std::uint8_t* base = out.base;
  std::size_t size = out.size;
  std::size_t capacity = out.capacity;
  auto refill = [&] {
    if (b.refill_fast()) return true;
    in.state = b;
    bool refilled = in.refill();
    b = in.state;
    return refilled;
  };
  auto make_room = [&](std::size_t count) {
    out.size = size;
    bool made = out.make_room(count);
    base = out.base;
    capacity = out.capacity;
    return made;
  };
  auto finish = [&](Status status) {
    in.state = b;
    out.size = size;
    return status;
  };
  for (;;) {
    if (!refill()) return finish(Status::kBadData);
    std::uint32_t e = look_up(codes.literals, kLiteralRootBits, b.peek());
    // Up to three literals from one refill: each code takes at most 15 of its 56 bits.
    for (int literals = 0; kind_of(e) == kLiteral; ++literals) {
      b.drop(code_bits(e));
      if (size == capacity && !make_room(1)) return finish(Status::kNoRoom);
      base[size++] = static_cast<std::uint8_t>(value_of(e));
      if (literals == 2) break;
      e = look_up(codes.literals, kLiteralRootBits, b.peek());
    }
    std::uint32_t kind = kind_of(e);
    if (kind == kLiteral) continue;
    if (kind == kEndOfBlock) {
      b.drop(code_bits(e));
      return finish(Status::kDone);
    }
    if (kind != kBase) return finish(Status::kBadData);
    // A length's code and extra bits take at most 20 of the 26 left after two literals.
    std::uint64_t bits = b.peek();
    unsigned used = code_bits(e);
    unsigned extra = extra_bits(e);
    std::size_t length = value_of(e) + ((bits >> used) & ((1u << extra) - 1));
    b.drop(used + extra);
    if (b.count < kMaxCodeBits + 13 && !refill()) return finish(Status::kBadData);
    bits = b.peek();
    e = look_up(codes.distances, kDistanceRootBits, bits);
    if (kind_of(e) != kBase) return finish(Status::kBadData);
    used = code_bits(e);
    extra = extra_bits(e);
    std::size_t distance = value_of(e) + ((bits >> used) & ((1u << extra) - 1));
    b.drop(used + extra);
    if (distance > size) return finish(Status::kBadData);  // before the output's start
    if (capacity - size < length && !make_room(length)) return finish(Status::kNoRoom);
    copy_match(base + size, distance, length, capacity - size);
    size += length;
  }
}

Status stored_block(BitInput& in, Output& out) {
  in.align_to_byte();
  if (!in.refill()) return Status::kBadData;
  std::uint32_t length = in.take(16);
  std::uint32_t complement = in.take(16);
  if (length != (~complement & 0xFFFF)) return Status::kBadData;
  while (length > 0) {
    // As the output allows: the bytes a full buffer takes are bytes zlib would have taken too.
    if (out.size == out.capacity && !out.make_room(1)) return Status::kNoRoom;
    std::size_t chunk = std::min<std::size_t>(length, out.capacity - out.size);
    if (!in.take_bytes(out.base + out.size, chunk)) return Status::kBadData;
    out.size += chunk;
    length -= static_cast<std::uint32_t>(chunk);
  }
  return Status::kDone;
}

Status inflate_blocks(BitInput& in, Output& out) {
  Codes codes;
  bool fixed_ready = false;
  for (;;) {
    if (!in.refill()) return Status::kBadData;
    unsigned header = in.take(3);
    Status status;
    switch (header >> 1) {
      case 0:
        status = stored_block(in, out);
        break;
      case 1:
        if (!fixed_ready && !fixed_codes(codes)) return Status::kBadData;
        fixed_ready = true;
        status = huffman_block(in, codes, out);
        break;
      case 2:
        fixed_ready = false;
        if (!dynamic_codes(in, codes)) return Status::kBadData;
        status = huffman_block(in, codes, out);
        break;
      default:
        return Status::kBadData;
    }
    if (status != Status::kDone) return status;
    if (in.overran()) return Status::kBadData;
    if (header & 1) return Status::kDone;
  }
}

}  // namespace

Result<ByteBuffer> inflate_raw(std::span<const std::uint8_t> data, std::uint64_t size_hint, std::size_t output_cap) {
  MemoryPayload bytes(data);
  // One piece: the whole stream is already in memory.
  EntryData pieces(bytes, 0, data.size(), data.size());
  return inflate_raw(pieces, size_hint, output_cap);
}

Result<ByteBuffer> inflate_raw(EntryData& data, std::uint64_t size_hint, std::size_t output_cap) {
  ByteBuffer out;
  // One byte more than the hint lets the stream end be seen without growing a full buffer.
  std::uint64_t first = std::clamp<std::uint64_t>(size_hint + 1, kSmallestReservation, kLargestTrustedHint);
  // Not an error when it fails: growth below asks again in smaller steps.
  if (!out.try_reserve(static_cast<std::size_t>(std::min<std::uint64_t>(first, output_cap)))) {
    if (!out.try_reserve(std::min(kSmallestReservation, output_cap))) return fail(out_of_memory());
  }
  BitInput in(data);
  Status status;
  {
    Output output(out, output_cap);
    status = inflate_blocks(in, output);
  }
  // A piece that could not be read explains whatever went wrong after it.
  if (status != Status::kDone && in.read_error() != nullptr) return fail(*in.read_error());
  if (status == Status::kNoRoom) return fail(out_of_memory());
  if (status == Status::kBadData) return fail(not_inflated());
  return out;
}

Result<EntryBytes> decode_entry_data(std::span<const std::uint8_t> data, std::uint64_t content_size,
                                     std::uint64_t stored_size, std::size_t output_cap) {
  EntryBytes result;
  if (content_size == stored_size) {
    result.bytes = data;
    return result;
  }
  auto inflated = inflate_raw(data, content_size, output_cap);
  if (!inflated) return fail(inflated.error());
  result.owned = std::move(*inflated);
  result.bytes = result.owned.bytes();
  return result;
}

}  // namespace kovra
