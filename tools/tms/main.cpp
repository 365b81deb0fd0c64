// vlx-tms: looks at the channel-processor emulator from outside. Dumps the
// status memory under its mutex, sends one message on a channel pipe, and
// names the system objects an outside program opens.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "vlx/cli.h"
#include "dravosk/StatusLayout.h"
#include "win/filemapping.h"
#include "win/machine.h"
#include "win/namedpipe.h"
#include "win/text.h"

using namespace dravosk;

namespace {

constexpr char kUsage[] =
               "usage: vlx-tms dump\n"
               "       vlx-tms send <channel 0-3> <form> [field=value ...]\n"
               "       vlx-tms names\n"
               "forms: open clos rfsh (no fields); sbuf (a context record); schc when=<n> (and a\n"
               "context record); cctx index=<n>.\n"
               "context record fields: index flags id state mode position in out user1 user2\n"
               "speed pair1 pair2 source_channel source_context (flags may be hex, 0x...).\n"
               "It reads and writes the emulator's status memory in the machine folder (VLX_MACHINE_DIR).\n";

int Usage() { return vlx::cli::BadUsage("vlx-tms", "", kUsage); }

// Unpacks a packed clock word by bit fields: hours from bits 24-28, minutes from 16-21, seconds
// from 8-13, field from 0-5, and bit 29 adds the drop-frame note. For example, 0x0A1E0F02 prints
// "10:30:15 field 02".
std::string Clock(uint32_t w) {
  char text[64];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u field %02u%s", (w >> 24) & 0x1F, (w >> 16) & 0x3F,
                (w >> 8) & 0x3F, w & 0x3F, (w & 0x20000000u) ? " (drop-frame)" : "");
  return text;
}

// Copies the whole status memory while holding the mutex and formats only from that copy, so the
// lock is held just for the memcpy. WAIT_ABANDONED still gives ownership, so the copy is taken and
// released in that case too.
int Dump() {
  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, kStatusMemoryName);
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, kStatusMutexName);
  if (!mapping || !mutex) {
    std::fprintf(stderr, "vlx-tms: no status memory in %s (is the emulator running?)\n",
                 vlx::machine::Folder().c_str());
    return 1;
  }
  const auto* view = static_cast<const uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  std::vector<uint8_t> copy(kStatusMemorySize);
  // A failed map skips the wait and uses WAIT_FAILED, so the error branch below can tell the user
  // that mapping, not locking, went wrong.
  const DWORD wait = view ? WaitForSingleObject(mutex, 3000) : WAIT_FAILED;
  if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
    std::memcpy(copy.data(), view, copy.size());
    ReleaseMutex(mutex);
  }
  // Asked before the handle goes: who kept the mutex past the wait.
  const std::string holder = wait == WAIT_TIMEOUT ? VlxMutexHolder(mutex) : std::string();
  // Every handle is closed before any outcome is reported, so each return path below leaks
  // nothing.
  if (view) UnmapViewOfFile(view);
  CloseHandle(mapping);
  CloseHandle(mutex);
  if (wait == WAIT_TIMEOUT) {
    std::fprintf(stderr,
                 "vlx-tms: the status memory's mutex was not free within 3 s: %s held it, so nothing was read; "
                 "try again once it lets go, or end that process\n",
                 holder.empty() ? "another process (which has let go since)" : holder.c_str());
    return 1;
  }
  // Only WAIT_FAILED is left here; a timeout has already returned.
  if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
    std::fprintf(stderr, "vlx-tms: the status memory in %s could not be %s; nothing was read\n",
                 vlx::machine::Folder().c_str(), view ? "locked (its mutex failed)" : "mapped for reading");
    return 1;
  }
  uint32_t house;
  // memcpy from the byte copy avoids an unaligned read at the offset.
  std::memcpy(&house, &copy[kHouseClockOffset], 4);
  std::printf("house clock %s\n", Clock(house).c_str());
  for (int ch = 0; ch < kChannelCount; ++ch) {
    ChannelStatusBlock b;
    std::memcpy(&b, &copy[ChannelBlockOffset(ch)], sizeof b);
    std::printf("channel %d: mark %d fields %d clock %s active %d position %d speed %g mode %d\n", ch, b.mark,
                b.fieldCounter, Clock(b.clock48).c_str(), b.activeContext, b.position, b.speed, b.mode);
    for (const auto& e : b.entries) {
      // A slot with status, id, position, mode and out point all zero is taken as empty and not
      // printed.
      if (e.status == 0 && e.id == 0 && e.position == 0 && e.mode == 0 && e.outPoint == 0) continue;
      std::printf("  context %d: id %d status %d mode %d position %d in %d out %d speed %g source %d/%d%s\n",
                  e.index, e.id, e.status, e.mode, e.position, e.inPoint, e.outPoint, e.speed, e.sourceChannel,
                  e.sourceContext, e.linked ? " linked" : "");
    }
  }
  return 0;
}

// The four bytes of v, in host byte order.
std::string Word(uint32_t v) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &v, 4);
  return s;
}
// Builds the id, then the data length as a Word, then the data. For example, "ctx " with 4 bytes
// of data gives 12 bytes.
std::string Chunk(const std::string& id, const std::string& data) { return id + Word(static_cast<uint32_t>(data.size())) + data; }

// A whole decimal number and nothing else ("0x1", "1a" and "" are not).
bool ParseDecimal(const std::string& text, long min, long max, long* out) {
  // At most ten digits and digits only, so signs, spaces and hex are refused before strtol. The
  // range check then turns away, for example, channel "4" when max is 3.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const long v = std::strtol(text.c_str(), nullptr, 10);
  if (v < min || v > max) return false;
  *out = v;
  return true;
}

// Each argument must hold '='. The name is the text before the first '=' and the value is
// everything after it, so values may contain '='. A repeated name keeps its last value, and any
// argument without '=' fails the whole parse.
bool ParseFields(int argc, char** argv, int first, std::map<std::string, std::string>* fields) {
  for (int i = first; i < argc; ++i) {
    const char* eq = std::strchr(argv[i], '=');
    if (!eq) return false;
    (*fields)[std::string(argv[i], static_cast<size_t>(eq - argv[i]))] = eq + 1;
  }
  return true;
}

bool BuildRecord(std::map<std::string, std::string>& fields, ContextRecord* r) {
  *r = ContextRecord{};
  // Both source fields stay -1 unless given, while every other field starts at zero.
  r->sourceChannel = r->sourceContext = -1;
  std::map<std::string, int32_t*> ints = {
      {"index", &r->index},        {"id", &r->id},
      {"state", &r->state},        {"mode", &r->mode},
      {"position", &r->position},  {"in", &r->inPoint},
      {"out", &r->outPoint},       {"user1", &r->user1},
      {"user2", &r->user2},        {"pair1", &r->userPair[0]},
      {"pair2", &r->userPair[1]},  {"source_channel", &r->sourceChannel},
      {"source_context", &r->sourceContext},
  };
  for (const auto& [name, value] : fields) {
    char* end = nullptr;
    if (name == "flags") {
      // Base 0 accepts "0x" hex and also treats a leading 0 as octal, so "010" becomes 8; the int
      // fields below parse the same way.
      r->flags = static_cast<uint32_t>(std::strtoul(value.c_str(), &end, 0));
    } else if (name == "speed") {
      r->speed = std::strtof(value.c_str(), &end);
    } else if (name == "when") {
      // "when" is not part of the record; Send reads it itself for schc.
      continue;
    } else if (ints.count(name)) {
      *ints[name] = static_cast<int32_t>(std::strtol(value.c_str(), &end, 0));
    } else {
      std::fprintf(stderr, "vlx-tms: unknown field '%s'\n", name.c_str());
      return false;
    }
    // Trailing text after the number, as in "12x", is refused.
    if (!end || *end) {
      std::fprintf(stderr, "vlx-tms: '%s' is not a number for %s\n", value.c_str(), name.c_str());
      return false;
    }
  }
  return true;
}

// argv[2] is the channel and argv[3] the four-letter form; the rest are fields. The header size
// counts the form plus the body. For example, cctx index=2 gives a 12-byte body and a 24-byte
// message with size 16.
int Send(int argc, char** argv) {
  if (argc < 4) return Usage();
  long channel = 0;
  if (!ParseDecimal(argv[2], 0, kChannelCount - 1, &channel)) {
    std::fprintf(stderr, "vlx-tms: '%s' is not a channel 0-%d\n", argv[2], kChannelCount - 1);
    return Usage();
  }
  const std::string form = argv[3];
  std::map<std::string, std::string> fields;
  // Any four-character form is accepted. Forms other than sbuf, schc and cctx send an empty body,
  // which is how open, clos and rfsh go out.
  if (form.size() != 4 || !ParseFields(argc, argv, 4, &fields)) return Usage();
  ContextRecord record;
  // Returns 2 for a bad field name or value, after BuildRecord has printed why.
  if (!BuildRecord(fields, &record)) return 2;
  const std::string ctx(reinterpret_cast<const char*>(&record), sizeof record);
  std::string body;
  if (form == "sbuf") body = Chunk("ctx ", ctx);
  // A missing when= makes an empty entry, which atoi reads as 0.
  if (form == "schc") body = Chunk("schc", Word(static_cast<uint32_t>(std::atoi(fields["when"].c_str())))) + Chunk("ctx ", ctx);
  if (form == "cctx") body = Chunk("ctx ", Word(static_cast<uint32_t>(record.index)));
  const std::string message = "RIFF" + Word(static_cast<uint32_t>(body.size() + 4)) + form + body;

  // One pipe per channel; the name ends in "TmsFore0" plus the channel digit.
  const std::string pipeName = "\\\\.\\pipe\\rtp/TmsFore0" + std::to_string(channel);
  // No sharing and OPEN_EXISTING, so this fails at once if nothing is serving the pipe.
  HANDLE pipe = CreateFileA(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "vlx-tms: cannot open %s (error %u)\n", pipeName.c_str(), GetLastError());
    return 1;
  }
  DWORD n = 0;
  // A single ReadFile into 2048 bytes, and n is overwritten with the reply's length.
  std::string reply(2048, '\0');
  const bool ok = WriteFile(pipe, message.data(), static_cast<DWORD>(message.size()), &n, nullptr) &&
                  ReadFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), &n, nullptr);
  CloseHandle(pipe);
  // Needs at least 28 bytes, "RIFF" at 0 and "replack " at 8; the word checked below is the four
  // bytes at offset 24.
  if (!ok || n < 28 || reply.compare(0, 4, "RIFF") != 0 || reply.compare(8, 8, "replack ") != 0) {
    std::fprintf(stderr, "vlx-tms: no acknowledgement on %s\n", pipeName.c_str());
    return 1;
  }
  int32_t word;
  std::memcpy(&word, reply.data() + 24, 4);
  std::printf("%s\n", word == kAckTaken ? "ack taken" : "ack refused");
  // Exit codes: 0 when the ack is taken, 3 when refused, 1 when the pipe fails or no
  // acknowledgement arrives.
  return word == kAckTaken ? 0 : 3;
}

int Names() {
  std::printf("machine folder       %s\n", vlx::machine::Folder().c_str());
  std::printf("status memory        /dev/shm%s\n", vlx::machine::ShmName("Zq_TmsStatusShmem").c_str());
  const std::string mutex = vlx::machine::ShmName("Zq_TmsStatusShmemMutex");
  const size_t prefix = vlx::machine::ShmPrefix().size();
  // Prints the mutex name split at the shared prefix length, with a literal "%m" placed between
  // the prefix and the rest.
  std::printf("status memory mutex  /dev/shm%s%%m%s\n", mutex.substr(0, prefix).c_str(), mutex.substr(prefix).c_str());
  for (int i = 0; i < kChannelCount; ++i) {
    std::printf("channel %d pipe       %s\n", i, vlx::pipe::SocketPath("\\\\.\\pipe\\rtp/TmsFore0" + std::to_string(i)).c_str());
  }
  std::printf("configuration pipe   %s\n", vlx::pipe::SocketPath("\\\\.\\pipe\\rtp/XmlServer").c_str());
  return 0;
}

}  // namespace

// Help is checked before anything else. An UnsafeFolder thrown by any command ends with 1, and an
// unknown command falls through to Usage.
int main(int argc, char** argv) {
  if (vlx::cli::HelpAsked(argc, argv)) return vlx::cli::ShowHelp(kUsage);
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  try {
    if (command == "dump") return Dump();
    if (command == "send") return Send(argc, argv);
    if (command == "names") return Names();
  } catch (const vlx::machine::UnsafeFolder& e) {
    // The machine folder may not be used (another user's, a link, open to others).
    std::fprintf(stderr, "vlx-tms: %s\n", e.what());
    return 1;
  }
  return Usage();
}
