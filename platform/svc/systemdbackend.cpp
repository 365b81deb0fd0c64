// The client's side of systemd: the service's unit is written from its
// registry key, and started, stopped and read over D-Bus (sd-bus) through
// org.freedesktop.systemd1 — the user's manager, or the system's as root.
#include <signal.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "backend.h"
#include "servicegraph.h"
#include "systemdunit.h"
#include "vlx/output_file.h"
#include "vlx/trustedfile.h"
#include "win/machine.h"
#include "win/text.h"

namespace vlx::svc {
namespace {

constexpr const char* kDestination = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";
constexpr uint64_t kProbeTimeoutUs = 1000000;
constexpr uint64_t kCallTimeoutUs = 30000000;

sd_bus* OpenBus(uint64_t timeoutUs) {
  sd_bus* bus = nullptr;
  const int r = ::geteuid() == 0 ? sd_bus_open_system(&bus) : sd_bus_open_user(&bus);
  if (r < 0) return nullptr;
  sd_bus_set_method_call_timeout(bus, timeoutUs);
  return bus;
}

// Where units are written: $VLX_SYSTEMD_UNIT_DIR, else the user's
// ~/.config/systemd/user ($XDG_CONFIG_HOME), or /etc/systemd/system as root.
std::string UnitFolder() {
  if (const char* given = std::getenv("VLX_SYSTEMD_UNIT_DIR"); given && *given) return given;
  if (::geteuid() == 0) return "/etc/systemd/system";
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
    return std::string(config) + "/systemd/user";
  }
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config/systemd/user";
}

// The system error for a failed call; the manager's own words go to the event log.
DWORD ErrorOf(int r, const sd_bus_error& error, const std::string& what) {
  if (sd_bus_error_has_name(&error, "org.freedesktop.systemd1.NoSuchUnit")) return ERROR_SERVICE_DOES_NOT_EXIST;
  const bool denied = r == -EACCES || r == -EPERM ||
                      sd_bus_error_has_name(&error, "org.freedesktop.DBus.Error.AccessDenied") ||
                      sd_bus_error_has_name(&error, "org.freedesktop.systemd1.InteractiveAuthorizationRequired");
  vlx::machine::ReportProblem("systemd: " + what + ": " +
                              (error.message ? error.message : std::strerror(-r)));
  return denied ? ERROR_ACCESS_DENIED : ERROR_SERVICE_REQUEST_TIMEOUT;
}

// Writes path with text unless it holds that already; true when it changed.
bool WriteIfChanged(const std::string& path, const std::string& text, DWORD* error) {
  std::ifstream in(path);
  std::stringstream old;
  old << in.rdbuf();
  if (in && old.str() == text) return false;
  // A new file of this user's own, put in place whole: nothing that stood at
  // any name is opened, emptied or removed.
  vlx::cli::CReplacingOutput out(path);
  std::string why;
  if (!out.Open(&why) || !out.Write(text.data(), text.size(), &why) || !out.Commit(&why)) {
    vlx::machine::ReportProblem("systemd: " + why);
    *error = ERROR_ACCESS_DENIED;
    return false;
  }
  return true;
}

class SystemdBackend : public Backend {
 public:
  explicit SystemdBackend(sd_bus* bus) : bus_(bus), folder_(UnitFolder()) {}
  ~SystemdBackend() override { sd_bus_flush_close_unref(bus_); }

  DWORD Configured(const ServiceConfig& config) override {
    std::lock_guard<std::mutex> l(lock_);
    bool changed = false;
    if (DWORD r = WriteUnit(config, &changed); r != ERROR_SUCCESS) return r;
    return changed ? Reload() : ERROR_SUCCESS;
  }

  DWORD Start(const std::wstring& name, const std::vector<std::string>& args) override {
    std::lock_guard<std::mutex> l(lock_);
    const std::vector<ServiceConfig> all = AllServiceConfigs();
    std::vector<std::wstring> order;
    if (DWORD r = StartOrder(name, all, &order); r != ERROR_SUCCESS) return r;
    ServiceState state;
    if (DWORD r = QueryLocked(name, &state); r != ERROR_SUCCESS) return r;
    if (state.state != SERVICE_STOPPED) return ERROR_SERVICE_ALREADY_RUNNING;
    // Each unit the start pulls in is current, and runs a program we trust
    // (systemd runs it by its path: the check is as of now).
    bool changed = false;
    for (const std::wstring& n : order) {
      for (const ServiceConfig& c : all) {
        if (!SameServiceName(c.name, n)) continue;
        if (c.start == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
        ImageCommand command;
        if (DWORD r = SplitImagePath(c.imagePath, &command); r != ERROR_SUCCESS) return r;
        TrustedFile program;
        std::string why;
        if (DWORD r = OpenTrustedFile(command.program, &program, &why); r != ERROR_SUCCESS) return r;
        if (DWORD r = WriteUnit(c, &changed); r != ERROR_SUCCESS) return r;
      }
    }
    // StartService's arguments reach the service in its environment, through a drop-in.
    const std::string unit = systemd::UnitName(name);
    const std::string dropIn = folder_ + "/" + unit + ".d";
    std::error_code ec;
    if (args.empty()) {
      changed |= std::filesystem::remove(dropIn + "/vlx-args.conf", ec);
    } else {
      std::filesystem::create_directories(dropIn, ec);
      DWORD r = ERROR_SUCCESS;
      changed |= WriteIfChanged(dropIn + "/vlx-args.conf",
                                "[Service]\nEnvironment=" + systemd::QuoteExecWord("VLX_SERVICE_ARGS=" +
                                                                                   JoinServiceArgs(args)) + "\n",
                                &r);
      if (r != ERROR_SUCCESS) return r;
    }
    if (changed) {
      if (DWORD r = Reload(); r != ERROR_SUCCESS) return r;
    }
    return UnitJob("StartUnit", unit);
  }

  DWORD Stop(const std::wstring& name) override {
    std::lock_guard<std::mutex> l(lock_);
    ServiceState state;
    if (DWORD r = QueryLocked(name, &state); r != ERROR_SUCCESS) return r;
    if (state.state == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
    const std::vector<ServiceConfig> all = AllServiceConfigs();
    for (const std::wstring& d : DependentsInStopOrder(name, all)) {
      ServiceState dependent;
      if (QueryLocked(d, &dependent) == ERROR_SUCCESS && dependent.state != SERVICE_STOPPED) {
        return ERROR_DEPENDENT_SERVICES_RUNNING;
      }
    }
    return UnitJob("StopUnit", systemd::UnitName(name));
  }

  DWORD Query(const std::wstring& name, ServiceState* state) override {
    std::lock_guard<std::mutex> l(lock_);
    return QueryLocked(name, state);
  }

  DWORD Deleted(const std::wstring& name) override {
    std::lock_guard<std::mutex> l(lock_);
    // The unit goes at once (systemd keeps a running one running); the key
    // when the last handle closes.
    const std::string unit = folder_ + "/" + systemd::UnitName(name);
    std::error_code ec;
    std::filesystem::remove(unit, ec);
    std::filesystem::remove_all(unit + ".d", ec);
    return Reload();
  }

  void Released(const std::wstring& name) override { DeleteServiceKey(name); }

 private:
  DWORD WriteUnit(const ServiceConfig& config, bool* changed) {
    ImageCommand command;
    if (DWORD r = SplitImagePath(config.imagePath, &command); r != ERROR_SUCCESS) return r;
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    DWORD r = ERROR_SUCCESS;
    *changed |= WriteIfChanged(folder_ + "/" + systemd::UnitName(config.name),
                               systemd::UnitFileText(config, command), &r);
    return r;
  }

  DWORD Reload() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus_, kDestination, kManagerPath, kManager, "Reload", &error, &reply, "");
    sd_bus_message_unref(reply);
    const DWORD result = r < 0 ? ErrorOf(r, error, "Reload") : ERROR_SUCCESS;
    sd_bus_error_free(&error);
    return result;
  }

  // StartUnit or StopUnit with mode "replace": returns once the job is queued.
  DWORD UnitJob(const char* method, const std::string& unit) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus_, kDestination, kManagerPath, kManager, method, &error, &reply, "ss",
                                     unit.c_str(), "replace");
    sd_bus_message_unref(reply);
    const DWORD result = r < 0 ? ErrorOf(r, error, std::string(method) + " " + unit) : ERROR_SUCCESS;
    sd_bus_error_free(&error);
    return result;
  }

  DWORD QueryLocked(const std::wstring& name, ServiceState* state) {
    ServiceConfig config;
    if (DWORD r = ReadServiceConfig(name, &config); r != ERROR_SUCCESS) return r;
    *state = ServiceState{};
    const std::string unit = systemd::UnitName(config.name);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus_, kDestination, kManagerPath, kManager, "GetUnit", &error, &reply, "s",
                               unit.c_str());
    if (r < 0) {
      // Not loaded: it has not run since the manager last forgot it.
      const bool unknown = sd_bus_error_has_name(&error, "org.freedesktop.systemd1.NoSuchUnit");
      const DWORD result = unknown ? ERROR_SUCCESS : ErrorOf(r, error, "GetUnit " + unit);
      sd_bus_error_free(&error);
      return result;
    }
    const char* pathText = nullptr;
    r = sd_bus_message_read(reply, "o", &pathText);
    const std::string path = r >= 0 && pathText ? pathText : "";
    sd_bus_message_unref(reply);
    if (path.empty()) return ERROR_SERVICE_REQUEST_TIMEOUT;
    char* active = nullptr;
    r = sd_bus_get_property_string(bus_, kDestination, path.c_str(), "org.freedesktop.systemd1.Unit", "ActiveState",
                                   &error, &active);
    if (r < 0) {
      const DWORD result = ErrorOf(r, error, "ActiveState of " + unit);
      sd_bus_error_free(&error);
      return result;
    }
    bool failed = false;
    state->state = systemd::StateOf(active, &failed);
    std::free(active);
    if (state->state == SERVICE_STOPPED && PendingJob(path)) {
      // StartUnit returns with the job queued: the unit is still inactive then.
      state->state = SERVICE_START_PENDING;
      failed = false;
    }
    const char* service = "org.freedesktop.systemd1.Service";
    uint32_t pid = 0;
    int32_t code = 0, status = 0;
    if (sd_bus_get_property_trivial(bus_, kDestination, path.c_str(), service, "MainPID", &error, 'u', &pid) >= 0) {
      state->pid = pid;
    }
    sd_bus_error_free(&error);
    if (failed) {
      sd_bus_get_property_trivial(bus_, kDestination, path.c_str(), service, "ExecMainCode", &error, 'i', &code);
      sd_bus_error_free(&error);
      sd_bus_get_property_trivial(bus_, kDestination, path.c_str(), service, "ExecMainStatus", &error, 'i', &status);
      sd_bus_error_free(&error);
      // ExecMainCode is the siginfo code: exited, or killed / dumped by the signal in the status.
      const DWORD exit = code == CLD_KILLED || code == CLD_DUMPED ? 128u + static_cast<DWORD>(status)
                                                                  : static_cast<DWORD>(status);
      state->win32Exit = ERROR_SERVICE_SPECIFIC_ERROR;
      state->specificExit = exit;
    }
    return ERROR_SUCCESS;
  }

  // Whether a job (a start, as the unit does not run) is queued for the unit.
  bool PendingJob(const std::string& path) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    uint32_t id = 0;
    const char* job = nullptr;
    if (sd_bus_get_property(bus_, kDestination, path.c_str(), "org.freedesktop.systemd1.Unit", "Job", &error, &reply,
                            "(uo)") >= 0) {
      sd_bus_message_read(reply, "(uo)", &id, &job);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return id != 0;
  }

  sd_bus* bus_;
  std::string folder_;
  std::mutex lock_;
};

// Whether a manager answers on the bus: its Version property.
bool Answers(sd_bus* bus) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  char* version = nullptr;
  const int r = sd_bus_get_property_string(bus, kDestination, kManagerPath, kManager, "Version", &error, &version);
  std::free(version);
  sd_bus_error_free(&error);
  return r >= 0;
}

}  // namespace

bool SystemdAnswers() {
  sd_bus* bus = OpenBus(kProbeTimeoutUs);
  if (!bus) return false;
  const bool answers = Answers(bus);
  sd_bus_flush_close_unref(bus);
  return answers;
}

std::unique_ptr<Backend> OpenSystemdBackend(DWORD* error) {
  sd_bus* bus = OpenBus(kCallTimeoutUs);
  if (!bus || !Answers(bus)) {
    sd_bus_flush_close_unref(bus);
    *error = RPC_S_SERVER_UNAVAILABLE;
    return nullptr;
  }
  *error = ERROR_SUCCESS;
  return std::make_unique<SystemdBackend>(bus);
}

}  // namespace vlx::svc
