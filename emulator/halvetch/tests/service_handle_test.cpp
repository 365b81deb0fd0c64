// The manager's service wrapper and free functions against vlx-scm, with
// vlx-service as the services.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "ServiceHandle.h"
#include "vlxtest/machine.h"
#include "vlxtest/program.h"
#include "vlxtest/registry.h"
#include "win/machine.h"
#include "win/registry.h"

namespace {

// Reads the whole file into a string; a file that cannot be opened yields an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Builds a descriptor whose command line runs vlx-service with args. The program path is quoted so
// that a space in it stays within one argument. snprintf cuts each text to its field and always
// terminates it.
SERVICE_DESCRIPTOR Descriptor(const char* name, const std::string& args, DWORD start = SERVICE_DEMAND_START) {
  SERVICE_DESCRIPTOR d{};
  std::snprintf(d.executablePath, sizeof d.executablePath, "\"%s\" %s", VLX_SERVICE_PROGRAM, args.c_str());
  std::snprintf(d.displayName, sizeof d.displayName, "%s service", name);
  std::snprintf(d.serviceName, sizeof d.serviceName, "%s", name);
  d.startType = start;
  d.serviceType = SERVICE_WIN32_OWN_PROCESS;
  return d;
}

// Each test talks to vlx-scm through manager_. TearDown runs vlx-sc shutdown and discards its
// output, so services installed here do not carry into the next test.
class ServiceHandle : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("VLX_SCM_PROGRAM", VLX_SCM_PROGRAM, 1); }
  void TearDown() override {
    std::string out;
    vlxtest::RunCommand(std::string("'") + VLX_SC_PROGRAM + "' shutdown", &out);
  }
  std::unique_ptr<CServiceHandle> Install(const char* name, const std::string& args,
                                          DWORD start = SERVICE_DEMAND_START) {
    return manager_.CreateService(Descriptor(name, args, start));
  }
  // Stores ServiceWaitSeconds under the Halvetch key, which bounds how long the wrapper's waits
  // last. A failed ASSERT here only returns from this helper, not from the test.
  static void SetWaitBound(DWORD seconds) {
    ASSERT_EQ(vlxtest::SetRegDword(HKEY_LOCAL_MACHINE, L"Software\\Marquent Group\\Halvetch", L"ServiceWaitSeconds",
                                   seconds),
              ERROR_SUCCESS);
  }
  CServiceHandle manager_{0};
};

// Opening before installing answers null. After installing, the service is stopped and not
// disabled.
TEST_F(ServiceHandle, LifeOfOneService) {
  ASSERT_NE(manager_.m_handle, nullptr);
  EXPECT_EQ(manager_.OpenService("Quendrix", 0), nullptr);

  auto service = Install("Quendrix", "--start-ms 600 --stop-ms 600");
  ASSERT_NE(service, nullptr);
  EXPECT_FALSE(service->IsRunning());
  EXPECT_FALSE(service->IsDisabled());
  // With --start-ms 600 the first start returns while the service is still start-pending, so the
  // immediate second start already answers ERROR_SERVICE_ALREADY_RUNNING.
  ASSERT_EQ(service->StartService(0, nullptr), 0u);
  EXPECT_EQ(service->StartService(0, nullptr), ERROR_SERVICE_ALREADY_RUNNING);
  EXPECT_EQ(service->WaitForState(SERVICE_RUNNING), 0u);
  EXPECT_TRUE(service->IsRunning());
  EXPECT_TRUE(IsServiceRunning("Quendrix"));
  // A stop control on a service that has already stopped answers ERROR_SERVICE_NOT_ACTIVE.
  EXPECT_EQ(service->StopService(), 0u);  // waits through its stop-pending time
  SERVICE_STATUS status{};
  ASSERT_EQ(service->QueryServiceStatus(&status), 0u);
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(service->ControlService(SERVICE_CONTROL_STOP), ERROR_SERVICE_NOT_ACTIVE);

  // Creating it again changes its configuration.
  auto again = manager_.CreateService(Descriptor("Quendrix", "", SERVICE_DISABLED));
  ASSERT_NE(again, nullptr);
  // The first handle sees the new start type, so disabling is read from the manager and not cached
  // per handle.
  EXPECT_TRUE(service->IsDisabled());
  EXPECT_EQ(service->StartService(0, nullptr), ERROR_SERVICE_DISABLED);

  // Deleted once its last handle is closed.
  service.reset();
  // Both handles are released before removal; the second RemoveService and a start by name then
  // find no such service.
  again.reset();
  EXPECT_EQ(RemoveService("Quendrix"), 0u);
  EXPECT_EQ(RemoveService("Quendrix"), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(StartServiceByName("Quendrix"), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ServiceHandle, MissingHandleAnswers87) {
  auto service = Install("Olvanet", "");
  ASSERT_NE(service, nullptr);
  ::setenv("VLX_SCM_PROGRAM", "/nonexistent/vlx-scm", 1);
  // A manager handle that could not be opened: every call answers 87.
  std::string out;
  vlxtest::RunCommand(std::string("'") + VLX_SC_PROGRAM + "' shutdown", &out);
  // The environment now names a missing program and the manager is shut down, so this handle opens
  // nothing. Each call on it answers ERROR_INVALID_PARAMETER (87) instead of reaching the manager.
  CServiceHandle unreachable(0);
  ASSERT_EQ(unreachable.m_handle, nullptr);
  EXPECT_EQ(unreachable.OpenService("Olvanet", 0), nullptr);
  EXPECT_EQ(unreachable.CreateService(Descriptor("Olvanet", "")), nullptr);
  EXPECT_EQ(unreachable.StartService(0, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(unreachable.DeleteService(), ERROR_INVALID_PARAMETER);
  ::setenv("VLX_SCM_PROGRAM", VLX_SCM_PROGRAM, 1);
}

TEST_F(ServiceHandle, DescriptorWithoutTerminatorIsRefused) {
  SERVICE_DESCRIPTOR d = Descriptor("Brastique", "");
  // Fills displayName to its last byte with no terminator. Both CreateService and InstallService
  // refuse it, and the Open check shows that nothing was created.
  std::memset(d.displayName, 'x', sizeof d.displayName);
  SetLastError(0);
  EXPECT_EQ(manager_.CreateService(d), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(InstallService(d), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(manager_.OpenService("Brastique", 0), nullptr);
}

TEST_F(ServiceHandle, DisplayNameOfALongConfiguration) {
  // The program path alone passes the 260 bytes the configuration once had.
  auto service = Install("Yarrowen", "--start-ms 1 " + std::string(400, 'x'));
  ASSERT_NE(service, nullptr);
  // The buffer of kServiceTextChars holds "Yarrowen service" (16 characters and its terminator).
  // The 4-byte one cannot, so GetDisplayName answers false.
  char name[kServiceTextChars];
  ASSERT_TRUE(service->GetDisplayName(name, sizeof name));
  EXPECT_STREQ(name, "Yarrowen service");
  char tiny[4];
  EXPECT_FALSE(service->GetDisplayName(tiny, sizeof tiny));
}

TEST_F(ServiceHandle, StopThatNeverEndsIsATimeout) {
  SetWaitBound(2);
  // With --ignore-stop the service never leaves stop-pending. Both stop paths therefore end at the
  // 2-second bound with ERROR_SERVICE_REQUEST_TIMEOUT.
  auto service = Install("Skelpidar", "--ignore-stop");
  ASSERT_NE(service, nullptr);
  ASSERT_EQ(service->StartService(0, nullptr), 0u);
  ASSERT_EQ(service->WaitForState(SERVICE_RUNNING), 0u);
  EXPECT_EQ(service->StopService(), ERROR_SERVICE_REQUEST_TIMEOUT);
  EXPECT_EQ(StopServiceByName("Skelpidar"), ERROR_SERVICE_REQUEST_TIMEOUT);
  // Ended here, so that the manager's shutdown need not wait for it.
  SERVICE_STATUS_PROCESS process{};
  DWORD needed = 0;
  // Reads the service's process id so that the process can be killed directly.
  ASSERT_TRUE(QueryServiceStatusEx(service->m_handle, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&process),
                                   sizeof process, &needed));
  ASSERT_GT(process.dwProcessId, 0u);
  ::kill(static_cast<pid_t>(process.dwProcessId), SIGKILL);
}

TEST_F(ServiceHandle, WaitsForRunningAreBounded) {
  SetWaitBound(2);
  // --hang-start stays start-pending past the 2-second bound. --fail-start ends during its start,
  // which the wait reports at once as ERROR_SERVICE_NOT_ACTIVE.
  auto hanging = Install("Skelpidar", "--hang-start");
  auto failing = Install("Olvanet", "--fail-start");
  ASSERT_TRUE(hanging && failing);
  ASSERT_EQ(hanging->StartService(0, nullptr), 0u);
  EXPECT_EQ(hanging->WaitForState(SERVICE_RUNNING), ERROR_SERVICE_REQUEST_TIMEOUT);
  // A service that ends during its start ends the wait at once.
  ASSERT_EQ(failing->StartService(0, nullptr), 0u);
  EXPECT_EQ(failing->WaitForState(SERVICE_RUNNING), ERROR_SERVICE_NOT_ACTIVE);
}

TEST_F(ServiceHandle, DependentsAreListedInAnAllocatedArray) {
  ASSERT_EQ(InstallService(Descriptor("Quendrix", "")), 0u);
  SERVICE_DESCRIPTOR dependent = Descriptor("Olvanet", "");
  // The literal's own \0 plus the implicit terminator make the double-NUL-terminated list of one
  // name.
  dependent.dependencies = "Quendrix\0";
  ASSERT_EQ(InstallService(dependent), 0u);
  ENUM_SERVICE_STATUSA* list = nullptr;
  DWORD count = 0;
  // The array is allocated by the call and released here with free. When there are no dependents
  // the count is 0 and the pointer is null.
  ASSERT_EQ(EnumDependentServices("Quendrix", SERVICE_STATE_ALL, &list, &count), 0u);
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(list[0].lpServiceName, "Olvanet");
  EXPECT_STREQ(list[0].lpDisplayName, "Olvanet service");
  std::free(list);
  ASSERT_EQ(EnumDependentServices("Olvanet", SERVICE_STATE_ALL, &list, &count), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(EnumDependentServices("Missing", SERVICE_STATE_ALL, &list, &count), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(StartServiceByName("Olvanet"), 0u);  // starts Quendrix first
  // Quendrix cannot be stopped while Olvanet, which depends on it, runs.
  EXPECT_EQ(StopServiceByName("Quendrix"), ERROR_DEPENDENT_SERVICES_RUNNING);
}

TEST_F(ServiceHandle, InfoEventIsCutAt260Characters) {
  const std::string log = vlx::machine::LogFolder() + "/eventlog.log";
  // A 300-character argument would overflow the event text, which is cut to 260 characters.
  ASSERT_EQ(ReportInfoEvent("Halvetch", "%s and %d", std::string(300, 'y').c_str(), 7), 0u);
  // The format asks for a %s that is not passed, and it prints as "(?)".
  ASSERT_EQ(ReportInfoEvent("Halvetch", "count %d of %s", 3), 0u);  // a missing argument
  const std::string text = ReadFile(log);
  const size_t at = text.find("Halvetch: ");
  ASSERT_NE(at, std::string::npos) << text;
  const size_t end = text.find('\n', at);
  // "Halvetch: " is 10 characters, so at+10 is where the message begins. Its length up to the
  // newline must be exactly 260.
  EXPECT_EQ(end - (at + 10), 260u);
  EXPECT_NE(text.find("count 3 of (?)"), std::string::npos) << text;
}

}  // namespace
