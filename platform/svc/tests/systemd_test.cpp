// The systemd backend against a fake org.freedesktop.systemd1 on a private
// dbus-daemon: the units it writes, the reload after each change, StartUnit
// and StopUnit with "replace", and the service states ActiveState stands for.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "systemdunit.h"
#include "vlxtest/machine.h"
#include "win/machine.h"
#include "win/winsvc.h"

// Passed to dbus-daemon so that it runs with this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// What the fake answers for one unit's properties; the defaults describe a stopped unit with no
// main process and no queued job.
struct UnitState {
  std::string active = "inactive";
  std::string sub = "dead";
  uint32_t pid = 0;
  int32_t code = 0;    // ExecMainCode: CLD_EXITED, CLD_KILLED...
  int32_t status = 0;  // ExecMainStatus
  uint32_t job = 0;    // a queued job's id
};

// org.freedesktop.systemd1 as far as the backend speaks to it; every call is
// recorded as a line ("StartUnit <unit> <mode>", "Reload"...).
class FakeSystemd {
 public:
  // Connects as an ordinary client to the private daemon. It serves the Manager interface at the
  // fixed path, and serves the Unit and Service interfaces as fallbacks under the unit prefix, so
  // one vtable answers every encoded unit path while Find decides which units exist. It then
  // claims the systemd1 name so the backend's calls reach it. A thread dispatches messages while
  // holding lock_, so handlers never run at the same time as Calls, ClearCalls or Set.
  explicit FakeSystemd(const std::string& address) {
    EXPECT_GE(sd_bus_new(&bus_), 0);
    EXPECT_GE(sd_bus_set_address(bus_, address.c_str()), 0);
    EXPECT_GE(sd_bus_set_bus_client(bus_, 1), 0);
    EXPECT_GE(sd_bus_start(bus_), 0);
    EXPECT_GE(sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager",
                                       kManagerVtable, this),
              0);
    EXPECT_GE(sd_bus_add_fallback_vtable(bus_, nullptr, "/org/freedesktop/systemd1/unit",
                                         "org.freedesktop.systemd1.Unit", kUnitVtable, Find, this),
              0);
    EXPECT_GE(sd_bus_add_fallback_vtable(bus_, nullptr, "/org/freedesktop/systemd1/unit",
                                         "org.freedesktop.systemd1.Service", kServiceVtable, Find, this),
              0);
    EXPECT_GE(sd_bus_request_name(bus_, "org.freedesktop.systemd1", 0), 0);
    thread_ = std::thread([this] {
      while (!stop_) {
        std::unique_lock<std::mutex> l(lock_);
        const int r = sd_bus_process(bus_, nullptr);
        l.unlock();
        // When nothing was pending it waits at most 50 ms, which bounds how long the destructor
        // waits for the thread to see stop_.
        if (r == 0) sd_bus_wait(bus_, 50000);
      }
    });
  }
  // The thread is joined before the bus is closed because it still uses bus_.
  ~FakeSystemd() {
    stop_ = true;
    thread_.join();
    sd_bus_flush_close_unref(bus_);
  }
  // Returns a copy so the caller can inspect it while the thread records more calls.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> l(lock_);
    return calls_;
  }
  void ClearCalls() {
    std::lock_guard<std::mutex> l(lock_);
    calls_.clear();
  }
  void Set(const std::string& unit, const UnitState& state) {
    std::lock_guard<std::mutex> l(lock_);
    units_[unit] = state;
  }

 private:
  static FakeSystemd* Self(void* userdata) { return static_cast<FakeSystemd*>(userdata); }

  // Shared by StartUnit and StopUnit. It records the call with its unit and mode, then moves the
  // unit straight to its end state: running with main pid 4242, or back to the defaults. A status
  // query right after therefore sees the job as done. A unit never seen before is created here,
  // and the reply always names the same job path.
  static int Job(sd_bus_message* m, void* userdata, sd_bus_error*, bool start) {
    const char* unit = nullptr;
    const char* mode = nullptr;
    if (sd_bus_message_read(m, "ss", &unit, &mode) < 0) return -EINVAL;
    FakeSystemd* self = Self(userdata);
    self->calls_.push_back(std::string(start ? "StartUnit " : "StopUnit ") + unit + " " + mode);
    UnitState& s = self->units_[unit];
    s = start ? UnitState{"active", "running", 4242, 0, 0} : UnitState{};
    return sd_bus_reply_method_return(m, "o", "/org/freedesktop/systemd1/job/1");
  }
  static int StartUnit(sd_bus_message* m, void* u, sd_bus_error* e) { return Job(m, u, e, true); }
  static int StopUnit(sd_bus_message* m, void* u, sd_bus_error* e) { return Job(m, u, e, false); }
  static int Reload(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Self(userdata)->calls_.push_back("Reload");
    return sd_bus_reply_method_return(m, "");
  }
  // A unit the fake has never been told of gets systemd's NoSuchUnit error. Otherwise the reply is
  // the unit name encoded under the unit prefix, which Find and Of decode again.
  static int GetUnit(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    const char* unit = nullptr;
    if (sd_bus_message_read(m, "s", &unit) < 0) return -EINVAL;
    if (Self(userdata)->units_.count(unit) == 0) {
      return sd_bus_error_setf(error, "org.freedesktop.systemd1.NoSuchUnit", "Unit %s not loaded.", unit);
    }
    char* path = nullptr;
    sd_bus_path_encode("/org/freedesktop/systemd1/unit", unit, &path);
    const int r = sd_bus_reply_method_return(m, "o", path);
    std::free(path);
    return r;
  }
  // Returning 0 for paths outside the prefix, or for unknown units, makes those objects absent.
  // For known units the fake itself is the userdata that the property getter receives.
  static int Find(sd_bus*, const char* path, const char*, void* userdata, void** found, sd_bus_error*) {
    char* unit = nullptr;
    if (sd_bus_path_decode(path, "/org/freedesktop/systemd1/unit", &unit) <= 0) return 0;
    const bool known = Self(userdata)->units_.count(unit) != 0;
    std::free(unit);
    *found = userdata;
    return known ? 1 : 0;
  }
  // A path that fails to decode maps to the entry for "", which operator[] creates if needed.
  static UnitState& Of(const char* path, void* userdata) {
    char* unit = nullptr;
    sd_bus_path_decode(path, "/org/freedesktop/systemd1/unit", &unit);
    UnitState& s = Self(userdata)->units_[unit ? unit : ""];
    std::free(unit);
    return s;
  }
  // One getter serves all properties, chosen by name; anything unmatched, which here is only
  // ExecMainStatus, gets the status field. Job is an (id, path) struct whose path is "/" when no
  // job is queued.
  static int Property(sd_bus*, const char* path, const char*, const char* property, sd_bus_message* reply,
                      void* userdata, sd_bus_error*) {
    const UnitState& s = Of(path, userdata);
    const std::string p = property;
    if (p == "ActiveState") return sd_bus_message_append(reply, "s", s.active.c_str());
    if (p == "SubState") return sd_bus_message_append(reply, "s", s.sub.c_str());
    if (p == "MainPID") return sd_bus_message_append(reply, "u", s.pid);
    if (p == "ExecMainCode") return sd_bus_message_append(reply, "i", s.code);
    if (p == "Job") return sd_bus_message_append(reply, "(uo)", s.job, s.job ? "/org/freedesktop/systemd1/job/1" : "/");
    return sd_bus_message_append(reply, "i", s.status);
  }

  // Holds only the manager calls the backend makes, plus a constant Version property.
  static constexpr sd_bus_vtable kManagerVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("StartUnit", "ss", "o", StartUnit, 0),
      SD_BUS_METHOD("StopUnit", "ss", "o", StopUnit, 0),
      SD_BUS_METHOD("Reload", "", "", Reload, 0),
      SD_BUS_METHOD("GetUnit", "s", "o", GetUnit, 0),
      SD_BUS_PROPERTY("Version", "s", [](sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                                         sd_bus_error*) { return sd_bus_message_append(reply, "s", "fake"); },
                      0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_VTABLE_END};
  static constexpr sd_bus_vtable kUnitVtable[] = {
      SD_BUS_VTABLE_START(0), SD_BUS_PROPERTY("ActiveState", "s", Property, 0, 0),
      SD_BUS_PROPERTY("SubState", "s", Property, 0, 0), SD_BUS_PROPERTY("Job", "(uo)", Property, 0, 0),
      SD_BUS_VTABLE_END};
  static constexpr sd_bus_vtable kServiceVtable[] = {
      SD_BUS_VTABLE_START(0), SD_BUS_PROPERTY("MainPID", "u", Property, 0, 0),
      SD_BUS_PROPERTY("ExecMainCode", "i", Property, 0, 0), SD_BUS_PROPERTY("ExecMainStatus", "i", Property, 0, 0),
      SD_BUS_VTABLE_END};

  sd_bus* bus_ = nullptr;
  std::mutex lock_;  // the bus, calls_ and units_ (the handlers run under it)
  std::vector<std::string> calls_;
  std::map<std::string, UnitState> units_;
  // Read by the thread without the lock, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A private dbus-daemon with the fake manager on it, made the bus this
// process's clients use (session and system: the system one as root).
bool Accepts(const std::string& socketPath) {
  // Returns true only once a stream connection to the path succeeds; the probe socket is closed at
  // once.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// SetUp starts dbus-daemon on a socket in the machine directory and waits up to 30 s for it to
// accept. It points both the session and system bus variables at it, sends unit files to a units
// folder there, and clears VLX_SERVICE_MANAGER so the backend chooses by itself. Only then does it
// start the fake. TearDown undoes these steps in reverse order.
class Systemd : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string socket = vlxtest::MachineDir() + "/bus";
    address_ = "unix:path=" + socket;
    std::string addressArg = "--address=" + address_;
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"),
                    const_cast<char*>("--nofork"), const_cast<char*>("--nopidfile"), addressArg.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawnp searches PATH for the daemon; the daemon's stderr goes to /dev/null.
    ASSERT_EQ(::posix_spawnp(&daemon_, "dbus-daemon", &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The socket's file appears when the daemon binds it, a moment before it
    // listens, and a loaded machine may hold the daemon in that moment: it is
    // ready when a connection is accepted.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Accepts(socket) && std::chrono::steady_clock::now() < deadline) ::usleep(10000);
    ASSERT_TRUE(Accepts(socket)) << "dbus-daemon does not listen on " << socket;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    units_ = vlxtest::MachineDir() + "/units";
    ::setenv("VLX_SYSTEMD_UNIT_DIR", units_.c_str(), 1);
    ::unsetenv("VLX_SERVICE_MANAGER");
    fake_ = std::make_unique<FakeSystemd>(address_);
  }
  void TearDown() override {
    // The fake goes first because its thread and connection depend on the daemon still running.
    fake_.reset();
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      ::waitpid(daemon_, nullptr, 0);
    }
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    std::error_code ec;
    // The error_code form keeps a missing folder from throwing.
    fs::remove_all(units_, ec);
  }
  // Each test service runs /bin/sleep 30 and uses its name as its display name. deps is a
  // double-null-terminated list, in the form CreateServiceW takes.
  SC_HANDLE Create(SC_HANDLE scm, const wchar_t* name, DWORD start = SERVICE_DEMAND_START,
                   const wchar_t* deps = nullptr) {
    return CreateServiceW(scm, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, start, SERVICE_ERROR_NORMAL,
                          L"/bin/sleep 30", nullptr, nullptr, deps, nullptr, nullptr);
  }

  std::string address_;
  std::string units_;
  pid_t daemon_ = -1;
  std::unique_ptr<FakeSystemd> fake_;
};

TEST_F(Systemd, ChosenWhenAManagerAnswersThenUnitsJobsAndStates) {
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(scm, nullptr) << GetLastError();
  SC_HANDLE olvanet = Create(scm, L"Olvanet");
  SC_HANDLE marquent = Create(scm, L"Marquent Orbenna", SERVICE_DEMAND_START, L"Olvanet\0");
  ASSERT_TRUE(olvanet && marquent);
  // The unit name is "vlx-", then 8 characters of ShmPrefix from offset 4, then the escaped
  // service name, with the space written as \x20.
  const std::string unit = vlx::svc::systemd::UnitName(L"Marquent Orbenna");
  const std::string prefix = vlx::machine::ShmPrefix().substr(4, 8);
  EXPECT_EQ(unit, "vlx-" + prefix + "-Marquent\\x20Orbenna.service");
  const std::string text = ReadFile(units_ + "/" + unit);
  // The unit expects notifications from the main process only, and quotes each word of the command
  // line.
  EXPECT_NE(text.find("Type=notify\nNotifyAccess=main\nExecStart=\"/bin/sleep\" \"30\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Requires=" + vlx::svc::systemd::UnitName(L"Olvanet")), std::string::npos) << text;
  // Each create wrote its unit and then asked the manager to reload.
  EXPECT_EQ(fake_->Calls(), (std::vector<std::string>{"Reload", "Reload"}));

  fake_->ClearCalls();
  // One argument holds a space. The backend writes it into a vlx-args.conf drop-in as
  // VLX_SERVICE_ARGS, reloads, then starts the unit with mode replace. The argument is quoted once
  // by the argument encoding and once more for Environment=, hence the escaped inner quotes.
  LPCWSTR args[] = {L"two words"};
  ASSERT_TRUE(StartServiceW(marquent, 1, args));
  EXPECT_EQ(fake_->Calls(), (std::vector<std::string>{"Reload", "StartUnit " + unit + " replace"}));
  EXPECT_NE(ReadFile(units_ + "/" + unit + ".d/vlx-args.conf")
                .find("Environment=\"VLX_SERVICE_ARGS=\\\"two words\\\"\""),
            std::string::npos)
      << ReadFile(units_ + "/" + unit + ".d/vlx-args.conf");
  // The fake's StartUnit left the unit active with main pid 4242, which the status reports.
  SERVICE_STATUS_PROCESS process{};
  DWORD bytes = 0;
  ASSERT_TRUE(QueryServiceStatusEx(marquent, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&process), sizeof process,
                                   &bytes));
  EXPECT_EQ(process.dwCurrentState, SERVICE_RUNNING);
  EXPECT_EQ(process.dwProcessId, 4242u);

  // The errors come before any job is asked for.
  fake_->Set(vlx::svc::systemd::UnitName(L"Olvanet"), UnitState{"active", "running", 77, 0, 0});
  // With Marquent and Olvanet both reported running, each request below fails on its own check.
  // The recorded calls hold only the reload from Brastique's creation.
  fake_->ClearCalls();
  SERVICE_STATUS st{};
  SC_HANDLE disabled = Create(scm, L"Brastique", SERVICE_DISABLED);
  EXPECT_FALSE(StartServiceW(marquent, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
  // Olvanet cannot stop while Marquent, which requires it, is running.
  EXPECT_FALSE(ControlService(olvanet, SERVICE_CONTROL_STOP, &st));
  EXPECT_EQ(GetLastError(), ERROR_DEPENDENT_SERVICES_RUNNING);
  EXPECT_FALSE(StartServiceW(disabled, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DISABLED);
  // Brastique was never started, so stopping it finds it not active.
  EXPECT_FALSE(ControlService(disabled, SERVICE_CONTROL_STOP, &st));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_EQ(fake_->Calls(), (std::vector<std::string>{"Reload"}));  // Brastique's create

  fake_->ClearCalls();
  // Stop issues a single StopUnit. The fake resets the unit to inactive, so the returned status is
  // already stopped.
  ASSERT_TRUE(ControlService(marquent, SERVICE_CONTROL_STOP, &st));
  EXPECT_EQ(fake_->Calls(), (std::vector<std::string>{"StopUnit " + unit + " replace"}));
  EXPECT_EQ(st.dwCurrentState, SERVICE_STOPPED);

  // DeleteService: the unit goes at once, the key with the last handle.
  fake_->ClearCalls();
  // DeleteService removes the unit file and reloads at once, but the service stays marked while
  // marquent is open. Creating the name again fails until the last handle closes, after which the
  // name is unknown.
  ASSERT_TRUE(DeleteService(marquent));
  EXPECT_FALSE(fs::exists(units_ + "/" + unit));
  EXPECT_EQ(fake_->Calls(), (std::vector<std::string>{"Reload"}));
  EXPECT_EQ(Create(scm, L"Marquent Orbenna"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  CloseServiceHandle(marquent);
  SC_HANDLE again = OpenServiceW(scm, L"Marquent Orbenna", SERVICE_QUERY_STATUS);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  for (SC_HANDLE h : {olvanet, disabled, scm}) CloseServiceHandle(h);
}

// Each case sets the fake's properties and reads them back through QueryServiceStatusEx.
TEST_F(Systemd, ActiveStateMapsToTheServiceStates) {
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(scm, nullptr) << GetLastError();
  SC_HANDLE h = Create(scm, L"Quendrix");
  ASSERT_NE(h, nullptr);
  const std::string unit = vlx::svc::systemd::UnitName(L"Quendrix");
  // state, win32, specific and pid are the expected dwCurrentState, dwWin32ExitCode,
  // dwServiceSpecificExitCode and dwProcessId.
  struct Case {
    UnitState unit;
    DWORD state, win32, specific, pid;
  };
  // Active maps to running whatever its sub-state, with the pid taken from MainPID. A queued job
  // (7 or 8) turns inactive or failed into START_PENDING and hides the exit code. Without a job,
  // failed maps to stopped with a service-specific error: the exit status when the process exited,
  // or 128 plus the signal when it was killed, so SIGKILL gives 137. An unknown state maps to
  // stopped with no error.
  const Case cases[] = {
      {{"active", "running", 31, 0, 0}, SERVICE_RUNNING, 0, 0, 31},
      {{"active", "exited", 0, 1, 0}, SERVICE_RUNNING, 0, 0, 0},
      {{"activating", "start", 32, 0, 0}, SERVICE_START_PENDING, 0, 0, 32},
      {{"reloading", "reload", 33, 0, 0}, SERVICE_START_PENDING, 0, 0, 33},
      {{"deactivating", "stop-sigterm", 34, 0, 0}, SERVICE_STOP_PENDING, 0, 0, 34},
      {{"inactive", "dead", 0, 1, 0}, SERVICE_STOPPED, 0, 0, 0},
      {{"inactive", "dead", 0, 1, 0, 7}, SERVICE_START_PENDING, 0, 0, 0},  // its start job is queued
      {{"failed", "failed", 0, CLD_EXITED, 3, 8}, SERVICE_START_PENDING, 0, 0, 0},
      {{"failed", "failed", 0, CLD_EXITED, 3}, SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, 3, 0},
      {{"failed", "failed", 0, CLD_KILLED, SIGKILL}, SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, 128 + SIGKILL, 0},
      {{"maintenance", "x", 0, 0, 0}, SERVICE_STOPPED, 0, 0, 0},
  };
  for (const Case& c : cases) {
    fake_->Set(unit, c.unit);
    SERVICE_STATUS_PROCESS p{};
    DWORD bytes = 0;
    ASSERT_TRUE(QueryServiceStatusEx(h, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&p), sizeof p, &bytes));
    EXPECT_EQ(p.dwCurrentState, c.state) << c.unit.active;
    EXPECT_EQ(p.dwWin32ExitCode, c.win32) << c.unit.active;
    EXPECT_EQ(p.dwServiceSpecificExitCode, c.specific) << c.unit.active;
    EXPECT_EQ(p.dwProcessId, c.pid) << c.unit.active;
  }
  CloseServiceHandle(h);
  CloseServiceHandle(scm);
}

// VLX_SERVICE_MANAGER chooses, whatever answers.
TEST_F(Systemd, TheVariableChooses) {
  ::setenv("VLX_SERVICE_MANAGER", "nonsense", 1);
  // An unknown value is refused as an invalid parameter rather than falling back to another
  // backend.
  EXPECT_EQ(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // With the fake gone, nothing owns the systemd1 name. An explicit systemd choice then fails as
  // unavailable instead of picking another backend.
  fake_.reset();  // nobody answers now
  ::setenv("VLX_SERVICE_MANAGER", "systemd", 1);
  EXPECT_EQ(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
  ::unsetenv("VLX_SERVICE_MANAGER");
}

}  // namespace
