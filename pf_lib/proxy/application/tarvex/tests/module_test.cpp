// The local server's registration: switches and what they leave in the registry.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vlx/ITarvexImp.h"
#include "TarvexModule.h"
#include "vlxtest/program.h"
#include "vlxtest/registry.h"
#include "win/comptr.h"
#include "win/filemapping.h"
#include "win/localserver.h"
#include "win/msxml.h"
#include "win/objbase.h"
#include "win/registry.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace {

using Switch = CTarvexModule::Switch;

TEST(TarvexModule, ReadsTheRegistrationSwitches) {
  const struct {
    const wchar_t* line;
    Switch want;
  } rows[] = {
      {L"/regserver", Switch::RegServer},
      {L"-RegServer", Switch::RegServer},
      {L"-Embedding /UNREGSERVER", Switch::UnregServer},
      {L"/RegServerPerUser", Switch::RegServerPerUser},
      {L"-unregserverperuser", Switch::UnregServerPerUser},
      {L"", Switch::None},
      {L"regserver", Switch::None},
      {L"/RegServerNow", Switch::None},
      {L"-Embedding", Switch::None},
  };
  for (const auto& r : rows) EXPECT_EQ(CTarvexModule::ParseCommandLine(r.line), r.want) << r.line;
}

// Returns a registry value as text, or the markers "<no key>" or "<no value>" so that a failed
// lookup shows in the EXPECT_EQ message instead of an empty string. A null name reads the key's
// default value.
std::wstring ReadText(HKEY root, const std::wstring& path, const wchar_t* name = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return L"<no key>";
  wchar_t buf[1024] = {};
  // The size leaves one wchar_t of the zeroed buffer unused, so a stored string without its
  // terminator still ends in zero when it is turned into a wstring.
  DWORD type = 0, size = sizeof buf - sizeof(wchar_t);
  const LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? std::wstring(buf) : L"<no value>";
}

// Any failure to open the key counts as absent, whatever the cause. The key is closed at once
// because only its presence matters.
bool KeyExists(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Runs the built server through the shell with all output thrown away. Returns its exit code, or
// -1 when it ended without exiting normally, for example from a signal.
int RunProgram(const std::string& args) {
  const int status = std::system((std::string(VLX_TARVEX_PROGRAM) + " " + args + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// After /regserver, checks each machine-wide key and value the registration must write. After
// -UnregServer, checks that they are gone.
TEST(TarvexModule, ProgramRegistersAndUnregistersWithoutServing) {
  const std::wstring clsid = L"CLSID\\{9392BC13-4B66-4915-BF1F-15DDD98D0ADC}";
  ASSERT_EQ(RunProgram("/regserver"), 0);
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, clsid), L"TarvexImp Class");
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, clsid + L"\\LocalServer32"), std::wstring(VLX_TARVEX_PROGRAM_W));
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, clsid + L"\\ProgID"), L"Tarvex.TarvexImp.1");
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, clsid + L"\\VersionIndependentProgID"), L"Tarvex.TarvexImp");
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, clsid + L"\\TypeLib"), L"{98D88434-521A-485C-9A90-BB0EAE3599E7}");
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, clsid + L"\\Programmable"));
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, L"Tarvex.TarvexImp\\CurVer"), L"Tarvex.TarvexImp.1");
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, L"Tarvex.TarvexImp.1\\CLSID"), L"{9392BC13-4B66-4915-BF1F-15DDD98D0ADC}");
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, L"AppID\\{90E2CAC5-4A02-48DF-89E8-CEE4365E6815}"), L"Tarvex");
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, L"AppID\\Tarvex.EXE", L"AppID"), L"{90E2CAC5-4A02-48DF-89E8-CEE4365E6815}");
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, L"TypeLib\\{98D88434-521A-485C-9A90-BB0EAE3599E7}\\1.0"),
            L"Tarvex 1.0 Type Library");
  // Machine-wide registration must not also write the per-user copy under Software\Classes.
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"Software\\Classes\\" + clsid));

  ASSERT_EQ(RunProgram("-UnregServer"), 0);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, clsid));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"Tarvex.TarvexImp.1"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"AppID\\Tarvex.EXE"));
  // Unregistering removes only its own subkeys; the shared CLSID and AppID parents must survive
  // it.
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"AppID"));
}

// Runs the program with files limited to 512 bytes, as a full disk would
// leave a writer: every rewrite of the registry store fails. Its exit status
// and what it printed.
int RunOnFullDisk(const std::string& args, std::string* output) {
  // trap '' XFSZ makes the shell, and the program it execs, ignore the file-size signal, so an
  // oversized write fails with an error the program can report instead of killing it. ulimit -f
  // counts 512-byte blocks.
  return vlxtest::RunCommand("sh -c \"trap '' XFSZ; ulimit -f 1; exec " + std::string(VLX_TARVEX_PROGRAM) + " " + args +
                                 "\"",
                             output);
}

// Each case must exit with status 1 and print its own failure text. It must also leave the CLSID
// key as its setup left it: present for unregistration, which registers first, and absent for the
// others.
TEST(TarvexModule, ARegistrationTheRegistryCannotStoreIsReportedAndFails) {
  // More than the limit stays in the store whatever the program removes.
  ASSERT_EQ(vlxtest::SetRegText(HKEY_LOCAL_MACHINE, L"Software\\Padding", L"Padding", std::wstring(2000, L'p')),
            ERROR_SUCCESS);
  const std::wstring clsid = L"CLSID\\{9392BC13-4B66-4915-BF1F-15DDD98D0ADC}";
  const struct {
    const char* args;
    const char* says;
    bool registeredBefore;
  } cases[] = {
      {"/RegServer", "registration failed", false},
      {"/UnregServer", "unregistration failed", true},
      {"-regserverperuser", "registration for this user failed", false},
  };
  // Cases marked registeredBefore register normally first and unregister normally afterwards, so
  // they do not leave the key behind for the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    if (c.registeredBefore) {
      ASSERT_EQ(RunProgram("/RegServer"), 0);
    }
    std::string output;
    EXPECT_EQ(RunOnFullDisk(c.args, &output), 1);
    EXPECT_NE(output.find(c.says), std::string::npos) << output;
    EXPECT_EQ(KeyExists(HKEY_CLASSES_ROOT, clsid), c.registeredBefore) << "the registry changed";
    if (c.registeredBefore) {
      EXPECT_EQ(RunProgram("/UnregServer"), 0);
    }
  }
}

// Per-user registration writes under HKEY_CURRENT_USER\Software\Classes, must not show up at the
// machine-wide CLSID key, and is removed again by /UnregServerPerUser.
TEST(TarvexModule, PerUserRegistrationStaysWithTheUser) {
  const std::wstring clsid = L"Software\\Classes\\CLSID\\{9392BC13-4B66-4915-BF1F-15DDD98D0ADC}";
  ASSERT_EQ(RunProgram("/RegServerPerUser"), 0);
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, clsid), L"TarvexImp Class");
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID\\{9392BC13-4B66-4915-BF1F-15DDD98D0ADC}"));
  ASSERT_EQ(RunProgram("/UnregServerPerUser"), 0);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, clsid));
}

// A client in this process creates a channel through the server, which starts
// on demand; "VMSharedMem" names the buffer while the object lives and is
// clear after its release; the server then ends on its own.
TEST(TarvexModule, ServesAChannelToAnotherProcessAndEndsAfterTheLastRelease) {
  ASSERT_EQ(RunProgram("/regserver"), 0);
  // The frame-report link library: a channel does not start without it.
  ASSERT_EQ(vlxtest::SetRegText(HKEY_LOCAL_MACHINE, L"Software\\Marquent Group\\Libraries", L"Vastrel.dll",
                                VLX_VASTREL_LIBRARY),
            ERROR_SUCCESS);
  // COM is initialized before any CoCreateInstance. CoUninitialize comes after the inner block so
  // that every CComPtr is released first.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  {
    CComPtr<ITarvexImp> channel;
    // CLSCTX_LOCAL_SERVER asks for an out-of-process server. The next checks confirm this by
    // requiring a nonzero server process id that differs from this process's own.
    ASSERT_EQ(CoCreateInstance(CLSID_TarvexImp, nullptr, CLSCTX_LOCAL_SERVER, IID_ITarvexImp, channel.out()), S_OK);
    const DWORD server = vlx::com::RemoteServerProcessId(channel);
    ASSERT_NE(server, 0u);
    ASSERT_NE(server, static_cast<DWORD>(getpid()));
    CComPtr<IXMLDOMDocument2> doc;
    ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2, doc.out()),
              S_OK);
    BSTR xml = SysAllocString(L"<Config><Channel channelIndex='1'><Proxy enabled='false' streamEnabled='false' "
                              L"sceneEnabled='false'/></Channel></Config>");
    VARIANT_BOOL ok = VARIANT_FALSE;
    doc->loadXML(xml, &ok);
    SysFreeString(xml);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    // The variant borrows doc without AddRef and is never cleared, so doc's CComPtr stays its only
    // owner.
    v.pdispVal = doc;
    ASSERT_EQ(channel->UpdateChannelConfig(v), S_OK);
    HANDLE map = OpenFileMappingW(FILE_MAP_READ, FALSE, L"VMSharedMem");
    ASSERT_NE(map, nullptr);
    // The view covers 80 bytes, enough for the fields read below. It stays mapped across the
    // release, so the same memory can be read again afterwards.
    const auto* record = static_cast<const uint32_t*>(MapViewOfFile(map, FILE_MAP_READ, 0, 0, 80));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record[5], 1u);  // channel 2's record
    EXPECT_EQ(record[8], 2451648u);
    // Dropping the last reference here must clear record[5] in the shared buffer before the next
    // line reads it.
    channel = nullptr;
    EXPECT_EQ(record[5], 0u);
    UnmapViewOfFile(record);
    CloseHandle(map);
    bool ended = false;
    // Polls up to 1000 times at 10 ms, about ten seconds, for the server to exit on its own. kill
    // with signal 0 only tests whether the process id still exists.
    for (int i = 0; i < 1000 && !ended; ++i) {
      ended = kill(static_cast<pid_t>(server), 0) != 0;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended);
  }
  CoUninitialize();
}

}  // namespace
