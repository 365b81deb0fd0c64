// Whether a run of the road did what it was asked, and why not in plain words
// with what to do: from how its processes ended (a part of the road that went
// before the road ended it, a framework killed or that recorded nothing) and
// from what this run's processes said and logged: the channel host's account
// and errors (logs/tarvex.log) and the framework's (logs/vlx-framework.log,
// where the plug-in and the muxer log). This is the one place that decides
// the run's outcome: vlx-live fails exactly when RoadFailures names a cause.
#pragma once

#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vlxlive {

// The host's account of a channel: "<received> frame reports received, <given
// up> given up, <idle> idle, <dropped> dropped, <dispatched> dispatched".
// Every report received is one of the other four; given up and dropped ones
// are lost frames.
struct ChannelAccountCounts {
  unsigned long long received = 0, givenUp = 0, idle = 0, dropped = 0, dispatched = 0;
  bool whole = false;  // all five were read (a host that logs only the first two: false)
  unsigned long long Lost() const { return givenUp + dropped; }
  bool AddsUp() const { return !whole || givenUp + idle + dropped + dispatched == received; }
};

// False when the line does not even give the reports received and given up.
inline bool ReadAccountCounts(const std::string& account, ChannelAccountCounts* counts) {
  *counts = ChannelAccountCounts{};
  const int read = std::sscanf(account.c_str(), "%llu frame reports received, %llu given up, %llu idle, %llu dropped, "
                               "%llu dispatched", &counts->received, &counts->givenUp, &counts->idle,
                               &counts->dropped, &counts->dispatched);
  counts->whole = read == 5;
  return read >= 2;
}

// What to say about the account on its own, whatever became of the clip:
// lost frames, and an account that does not add up. Empty when neither.
inline std::vector<std::string> AccountWarnings(const ChannelAccountCounts& a) {
  std::vector<std::string> said;
  if (!a.AddsUp()) {
    said.push_back("the channel host's account does not add up: " + std::to_string(a.received) +
                   " frame reports received, but " + std::to_string(a.givenUp) + " given up + " +
                   std::to_string(a.idle) + " idle + " + std::to_string(a.dropped) + " dropped + " +
                   std::to_string(a.dispatched) + " dispatched make " +
                   std::to_string(a.givenUp + a.idle + a.dropped + a.dispatched));
  }
  if (a.Lost() > 0) {
    said.push_back("the channel host lost " + std::to_string(a.Lost()) + " of " + std::to_string(a.received) +
                   " frames (" + std::to_string(a.givenUp) + " given up, " + std::to_string(a.dropped) + " dropped)");
  }
  return said;
}

// The first line of `log` that holds every one of `words`, without its leading fields; empty when none.
inline std::string FindLine(const std::string& log, const std::vector<std::string>& words) {
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    bool all = true;
    for (const std::string& w : words) all = all && line.find(w) != std::string::npos;
    if (all) {
      const size_t text = line.find(words.front());
      return line.substr(text);
    }
    start = end + 1;
  }
  return {};
}

// A filter the host could not load: its filters are not registered in this machine folder.
inline std::string UnloadedFilter(const std::string& hostLog) { return FindLine(hostLog, {"LoadFilter", "failed"}); }

// Each cause this run's logs show, one sentence each, with what to do.
inline std::vector<std::string> ExplainClipFailure(const std::string& account, const std::string& hostLog,
                                                   const std::string& frameworkLog, const std::string& machine) {
  std::vector<std::string> causes;
  const std::string filter = UnloadedFilter(hostLog);
  if (!filter.empty()) {
    causes.push_back("the channel host could not load its filters (\"" + filter + "\"): they are not registered in " +
                     machine + "; register them as the README's \"Setting up a machine folder\" shows");
  }
  ChannelAccountCounts counts;
  const bool known = ReadAccountCounts(account, &counts);
  if (known && counts.givenUp > 0) {
    causes.push_back("the channel host gave up " + std::to_string(counts.givenUp) + " of " +
                     std::to_string(counts.received) +
                     " frames because this machine was too busy to keep up in real time (\"The Quellin Frame "
                     "Report Queue is full\" in logs/tarvex.log); run it again when fewer builds or tests run beside it");
  }
  if (known && counts.dropped > 0) {
    causes.push_back("the channel host dropped " + std::to_string(counts.dropped) + " of " +
                     std::to_string(counts.received) +
                     " frames after taking them (the line \"dropped: ...\" after its account in logs/tarvex.log "
                     "names how: refused reports, frames a video or audio source had no buffer for, no encoder "
                     "ready, or left at the stop)");
  }
  if (known && !counts.AddsUp()) causes.push_back(AccountWarnings(counts).front());
  if (!FindLine(frameworkLog, {"Writing stopped"}).empty()) {
    causes.push_back("the disk of the clip's folder was full, so the proxy file ends with its last whole fragment; "
                     "free some space and run it again");
  }
  if (!FindLine(frameworkLog, {"Proxy discontinuity"}).empty() && counts.Lost() == 0) {
    causes.push_back("frames are missing from the proxy file (\"Proxy discontinuity\" in logs/vlx-framework.log): "
                     "the framework read the proxy frame ring too late because this machine was too busy; run it "
                     "again when fewer builds or tests run beside it");
  }
  if (causes.empty()) {
    causes.push_back("the logs name no known cause; see logs/vlx-framework.log and logs/tarvex.log in " + machine);
  }
  return causes;
}

// How a process ended, from its wait status: "exit code 2", "killed by signal 9 (SIGKILL)".
inline std::string HowItEnded(int waitStatus) {
  if (WIFSIGNALED(waitStatus)) {
    const int sig = WTERMSIG(waitStatus);
    const char* name = sigabbrev_np(sig);
    return "killed by signal " + std::to_string(sig) + (name != nullptr ? std::string(" (SIG") + name + ")" : "");
  }
  return "exit code " + std::to_string(WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1);
}

inline bool EndedWell(int waitStatus) { return WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0; }

// The lines of a program's own words (its standard error) that hold `word`, joined by "; ".
inline std::string LinesWith(const std::string& said, const std::string& word) {
  std::string found;
  size_t start = 0;
  while (start < said.size()) {
    size_t end = said.find('\n', start);
    if (end == std::string::npos) end = said.size();
    const std::string line = said.substr(start, end - start);
    if (line.find(word) != std::string::npos) found += (found.empty() ? "" : "; ") + line;
    start = end + 1;
  }
  return found;
}

// A part of the road that ended before the road ended it.
struct PartEnded {
  std::string role;     // "the channel host"
  std::string program;  // "Tarvex"
  int pid = 0;
  std::string how;      // HowItEnded, or "" when it is not the road's child (unknown)
  double seconds = 0;   // after the road started
  // "the channel host (Tarvex, pid 123, killed by signal 9 (SIGKILL))"
  std::string Named() const {
    return role + " (" + program + ", pid " + std::to_string(pid) + (how.empty() ? "" : ", " + how) + ")";
  }
};

// One of the road's programs, as it ended and what it said.
struct RoadProgram {
  int status = -1;         // wait status; -1: not started or not waited for
  bool endedByRoad = false;  // the road asked it to end (SIGTERM), or it ended after the road did
  std::string said;        // its standard error
};

// What one run of the road did, for its verdict.
struct RoadRun {
  bool clipAsked = false;
  std::string clipFile;
  bool stopped = false;     // ended by a stop signal (SIGINT, SIGTERM, SIGHUP): the road's own end
  std::string account;      // the host's account of this run; "" when it logged none
  std::string hostLog, frameworkLog;  // what each logged during this run
  RoadProgram engine, client, framework;
  std::vector<PartEnded> endedEarly;  // in the order they ended
  bool clipRecorded = false;  // this run wrote the clip's file
  std::string machine;
};

// Every reason the run failed to do what it was asked, in plain words with
// what to do; empty when it did it. A road that recorded nothing, a part of
// it that went, a framework killed or refused: each is a failure.
inline std::vector<std::string> RoadFailures(const RoadRun& run) {
  std::vector<std::string> causes;
  // "Pictures stopped after frame N of M (S s into the clip)", as the plug-in logged it.
  std::string picturesStopped = FindLine(run.frameworkLog, {"Pictures stopped after frame"});
  picturesStopped = picturesStopped.substr(0, picturesStopped.find("clip)") + (picturesStopped.find("clip)") ==
                                                                                std::string::npos ? 0 : 5));
  // The first part that went is the cause; those that ended after it followed it.
  if (!run.endedEarly.empty()) {
    const PartEnded& p = run.endedEarly.front();
    char when[32];
    std::snprintf(when, sizeof when, "%.1f", p.seconds);
    std::string cause = p.Named() + " ended " + when + " s after the road started, before the road ended it";
    std::string followed;
    for (size_t i = 1; i < run.endedEarly.size(); ++i) {
      followed += (followed.empty() ? "" : ", ") + run.endedEarly[i].Named();
    }
    if (!followed.empty()) cause += "; after it ended " + followed;
    if (run.clipAsked && !picturesStopped.empty()) {
      cause += "; the clip's pictures stopped there (\"" + picturesStopped + "\" in logs/vlx-framework.log): the clip " +
               run.clipFile + " is whole up to its last picture, its sound and timecode end with it";
    } else if (run.clipAsked) {
      cause += "; the clip " + run.clipFile + " misses what came after";
    }
    causes.push_back(cause + "; run the road again");
  }
  if (run.endedEarly.empty() && !picturesStopped.empty()) {
    causes.push_back("the clip's pictures stopped before its end (\"" + picturesStopped + "\" in "
                     "logs/vlx-framework.log): no more recorded frames came from the channel host (its recording "
                     "ended first, or it stopped publishing them); the clip " + run.clipFile +
                     " is whole up to its last picture; run the road again");
  }
  const RoadProgram& f = run.framework;
  if (run.clipAsked && f.status != -1 && !f.endedByRoad && WIFSIGNALED(f.status)) {
    causes.push_back("vlx-framework was " + HowItEnded(f.status) + ", so the clip " + run.clipFile +
                     " lacks its end (last fragment, durations, index); run the road again");
  }
  if (run.clipAsked && f.status != -1) {
    const std::string refused = LinesWith(f.said, "nothing recorded");
    if (!refused.empty()) causes.push_back("the framework recorded nothing: " + refused);
  }
  ChannelAccountCounts counts;
  const bool known = ReadAccountCounts(run.account, &counts);
  if (known && counts.received == 0 && !run.stopped) {
    std::string cause = "the channel host received no frame report from the media engine, so nothing was encoded "
                        "or recorded";
    const std::string engineSaid = LinesWith(run.engine.said, "vlx-engine");
    if (!engineSaid.empty()) cause += " (the engine said: " + engineSaid + ")";
    causes.push_back(cause);
  }
  const std::string ringStopped = FindLine(run.hostLog, {"Proxy frame ring", "writes no more records"});
  if (!ringStopped.empty()) {
    causes.push_back("the channel host's proxy frame ring writer stopped for good (\"" + ringStopped +
                     "\" in logs/tarvex.log): the recording after it was not published; run the road again");
  }
  for (const auto& [name, program] : {std::pair<const char*, const RoadProgram*>{"vlx-engine", &run.engine},
                                      {"vlx-channel", &run.client}}) {
    if (program->status == -1 || program->endedByRoad || EndedWell(program->status)) continue;
    bool early = false;  // named above, among the parts that went
    for (const PartEnded& p : run.endedEarly) early = early || p.program == name;
    if (early) continue;
    const std::string said = LinesWith(program->said, name);
    causes.push_back(std::string(name) + " ended with " + HowItEnded(program->status) +
                     (said.empty() ? "" : " (" + said + ")"));
  }
  if (run.clipAsked && f.status != -1 && !f.endedByRoad && WIFEXITED(f.status) && WEXITSTATUS(f.status) != 0 &&
      LinesWith(f.said, "nothing recorded").empty()) {
    for (const std::string& cause : ExplainClipFailure(run.account, run.hostLog, run.frameworkLog, run.machine)) {
      if (cause.find("no known cause") == std::string::npos || causes.empty()) causes.push_back(cause);
    }
  }
  return causes;
}

}  // namespace vlxlive
