// Why a run of the road failed, in plain words and with what to do, read from
// what this run's processes logged: the channel host's account and errors
// (logs/tarvex.log) and the framework's (logs/vlx-framework.log, where the
// plug-in and the muxer log).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace vlxlive {

// "<received> frame reports received, <given up> given up; ..." -> the two counts.
inline bool ReadAccountCounts(const std::string& account, unsigned long long* received,
                              unsigned long long* givenUp) {
  return std::sscanf(account.c_str(), "%llu frame reports received, %llu given up", received, givenUp) == 2;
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
  unsigned long long received = 0, givenUp = 0;
  if (ReadAccountCounts(account, &received, &givenUp) && givenUp > 0) {
    causes.push_back("the channel host gave up " + std::to_string(givenUp) + " of " + std::to_string(received) +
                     " frames because this machine was too busy to keep up in real time (\"The Quellin Frame "
                     "Report Queue is full\" in logs/tarvex.log); run it again when fewer builds or tests run beside it");
  }
  if (!FindLine(frameworkLog, {"Writing stopped"}).empty()) {
    causes.push_back("the disk of the clip's folder was full, so the proxy file ends with its last whole fragment; "
                     "free some space and run it again");
  }
  if (!FindLine(frameworkLog, {"Proxy discontinuity"}).empty() && givenUp == 0) {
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
