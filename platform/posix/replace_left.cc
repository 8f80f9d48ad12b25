// The line that says what is left where, made from what the names hold
// when the save ends in neither state, never from what the save meant to
// do: the output's name, the temporary name and the name aside are each
// looked at, and every name of the save's that holds something is named.
// A file is called another program's only when a look has shown a device
// or inode that is neither the new file's nor the old one's; a look that
// fails says so.
#include <cstddef>

#include "platform/posix/replace.h"

namespace posix {
namespace {

// The line as it grows: its parts, joined by ", ".
struct Line {
  char* text;
  size_t size;
  size_t used = 0;
  bool new_told = false;  // "the new file" said, so the old is "the old one"
  void add(const char* part, const char* name = "") {
    if (used > 0) append(", ");
    append(part);
    append(name);
  }
  void append(const char* piece) {
    for (; *piece != '\0' && used + 1 < size; ++piece) text[used++] = *piece;
    text[used] = '\0';
  }
};

// What the three names hold, looked at once.
struct Seen {
  Holds at_name;
  Holds at_temp;
  Holds at_aside;  // nothing when no file was moved aside
  bool any_unknown() const {
    return at_name == Holds::unknown || at_temp == Holds::unknown ||
           at_aside == Holds::unknown;
  }
  bool anywhere(Holds file) const {
    return at_name == file || at_temp == file || at_aside == file;
  }
};

// What a leftover name holds, in words.
void tell_leftover(Line& line, Holds holds, const char* name, bool in_place) {
  switch (holds) {
    case Holds::made:
      line.add(in_place ? "and also left as " : "the new file is left as ",
               name);
      line.new_told = true;
      break;
    case Holds::replaced:
      line.add(line.new_told ? "the old one is left as "
                             : "the old file is left as ",
               name);
      break;
    case Holds::other:
      line.add("another program's file is left as ", name);
      break;
    case Holds::unknown: {
      // Named, with no word of what it holds: the look could not tell.
      line.add("what is at ", name);
      line.append(" cannot be looked at");
      break;
    }
    case Holds::nothing:
      break;
  }
}

}  // namespace

void describe_left(Placing& p) {
  Seen seen;
  seen.at_name = what_holds(p, p.name);
  seen.at_temp = what_holds(p, p.temp);
  seen.at_aside = p.aside[0] != '\0' ? what_holds(p, p.aside) : Holds::nothing;
  const Holds as_it_was = p.replaces ? Holds::replaced : Holds::nothing;
  const bool name_as_it_was = seen.at_name == as_it_was;
  // A file the save moved and did not remove is lost when no name holds
  // it; that counts only where the output is not as it was.
  const bool sure = !seen.any_unknown() && !name_as_it_was;
  const bool new_lost =
      sure && p.made_moved && !p.made_removed && !seen.anywhere(Holds::made);
  const bool old_lost = sure && p.replaces && p.old_moved && !p.old_removed &&
                        seen.at_name != Holds::made &&
                        !seen.anywhere(Holds::replaced);
  Line line{p.left, sizeof p.left};
  p.left[0] = '\0';
  if (seen.at_name == Holds::made) {
    line.add("the new file is in place");
    line.new_told = true;
  } else if (seen.at_name == Holds::unknown) {
    line.add("what is at the name cannot be looked at");
  } else if (seen.at_name == Holds::other && new_lost) {
    // The name holds another program's file where the save moved its own.
    line.add("another program's file is at the name");
  }
  if (new_lost && old_lost) {
    line.add("the new file and the old one are lost");
  } else if (new_lost) {
    line.add("the new file is lost");
    line.new_told = true;
  } else if (old_lost) {
    line.add("the old file is lost");
  }
  const bool in_place = seen.at_name == Holds::made;
  // The new file's leftover first, then the old one's, then the rest.
  for (const Holds file :
       {Holds::made, Holds::replaced, Holds::other, Holds::unknown}) {
    if (seen.at_temp == file) tell_leftover(line, file, p.temp, in_place);
    if (seen.at_aside == file) tell_leftover(line, file, p.aside, in_place);
  }
}

}  // namespace posix
