// The client API over vlx-scm (started on demand by the first OpenSCManager)
// with vlx-service as the services.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "backend.h"
#include "scmwire.h"
#include "vlxtest/machine.h"
#include "win/machine.h"
#include "win/registry.h"
#include "win/winsvc.h"

namespace {

const std::wstring kService = L"\"" VLX_SERVICE_PROGRAM_W L"\"";

class Client : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VLX_SCM_PROGRAM", VLX_SCM_PROGRAM, 1);
    ::setenv("VLX_SERVICE_MANAGER", "vlx", 1);
    scm_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm_, nullptr) << GetLastError();
  }
  void TearDown() override {
    // Stops every service and ends the manager, as vlx-sc shutdown does.
    const int fd = vlx::svc::wire::Connect(vlx::machine::RuntimeFolder() + "/scm.sock");
    if (fd >= 0) {
      vlx::svc::wire::Message m;
      m.code = static_cast<uint32_t>(vlx::svc::wire::Op::Shutdown);
      const std::string bytes = vlx::svc::wire::Encode(m);
      ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      char reply[64];
      ::recv(fd, reply, sizeof reply, 0);
      while (::recv(fd, reply, sizeof reply, 0) > 0) {
      }
    }
    if (fd >= 0) ::close(fd);
    CloseServiceHandle(scm_);
  }
  SC_HANDLE Create(const wchar_t* name, const std::wstring& args, DWORD start = SERVICE_DEMAND_START,
                   const wchar_t* deps = nullptr) {
    return CreateServiceW(scm_, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, start,
                          SERVICE_ERROR_NORMAL, (kService + L" " + args).c_str(), nullptr, nullptr, deps, nullptr,
                          nullptr);
  }
  DWORD WaitFor(SC_HANDLE h, DWORD state) {
    SERVICE_STATUS st{};
    for (int i = 0; i < 6000; ++i) {
      if (!QueryServiceStatus(h, &st) || st.dwCurrentState == state) break;
      ::usleep(5000);
    }
    return st.dwCurrentState;
  }
  SC_HANDLE scm_ = nullptr;
};

TEST_F(Client, ErrorsOfTheOriginal) {
  SC_HANDLE olvanet = Create(L"Olvanet", L"");
  SC_HANDLE disabled = Create(L"Brastique", L"", SERVICE_DISABLED);
  SC_HANDLE yarrowen = Create(L"Yarrowen", L"", SERVICE_DEMAND_START, L"Olvanet\0");
  ASSERT_TRUE(olvanet && disabled && yarrowen);
  ASSERT_TRUE(StartServiceW(yarrowen, 0, nullptr));  // starts Olvanet first
  ASSERT_EQ(WaitFor(yarrowen, SERVICE_RUNNING), SERVICE_RUNNING);
  ASSERT_EQ(WaitFor(olvanet, SERVICE_RUNNING), SERVICE_RUNNING);
  SERVICE_STATUS st{};
  SC_HANDLE readOnly = OpenServiceW(scm_, L"olvanet", SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG);
  ASSERT_NE(readOnly, nullptr);

  struct Case {
    const char* what;
    std::function<BOOL()> call;
    DWORD error;
  };
  const Case cases[] = {
      {"open missing", [&] { return OpenServiceW(scm_, L"Missing", SERVICE_ALL_ACCESS) != nullptr; },
       ERROR_SERVICE_DOES_NOT_EXIST},
      {"start disabled", [&] { return StartServiceW(disabled, 0, nullptr); }, ERROR_SERVICE_DISABLED},
      {"start running", [&] { return StartServiceW(olvanet, 0, nullptr); }, ERROR_SERVICE_ALREADY_RUNNING},
      {"stop stopped", [&] { return ControlService(disabled, SERVICE_CONTROL_STOP, &st); }, ERROR_SERVICE_NOT_ACTIVE},
      {"stop with a running dependent", [&] { return ControlService(olvanet, SERVICE_CONTROL_STOP, &st); },
       ERROR_DEPENDENT_SERVICES_RUNNING},
      {"create existing", [&] { return Create(L"OLVANET", L"") != nullptr; }, ERROR_SERVICE_EXISTS},
      {"create invalid name", [&] { return Create(L"a\\b", L"") != nullptr; }, ERROR_INVALID_NAME},
      {"open invalid name", [&] { return OpenServiceW(scm_, L"", SERVICE_ALL_ACCESS) != nullptr; },
       ERROR_INVALID_NAME},
      {"read-only handle starts", [&] { return StartServiceW(readOnly, 0, nullptr); }, ERROR_ACCESS_DENIED},
      {"read-only handle stops", [&] { return ControlService(readOnly, SERVICE_CONTROL_STOP, &st); },
       ERROR_ACCESS_DENIED},
      {"relative program",
       [&] {
         return CreateServiceW(scm_, L"Rel", L"Rel", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                               SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, L"bin/vlx-service", nullptr, nullptr,
                               nullptr, nullptr, nullptr) != nullptr;
       },
       ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  EXPECT_TRUE(QueryServiceStatus(readOnly, &st));
  EXPECT_EQ(st.dwCurrentState, SERVICE_RUNNING);
  for (SC_HANDLE h : {olvanet, disabled, yarrowen, readOnly}) CloseServiceHandle(h);
}

TEST_F(Client, StatesPendingThenSettled) {
  SC_HANDLE h = Create(L"Quendrix", L"--start-ms 700 --stop-ms 700");
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(StartServiceW(h, 0, nullptr));
  SERVICE_STATUS st{};
  ASSERT_TRUE(QueryServiceStatus(h, &st));
  EXPECT_EQ(st.dwCurrentState, SERVICE_START_PENDING);
  EXPECT_EQ(WaitFor(h, SERVICE_RUNNING), SERVICE_RUNNING);
  ASSERT_TRUE(ControlService(h, SERVICE_CONTROL_STOP, &st));
  EXPECT_EQ(WaitFor(h, SERVICE_STOP_PENDING), SERVICE_STOP_PENDING);
  EXPECT_EQ(WaitFor(h, SERVICE_STOPPED), SERVICE_STOPPED);
  ASSERT_TRUE(QueryServiceStatus(h, &st));
  EXPECT_EQ(st.dwWin32ExitCode, 0u);

  SC_HANDLE failing = Create(L"Olvanet", L"--fail-start");
  ASSERT_TRUE(StartServiceW(failing, 0, nullptr));
  EXPECT_EQ(WaitFor(failing, SERVICE_STOPPED), SERVICE_STOPPED);
  ASSERT_TRUE(QueryServiceStatus(failing, &st));
  EXPECT_EQ(st.dwWin32ExitCode, ERROR_SERVICE_SPECIFIC_ERROR);
  EXPECT_EQ(st.dwServiceSpecificExitCode, 1u);
  CloseServiceHandle(failing);
  CloseServiceHandle(h);
}

TEST_F(Client, QueryServiceConfigTwoCalls) {
  const std::wstring args = L"--start-ms 1 " + std::wstring(300, L'x');
  SC_HANDLE h = Create(L"Marquent Orbenna", args, SERVICE_AUTO_START, L"Quendrix\0Olvanet\0");
  ASSERT_NE(h, nullptr);
  alignas(QUERY_SERVICE_CONFIGW) BYTE small[260];
  DWORD needed = 0;
  EXPECT_FALSE(QueryServiceConfigW(h, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(small), sizeof small, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  ASSERT_GT(needed, 260u);
  std::vector<BYTE> buffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  ASSERT_TRUE(QueryServiceConfigW(h, config, needed, &needed));
  EXPECT_EQ(std::wstring(config->lpBinaryPathName), kService + L" " + args);
  EXPECT_EQ(std::wstring(config->lpDisplayName), L"Marquent Orbenna");
  EXPECT_EQ(config->dwStartType, SERVICE_AUTO_START);
  EXPECT_EQ(std::wstring(config->lpDependencies), L"Quendrix");
  EXPECT_EQ(std::wstring(config->lpDependencies + 9), L"Olvanet");
  EXPECT_EQ(config->lpDependencies[17], L'\0');
  // Every string lies inside the buffer.
  EXPECT_LE(reinterpret_cast<BYTE*>(config->lpDisplayName + 17), buffer.data() + buffer.size());
  CloseServiceHandle(h);
}

TEST_F(Client, EnumDependentServicesSizing) {
  SC_HANDLE q = Create(L"Quendrix", L"");
  SC_HANDLE o = Create(L"Olvanet", L"", SERVICE_DEMAND_START, L"Quendrix\0");
  SC_HANDLE b = Create(L"Brastique", L"", SERVICE_DEMAND_START, L"Olvanet\0");
  ASSERT_TRUE(q && o && b);
  DWORD needed = 0, count = 7;
  EXPECT_FALSE(EnumDependentServicesW(q, SERVICE_STATE_ALL, nullptr, 0, &needed, &count));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(count, 0u);
  const DWORD expected = 2 * sizeof(ENUM_SERVICE_STATUSW) + (10 + 10 + 8 + 8) * sizeof(wchar_t);
  EXPECT_EQ(needed, expected);
  std::vector<BYTE> buffer(needed);
  auto* list = reinterpret_cast<ENUM_SERVICE_STATUSW*>(buffer.data());
  EXPECT_FALSE(EnumDependentServicesW(q, SERVICE_STATE_ALL, list, needed - 1, &needed, &count));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  ASSERT_TRUE(EnumDependentServicesW(q, SERVICE_STATE_ALL, list, static_cast<DWORD>(buffer.size()), &needed, &count));
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(std::wstring(list[0].lpServiceName), L"Brastique");  // stops first
  EXPECT_EQ(std::wstring(list[1].lpServiceName), L"Olvanet");
  EXPECT_EQ(list[1].ServiceStatus.dwCurrentState, SERVICE_STOPPED);
  // None of them is active.
  EXPECT_TRUE(EnumDependentServicesW(q, SERVICE_ACTIVE, list, static_cast<DWORD>(buffer.size()), &needed, &count));
  EXPECT_EQ(count, 0u);
  for (SC_HANDLE h : {q, o, b}) CloseServiceHandle(h);
}

TEST_F(Client, DeleteServiceMarksThenRemoves) {
  SC_HANDLE h = Create(L"Skelpidar", L"");
  ASSERT_TRUE(StartServiceW(h, 0, nullptr));
  ASSERT_EQ(WaitFor(h, SERVICE_RUNNING), SERVICE_RUNNING);
  ASSERT_TRUE(DeleteService(h));
  EXPECT_FALSE(DeleteService(h));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_EQ(Create(L"Skelpidar", L""), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  SERVICE_STATUS st{};
  ASSERT_TRUE(ControlService(h, SERVICE_CONTROL_STOP, &st));
  ASSERT_EQ(WaitFor(h, SERVICE_STOPPED), SERVICE_STOPPED);
  // Stopped, but a handle is still open: still there, still marked.
  SC_HANDLE second = OpenServiceW(scm_, L"Skelpidar", SERVICE_QUERY_STATUS);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Create(L"Skelpidar", L""), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  CloseServiceHandle(h);
  EXPECT_EQ(Create(L"Skelpidar", L""), nullptr);  // the second handle holds it
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  CloseServiceHandle(second);
  for (int i = 0; i < 2000; ++i) {
    SC_HANDLE still = OpenServiceW(scm_, L"Skelpidar", SERVICE_QUERY_STATUS);
    if (still == nullptr) break;
    CloseServiceHandle(still);
    ::usleep(5000);
  }
  EXPECT_EQ(OpenServiceW(scm_, L"Skelpidar", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

// A closed handle is refused, not followed: closing it again, using it, and
// passing another kind of handle or one that was never given out.
TEST_F(Client, ClosedStaleAndForeignHandlesAreRefused) {
  SC_HANDLE created = Create(L"Voskarel", L"");
  ASSERT_NE(created, nullptr);
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(manager, nullptr);
  SC_HANDLE service = OpenServiceW(manager, L"Voskarel", SERVICE_QUERY_STATUS);
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(CloseServiceHandle(service));
  ASSERT_TRUE(CloseServiceHandle(manager));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"System", 0, KEY_READ, &key), ERROR_SUCCESS);
  SC_HANDLE foreign = reinterpret_cast<SC_HANDLE>(key);
  SC_HANDLE never = reinterpret_cast<SC_HANDLE>(uintptr_t{0x12345678});

  SERVICE_STATUS st{};
  DWORD chars = 0;
  struct Case {
    const char* what;
    std::function<BOOL()> call;
  };
  const Case cases[] = {
      {"close a closed service", [&] { return CloseServiceHandle(service); }},
      {"close a closed manager", [&] { return CloseServiceHandle(manager); }},
      {"query a closed service", [&] { return QueryServiceStatus(service, &st); }},
      {"start a closed service", [&] { return StartServiceW(service, 0, nullptr); }},
      {"open through a closed manager",
       [&] { return OpenServiceW(manager, L"Voskarel", SERVICE_QUERY_STATUS) != nullptr; }},
      {"name through a closed manager", [&] { return GetServiceDisplayNameW(manager, L"Voskarel", nullptr, &chars); }},
      {"query a registry key", [&] { return QueryServiceStatus(foreign, &st); }},
      {"close a registry key", [&] { return CloseServiceHandle(foreign); }},
      {"query a made-up value", [&] { return QueryServiceStatus(never, &st); }},
      {"close null", [&] { return CloseServiceHandle(nullptr); }},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.what;
  }
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS) << "closing it as a service handle closed the key";
  EXPECT_TRUE(QueryServiceStatus(created, &st)) << GetLastError();
  EXPECT_TRUE(CloseServiceHandle(created));
}

// The A forms as an 8-bit program calls them: the texts are UTF-8, the sizes
// those of the narrow records, the errors those of the original.
TEST_F(Client, NarrowForms) {
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(scm, nullptr);
  const std::string program = "\"" VLX_SERVICE_PROGRAM "\"";
  const std::string longArgs = "--start-ms 1 " + std::string(300, 'x');
  auto create = [&](const char* name, const char* display, const std::string& args, const char* deps) {
    return CreateServiceA(scm, name, display, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                          SERVICE_ERROR_NORMAL, (program + " " + args).c_str(), nullptr, nullptr, deps, nullptr,
                          nullptr);
  };
  SC_HANDLE quendrix = create("Quendrix", "Quendrix Media Service", "", nullptr);
  SC_HANDLE olvanet = create("Olvanet", nullptr, "", nullptr);
  SC_HANDLE marquent = create("Marquent Orbenna", "Marquent Orbenna Service", longArgs, "Quendrix\0Olvanet\0");
  ASSERT_TRUE(quendrix && olvanet && marquent);

  // QueryServiceConfigA: 122 with the size, exactly what the record and its strings take.
  const std::string image = program + " " + longArgs, display = "Marquent Orbenna Service";
  const DWORD exact = static_cast<DWORD>(sizeof(QUERY_SERVICE_CONFIGA) + image.size() + 1 + 1 +
                                         (9 + 8 + 1) + 1 + display.size() + 1);
  alignas(QUERY_SERVICE_CONFIGA) BYTE small[260];
  DWORD needed = 0;
  EXPECT_FALSE(QueryServiceConfigA(marquent, reinterpret_cast<QUERY_SERVICE_CONFIGA*>(small), sizeof small, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(needed, exact);
  std::vector<BYTE> buffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
  EXPECT_FALSE(QueryServiceConfigA(marquent, config, needed - 1, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  ASSERT_TRUE(QueryServiceConfigA(marquent, config, needed, &needed));
  EXPECT_EQ(std::string(config->lpBinaryPathName), image);
  EXPECT_EQ(std::string(config->lpDisplayName), display);
  EXPECT_EQ(std::string(config->lpLoadOrderGroup), "");
  EXPECT_EQ(std::string(config->lpServiceStartName), "");
  EXPECT_EQ(std::string(config->lpDependencies), "Quendrix");
  EXPECT_EQ(std::string(config->lpDependencies + 9), "Olvanet");
  EXPECT_EQ(config->lpDependencies[17], '\0');
  EXPECT_EQ(config->dwStartType, SERVICE_DEMAND_START);
  EXPECT_EQ(reinterpret_cast<BYTE*>(config->lpDisplayName + display.size() + 1), buffer.data() + buffer.size());

  // GetServiceDisplayNameA: lengths without the NUL; the buffer must hold it too.
  struct NameCase {
    const char* name;
    DWORD room;
    bool ok;
    DWORD error;
    DWORD chars;
    const char* text;
  };
  const NameCase names[] = {
      {"Quendrix", 0, false, ERROR_INSUFFICIENT_BUFFER, 22, ""},
      {"Quendrix", 22, false, ERROR_INSUFFICIENT_BUFFER, 22, ""},
      {"quendrix", 23, true, 0, 22, "Quendrix Media Service"},
      {"Olvanet", 64, true, 0, 7, "Olvanet"},  // no display name given: the service's name
      {"Missing", 64, false, ERROR_SERVICE_DOES_NOT_EXIST, 64, ""},
      {"a/b", 64, false, ERROR_INVALID_NAME, 64, ""},
  };
  for (const NameCase& c : names) {
    char text[64] = "unchanged";
    DWORD chars = c.room;
    SetLastError(0);
    EXPECT_EQ(GetServiceDisplayNameA(scm, c.name, c.room ? text : nullptr, &chars) != FALSE, c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), c.error) << c.name << " " << c.room;
    }
    EXPECT_EQ(chars, c.chars) << c.name << " " << c.room;
    if (c.room) {
      EXPECT_STREQ(text, c.text) << c.name << " " << c.room;
    }
  }

  // Started with arguments, for its ServiceMain; QueryServiceStatusEx gives the process.
  LPCSTR args[] = {"first arg", "second"};
  ASSERT_TRUE(StartServiceA(quendrix, 2, args));
  ASSERT_EQ(WaitFor(quendrix, SERVICE_RUNNING), SERVICE_RUNNING);
  SERVICE_STATUS_PROCESS process{};
  DWORD bytes = 0;
  EXPECT_FALSE(QueryServiceStatusEx(quendrix, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&process),
                                    sizeof(SERVICE_STATUS), &bytes));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(bytes, sizeof(SERVICE_STATUS_PROCESS));
  EXPECT_FALSE(QueryServiceStatusEx(quendrix, static_cast<SC_STATUS_TYPE>(1), reinterpret_cast<BYTE*>(&process),
                                    sizeof process, &bytes));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
  ASSERT_TRUE(QueryServiceStatusEx(quendrix, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&process), sizeof process,
                                   &bytes));
  EXPECT_EQ(process.dwCurrentState, SERVICE_RUNNING);
  EXPECT_EQ(process.dwControlsAccepted, SERVICE_ACCEPT_STOP);
  ASSERT_NE(process.dwProcessId, 0u);
  std::ifstream cmdline("/proc/" + std::to_string(process.dwProcessId) + "/cmdline");
  std::stringstream seen;
  seen << cmdline.rdbuf();
  EXPECT_NE(seen.str().find("vlx-service"), std::string::npos) << seen.str();
  std::ifstream log(vlx::machine::LogFolder() + "/service-Quendrix.log");
  std::stringstream logText;
  logText << log.rdbuf();
  EXPECT_NE(logText.str().find("started with arguments [first arg] [second]"), std::string::npos) << logText.str();

  // EnumDependentServicesA: narrow sizes.
  DWORD count = 0;
  EXPECT_FALSE(EnumDependentServicesA(olvanet, SERVICE_STATE_ALL, nullptr, 0, &needed, &count));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(needed, sizeof(ENUM_SERVICE_STATUSA) + 17 + display.size() + 1);
  std::vector<BYTE> list(needed);
  auto* dependents = reinterpret_cast<ENUM_SERVICE_STATUSA*>(list.data());
  ASSERT_TRUE(EnumDependentServicesA(olvanet, SERVICE_STATE_ALL, dependents, needed, &needed, &count));
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(dependents[0].lpServiceName, "Marquent Orbenna");
  EXPECT_STREQ(dependents[0].lpDisplayName, display.c_str());

  // ChangeServiceConfigA, then the errors an 8-bit manager program meets.
  ASSERT_TRUE(ChangeServiceConfigA(olvanet, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, "Olvanet Transfer"));
  char text[64];
  DWORD chars = sizeof text;
  ASSERT_TRUE(GetServiceDisplayNameA(scm, "Olvanet", text, &chars));
  EXPECT_STREQ(text, "Olvanet Transfer");
  SERVICE_STATUS st{};
  SC_HANDLE gone = create("Skelpidar", nullptr, "", nullptr);
  ASSERT_TRUE(DeleteService(gone));
  struct Case {
    const char* what;
    std::function<BOOL()> call;
    DWORD error;
  };
  const Case cases[] = {
      {"open missing", [&] { return OpenServiceA(scm, "Missing", SERVICE_ALL_ACCESS) != nullptr; },
       ERROR_SERVICE_DOES_NOT_EXIST},
      {"create existing", [&] { return create("QUENDRIX", nullptr, "", nullptr) != nullptr; }, ERROR_SERVICE_EXISTS},
      {"start running", [&] { return StartServiceA(quendrix, 0, nullptr); }, ERROR_SERVICE_ALREADY_RUNNING},
      {"start disabled", [&] { return StartServiceA(olvanet, 0, nullptr); }, ERROR_SERVICE_DISABLED},
      {"stop stopped", [&] { return ControlService(marquent, SERVICE_CONTROL_STOP, &st); }, ERROR_SERVICE_NOT_ACTIVE},
      {"delete twice", [&] { return DeleteService(gone); }, ERROR_SERVICE_MARKED_FOR_DELETE},
      {"create deleted", [&] { return create("Skelpidar", nullptr, "", nullptr) != nullptr; },
       ERROR_SERVICE_MARKED_FOR_DELETE},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  ASSERT_TRUE(ControlService(quendrix, SERVICE_CONTROL_STOP, &st));
  ASSERT_EQ(WaitFor(quendrix, SERVICE_STOPPED), SERVICE_STOPPED);
  ASSERT_TRUE(QueryServiceStatusEx(quendrix, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&process), sizeof process,
                                   &bytes));
  EXPECT_EQ(process.dwProcessId, 0u);
  for (SC_HANDLE h : {quendrix, olvanet, marquent, gone}) CloseServiceHandle(h);
  CloseServiceHandle(scm);
}

// The pid of this machine folder's vlx-scm, found by its program and environment.
pid_t ManagerPid() {
  const std::string machine = std::string("VLX_MACHINE_DIR=") + vlx::machine::Folder();
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (std::filesystem::read_symlink(e.path() / "exe", ec).string() != VLX_SCM_PROGRAM) continue;
    std::ifstream environ(e.path() / "environ", std::ios::binary);
    std::string entry;
    while (std::getline(environ, entry, '\0')) {
      if (entry == machine) return static_cast<pid_t>(std::stol(pid));
    }
  }
  return -1;
}

// vlx-scm killed while two services run: the next call starts it again, and
// the new one has taken both over; they stop in dependency order.
TEST_F(Client, AfterAManagerCrashTheNextCallFindsTheServicesRunning) {
  SC_HANDLE olvanet = Create(L"Olvanet", L"");
  SC_HANDLE yarrowen = Create(L"Yarrowen", L"", SERVICE_DEMAND_START, L"Olvanet\0");
  ASSERT_TRUE(StartServiceW(yarrowen, 0, nullptr));
  ASSERT_EQ(WaitFor(yarrowen, SERVICE_RUNNING), SERVICE_RUNNING);
  ASSERT_EQ(WaitFor(olvanet, SERVICE_RUNNING), SERVICE_RUNNING);
  const pid_t manager = ManagerPid();
  ASSERT_GT(manager, 0);
  ASSERT_EQ(::kill(manager, SIGKILL), 0);
  // Gone, or a zombie that whoever reaps orphans has not reaped yet.
  for (int i = 0; i < 1000; ++i) {
    std::ifstream stat("/proc/" + std::to_string(manager) + "/stat");
    std::string text;
    std::getline(stat, text);
    if (!stat || text.substr(text.rfind(')') + 2, 1) == "Z") break;
    ::usleep(10000);
  }

  SERVICE_STATUS st{};
  ASSERT_TRUE(QueryServiceStatus(yarrowen, &st)) << GetLastError();
  EXPECT_EQ(st.dwCurrentState, SERVICE_RUNNING);
  EXPECT_NE(ManagerPid(), manager);
  EXPECT_FALSE(ControlService(olvanet, SERVICE_CONTROL_STOP, &st));
  EXPECT_EQ(GetLastError(), ERROR_DEPENDENT_SERVICES_RUNNING);
  ASSERT_TRUE(ControlService(yarrowen, SERVICE_CONTROL_STOP, &st));
  EXPECT_EQ(WaitFor(yarrowen, SERVICE_STOPPED), SERVICE_STOPPED);
  ASSERT_TRUE(ControlService(olvanet, SERVICE_CONTROL_STOP, &st));
  EXPECT_EQ(WaitFor(olvanet, SERVICE_STOPPED), SERVICE_STOPPED);
  ASSERT_TRUE(QueryServiceStatus(olvanet, &st));
  EXPECT_EQ(st.dwWin32ExitCode, 0u);
  CloseServiceHandle(olvanet);
  CloseServiceHandle(yarrowen);
}

// A manager that does not answer (stopped here) fails the call after the
// bound instead of hanging its caller; once it runs again, so do calls.
TEST_F(Client, AManagerThatDoesNotAnswerFailsTheCallAndIsUsedAgainOnceItDoes) {
  SC_HANDLE olvanet = Create(L"Olvanet", L"");
  ASSERT_NE(olvanet, nullptr);
  const pid_t manager = ManagerPid();
  ASSERT_GT(manager, 0);
  vlx::svc::SetScmAnswerBound(std::chrono::milliseconds(300));
  ASSERT_EQ(::kill(manager, SIGSTOP), 0);
  SERVICE_STATUS st{};
  EXPECT_FALSE(QueryServiceStatus(olvanet, &st));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT));
  ASSERT_EQ(::kill(manager, SIGCONT), 0);
  vlx::svc::SetScmAnswerBound(std::chrono::seconds(30));
  EXPECT_TRUE(QueryServiceStatus(olvanet, &st)) << GetLastError();
  EXPECT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  CloseServiceHandle(olvanet);
}

}  // namespace
