// vlx-anc-record: records a file of capture-hardware ancillary word buffers
// into an ancillary RIFF file through the registered format creator, as the
// media framework would, one frame per buffer. Its options, the framework's
// format codes and the exit codes are in its usage text (kUsageText).
//
// Input: frames back to back, each a 32-bit little-endian byte count followed
// by that many bytes of hardware words.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "vlx/cli.h"
#include "vlx/output_file.h"
#include "AncVideoFormat.h"
#include "RecordedPackets.h"
#include "nerridge/Nerridge.h"
#include "tolvane/FormatCreator.h"
#include "vlx/AncRiffFormatCreator.h"
#include "win/comerror.h"
#include "win/comptr.h"
#include "win/libloader.h"
#include "win/machine.h"
#include "win/text.h"

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kNotRegistered = 3;

constexpr unsigned long kRecordBytes = CAncRiffRecord::kRecordBytes;
constexpr unsigned long kMaxBufferBytes = 8 * kRecordBytes;  // the formatter has 8 records

volatile sig_atomic_t g_signal = 0;

void OnSignal(int sig) { g_signal = sig; }

constexpr char kUsageText[] =
    "usage: vlx-anc-record [--rate N] [--lines N] [--scan N] [--first-field N] [--buffer-bytes N]\n"
    "                      <input> <output>\n"
    "Turns a file of ancillary word buffers (each a 32-bit little-endian byte count and the words)\n"
    "into 64 KiB RIFF records through the ancillary formatter, written to a new file beside <output>\n"
    "and renamed over it only when something was recorded.\n"
    "  --rate N          frame rate: 1 60, 2 59.94, 3 50, 4 30, 5 29.97, 6 25, 7 24, 8 23.98 [5]\n"
    "  --lines N         lines: 1 525, 2 625, 4 1080, 6 720 (65536 + 4: 1440 x 1080, as 4) [1]\n"
    "  --scan N          1 progressive, 2 interlaced [2]\n"
    "                    The formats: 525 and 625 interlaced at any rate; 525 progressive at 60, 59.94,\n"
    "                    30, 29.97; 625 progressive at 50, 25; 1080 interlaced at 30, 29.97, 25; 1080\n"
    "                    progressive at 30 to 23.98; 720 progressive at 60 to 25.\n"
    "  --first-field N   field number of the first frame [0]\n"
    "  --buffer-bytes N  file buffer size: 1 to 8 records of 65536 bytes [262144]\n"
    "Exit codes: 0 done; 1 a frame or the file failed or data did not fit its record; 2 wrong\n"
    "command line or input (a cut input keeps the frames before the cut; an input that yields no\n"
    "ancillary packet or VBI line records nothing and leaves <output> as it was); 3 the formatter\n"
    "is not registered; 128 + the signal when SIGINT, SIGTERM or SIGHUP ended it (nothing recorded).\n";

int Usage(const char* message) { return vlx::cli::BadUsage("vlx-anc-record", message ? message : "", kUsageText); }

// The input opened for reading; nullptr with *why set when it cannot be read
// or is a folder.
std::FILE* OpenInput(const std::string& path, std::string* why) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    *why = std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(::fileno(in), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(in);
    *why = "it is a folder; name the file of frames in it";
    return nullptr;
  }
  return in;
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char* cwd = getcwd(nullptr, 0);
  std::string out = std::string(cwd ? cwd : ".") + "/" + path;
  std::free(cwd);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (vlx::cli::HelpAsked(argc, argv)) return vlx::cli::ShowHelp(kUsageText);
  unsigned long rate = 5, lines = 1, scan = 2, firstField = 0, bufferBytes = 262144;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    unsigned long* target = nullptr;
    unsigned long min = 0, max = 0xFFFFFFFFul;
    const char* valid = "a whole number";
    if (a == "--rate") target = &rate, min = 1, max = 8, valid = "a rate code 1 to 8";
    else if (a == "--lines") target = &lines, min = 1, max = 0x1FFFF, valid = "a line code 1, 2, 4 or 6";
    else if (a == "--scan") target = &scan, min = 1, max = 2, valid = "1 (progressive) or 2 (interlaced)";
    else if (a == "--first-field") target = &firstField, valid = "a whole number 0 to 4294967295";
    else if (a == "--buffer-bytes") {
      target = &bufferBytes, min = kRecordBytes, max = kMaxBufferBytes;
      valid = "65536 to 524288 (1 to 8 records of 65536 bytes)";
    }
    else if (a.size() > 1 && a[0] == '-') return Usage(("unknown option " + a).c_str());
    else {
      files.push_back(a);
      continue;
    }
    std::string text, why;
    if (!vlx::cli::TakeValue(argc, argv, &i, &text, &why, valid)) return Usage(why.c_str());
    long long value = 0;
    // The codes' own words, not the bare range of the number read.
    if (!vlx::cli::ParseWhole(text, static_cast<long long>(min), static_cast<long long>(max), a, &value, &why)) {
      return Usage(("bad value for " + a + " '" + text + "': " + valid + " (the codes: --help)").c_str());
    }
    *target = static_cast<unsigned long>(value);
  }
  if (files.size() != 2) return Usage("need an input and an output file");
  if (files[0].empty() || files[1].empty()) return Usage("the input and the output are file names, not empty");
  if (AncVideoFormatCode(static_cast<int32_t>(rate), static_cast<int32_t>(lines), static_cast<int32_t>(scan)) ==
      FormatInvalid) {
    return Usage(("--rate " + std::to_string(rate) + " --lines " + std::to_string(lines) + " --scan " +
                  std::to_string(scan) + " is no format the ancillary formatter records (the formats: --help)")
                     .c_str());
  }

  // Ctrl-C, SIGTERM or a closed terminal ends the run between frames (a read
  // that waits, on a pipe, is interrupted): nothing is recorded, the output stays.
  vlx::cli::OnStopSignals(&OnSignal);
  std::string why;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(OpenInput(files[0], &why), &std::fclose);
  if (!in) {
    std::fprintf(stderr, "vlx-anc-record: cannot read %s: %s\n", files[0].c_str(), why.c_str());
    return kUsage;
  }
  // The output replaces what is at its name: never the input, by any name, nor a folder.
  if (vlx::cli::SameFile(files[0], files[1])) {
    std::fprintf(stderr, "vlx-anc-record: the output %s is the input file\n", files[1].c_str());
    return kUsage;
  }
  struct stat outputStat {};
  if (::stat(files[1].c_str(), &outputStat) == 0 && S_ISDIR(outputStat.st_mode)) {
    std::fprintf(stderr, "vlx-anc-record: the output %s is a folder; name a file (e.g. %s/anc.riff)\n",
                 files[1].c_str(), files[1].c_str());
    return kUsage;
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return kFailed;
  int rc = kOk;
  {
    CComPtr<IVlxFileFormatCreator> creator;
    HRESULT hr = CoCreateInstance(CLSID_AncPacketToRiff, nullptr, CLSCTX_INPROC_SERVER, IID_IVlxFileFormatCreator,
                                  creator.out());
    if (FAILED(hr)) {
      // The build this program is of: <build>/tools/anc-record/vlx-anc-record.
      const std::string build = std::filesystem::path(vlx::ProgramFolder()).parent_path().parent_path().string();
      std::fprintf(stderr,
                   "vlx-anc-record: the ancillary format creator cannot be created: %s. Register libmorvath.so "
                   "in the machine folder %s: %s/tools/regsvr/vlx-regsvr /s %s/formatters/ancillary/libmorvath.so\n",
                   vlx::HResultText(hr).c_str(), vlx::machine::Folder().c_str(), build.c_str(), build.c_str());
      CoUninitialize();
      return kNotRegistered;
    }
    EsInfo es{};
    es.rate = static_cast<int32_t>(rate);
    es.lines = static_cast<int32_t>(lines);
    es.scan = static_cast<int32_t>(scan);
    const uint32_t fieldsPerRecord =
        static_cast<uint32_t>(AncFieldsPerRecord(AncVideoFormatCode(es.rate, es.lines, es.scan)));
    // The file's first record is the one holding the first field.
    const uint64_t firstRecord = firstField / fieldsPerRecord;
    const std::string output = AbsolutePath(files[1]);
    // Written beside the output and put in its place once recorded: a run
    // that records nothing leaves an existing file as it was.
    // The formatter writes by name: it is given the new file's descriptor name.
    vlx::cli::CReplacingOutput target(output, 0640);
    CIndexer indexer(vlx::text::FromUtf8(output),
                     [firstRecord](const EsInfo*, uint32_t) { return firstRecord * CAncRiffRecord::kRecordBytes; });
    std::string openError;
    hr = target.Open(&openError) ? creator->SetOutputFile(vlx::text::FromUtf8(target.FdPath()).c_str())
                                 : HRESULT_FROM_WIN32(ERROR_CANTOPEN);
    if (SUCCEEDED(hr)) hr = creator->SetIndexer(&indexer);
    if (SUCCEEDED(hr)) hr = creator->SetFileBufferSize(static_cast<unsigned>(bufferBytes));
    if (FAILED(hr)) {
      const std::string folder = vlx::cli::FolderOf(output);
      const std::string why = vlx::cli::WhyFolderNotWritable(folder);
      std::fprintf(stderr, "vlx-anc-record: cannot open %s: %s%s\n", output.c_str(), vlx::HResultExplained(hr).c_str(),
                   why.empty() ? "" : ("; the folder " + folder + ": " + why).c_str());
      rc = kFailed;
    }
    const bool opened = rc == kOk;
    const uint32_t fieldsPerFrame = scan == 1 ? 1 : 2;
    uint32_t field = static_cast<uint32_t>(firstField);
    unsigned frames = 0, failed = 0;
    std::vector<uint8_t> buffer;
    while (rc == kOk && g_signal == 0) {
      uint8_t head[4];
      const size_t got = std::fread(head, 1, sizeof head, in.get());
      if (g_signal != 0) break;
      if (got != sizeof head) {
        if (std::ferror(in.get())) {
          std::fprintf(stderr, "vlx-anc-record: cannot read %s: %s\n", files[0].c_str(), std::strerror(errno));
        } else if (got != 0) {
          std::fprintf(stderr, "vlx-anc-record: the byte count of frame %u is cut short\n", frames);
        } else {
          break;  // the end of the input
        }
        rc = kUsage;
        break;
      }
      const uint32_t bytes = head[0] | head[1] << 8 | head[2] << 16 | static_cast<uint32_t>(head[3]) << 24;
      if (bytes > 1u << 20) {
        std::fprintf(stderr, "vlx-anc-record: frame %u claims %u bytes\n", frames, bytes);
        rc = kUsage;
        break;
      }
      buffer.resize(bytes ? bytes : 1);
      if (std::fread(buffer.data(), 1, bytes, in.get()) != bytes) {
        if (g_signal != 0) break;
        if (std::ferror(in.get())) {
          std::fprintf(stderr, "vlx-anc-record: cannot read %s: %s\n", files[0].c_str(), std::strerror(errno));
        } else {
          std::fprintf(stderr, "vlx-anc-record: frame %u is cut short\n", frames);
        }
        rc = kUsage;
        break;
      }
      FrameRequest frame{};
      frame.field = field;
      int written = 0;
      if (FAILED(creator->DeliverFrame(buffer.data(), bytes, &frame, &es, &written))) ++failed;
      field += fieldsPerFrame;
      ++frames;
    }
    // Whatever was read is kept, also after bad input.
    hr = creator->Finish();
    if (FAILED(hr)) {
      std::fprintf(stderr, "vlx-anc-record: writing %s failed: %s\n", output.c_str(),
                   vlx::HResultExplained(hr).c_str());
      rc = kFailed;
    }
    ULONGLONG lostPackets = 0, lostLines = 0;
    CComPtr<IAncRiffLosses> losses;
    if (SUCCEEDED(creator->QueryInterface(IID_IAncRiffLosses, losses.out()))) {
      losses->GetNotRecorded(&lostPackets, &lostLines);
    }
    if ((failed != 0 || lostPackets != 0 || lostLines != 0) && rc == kOk) rc = kFailed;
    std::fprintf(stderr, "vlx-anc-record: %u frames, %u refused, fields %lu to %u\n", frames, failed, firstField,
                 field);
    if (lostPackets != 0 || lostLines != 0) {
      std::fprintf(stderr, "vlx-anc-record: not recorded (records full): %llu packets, %llu VBI lines\n",
                   static_cast<unsigned long long>(lostPackets), static_cast<unsigned long long>(lostLines));
    }
    // Only a file that holds something takes the output's place: records of
    // field lists alone would replace an earlier recording with nothing.
    std::string error;
    const bool recorded =
        opened && SUCCEEDED(hr) && g_signal == 0 && ancrecord::HoldsAPacket(target.FdPath(), &error);
    if (g_signal != 0) {
      std::fprintf(stderr, "vlx-anc-record: ended by %s\n", vlx::cli::StopSignalName(g_signal));
      rc = 128 + g_signal;
    } else if (!error.empty()) {
      std::fprintf(stderr, "vlx-anc-record: %s\n", error.c_str());
      rc = kFailed;
    } else if (!recorded && rc != kFailed) {
      if (frames == 0 && rc == kOk) {
        std::fprintf(stderr, "vlx-anc-record: %s holds no frame\n", files[0].c_str());
      } else if (frames != 0) {
        std::fprintf(stderr,
                     "vlx-anc-record: the %u frames of %s hold no ancillary packet or VBI line; give a file of the "
                     "capture hardware's ancillary word buffers (see --help)\n",
                     frames - failed, files[0].c_str());
      }
      rc = kUsage;
    }
    if (recorded && !target.Commit(&error)) {
      std::fprintf(stderr, "vlx-anc-record: %s\n", error.c_str());
      rc = kFailed;
    } else if (!recorded) {
      std::fprintf(stderr, "vlx-anc-record: nothing recorded; %s %s\n", output.c_str(),
                   ::access(output.c_str(), F_OK) == 0 ? "is left as it was" : "is not written");
    }
  }
  CoUninitialize();
  return rc;
}
