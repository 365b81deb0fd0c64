// File mappings: created versus opened across processes with data visible both
// ways, missing names, the shared-memory mode, how long a named mapping lives,
// sizes, view arguments and unnamed mappings.
#include "win/filemapping.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "vlxtest/machine.h"
#include "win/machine.h"

namespace {

using namespace std::chrono_literals;

// The system page size, read once; the view tests build offsets and lengths from it so the
// alignment checks hold on any page size.
const size_t kPage = static_cast<size_t>(::sysconf(_SC_PAGESIZE));

// ShmName's result is joined to /dev/shm/ with its first character dropped, giving the file whose
// presence the tests check.
std::string ShmPath(const char* name) { return "/dev/shm/" + vlx::machine::ShmName(name).substr(1); }
bool ShmExists(const char* name) { return std::filesystem::exists(ShmPath(name)); }

// Flags are directories under the machine directory, so raising one is a single
// create_directories, which also succeeds if the flag already exists.
std::string Flag(const std::string& tag) { return vlxtest::MachineDir() + "/flag-" + tag; }
void Raise(const std::string& tag) { std::filesystem::create_directories(Flag(tag)); }
bool AwaitFlag(const std::string& tag) {
  // Polls once a millisecond, at most 10000 times (about ten seconds), and the final exists check
  // counts a flag raised during the last sleep.
  for (int i = 0; i < 10000 && !std::filesystem::exists(Flag(tag)); ++i) std::this_thread::sleep_for(1ms);
  return std::filesystem::exists(Flag(tag));
}

// Returns true for n == 0.
bool AllZero(const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i]) return false;
  }
  return true;
}

// Child: finds the parent's mapping through both calls, checks its data and
// answers in the second page.
VLX_TEST_CHILD(map_peer) {
  // Creating under the parent's name must report ERROR_ALREADY_EXISTS, proving the name found the
  // parent's mapping instead of making a new one; each failing step exits with its own code (2 to
  // 6).
  HANDLE created =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 2 * 4096, L"Zq_proxySharedMem10");
  if (!created || GetLastError() != ERROR_ALREADY_EXISTS) return 2;
  HANDLE opened = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, L"Zq_proxySharedMem10");
  if (!opened) return 3;
  // View a is read-only through the created handle and b is full-access through the opened one, so
  // a write through b that shows in a proves both handles reach one memory.
  auto* a = static_cast<char*>(MapViewOfFile(created, FILE_MAP_READ, 0, 0, 0));
  auto* b = static_cast<char*>(MapViewOfFile(opened, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!a || !b) return 4;
  if (std::strcmp(a, "from parent") != 0) return 5;
  // The answer goes at offset 4096, the second page, leaving the parent's string in the first page
  // intact.
  std::strcpy(b + 4096, "from child");
  if (std::strcmp(a + 4096, "from child") != 0) return 6;  // both views show one memory
  UnmapViewOfFile(a);
  UnmapViewOfFile(b);
  CloseHandle(created);
  CloseHandle(opened);
  return 0;
}

TEST(FileMappings, CreatedInOneProcessOpenedInAnotherWithDataVisibleBothWays) {
  HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 2 * 4096, L"Zq_proxySharedMem10");
  ASSERT_NE(h, nullptr);
  // ERROR_SUCCESS, not ERROR_ALREADY_EXISTS, shows this create made a fresh mapping.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(VlxGetFileMappingSize(h), 2u * 4096);
  auto* view = static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  // A new mapping is zero-filled over both pages.
  EXPECT_TRUE(AllZero(reinterpret_cast<unsigned char*>(view), 2 * 4096));
  std::strcpy(view, "from parent");
  // The child is spawned only after the parent's string is written; WaitChild yields its exit
  // code, so a nonzero value names the step that failed.
  EXPECT_EQ(vlxtest::WaitChild(vlxtest::SpawnChild("map_peer")), 0);
  // The child's write is still visible after it closed its handles and exited, since the parent's
  // handle keeps the mapping.
  EXPECT_STREQ(view + 4096, "from child");
  UnmapViewOfFile(view);
  CloseHandle(h);
}

TEST(FileMappings, OpeningAMissingNameFails) {
  // Cleared first so the error checks below cannot pass on a stale code.
  SetLastError(0);
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, L"Zq_NoSuchMapping"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, "Zq_NoSuchMapping"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A null name is a parameter error, not a missing name.
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Failed opens leave no file behind.
  EXPECT_FALSE(ShmExists("Zq_NoSuchMapping"));
}

TEST(FileMappings, SharedMemoryIsCreatedForTheOwnerOnly) {
  ::unsetenv(vlx::machine::kGroupEnvVar);
  // With umask 0 the mode seen below comes from the mapping code alone, not from bits the process
  // umask removed; the old mask is restored right after the create.
  const mode_t old = ::umask(0);
  HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 80, "VMSharedMem");
  ::umask(old);
  ASSERT_NE(h, nullptr);
  struct stat st {};
  ASSERT_EQ(::stat(ShmPath("VMSharedMem").c_str(), &st), 0);
  // Only permission bits are compared, so file-type bits do not matter.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, ::getuid());
  CloseHandle(h);
}

// a and b are two handles to one mapping; the name must survive closing a while b is open and
// vanish when b closes, even though a view is still mapped.
TEST(FileMappings, TheNameLivesWhileAnyHandleInThisProcessIsOpenAndViewsOutliveIt) {
  HANDLE a = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"Zq_Life");
  HANDLE b = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, L"Zq_Life");
  ASSERT_NE(b, nullptr);
  auto* view = static_cast<char*>(MapViewOfFile(a, FILE_MAP_WRITE, 0, 0, 0));
  CloseHandle(a);
  EXPECT_TRUE(ShmExists("Zq_Life"));
  CloseHandle(b);
  EXPECT_FALSE(ShmExists("Zq_Life")) << "left behind in /dev/shm";
  // The view stays usable after every handle is closed and the name is gone.
  std::strcpy(view, "still mapped");
  EXPECT_STREQ(view, "still mapped");
  // With the name gone, a create makes a new, zero-filled mapping.
  HANDLE c = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"Zq_Life");
  // ERROR_SUCCESS and the zero fill below show c is a new mapping that does not see the old view's
  // "still mapped".
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  auto* fresh = static_cast<unsigned char*>(MapViewOfFile(c, FILE_MAP_READ, 0, 0, 0));
  EXPECT_TRUE(AllZero(fresh, 4096));
  UnmapViewOfFile(fresh);
  UnmapViewOfFile(view);
  CloseHandle(c);
  // Closing the last handle removes the name again.
  EXPECT_FALSE(ShmExists("Zq_Life"));
}

// Child: holds the mapping open until told to let go (flags named after args[0]).
VLX_TEST_CHILD(hold_mapping) {
  HANDLE h = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, L"Zq_Held");
  if (!h) return 2;
  auto* view = static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  std::strcpy(view, "child was here");
  // The holding flag is raised only after the write, so the parent may read the string as soon as
  // it sees the flag.
  Raise(args.at(0) + "holding");
  // Returns 3 if the parent never releases within AwaitFlag's limit.
  if (!AwaitFlag(args.at(0) + "release")) return 3;
  UnmapViewOfFile(view);
  CloseHandle(h);
  return 0;
}

TEST(FileMappings, AReaderInAnotherProcessKeepsTheNameAlive) {
  HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"Zq_Held");
  // Flag directories are never removed here, so without a new tag per run an earlier round's flags
  // would satisfy AwaitFlag at once.
  static int round = 0;  // flag names stay unique when the test repeats
  const std::string tag = std::to_string(round++);
  int pid = vlxtest::SpawnChild("hold_mapping", {tag});
  ASSERT_TRUE(AwaitFlag(tag + "holding"));
  // The creator closes its only handle while the child still holds one.
  CloseHandle(h);
  EXPECT_TRUE(ShmExists("Zq_Held"));
  // The creator comes back while the reader holds it: the same mapping.
  HANDLE again = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"Zq_Held");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  auto* view = static_cast<char*>(MapViewOfFile(again, FILE_MAP_READ, 0, 0, 0));
  EXPECT_STREQ(view, "child was here");
  // The second handle closes before the release, so the child is the last holder; the view stays
  // mapped past the child's exit.
  CloseHandle(again);
  Raise(tag + "release");
  EXPECT_EQ(vlxtest::WaitChild(pid), 0);
  EXPECT_FALSE(ShmExists("Zq_Held")) << "the last holder must remove the name";
  // The view outlived the name's removal.
  UnmapViewOfFile(view);
}

// Child: creates a mapping, writes to it and dies without closing.
VLX_TEST_CHILD(create_and_crash) {
  HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"Zq_Crash");
  if (!h) return 2;
  // The view is neither checked nor unmapped, and _exit skips any cleanup, so the file stays in
  // /dev/shm with no live holder.
  std::strcpy(static_cast<char*>(MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, 0)), "stale");
  ::_exit(0);
}

TEST(FileMappings, AMappingLeftByACrashedProcessCountsAsGone) {
  // Two rounds, first open then create; each spawns a new crashing child so the leftover file
  // exists again.
  for (bool open : {true, false}) {
    SCOPED_TRACE(open ? "open" : "create");
    ASSERT_EQ(vlxtest::WaitChild(vlxtest::SpawnChild("create_and_crash")), 0);
    ASSERT_TRUE(ShmExists("Zq_Crash"));  // nobody removed it
    if (open) {
      // Open treats the leftover as missing and removes it, as the check after it shows.
      EXPECT_EQ(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, L"Zq_Crash"), nullptr);
      EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
      EXPECT_FALSE(ShmExists("Zq_Crash"));
    } else {
      HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"Zq_Crash");
      // Create treats the leftover as absent: ERROR_SUCCESS and a zero-filled page, so "stale" is
      // not seen.
      EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
      auto* view = static_cast<unsigned char*>(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0));
      EXPECT_TRUE(AllZero(view, 4096));
      UnmapViewOfFile(view);
      CloseHandle(h);
    }
  }
}

TEST(FileMappings, AnExistingMappingKeepsItsSize) {
  HANDLE small = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"Zq_Size");
  // A second create under the same name returns the existing mapping, and the 65536 asked for is
  // ignored.
  HANDLE big = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, L"Zq_Size");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(VlxGetFileMappingSize(big), 4096u);
  // Asking for more bytes than the 4096 the mapping has fails, while bytes 0 below maps all of it.
  EXPECT_EQ(MapViewOfFile(big, FILE_MAP_READ, 0, 0, 65536), nullptr);
  void* whole = MapViewOfFile(big, FILE_MAP_READ, 0, 0, 0);
  EXPECT_NE(whole, nullptr);
  UnmapViewOfFile(whole);
  CloseHandle(small);
  CloseHandle(big);
  // Once both handles are closed, the size query on the stale handle gives 0.
  EXPECT_EQ(VlxGetFileMappingSize(big), 0u);
}

TEST(FileMappings, ViewArgumentsAreChecked) {
  // rw is a two-page named mapping, readOnlyHandle reopens it for reading only, readOnlyMapping is
  // an unnamed PAGE_READONLY mapping, and event is a handle that is no mapping.
  HANDLE rw = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 2 * kPage, L"Zq_Views");
  HANDLE readOnlyHandle = OpenFileMappingW(FILE_MAP_READ, FALSE, L"Zq_Views");
  HANDLE readOnlyMapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, kPage, nullptr);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  struct Case {
    const char* name;
    HANDLE h;
    DWORD access, offsetHigh, offsetLow;
    SIZE_T bytes;
    DWORD error;  // 0: the view is made
  };
  // The offset is offsetHigh * 2^32 + offsetLow; against two pages, "offset at the end" starts
  // exactly at the size, "bytes past the end" asks page + (page + 1) bytes, one byte too many, and
  // offsetHigh 1 is an offset of 4 GiB.
  const DWORD page = static_cast<DWORD>(kPage);
  const Case cases[] = {
      {"whole", rw, FILE_MAP_ALL_ACCESS, 0, 0, 0, 0},
      {"second page", rw, FILE_MAP_READ, 0, page, 0, 0},
      {"first page exactly", rw, FILE_MAP_WRITE, 0, 0, kPage, 0},
      {"offset at the end", rw, FILE_MAP_READ, 0, 2 * page, 0, ERROR_ACCESS_DENIED},
      {"bytes past the end", rw, FILE_MAP_READ, 0, page, kPage + 1, ERROR_ACCESS_DENIED},
      {"offset beyond 4 GiB", rw, FILE_MAP_READ, 1, 0, 0, ERROR_ACCESS_DENIED},
      {"unaligned offset", rw, FILE_MAP_READ, 0, 100, 0, ERROR_MAPPED_ALIGNMENT},
      {"no access", rw, 0, 0, 0, 0, ERROR_INVALID_PARAMETER},
      {"read through a read handle", readOnlyHandle, FILE_MAP_READ, 0, 0, 0, 0},
      {"write through a read handle", readOnlyHandle, FILE_MAP_WRITE, 0, 0, 0, ERROR_ACCESS_DENIED},
      {"write to a read-only mapping", readOnlyMapping, FILE_MAP_ALL_ACCESS, 0, 0, 0, ERROR_ACCESS_DENIED},
      {"not a mapping", event, FILE_MAP_READ, 0, 0, 0, ERROR_INVALID_HANDLE},
      {"NULL", nullptr, FILE_MAP_READ, 0, 0, 0, ERROR_INVALID_HANDLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    void* v = MapViewOfFile(c.h, c.access, c.offsetHigh, c.offsetLow, c.bytes);
    if (c.error == 0) {
      EXPECT_NE(v, nullptr);
      // Each view made is unmapped inside the loop, so no case depends on views from an earlier
      // one.
      EXPECT_TRUE(UnmapViewOfFile(v));
    } else {
      EXPECT_EQ(v, nullptr);
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
  for (HANDLE h : {rw, readOnlyHandle, readOnlyMapping, event}) CloseHandle(h);
}

TEST(FileMappings, CreateArgumentsAreChecked) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A 300-character name, longer than the code accepts.
  const std::wstring tooLong(300, L'x');
  struct Case {
    const char* name;
    HANDLE file;
    DWORD protect, high, low;
    const wchar_t* objectName;
    DWORD error;
  };
  const Case cases[] = {
      {"file handle", event, PAGE_READWRITE, 0, 4096, L"Zq_Args", ERROR_INVALID_HANDLE},
      {"size 0", INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, 0, L"Zq_Args", ERROR_INVALID_PARAMETER},
      {"unknown protection", INVALID_HANDLE_VALUE, 0x40, 0, 4096, L"Zq_Args", ERROR_INVALID_PARAMETER},
      {"name of another kind", INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, 4096, L"Zq_AnEvent", ERROR_INVALID_HANDLE},
      {"name too long", INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, 4096, tooLong.c_str(), ERROR_FILENAME_EXCED_RANGE},
  };
  // Created before the loop so the "name of another kind" row finds Zq_AnEvent taken by an event.
  HANDLE named = CreateEventW(nullptr, TRUE, FALSE, L"Zq_AnEvent");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    EXPECT_EQ(CreateFileMappingW(c.file, nullptr, c.protect, c.high, c.low, c.objectName), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // None of the failed creates left a file for Zq_Args.
  EXPECT_FALSE(ShmExists("Zq_Args"));
  CloseHandle(named);
  CloseHandle(event);
}

TEST(FileMappings, UnnamedMappingsShareBetweenTheirViewsOnly) {
  HANDLE a = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 3 * kPage, nullptr);
  HANDLE b = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 3 * kPage, nullptr);
  auto* a1 = static_cast<char*>(MapViewOfFile(a, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  // a2 starts one page into a, so a1 + kPage and a2 are the same byte.
  auto* a2 = static_cast<char*>(MapViewOfFile(a, FILE_MAP_ALL_ACCESS, 0, static_cast<DWORD>(kPage), 0));
  auto* b1 = static_cast<char*>(MapViewOfFile(b, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_TRUE(a1 && a2 && b1);
  std::strcpy(a1 + kPage, "shared");
  EXPECT_STREQ(a2, "shared");
  // The separate unnamed mapping b does not see a's write.
  EXPECT_EQ(b1[kPage], 0);
  EXPECT_EQ(VlxGetFileMappingSize(a), 3 * kPage);
  for (void* v : {static_cast<void*>(a1), static_cast<void*>(a2), static_cast<void*>(b1)}) {
    EXPECT_TRUE(UnmapViewOfFile(v));
  }
  SetLastError(0);
  // A view already unmapped cannot be unmapped twice and fails with ERROR_INVALID_ADDRESS.
  EXPECT_FALSE(UnmapViewOfFile(a1));  // twice
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  int local = 0;
  // An address that did not come from MapViewOfFile is refused.
  EXPECT_FALSE(UnmapViewOfFile(&local));
  CloseHandle(a);
  CloseHandle(b);
}

}  // namespace
