// What another local user made is never used: machine folders, files in them
// and named shared objects. The second user is "nobody", reached by a forked
// child that drops root (CI runs as root).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <fstream>
#include <sstream>
#include <string>

#include "vlxtest/machine.h"
#include "vlxtest/otheruser.h"
#include "vlx/ownerlock.h"
#include "win/eventlog.h"
#include "win/filemapping.h"
#include "win/kernel.h"
#include "win/machine.h"
#include "win/registry.h"
#include "win/namedpipe.h"
#include "win/winpath.h"

namespace {

namespace fs = std::filesystem;
using vlxtest::kNobodyUid;
using vlxtest::kNogroupGid;

const wchar_t* const kProxyKey = L"Software\\Marquent Group\\Proxy";
const wchar_t* const kLibrariesKey = L"Software\\Marquent Group\\Libraries";

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  return static_cast<bool>(f);
}

LSTATUS SetDword(const wchar_t* name, DWORD v) {
  HKEY k = nullptr;
  LSTATUS st = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProxyKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
  if (st != ERROR_SUCCESS) return st;
  st = RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  RegCloseKey(k);
  return st;
}

LSTATUS SetText(const wchar_t* key, const wchar_t* name, const std::wstring& text) {
  HKEY k = nullptr;
  LSTATUS st = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
  if (st != ERROR_SUCCESS) return st;
  st = RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                      static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
  return st;
}

std::wstring GetText(const wchar_t* key, const wchar_t* name) {
  HKEY k = nullptr;
  LSTATUS st = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE, &k);
  wchar_t buf[256] = {};
  DWORD size = sizeof buf - sizeof(wchar_t);
  if (st == ERROR_SUCCESS) {
    st = RegQueryValueExW(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(k);
  }
  return st == ERROR_SUCCESS ? std::wstring(buf) : L"<error " + std::to_wstring(st) + L">";
}

// Every file below a folder with its content: to show nothing was written.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it) {
    out[it->path().string()] = it->is_regular_file() ? ReadFile(it->path().string()) : std::string("<dir>");
  }
  return out;
}

// Points the machine at another folder for one test, and back.
class OtherMachine {
 public:
  explicit OtherMachine(const std::string& dir) : old_(vlx::machine::Folder()) {
    ::setenv(vlx::machine::kEnvVar, dir.c_str(), 1);
  }
  ~OtherMachine() { ::setenv(vlx::machine::kEnvVar, old_.c_str(), 1); }

 private:
  std::string old_;
};

// A scratch folder outside the machine folder that "nobody" may write into.
class Scratch {
 public:
  Scratch() {
    char tmpl[] = "/tmp/vlxtrust-XXXXXX";
    path_ = ::mkdtemp(tmpl);
    ::chmod(path_.c_str(), 01777);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// ---- Machine folders ---------------------------------------------------------

TEST(UntrustedMachineFolder, AFolderAnotherUserMadeFirstIsRefusedAndNothingIsWrittenIntoIt) {
  Scratch scratch;
  const std::string planted = scratch.Path() + "/machine";
  // The other user prepares a registry that would have our processes load a
  // library of theirs.
  ASSERT_EQ(vlxtest::RunAsUser(kNobodyUid, kNogroupGid, {}, [&] {
              if (::mkdir(planted.c_str(), 0700) != 0 || ::mkdir((planted + "/registry").c_str(), 0700) != 0) return 1;
              return WriteFile(planted + "/registry/registry.reg",
                               "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{0A1B2C3D-0000-0000-0000-"
                               "000000000001}\\InprocServer32]\n@=\"/tmp/theirs.so\"\n\n"
                               "[HKEY_LOCAL_MACHINE\\Software\\Marquent Group\\Proxy]\n\"Debug\"=dword:00000001\n\n"
                               "; end of registry\n")
                         ? 0
                         : 2;
            }),
            0);
  const auto before = Snapshot(planted);

  OtherMachine machine(planted);
  testing::internal::CaptureStderr();
  EXPECT_THROW(vlx::machine::Folder(), vlx::machine::UnsafeFolder);
  EXPECT_EQ(vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyKey, L"Debug", 7), 7u);
  EXPECT_EQ(SetDword(L"Debug", 2), ERROR_ACCESS_DENIED);
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{0A1B2C3D-0000-0000-0000-000000000001}\\InprocServer32", 0,
                          KEY_READ, &k),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"VlxTrustRing"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  HANDLE src = RegisterEventSourceW(nullptr, L"Trust");
  LPCWSTR text[] = {L"must not reach their folder"};
  EXPECT_TRUE(ReportEventW(src, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, text, nullptr));
  DeregisterEventSource(src);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("machine folder " + planted + " is not safe to use: it belongs to another user"),
            std::string::npos)
      << said;
  EXPECT_EQ(Snapshot(planted), before);
}

// Our own folders in a state no one else should be able to bring them to.
TEST(UntrustedMachineFolder, LinksAndFoldersOthersMayChangeAreRefused) {
  struct Case {
    const char* what;
    std::function<void(const std::string& machine)> prepare;
    const char* reason;
  };
  const Case cases[] = {
      {"machine folder writable by all", [](const std::string& m) { ::chmod(m.c_str(), 0777); },
       "others may write to it"},
      {"machine folder writable by its group",
       [](const std::string& m) { ::chmod(m.c_str(), 0770); }, "its group or others may write to it (mode 0770)"},
      {"machine folder is a link",
       [](const std::string& m) {
         fs::rename(m, m + "-real");
         fs::create_directory_symlink(m + "-real", m);
       },
       "it is a link or not a folder"},
      {"registry folder of another user",
       [](const std::string& m) {
         ::mkdir((m + "/registry").c_str(), 0700);
         ::chown((m + "/registry").c_str(), kNobodyUid, kNogroupGid);
       },
       "it belongs to another user"},
      {"registry folder is a link",
       [](const std::string& m) {
         ::mkdir((m + "-elsewhere").c_str(), 0700);
         fs::create_directory_symlink(m + "-elsewhere", m + "/registry");
       },
       "it is a link or not a folder"},
      // Whoever may change a folder above could rename ours away and have us
      // start over with an empty registry.
      {"its folder belongs to another user",
       [](const std::string& m) { ::chown(fs::path(m).parent_path().c_str(), kNobodyUid, kNogroupGid); },
       "belongs to another user (uid 65534)"},
      {"its folder may be written by all and is not sticky",
       [](const std::string& m) { ::chmod(fs::path(m).parent_path().c_str(), 0777); },
       "may be written by its group or others (mode 0777)"},
  };
  for (const Case& c : cases) {
    Scratch scratch;
    const std::string m = scratch.Path() + "/machine";
    ASSERT_EQ(::mkdir(m.c_str(), 0700), 0);
    c.prepare(m);
    OtherMachine machine(m);
    testing::internal::CaptureStderr();
    EXPECT_EQ(SetDword(L"Debug", 1), ERROR_ACCESS_DENIED) << c.what;
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(c.reason), std::string::npos) << c.what << ": " << said;
    EXPECT_FALSE(fs::exists(m + "/registry/registry.reg")) << c.what;
  }
}

TEST(UntrustedMachineFolder, MissingFoldersAreCreatedForTheOwnerOnly) {
  Scratch scratch;
  const std::string m = scratch.Path() + "/a/b/machine";
  OtherMachine machine(m);
  const mode_t old = ::umask(0);
  ASSERT_EQ(SetDword(L"Debug", 1), ERROR_SUCCESS);
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(m.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((m + "/registry").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((m + "/registry/registry.reg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat((m + "/registry/registry.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// ---- Files in the machine folder ---------------------------------------------

// A link planted where one of our files goes: nothing is written through it.
TEST(UntrustedMachineFiles, LinksInPlaceOfOurFilesAreRefused) {
  struct Case {
    const char* what;
    const char* file;  // below the machine folder
    bool registryWrite;
    const char* said;
  };
  const Case cases[] = {
      {"registry file", "registry/registry.reg", true, "is a link"},
      {"registry lock file", "registry/registry.lock", true, "is a link"},
      {"event log file", "logs/eventlog.log", false, "is a link"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(SetDword(L"Debug", 1), ERROR_SUCCESS) << c.what;  // the registry exists
    vlx::machine::LogFolder();
    const std::string victim = vlxtest::MachineDir() + "/precious.txt";
    ASSERT_TRUE(WriteFile(victim, "precious\n"));
    const std::string link = vlxtest::MachineDir() + "/" + c.file;
    std::error_code ec;
    fs::rename(link, link + ".aside", ec);
    fs::create_symlink(victim, link);

    testing::internal::CaptureStderr();
    if (c.registryWrite) {
      EXPECT_EQ(SetDword(L"Debug", 2), ERROR_ACCESS_DENIED) << c.what;
    } else {
      HANDLE src = RegisterEventSourceW(nullptr, L"Trust");
      LPCWSTR text[] = {L"through a link?"};
      EXPECT_TRUE(ReportEventW(src, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, text, nullptr)) << c.what;
      DeregisterEventSource(src);
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(c.said), std::string::npos) << c.what << ": " << said;
    EXPECT_EQ(ReadFile(victim), "precious\n") << c.what;
    EXPECT_TRUE(fs::is_symlink(link)) << c.what;

    fs::remove(link);
    fs::rename(link + ".aside", link, ec);
  }
  EXPECT_EQ(vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyKey, L"Debug", 0), 1u);
}

// The store is rewritten through a new file of its own under a name nobody
// chose: what stands at the name its temporary file once had (a link to
// another file, a file of the user's) is neither written through nor removed.
TEST(UntrustedMachineFiles, WhatStandsBesideTheStoreIsLeftAlone) {
  ASSERT_EQ(SetDword(L"Debug", 1), ERROR_SUCCESS);
  const std::string victim = vlxtest::MachineDir() + "/precious.txt";
  ASSERT_TRUE(WriteFile(victim, "precious\n"));
  const std::string old = vlxtest::MachineDir() + "/registry/registry.reg.tmp";
  const std::string mine = vlxtest::MachineDir() + "/registry/registry.reg.part";
  fs::create_symlink(victim, old);
  ASSERT_TRUE(WriteFile(mine, "the user's own file\n"));
  EXPECT_EQ(SetDword(L"Debug", 2), ERROR_SUCCESS);
  EXPECT_EQ(vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyKey, L"Debug", 0), 2u);
  EXPECT_EQ(ReadFile(victim), "precious\n");
  EXPECT_TRUE(fs::is_symlink(old));
  EXPECT_EQ(ReadFile(mine), "the user's own file\n");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(vlxtest::MachineDir() + "/registry")) ++entries;
  EXPECT_EQ(entries, 4u) << "the store, its lock, and the two files left alone";
}

// ---- Named shared memory and mutexes -----------------------------------------

// Another user creates the shared-memory name of a ring or a mutex first.
TEST(SquattedSharedObjects, ANameAnotherUserCreatedFirstIsRefusedLoudlyAndLeftAlone) {
  struct Case {
    const char* what;
    uid_t owner;
    mode_t mode;
  };
  const Case cases[] = {
      {"other user, open mode", kNobodyUid, 0666},
      {"other user, owner-only mode", kNobodyUid, 0600},
      {"our user, open mode", 0, 0666},
      {"our user, group mode without a machine group", 0, 0660},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string tag = std::to_string(n++);
    const std::wstring ring = L"VlxSquatRing" + std::wstring(tag.begin(), tag.end());
    const std::wstring mutex = L"VlxSquatMutex" + std::wstring(tag.begin(), tag.end());
    const std::string ringShm = vlx::machine::ShmName("VlxSquatRing" + tag);
    std::string mutexShm = vlx::machine::ShmName("VlxSquatMutex" + tag);
    mutexShm.insert(vlx::machine::ShmPrefix().size(), "%m");
    auto squat = [&] {
      for (const std::string& name : {ringShm, mutexShm}) {
        int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, c.mode);
        if (fd < 0 || ::fchmod(fd, c.mode) != 0 || ::ftruncate(fd, 4096) != 0) return 1;
        if (::pwrite(fd, "squatter", 8, 0) != 8) return 2;
        ::close(fd);
      }
      return 0;
    };
    ASSERT_EQ(c.owner == 0 ? squat() : vlxtest::RunAsUser(c.owner, kNogroupGid, {}, squat), 0) << c.what;

    testing::internal::CaptureStderr();
    SetLastError(0);
    EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, ring.c_str()), nullptr)
        << c.what;
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << c.what;
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, ring.c_str()), nullptr) << c.what;
    SetLastError(0);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, mutex.c_str()), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << c.what;
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("shared object " + ringShm + " exists and is not safe to use"), std::string::npos)
        << c.what << ": " << said;

    // Neither used nor removed: the squatter's bytes are all there is.
    for (const std::string& name : {ringShm, mutexShm}) {
      int fd = ::shm_open(name.c_str(), O_RDONLY, 0);
      ASSERT_GE(fd, 0) << c.what;
      char buf[9] = {};
      EXPECT_EQ(::pread(fd, buf, 8, 0), 8);
      EXPECT_STREQ(buf, "squatter") << c.what;
      ::close(fd);
      ::shm_unlink(name.c_str());
    }
  }
  const std::string log = ReadFile(vlx::machine::LogFolder() + "/eventlog.log");
  EXPECT_NE(log.find("exists and is not safe to use"), std::string::npos) << log;
}

// Run as an unprivileged user, a name squatted by a user it may not reach
// cannot even be opened: that too is refused loudly.
TEST(SquattedSharedObjects, AnUnprivilegedOwnerIsToldWhenItsNameIsTaken) {
  Scratch scratch;
  const std::string m = scratch.Path() + "/machine";
  std::string ring;
  {
    OtherMachine machine(m);  // names only: nothing is created as root
    ring = vlx::machine::ShmName("VlxTakenRing");
  }
  int fd = ::shm_open(ring.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(vlxtest::RunAsUser(kNobodyUid, kNogroupGid, {}, [&] {
              ::umask(077);
              ::setenv(vlx::machine::kEnvVar, m.c_str(), 1);
              if (CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"VlxTakenRing")) return 1;
              if (GetLastError() != ERROR_ACCESS_DENIED) return 2;
              const std::string log = ReadFile(m + "/logs/eventlog.log");
              if (log.find("VlxTakenRing exists and this user may not open it") == std::string::npos) return 3;
              // ... and how to find and remove the squatter.
              return log.find("rm /dev/shm" + ring) != std::string::npos ? 0 : 4;
            }),
            0);
  ::shm_unlink(ring.c_str());
}

// ---- Group mode ----------------------------------------------------------------

// With VLX_MACHINE_GROUP, a member of the group (not the owner) reads the
// ring, the registry and writes to the event log; a user outside the group
// cannot open the ring.
TEST(MachineGroup, AMemberOfTheGroupRunsAReaderAndOthersStayOut) {
  Scratch scratch;
  const std::string m = scratch.Path() + "/machine";
  OtherMachine machine(m);
  ::setenv(vlx::machine::kGroupEnvVar, "nogroup", 1);
  // A member of the group: reads the ring and the registry, logs, writes the
  // ring; changes nothing of the registry, which decides what code runs.
  vlxtest::PendingUser member(kNobodyUid, kNogroupGid, {kNogroupGid}, [&] {
    HANDLE h = OpenFileMappingW(FILE_MAP_WRITE, FALSE, L"VlxGroupRing");
    if (!h) return 10;
    char* v = static_cast<char*>(MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, 0));
    if (!v || std::strcmp(v, "frame 1") != 0) return 11;
    v[0] = 'F';
    if (vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyKey, L"Channel", 0) != 3) return 12;
    HANDLE src = RegisterEventSourceW(nullptr, L"Reader");
    LPCWSTR text[] = {L"reader of the group"};
    if (!ReportEventW(src, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, text, nullptr)) return 13;
    HKEY libraries = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLibrariesKey, 0, KEY_SET_VALUE, &libraries) != ERROR_SUCCESS) return 14;
    const std::wstring theirs = L"/tmp/theirs.so";
    const LSTATUS st = RegSetValueExW(libraries, L"Vastrel.dll", 0, REG_SZ, reinterpret_cast<const BYTE*>(theirs.c_str()),
                                      static_cast<DWORD>((theirs.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(libraries);
    if (st != ERROR_ACCESS_DENIED) return 15;
    // Nor by hand: no file of theirs takes the store's place.
    const std::string planted = m + "/run/planted.reg";
    if (!WriteFile(planted, "REGEDIT4\n\n; end of registry\n")) return 16;
    if (::rename(planted.c_str(), (m + "/registry/registry.reg").c_str()) == 0) return 17;
    return 0;
  });
  // Outside the group: nothing.
  vlxtest::PendingUser outsider(kNobodyUid, 12345, {}, [] {
    if (OpenFileMappingW(FILE_MAP_READ, FALSE, L"VlxGroupRing")) return 20;
    if (vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyKey, L"Channel", 0) != 0) return 21;
    return 0;
  });

  HANDLE ring = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_VLX_GROUP_WRITES, 0, 4096,
                                   L"VlxGroupRing");
  ASSERT_NE(ring, nullptr);
  char* view = static_cast<char*>(MapViewOfFile(ring, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  std::strcpy(view, "frame 1");
  ASSERT_EQ(SetDword(L"Channel", 3), ERROR_SUCCESS);
  ASSERT_EQ(SetText(kLibrariesKey, L"Vastrel.dll", L"/opt/ours/Vastrel.so"), ERROR_SUCCESS);
  vlx::machine::LogFolder();

  struct Expect {
    std::string path;
    mode_t mode;
  };
  const Expect expected[] = {
      {m, 02750},
      {m + "/registry", 02750},
      {m + "/run", 03770},
      {m + "/logs", 03770},
      {m + "/registry/registry.reg", 0640},
      {"/dev/shm" + vlx::machine::ShmName("VlxGroupRing"), 0660},
  };
  for (const auto& e : expected) {
    struct stat st {};
    ASSERT_EQ(::stat(e.path.c_str(), &st), 0) << e.path;
    EXPECT_EQ(st.st_mode & 07777, e.mode) << e.path;
    EXPECT_EQ(st.st_gid, kNogroupGid) << e.path;
  }
  struct stat lock {};
  ASSERT_EQ(::stat((m + "/run/shm.lock").c_str(), &lock), 0);
  EXPECT_EQ(lock.st_mode & 07777, 0600u);  // the owner's alone: no member holds it

  EXPECT_EQ(member.Start(), 0) << "14: no key, 15: set a library, 16: no file, 17: replaced the store";
  EXPECT_EQ(view[0], 'F');
  EXPECT_EQ(GetText(kLibrariesKey, L"Vastrel.dll"), L"/opt/ours/Vastrel.so");
  // The member's lines are in a file of its own.
  EXPECT_NE(ReadFile(m + "/logs/eventlog.65534.log").find("reader of the group"), std::string::npos);
  EXPECT_EQ(outsider.Start(), 0);
  UnmapViewOfFile(view);
  CloseHandle(ring);
  ::unsetenv(vlx::machine::kGroupEnvVar);
  ::shm_unlink(vlx::machine::ShmName("VlxGroupRing").c_str());
}

// In group mode the registry stays its owner's: a store or registry folder
// the group may write, or a store a member made, is neither read nor
// replaced, so what a member wrote never decides what code runs.
TEST(MachineGroup, ARegistryTheGroupCouldHaveChangedIsRefused) {
  const std::string memberStore =
      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Marquent Group\\Proxy]\n\"Debug\"=dword:00000005\n\n"
      "; end of registry\n";
  struct Case {
    const char* what;
    std::function<void(const std::string& registry)> change;
    const char* reason;
  };
  const Case cases[] = {
      {"registry folder its group may write", [](const std::string& r) { ::chmod(r.c_str(), 02770); },
       "its group or others may write to it (mode 2770); only its owner may"},
      {"store its group may write",
       [&](const std::string& r) {
         WriteFile(r + "/registry.reg", memberStore);
         ::chmod((r + "/registry.reg").c_str(), 0660);
       },
       "its group or others may write to it (mode 0660); only its owner may"},
      {"store a member made",
       [&](const std::string& r) {
         ::unlink((r + "/registry.reg").c_str());
         WriteFile(r + "/registry.reg", memberStore);
         ::chown((r + "/registry.reg").c_str(), kNobodyUid, kNogroupGid);
         ::chmod((r + "/registry.reg").c_str(), 0640);
       },
       "it belongs to another user (uid 65534); only its owner may write it"},
  };
  for (const Case& c : cases) {
    Scratch scratch;
    const std::string m = scratch.Path() + "/machine";
    OtherMachine machine(m);
    ::setenv(vlx::machine::kGroupEnvVar, "nogroup", 1);
    ASSERT_EQ(SetDword(L"Debug", 1), ERROR_SUCCESS) << c.what;
    c.change(m + "/registry");
    testing::internal::CaptureStderr();
    EXPECT_EQ(vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyKey, L"Debug", 7), 7u) << c.what;
    EXPECT_EQ(SetDword(L"Debug", 2), ERROR_ACCESS_DENIED) << c.what;
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(c.reason), std::string::npos) << c.what << ": " << said;
    ::unsetenv(vlx::machine::kGroupEnvVar);
  }
}

// A member of the group makes its own entries in run/ and logs/ but can never
// rename, remove or replace the owner's: not the registry, not run/, not a
// file of the owner's in a shared folder.
TEST(MachineGroup, AMemberCannotMoveOrReplaceWhatTheOwnerMade) {
  Scratch scratch;
  const std::string m = scratch.Path() + "/machine";
  OtherMachine machine(m);
  ::setenv(vlx::machine::kGroupEnvVar, "nogroup", 1);
  ASSERT_EQ(SetDword(L"Channel", 3), ERROR_SUCCESS);
  std::string why;
  const int lock = vlx::machine::OpenFile(vlx::machine::RuntimeFolder() + "/owner.lock", O_RDWR | O_CREAT, &why);
  ASSERT_GE(lock, 0) << why;
  ::close(lock);
  HANDLE src = RegisterEventSourceW(nullptr, L"Owner");
  LPCWSTR text[] = {L"owner's line"};
  ASSERT_TRUE(ReportEventW(src, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, text, nullptr));
  DeregisterEventSource(src);
  struct Attempt {
    const char* what;
    std::function<bool()> done;  // true when the member got its way
  };
  const Attempt attempts[] = {
      {"rename registry/ away", [&] { return ::rename((m + "/registry").c_str(), (m + "/registry.x").c_str()) == 0; }},
      {"rename run/ away", [&] { return ::rename((m + "/run").c_str(), (m + "/run.x").c_str()) == 0; }},
      {"make an entry in the machine folder", [&] { return ::mkdir((m + "/run.x").c_str(), 0770) == 0; }},
      {"rename the owner's lock file", [&] { return ::rename((m + "/run/owner.lock").c_str(), (m + "/run/x").c_str()) == 0; }},
      {"remove the owner's event log", [&] { return ::unlink((m + "/logs/eventlog.log").c_str()) == 0; }},
      {"rename its own file over the owner's event log",
       [&] {
         const std::string own = m + "/logs/own.log";
         return WriteFile(own, "forged\n") && ::rename(own.c_str(), (m + "/logs/eventlog.log").c_str()) == 0;
       }},
  };
  for (const Attempt& a : attempts) {
    EXPECT_EQ(vlxtest::RunAsUser(kNobodyUid, 12345, {kNogroupGid}, [&] { return a.done() ? 1 : 0; }), 0) << a.what;
  }
  // What members need stays theirs to do: their own entries in run/ and logs/.
  EXPECT_EQ(vlxtest::RunAsUser(kNobodyUid, 12345, {kNogroupGid}, [&] {
              return WriteFile(m + "/run/member.lock", "") && ::unlink((m + "/run/member.lock").c_str()) == 0 ? 0 : 1;
            }),
            0);
  EXPECT_EQ(vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyKey, L"Channel", 0), 3u);
  EXPECT_NE(ReadFile(m + "/logs/eventlog.log").find("owner's line"), std::string::npos);
  ::unsetenv(vlx::machine::kGroupEnvVar);
}

// In group mode a member may plant something where the owner's programs
// write in a shared folder: a FIFO (the writer would hang), a link, a file of
// its own (it would read what the owner writes). The owner's program neither
// waits on it nor writes into it: it replaces it with a file of its own and
// says so.
TEST(MachineGroup, WhatAMemberPlantsInPlaceOfAFileTheOwnerWritesIsReplaced) {
  struct Case {
    const char* what;
    std::function<bool(const std::string& path)> plant;  // as the member
  };
  const Case cases[] = {
      {"a FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0666) == 0; }},
      {"a link", [](const std::string& p) { return ::symlink("/tmp/member-reads-this", p.c_str()) == 0; }},
      {"a file of the member", [](const std::string& p) { return WriteFile(p, "member's\n") && ::chmod(p.c_str(), 0666) == 0; }},
      // The owner's other log, which the group may write, under this name.
      {"a second name of another owner's file",
       [](const std::string& p) { return ::link((fs::path(p).parent_path() / "other.log").c_str(), p.c_str()) == 0; }},
  };
  for (const Case& c : cases) {
    Scratch scratch;
    const std::string m = scratch.Path() + "/machine";
    OtherMachine machine(m);
    ::setenv(vlx::machine::kGroupEnvVar, "nogroup", 1);
    const std::string log = vlx::machine::LogFolder() + "/eventlog.log";
    const std::string other = vlx::machine::LogFolder() + "/other.log";
    std::string why;
    const int otherFd = vlx::machine::OpenFile(other, O_WRONLY | O_CREAT, &why);
    ASSERT_GE(otherFd, 0) << why;
    ::close(otherFd);
    ASSERT_EQ(vlxtest::RunAsUser(kNobodyUid, kNogroupGid, {kNogroupGid}, [&] { return c.plant(log) ? 0 : 1; }), 0)
        << c.what;
    testing::internal::CaptureStderr();
    auto writing = std::async(std::launch::async, [] {
      HANDLE src = RegisterEventSourceW(nullptr, L"Owner");
      LPCWSTR text[] = {L"owner's secret"};
      const BOOL ok = ReportEventW(src, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, text, nullptr);
      DeregisterEventSource(src);
      return ok;
    });
    if (writing.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << c.what << ": the owner's write hangs";
      ::close(::open(log.c_str(), O_RDONLY | O_NONBLOCK));  // let it go
    }
    EXPECT_TRUE(writing.get()) << c.what;
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("replaced by a new file"), std::string::npos) << c.what << ": " << said;
    struct stat st {};
    ASSERT_EQ(::lstat(log.c_str(), &st), 0) << c.what;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
    EXPECT_EQ(st.st_uid, ::geteuid()) << c.what;
    EXPECT_EQ(st.st_mode & 07777, 0640u) << c.what;
    EXPECT_NE(ReadFile(log).find("owner's secret"), std::string::npos) << c.what;
    EXPECT_FALSE(fs::exists("/tmp/member-reads-this")) << c.what;
    EXPECT_EQ(ReadFile(other), "") << c.what;
    ::unsetenv(vlx::machine::kGroupEnvVar);
  }
}

// A member made a shared subfolder of run/ first (or planted a link in its
// place): the owner moves it aside, makes its own, and members still use it.
TEST(MachineGroup, ASubfolderAMemberMadeFirstIsMovedAsideByTheOwner) {
  Scratch scratch;
  const std::string m = scratch.Path() + "/machine";
  OtherMachine machine(m);
  ::setenv(vlx::machine::kGroupEnvVar, "nogroup", 1);
  const std::string run = vlx::machine::RuntimeFolder();
  ASSERT_EQ(vlxtest::RunAsUser(kNobodyUid, kNogroupGid, {kNogroupGid}, [&] {
              return vlx::machine::RuntimeSubfolder("desktop") == run + "/desktop" ? 0 : 1;
            }),
            0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(vlx::machine::RuntimeSubfolder("desktop"), run + "/desktop");
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("moved to"), std::string::npos) << said;
  struct stat st {};
  ASSERT_EQ(::stat((run + "/desktop").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 07777, 03770u);
  EXPECT_EQ(vlxtest::RunAsUser(kNobodyUid, 12345, {kNogroupGid}, [&] {
              return vlx::machine::RuntimeSubfolder("desktop") == run + "/desktop" ? 0 : 1;
            }),
            0);
  ::unsetenv(vlx::machine::kGroupEnvVar);
}

// The owner's lock files are its own alone (0600 even in group mode): what a
// member plants at such a name, holding a lock on it or not, is replaced, and
// a member's program does not take the owner's lock at all.
TEST(MachineGroup, NoMemberHoldsALockTheOwnerTakes) {
  struct Case {
    const char* what;
    bool ownersOfBefore;  // the owner's file, open to the group as lock files were
    std::function<bool(const std::string& path)> plant;  // as the member
  };
  const Case cases[] = {
      {"a file of the member's, locked", false,
       [](const std::string& p) {
         const int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
         return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
       }},
      {"the owner's file of before, locked through a read-only descriptor", true,
       [](const std::string& p) {
         const int fd = ::open(p.c_str(), O_RDONLY);
         return fd >= 0 && ::flock(fd, LOCK_SH) == 0;
       }},
      {"a FIFO", false, [](const std::string& p) { return ::mkfifo(p.c_str(), 0666) == 0; }},
      {"a link", false, [](const std::string& p) { return ::symlink("/tmp/member-lock", p.c_str()) == 0; }},
  };
  Scratch scratch;
  const std::string m = scratch.Path() + "/machine";
  OtherMachine machine(m);
  ::setenv(vlx::machine::kGroupEnvVar, "nogroup", 1);
  const std::string run = vlx::machine::RuntimeFolder();
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = run + "/probe-" + std::to_string(n++) + ".lock";
    if (c.ownersOfBefore) {
      std::string why;
      const int fd = vlx::machine::OpenFile(path, O_RDWR | O_CREAT, &why);
      ASSERT_GE(fd, 0) << why;
      ::close(fd);
    }
    const pid_t holder = vlxtest::KeepAsUser(kNobodyUid, kNogroupGid, {kNogroupGid}, [&] { return c.plant(path); });
    ASSERT_GT(holder, 0) << c.what;
    testing::internal::CaptureStderr();
    int fd = -1;
    std::string why;
    EXPECT_EQ(vlx::machine::TakeOwnerLock(path, LOCK_EX, std::chrono::milliseconds(0), &fd, &why),
              vlx::machine::LockOutcome::kTaken)
        << c.what << ": " << why;
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("replaced by a new file"), std::string::npos) << c.what << ": " << said;
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << c.what;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
    EXPECT_EQ(st.st_uid, ::geteuid()) << c.what;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << c.what;
    // A member's program is refused the owner's lock at once.
    EXPECT_EQ(vlxtest::RunAsUser(kNobodyUid, kNogroupGid, {kNogroupGid}, [&] {
                int theirs = -1;
                std::string refused;
                return vlx::machine::TakeOwnerLock(path, LOCK_SH, std::chrono::milliseconds(0), &theirs, &refused) ==
                                   vlx::machine::LockOutcome::kFailed &&
                               refused.find("kept by the machine folder's owner") != std::string::npos
                           ? 0
                           : 1;
              }),
              0)
        << c.what;
    if (fd >= 0) ::close(fd);
    ::kill(holder, SIGKILL);
  }
  EXPECT_FALSE(fs::exists("/tmp/member-lock"));
  ::unsetenv(vlx::machine::kGroupEnvVar);
}

// Members read the registry without its lock (the store is replaced whole,
// never written in place), so its lock is the owner's alone: a member can
// neither hold the owner's processes up with it nor wait for it.
TEST(MachineGroup, MembersReadTheRegistryWithoutTheOwnersLock) {
  Scratch scratch;
  const std::string m = scratch.Path() + "/machine";
  OtherMachine machine(m);
  ::setenv(vlx::machine::kGroupEnvVar, "nogroup", 1);
  ASSERT_EQ(SetDword(L"Channel", 3), ERROR_SUCCESS);
  const std::string lock = m + "/registry/registry.lock";
  struct stat st {};
  ASSERT_EQ(::stat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Another process of the owner's is writing: the member reads all the same.
  int held = -1;
  std::string why;
  ASSERT_EQ(vlx::machine::TakeOwnerLock(lock, LOCK_EX, std::chrono::milliseconds(0), &held, &why),
            vlx::machine::LockOutcome::kTaken)
      << why;
  EXPECT_EQ(vlxtest::RunAsUser(kNobodyUid, kNogroupGid, {kNogroupGid}, [&] {
              ::alarm(20);  // a read that waits for the lock ends here
              if (::open(lock.c_str(), O_RDONLY) >= 0) return 1;
              if (vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyKey, L"Channel", 0) != 3) return 2;
              return SetDword(L"Channel", 4) == ERROR_ACCESS_DENIED ? 0 : 3;
            }),
            0)
      << "1: the member opens the lock, 2: no read, 3: a write not refused; 142: the member waited";
  ::close(held);
  EXPECT_EQ(vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyKey, L"Channel", 0), 3u);
  ::unsetenv(vlx::machine::kGroupEnvVar);
}

// Each user writes only logs of its own: a member's event-log lines go to a
// file of its own, and the owner's log is neither emptied nor added to by it.
TEST(MachineGroup, AMemberCannotRewriteTheOwnersLog) {
  Scratch scratch;
  const std::string m = scratch.Path() + "/machine";
  OtherMachine machine(m);
  ::setenv(vlx::machine::kGroupEnvVar, "nogroup", 1);
  auto report = [](const wchar_t* line) {
    HANDLE src = RegisterEventSourceW(nullptr, L"Audit");
    LPCWSTR text[] = {line};
    const BOOL ok = ReportEventW(src, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, text, nullptr);
    DeregisterEventSource(src);
    return ok;
  };
  ASSERT_TRUE(report(L"owner's line"));
  const std::string owners = m + "/logs/eventlog.log";
  const std::string members = m + "/logs/eventlog.65534.log";
  EXPECT_EQ(vlxtest::RunAsUser(kNobodyUid, kNogroupGid, {kNogroupGid}, [&] {
              if (!report(L"member's line")) return 1;
              if (::open(owners.c_str(), O_WRONLY | O_APPEND) >= 0 || ::truncate(owners.c_str(), 0) == 0) return 2;
              return ReadFile(owners).find("owner's line") != std::string::npos ? 0 : 3;  // it reads it
            }),
            0);
  const std::string log = ReadFile(owners);
  EXPECT_NE(log.find("owner's line"), std::string::npos) << log;
  EXPECT_EQ(log.find("member's line"), std::string::npos) << log;
  EXPECT_NE(ReadFile(members).find("member's line"), std::string::npos);
  for (const auto& [path, uid] : {std::pair{owners, ::geteuid()}, std::pair{members, kNobodyUid}}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, uid) << path;
    EXPECT_EQ(st.st_gid, kNogroupGid) << path;
    EXPECT_EQ(st.st_mode & 07777, 0640u) << path;
  }
  ::unsetenv(vlx::machine::kGroupEnvVar);
}

// A lock another process of the owner's keeps is waited for no longer than
// asked, and the refusal names the process that holds it.
TEST(OwnerLocks, AWaitHasItsLimitAndNamesTheHolder) {
  const std::string path = vlx::machine::RuntimeFolder() + "/probe.lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t keeper = ::fork();
  if (keeper == 0) {
    int fd = -1;
    std::string why;
    const bool taken =
        vlx::machine::TakeOwnerLock(path, LOCK_EX, std::chrono::milliseconds(0), &fd, &why) == vlx::machine::LockOutcome::kTaken;
    if (!taken || ::write(ready[1], "x", 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  char x = 0;
  ASSERT_EQ(::read(ready[0], &x, 1), 1);
  int fd = -1;
  pid_t holder = 0;
  std::string why;
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(vlx::machine::TakeOwnerLock(path, LOCK_SH, std::chrono::milliseconds(300), &fd, &why, &holder),
            vlx::machine::LockOutcome::kHeld);
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(300));
  EXPECT_EQ(holder, keeper);
  EXPECT_NE(why.find(path + " is held by process " + std::to_string(keeper) + " ("), std::string::npos) << why;
  EXPECT_NE(why.find("for more than 300 ms"), std::string::npos) << why;
  ::kill(keeper, SIGKILL);
  EXPECT_EQ(vlxtest::WaitChild(keeper), 128 + SIGKILL);
  EXPECT_EQ(vlx::machine::TakeOwnerLock(path, LOCK_SH, std::chrono::milliseconds(0), &fd, &why),
            vlx::machine::LockOutcome::kTaken)
      << why;
  ::close(fd);
  ::close(ready[0]);
  ::close(ready[1]);
}

// No check of the machine folder escapes a C-style call: with a folder that
// is merely unsafe (its group may write, no machine group named), every entry
// point that reaches it fails with its own error.
TEST(UntrustedMachineFolder, EveryEntryPointReturnsItsErrorForAnUnsafeFolder) {
  Scratch scratch;
  const std::string m = scratch.Path() + "/machine";
  ASSERT_EQ(::mkdir(m.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(m.c_str(), 0770), 0);
  OtherMachine machine(m);
  struct Call {
    const char* what;
    std::function<bool()> failed;
  };
  const Call calls[] = {
      {"RegCreateKeyEx", [] { return SetDword(L"Debug", 1) == ERROR_ACCESS_DENIED; }},
      {"CreateFileMapping",
       [] { return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"VlxUnsafe") == nullptr; }},
      {"CreateMutex", [] { return CreateMutexW(nullptr, FALSE, L"VlxUnsafeMutex") == nullptr; }},
      {"CreateNamedPipe",
       [] {
         return CreateNamedPipeA("\\\\.\\pipe\\unsafe", PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, 4096, 4096, 0,
                                 nullptr) == INVALID_HANDLE_VALUE;
       }},
      {"HostPath", [] { return vlx::winpath::HostPath("C:\\profile\\config").empty(); }},
      {"ReportEvent (syslog only)",
       [] {
         HANDLE src = RegisterEventSourceW(nullptr, L"Unsafe");
         LPCWSTR text[] = {L"unsafe folder"};
         ReportEventW(src, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, text, nullptr);
         DeregisterEventSource(src);
         return true;
       }},
  };
  for (const Call& c : calls) {
    testing::internal::CaptureStderr();
    bool failed = false;
    try {
      failed = c.failed();
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.what << " threw: " << e.what();
    }
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(failed) << c.what;
  }
  EXPECT_FALSE(fs::exists(m + "/registry"));
}

// Reading back what this user's programs wrote: only a regular file of this
// user with one name that nobody else may write (for what is the owner's
// alone: that nobody else may open) is read; anything else is refused with
// what stands there and whose it is, and nothing missing is a refusal.
TEST(ReadBack, OnlyAFileOfOurOwnProgramsIsRead) {
  const std::string logs = vlx::machine::LogFolder();
  struct Case {
    const char* what;
    std::function<bool(const std::string& path)> make;
    vlx::machine::Writers writers;
    const char* said;  // "" when it is read
  };
  const Case cases[] = {
      {"our log", [](const std::string& p) { return WriteFile(p, "text") && ::chmod(p.c_str(), 0640) == 0; },
       vlx::machine::Writers::kOwnerOnly, ""},
      {"our log, asked to be ours alone", [](const std::string& p) { return WriteFile(p, "text") && ::chmod(p.c_str(), 0640) == 0; },
       vlx::machine::Writers::kOwnerAlone, "a file of uid 0 (root), mode 0640 stands there"},
      {"a file its group may write", [](const std::string& p) { return WriteFile(p, "text") && ::chmod(p.c_str(), 0660) == 0; },
       vlx::machine::Writers::kOwnerOnly, "may be written by its group or others (mode 0660)"},
      {"a second name of another file",
       [&](const std::string& p) { return WriteFile(logs + "/other", "text") && ::link((logs + "/other").c_str(), p.c_str()) == 0; },
       vlx::machine::Writers::kOwnerOnly, "with 2 names stands there"},
      {"another user's file",
       [](const std::string& p) { return WriteFile(p, "text") && ::chown(p.c_str(), kNobodyUid, kNogroupGid) == 0; },
       vlx::machine::Writers::kOwnerOnly, "a file of uid 65534 (nobody)"},
      {"a FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, vlx::machine::Writers::kOwnerOnly,
       "a FIFO of uid 0 (root), mode 0600 stands there"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = logs + "/read-" + std::to_string(n++) + ".log";
    ::unlink((logs + "/other").c_str());
    ASSERT_TRUE(c.make(path));
    std::string text, why;
    long long size = -1;
    testing::internal::CaptureStderr();
    const bool read = vlx::machine::ReadBack(path, 0, &text, &size, &why, c.writers);
    const std::string said = testing::internal::GetCapturedStderr();
    if (*c.said == '\0') {
      EXPECT_TRUE(read) << why;
      EXPECT_EQ(text, "text");
      EXPECT_EQ(size, 4);
      continue;
    }
    EXPECT_FALSE(read);
    EXPECT_EQ(text, "");
    EXPECT_NE(why.find(path + " is not read: "), std::string::npos) << why;
    EXPECT_NE(why.find(c.said), std::string::npos) << why;
    EXPECT_NE(said.find(why), std::string::npos) << said;
  }
  std::string text, why;
  EXPECT_FALSE(vlx::machine::ReadBack(logs + "/missing.log", 0, &text, nullptr, &why));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(why, "");
}

}  // namespace
