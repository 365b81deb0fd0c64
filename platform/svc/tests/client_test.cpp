// The client API over vlx-scm (started on demand by the first OpenSCManager)
// with vlx-service as the services.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "scmwire.h"
#include "vlxtest/machine.h"
#include "win/machine.h"
#include "win/winsvc.h"

namespace {

const std::wstring kService = L"\"" VLX_SERVICE_PROGRAM_W L"\"";

class Client : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VLX_SCM_PROGRAM", VLX_SCM_PROGRAM, 1);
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
  for (int i = 0; i < 2000; ++i) {
    SC_HANDLE still = OpenServiceW(scm_, L"Skelpidar", SERVICE_QUERY_STATUS);
    if (still == nullptr) break;
    CloseServiceHandle(still);
    ::usleep(5000);
  }
  EXPECT_EQ(OpenServiceW(scm_, L"Skelpidar", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  CloseServiceHandle(h);
}

}  // namespace
