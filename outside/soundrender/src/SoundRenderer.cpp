// The sound renderer (stand-in for the DirectSound audio renderer): one input
// pin taking mono 48 kHz PCM of 16 or 24 bits. When HKLM "Software\Marquent
// Group\AudioMonitor" names an ALSA device in "Device" (REG_SZ) and it opens,
// the renderer plays to it without ever blocking its caller (an underrun
// restarts the device; what does not fit is dropped). Otherwise each instance
// writes what it receives to "<machine>/sound/render-<pid>-<n>.wav", its
// header completed when the pin disconnects or the filter goes. Only the
// newest kKeptRenderings of those files are kept: each new one removes the oldest.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <alsa/asoundlib.h>

#include "win/dshow/streams.h"
#include "vlx/output_file.h"
#include "win/machine.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

constexpr CLSID CLSID_DSoundRender = {0x79376820, 0x07D0, 0x11CF, {0xA2, 0x4D, 0x00, 0x20, 0xAF, 0xD7, 0x97, 0x67}};
constexpr DWORD kRate = 48000;
// Enough for the four channels of one host and the runs before them.
constexpr size_t kKeptRenderings = 8;

// Removes the oldest render-*.wav of `folder` so that `keep` remain; the ones
// being written (by this host's other channels) are among the newest.
void RemoveOldRenderings(const std::string& folder, size_t keep) {
  namespace fs = std::filesystem;
  struct Rendering {
    fs::file_time_type time;
    unsigned long pid, n;  // files of one tick in the order their process made them
    fs::path path;
    bool operator<(const Rendering& o) const { return std::tie(time, pid, n) < std::tie(o.time, o.pid, o.n); }
  };
  std::vector<Rendering> files;
  std::error_code error;
  for (const fs::directory_entry& e : fs::directory_iterator(folder, error)) {
    Rendering r{e.last_write_time(error), 0, 0, e.path()};
    char end = 0;
    if (std::sscanf(e.path().filename().c_str(), "render-%lu-%lu.wa%c", &r.pid, &r.n, &end) != 3 || end != 'v' ||
        !e.is_regular_file(error)) {
      continue;
    }
    files.push_back(r);
  }
  if (files.size() <= keep) return;
  std::sort(files.begin(), files.end());
  for (size_t i = 0; i + keep < files.size(); ++i) fs::remove(files[i].path, error);
}

class CWavFile {
 public:
  ~CWavFile() { Close(); }
  bool Open(const std::string& path, int bits) {
    Close();
    // A new file of its own at the name (what stood there is replaced, never
    // written through), written as the stream comes.
    vlx::cli::CReplacingOutput file(path, 0644);
    std::string why;
    if (!file.Open(&why) || !file.Publish(&why)) return false;
    const int fd = file.ReleaseFd();
    m_file = fdopen(fd, "wb");
    if (m_file == nullptr) {
      close(fd);
      return false;
    }
    m_bits = bits;
    m_bytes = 0;
    WriteHeader();
    return true;
  }
  void Write(const BYTE* data, size_t n) {
    if (m_file != nullptr && std::fwrite(data, 1, n, m_file) == n) m_bytes += n;
  }
  void Close() {
    if (m_file == nullptr) return;
    std::fseek(m_file, 0, SEEK_SET);
    WriteHeader();
    std::fclose(m_file);
    m_file = nullptr;
  }

 private:
  static void Put32(BYTE* p, DWORD v) { std::memcpy(p, &v, 4); }
  static void Put16(BYTE* p, WORD v) { std::memcpy(p, &v, 2); }
  void WriteHeader() {
    BYTE h[44];
    const DWORD align = static_cast<DWORD>(m_bits / 8);
    std::memcpy(h, "RIFF", 4);
    Put32(h + 4, static_cast<DWORD>(36 + m_bytes));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 16);
    Put16(h + 20, 1);
    Put16(h + 22, 1);
    Put32(h + 24, kRate);
    Put32(h + 28, kRate * align);
    Put16(h + 32, static_cast<WORD>(align));
    Put16(h + 34, static_cast<WORD>(m_bits));
    std::memcpy(h + 36, "data", 4);
    Put32(h + 40, static_cast<DWORD>(m_bytes));
    std::fwrite(h, 1, sizeof h, m_file);
    std::fseek(m_file, 0, SEEK_END);
  }
  std::FILE* m_file = nullptr;
  int m_bits = 16;
  size_t m_bytes = 0;
};

// An ALSA playback device, written without waiting.
class CAlsaOutput {
 public:
  ~CAlsaOutput() { Close(); }
  bool Open(const std::string& device, int bits) {
    Close();
    if (snd_pcm_open(&m_pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) != 0) {
      m_pcm = nullptr;
      return false;
    }
    m_frameBytes = bits / 8;
    const snd_pcm_format_t format = bits == 16 ? SND_PCM_FORMAT_S16_LE : SND_PCM_FORMAT_S24_3LE;
    if (snd_pcm_set_params(m_pcm, format, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate, 1, 200000) != 0) {
      Close();
      return false;
    }
    return true;
  }
  bool IsOpen() const { return m_pcm != nullptr; }
  void Write(const BYTE* data, size_t n) {
    snd_pcm_sframes_t frames = static_cast<snd_pcm_sframes_t>(n / static_cast<size_t>(m_frameBytes));
    snd_pcm_sframes_t done = snd_pcm_writei(m_pcm, data, static_cast<snd_pcm_uframes_t>(frames));
    if (done == -EPIPE || done == -ESTRPIPE) {  // underrun: start again
      snd_pcm_prepare(m_pcm);
      snd_pcm_writei(m_pcm, data, static_cast<snd_pcm_uframes_t>(frames));
    }
  }
  void Close() {
    if (m_pcm != nullptr) snd_pcm_close(m_pcm);
    m_pcm = nullptr;
  }

 private:
  snd_pcm_t* m_pcm = nullptr;
  int m_frameBytes = 2;
};

std::string ConfiguredDevice() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Marquent Group\\AudioMonitor", 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return {};
  }
  wchar_t buf[256] = {};
  DWORD type = 0, size = sizeof buf - sizeof(wchar_t);
  const LSTATUS rc = RegQueryValueExW(key, L"Device", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && type == REG_SZ ? vlx::text::ToUtf8(buf) : std::string();
}

int PcmDepth(const AM_MEDIA_TYPE* mt) {
  if (mt->majortype != MEDIATYPE_Audio || mt->formattype != FORMAT_WaveFormatEx || mt->cbFormat < 18) return 0;
  WAVEFORMATEX wf{};
  std::memcpy(&wf, mt->pbFormat, 18);
  if (wf.wFormatTag != WAVE_FORMAT_PCM || wf.nChannels != 1 || wf.nSamplesPerSec != kRate) return 0;
  return wf.wBitsPerSample == 16 || wf.wBitsPerSample == 24 ? wf.wBitsPerSample : 0;
}

class CSoundRenderer : public CBaseFilter {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr) {
    auto* f = new (std::nothrow) CSoundRenderer(outer, phr);
    if (f == nullptr) *phr = E_OUTOFMEMORY;
    return f;
  }
  CSoundRenderer(IUnknown* outer, HRESULT* phr)
      : CBaseFilter(L"CSoundRenderer", outer, &m_lock, CLSID_DSoundRender), m_pin(this, &m_lock, phr) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

 private:
  class CInput : public CBaseInputPin {
   public:
    CInput(CSoundRenderer* f, CCritSec* lock, HRESULT* phr) : CBaseInputPin(L"CSoundRenderer::CInput", f, lock, phr, L"Audio Input pin (rendered)") {}
    HRESULT CheckMediaType(const CMediaType* mt) override { return PcmDepth(mt) != 0 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }
    HRESULT CompleteConnect(IPin* receivePin) override {
      HRESULT hr = CBaseInputPin::CompleteConnect(receivePin);
      if (FAILED(hr)) return hr;
      const std::string device = ConfiguredDevice();
      if (!device.empty() && m_alsa.Open(device, PcmDepth(&m_mt))) return S_OK;
      static std::atomic<int> counter{0};
      std::string folder;
      try {
        folder = vlx::machine::Folder() + "/sound";
      } catch (const vlx::machine::UnsafeFolder&) {
        return E_ACCESSDENIED;  // the machine folder's check has said why
      }
      if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
      RemoveOldRenderings(folder, kKeptRenderings - 1);
      const std::string path =
          folder + "/render-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".wav";
      return m_wav.Open(path, PcmDepth(&m_mt)) ? S_OK : HRESULT_FROM_WIN32(ERROR_CANTWRITE);
    }
    HRESULT BreakConnect() override {
      m_wav.Close();
      m_alsa.Close();
      return CBaseInputPin::BreakConnect();
    }
    STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }
    STDMETHODIMP Receive(IMediaSample* sample) override {
      HRESULT hr = CBaseInputPin::Receive(sample);
      if (hr != S_OK) return hr;
      AM_MEDIA_TYPE* changed = nullptr;
      if (sample->GetMediaType(&changed) == S_OK && changed != nullptr) {
        // The file keeps the depth it was opened with; a type it cannot play is refused.
        const int bits = PcmDepth(changed);
        DeleteMediaType(changed);
        if (bits == 0) return VFW_E_TYPE_NOT_ACCEPTED;
      }
      BYTE* data = nullptr;
      if (FAILED(sample->GetPointer(&data))) return E_POINTER;
      const long n = sample->GetActualDataLength();
      if (n > 0 && m_alsa.IsOpen()) {
        m_alsa.Write(data, static_cast<size_t>(n));
      } else if (n > 0) {
        m_wav.Write(data, static_cast<size_t>(n));
      }
      return S_OK;
    }
   private:
    CWavFile m_wav;
    CAlsaOutput m_alsa;
  };

  CCritSec m_lock;
  CInput m_pin;
};

const AMOVIESETUP_MEDIATYPE kTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const AMOVIESETUP_PIN kPins[] = {{L"Audio Input pin (rendered)", TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, kTypes}};
const AMOVIESETUP_FILTER kFilter = {&CLSID_DSoundRender, L"Default DirectSound Device", MERIT_DO_NOT_USE, 1, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"Default DirectSound Device", &CLSID_DSoundRender, CSoundRenderer::CreateInstance, nullptr, &kFilter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
