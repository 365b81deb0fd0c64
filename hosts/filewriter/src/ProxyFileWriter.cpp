// The file-writer stand-in: one input pin of byte-stream samples, written into
// the file the graph names.
#include "ProxyFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "vlx/ProxyMediaTypes.h"
#include "win/format.h"
#include "win/text.h"

// The input pin: each sample goes to the filter's WriteSample, and end of stream goes to
// CompleteFile. m_receiveLock serializes Receive and EndOfStream, so end of stream cannot overtake
// a sample still being written.
class CProxyFileWriter::CInput : public CBaseInputPin {
 public:
  CInput(CProxyFileWriter* filter, CCritSec* lock, HRESULT* phr)
      : CBaseInputPin(L"CProxyFileWriter::CInput", filter, lock, phr, kProxyFileWriterPinName), m_writer(filter) {}

  // Only the major type is checked here. The subtype decides between one byte-stream file and one
  // file per sample, and OpenTarget reads it later from the connected type.
  HRESULT CheckMediaType(const CMediaType* mt) override {
    if (mt == nullptr) return E_POINTER;
    return *mt->Type() == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  STDMETHODIMP Receive(IMediaSample* sample) override {
    std::lock_guard<std::mutex> streaming(m_receiveLock);
    // Any result other than S_OK from the base checks, S_FALSE included, is passed back with
    // nothing written.
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    return m_writer->WriteSample(sample);
  }

  STDMETHODIMP EndOfStream() override {
    std::lock_guard<std::mutex> streaming(m_receiveLock);
    // Refuses end of stream while the pin is flushing or the filter is stopped, so EC_COMPLETE is
    // only raised while streaming.
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    return m_writer->CompleteFile();
  }

 private:
  CProxyFileWriter* m_writer;
  std::mutex m_receiveLock;
};

CUnknown* CProxyFileWriter::CreateInstance(IUnknown* outer, HRESULT* phr) {
  // The constructor reports failure through phr, so a half-built filter is deleted and null
  // returned, with phr holding the error.
  auto* filter = new (std::nothrow) CProxyFileWriter(outer, phr);
  if (filter == nullptr) {
    *phr = E_OUTOFMEMORY;
  } else if (FAILED(*phr)) {
    delete filter;
    filter = nullptr;
  }
  return filter;
}

CProxyFileWriter::CProxyFileWriter(IUnknown* outer, HRESULT* phr)
    : CBaseFilter(L"CProxyFileWriter", outer, &m_lock, CLSID_ProxyFileWriter) {
  // The pin shares m_lock with the filter. phr may already carry a failure from the pin's base
  // constructor.
  m_pin = new (std::nothrow) CInput(this, &m_lock, phr);
  if (m_pin == nullptr) *phr = E_OUTOFMEMORY;
}

CProxyFileWriter::~CProxyFileWriter() { delete m_pin; }

STDMETHODIMP CProxyFileWriter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IFileSinkFilter) return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CProxyFileWriter::GetPin(int n) { return n == 0 ? m_pin : nullptr; }

STDMETHODIMP CProxyFileWriter::Pause() {
  CAutoLock lock(&m_lock);
  // The target opens only when leaving stopped with a connected pin. On failure the base Pause is
  // skipped, so the filter stays stopped.
  if (m_State == State_Stopped && m_pin->IsConnected()) {
    const HRESULT hr = OpenTarget();
    if (FAILED(hr)) return hr;
  }
  return CBaseFilter::Pause();
}

// Opens the target once per name: a graph that stops and runs again goes on
// writing the same file rather than emptying it.
HRESULT CProxyFileWriter::OpenTarget() {
  std::lock_guard<std::mutex> files(m_fileLock);
  if (m_opened) return S_OK;
  if (m_name.empty()) return E_FAIL;
  const std::string path = vlx::text::ToUtf8(m_name);
  // The mode is fixed when the target first opens and is kept until SetFileName resets m_opened.
  m_perSample = m_pin->CurrentMediaType().subtype == MEDIASUBTYPE_IJPG;
  HRESULT hr;
  if (m_perSample) {
    struct stat st {};
    std::string folder = path;
    // lstat leaves a link at the name unfollowed. A name that is not a folder uses its parent,
    // e.g. "/clips/out" gives "/clips", "out" gives "." and "/out" gives "/".
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      const size_t slash = path.find_last_of('/');
      folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    }
    hr = m_folder.Open(folder);
  } else {
    hr = m_file.Create(path);
  }
  if (SUCCEEDED(hr)) m_opened = true;
  return hr;
}

STDMETHODIMP CProxyFileWriter::SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) {
  if (pszFileName == nullptr) return E_POINTER;
  if (*pszFileName == L'\0') return E_INVALIDARG;
  CAutoLock lock(&m_lock);
  if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
  CMediaType type;
  if (pmt != nullptr) {
    // The type is copied before anything changes, so a failed copy keeps the old name and targets.
    const HRESULT hr = type.Set(*pmt);
    if (FAILED(hr)) return hr;
  }
  // Lock order is m_lock then m_fileLock, as in Pause and OpenTarget. Closing the targets and
  // clearing m_opened make the next Pause open the new name.
  std::lock_guard<std::mutex> files(m_fileLock);
  m_name = pszFileName;
  m_nameType = type;
  m_file.Close();
  m_folder.Close();
  m_opened = false;
  return S_OK;
}

STDMETHODIMP CProxyFileWriter::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
  if (ppszFileName == nullptr) return E_POINTER;
  *ppszFileName = nullptr;
  CAutoLock lock(&m_lock);
  if (m_name.empty()) return E_FAIL;
  HRESULT hr = AMGetWideString(m_name.c_str(), ppszFileName);
  if (FAILED(hr)) return hr;
  if (pmt != nullptr) {
    hr = CopyMediaType(pmt, &m_nameType);
    // On a failed type copy the string already handed out is freed, so the caller never gets half
    // a result.
    if (FAILED(hr)) {
      CoTaskMemFree(*ppszFileName);
      *ppszFileName = nullptr;
      return hr;
    }
  }
  return S_OK;
}

HRESULT CProxyFileWriter::WriteSample(IMediaSample* sample) {
  BYTE* data = nullptr;
  HRESULT hr = sample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  const LONG length = sample->GetActualDataLength();
  if (length < 0) return E_INVALIDARG;
  std::lock_guard<std::mutex> files(m_fileLock);
  // Samples arriving when no target is open, e.g. after a failed open, are refused.
  if (!m_opened) return VFW_E_WRONG_STATE;
  return m_perSample ? WritePerSampleFile(sample, data, length) : WriteByteStream(sample, data, length);
}

// A sample's start time is its byte offset: start 4096 with length 1000 fills bytes 4096 through
// 5095. A sample without times fails.
HRESULT CProxyFileWriter::WriteByteStream(IMediaSample* sample, const BYTE* data, LONG length) {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  const HRESULT hr = sample->GetTime(&start, &stop);
  if (FAILED(hr)) return hr;
  if (start < 0) return E_INVALIDARG;
  return m_file.WriteAt(static_cast<uint64_t>(start), data, static_cast<size_t>(length));
}

HRESULT CProxyFileWriter::WritePerSampleFile(IMediaSample* sample, const BYTE* data, LONG length) {
  LONGLONG frame = 0;
  LONGLONG frameEnd = 0;
  HRESULT hr = sample->GetMediaTime(&frame, &frameEnd);
  if (FAILED(hr)) return hr;
  if (frame < 0) return E_INVALIDARG;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  if (FAILED(sample->GetTime(&start, &stop))) start = 0;
  if (start < 0) return E_INVALIDARG;
  // The media start time names the file: frame 42 gives "scenechange_42.jpg".
  const std::wstring name = vlx::Format(64, L"scenechange_%I64d.jpg", frame);
  const std::string fileName = vlx::text::ToUtf8(name);
  // Whole or not there: no thumbnail rather than an empty or cut one.
  filewriter::FileTarget file;
  // The relative name is created inside the folder already opened, so the path is not walked
  // again. If WriteAt or Commit fails, the uncommitted file is left to Close.
  hr = file.Create(fileName, m_folder.Fd(), filewriter::FileTarget::Publish::kWhenComplete);
  if (FAILED(hr)) return hr;
  hr = file.WriteAt(static_cast<uint64_t>(start), data, static_cast<size_t>(length));
  if (SUCCEEDED(hr)) hr = file.Commit();
  return hr;
}

HRESULT CProxyFileWriter::CompleteFile() {
  HRESULT hr;
  {
    std::lock_guard<std::mutex> files(m_fileLock);
    hr = m_perSample ? m_folder.Sync() : m_file.Sync();
  }
  // The sync result is raised with EC_COMPLETE after m_fileLock is released.
  NotifyEvent(EC_COMPLETE, hr, 0);
  return hr;
}
