// The format-creator base filter: file buffers written at their offsets.
#include "tolvane/FormatCreator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "win/text.h"

namespace {
constexpr DWORD kErrorDiskFull = 112;  // ERROR_DISK_FULL

// "/proc/self/fd/<n>": a file the caller already holds open (one it made
// for this output), reached through its descriptor; any other link at the
// path is refused.
bool IsDescriptorName(const std::string& path) {
  constexpr const char kPrefix[] = "/proc/self/fd/";
  constexpr size_t kLength = sizeof kPrefix - 1;
  if (path.size() <= kLength || path.compare(0, kLength, kPrefix) != 0) return false;
  return path.find_first_not_of("0123456789", kLength) == std::string::npos;
}
}  // namespace

CFormatCreator::CFormatCreator(const wchar_t* name, IUnknown* outer, REFCLSID clsid)
    : CBaseFilter(name, outer, &lock_, clsid) {}

CFormatCreator::~CFormatCreator() {
  if (fd_ >= 0) close(fd_);
}

STDMETHODIMP CFormatCreator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IVlxFileFormatCreator) return GetInterface(static_cast<IVlxFileFormatCreator*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CFormatCreator::SetOutputFile(LPCWSTR path) {
  if (path == nullptr) return E_POINTER;
  CAutoLock lock(&lock_);
  std::string p = vlx::text::ToUtf8(path);
  if (p.empty() || p[0] != '/') return E_INVALIDARG;
  int fd = open(p.c_str(), O_RDWR | O_CREAT | (IsDescriptorName(p) ? 0 : O_NOFOLLOW) | O_CLOEXEC, 0640);
  if (fd < 0) return HRESULT_FROM_WIN32(errno == ELOOP ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) != 0) {
    close(fd);
    return HRESULT_FROM_WIN32(ERROR_CANTOPEN);
  }
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  return S_OK;
}

STDMETHODIMP CFormatCreator::SetIndexer(IVlxIndexer* indexer) {
  CAutoLock lock(&lock_);
  indexer_ = indexer;
  return S_OK;
}

STDMETHODIMP CFormatCreator::SetFileBufferSize(unsigned bytes) {
  CAutoLock lock(&lock_);
  bufferSize_ = bytes;
  return S_OK;
}

STDMETHODIMP CFormatCreator::DeliverFrame(const void* hwData, unsigned length, const FrameRequest* frame,
                                          const EsInfo* format, int* written) {
  if (frame == nullptr || format == nullptr || written == nullptr) return E_POINTER;
  CAutoLock lock(&lock_);
  return ReceiveFrame(hwData, length, frame, format, &timer_, written);
}

STDMETHODIMP CFormatCreator::Flush() {
  CAutoLock lock(&lock_);
  return FlushPartialBuffer();
}

STDMETHODIMP CFormatCreator::Finish() {
  CAutoLock lock(&lock_);
  HRESULT hr = WriteFinalBuffer();
  if (SUCCEEDED(hr) && fd_ >= 0 && fsync(fd_) != 0) hr = HRESULT_FROM_WIN32(ERROR_CANTWRITE);
  return hr;
}

HRESULT CFormatCreator::GetFileBuffer(uint64_t offset, CVlxTimer*, void** handle, uint8_t** data, unsigned* size) {
  if (handle == nullptr || data == nullptr || size == nullptr) return E_POINTER;
  auto buffer = std::make_unique<FileBuffer>();
  buffer->offset = offset;
  buffer->bytes.assign(bufferSize_, 0);
  *handle = buffer.get();
  *data = buffer->bytes.data();
  *size = bufferSize_;
  buffers_[buffer.get()] = std::move(buffer);
  return S_OK;
}

HRESULT CFormatCreator::WriteFileBuffer(void* handle, CVlxTimer*, unsigned bytes, bool final) {
  auto it = buffers_.find(handle);
  if (it == buffers_.end()) return E_INVALIDARG;
  FileBuffer& b = *it->second;
  if (bytes > b.bytes.size()) return E_INVALIDARG;
  if (fd_ < 0) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
  HRESULT hr = S_OK;
  size_t done = 0;
  while (done < bytes) {
    ssize_t n = pwrite(fd_, b.bytes.data() + done, bytes - done, static_cast<off_t>(b.offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      hr = HRESULT_FROM_WIN32(errno == ENOSPC ? kErrorDiskFull : ERROR_CANTWRITE);
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (!final) buffers_.erase(it);
  return hr;
}
