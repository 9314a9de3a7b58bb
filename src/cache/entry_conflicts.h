// Which entries may be written at the same time. Two entry paths that Windows may take for one
// file ("Lib/a.py", "lib\A.PY", "lib/./a.py.") must be written in package order, and so must a
// file and a later entry that needs a folder of that name: the outcome, failure included, is
// then the one of writing every entry after the other.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kovra {

class EntryConflicts {
 public:
  // True when the path may name the file of an entry still in flight, or a folder on its way
  // (lib/x.py while the file lib is in flight): the caller waits for every entry in flight,
  // then calls clear().
  bool conflicts(std::string_view path) const;
  // A piece with "~" may be the 8.3 short name of any other entry's file or folder, so such an
  // entry is written with nothing else in flight, and nothing else starts before it is done.
  static bool must_be_alone(std::string_view path);
  void add(std::string_view path);
  void clear() { in_flight_.clear(); }

 private:
  std::vector<std::uint64_t> in_flight_;  // the folded keys of the files in flight
};

}  // namespace kovra
