// The fault library's runs and the check of the save's promise after each.
#include "tests/fault/fault_run.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/config.h"
#include "platform/temp_name.h"
#include "tests/bmp_fixture.h"
#include "tests/run_tool.h"

// The ways a save can put the new file at its name, each forced by refusals that fail the calls
// tried before it. The last column is the call, with its count in the log's terms, that brings the
// new file to the name.
std::vector<Way> ways_of_this_build() {
  const std::vector<Way> all = {
      {"exchange", true, "", true, "renameat2 1"},
      {"rename over", true, "renameat2:error=EINVAL", false, "renameat 1"},
      // The rename over refused, as fusefat does: the old file's move aside
      // is the second rename, the new file's the third.
      {"move aside", true,
       "renameat2:error=EINVAL renameat:when=1:error=EEXIST", false,
       "renameat 3"},
      {"rename that cannot replace", false, "", true, "renameat2 1"},
      {"link", false, "renameat2:error=EINVAL", false, "linkat 1"},
      {"checked rename", false, "renameat2:error=EINVAL linkat:error=EPERM",
       false, "renameat 1"},
  };
  std::vector<Way> ways;
  for (const Way& way : all) {
    // Two of the six rows need renameat2; where the build lacks it, the other four remain and rest
    // on renameat and linkat.
    if (!way.needs_renameat2 || RECOLOR_HAVE_RENAMEAT2) ways.push_back(way);
  }
  return ways;
}

namespace {

std::vector<std::string> library_prefix(const std::string& faults,
                                        const std::string& log,
                                        const std::string& pause) {
  std::vector<std::string> prefix = {
      "env", std::string("LD_PRELOAD=") + RECOLOR_FAULT_LIBRARY,
      "RECOLOR_FAULTS=" + faults};
  // A variable set to an empty string still counts as set for the library, which would then try to
  // open a log with no name. Left out, it means no log, and without a pause file a pause fault
  // returns at once.
  if (!log.empty()) prefix.push_back("RECOLOR_FAULT_LOG=" + log);
  if (!pause.empty()) prefix.push_back("RECOLOR_FAULT_PAUSE=" + pause);
  return prefix;
}

}  // namespace

// Gives the reason why faults cannot be used here, or an empty string when they can. It runs the
// tool once with an empty fault list and a log.
std::string faults_unavailable() {
  TempDir dir;
  RunOptions options;
  options.prefix = library_prefix("", dir / "log", "");
  const RunResult result = run_recolor({"--version"}, options);
  if (result.exit_status != 0) return "the tool does not start: " + result.err;
  // A preload that does not take effect fails nothing by itself: the tool would run as usual and
  // every fault would silently do nothing. The log, made as the library loads, is the proof.
  if (!file_exists(dir / "log")) {
    return "the tool does not load the fault library (linked statically?)";
  }
  return "";
}

// The calls in the order they returned. The log line is written after the call, so a call before
// which the process was killed has no entry.
std::vector<Call> calls_in_log(const std::string& log) {
  std::vector<Call> calls;
  std::istringstream in(read_text(log));
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    Call call;
    long result = 0;
    // The fourth word, the error's name, is not read: "renameat2 1 -1 EINVAL" gives renameat2, 1
    // and failed. A line that lacks one of the first three words is passed over.
    if (words >> call.name >> call.n >> result) {
      call.failed = result < 0;
      calls.push_back(call);
    }
  }
  return calls;
}

// An in-place save writes to its own input, so this must stay the same path that set_up and
// run_with_faults use for the input.
std::string SaveRun::output() const {
  return dir + (way.in_place ? "/image.bmp" : "/out.bmp");
}

// Writes the input only. For a save that is not in place nothing is put at out.bmp, which is why
// the checks below take "nothing" as that name's state before the save. Files of an earlier run in
// the folder are not removed.
void set_up(const SaveRun& run) {
  write_file(run.dir + (run.way.in_place ? "/image.bmp" : "/in.bmp"),
             run.original);
}

// Does not set neighbours. A test in which another program acts has to fill it in, or the checks
// treat that program's file as something else.
SaveRun save_in(const TempDir& dir, const Way& way) {
  const Images images;
  SaveRun run;
  run.dir = dir.path();
  run.way = way;
  run.original = images.original;
  run.painted = images.painted;
  set_up(run);
  return run;
}

// Compares whole names as the log spells them, so open is not counted even where it creates a
// file.
bool moves_a_name(const std::string& call) {
  for (const char* name : {"rename", "renameat", "renameat2", "link", "linkat",
                           "unlink", "unlinkat"}) {
    if (call == name) return true;
  }
  return false;
}

std::vector<std::string> leftovers(const std::string& dir) {
  std::vector<std::string> left;
  for (const std::string& name : list_folder(dir)) {
    // rfind with position 0 can match only at the start, so this asks whether the name begins with
    // the prefix.
    if (name.rfind(kTempNamePrefix, 0) == 0) left.push_back(name);
  }
  return left;
}

// The way's refusals come first because the library lets the first fault that fails or skips a
// call decide it: a later renameat2:after=EIO does not undo renameat2:error=EINVAL. A pause or
// signal on the same call still happens, and refused calls still count towards when=.
RunResult run_with_faults(const SaveRun& run, const std::string& faults,
                          const std::string& log, const std::string& pause) {
  RunOptions options;
  options.prefix =
      library_prefix(std::string(run.way.refusals) + " " + faults, log, pause);
  const std::string input =
      run.dir + (run.way.in_place ? "/image.bmp" : "/in.bmp");
  return run_recolor(recolor_args(input, run.output()), options);
}

namespace {

// What a name holds, in the words of the save's line.
enum class Holds {
  nothing,
  old_file,
  new_file,
  neighbours,
  part_of_new,
  other
};

const char* words_for(Holds holds) {
  switch (holds) {
    case Holds::nothing:
      return "nothing";
    case Holds::old_file:
      return "the old file";
    case Holds::new_file:
      return "the new file";
    case Holds::neighbours:
      return "the neighbour's file";
    case Holds::part_of_new:
      return "part of the new file";
    default:
      return "something else";
  }
}

// Tells files apart by their bytes alone, so the original, the painted image and the neighbour's
// file must all differ for the answer to mean anything.
Holds what_holds(const SaveRun& run, const std::string& path) {
  if (!file_exists(path)) return Holds::nothing;
  const Bytes bytes = read_file(path);
  if (bytes == run.painted) return Holds::new_file;
  if (bytes == run.original) return Holds::old_file;
  if (!run.neighbours.empty() && bytes == run.neighbours) {
    return Holds::neighbours;
  }
  // The size test keeps std::equal from reading past the end of painted. An empty file passes both
  // tests and counts as part of the new file, as a temporary file does before its first write.
  if (bytes.size() < run.painted.size() &&
      std::equal(bytes.begin(), bytes.end(), run.painted.begin())) {
    return Holds::part_of_new;
  }
  return Holds::other;
}

// Who a clause of the line speaks of: the subject of "... is in place",
// "... is left as X", "... is lost".
// A file that may be the save's own: one that a creation which reported a
// failure may have made, which the save cannot tell from its own.
enum class Who { new_file, old_file, others, maybe_own, unknown, unread };

// Reads the subject from the clause's opening words; `before` is the subject of the clause ahead
// of it.
Who subject_of(const std::string& clause, Who before) {
  if (clause.find("cannot be looked at") != std::string::npos) {
    return Who::unknown;
  }
  // A clause that goes on about the same file names no subject of its own, so it takes the
  // previous one.
  if (clause.rfind("and also", 0) == 0) return before;
  for (const char* words : {"the new file", "the new one"}) {
    if (clause.rfind(words, 0) == 0) return Who::new_file;
  }
  for (const char* words : {"the old file", "the old one"}) {
    if (clause.rfind(words, 0) == 0) return Who::old_file;
  }
  if (clause.rfind("another program's file", 0) == 0) return Who::others;
  if (clause.rfind("a file that may be the save's own", 0) == 0) {
    return Who::maybe_own;
  }
  // Wording not known here makes check_line report the clause, so a changed message fails the test
  // instead of going unchecked.
  return Who::unread;
}

bool holds_what_is_said(const SaveRun& run, Who who, Holds holds) {
  switch (who) {
    case Who::new_file:
      // The temporary file, whose bytes may not all be written.
      return holds == Holds::new_file || holds == Holds::part_of_new;
    case Who::old_file:
      return holds == Holds::old_file;
    case Who::others:
      return !run.neighbours.empty() && holds == Holds::neighbours;
    default:
      return holds != Holds::nothing;  // whoever's, or it cannot be looked at
  }
}

// Checks the line of a status 1 that says what is left where.
std::string check_line(const SaveRun& run, const std::string& what_is_left,
                       Holds at_name) {
  std::vector<std::string> clauses;
  // Cuts the line at each ", " or "; ", whichever comes first; npos is the largest size_t, so min
  // picks the one that was found. Both separators are two characters long, hence end + 2. An empty
  // text, or one that ends in a separator, yields an empty clause, which is then reported as
  // unreadable.
  for (size_t start = 0; start <= what_is_left.size();) {
    size_t end = std::min(what_is_left.find(", ", start),
                          what_is_left.find("; ", start));
    if (end == std::string::npos) end = what_is_left.size();
    clauses.push_back(what_is_left.substr(start, end - start));
    start = end + 2;
  }
  // The names in the folder that the line accounts for; compared with the real leftovers once all
  // clauses are read.
  std::map<std::string, Who> named;
  bool name_said = false;
  bool old_aside = false;
  bool new_lost = false;
  Who who = Who::unread;
  for (const std::string& clause : clauses) {
    // A look that failed: the line says so, and nothing of what is there.
    const size_t unseen = clause.find(" cannot be looked at");
    if (unseen != std::string::npos &&
        clause.rfind("the output's name", 0) == 0) {
      name_said = true;
      // Leaves `who` as it was, so a following "and also" clause still refers to the last subject
      // read.
      continue;
    }
    if (unseen != std::string::npos && clause.rfind(kTempNamePrefix, 0) == 0) {
      named[clause.substr(0, unseen)] = Who::unknown;
      continue;
    }
    who = subject_of(clause, who);
    if (who == Who::unknown) {
      // "what is at NAME cannot be looked at": named, nothing said of it.
      const size_t at = clause.find("what is at ");
      const size_t end = clause.find(" cannot be looked at");
      if (at != 0 || end == std::string::npos) {
        return "a clause this check cannot read: " + clause;
      }
      // "what is at " is 11 characters: in "what is at the name cannot be looked at" the second
      // phrase begins at 19, and substr(11, 8) is "the name".
      const std::string name = clause.substr(11, end - 11);
      if (name == "the name") {
        name_said = true;
      } else {
        named[name] = who;
      }
      continue;
    }
    const size_t left = clause.find("left as ");
    if (who == Who::unread) return "a clause this check cannot read: " + clause;
    // Without a neighbour in the run, a file blamed on another program can only be the save's own
    // or the user's.
    if (who == Who::others && run.neighbours.empty()) {
      return "says another program's file, and no other program acts";
    }
    if (left != std::string::npos) {
      // "left as " is 8 characters, and the name runs to the end of the clause.
      const std::string name = clause.substr(left + 8);
      const Holds holds = what_holds(run, run.dir + "/" + name);
      if (!holds_what_is_said(run, who, holds)) {
        return "says " + clause + ", and " + name + " holds " +
               words_for(holds);
      }
      named[name] = who;
      if (who == Who::old_file) old_aside = true;
    } else if (clause.find("in place") != std::string::npos ||
               clause.find("at the name") != std::string::npos) {
      if (!holds_what_is_said(run, who, at_name)) {
        return "says " + clause + ", and the name holds " + words_for(at_name);
      }
      name_said = true;
    } else if (clause.find("lost") != std::string::npos) {
      new_lost = true;
    } else {
      return "a clause this check cannot read: " + clause;
    }
  }
  // The opposite direction: the clauses were checked against the folder, now each leftover in the
  // folder must have been named by a clause.
  for (const std::string& name : leftovers(run.dir)) {
    if (named.count(name) == 0) return name + " is left and not named";
  }
  // Only a complete copy of the new file contradicts "lost"; a part of it does not.
  if (new_lost) {
    if (at_name == Holds::new_file) return "says lost, and it is in place";
    for (const auto& left : named) {
      if (what_holds(run, run.dir + "/" + left.first) == Holds::new_file) {
        return "says lost, and it is left as " + left.first;
      }
    }
  }
  if (name_said) return "";
  // Nothing said of the name: it is as it was, or empty where the old file
  // is said to be elsewhere.
  const Holds before = run.way.in_place ? Holds::old_file : Holds::nothing;
  // With the old file moved aside and the new one never brought in, an in-place save leaves the
  // name empty. That passes only if a clause said where the old file is.
  if (at_name == before || (at_name == Holds::nothing && old_aside)) return "";
  return std::string("the name holds ") + words_for(at_name) +
         ", which the line does not say";
}

}  // namespace

// Returns an empty string when the save kept its promise, else a sentence that says what is wrong.
// The signal is looked at first, since a killed process has no exit status to judge.
std::string broken_promise(const SaveRun& run, const RunResult& result) {
  const Holds at_name = what_holds(run, run.output());
  const std::vector<std::string> left = leftovers(run.dir);
  const std::string left_said = left.empty() ? "" : " and left " + left.front();
  const std::string prefix = "Error writing file: ";
  if (result.signal != 0) {
    // A kill: the old file or the new one whole at the name (or the old one
    // aside), the leftovers the old file or the new one's start.
    bool old_aside = false;
    for (const std::string& name : left) {
      const Holds holds = what_holds(run, run.dir + "/" + name);
      if (holds == Holds::old_file) old_aside = true;
      if (holds != Holds::old_file && holds != Holds::new_file &&
          holds != Holds::part_of_new && holds != Holds::neighbours) {
        return "killed, and " + name + " holds " + words_for(holds);
      }
    }
    const Holds before = run.way.in_place ? Holds::old_file : Holds::nothing;
    // A part of the new file at the name is never accepted, whatever the moment of the kill. An
    // empty name passes for a save to a new file, or where the old file was found whole among the
    // leftovers.
    if (at_name == before || at_name == Holds::new_file ||
        (at_name == Holds::nothing && old_aside)) {
      return "";
    }
    return std::string("killed, and the name holds ") + words_for(at_name);
  }
  // Success asks for three things: the whole new file at the name, no message and no leftovers.
  if (result.exit_status == 0) {
    if (at_name != Holds::new_file) {
      return std::string("status 0, and the name holds ") + words_for(at_name);
    }
    if (!result.err.empty()) return "status 0 with a message: " + result.err;
    return left.empty() ? "" : "status 0" + left_said;
  }
  // Also catches the library's own status 125, so a fault string with a mistake in it is not taken
  // for a failed save.
  if (result.exit_status != 1) {
    return "status " + std::to_string(result.exit_status) + ": " + result.err;
  }
  const std::string& err = result.err;
  if (err.empty() || err.back() != '\n' ||
      std::count(err.begin(), err.end(), '\n') != 1) {
    return "status 1 without one line: " + err;
  }
  const std::string line = err.substr(0, err.size() - 1);
  // Only a write error says what is left where.
  const size_t said =
      line.rfind(prefix, 0) == 0 ? line.find("; ") : std::string::npos;
  // A line with no account of files claims that nothing changed: the name must be as before the
  // run and no temporary file may remain.
  if (said == std::string::npos) {
    const Holds before = run.way.in_place ? Holds::old_file : Holds::nothing;
    if (at_name != before) {
      return std::string("status 1, and the name holds ") + words_for(at_name) +
             ": " + line;
    }
    return left.empty() ? "" : "status 1" + left_said + ": " + line;
  }
  // Skips the "; " and hands on only the clauses; the whole line is added to a complaint so that
  // the failure can be read by itself.
  const std::string broken = check_line(run, line.substr(said + 2), at_name);
  return broken.empty() ? "" : broken + ": " + line;
}
