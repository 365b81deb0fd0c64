// CProxyFileWriter: the file-writer filter of the proxy file graphs (outside
// the system; a small stand-in). One input pin takes MEDIATYPE_Stream samples:
//
// - byte stream (any subtype but 'IJPG'): the file named by SetFileName is
//   created (or emptied) when the filter first pauses, and every sample's
//   bytes are written at the file position given by its start time before
//   Receive returns; no reference to the sample is kept and nothing is
//   buffered, so the file can be read while it grows. End of stream syncs the
//   file and raises EC_COMPLETE.
// - one file per sample ('IJPG'): each sample becomes the file
//   "scenechange_<n>.jpg", n being its media start time, in the folder that
//   SetFileName names (or, when that name is not a folder, in the folder that
//   holds it); its bytes go at the sample's start time (0 when it has none).
//   Each file is synced as it is closed; end of stream syncs the folder and
//   raises EC_COMPLETE.
//
// Files are opened without following a link at the last component and must be
// regular files. A sample that cannot be stored completely fails (disk full,
// file too large, a short write) and leaves its file no longer than it was;
// the bytes of earlier samples stay. A thumbnail file that cannot be written
// whole is removed.
#pragma once

#include <mutex>
#include <string>

#include "FileTarget.h"
#include "win/dshow/streams.h"

class CProxyFileWriter : public CBaseFilter, public IFileSinkFilter {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;

  // From stopped: opens the target (fails without a name or when it cannot be opened).
  STDMETHODIMP Pause() override;

  // IFileSinkFilter. The name may be changed only while stopped; pmt is kept
  // and handed back by GetCurFile.
  STDMETHODIMP SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
  // A CoTaskMemAlloc copy of the name (the caller frees it with CoTaskMemFree);
  // E_FAIL and NULL before a name is set.
  STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;

  // From the input pin.
  HRESULT WriteSample(IMediaSample* sample);
  HRESULT CompleteFile();

 private:
  class CInput;
  CProxyFileWriter(IUnknown* outer, HRESULT* phr);
  ~CProxyFileWriter() override;

  HRESULT OpenTarget();
  HRESULT WriteByteStream(IMediaSample* sample, const BYTE* data, LONG length);
  HRESULT WritePerSampleFile(IMediaSample* sample, const BYTE* data, LONG length);

  CCritSec m_lock;
  CInput* m_pin = nullptr;
  std::wstring m_name;
  CMediaType m_nameType;
  // The open targets and the mode, guarded by m_fileLock (the streaming
  // thread writes while the graph thread may change state).
  std::mutex m_fileLock;
  bool m_perSample = false;
  bool m_opened = false;
  filewriter::FileTarget m_file;
  filewriter::FolderHandle m_folder;
};
