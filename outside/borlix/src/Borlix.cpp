// The DMA buffer library stand-in: a buffer is owner-only shared memory that
// only its owner's processes map.
#include "borlix/Borlix.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "win/machine.h"

namespace borlix {

namespace {

const char kStem[] = "BorlixDma_";
constexpr const char* kShmFolder = "/dev/shm";

thread_local std::vector<std::string> t_notes;
std::atomic<TokenSource> g_source{nullptr};

uint32_t RandomToken() {
  uint32_t token = 0;
  while (getrandom(&token, sizeof token, 0) != static_cast<ssize_t>(sizeof token)) {
  }
  return token;
}

// The start time of a process (clock ticks after boot), 0 when it is gone.
unsigned long long StartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return 0;
  // Fields after the command (which may hold blanks) follow its closing parenthesis.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  const char* p = stat.c_str() + close + 2;
  for (int field = 3; field < 22 && *p != '\0'; ++field) {
    while (*p != '\0' && *p != ' ') ++p;
    while (*p == ' ') ++p;
  }
  return std::strtoull(p, nullptr, 10);
}

// The object name of this machine without the leading '/' (as /dev/shm lists it).
std::string Listed(const std::string& objectName) { return vlx::machine::ShmName(objectName).substr(1); }

struct Entry {
  std::string name;  // "/..." for shm_open
  uint32_t token;
  pid_t pid;
  unsigned long long start;
};

// This machine's buffer objects (whoever made them), parsed from their names.
std::vector<Entry> ListBuffers() {
  std::vector<Entry> found;
  const std::string prefix = Listed(kStem);
  DIR* dir = opendir(kShmFolder);
  if (dir == nullptr) return found;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.rfind(prefix, 0) != 0) continue;
    unsigned token = 0;
    long pid = 0;
    unsigned long long start = 0;
    char end = 0;
    if (std::sscanf(name.c_str() + prefix.size(), "%8X_%ld_%llu%c", &token, &pid, &start, &end) != 3) continue;
    found.push_back(Entry{"/" + name, token, static_cast<pid_t>(pid), start});
  }
  closedir(dir);
  return found;
}

// A buffer is the host's and its engine's (the same user) alone, also in group
// mode: a member could otherwise write frames into it or cut it short.
bool OwnerOnly(const struct stat& st) { return st.st_uid == geteuid() && (st.st_mode & 077) == 0; }

// "" when the object is this user's and nobody else may write it, else who holds it.
std::string Stranger(const std::string& name, struct stat* st) {
  const int fd = shm_open(name.c_str(), O_RDONLY | O_NOFOLLOW, 0);
  if (fd < 0) return "cannot be opened";
  const bool ok = fstat(fd, st) == 0;
  close(fd);
  if (!ok) return "cannot be examined";
  if (st->st_uid != geteuid()) return "belongs to uid " + std::to_string(st->st_uid);
  if (!OwnerOnly(*st)) return "may be written by others";
  return "";
}

std::string Trusted(uint32_t token) {
  std::string match;
  for (const Entry& e : ListBuffers()) {
    struct stat st {};
    if (e.token != token || !Stranger(e.name, &st).empty()) continue;
    if (!match.empty()) return "";  // two of ours for one address: neither is the one
    match = e.name;
  }
  return match;
}

}  // namespace

std::string ObjectName(uint32_t deviceAddress) { return Trusted(deviceAddress); }

void* MapDevice(uint32_t deviceAddress, size_t size) {
  const std::string name = Trusted(deviceAddress);
  if (name.empty()) return nullptr;
  const int fd = shm_open(name.c_str(), O_RDWR | O_NOFOLLOW, 0);
  if (fd < 0) return nullptr;
  struct stat st {};
  void* data = nullptr;
  // Only an object of this user that nobody else may write is trusted.
  if (fstat(fd, &st) == 0 && OwnerOnly(st) && static_cast<size_t>(st.st_size) >= size) {
    data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (data == MAP_FAILED) data = nullptr;
  }
  close(fd);
  return data;
}

void UnmapDevice(void* data, size_t size) {
  if (data != nullptr) munmap(data, size);
}

std::vector<std::string> ReclaimLeftBuffers() {
  std::vector<std::string> reclaimed;
  for (const Entry& e : ListBuffers()) {
    // The owner is alive when a process of that id started at that time runs.
    if (e.pid > 0 && StartTime(e.pid) == e.start) continue;
    struct stat st {};
    if (!Stranger(e.name, &st).empty()) continue;  // never another user's object
    if (shm_unlink(e.name.c_str()) == 0) reclaimed.push_back(e.name);
  }
  return reclaimed;
}

const std::vector<std::string>& AllocationNotes() { return t_notes; }

void SetTokenSource(TokenSource source) { g_source = source; }

}  // namespace borlix

CSysDmaBufAlloc::~CSysDmaBufAlloc() {
  std::lock_guard<std::mutex> guard(m_lock);
  for (auto& [handle, b] : m_buffers) {
    munmap(b.data, b.size);
    shm_unlink(b.name.c_str());
  }
}

long CSysDmaBufAlloc::AllocFastReadOnlySysMemory(long size, uint32_t* bufferAddress, uint32_t* deviceAddress,
                                                 uint32_t* handle) {
  using namespace borlix;
  t_notes.clear();
  if (size <= 0 || bufferAddress == nullptr || deviceAddress == nullptr || handle == nullptr) return 0;
  for (const std::string& name : ReclaimLeftBuffers()) {
    t_notes.push_back("reclaimed " + name + ", left by a host that ended");
  }
  const pid_t pid = getpid();
  const unsigned long long start = StartTime(pid);
  const TokenSource source = g_source.load();
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    // The token names the buffer to the engine: drawn at random, so that
    // nobody can take the names of buffers to come.
    const uint32_t token = source != nullptr ? source() : RandomToken();
    if (token == 0) continue;
    std::string taken;
    for (const Entry& e : ListBuffers()) {
      if (e.token == token) taken = e.name;
    }
    char stem[64];
    std::snprintf(stem, sizeof stem, "%s%08X_%ld_%llu", kStem, token, static_cast<long>(pid), start);
    const std::string name = vlx::machine::ShmName(stem);
    int fd = -1;
    if (taken.empty()) {
      fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
      if (fd < 0 && errno == EEXIST) taken = name;
    }
    if (!taken.empty()) {
      struct stat st {};
      const std::string who = Stranger(taken, &st);
      char address[16];
      std::snprintf(address, sizeof address, "%08X", token);
      t_notes.push_back(std::string("the name for device address ") + address + " is taken: " + taken + " " +
                        (who.empty() ? "is a buffer of this user" : who) + "; another is drawn");
      continue;
    }
    if (fd < 0) {
      t_notes.push_back(name + ": " + std::strerror(errno));
      return 0;
    }
    fchmod(fd, 0600);  // exactly, whatever the umask
    void* data = MAP_FAILED;
    // Like the pinned memory of a real DMA buffer, every page is there and
    // mapped from the start: a first touch while frames flow would cost a page
    // fault per 64 KiB on the frame path.
    if (ftruncate(fd, size) == 0) {
      data = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    }
    close(fd);
    if (data == MAP_FAILED) {
      t_notes.push_back(name + ": cannot be sized or mapped");
      shm_unlink(name.c_str());
      return 0;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    const uint32_t h = m_nextHandle++;
    m_buffers[h] = Buffer{token, data, static_cast<size_t>(size), name};
    *bufferAddress = token;
    *deviceAddress = token;
    *handle = h;
    return size;
  }
  t_notes.push_back("no free buffer name after " + std::to_string(kNameAttempts) + " tries");
  return 0;
}

void CSysDmaBufAlloc::FreeDmaBuf(uint32_t bufferAddress, uint32_t handle) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_buffers.find(handle);
  if (it == m_buffers.end() || it->second.token != bufferAddress) return;
  munmap(it->second.data, it->second.size);
  shm_unlink(it->second.name.c_str());
  m_buffers.erase(it);
}

void* CSysDmaBufAlloc::BufferPointer(uint32_t handle) const {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_buffers.find(handle);
  return it == m_buffers.end() ? nullptr : it->second.data;
}
