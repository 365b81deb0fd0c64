// vlx-live: the live road of one channel on this machine. Starts the media
// engine stand-in for channel 1, hands the channel host object a
// configuration document as a client does, lets the channel run, and
// releases it: the RTP sink's streams stay in <machine>/streams.
// The filters, the RTP sink and the sound renderer must be registered first
// (demo.sh does it). Until the host serves out of process, the object lives
// in this program. Usage: vlx-live [seconds] [29.97|25] [16|24]
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ChannelCtrlObj.h"
#include "TarvexImp.h"
#include "quasset/Quasset.h"
#include "win/comptr.h"
#include "win/machine.h"
#include "win/msxml.h"
#include "win/objbase.h"
#include "win/registry.h"
#include "win/text.h"

extern char** environ;

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(8, std::atoi(argv[1])) : 12;
  const std::string rate = argc > 2 && std::string(argv[2]) == "25" ? "25" : "29.97";
  const std::string bits = argc > 3 && std::string(argv[3]) == "24" ? "24" : "16";
  QuassetOpenW(L"local", L"vlx-live");
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;

  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Marquent Group\\Libraries", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                  nullptr);
  const std::wstring vastrel = vlx::text::FromUtf8(VLX_VASTREL_LIBRARY);
  RegSetValueExW(key, L"Vastrel.dll", 0, REG_SZ, reinterpret_cast<const BYTE*>(vastrel.c_str()),
                 static_cast<DWORD>((vastrel.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);

  // The engine records from the end of the encoders' start-up skip to two seconds before the end.
  const int fps = rate == "25" ? 25 : 30;
  const int reports = seconds * fps;
  std::vector<std::string> args = {VLX_ENGINE_PROGRAM, "--channel", "1", "--rate", rate, "--bits", bits,
                                   "--reports", std::to_string(reports), "--record",
                                   "201:" + std::to_string(reports - 2 * fps)};
  std::vector<char*> argvEngine;
  for (auto& a : args) argvEngine.push_back(a.data());
  argvEngine.push_back(nullptr);
  pid_t engine = 0;
  if (posix_spawn(&engine, VLX_ENGINE_PROGRAM, nullptr, nullptr, argvEngine.data(), environ) != 0) return 1;
  const std::string socket = vlx::machine::RuntimeFolder() + "/ipm-PRMSOURCE-0";
  for (int i = 0; i < 500; ++i) {
    struct stat st {};
    if (stat(socket.c_str(), &st) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  int rc = 0;
  {
    CComPtr<ITarvexImp> host;
    CComPtr<IXMLDOMDocument2> doc;
    if (FAILED(CTarvexImp::CreateInstance(IID_ITarvexImp, host.out())) ||
        FAILED(CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2, doc.out()))) {
      return 1;
    }
    const std::wstring reference = rate == "25" ? L"Format625_25Hz_2To1" : L"Format525_29_97Hz_2To1";
    BSTR xml = SysAllocString((L"<Config><System><SystemVideoReference referenceStandard='" + reference +
                               L"'/></System><Channel channelIndex='0'><Proxy enabled='true' streamEnabled='true' "
                               L"sceneEnabled='true' minSceneLength='2' videoSize='Medium'><Mpeg4 fDataRate='1'/>"
                               L"<AAC fDataRate='64'/></Proxy></Channel></Config>")
                                  .c_str());
    VARIANT_BOOL ok = VARIANT_FALSE;
    doc->loadXML(xml, &ok);
    SysFreeString(xml);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = doc;
    const HRESULT hr = host->UpdateChannelConfig(v);
    std::printf("channel 1 configured: 0x%08X\n", static_cast<unsigned>(hr));
    auto* imp = static_cast<CTarvexImp*>(host.operator->());
    ChannelCtrlObj* ctrl = imp->Controller();
    if (FAILED(hr) || ctrl == nullptr) {
      rc = 1;
    } else {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds + 10);
      while (ctrl->Ring().ProducedCount() < static_cast<uint64_t>(reports) &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      std::printf("frame reports: %llu received, %llu skipped while the encoders start, %llu dispatched, %llu given up\n",
                  static_cast<unsigned long long>(ctrl->Ring().ProducedCount()), 200ull,
                  static_cast<unsigned long long>(ctrl->DispatchedFrames(0)),
                  static_cast<unsigned long long>(ctrl->Ring().GivenUpCount()));
    }
  }  // the release stops the channel
  int status = 0;
  waitpid(engine, &status, 0);
  CoUninitialize();
  QuassetClose();
  return rc;
}
