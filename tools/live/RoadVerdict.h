// Why a run of the road failed, in plain words and with what to do, read from
// what this run's processes logged: the channel host's account and errors
// (logs/tarvex.log) and the framework's (logs/vlx-framework.log, where the
// plug-in and the muxer log).
#pragma once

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

}  // namespace vlxlive
