// vlx-channel: the channel host's outside client. For each --channel it
// creates one channel object of the local server Tarvex (started on demand),
// hands it the channel configuration document built from the arguments,
// holds the channels for --seconds or until SIGINT / SIGTERM / SIGHUP, and releases
// them, which stops the channels. Exit code 0 after a clean hold; 1 when a
// channel is refused or does not start (the host's reason is printed) or the
// server goes away; 2 for bad arguments. While it holds, a channel whose link
// to the media engine is lost (or not there yet) is said on stderr, and its
// return on stdout.
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <sstream>
#include <vector>

#include "ChannelOptions.h"
#include "vlx/cli.h"
#include "vlx/ITarvexImp.h"
#include "win/comerror.h"
#include "win/comptr.h"
#include "win/localserver.h"
#include "win/machine.h"
#include "win/msxml.h"
#include "win/objbase.h"
#include "win/text.h"

namespace {

using vlxchannel::ChannelOptions;

struct Channel {
  int index = 0;
  CComPtr<ITarvexImp> object;
  DWORD serverPid = 0;
  std::string linkStatus;  // the last state of its link reported
};

// What the channel host's own failures mean.
const char* Meaning(HRESULT hr) {
  if (hr == TARVEX_E_CHANNEL_BUSY) return "another channel object already serves this channel";
  if (hr == TARVEX_E_LINK_LIBRARY) return "the channel host cannot load the frame-report link library (Vastrel)";
  if (hr == TARVEX_E_ENGINE_PROTOCOL) return "the media engine does not speak the frame-report link's protocol";
  if (hr == E_INVALIDARG) return "the channel host cannot apply this configuration";
  return nullptr;
}

void PrintRefusal(int index, const char* what, HRESULT hr) {
  std::fprintf(stderr, "vlx-channel: channel %d (index %d): %s: HRESULT %s\n", index + 1, index, what,
               vlx::HResultExplained(hr).c_str());
  if (const char* meaning = Meaning(hr)) std::fprintf(stderr, "vlx-channel:   %s\n", meaning);
  if (hr == E_FAIL || hr == TARVEX_E_ENGINE_PROTOCOL || hr == TARVEX_E_LINK_LIBRARY) {
    std::fprintf(stderr, "vlx-channel:   the channel host's log says why: %s/tarvex.log\n",
                 vlx::machine::LogFolder().c_str());
  }
  const std::wstring why = vlx::com::LastActivationError();
  if (!why.empty()) std::fprintf(stderr, "vlx-channel:   %s\n", vlx::text::ToUtf8(why).c_str());
  if (hr == REGDB_E_CLASSNOTREG) {
    std::fprintf(stderr, "vlx-channel:   the channel host is not registered here (run: Tarvex /RegServer)\n");
  }
}

// Creates channel `index` through the local server and configures it; S_OK when it runs.
HRESULT StartChannel(const ChannelOptions& o, Channel* channel) {
  const int index = channel->index;
  HRESULT hr = CoCreateInstance(CLSID_TarvexImp, nullptr, CLSCTX_LOCAL_SERVER, IID_ITarvexImp,
                                channel->object.out());
  if (FAILED(hr)) {
    PrintRefusal(index, "the channel host refused to create the channel object", hr);
    return hr;
  }
  channel->serverPid = vlx::com::RemoteServerProcessId(channel->object);

  CComPtr<IXMLDOMDocument2> doc;
  hr = CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2, doc.out());
  if (FAILED(hr)) {
    PrintRefusal(index, "no XML document", hr);
    return hr;
  }
  BSTR xml = SysAllocString(vlxchannel::ChannelConfigXml(o, index).c_str());
  VARIANT_BOOL loaded = VARIANT_FALSE;
  hr = doc->loadXML(xml, &loaded);
  SysFreeString(xml);
  if (FAILED(hr) || loaded != VARIANT_TRUE) {
    PrintRefusal(index, "the configuration document does not load", FAILED(hr) ? hr : E_FAIL);
    return FAILED(hr) ? hr : E_FAIL;
  }
  VARIANT config;
  VariantInit(&config);
  config.vt = VT_DISPATCH;
  config.pdispVal = doc;  // crosses by value; the variant does not own it
  hr = channel->object->UpdateChannelConfig(config);
  if (hr != S_OK) {
    // S_FALSE would mean the document was not applied: the channel does not run either.
    PrintRefusal(index, "UpdateChannelConfig refused the configuration", hr);
    return FAILED(hr) ? hr : E_FAIL;
  }
  return S_OK;
}

// The state of a channel's link to the media engine, as its host publishes it
// (the second line of the channel's lock file); "" when not known. Believed
// only from a file of this user's alone (the host's lock), never through a
// link or from a file another user made or may write (read back as the
// machine reads back what its own programs wrote). Only the machine folder's
// owner runs channels, so only its clients look.
std::string LinkStatus(int index) {
  if (::geteuid() != vlx::machine::FolderOwner()) return {};
  std::string why;
  int fd = -1;
  try {
    fd = vlx::machine::OpenReadBack(
        vlx::machine::RuntimeFolder() + "/tarvex-channel-" + std::to_string(index + 1) + ".lock", &why,
        vlx::machine::Writers::kOwnerAlone);
  } catch (const vlx::machine::UnsafeFolder&) {
    return {};
  }
  if (fd < 0) return {};
  char text[256];
  const ssize_t n = ::pread(fd, text, sizeof text, 0);
  ::close(fd);
  std::istringstream in(std::string(text, n > 0 ? static_cast<size_t>(n) : 0));
  std::string pid, status;
  std::getline(in, pid);
  std::getline(in, status);
  return status;
}

// Says on stderr when a channel's link is lost or not there, and on stdout
// when it is back.
void ReportLink(Channel& c) {
  const std::string status = LinkStatus(c.index);
  if (status.empty() || status == c.linkStatus) return;
  const bool down = status.find("lost") != std::string::npos || status.find("waiting") != std::string::npos;
  if (down) {
    std::fprintf(stderr, "vlx-channel: channel %d (index %d): %s\n", c.index + 1, c.index, status.c_str());
    std::fflush(stderr);
  } else if (status == "link up" && !c.linkStatus.empty()) {
    std::printf("vlx-channel: channel %d (index %d): link up: the media engine is connected\n", c.index + 1, c.index);
    std::fflush(stdout);
  }
  if (down || status == "link up") c.linkStatus = status;
}

bool ServerAlive(DWORD pid) { return pid == 0 || kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

// Waits for SIGINT / SIGTERM (blocked in every thread) or the hold time.
// False when a channel's server has gone away meanwhile.
bool Hold(const ChannelOptions& o, std::vector<Channel>& channels) {
  sigset_t stop;
  sigemptyset(&stop);
  vlx::cli::AddStopSignals(&stop);
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    long long sliceMs = 200;
    if (o.seconds) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::duration<double>(*o.seconds) - (std::chrono::steady_clock::now() - start))
                            .count();
      if (left <= 0) return true;
      sliceMs = std::min<long long>(sliceMs, left);
    }
    const timespec slice{static_cast<time_t>(sliceMs / 1000), static_cast<long>(sliceMs % 1000) * 1000000L};
    const int sig = sigtimedwait(&stop, nullptr, &slice);
    if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) {
      // SIGTERM is how a supervisor (vlx-live) ends a normal hold: only Ctrl-C gets a word.
      if (sig == SIGINT) {
        std::printf("vlx-channel: SIGINT: releasing the channels\n");
        std::fflush(stdout);
      }
      return true;
    }
    for (Channel& c : channels) {
      ReportLink(c);
      if (!ServerAlive(c.serverPid)) {
        std::fprintf(stderr, "vlx-channel: channel %d (index %d): the channel host (pid %u) has ended\n", c.index + 1,
                     c.index, static_cast<unsigned>(c.serverPid));
        return false;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  ChannelOptions o;
  std::string error;
  switch (vlxchannel::ParseChannelOptions(std::vector<std::string>(argv + 1, argv + argc), &o, &error)) {
    case vlxchannel::ParseResult::Help:
      std::fputs(vlxchannel::Usage(), stdout);
      return 0;
    case vlxchannel::ParseResult::Error:
      std::fprintf(stderr, "vlx-channel: %s\n%s", error.c_str(), vlxchannel::Usage());
      return 2;
    case vlxchannel::ParseResult::Run:
      break;
  }
  // Before any thread exists, so that the signals wait for Hold. A closed
  // terminal (SIGHUP) ends the hold as SIGTERM does; a closed output ends
  // nothing (SIGPIPE ignored: what is printed there is lost).
  sigset_t stop;
  sigemptyset(&stop);
  vlx::cli::AddStopSignals(&stop);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  int rc = 0;
  {
    std::vector<Channel> channels;
    for (int index : o.channels) {
      Channel c;
      c.index = index;
      if (FAILED(StartChannel(o, &c))) {
        rc = 1;
        break;
      }
      std::printf("vlx-channel: channel %d (index %d) running: %s fps, %s, video %s Mbit/s, audio %s kbit/s per track, "
                  "scene detection %s, streaming %s, server pid %u\n",
                  index + 1, index, o.rate25 ? "25" : "29.97", o.size.c_str(),
                  vlxchannel::DecimalText(o.videoMbps).c_str(), vlxchannel::DecimalText(o.audioKbps).c_str(),
                  o.scene ? "on" : "off", o.stream ? "on" : "off", static_cast<unsigned>(c.serverPid));
      std::fflush(stdout);
      channels.push_back(std::move(c));
    }
    if (rc == 0 && !Hold(o, channels)) rc = 1;
    for (Channel& c : channels) {
      c.object = nullptr;  // the release stops the channel
      if (rc == 0) std::printf("vlx-channel: channel %d (index %d) released\n", c.index + 1, c.index);
    }
    std::fflush(stdout);
  }
  CoUninitialize();
  return rc;
}
