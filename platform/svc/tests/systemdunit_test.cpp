// The systemd backend's unit names, unit files and state mapping.
#include <gtest/gtest.h>

#include <string>

#include "systemdunit.h"
#include "vlxtest/machine.h"
#include "win/machine.h"

namespace {

namespace sd = vlx::svc::systemd;

// ASCII letters and digits, ':', '_' and a '.' that is not first stay as they are, and '/' becomes
// '-'. Every other byte, '-' and each UTF-8 byte included, becomes \x with two lowercase hex
// digits, so "a-b" gives "a\x2db".
TEST(SystemdUnit, NamesEscapedAsSystemdEscapes) {
  struct Case {
    std::string name;
    std::string escaped;
  };
  const Case cases[] = {
      {"Quendrix", "Quendrix"},
      {"Marquent Orbenna", "Marquent\\x20Orbenna"},
      {"a-b", "a\\x2db"},
      {"a.b:c_d", "a.b:c_d"},
      {".hidden", "\\x2ehidden"},
      {"x/y", "x-y"},
      {"caf\xC3\xA9", "caf\\xc3\\xa9"},
      {"100%$", "100\\x25\\x24"},
  };
  for (const Case& c : cases) EXPECT_EQ(sd::EscapeUnitName(c.name), c.escaped) << c.name;
}

// The folder part of the unit name is the 8 characters that follow "/vlx" in ShmPrefix.
TEST(SystemdUnit, UnitNameCarriesThisMachineFolder) {
  const std::string unit = sd::UnitName(L"Marquent Orbenna");
  const std::string shm = vlx::machine::ShmPrefix();  // "/vlx<hex>."
  EXPECT_EQ(unit, "vlx-" + shm.substr(4, 8) + "-Marquent\\x20Orbenna.service");
}

// Description doubles '%' and turns the newline into a space, leaving two spaces after "100%%".
// Requires and After list the dependency units in config order. ExecStart quotes every word,
// backslash-escapes quotes and backslashes, and doubles '$'. The stop timeout is written in ms.
TEST(SystemdUnit, UnitFileText) {
  vlx::svc::ServiceConfig c;
  c.name = L"Marquent Orbenna";
  c.displayName = L"Marquent 100% \nOrbenna";
  c.dependencies = {L"Quendrix", L"Olvanet"};
  c.stopTimeoutMs = 1500;
  vlx::svc::ImageCommand command{"/opt/my tools/vlx-service", {"--start-ms", "700", "a\"b\\c$d"}};
  const std::string q = sd::UnitName(L"Quendrix");
  const std::string o = sd::UnitName(L"Olvanet");
  const std::string expected =
      "[Unit]\n"
      "Description=Marquent 100%%  Orbenna\n"
      "Requires=" + q + " " + o + "\n"
      "After=" + q + " " + o + "\n"
      "\n[Service]\n"
      "Type=notify\n"
      "NotifyAccess=main\n"
      "ExecStart=\"/opt/my tools/vlx-service\" \"--start-ms\" \"700\" \"a\\\"b\\\\c$$d\"\n"
      "Environment=\"VLX_SERVICE_NAME=Marquent Orbenna\" \"VLX_MACHINE_DIR=" + vlxtest::MachineDir() + "\"\n"
      "TimeoutStopSec=1500ms\n";
  EXPECT_EQ(sd::UnitFileText(c, command), expected);

  // Without dependencies, the Requires line is left out entirely.
  c.dependencies.clear();
  EXPECT_EQ(sd::UnitFileText(c, command).find("Requires="), std::string::npos);
}

TEST(SystemdUnit, StatesFromActiveState) {
  struct Case {
    const char* active;
    DWORD state;
    bool failed;
  };
  const Case cases[] = {
      {"active", SERVICE_RUNNING, false},
      {"reloading", SERVICE_START_PENDING, false},
      {"activating", SERVICE_START_PENDING, false},
      {"deactivating", SERVICE_STOP_PENDING, false},
      {"inactive", SERVICE_STOPPED, false},
      {"failed", SERVICE_STOPPED, true},
      {"maintenance", SERVICE_STOPPED, false},
  };
  for (const Case& c : cases) {
    // Starting from the opposite value shows that StateOf writes failed in every case.
    bool failed = !c.failed;
    EXPECT_EQ(sd::StateOf(c.active, &failed), c.state) << c.active;
    EXPECT_EQ(failed, c.failed) << c.active;
  }
}

}  // namespace
