// The movie description and the builders that turn it into atom trees, tracks
// in the order described.
#include "mux/Movie.h"

#include "mux/Alias.h"
#include "mux/QtAtoms.h"

#include <chrono>
#include <cstring>
#include <new>
#include <stdexcept>

namespace vlx::mp4 {

uint64_t SecondsSince1904Now() {
  // 1904-01-01 to 1970-01-01: 66 years with 17 leap days.
  constexpr uint64_t kEpochDelta = (66ull * 365 + 17) * 86400;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return kEpochDelta + static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

MovieDescription::MovieDescription(std::wstring_view name) : m_name(name) {
  creationTime = SecondsSince1904Now();
  modificationTime = creationTime;
}

void MovieDescription::Configure(TrackDescription* track) const {
  track->timeScale = timeScale;
  track->sampleDuration = sampleDuration;
  track->standard = standard;
  track->prerollEnabled = prerollEnabled;
  track->configureTracks = configureTracks;
  track->SetupCodec();
}

void MovieDescription::AddTrack(TrackDescription* track) {
  if (track == nullptr) return;
  m_tracks.push_back(track);
  if (configureTracks) Configure(track);
  track->creationTime = creationTime;
  track->modificationTime = modificationTime;
}

void MovieDescription::SetStandard(bool isNtsc, bool isProgressive, uint32_t scale) {
  standard = isNtsc ? (isProgressive ? kNtscProgressive : kNtscInterlaced) : (isProgressive ? kPalProgressive : kPalInterlaced);
  sampleDuration = 100;
  timeScale = scale;
}

void MovieDescription::ApplyToTracks() {
  for (TrackDescription* track : m_tracks) Configure(track);
}

uint64_t MovieDescription::GetFrameCount() const {
  for (TrackDescription* track : m_tracks) {
    if (track->GetKind() == kTrackVideo) return track->FrameCount();
  }
  return 0;
}

// ---- CQtMovie ----

std::unique_ptr<BaseAtom> CQtMovie::CreateFtyp() {
  return std::make_unique<Ftyp>("qt  ", 0x20050300, std::vector<std::string>{"qt  ", "", "", ""});
}

HRESULT CQtMovie::Build(MovieDescription* description) {
  if (description == nullptr) return E_INVALIDARG;
  m_error.clear();
  try {
    m_description = description;
    m_name = description->GetName();
    m_root = std::make_unique<MovieAtom>();
    m_root->AddChild(CreateFtyp());
    m_moov = m_root->Add(std::make_unique<Moov>());
    auto mvhd = std::make_unique<Mvhd>();
    mvhd->SetTimeScale(description->timeScale);
    mvhd->SetDuration(description->GetDuration());
    mvhd->SetCreationTime(description->creationTime);
    mvhd->SetModificationTime(description->modificationTime);
    m_mvhd = m_moov->Add(std::move(mvhd));
    if (description->includeIods) m_moov->Add(std::make_unique<IodsAtom>());
    m_nextTrackId = 0;
    for (TrackDescription* track : description->Tracks()) BuildTrack(track);
    if (HasUserData()) m_moov->AddChild(BuildUserData());
    if (!description->configureTracks) AddMediaLayout();
  } catch (const std::exception& e) {
    m_error = e.what();
    return E_FAIL;
  } catch (...) {
    return E_FAIL;
  }
  return S_OK;
}

namespace {
bool IsAvcIntra(const std::string& compressor) { return compressor.rfind("ai", 0) == 0; }
}  // namespace

void CQtMovie::BuildTrack(TrackDescription* track) {
  auto trak = std::make_unique<Trak>();
  const uint32_t id = ++m_nextTrackId;
  track->SetTrackId(id);
  const std::string& compressor = track->GetCompressorType();

  auto tkhd = std::make_unique<Tkhd>();
  tkhd->SetFlags(track->GetKind() == kTrackTimecode ? GetTimecodeTrackFlags() : 15);
  tkhd->SetTrackId(id);
  tkhd->SetCreationTime(track->creationTime);
  tkhd->SetModificationTime(track->modificationTime);
  Tkhd* tkhdp = trak->Add(std::move(tkhd));
  trak->AddChild(track->CreateExtensionAtom());
  Elst* elst = nullptr;
  if (!IsMpeg4() || track->leadingMediaTime != 0) {
    auto edts = std::make_unique<Edts>();
    elst = edts->Add(std::make_unique<Elst>());
    trak->Add(std::move(edts));
  }

  std::unique_ptr<Stbl> stbl = BuildTrackSampleTable(track);
  if (!stbl) {
    throw std::runtime_error("no sample table for track " + std::to_string(id) +
                             (track->GetMediaError().empty() ? std::string() : ": " + track->GetMediaError()));
  }

  auto mdia = std::make_unique<Mdia>();
  auto mdhd = std::make_unique<Mdhd>();
  mdhd->SetDuration((stbl->sampleCount - stbl->firstSample) * track->sampleDuration);
  mdhd->SetTimeScale(track->mediaTimeScale);
  mdhd->SetCreationTime(track->creationTime);
  mdhd->SetModificationTime(track->modificationTime);
  Mdhd* mdhdp = mdia->Add(std::move(mdhd));
  auto hdlr = std::make_unique<Hdlr>(1, IsMpeg4());
  hdlr->SetHandlerType(track->GetKind());
  if (!IsMpeg4() && (compressor == "dvh6" || IsAvcIntra(compressor))) {
    hdlr->SetComponentFlags(0x10000000);
    hdlr->SetComponentFlagsMask(compressor == "dvh6" ? 0x101A8 : 0x101C5);
  }
  mdia->Add(std::move(hdlr));

  auto minf = std::make_unique<Minf>();
  tkhdp->SetDuration(track->FrameCount() * track->sampleDuration);
  // An MP4 movie's edit starts at the track's lead; in the empty initial movie
  // of a fragmented file its duration is 0: the edit only sets the offset from
  // media time to movie time, for the fragments that follow.
  if (elst != nullptr) elst->AddEntry(tkhdp->GetDuration(), IsMpeg4() ? track->leadingMediaTime : stbl->mediaStart);
  switch (track->GetKind()) {
    case kTrackVideo: {
      const std::string& c = compressor;
      if (c == "dvh6" || c == "dvh5") {
        tkhdp->SetWidth(1920);
        tkhdp->SetHeight(1080);
      } else if (c == "dvhp" || c == "dvhq") {
        tkhdp->SetWidth(1280);
        tkhdp->SetHeight(720);
      } else {
        tkhdp->SetWidth(track->width);
        tkhdp->SetHeight(track->height);
      }
      minf->Add(std::make_unique<Vmhd>(IsMpeg4()));
      break;
    }
    case kTrackSound:
      if (track->timeScale != 0) {
        mdhdp->SetDuration(track->FrameCount() * track->sampleDuration * track->mediaTimeScale / track->timeScale);
      }
      tkhdp->SetVolume(1);
      minf->Add(std::make_unique<Smhd>());
      break;
    default:
      if (IsMpeg4()) {
        tkhdp->SetWidth(0);
        tkhdp->SetHeight(0);
        minf->Add(std::make_unique<Nmhd>());
      } else {
        tkhdp->SetWidth(track->width);
        tkhdp->SetHeight(20);
        auto gmhd = std::make_unique<Gmhd>();
        gmhd->Add(std::make_unique<Gmin>());
        auto tmcd = std::make_unique<Tmcd>();
        tmcd->Add(std::make_unique<Tmci>());
        gmhd->Add(std::move(tmcd));
        minf->Add(std::move(gmhd));
      }
      break;
  }
  auto dinf = std::make_unique<Dinf>();
  auto dref = std::make_unique<Dref>();
  if (IsMpeg4()) {
    dref->AddChild(std::make_unique<Url>());
  } else {
    auto dataHandler = std::make_unique<Hdlr>(2, false);
    dataHandler->SetHandlerType(kHandlerAlias);
    if (compressor == "dvh6" || IsAvcIntra(compressor)) {
      dataHandler->SetComponentFlags(0x10000001);
      dataHandler->SetComponentFlagsMask(compressor == "dvh6" ? 0x101C0 : 0x101DC);
    }
    minf->Add(std::move(dataHandler));
    const bool external = track->configureTracks && !track->selfReference;
    dref->AddChild(external ? MakeAlias(track->GetName(), m_name) : std::make_unique<Alis>());
  }
  dinf->Add(std::move(dref));
  minf->Add(std::move(dinf));
  minf->Add(std::move(stbl));
  mdia->Add(std::move(minf));
  trak->Add(std::move(mdia));
  m_moov->Add(std::move(trak));
  SetNextTrackId();
}

void CQtMovie::SetNextTrackId() {
  auto* mvhd = dynamic_cast<Mvhd*>(m_moov != nullptr ? m_moov->FindChild("mvhd") : nullptr);
  if (mvhd == nullptr) throw std::runtime_error("Corrupt QT movie, no mvhd atom found");
  mvhd->SetTrackId(m_nextTrackId);
}

HRESULT CQtMovie::WriteHeader(uint8_t* buffer, uint64_t length, uint64_t* size) {
  if (buffer == nullptr || size == nullptr || length < 48) return E_FAIL;
  try {
    MovieAtom header;
    header.AddChild(CreateFtyp());
    uint64_t headerSize = header.GetSize();
    if (HasMdatInHeader()) {
      // The media data starts at 48 whichever ftyp and mdat header form: a
      // short ftyp is padded with free, a large mdat header takes wide's place.
      if (headerSize + 8 <= 32) header.Add(std::make_unique<Free>(32 - headerSize - 8));
      if (m_mdatSize < kLargeBodyThreshold) header.Add(std::make_unique<Wide>());
      header.Add(std::make_unique<Mdat>(m_mdatSize));
      headerSize = 48;
    }
    if (headerSize > length) return E_FAIL;
    std::memset(buffer, 0, headerSize);
    header.Write(0, buffer);
    *size = headerSize;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CQtMovie::WriteMoov(uint8_t* buffer, uint64_t length, uint64_t* size) {
  if (m_moov == nullptr || buffer == nullptr || size == nullptr) return E_UNEXPECTED;
  const uint64_t moovSize = m_moov->GetSize();
  if (moovSize > length) return E_FAIL;
  m_moov->Write(0, buffer);
  *size = moovSize;
  return S_OK;
}

void CQtMovie::GetDurationPatch(uint8_t out[8]) const { BaseAtom::WriteUInt(0, GetMovieDuration(), 8, out); }

// ---- CFragMpeg4Movie ----

HRESULT CFragMpeg4Movie::BuildFragmented(MovieDescription* description, const wchar_t* metadataText) {
  const HRESULT hr = Build(description);
  if (FAILED(hr)) return hr;
  try {
    Mvex* mvex = m_moov->Add(std::make_unique<Mvex>());
    m_mehd = mvex->Add(std::make_unique<Mehd>());
    m_mfra = std::make_unique<Mfra>();
    for (TrackDescription* track : description->Tracks()) {
      auto trex = std::make_unique<Trex>();
      trex->SetTrackId(track->GetTrackId());
      trex->SetDefaultDuration(track->GetDefaultSampleDuration());
      if (track->GetKind() == kTrackVideo) trex->SetDefaultFlags(kSampleIsNonSync);
      if (track->GetKind() == kTrackTimecode) trex->SetDefaultSize(kTimecodeSampleSize);
      mvex->Add(std::move(trex));
      m_mfra->Add(std::make_unique<Tfra>(track->GetTrackId()));
    }
    if (metadataText != nullptr) {
      Meta* meta = m_moov->Add(std::make_unique<Meta>());
      auto hdlr = std::make_unique<Hdlr>(3, true);
      hdlr->SetHandlerType(kHandlerMetadata);
      meta->Add(std::move(hdlr));
      auto xml = std::make_unique<Xml>();
      xml->SetText(metadataText);
      meta->Add(std::move(xml));
    }
  } catch (...) {
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CFragMpeg4Movie::BeginFragment(uint32_t sequence) {
  try {
    m_fragment.reset();
    m_moof = nullptr;
    m_mdat = nullptr;
    m_trafCount = 0;
    m_trafData.clear();
    m_fragment = std::make_unique<MovieAtom>();
    m_moof = m_fragment->Add(std::make_unique<Moof>());
    m_moof->Add(std::make_unique<Mfhd>(sequence));
    if (m_mfra) m_mfra->ResetFind();
  } catch (...) {
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CFragMpeg4Movie::AddTrackFragment(TrackDescription* track, const uint32_t* sizes, uint32_t count,
                                          uint64_t moofPosition, Trun** trun, Tfhd** tfhd, const uint8_t* syncFlags) {
  if (trun != nullptr) *trun = nullptr;
  if (tfhd != nullptr) *tfhd = nullptr;
  if (track == nullptr || m_moof == nullptr || !m_mfra) return E_UNEXPECTED;
  if (count != 0 && sizes == nullptr && track->GetKind() != kTrackTimecode) return E_INVALIDARG;
  try {
    const int64_t first = track->GetFragmentFirstSample();
    const uint64_t decodeTime = first >= 0 ? static_cast<uint64_t>(first) * track->GetDefaultSampleDuration() : 0;
    if (count != 0) {
      Traf* traf = m_moof->Add(std::make_unique<Traf>());
      ++m_trafCount;
      Tfhd* header = traf->Add(std::make_unique<Tfhd>(track->GetTrackId()));
      traf->Add(std::make_unique<Tfdt>(decodeTime));
      const bool withSizes = track->GetKind() != kTrackTimecode;
      auto run = std::make_unique<Trun>(withSizes);
      for (uint32_t i = 0; i < count; ++i) run->AddSample(withSizes ? sizes[i] : 0, withSizes);
      if (track->GetKind() == kTrackVideo) {
        // The usual fragment opens with its only sync sample; any other
        // pattern of I pictures is written sample by sample.
        bool usual = true;
        for (uint32_t i = 0; syncFlags != nullptr && i < count; ++i) {
          if ((syncFlags[i] != 0) != (i == 0)) usual = false;
        }
        if (usual) {
          run->SetFirstSampleFlags(0);
        } else {
          std::vector<uint32_t> flags(count);
          for (uint32_t i = 0; i < count; ++i) flags[i] = syncFlags[i] != 0 ? 0 : kSampleIsNonSync;
          run->SetSampleFlags(std::move(flags));
        }
      }
      Trun* runp = traf->Add(std::move(run));
      uint64_t bytes = withSizes ? 0 : uint64_t{count} * kTimecodeSampleSize;
      for (uint32_t i = 0; withSizes && i < count; ++i) bytes += sizes[i];
      m_trafData.push_back({header, runp, bytes});
      if (trun != nullptr) *trun = runp;
      if (tfhd != nullptr) *tfhd = header;
    }
    auto* tfra = static_cast<Tfra*>(m_mfra->FindNextChild("tfra"));
    if (tfra != nullptr && first != -1 && count != 0) tfra->AddEntry(decodeTime, moofPosition, m_trafCount);
  } catch (...) {
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CFragMpeg4Movie::BuildFragment(uint32_t sequence, uint64_t mediaSize, uint64_t moofPosition) {
  if (m_description == nullptr) return E_UNEXPECTED;
  HRESULT hr = BeginFragment(sequence);
  Trun* firstTrun = nullptr;
  Tfhd* firstTfhd = nullptr;
  try {
    for (TrackDescription* track : m_description->Tracks()) {
      if (FAILED(hr)) break;
      std::unique_ptr<Trun> run = track->BuildTrun();
      if (!run) continue;
      std::vector<uint32_t> sizes;
      for (uint32_t i = 0; i < run->GetSampleCount(); ++i) sizes.push_back(run->GetSampleSize(i));
      Trun* trun = nullptr;
      Tfhd* tfhd = nullptr;
      hr = AddTrackFragment(track, sizes.data(), static_cast<uint32_t>(sizes.size()), moofPosition, &trun, &tfhd);
      if (firstTfhd == nullptr) {
        firstTfhd = tfhd;
        firstTrun = trun;
      }
    }
  } catch (...) {
    return E_FAIL;
  }
  return SUCCEEDED(hr) ? FinishFragment(moofPosition, mediaSize, firstTrun, firstTfhd) : hr;
}

HRESULT CFragMpeg4Movie::FinishFragment(uint64_t moofPosition, uint64_t mediaSize, Trun* firstTrun, Tfhd* firstTfhd) {
  if (m_fragment == nullptr || m_moof == nullptr) return E_UNEXPECTED;
  try {
    // The caller names the first track fragment with samples: it must be ours.
    if (firstTfhd != nullptr && (m_trafData.empty() || m_trafData.front().tfhd != firstTfhd ||
                                 (firstTrun != nullptr && m_trafData.front().trun != firstTrun))) {
      return E_INVALIDARG;
    }
    auto mdat = std::make_unique<Mdat>(mediaSize);
    for (const TrafData& t : m_trafData) {
      t.tfhd->SetBaseDataOffset(moofPosition);
      t.trun->SetDataOffset(0);
    }
    // The moof size is final now: each run's data follows the previous one's.
    uint64_t offset = m_moof->GetSize() + mdat->GetHeaderSize();
    for (const TrafData& t : m_trafData) {
      t.trun->SetDataOffset(static_cast<int32_t>(offset));
      offset += t.bytes;
    }
    m_mdat = m_fragment->Add(std::move(mdat));
  } catch (...) {
    return E_FAIL;
  }
  return S_OK;
}

uint64_t CFragMpeg4Movie::GetFragmentHeaderSize() {
  if (m_moof == nullptr) return 0;
  return m_moof->GetSize() + (m_mdat != nullptr ? m_mdat->GetHeaderSize() : 8);
}

HRESULT CFragMpeg4Movie::SetSequenceNumber(uint32_t sequence) {
  if (m_moof == nullptr) return E_INVALIDARG;
  auto* mfhd = static_cast<Mfhd*>(m_moof->FindChild("mfhd"));
  if (mfhd == nullptr) return E_UNEXPECTED;
  mfhd->SetSequenceNumber(sequence);
  return S_OK;
}

HRESULT CFragMpeg4Movie::WriteFragmentHeader(uint8_t* buffer, uint64_t length, uint64_t* size) {
  if (m_fragment == nullptr || buffer == nullptr || size == nullptr) return E_UNEXPECTED;
  const uint64_t header = GetFragmentHeaderSize();
  if (length < header) return E_FAIL;
  m_fragment->Write(0, buffer);  // the mdat writes its header only
  *size = header;
  return S_OK;
}

uint64_t CFragMpeg4Movie::GetMfraSize() {
  if (!m_mfra) return 0;
  auto* mfro = static_cast<Mfro*>(m_mfra->FindChild("mfro"));
  if (mfro == nullptr) mfro = m_mfra->Add(std::make_unique<Mfro>());
  const uint64_t size = m_mfra->GetSize();
  mfro->SetMfraSize(static_cast<uint32_t>(size));
  return size;
}

HRESULT CFragMpeg4Movie::WriteMfra(uint8_t* buffer, uint64_t* size) {
  if (!m_mfra || buffer == nullptr || size == nullptr) return E_UNEXPECTED;
  const uint64_t total = GetMfraSize();
  m_mfra->Write(0, buffer);
  *size = total;
  return S_OK;
}

}  // namespace vlx::mp4
