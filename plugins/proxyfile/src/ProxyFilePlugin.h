// CProxyFilePlugin: one proxy file of the media framework. It owns the
// DirectShow graph that turns the framework's elementary streams into the
// fragmented MP4 proxy file and its index file (and, with scene detection,
// the scene thumbnails and the storyboard), pumps the framework's frame
// requests into the source filters, and relays the graph's proxy events to
// the framework's callbacks on its own event thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "GraphPeers.h"
#include "PictureGate.h"
#include "vlx/FrameworkRecords.h"
#include "vlx/IVlxFilePlugIn.h"
#include "vlx/ITindrel.h"
#include "vlx/IVlxFrameInjector.h"
#include "win/comptr.h"
#include "win/dshow/dshow.h"
#include "win/kernel.h"
#include "win/oleauto.h"

class CProxyFilePlugin : public IVlxFilePlugIn {
 public:
  // State values.
  static constexpr HRESULT kWaitingForFirstFrame = 1;
  static constexpr HRESULT kRunning = 0;
  static constexpr HRESULT kFailedToRun = static_cast<HRESULT>(0x8007139F);

  CProxyFilePlugin(int traceFlags, BYTE b6, void* perfAccessor);
  ~CProxyFilePlugin() override;

  // Builds the graph with the muxer and the writers of the proxy and index files.
  virtual HRESULT Initialize(const wchar_t* path, intptr_t a7, FrameStageTable* stages, intptr_t a4);

  HRESULT CreateElementaryStream(const EsInfo* info, int index, FrameStageTable* stages) override;
  HRESULT NotImplemented2(intptr_t, intptr_t) override { return E_NOTIMPL; }
  HRESULT NotImplemented3(intptr_t, intptr_t, intptr_t) override { return E_NOTIMPL; }
  HRESULT NotImplemented4(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) override { return E_NOTIMPL; }
  HRESULT NotImplemented5(intptr_t) override { return E_NOTIMPL; }
  HRESULT WriteFrameAsync(FrameRequest* request) override;
  HRESULT FlushBuffers(int type, int unused) override;
  HRESULT CloseElementaryStream(int type, int index, int* remaining) override;
  HRESULT NotImplemented9(intptr_t) override { return E_NOTIMPL; }
  HRESULT GetClipName(const wchar_t** out) override;
  HRESULT NotImplemented11(intptr_t, intptr_t, intptr_t, intptr_t) override { return E_NOTIMPL; }
  HRESULT SetContext(const wchar_t* encoderName, const ProxyContext* context, int size) override;

  // Event relay (the event thread).
  void SetProxyDirty();
  void RelayNewSceneChange(uint32_t frame, const SmpteTimecode* timecode);
  void FreeProxyFileExtent(BSTR fileName);

  // Graph assembly.
  HRESULT CreateGraph();
  HRESULT LoadFilter(REFCLSID clsid, const wchar_t* name, IBaseFilter** out);
  HRESULT InitFileWriter(const wchar_t* path);
  HRESULT InitContextSpecific();
  HRESULT InitFrameInjector(const EsInfo* info, int index);
  HRESULT LoadConformer(const EsInfo* info);
  HRESULT ConnectFilters(IBaseFilter* source, IBaseFilter* destination);
  HRESULT ConnectPin2DstFilter(IPin* pin, IBaseFilter* destination, const AM_MEDIA_TYPE* type);
  static bool IsFreeOutputPin(IPin* pin);

  HRESULT State() const { return state_.load(); }
  bool DirtyReported() const { return dirtyReported_.load(); }
  bool HasStoryboardBranch() const { return storyboard_ != nullptr; }

 private:
  static DWORD MonitorGraphEventsThread(void* self);
  DWORD MonitorGraphEvents();
  // Acts on one graph event and frees its parameters.
  void HandleGraphEvent(IMediaEvent* events, LONG code, LONG_PTR param1, LONG_PTR param2);
  // Ends the event thread (unless called on it), then relays what is still queued.
  void EndEventThread();
  void DrainGraphEvents();
  // The last stream was closed: delete now, or, on the event thread, once the
  // relay callback has returned.
  void DestroySelf();

  // Configures the AAC encoder's standard from the first frame's rate,
  // connects it to the muxer and runs the graph (under the lock).
  HRESULT StartGraph(int32_t rate);
  // Completes a refused request with hr and returns hr.
  static HRESULT Refuse(FrameRequest* request, HRESULT hr);
  // The video source's thumbnail pin into the storyboard generator; a failure
  // drops the storyboard branch only.
  void ConnectThumbnails();
  // Takes the storyboard generator and its writers out of the graph.
  void DropStoryboardBranch();
  HRESULT LoadFileWriter(const wchar_t* name, const std::wstring& fileName, IBaseFilter** out);

  IVlxFrameInjector* InjectorFor(int type) const;
  int Channel() const { return context_.channel + 1; }
  bool Tracing() const { return (traceFlags_ & 8) != 0; }
  const wchar_t* Clip() const { return clipName_.c_str(); }
  // After a recording whose file ended early: its storyboard's scenes past the file's end taken out.
  void TrimStoryboardToTheFile();
  // Hands a request on to its source (the gate's way out).
  void PassToSource(FrameRequest* request);
  // Before a stream of sound or timecode ends while the video has not been
  // flushed: the pictures asked for are given their time to arrive.
  void WaitForPictures();
  // The clip's pictures stopped (or some never came): the proxy is dirty, and the log says where.
  void ReportMissingPictures(size_t notRecorded);

  CComPtr<IGraphBuilder> graph_;
  CComPtr<IMediaControl> control_;
  std::atomic<HRESULT> state_{kWaitingForFirstFrame};
  std::mutex lock_;
  std::wstring clipName_;
  std::wstring proxyPath_;
  int traceFlags_;
  BYTE b6_;
  void* perfAccessor_;
  std::atomic<long> openStreams_{0};
  std::mutex streamsLock_;
  std::set<std::pair<int, int>> openStreamKeys_;  // (class, index)
  CComPtr<IBaseFilter> muxer_, storyboard_, videoSource_, audioSource_, timecodeSource_, aacEncoder_;
  CComPtr<IBaseFilter> jpegWriter_, storyboardWriter_;
  CComPtr<IVlxFrameInjector> videoInjector_, audioInjector_, timecodeInjector_;
  // Sound and timecode wait for their pictures (made with the video stream).
  CComPtr<IVlxPictureProgress> pictureProgress_;
  std::unique_ptr<kestiva::CPictureGate> gate_;
  std::atomic<bool> missingPicturesReported_{false};
  vlx::fw::ProxyContextCopy context_;
  bool contextSet_ = false;
  std::wstring encoderName_;
  std::atomic<bool> dirtyReported_{false};
  HANDLE eventThread_ = nullptr;
  DWORD eventThreadId_ = 0;
  HANDLE stopEvent_ = nullptr;
  HANDLE completeEvent_ = nullptr;  // the graph's EC_COMPLETE arrived
  std::atomic<unsigned> createdClasses_{0};  // bit per EsClass with a stream
  std::atomic<unsigned> flushedClasses_{0};  // bit per EsClass flushed
  std::atomic<bool> deleteOnEventThread_{false};
  bool std60Hz_ = true;
  bool comInitialized_ = false;
};
