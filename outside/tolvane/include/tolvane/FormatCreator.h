// Tolvane: the media framework's format-creator base filter (stand-in). A
// format creator turns the frames of one elementary stream into the bytes of
// a file, in fixed-size file buffers that the base class hands out and writes
// at their offsets into a real file, and it learns the file's name and the
// position of a field from the framework's indexer.
//
// The framework drives a creator through IVlxFileFormatCreator; a derived
// filter implements ReceiveFrame, FlushPartialBuffer and WriteFinalBuffer.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vlx/FrameworkRecords.h"
#include "win/dshow/streams.h"

// Stage timing handed through to the file system (not read by creators).
struct CVlxTimer {
  uint32_t started = 0;
};

// Where a field of a stream lies in the file, as the framework indexes it.
class IVlxPositionSource {
 public:
  virtual HRESULT GetPosition(const EsInfo* format, uint32_t field, uint64_t* position) = 0;

 protected:
  ~IVlxPositionSource() = default;
};

class IVlxIndexer {
 public:
  // The target file's name, at most 260 characters.
  virtual HRESULT GetFileName(std::wstring* name) = 0;
  virtual HRESULT GetPositionSource(IVlxPositionSource** source) = 0;

 protected:
  ~IVlxIndexer() = default;
};

// The framework's indexer for one file: its name, and the position of a
// field given by the caller's rule.
class CIndexer : public IVlxIndexer, public IVlxPositionSource {
 public:
  using PositionRule = std::function<uint64_t(const EsInfo* format, uint32_t field)>;
  CIndexer(std::wstring fileName, PositionRule rule) : name_(std::move(fileName)), rule_(std::move(rule)) {}
  HRESULT GetFileName(std::wstring* name) override {
    if (name == nullptr) return E_POINTER;
    *name = name_;
    return S_OK;
  }
  HRESULT GetPositionSource(IVlxPositionSource** source) override {
    if (source == nullptr) return E_POINTER;
    *source = this;
    return S_OK;
  }
  HRESULT GetPosition(const EsInfo* format, uint32_t field, uint64_t* position) override {
    if (position == nullptr) return E_POINTER;
    *position = rule_(format, field);
    return S_OK;
  }

 private:
  std::wstring name_;
  PositionRule rule_;
};

// {6E1D2A47-93C4-4B1F-8E2A-5C7B0D9F3A61}
inline constexpr IID IID_IVlxFileFormatCreator = {0x6E1D2A47, 0x93C4, 0x4B1F,
                                                   {0x8E, 0x2A, 0x5C, 0x7B, 0x0D, 0x9F, 0x3A, 0x61}};

struct IVlxFileFormatCreator : IUnknown {
  // Opens (creates or truncates) the target file; links are not followed
  // (only "/proc/self/fd/<n>", a file the caller holds open) and anything
  // but a regular file is refused.
  STDMETHOD(SetOutputFile)(LPCWSTR path) PURE;
  // The indexer stays the caller's and must outlive the creator's use of it.
  STDMETHOD(SetIndexer)(IVlxIndexer* indexer) PURE;
  // Size of every file buffer (default 256 KiB).
  STDMETHOD(SetFileBufferSize)(unsigned bytes) PURE;
  STDMETHOD(DeliverFrame)(const void* hwData, unsigned length, const FrameRequest* frame, const EsInfo* format,
                          int* written) PURE;
  STDMETHOD(Flush)() PURE;
  STDMETHOD(Finish)() PURE;

 protected:
  ~IVlxFileFormatCreator() = default;
};

// The base filter: no pins; file buffers over one output file.
class CFormatCreator : public CBaseFilter, public IVlxFileFormatCreator {
 public:
  CFormatCreator(const wchar_t* name, IUnknown* outer, REFCLSID clsid);
  ~CFormatCreator() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }

  // IVlxFileFormatCreator
  STDMETHODIMP SetOutputFile(LPCWSTR path) override;
  STDMETHODIMP SetIndexer(IVlxIndexer* indexer) override;
  STDMETHODIMP SetFileBufferSize(unsigned bytes) override;
  STDMETHODIMP DeliverFrame(const void* hwData, unsigned length, const FrameRequest* frame, const EsInfo* format,
                            int* written) override;
  STDMETHODIMP Flush() override;
  STDMETHODIMP Finish() override;

  // What a derived creator implements.
  virtual HRESULT ReceiveFrame(const void* hwData, unsigned length, const FrameRequest* frame, const EsInfo* format,
                               CVlxTimer* timer, int* written) = 0;
  virtual HRESULT FlushPartialBuffer() = 0;
  virtual HRESULT WriteFinalBuffer() = 0;

 protected:
  // What the base class offers a derived creator.
  unsigned QueryFileBufferSize() const { return bufferSize_; }
  // A zeroed buffer for the bytes at `offset` of the file.
  HRESULT GetFileBuffer(uint64_t offset, CVlxTimer* timer, void** handle, uint8_t** data, unsigned* size);
  // Writes the first `bytes` bytes of the buffer at its offset. A buffer
  // written as not final is given back; a final one stays the creator's.
  HRESULT WriteFileBuffer(void* handle, CVlxTimer* timer, unsigned bytes, bool final);
  IVlxIndexer* GetIndexer() const { return indexer_; }

 private:
  struct FileBuffer {
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
  };

  CCritSec lock_;
  IVlxIndexer* indexer_ = nullptr;
  unsigned bufferSize_ = 256 * 1024;
  int fd_ = -1;
  std::map<void*, std::unique_ptr<FileBuffer>> buffers_;
  CVlxTimer timer_;
};
