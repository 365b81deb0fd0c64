// The plug-in object: factory set-up, context, stream lifecycle, frame pump and
// the relay of graph events to the framework.
#include "ProxyFilePlugin.h"

#include <unistd.h>

#include <cmath>
#include <memory>

#include "ClipEnd.h"
#include "ProxyFileNames.h"
#include "entrypoint/EntryPoint.h"
#include "vlx/IBrivantConfig.h"
#include "vlx/IOspraneConfig.h"
#include "vlx/ITindrel.h"
#include "win/objbase.h"
#include "win/text.h"

using vlx::fw::EsClass;

namespace {
constexpr DWORD kCompletionWaitMs = 10000;
// How long sound or timecode flushed before the video waits for the pictures asked for.
constexpr DWORD kPictureWaitMs = 3000;
// The outcome of a sound or timecode request past the clip's last picture: not recorded.
constexpr HRESULT kNotRecorded = E_ABORT;
const wchar_t kNoInjector[] = L"No Frame Injector associated with VLX file creator plugin for '%s'!";

struct MediaTypeDeleter {
  void operator()(AM_MEDIA_TYPE* mt) const { DeleteMediaType(mt); }
};
}  // namespace

CProxyFilePlugin::CProxyFilePlugin(int traceFlags, BYTE b6, void* perfAccessor)
    : traceFlags_(traceFlags), b6_(b6), perfAccessor_(perfAccessor) {}

// Each failure check below ends the method with that error and its message, so nothing past it
// runs on a rejected path.
HRESULT CProxyFilePlugin::Initialize(const wchar_t* path, intptr_t, FrameStageTable* stages, intptr_t) {
  VLX_BEGIN_METHOD(entry, L"CProxyFilePlugin::Initialize");
  if (path == nullptr) ThrowError(entry, E_POINTER, VLX_HERE, L"No proxy file path");
  // The read stops one character past the limit, so an overlong path reaches the fit check still
  // longer than the limit instead of arriving cut down to a length that would pass.
  const size_t length = wcsnlen(path, kestiva::kMaxPathChars + 1);
  const std::wstring proxyPath(path, length);
  if (!kestiva::ProxyPathFits(proxyPath)) {
    ThrowError(entry, HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE), VLX_HERE,
               L"Proxy file path '%s' is empty or too long: with its index file's suffix it must fit %d characters",
               proxyPath, static_cast<int>(kestiva::kMaxPathChars));
  }
  // The path and clip name are stored only after the check, so a rejected path leaves both members
  // as they were.
  proxyPath_ = proxyPath;
  clipName_ = kestiva::ClipNameFromPath(proxyPath_);
  // COM is uninitialized in the destructor only when this call succeeded; the flag keeps each
  // successful initialization matched by exactly one uninitialization.
  const HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  comInitialized_ = SUCCEEDED(co);
  entry = co;
  // The graph must exist before the writers are added to it, so the order of these two steps
  // matters; each is stamped in the caller's stage table once it succeeds.
  entry = CreateGraph();
  vlx::fw::StampStage(stages, vlx::fw::kStageGraphRunning);
  entry = InitFileWriter(proxyPath_.c_str());
  vlx::fw::StampStage(stages, vlx::fw::kStageWritersCreated);
  VLX_END_METHOD(entry);
  return entry.GetError();
}

HRESULT CProxyFilePlugin::SetContext(const wchar_t* encoderName, const ProxyContext* context, int size) {
  VLX_BEGIN_METHOD(entry, L"CProxyFilePlugin::SetContext");
  // A second context is refused, so the callbacks and encoder name stay those of the first call
  // for the whole recording.
  if (contextSet_) {
    entry.LogError(E_UNEXPECTED, VLX_HERE, L"The context of '%s' was already given", Clip());
    return E_UNEXPECTED;
  }
  vlx::fw::ProxyContextCopy copy;
  // The framework's record is read into a local copy first, so a malformed or short one leaves the
  // stored context untouched and returns E_INVALIDARG.
  if (vlx::fw::ReadProxyContext(context, size, &copy) != S_OK) return E_INVALIDARG;
  context_ = std::move(copy);
  encoderName_ = encoderName == nullptr ? std::wstring() : std::wstring(encoderName, wcsnlen(encoderName, 259));
  contextSet_ = true;
  // Context-specific set-up runs only once the context and its flag are in place.
  InitContextSpecific();
  return S_OK;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

HRESULT CProxyFilePlugin::GetClipName(const wchar_t** out) {
  VLX_BEGIN_METHOD(entry, L"CProxyFilePlugin::GetClipName");
  if (out == nullptr) return E_INVALIDARG;
  *out = clipName_.c_str();
  return S_OK;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

IVlxFrameInjector* CProxyFilePlugin::InjectorFor(int type) const {
  // Injectors are chosen by stream class, not raw type; any type classified outside video, audio
  // and timecode gets null, which every caller treats as an error.
  switch (vlx::fw::ClassifyEsType(type)) {
    case EsClass::Video: return videoInjector_;
    case EsClass::Audio: return audioInjector_;
    case EsClass::Timecode: return timecodeInjector_;
    default: return nullptr;
  }
}

HRESULT CProxyFilePlugin::CreateElementaryStream(const EsInfo* info, int index, FrameStageTable* stages) {
  VLX_BEGIN_METHOD(entry, L"CProxyFilePlugin::CreateElementaryStream");
  if (info == nullptr) ThrowError(entry, E_POINTER, VLX_HERE, L"No stream descriptor for '%s'", Clip());
  if (!contextSet_) {
    ThrowError(entry, E_UNEXPECTED, VLX_HERE, L"Stream type %d index %d of '%s' created before the context",
               info->type, index, Clip());
  }
  const EsClass esClass = vlx::fw::ClassifyEsType(info->type);
  {
    std::lock_guard<std::mutex> guard(streamsLock_);
    // Keys use the class, not the raw type: two raw types of one class with the same index count
    // as the same stream and the second is refused.
    if (openStreamKeys_.count({static_cast<int>(esClass), index}) != 0) {
      ThrowError(entry, E_UNEXPECTED, VLX_HERE, L"Stream type %d index %d of '%s' is already open", info->type, index,
                 Clip());
    }
  }
  entry = InitFrameInjector(info, index);
  IVlxFrameInjector* injector = InjectorFor(info->type);
  if (injector == nullptr) ThrowError(entry, E_UNEXPECTED, VLX_HERE, L"Cannot create ES without Frame Injector!");

  CComPtr<IPin> pin;
  AM_MEDIA_TYPE* rawType = nullptr;
  const HRESULT created = injector->CreateElementaryStream(info, index, &pin, &rawType);
  // Ownership of the media type is taken before its result is checked, so DeleteMediaType frees it
  // on every exit, including a failure raised by the next line.
  std::unique_ptr<AM_MEDIA_TYPE, MediaTypeDeleter> mediaType(rawType);
  // A success code other than S_OK, such as S_FALSE, is recorded here and then cleared below,
  // where it means the source gave no new pin to connect.
  entry = created;
  vlx::fw::StampStage(stages, vlx::fw::kStageStreamCreated);

  if (esClass == EsClass::Audio) {
    // The encoder is loaded only for the first audio stream; later audio streams connect into the
    // same encoder.
    if (!aacEncoder_) entry = LoadConformer(info);
    const HRESULT hr = ConnectPin2DstFilter(pin, aacEncoder_, mediaType.get());
    if (FAILED(hr)) {
      CVlxEntry second(L"CProxyFilePlugin::CreateElementaryStream");
      second.LogError(hr, VLX_HERE, L"Unable to connect Frame injector to AAC Encoder!");
      // This failure returns directly with its own log record; the stream is never registered, so
      // the open count and keys are unchanged.
      return hr;
    }
  }
  vlx::fw::StampStage(stages, vlx::fw::kStageStreamConnected);
  if (created != S_OK) {
    entry.SetError(S_OK);  // the source made no new output to connect
  } else if (esClass == EsClass::Video || esClass == EsClass::Timecode) {
    entry = ConnectPin2DstFilter(pin, muxer_, mediaType.get());
    // Thumbnails are wired only once the video pin has gone to the muxer and only when a
    // storyboard generator exists.
    if (esClass == EsClass::Video && storyboard_) ConnectThumbnails();
  }
  // The gate is made once, with the first video stream, and only if the video source reports
  // picture progress; without it sound and timecode go straight to their sources.
  if (esClass == EsClass::Video && !gate_ &&
      SUCCEEDED(videoSource_.QueryInterface(IID_IVlxPictureProgress, &pictureProgress_))) {
    gate_ = std::make_unique<kestiva::CPictureGate>(
        [this] {
          kestiva::PictureProgress p;
          pictureProgress_->GetPictureProgress(&p.through, &p.givenUp, &p.asked);
          return p;
        },
        [this](FrameRequest* request) { PassToSource(request); });
  }
  {
    std::lock_guard<std::mutex> guard(streamsLock_);
    // The stream is registered only after every step above succeeded, so a failed creation leaves
    // no key and no count to close later.
    openStreamKeys_.insert({static_cast<int>(esClass), index});
  }
  openStreams_.fetch_add(1);
  // Each class sets its own bit; the destructor compares these bits with the flushed ones to
  // decide whether to wait for completion.
  createdClasses_.fetch_or(1u << static_cast<unsigned>(esClass));
  VLX_END_METHOD(entry);
  return entry.GetError();
}

void CProxyFilePlugin::ConnectThumbnails() {
  VLX_BEGIN_METHOD(entry, L"CProxyFilePlugin::ConnectThumbnails");
  CComPtr<ITindrel> tindrel;
  // A failed query ends the method here, which also leads to the branch being dropped below.
  entry = videoInjector_.QueryInterface(IID_ITindrel, &tindrel);
  CComPtr<IPin> thumbnail;
  HRESULT hr = tindrel->GetThumbnailPin(&thumbnail);
  if (hr != S_OK || !thumbnail) {
    ThrowError(entry, FAILED(hr) ? hr : E_UNEXPECTED, VLX_HERE,
               L"Compressed video source does not expose JPEG pin: cannot generate scene detection files.");
  }
  hr = ConnectPin2DstFilter(thumbnail, storyboard_, nullptr);
  if (FAILED(hr)) {
    ThrowError(entry, hr, VLX_HERE,
               L"Compressed video source fails to connect with Plixo: cannot generate scene detection files.");
  }
  // The success path returns here, so only a failure raised above reaches the storyboard branch
  // removal after the end marker.
  return;
  VLX_END_METHOD(entry);
  // Without thumbnails the proxy file is still recorded.
  DropStoryboardBranch();
}

HRESULT CProxyFilePlugin::WriteFrameAsync(FrameRequest* request) {
  VLX_BEGIN_METHOD(entry, L"CProxyFilePlugin::WriteFrameAsync");
  if (request == nullptr) {
    entry.LogError(E_POINTER, VLX_HERE, L"No frame request for '%s'", Clip());
    return E_POINTER;
  }
  const EsClass esClass = vlx::fw::ClassifyEsType(request->type);
  // Second fields of video and timecode are not written: they are completed at once with S_OK, so
  // the framework still gets each one back exactly once.
  if ((esClass == EsClass::Video || esClass == EsClass::Timecode) && vlx::fw::IsSecondField(request->field)) {
    if (!vlx::fw::CompleteFrameRequest(request, S_OK)) {
      CVlxEntry fresh(L"CProxyFilePlugin::WriteFrameAsync");
      fresh.LogError(E_UNEXPECTED, VLX_HERE, L"Invalid frame release parameters!");
    }
    return S_OK;
  }
  IVlxFrameInjector* injector = InjectorFor(request->type);
  if (injector == nullptr) {
    entry.LogError(E_UNEXPECTED, VLX_HERE, kNoInjector, Clip());
    return Refuse(request, E_UNEXPECTED);
  }
  vlx::fw::StampStage(request->stages, vlx::fw::kStageFrameAccepted);
  {
    // The lock makes the first request of any class the only one that starts the graph; requests
    // arriving during the start wait and then find the state set to running.
    std::lock_guard<std::mutex> guard(lock_);
    const HRESULT state = state_.load();
    if (state == kWaitingForFirstFrame) {
      vlx::fw::StampStage(request->stages, vlx::fw::kStageFirstFrame);
      // The graph's standard comes from this first request's rate, whichever class it belongs to.
      const HRESULT hr = StartGraph(request->rate);
      if (hr != S_OK) return Refuse(request, hr);
      vlx::fw::StampStage(request->stages, vlx::fw::kStageGraphRunning);
    } else if (state != kRunning) {
      entry.LogError(0, VLX_HERE, L"Graph is not running");
      // After a failed start every later request is refused with the stored state, that is
      // kFailedToRun, as its result.
      return Refuse(request, state);
    }
  }
  // Returning S_OK here means accepted, not done: the gate completes the request once its picture
  // has been written.
  if (gate_ && (esClass == EsClass::Audio || esClass == EsClass::Timecode)) {
    // It waits for its picture; the gate hands it on and it is completed then.
    gate_->Take(request);
    return S_OK;
  }
  // The video picture is counted as asked for before it is written, so the gate's progress always
  // includes it.
  if (gate_ && esClass == EsClass::Video) gate_->VideoRequested(request->field);
  vlx::fw::StampStage(request->stages, vlx::fw::kStageFrameToSource);
  const HRESULT hr = injector->WriteFrame(request);
  if (FAILED(hr)) entry.LogError(hr, VLX_HERE, L"WriteFrame returned 0x%x", hr);
  // With a gate, only video gets here; after its write the gate may hand on sound and timecode
  // that were waiting for it.
  if (gate_) gate_->PassReady(false);
  return hr;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

void CProxyFilePlugin::PassToSource(FrameRequest* request) {
  VLX_BEGIN_METHOD(entry, L"CProxyFilePlugin::PassToSource");
  // This is the gate's exit: the request already passed the state checks on its way in, so only
  // the injector is checked again.
  IVlxFrameInjector* injector = InjectorFor(request->type);
  if (injector == nullptr) {
    entry.LogError(E_UNEXPECTED, VLX_HERE, kNoInjector, Clip());
    Refuse(request, E_UNEXPECTED);
    return;
  }
  vlx::fw::StampStage(request->stages, vlx::fw::kStageFrameToSource);
  const HRESULT hr = injector->WriteFrame(request);
  if (FAILED(hr)) entry.LogError(hr, VLX_HERE, L"WriteFrame returned 0x%x", hr);
  VLX_END_METHOD(entry);
}

void CProxyFilePlugin::WaitForPictures() {
  const unsigned video = 1u << static_cast<unsigned>(EsClass::Video);
  // No waiting without a gate, or once the video is flushed, since no more pictures will come.
  if (!gate_ || (flushedClasses_.load() & video) != 0) return;
  // Polls every 10 ms, at most 300 times (3000 ms), and stops early once every picture asked for
  // has either come through or been given up.
  for (DWORD waited = 0; waited < kPictureWaitMs; waited += 10) {
    const kestiva::PictureProgress p = gate_->Where();
    if (p.through + p.givenUp >= p.asked) return;
    gate_->PassReady(true);
    Sleep(10);
  }
}

void CProxyFilePlugin::ReportMissingPictures(size_t notRecorded) {
  VLX_BEGIN_METHOD(entry, L"CProxyFilePlugin::ReportMissingPictures");
  const kestiva::PictureProgress p = gate_->Where();
  // Nothing was lost when no request was dropped, no picture was given up and all pictures asked
  // for came through; only then is the proxy left clean.
  if (notRecorded == 0 && p.givenUp == 0 && p.through >= p.asked) return;
  SetProxyDirty();
  // The dirty notice may be raised on each call, but only the first call writes the log.
  if (missingPicturesReported_.exchange(true)) return;
  // The clip's time at its last picture, in tenths of a second.
  const double seconds = p.through * (std60Hz_ ? 1001.0 / 30000.0 : 1.0 / 25.0);
  const auto tenths = static_cast<unsigned>(std::lround(seconds * 10));
  // Two cases: either the pictures stopped before all those asked for had come, or they all came
  // but some were given up on the way.
  if (p.through < p.asked) {
    entry.LogError(E_FAIL, VLX_HERE,
                   L"'%s' Pictures stopped after frame %u of %u (%u.%u s into the clip): %u later sound and "
                   L"timecode requests not recorded",
                   Clip(), p.through, p.asked, tenths / 10, tenths % 10, static_cast<unsigned>(notRecorded));
  } else {
    entry.LogError(E_FAIL, VLX_HERE, L"'%s' Pictures missing: %u of the clip's %u frames never came into the proxy "
                   L"frame ring", Clip(), p.givenUp, p.asked);
  }
  VLX_END_METHOD(entry);
}

// A refused request is completed here, so that every request the framework
// hands over comes back exactly once whatever the outcome.
HRESULT CProxyFilePlugin::Refuse(FrameRequest* request, HRESULT hr) {
  // The completion's own result is ignored; the caller gets back the hr it passed in.
  vlx::fw::CompleteFrameRequest(request, hr);
  return hr;
}

HRESULT CProxyFilePlugin::StartGraph(int32_t rate) {
  VLX_BEGIN_METHOD(entry, L"CProxyFilePlugin::StartGraph");
  if (aacEncoder_) {
    CComPtr<IBrivantConfig> config;
    HRESULT hr = aacEncoder_.QueryInterface(IID_IBrivantConfig, &config);
    if (SUCCEEDED(hr)) {
      // The standard defaults to the 60 Hz one until the first frame; it is decided here once,
      // before the encoder is connected.
      std60Hz_ = !vlx::fw::Is25HzRateCode(rate);
      hr = config->ConfigStandard(std60Hz_ ? TRUE : FALSE);
    }
    if (SUCCEEDED(hr)) hr = ConnectFilters(aacEncoder_, muxer_);
    // Any result other than S_OK fails the start, and a non-failure code is turned into E_FAIL so
    // callers see a failure.
    if (hr != S_OK) {
      // The audio would be missing from the file: nothing is recorded.
      SetProxyDirty();
      state_ = kFailedToRun;
      entry.LogError(hr, VLX_HERE, L"Error connecting AAC Encoder output pin to renderer '%s'", Clip());
      return FAILED(hr) ? hr : E_FAIL;
    }
  }
  HRESULT hr;
  // Run is guarded against exceptions so that a throw from the graph becomes a logged E_FAIL with
  // the same dirty notice and failed state as an error result.
  try {
    hr = control_->Run();
  } catch (...) {
    entry.LogError(E_FAIL, VLX_HERE, L"Exception running graph");
    hr = E_FAIL;
  }
  if (hr != S_OK) {
    SetProxyDirty();
    entry.LogError(hr, VLX_HERE, L"Error running graph: media will not be recorded in file '%s'", Clip());
    state_ = kFailedToRun;
    return FAILED(hr) ? hr : E_FAIL;
  }
  // Set while the caller still holds lock_, so no request can see the graph as running before Run
  // has returned.
  state_ = kRunning;
  return S_OK;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

HRESULT CProxyFilePlugin::FlushBuffers(int type, int) {
  VLX_BEGIN_METHOD(entry, L"CProxyFilePlugin::FlushBuffers");
  HRESULT hr = S_OK;
  const wchar_t* failure = nullptr;
  switch (vlx::fw::ClassifyEsType(type)) {
    case EsClass::Video: {
      // A missing source returns E_POINTER without marking the proxy dirty or setting the flushed
      // bit.
      if (!videoSource_) return E_POINTER;
      CComPtr<ITindrel> tindrel;
      hr = videoSource_.QueryInterface(IID_ITindrel, &tindrel);
      if (FAILED(hr)) return hr;
      hr = tindrel->Flush();
      failure = L"Flush on Zq Com Video Source Filter failed. Hr = 0x%x";
      break;
    }
    case EsClass::Timecode: {
      if (!timecodeSource_) return E_POINTER;
      if (gate_) {
        // Sound and timecode first give pending pictures their time; Finish then completes the
        // requests still waiting for this class with kNotRecorded and returns how many there were,
        // which goes to the report.
        WaitForPictures();
        ReportMissingPictures(gate_->Finish(EsClass::Timecode, kNotRecorded));
      }
      CComPtr<ITimecodeSourceConfig> config;
      hr = timecodeSource_.QueryInterface(IID_ITimecodeSourceConfig, &config);
      if (FAILED(hr)) return hr;
      hr = config->Flush();
      failure = L"Flush on Zq Timecode Source filter failed. hr = 0x%x";
      break;
    }
    case EsClass::Audio: {
      if (!audioSource_) return E_POINTER;
      if (gate_) {
        WaitForPictures();
        ReportMissingPictures(gate_->Finish(EsClass::Audio, kNotRecorded));
      }
      CComPtr<IOspraneConfig> config;
      hr = audioSource_.QueryInterface(IID_IOspraneConfig, &config);
      if (FAILED(hr)) return hr;
      hr = config->Flush();
      failure = L"Flush on Zq Uncom Audio Source Filter failed. Hr = 0x%x";
      break;
    }
    default:
      // Other classes have nothing to flush and succeed without setting a bit.
      return S_OK;
  }
  if (FAILED(hr)) {
    SetProxyDirty();
    entry.LogError(hr, VLX_HERE, failure, hr);
    return hr;
  }
  // The bit is set only on success, so a failed flush keeps the destructor from waiting for a
  // completion that may never come.
  flushedClasses_.fetch_or(1u << static_cast<unsigned>(vlx::fw::ClassifyEsType(type)));
  return hr;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

HRESULT CProxyFilePlugin::CloseElementaryStream(int type, int index, int* remaining) {
  // The decision is taken inside the block and acted on only after it, once the method's entry
  // record has ended, so deletion never happens while that record is still in use.
  bool destroy = false;
  HRESULT result = S_OK;
  {
    VLX_BEGIN_METHOD(entry, L"CProxyFilePlugin::CloseElementaryStream");
    if (remaining == nullptr) {
      entry.LogError(E_POINTER, VLX_HERE, L"No count pointer closing stream type %d index %d of '%s'", type, index,
                     Clip());
      return E_POINTER;
    }
    IVlxFrameInjector* injector = InjectorFor(type);
    bool wasOpen = false;
    if (injector == nullptr) {
      entry.LogError(E_UNEXPECTED, VLX_HERE, kNoInjector, Clip());
    } else {
      std::lock_guard<std::mutex> guard(streamsLock_);
      // The key is removed under streamsLock_, so a given stream is closed and counted down only
      // once.
      wasOpen = openStreamKeys_.erase({static_cast<int>(vlx::fw::ClassifyEsType(type)), index}) != 0;
    }
    // For a stream that was not open, the count is only read, not changed, and reported as it
    // stands.
    long left = openStreams_.load();
    if (injector != nullptr && !wasOpen) {
      entry.LogError(E_INVALIDARG, VLX_HERE, L"Elementary stream type %d, index %d of '%s' is not open", type, index,
                     Clip());
    } else if (wasOpen) {
      if (Tracing()) {
        entry.Trace(L"Closing VLX file creator plugin's elementary stream type %d, index %d for file '%s'", type,
                    index, Clip());
      }
      const HRESULT hr = injector->CloseElementaryStream(type, index);
      if (FAILED(hr)) entry.LogError(hr, VLX_HERE, L"Closing stream type %d index %d failed", type, index);
      // The decrement's own result decides: only one closer sees 0.
      left = openStreams_.fetch_sub(1) - 1;
      if (Tracing()) {
        entry.Trace(L"Closed VLX file creator plugin's elementary stream type %d, index %d for file '%s'", type,
                    index, Clip());
      }
      destroy = left == 0;
      if (destroy && Tracing()) entry.Trace(L"Destroying VLX file creator plugin instance for file '%s'", Clip());
    }
    *remaining = static_cast<int>(left);
    VLX_END_METHOD(entry);
    result = entry.GetError();
  }
  if (destroy) DestroySelf();
  return result;
}

void CProxyFilePlugin::DestroySelf() {
  // Deleting on the event thread from inside a relay callback would destroy the object while the
  // callback is still running on it; the flag hands the deletion to that thread instead.
  if (eventThread_ != nullptr && GetCurrentThreadId() == eventThreadId_) {
    // A relay callback closed the last stream: the event thread deletes the
    // object once the callback has returned.
    deleteOnEventThread_ = true;
    return;
  }
  delete this;
}

void CProxyFilePlugin::SetProxyDirty() {
  VLX_BEGIN_METHOD(entry, L"CProxyFilePlugin::SetProxyDirty");
  // The exchange lets only the first caller through, so the framework's dirty callback runs at
  // most once even when several threads report at the same time.
  if (dirtyReported_.exchange(true)) return;
  if (context_.dirtyCallback != nullptr) {
    if (Tracing()) entry.Trace(L"%s: Notifying dirty proxy '%s'", encoderName_, Clip());
    context_.dirtyCallback(context_.dirtyContext);
  }
  VLX_END_METHOD(entry);
}

void CProxyFilePlugin::RelayNewSceneChange(uint32_t frame, const SmpteTimecode* timecode) {
  VLX_BEGIN_METHOD(entry, L"CProxyFilePlugin::RelayNewSceneChange");
  if (context_.sceneChangeCallback != nullptr) {
    if (Tracing()) entry.Trace(L"%s: Notifying scene change @ frame %u, proxy '%s'", encoderName_, frame, Clip());
    context_.sceneChangeCallback(context_.sceneChangeContext, frame, timecode);
  }
  VLX_END_METHOD(entry);
}

void CProxyFilePlugin::FreeProxyFileExtent(BSTR fileName) {
  VLX_BEGIN_METHOD(entry, L"CProxyFilePlugin::FreeProxyFileExtent");
  // Null or empty file names, and a missing callback, are silently skipped.
  if (fileName != nullptr && fileName[0] != 0 && context_.freeExtentCallback != nullptr) {
    if (Tracing()) entry.Trace(L"%s: Requesting freeing extent for proxy file '%s'", encoderName_, fileName);
    context_.freeExtentCallback(context_.freeExtentContext, fileName);
  }
  VLX_END_METHOD(entry);
}

CProxyFilePlugin::~CProxyFilePlugin() {
  // Nothing here throws: a plain record, no exception frame.
  CVlxEntry entry(L"CProxyFilePlugin::~CProxyFilePlugin");
  if (Tracing()) entry.Trace(L"Destruction commencing for VLX file-creator plugin instance '%s'", Clip());
  // Requests still waiting for their pictures come back to the framework, not recorded.
  if (gate_) gate_->Abandon(kNotRecorded);
  // Every stream was flushed: the file is complete once the writers have
  // taken the last bytes (the graph's EC_COMPLETE); stopping before that would
  // cut off the file's tail.
  const unsigned created = createdClasses_.load();
  // The wait runs only when the graph ran, at least one stream was created and every created class
  // was flushed, the completion event exists, and this is not the event thread, which handles the
  // graph's events.
  if (state_.load() == kRunning && created != 0 && (flushedClasses_.load() & created) == created &&
      completeEvent_ != nullptr && GetCurrentThreadId() != eventThreadId_) {
    // After 10 s the wait gives up with a log line, and teardown goes on.
    if (WaitForSingleObject(completeEvent_, kCompletionWaitMs) != WAIT_OBJECT_0) {
      entry.LogError(E_FAIL, VLX_HERE, L"'%s' was not completed within %d ms of its flush", Clip(),
                     static_cast<int>(kCompletionWaitMs));
    }
  }
  // Stop first, so that what the filters raise while they stop still reaches
  // the event handling below.
  if (control_) control_->Stop();
  // The event thread ends before the queue is drained, so no graph event is handled twice or
  // missed.
  EndEventThread();
  DrainGraphEvents();
  // The injectors are released before the graph and its control are let go.
  videoInjector_.Release();
  audioInjector_.Release();
  timecodeInjector_.Release();
  if (graph_) {
    if (Tracing()) entry.Trace(L"Destroying filter graph for VLX file-creator plugin instance '%s'", Clip());
    control_.Release();
    graph_.Release();
  }
  if (Tracing()) entry.Trace(L"Destruction complete for VLX file-creator plugin instance '%s'", Clip());
  // Each handle is closed only if it was created.
  if (stopEvent_ != nullptr) CloseHandle(stopEvent_);
  if (completeEvent_ != nullptr) CloseHandle(completeEvent_);
  if (comInitialized_) CoUninitialize();
  aacEncoder_.Release();
  timecodeSource_.Release();
  audioSource_.Release();
  videoSource_.Release();
  jpegWriter_.Release();
  storyboardWriter_.Release();
  storyboard_.Release();
  muxer_.Release();
  // A proxy file that ended early (its disk filled up) holds fewer frames
  // than the scenes seen: the storyboard keeps only the scenes it holds.
  TrimStoryboardToTheFile();
}

void CProxyFilePlugin::TrimStoryboardToTheFile() {
  VLX_BEGIN_METHOD(entry, L"CProxyFilePlugin::TrimStoryboardToTheFile");
  const std::optional<std::wstring> folder = kestiva::ClipFolderForThumbnails(proxyPath_);
  // Trimming happens only for a proxy reported dirty, with scene detection on and a thumbnail
  // folder found; otherwise the storyboard is left as written.
  if (!dirtyReported_.load() || !context_.sceneDetection || !folder) return;
  const std::string storyboard = vlx::text::ToUtf8(kestiva::StoryboardPathFor(*folder, clipName_));
  if (::access(storyboard.c_str(), F_OK) == 0) {  // none when the scene detection branch was dropped
    const std::optional<uint64_t> frames = kestiva::VideoFramesInProxyFile(vlx::text::ToUtf8(proxyPath_));
    // Empty when either the proxy's frame count or the storyboard edit fails, and both cases lead
    // to the same error log.
    const std::optional<size_t> dropped = frames ? kestiva::KeepScenesBefore(storyboard, *frames) : std::nullopt;
    if (!dropped) {
      entry.LogError(E_FAIL, VLX_HERE, L"'%s' ended early: its storyboard could not be matched to it", Clip());
    } else if (*dropped != 0) {
      entry.LogMsg(L"'%s' ends at frame %I64u: %u later scenes left out of its storyboard", Clip(), *frames,
                   static_cast<unsigned>(*dropped));
    }
  }
  VLX_END_METHOD(entry);
}
