// Objects of a local server used from other processes: the server starts on
// demand and ends after its last client, calls carry their arguments both
// ways, the death of either side is handled, and only this user's peers and
// safely registered programs are trusted.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <functional>
#include <thread>

#include "testserver.h"
#include "vlxtest/localserver.h"
#include "vlxtest/machine.h"
#include "vlxtest/otheruser.h"
#include "vlxtest/registry.h"
#include "vlx/machinepeer.h"
#include "win/comobj.h"
#include "win/comptr.h"
#include "win/machine.h"
#include "win/marshal.h"
#include "win/msxml.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

using namespace std::chrono_literals;
using vlxtest::ClosedByPeer;
using vlxtest::ProcessGone;
using vlxtest::RawConnect;

// {0F2E4D6C-8B1A-4397-A5C3-E7F90B1D2C48}: a class whose registered program never serves it.
constexpr CLSID CLSID_NeverServed = {0x0F2E4D6C, 0x8B1A, 0x4397, {0xA5, 0xC3, 0xE7, 0xF9, 0x0B, 0x1D, 0x2C, 0x48}};

// Sets the default value of the class's LocalServer32 key to the program, which activation then
// starts. The path is widened byte by byte.
void RegisterLocalServer(REFCLSID clsid, const std::string& program) {
  const std::wstring subKey = L"CLSID\\" + vlx::com::GuidToString(clsid) + L"\\LocalServer32";
  const std::wstring path(program.begin(), program.end());
  ASSERT_EQ(vlxtest::SetRegText(HKEY_CLASSES_ROOT, subKey, nullptr, path), ERROR_SUCCESS);
}

// Polls every 10 ms. Returns false once the limit passes with the process still present.
bool WaitGone(pid_t pid, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ProcessGone(pid)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

bool WaitForFile(const std::string& path, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::string SocketPath() { return vlxtest::LocalServerSocket(CLSID_VlxTestServer); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A class object of this process that creates nothing.
class CIdleFactory final : public CClassFactoryUnknown {
 public:
  // Creates nothing. It serves as an object that no by-value marshaller takes, and as a class
  // object to register locally.
  STDMETHODIMP CreateInstance(IUnknown*, REFIID, void**) override { return E_NOTIMPL; }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

class LocalServer : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    RegisterLocalServer(CLSID_VlxTestServer, VLX_TEST_LOCALSERVER_PATH);
  }
  // Each recorded server gets 10 seconds to end by itself before SIGKILL.
  void TearDown() override {
    // Leave no server behind for the next test's folder.
    for (pid_t pid : servers_) {
      if (!WaitGone(pid, 10s)) ::kill(pid, SIGKILL);
    }
    CoUninitialize();
  }

  // The server's pid is recorded so that TearDown waits for it.
  CComPtr<IVlxTestCalls> Create() {
    CComPtr<IVlxTestCalls> calls;
    const HRESULT hr = CoCreateInstance(CLSID_VlxTestServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IVlxTestCalls,
                                        calls.out());
    EXPECT_EQ(hr, S_OK) << std::hex << hr;
    if (calls) servers_.push_back(static_cast<pid_t>(vlx::com::RemoteServerProcessId(calls)));
    return calls;
  }

  static LONG Objects(IVlxTestCalls* calls) {
    DWORD pid = 0;
    // Starts at -1, so a failed call does not read as a real count.
    LONG objects = -1;
    EXPECT_EQ(calls->ServerState(&pid, &objects), S_OK);
    return objects;
  }

  std::vector<pid_t> servers_;
};

// A second client: creates an object of the running server, checks that it
// is the server args[0] names, and keeps it until args[1] exists (if given).
VLX_TEST_CHILD(second_client) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  CComPtr<IVlxTestCalls> calls;
  if (FAILED(CoCreateInstance(CLSID_VlxTestServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IVlxTestCalls, calls.out()))) {
    return 1;
  }
  const DWORD pid = vlx::com::RemoteServerProcessId(calls);
  // "-" as args[0] skips the pid check. The exit codes tell the failures apart: 1 no object, 2
  // another server, 3 the wait timed out.
  if (!args.empty() && args[0] != "-" && std::to_string(pid) != args[0]) return 2;
  // The file client-<own pid> holds the server's pid, so the parent can tell when this client
  // holds its object and which server it reached.
  std::ofstream(vlxtest::MachineDir() + "/client-" + std::to_string(::getpid())) << pid;
  if (args.size() > 1 && !WaitForFile(args[1], 20s)) return 3;
  return 0;
}

TEST_F(LocalServer, StartsOnDemandServesASecondClientAndEndsAfterTheLastRelease) {
  CComPtr<IVlxTestCalls> calls = Create();
  ASSERT_TRUE(calls);
  const pid_t server = static_cast<pid_t>(vlx::com::RemoteServerProcessId(calls));
  ASSERT_GT(server, 0);
  EXPECT_NE(server, ::getpid());
  DWORD reported = 0;
  LONG objects = 0;
  ASSERT_EQ(calls->ServerState(&reported, &objects), S_OK);
  EXPECT_EQ(static_cast<pid_t>(reported), server);
  // Only this client's object exists, so the count is 1.
  EXPECT_EQ(objects, 1);

  // The socket and its folder are this user's alone.
  struct stat sb {};
  ASSERT_EQ(::lstat(SocketPath().c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  ASSERT_EQ(::lstat((vlxtest::MachineDir() + "/run").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0700u);

  // Another process reaches the same server.
  EXPECT_EQ(vlxtest::WaitChild(vlxtest::SpawnChild("second_client", {std::to_string(server)})), 0);
  // The second client has exited and released its object, so the count is back to this client's
  // one.
  EXPECT_EQ(Objects(calls), 1) << "the second client's object went with it";

  calls.Release();
  EXPECT_TRUE(WaitGone(server)) << "the server stays after its last object";
  // The ending server removes its socket file.
  EXPECT_FALSE(std::filesystem::exists(SocketPath()));
}

TEST_F(LocalServer, WithAMachineGroupTheSocketIsOpenToThatGroupOnly) {
  const group* own = ::getgrgid(::getegid());
  ASSERT_NE(own, nullptr);
  ::setenv("VLX_MACHINE_GROUP", own->gr_name, 1);
  CComPtr<IVlxTestCalls> calls = Create();
  ASSERT_TRUE(calls);
  struct stat sb {};
  ASSERT_EQ(::lstat(SocketPath().c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0660u);
  EXPECT_EQ(sb.st_gid, ::getegid());
  ASSERT_EQ(::lstat((vlxtest::MachineDir() + "/run").c_str(), &sb), 0);
  // 03770 is setgid plus sticky plus rwx for owner and group. Setgid gives new entries the
  // folder's group.
  EXPECT_EQ(sb.st_mode & 07777, 03770u);  // sticky: members replace only their own entries
  EXPECT_EQ(Objects(calls), 1);
  ::unsetenv("VLX_MACHINE_GROUP");
}

// In group mode whatever a member puts at a class's socket name (a socket it
// serves, one nobody serves, a file) is never taken for the server: the
// owner's client starts its own server, which replaces it, and no connection
// reaches the member's. A member's client facing an entry it does not trust
// is refused, and told whose it is.
TEST_F(LocalServer, WithAMachineGroupWhatAMemberPutsAtTheSocketNameGivesWayToTheOwnersServer) {
  ::setenv("VLX_MACHINE_GROUP", "nogroup", 1);
  // The folders are made before the member acts, so the member can create an entry at the socket
  // name.
  vlx::machine::RuntimeFolder();  // the folders now let the group in
  const std::string socketPath = SocketPath();
  const gid_t nogroup = 65534;
  // Listens as the member at the class's name: the connections that reached it.
  auto listen = [&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    return vlx::machine::SocketAddress(socketPath, &addr) &&
                   ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                   ::chmod(socketPath.c_str(), 0660) == 0 && ::listen(fd, 8) == 0
               ? fd
               : -1;
  };
  struct Case {
    const char* what;
    bool serves;                          // the member listens and counts who reaches it
    std::function<bool()> plant;          // otherwise: what it leaves at the name
  };
  const Case cases[] = {
      {"a socket the member serves", true, nullptr},
      {"a socket nobody serves", false, [&] { return listen() >= 0; }},
      {"a file of the member's",
       false, [&] { return ::open(socketPath.c_str(), O_CREAT | O_WRONLY, 0666) >= 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int ready[2] = {-1, -1}, done[2] = {-1, -1};
    pid_t member = 0;
    if (c.serves) {
      ASSERT_EQ(::pipe(ready), 0);
      ASSERT_EQ(::pipe(done), 0);
      member = ::fork();
      ASSERT_GE(member, 0);
      if (member == 0) {
        // Listens where the server would, and counts the connections that reach it.
        ::close(ready[0]);
        ::close(done[1]);
        const gid_t groups[] = {nogroup};
        // Exit codes 100 and 101 mark a member that never listened, apart from a count of
        // connections.
        if (::setgroups(1, groups) != 0 || ::setgid(nogroup) != 0 || ::setuid(65534) != 0) ::_exit(100);
        const int fd = listen();
        if (fd < 0) ::_exit(101);
        (void)!::write(ready[1], "r", 1);
        int reached = 0;
        for (;;) {
          pollfd fds[2] = {{fd, POLLIN, 0}, {done[0], POLLIN, 0}};
          // A failed poll, such as one broken by a signal, is simply retried.
          if (::poll(fds, 2, -1) < 0) continue;
          if (fds[0].revents & POLLIN) {
            ::close(::accept(fd, nullptr, nullptr));
            ++reached;
          } else if (fds[1].revents) {
            ::_exit(reached);
          }
        }
      }
      char byte = 0;
      // Waiting for the byte ensures the member's socket is in place before the owner's client
      // activates.
      ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    } else {
      // Without a listener, the planted entry is made as uid 65534 in nogroup.
      ASSERT_EQ(vlxtest::RunAsUser(65534, nogroup, {nogroup}, [&] { return c.plant() ? 0 : 1; }), 0);
    }
    CComPtr<IVlxTestCalls> calls = Create();
    ASSERT_TRUE(calls) << vlx::text::ToUtf8(vlx::com::LastActivationError());
    struct stat sb {};
    ASSERT_EQ(::lstat(socketPath.c_str(), &sb), 0);
    EXPECT_TRUE(S_ISSOCK(sb.st_mode));
    // The entry at the name is now a socket of this user, so the owner's server has replaced
    // whatever the member left.
    EXPECT_EQ(sb.st_uid, ::geteuid());
    EXPECT_EQ(Objects(calls), 1);
    calls.Release();
    if (c.serves) {
      ::close(done[1]);
      EXPECT_EQ(vlxtest::WaitChild(member), 0) << "connections that reached the member's socket (100+: no member)";
      for (int fd : {ready[0], ready[1], done[0]}) ::close(fd);
    }
    // The next case needs this server gone, so that it meets the member's entry rather than a
    // running server.
    ASSERT_TRUE(WaitGone(servers_.back()));
  }

  // A member's client and an entry another member made.
  ASSERT_EQ(vlxtest::RunAsUser(12345, nogroup, {nogroup}, [&] { return listen() >= 0 ? 0 : 1; }), 0);
  EXPECT_EQ(vlxtest::RunAsUser(65534, nogroup, {nogroup}, [&] {
              CComPtr<IVlxTestCalls> refused;
              if (CoCreateInstance(CLSID_VlxTestServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IVlxTestCalls,
                                   refused.out()) != E_ACCESSDENIED) {
                return 1;
              }
              return vlx::com::LastActivationError().find(L"a socket of uid 12345") != std::wstring::npos ? 0 : 2;
            }),
            0);
  ::unlink(socketPath.c_str());
  ::unsetenv("VLX_MACHINE_GROUP");
}

TEST_F(LocalServer, ClientsStartingAtOnceShareOneServer) {
  const std::string go = vlxtest::MachineDir() + "/go";
  // Both children start before any server exists. Each holds its object until the go file appears,
  // so the two activations overlap.
  const int a = vlxtest::SpawnChild("second_client", {"-", go});
  const int b = vlxtest::SpawnChild("second_client", {"-", go});
  const std::string fileA = vlxtest::MachineDir() + "/client-" + std::to_string(a);
  const std::string fileB = vlxtest::MachineDir() + "/client-" + std::to_string(b);
  const bool both = WaitForFile(fileA) && WaitForFile(fileB);
  // go is written before the result is checked, so children whose files are missing still end
  // instead of waiting 20 seconds.
  std::ofstream(go) << "go";
  EXPECT_EQ(vlxtest::WaitChild(a), 0);
  EXPECT_EQ(vlxtest::WaitChild(b), 0);
  ASSERT_TRUE(both);
  // Each file holds the pid of the server its client reached, so equal contents mean one server.
  EXPECT_EQ(ReadFile(fileA), ReadFile(fileB));
  servers_.push_back(std::stoi(ReadFile(fileA)));
}

TEST_F(LocalServer, CustomInterfaceCarriesTextsAndVariantsBothWays) {
  CComPtr<IVlxTestCalls> calls = Create();
  ASSERT_TRUE(calls);

  const wchar_t withNull[] = {L'a', L'\0', L'b'};
  // The BSTR carries its length, so the embedded null crosses. The reply is "echo:" plus the 3
  // characters, 8 in all.
  BSTR in = SysAllocStringLen(withNull, 3);
  BSTR out = nullptr;
  ASSERT_EQ(calls->Echo(in, &out), S_OK);
  EXPECT_EQ(std::wstring(out, SysStringLen(out)), std::wstring(L"echo:a\0b", 8));
  SysFreeString(in);
  SysFreeString(out);
  // A null BSTR stays null across the call, and the server answers S_FALSE.
  EXPECT_EQ(calls->Echo(nullptr, &out), S_FALSE);
  EXPECT_EQ(out, nullptr);

  VARIANT a{}, b{};
  a.vt = VT_I4;
  a.lVal = 40;
  b.vt = VT_I4;
  b.lVal = 2;
  // The server adds numbers, 40 + 2 = 42 here, and appends a's text to b's.
  ASSERT_EQ(calls->Combine(a, &b), S_OK);
  EXPECT_EQ(b.vt, VT_I4);
  EXPECT_EQ(b.lVal, 42);
  a.vt = VT_R8;
  a.dblVal = 0.25;
  b.vt = VT_R8;
  b.dblVal = 1.5;
  ASSERT_EQ(calls->Combine(a, &b), S_OK);
  EXPECT_DOUBLE_EQ(b.dblVal, 1.75);
  a.vt = VT_BSTR;
  a.bstrVal = SysAllocString(L"world");
  b.vt = VT_BSTR;
  b.bstrVal = SysAllocString(L"hello ");
  ASSERT_EQ(calls->Combine(a, &b), S_OK);
  ASSERT_EQ(b.vt, VT_BSTR);
  EXPECT_STREQ(b.bstrVal, L"hello world");
  // b held a BSTR, so it is cleared before being reused as VT_I4.
  VariantClear(&b);
  b.vt = VT_I4;
  b.lVal = 1;
  // A string with an integer is a type mismatch that the server refuses itself.
  EXPECT_EQ(calls->Combine(a, &b), E_INVALIDARG) << "the server's own failure comes back";
  VariantClear(&a);
}

TEST_F(LocalServer, ATextThatFitsAFrameCrossesAndALargerOneIsRefusedBeforeSending) {
  CComPtr<IVlxTestCalls> calls = Create();
  ASSERT_TRUE(calls);
  // frameChars characters make exactly kMaxFrameBytes bytes of text. Half of that fits in a frame
  // with the rest of the call.
  const size_t frameChars = vlx::com::rpc::kMaxFrameBytes / sizeof(wchar_t);
  BSTR big = SysAllocStringLen(nullptr, static_cast<UINT>(frameChars / 2));
  BSTR out = nullptr;
  ASSERT_EQ(calls->Echo(big, &out), S_OK);
  // The reply is the text plus the 5 characters of "echo:".
  EXPECT_EQ(SysStringLen(out), frameChars / 2 + 5);
  SysFreeString(out);
  SysFreeString(big);
  big = SysAllocStringLen(nullptr, static_cast<UINT>(frameChars));
  // At frameChars the text alone takes up kMaxFrameBytes bytes, so the call cannot fit a frame and
  // fails on the client side. The last check shows the connection still works after that.
  EXPECT_EQ(calls->Echo(big, &out), RPC_E_CLIENT_CANTMARSHAL_DATA);
  SysFreeString(big);
  EXPECT_EQ(Objects(calls), 1) << "the connection is still good";
}

CComPtr<IXMLDOMDocument2> LoadDocument(const wchar_t* text) {
  CComPtr<IXMLDOMDocument2> doc;
  EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2, doc.out()),
            S_OK);
  BSTR xml = SysAllocString(text);
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(doc->loadXML(xml, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  SysFreeString(xml);
  return doc;
}

void SetProperty(IXMLDOMDocument2* doc, const wchar_t* name, const wchar_t* value) {
  BSTR key = SysAllocString(name);
  VARIANT v;
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(value);
  EXPECT_EQ(doc->setProperty(key, v), S_OK);
  VariantClear(&v);
  SysFreeString(key);
}

TEST_F(LocalServer, AnXmlDocumentCrossesByValueWithItsSelectionNamespaces) {
  CComPtr<IVlxTestCalls> calls = Create();
  ASSERT_TRUE(calls);
  CComPtr<IXMLDOMDocument2> doc =
      LoadDocument(L"<c:Config xmlns:c='urn:cfg'><c:Channel channelIndex='2'><c:Proxy enabled='true'/></c:Channel>"
                   L"</c:Config>");
  // The text uses prefix c, but the XPath cases use k, which resolves only through
  // SelectionNamespaces. The server can answer them only if this property crossed with the
  // document.
  SetProperty(doc, L"SelectionNamespaces", L"xmlns:k='urn:cfg'");
  struct Case {
    const wchar_t* xpath;
    VARTYPE vt;
    const wchar_t* text;
  };
  const Case cases[] = {
      {L"/k:Config/k:Channel/@channelIndex", VT_BSTR, L"2"},
      {L"./k:Config/k:Channel/k:Proxy/@enabled", VT_BSTR, L"true"},
      {L"/k:Config/k:Channel/@missing", VT_NULL, nullptr},
  };
  for (const Case& c : cases) {
    VARIANT in;
    in.vt = VT_DISPATCH;
    in.pdispVal = reinterpret_cast<IDispatch*>(doc.get());
    VARIANT inOut;
    inOut.vt = VT_BSTR;
    inOut.bstrVal = SysAllocString(c.xpath);
    ASSERT_EQ(calls->Combine(in, &inOut), S_OK);
    EXPECT_EQ(inOut.vt, c.vt);
    if (c.text && inOut.vt == VT_BSTR) {
      EXPECT_STREQ(inOut.bstrVal, c.text);
    }
    VariantClear(&inOut);
  }

  // A document made by the server comes back as a document of this process.
  VARIANT text;
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(L"<Made by='server'/>");
  VARIANT made;
  made.vt = VT_EMPTY;
  // A string with VT_EMPTY makes the server build a document from the text. The document returns
  // by value.
  ASSERT_EQ(calls->Combine(text, &made), S_OK);
  VariantClear(&text);
  ASSERT_EQ(made.vt, VT_DISPATCH);
  // A process id of 0 marks a local object, not a proxy of the server.
  EXPECT_EQ(vlx::com::RemoteServerProcessId(made.pdispVal), 0u) << "a copy, not a proxy";
  CComPtr<IXMLDOMDocument2> copy;
  ASSERT_EQ(made.pdispVal->QueryInterface(IID_IXMLDOMDocument2, copy.out()), S_OK);
  BSTR xml = nullptr;
  ASSERT_EQ(copy->get_xml(&xml), S_OK);
  EXPECT_STREQ(xml, L"<Made by=\"server\"/>\r\n");
  SysFreeString(xml);
  VariantClear(&made);
}

TEST_F(LocalServer, ObjectsOfTheClientAreRefusedUnlessTheyCrossByValue) {
  CComPtr<IVlxTestCalls> calls = Create();
  ASSERT_TRUE(calls);
  auto* local = new CIdleFactory;  // an object of this process
  local->AddRef();
  VARIANT a{}, b{};
  a.vt = VT_UNKNOWN;
  a.punkVal = local;
  b.vt = VT_I4;
  // A local object that is not a document is declined by every by-value marshaller, so the client
  // refuses to send it.
  EXPECT_EQ(calls->Combine(a, &b), RPC_E_CLIENT_CANTMARSHAL_DATA);
  a.punkVal = nullptr;  // a NULL object crosses as NULL
  // The null object reaches the server, which then refuses the argument types.
  EXPECT_EQ(calls->Combine(a, &b), E_INVALIDARG);
  local->Release();
}

TEST_F(LocalServer, DispatchCrossesWithByRefArgumentsResultsAndExceptions) {
  CComPtr<IVlxTestCalls> calls = Create();
  ASSERT_TRUE(calls);
  CComPtr<IDispatch> dispatch;
  ASSERT_EQ(calls.QueryInterface(IID_IDispatch, &dispatch), S_OK);
  CComPtr<IUnknown> viaCalls, viaDispatch;
  calls.QueryInterface(IID_IUnknown, &viaCalls);
  dispatch.QueryInterface(IID_IUnknown, &viaDispatch);
  // Both queries reach one object, so their IUnknown pointers are equal.
  EXPECT_EQ(viaCalls.get(), viaDispatch.get()) << "one identity for both interfaces";

  wchar_t swapName[] = L"sWaP";
  wchar_t unknownName[] = L"Nothing";
  LPOLESTR names[] = {swapName};
  DISPID id = 0;
  // Names are matched without regard to case, so "sWaP" finds the swap member.
  ASSERT_EQ(dispatch->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, DISPID_TestSwap);
  names[0] = unknownName;
  EXPECT_EQ(dispatch->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);

  // Echo: an argument in, a result out.
  VARIANT arg{};
  arg.vt = VT_BSTR;
  arg.bstrVal = SysAllocString(L"ping");
  DISPPARAMS params{&arg, nullptr, 1, 0};
  VARIANT result;
  ASSERT_EQ(dispatch->Invoke(DISPID_TestEcho, GUID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr),
            S_OK);
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_STREQ(result.bstrVal, L"echo:ping");
  VariantClear(&result);
  VariantClear(&arg);

  // Swap: by-reference arguments come back changed.
  BSTR first = SysAllocString(L"first");
  BSTR second = SysAllocString(L"second");
  // DISPPARAMS lists arguments last-first, so refs[1] holds the first argument.
  VARIANT refs[2] = {};
  refs[0].vt = VT_BYREF | VT_BSTR;
  refs[0].pbstrVal = &second;
  refs[1].vt = VT_BYREF | VT_BSTR;
  refs[1].pbstrVal = &first;
  DISPPARAMS swap{refs, nullptr, 2, 0};
  ASSERT_EQ(dispatch->Invoke(DISPID_TestSwap, GUID_NULL, 0, DISPATCH_METHOD, &swap, nullptr, nullptr, nullptr), S_OK);
  EXPECT_STREQ(first, L"second");
  EXPECT_STREQ(second, L"first");
  SysFreeString(first);
  SysFreeString(second);

  VARIANT x{}, y{};
  x.vt = VT_I4;
  x.lVal = 7;
  y.vt = VT_BSTR;
  y.bstrVal = SysAllocString(L"seven");
  refs[0].vt = VT_BYREF | VT_VARIANT;
  refs[0].pvarVal = &y;
  refs[1].vt = VT_BYREF | VT_VARIANT;
  refs[1].pvarVal = &x;
  ASSERT_EQ(dispatch->Invoke(DISPID_TestSwap, GUID_NULL, 0, DISPATCH_METHOD, &swap, nullptr, nullptr, nullptr), S_OK);
  ASSERT_EQ(x.vt, VT_BSTR);
  EXPECT_STREQ(x.bstrVal, L"seven");
  ASSERT_EQ(y.vt, VT_I4);
  EXPECT_EQ(y.lVal, 7);
  // After the swap only x holds a BSTR, so only x is cleared.
  VariantClear(&x);

  // Failures of the member and of the call's shape.
  EXCEPINFO excep{};
  EXPECT_EQ(dispatch->Invoke(DISPID_TestFail, GUID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, &excep, nullptr),
            DISP_E_EXCEPTION);
  EXPECT_STREQ(excep.bstrSource, L"TestSource");
  EXPECT_STREQ(excep.bstrDescription, L"it failed");
  EXPECT_EQ(excep.scode, E_FAIL);
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  // Echo with no arguments fails on the argument count before reaching the member.
  EXPECT_EQ(dispatch->Invoke(DISPID_TestEcho, GUID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
            DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(dispatch->Invoke(99, GUID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  ASSERT_EQ(dispatch->Invoke(DISPID_TestObjects, GUID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, &result, nullptr,
                             nullptr),
            S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 1);
}

TEST_F(LocalServer, ClassFactoryLockKeepsTheServer) {
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_VlxTestServer, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, factory.out()),
            S_OK);
  const pid_t server = static_cast<pid_t>(vlx::com::RemoteServerProcessId(factory));
  servers_.push_back(server);
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  IUnknown* outer = reinterpret_cast<IUnknown*>(factory.get());
  CComPtr<IVlxTestCalls> calls;
  // Aggregation is refused even though outer is only the factory's own pointer.
  EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, calls.out()), CLASS_E_NOAGGREGATION);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IVlxTestCalls, calls.out()), S_OK);
  calls.Release();
  // The object is gone, and only the lock remains to keep the server alive for this wait.
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(ProcessGone(server)) << "a locked server ended";
  // The lock belongs to the connection: when it goes (the last proxy, or the
  // client's death) the lock goes with it and the idle server ends.
  factory.Release();
  EXPECT_TRUE(WaitGone(server)) << "a lock outlived its client's connection";
}

// One request on a raw connection: its reply's HRESULT and results.
HRESULT RawCall(int fd, const vlx::com::rpc::WireWriter& request, std::vector<BYTE>* results = nullptr) {
  const std::vector<BYTE>& payload = request.Data();
  const auto n = static_cast<uint32_t>(payload.size());
  std::vector<BYTE> frame = {static_cast<BYTE>(n), static_cast<BYTE>(n >> 8), static_cast<BYTE>(n >> 16),
                             static_cast<BYTE>(n >> 24)};
  frame.insert(frame.end(), payload.begin(), payload.end());
  if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) return E_FAIL;
  BYTE header[4];
  if (::recv(fd, header, 4, MSG_WAITALL) != 4) return E_FAIL;
  // The reply's length, low byte first, as the header is written.
  const uint32_t size = header[0] | header[1] << 8 | header[2] << 16 | static_cast<uint32_t>(header[3]) << 24;
  std::vector<BYTE> reply(size);
  if (size < 4 || ::recv(fd, reply.data(), size, MSG_WAITALL) != static_cast<ssize_t>(size)) return E_FAIL;
  if (results) results->assign(reply.begin() + 4, reply.end());
  // The first 4 bytes of the reply are the HRESULT. The results that follow go to results.
  return static_cast<HRESULT>(reply[0] | reply[1] << 8 | reply[2] << 16 | static_cast<uint32_t>(reply[3]) << 24);
}


// The head of a call on a raw connection: object, interface, method slot.
vlx::com::rpc::WireWriter CallRequest(uint64_t object, REFIID iid, uint32_t slot) {
  vlx::com::rpc::WireWriter call;
  // Operation 3 is kOpCall, followed by object id, IID and slot.
  call.U8(3);  // a call
  call.U64(object);
  call.Guid(iid);
  call.U32(slot);
  return call;
}

// A request whose results start with an object id: that id, 0 on failure.
uint64_t RawObject(int fd, const vlx::com::rpc::WireWriter& request) {
  std::vector<BYTE> results;
  uint64_t id = 0;
  if (FAILED(RawCall(fd, request, &results)) ||
      !vlx::com::rpc::WireReader(results.data(), results.size()).U64(&id)) {
    return 0;
  }
  return id;
}

// The test server's class object on a raw connection; 0 on failure.
uint64_t RawClassObject(int fd) {
  vlx::com::rpc::WireWriter getClass;
  // Operation 1 is kOpGetClass, followed by the class's GUID.
  getClass.U8(1);  // get the class object
  getClass.Guid(CLSID_VlxTestServer);
  return RawObject(fd, getClass);
}

// A raw client's LockServer on the server's class object.
HRESULT RawLockServer(int fd, bool lock) {
  const uint64_t factory = RawClassObject(fd);
  if (factory == 0) return E_FAIL;
  // LockServer is slot 4 of IClassFactory, after the three IUnknown methods and CreateInstance.
  vlx::com::rpc::WireWriter call = CallRequest(factory, IID_IClassFactory, 4);  // LockServer
  call.U32(lock ? 1 : 0);
  return RawCall(fd, call);
}

// An XML document as it crosses by value, in a VARIANT.
void WriteDocument(vlx::com::rpc::WireWriter& w, const std::wstring& xml) {
  vlx::com::rpc::WireWriter form;
  form.U8(1);  // the form's version
  form.Bstr(xml.c_str(), xml.size());
  form.Bstr(L"XPath", 5);
  form.Bstr(nullptr);
  form.U8(0);  // whitespace not preserved
  w.U16(VT_DISPATCH);
  w.U8(1);  // by value
  w.Bstr(L"xmldom", 6);
  w.Bytes(form.Data().data(), form.Data().size());
}

TEST_F(LocalServer, ADocumentTheServerRefusesFailsTheCallAndKeepsTheClientConnected) {
  CComPtr<IVlxTestCalls> calls = Create();
  ASSERT_TRUE(calls);
  const int fd = RawConnect(SocketPath());
  ASSERT_GE(fd, 0);
  const uint64_t factory = RawClassObject(fd);
  ASSERT_NE(factory, 0u);
  // CreateInstance is slot 3 of IClassFactory.
  vlx::com::rpc::WireWriter create = CallRequest(factory, IID_IClassFactory, 3);  // CreateInstance
  create.Guid(IID_IDispatch);
  const uint64_t object = RawObject(fd, create);
  ASSERT_NE(object, 0u);

  // An entity of 10000 characters referenced 200 times expands to 2,000,000 characters.
  std::wstring bomb = L"<!DOCTYPE r [<!ENTITY e '" + std::wstring(10000, L'x') + L"'>]><r a='";
  for (int k = 0; k < 200; ++k) bomb += L"&e;";
  bomb += L"'/>";
  const struct {
    const char* what;
    std::wstring xml;
    HRESULT want;
  } cases[] = {
      {"entities that expand to 2 million characters", bomb, RPC_E_SERVER_CANTUNMARSHAL_DATA},
      {"text that is not XML", L"<a><b></a>", RPC_E_SERVER_CANTUNMARSHAL_DATA},
      {"a document that loads", L"<a/>", S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Invoke is slot 6 of IDispatch, after IUnknown's three methods, GetTypeInfoCount, GetTypeInfo
    // and GetIDsOfNames.
    vlx::com::rpc::WireWriter invoke = CallRequest(object, IID_IDispatch, 6);  // Invoke
    // The fields follow Invoke's parameters: dispid, IID, locale, flags, the argument count with
    // the arguments, the named-argument count, and whether a result is wanted.
    invoke.I32(DISPID_TestEcho);
    invoke.Guid(GUID_NULL);
    invoke.U32(0);
    invoke.U16(DISPATCH_METHOD);
    invoke.U32(1);
    WriteDocument(invoke, c.xml);
    invoke.U32(0);  // no named arguments
    invoke.U8(0);   // no result wanted
    // The echo member takes text: a document that loads gets as far as the
    // member, which refuses its type; one that does not never reaches it.
    const HRESULT hr = RawCall(fd, invoke);
    if (c.want == S_OK) {
      EXPECT_NE(hr, RPC_E_SERVER_CANTUNMARSHAL_DATA);
      EXPECT_NE(hr, E_FAIL) << "the connection closed";
    } else {
      EXPECT_EQ(hr, c.want);
    }
  }
  // The connection and the object it holds are still there.
  vlx::com::rpc::WireWriter release;
  release.U8(4);
  release.U64(object);
  // Releasing the raw object with operation 4 succeeds only if the connection survived every
  // refused document.
  EXPECT_EQ(RawCall(fd, release), S_OK);
  ::close(fd);
  EXPECT_EQ(Objects(calls), 1);
}

TEST_F(LocalServer, LocksAreCountedPerClientConnection) {
  CComPtr<IVlxTestCalls> calls = Create();
  ASSERT_TRUE(calls);
  const pid_t server = servers_.back();
  // Another client gives back a lock it never took: refused, and the server
  // keeps serving the client that holds an object.
  int other = RawConnect(SocketPath());
  ASSERT_GE(other, 0);
  // This connection never took a lock, so giving one back is refused.
  EXPECT_EQ(RawLockServer(other, false), E_UNEXPECTED);
  ::close(other);
  EXPECT_TRUE(std::filesystem::exists(SocketPath())) << "an unbalanced unlock took the server's socket";
  CComPtr<IVlxTestCalls> second;
  ASSERT_EQ(CoCreateInstance(CLSID_VlxTestServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IVlxTestCalls, second.out()), S_OK);
  // The server kept serving the connection that holds an object.
  EXPECT_EQ(static_cast<pid_t>(vlx::com::RemoteServerProcessId(second)), server);
  second.Release();

  // A lock taken and given back on one connection; then one left behind by a
  // client that goes, which the server drops with its connection.
  other = RawConnect(SocketPath());
  ASSERT_GE(other, 0);
  EXPECT_EQ(RawLockServer(other, true), S_OK);
  EXPECT_EQ(RawLockServer(other, false), S_OK);
  // Only one lock was taken on this connection, so the second unlock finds none to give back.
  EXPECT_EQ(RawLockServer(other, false), E_UNEXPECTED);
  EXPECT_EQ(RawLockServer(other, true), S_OK);
  ::close(other);
  calls.Release();
  // The last lock goes with its connection, so the server ends once the object is released too.
  EXPECT_TRUE(WaitGone(server)) << "a dead client's lock kept the server";
}

TEST_F(LocalServer, AClientThatDiesHasItsObjectsReleased) {
  CComPtr<IVlxTestCalls> calls = Create();
  ASSERT_TRUE(calls);
  const std::string never = vlxtest::MachineDir() + "/never";
  // The never file is not created, so the child holds its object until it is killed.
  const int child = vlxtest::SpawnChild("second_client", {"-", never});
  ASSERT_TRUE(WaitForFile(vlxtest::MachineDir() + "/client-" + std::to_string(child)));
  EXPECT_EQ(Objects(calls), 2);
  ::kill(child, SIGKILL);
  // WaitChild reports death by a signal as 128 plus the signal number.
  EXPECT_EQ(vlxtest::WaitChild(child), 128 + SIGKILL);
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (Objects(calls) != 1 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(Objects(calls), 1) << "the dead client's object is still alive";
}

// The signals a /proc/<pid>/status line ("SigBlk:", "SigIgn:") lists, as a mask.
unsigned long long SignalMask(pid_t pid, const std::string& field) {
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find(field);
  // Signal n is bit n - 1 of the hexadecimal mask. A missing field gives all ones, so the checks
  // fail instead of passing.
  return at == std::string::npos ? ~0ull : std::stoull(status.substr(at + field.size()), nullptr, 16);
}

TEST_F(LocalServer, AServerStartsWithoutTheSignalsItsClientBlockedOrIgnored) {
  // A client that waits for SIGTERM blocks it; one run in the background ignores SIGINT.
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  // Blocked signals and ignored dispositions survive fork and exec. The server is started while
  // both are in force here, and both are restored right after.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &old), 0);
  struct sigaction ignore {}, oldInt{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGINT, &ignore, &oldInt), 0);
  CComPtr<IVlxTestCalls> calls = Create();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  sigaction(SIGINT, &oldInt, nullptr);
  ASSERT_TRUE(calls);
  const pid_t server = servers_.back();
  const unsigned long long interruptOrTerminate = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
  EXPECT_EQ(SignalMask(server, "SigBlk:") & interruptOrTerminate, 0u);
  EXPECT_EQ(SignalMask(server, "SigIgn:") & interruptOrTerminate, 0u);
  ASSERT_EQ(::kill(server, SIGTERM), 0);
  // Once unblocked and no longer ignored, SIGTERM ends the server.
  EXPECT_TRUE(WaitGone(server, 5s)) << "the server outlived SIGTERM";
}

TEST_F(LocalServer, AServerThatDiesGivesDisconnectedAndANewOneStarts) {
  CComPtr<IVlxTestCalls> calls = Create();
  ASSERT_TRUE(calls);
  CComPtr<IDispatch> dispatch;
  ASSERT_EQ(calls.QueryInterface(IID_IDispatch, &dispatch), S_OK);
  const pid_t server = static_cast<pid_t>(vlx::com::RemoteServerProcessId(calls));
  ASSERT_EQ(::kill(server, SIGKILL), 0);
  ASSERT_TRUE(WaitGone(server));

  BSTR out = nullptr;
  BSTR in = SysAllocString(L"x");
  // Every call through the proxies, QueryInterface included, reports the dead server as
  // RPC_E_DISCONNECTED.
  EXPECT_EQ(calls->Echo(in, &out), RPC_E_DISCONNECTED);
  EXPECT_EQ(dispatch->Invoke(DISPID_TestObjects, GUID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, nullptr, nullptr,
                             nullptr),
            RPC_E_DISCONNECTED);
  CComPtr<IUnknown> other;
  EXPECT_EQ(calls.QueryInterface(IID_IClassFactory, &other), RPC_E_DISCONNECTED);
  SysFreeString(in);
  dispatch.Release();
  calls.Release();

  // Its socket and lock are left behind; the next activation starts afresh.
  CComPtr<IVlxTestCalls> again = Create();
  ASSERT_TRUE(again);
  EXPECT_NE(static_cast<pid_t>(vlx::com::RemoteServerProcessId(again)), server);
  EXPECT_EQ(Objects(again), 1);
}

TEST_F(LocalServer, AClassServedElsewhereCannotBeRegisteredAgainButServesThisProcessDirectly) {
  CComPtr<IVlxTestCalls> calls = Create();
  ASSERT_TRUE(calls);
  auto* factory = new CIdleFactory;
  factory->AddRef();
  DWORD cookie = 0;
  // The class is already served by another process, so registering it here to serve others is
  // refused.
  EXPECT_EQ(CoRegisterClassObject(CLSID_VlxTestServer, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            CO_E_OBJISREG);
  // Suspended, it does not listen, yet this process gets its own class object.
  ASSERT_EQ(CoRegisterClassObject(CLSID_VlxTestServer, factory, CLSCTX_LOCAL_SERVER,
                                  REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie),
            S_OK);
  CComPtr<IClassFactory> got;
  ASSERT_EQ(CoGetClassObject(CLSID_VlxTestServer, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, got.out()), S_OK);
  // With the suspended registration in place, activation in this process returns the local factory
  // itself rather than a proxy.
  EXPECT_EQ(got.get(), static_cast<IClassFactory*>(factory));
  EXPECT_EQ(vlx::com::RemoteServerProcessId(got), 0u);
  got.Release();
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  // After the first revoke the cookie is stale.
  EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
  factory->Release();
}

TEST_F(LocalServer, AMalformedFrameClosesOnlyItsOwnConnection) {
  CComPtr<IVlxTestCalls> calls = Create();
  ASSERT_TRUE(calls);
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
  };
  const Case cases[] = {
      {"length over the bound", {0xFF, 0xFF, 0xFF, 0x7F, 1}},
      {"empty frame", {0, 0, 0, 0}},
      {"unknown operation", {1, 0, 0, 0, 99}},
      {"class id cut short", {5, 0, 0, 0, 1, 0x1A, 0x7B, 0x0C, 0x5E}},
      {"release of an object with trailing bytes", {10, 0, 0, 0, 4, 1, 0, 0, 0, 0, 0, 0, 0, 9}},
  };
  for (const Case& c : cases) {
    const int fd = RawConnect(SocketPath());
    ASSERT_GE(fd, 0) << c.what;
    ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes.size()));
    // Each malformed frame makes the server close only the connection that sent it.
    EXPECT_TRUE(ClosedByPeer(fd)) << c.what;
    ::close(fd);
  }
  EXPECT_EQ(Objects(calls), 1) << "the good client's connection is unharmed";
}

TEST_F(LocalServer, APeerOfAnotherUserIsRefusedAndLogged) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  CComPtr<IVlxTestCalls> calls = Create();
  ASSERT_TRUE(calls);
  // Open the way to the socket on purpose: only the server's own check stands.
  ASSERT_EQ(::chmod(vlxtest::MachineDir().c_str(), 0711), 0);
  ASSERT_EQ(::chmod((vlxtest::MachineDir() + "/run").c_str(), 0711), 0);
  ASSERT_EQ(::chmod(SocketPath().c_str(), 0666), 0);
  // The other user could not use our machine folder: the path is taken before.
  const std::string socketPath = SocketPath();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    const int fd = RawConnect(socketPath);
    if (fd < 0) ::_exit(11);
    // One get-class frame: a length of 17, the operation and a 16-byte class id.
    const BYTE getClass[] = {17, 0, 0, 0, 1, 0x1A, 0x7B, 0x0C, 0x5E, 0x43, 0x2D, 0x6E, 0x4F,
                             0x8A, 0x19, 0x3C, 0x7D, 0x5B, 0x2E, 0x9F, 0x04};
    (void)!::send(fd, getClass, sizeof getClass, MSG_NOSIGNAL);
    ::_exit(ClosedByPeer(fd) ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no setuid, 11: no connection, 12: served";
  ::chmod((vlxtest::MachineDir() + "/run").c_str(), 0700);
  ::chmod(vlxtest::MachineDir().c_str(), 0700);
  const std::string log = ReadFile(vlxtest::MachineDir() + "/logs/eventlog.log");
  // The server's refusal must reach the event log with the peer's uid.
  EXPECT_NE(log.find("refused a client of another user"), std::string::npos) << log;
  EXPECT_NE(log.find("uid 65534"), std::string::npos) << log;
  EXPECT_EQ(Objects(calls), 1);
}

// ---- Starting servers ------------------------------------------------------------------------------
class ServerStart : public ::testing::Test {
 protected:
  void SetUp() override { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  void TearDown() override { CoUninitialize(); }

  // A shell script in the machine folder, with the given mode.
  static std::string Script(const std::string& name, const std::string& body, mode_t mode) {
    const std::string path = vlxtest::MachineDir() + "/" + name;
    // The mode is set by chmod after writing, so the umask does not change it.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), mode);
    return path;
  }
  static HRESULT Activate() {
    CComPtr<IUnknown> object;
    return CoCreateInstance(CLSID_NeverServed, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, object.out());
  }
};

TEST_F(ServerStart, AServerThatNeverRegistersFailsAfterTheBound) {
  const std::string pidFile = vlxtest::MachineDir() + "/hung.pid";
  // exec keeps the shell's pid, so the recorded pid is the sleeping process that is killed at the
  // end.
  RegisterLocalServer(CLSID_NeverServed, Script("hang.sh", "echo $$ > " + pidFile + "\nexec sleep 30", 0700));
  // A 400 ms start bound keeps the wait for registration short.
  vlx::com::SetLocalServerStartTimeout(400);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Activate(), CO_E_SERVER_EXEC_FAILURE);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_NE(vlx::com::LastActivationError().find(L"did not register"), std::wstring::npos);
  ASSERT_TRUE(WaitForFile(pidFile));
  ::kill(std::stoi(ReadFile(pidFile)), SIGKILL);
}

TEST_F(ServerStart, AServerThatEndsAtOnceFailsWithoutWaitingForTheBound) {
  RegisterLocalServer(CLSID_NeverServed, Script("quit.sh", "exit 3", 0700));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Activate(), CO_E_SERVER_EXEC_FAILURE);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // A server that exits is reported as ended before registering, without the full wait.
  EXPECT_NE(vlx::com::LastActivationError().find(L"ended before"), std::wstring::npos);
}

// Named by an absolute path with no link at its end, in folders nobody else
// may change, and itself writable by nobody else.
TEST_F(ServerStart, OnlyAnAbsoluteProgramThatOthersCannotWriteIsStarted) {
  const std::string started = vlxtest::MachineDir() + "/started";
  struct Case {
    const char* what;
    std::string program;
    HRESULT hr;
  };
  // A folder all may write to, as /tmp, and one of ours that others may write to.
  const std::string shared = vlxtest::MachineDir() + "/shared";
  const std::string open = vlxtest::MachineDir() + "/open";
  for (const auto& [folder, mode] : {std::pair{shared, 01777}, std::pair{open, 0777}}) {
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // mkdir's mode is reduced by the umask, so chmod sets the exact bits, including sticky for
    // shared.
    ASSERT_EQ(::chmod(folder.c_str(), static_cast<mode_t>(mode)), 0);
  }
  const std::string program = Script("server.sh", "touch " + started, 0700);  // ours (root's in CI)
  const std::string theirLink = shared + "/their-link";
  ASSERT_EQ(::symlink(program.c_str(), theirLink.c_str()), 0);
  // lchown makes the link another user's while its target stays ours.
  ASSERT_EQ(::lchown(theirLink.c_str(), 65534, 65534), 0);
  const std::string ourLink = vlxtest::MachineDir() + "/our-link";
  ASSERT_EQ(::symlink(program.c_str(), ourLink.c_str()), 0);
  const std::string inOpen = Script("open/server.sh", "touch " + started, 0700);
  // A relative or missing path means no program is found. Every other unsafe case is refused with
  // E_ACCESSDENIED, including a link of our own.
  const Case cases[] = {
      {"relative path", "bin/server", CO_E_APPNOTFOUND},
      {"missing program", vlxtest::MachineDir() + "/missing", CO_E_APPNOTFOUND},
      {"group may write", Script("group.sh", "touch " + started, 0770), E_ACCESSDENIED},
      {"others may write", Script("others.sh", "touch " + started, 0702), E_ACCESSDENIED},
      {"another user's link to a program of ours", theirLink, E_ACCESSDENIED},
      {"a link of ours to a program of ours", ourLink, E_ACCESSDENIED},
      {"a program of ours in a folder others may write", inOpen, E_ACCESSDENIED},
  };
  for (const Case& c : cases) {
    RegisterLocalServer(CLSID_NeverServed, c.program);
    EXPECT_EQ(Activate(), c.hr) << c.what;
  }
  // Each script would create started, so its absence shows that none of them ran.
  EXPECT_FALSE(std::filesystem::exists(started)) << "an unsafe program was started";
  CComPtr<IUnknown> object;
  // Only LocalServer32 is registered for the class, so an in-process-only request finds no class.
  EXPECT_EQ(CoCreateInstance(CLSID_NeverServed, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.out()),
            REGDB_E_CLASSNOTREG)
      << "a local server is not asked for in-process only";
}

}  // namespace
