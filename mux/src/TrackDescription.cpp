// Track descriptions: everything the builders need of one track, filled from
// the track's media type.
#include "mux/TrackDescription.h"

#include <algorithm>

#include "mux/Compressors.h"
#include "win/format.h"

namespace vlx::mp4 {

namespace {
// Writes a descriptor length in the four-byte expandable form.
uint64_t WriteDescriptorLength(uint64_t position, uint32_t length, uint8_t* buffer) {
  for (int i = 0; i < 4; ++i) {
    const uint8_t group = static_cast<uint8_t>((length >> (7 * (3 - i))) & 0x7F);
    buffer[position + i] = static_cast<uint8_t>(i < 3 ? (group | 0x80) : group);
  }
  return 4;
}
}  // namespace

void EsdsAtom::SetDecoderSpecificInfo(const uint8_t* bytes, size_t length) {
  m_info.assign(bytes, bytes + (bytes != nullptr ? length : 0));
}

void EsdsAtom::SetObjectType(uint8_t objectType) {
  m_objectType = objectType;
  switch (objectType) {
    case 0x20:
    case 0x21:
      m_streamType |= 0x10;
      break;
    case 0x40:
      m_streamType |= 0x14;
      break;
    case 0xEE:
      m_streamType |= 0xBC;
      break;
    default:
      break;
  }
  const uint64_t d = m_info.empty() ? 0 : 5 + m_info.size();
  m_bodySize = 33 + d;
}

uint64_t EsdsAtom::WriteBody(uint64_t position, uint8_t* buffer) {
  const uint32_t d = m_info.empty() ? 0 : static_cast<uint32_t>(5 + m_info.size());
  uint64_t p = position;
  p += WriteVersionFlags(p, 0, 0, buffer);
  p += WriteUInt(p, 3, 1, buffer);  // ES_Descriptor
  p += WriteDescriptorLength(p, 24 + d, buffer);
  p += WriteUInt(p, 0, 2, buffer);  // ES_ID
  p += WriteUInt(p, 0, 1, buffer);  // flags, priority
  p += WriteUInt(p, 4, 1, buffer);  // DecoderConfigDescriptor
  p += WriteDescriptorLength(p, 13 + d, buffer);
  p += WriteUInt(p, m_objectType, 1, buffer);
  p += WriteUInt(p, m_streamType, 1, buffer);
  p += WriteUInt(p, m_bufferSize, 3, buffer);
  p += WriteUInt(p, m_maxBitrate, 4, buffer);
  p += WriteUInt(p, m_avgBitrate, 4, buffer);
  if (d != 0) {
    p += WriteUInt(p, 5, 1, buffer);  // DecoderSpecificInfo
    p += WriteDescriptorLength(p, static_cast<uint32_t>(m_info.size()), buffer);
    p += WriteText(p, std::string_view(reinterpret_cast<const char*>(m_info.data()), m_info.size()), buffer);
  }
  p += WriteUInt(p, 6, 1, buffer);  // SLConfigDescriptor
  p += WriteUInt(p, 1, 1, buffer);
  p += WriteUInt(p, 2, 1, buffer);  // predefined: reserved for MP4 files
  return p - position;
}

TrackDescription::TrackDescription(std::wstring_view name, int kind) : m_name(name), m_kind(kind) {
  std::replace(m_name.begin(), m_name.end(), L'/', L'\\');
}

uint64_t TrackDescription::GetActualMediaDuration() const {
  if (stsz == nullptr) {
    DebugText(L"GetActualMediaDuration can't be called, check to make sure stsz atom has been created first");
    return 0;
  }
  return stsz->GetSampleCount();
}

uint64_t TrackDescription::GetMediaDuration() const { return FrameCount() * sampleDuration; }

void TrackDescription::SetBitRate(uint32_t bitsPerSecond, uint32_t size) {
  bitRate = bitsPerSecond;
  bufferSize = size;
}

void TrackDescription::SetDecoderSpecificInfo(const uint8_t* bytes, size_t length) {
  m_decoderSpecificInfo.assign(bytes, bytes + (bytes != nullptr ? length : 0));
}

void TrackDescription::GetDecoderSpecificInfo(const uint8_t** bytes, size_t* length) const {
  if (bytes != nullptr) *bytes = m_decoderSpecificInfo.empty() ? nullptr : m_decoderSpecificInfo.data();
  if (length != nullptr) *length = m_decoderSpecificInfo.size();
}

void TrackDescription::SetEndCount(uint64_t samples) { endCount = IsInterlaced() ? samples * 2 : samples; }

uint64_t TrackDescription::FrameCount() const {
  if (endCount == 0) return 0;
  uint64_t fields = IsInterlaced() ? endCount : endCount * 2;
  if (prerollEnabled) {
    const uint64_t preroll = 2ull * prerollFrames;
    fields = fields > preroll ? fields - preroll : 0;
  }
  return fields / 2;
}

std::unique_ptr<Trun> TrackDescription::BuildTrun() {
  if (m_fragmentSizes.empty()) return nullptr;
  std::vector<uint32_t> sizes = std::move(m_fragmentSizes.front());
  m_fragmentSizes.pop_front();
  auto trun = std::make_unique<Trun>(true);
  for (uint32_t s : sizes) trun->AddSample(s, true);
  return trun;
}

std::unique_ptr<EsdsAtom> TrackDescription::MakeEsds(uint32_t size, uint32_t rate, uint8_t objectType) const {
  auto esds = std::make_unique<EsdsAtom>();
  esds->SetBufferSize(size);
  esds->SetMaxBitrate(rate);
  esds->SetAvgBitrate(rate);
  esds->SetDecoderSpecificInfo(m_decoderSpecificInfo.data(), m_decoderSpecificInfo.size());
  esds->SetObjectType(objectType);
  return esds;
}

std::unique_ptr<Stbl> TrackDescription::StartTable(std::unique_ptr<Stsd> stsd, Stts** stts) {
  if (!stsd) return nullptr;
  auto stbl = std::make_unique<Stbl>();
  stbl->Add(std::move(stsd));
  *stts = stbl->Add(CreateStts());
  stsc = stbl->Add(CreateStsc());
  stsz = stbl->Add(CreateStsz());
  stco = stbl->Add(CreateStco());
  for (size_t i = 0; i < samplesPerChunk.size(); ++i) stsc->AddEntry(static_cast<uint32_t>(i + 1), samplesPerChunk[i], 1);
  for (uint64_t offset : chunkOffsets) stco->AddChunkOffset(offset, 0);
  return stbl;
}

// ---- video ----

VideoTrackDescription::VideoTrackDescription(std::wstring_view name) : TrackDescription(name, kTrackVideo) {
  rateFactor = 15.0f;
}

void VideoTrackDescription::SetupCodec() {
  if (!IsValid()) return;
  compressorName = L"Unknown";
  mediaTimeScale = timeScale;
  CompressorChoice choice{compressorType, compressorName, width, height, bytesPerSample};
  if (m_type == "mp4v") {
    compressorType = "mp4v";
    compressorName = L"Zq MPEG4-part2 Video";
  } else if (ChooseBroadcastCompressor({m_type, standard, essenceBitRate, chroma, codedWidth, bFramesPerGop,
                                        pFramesPerGop, mpegFamily, constantSize, imxFrameSize, timeScale},
                                       choice)) {
    compressorType = choice.compressorType;
    compressorName = choice.compressorName;
    width = choice.width;
    height = choice.height;
    bytesPerSample = choice.bytesPerSample;
    if (choice.setRateFactorOne) rateFactor = 1.0f;
    if (choice.iPicturesAreSync) iPicturesAreSync = true;
  } else {
    DebugText(vlx::Format(511, L"Unknown Video type %S", m_type.c_str()));
  }
  dataRate = static_cast<uint32_t>(static_cast<int>(rateFactor)) * bytesPerSample;
}

std::unique_ptr<Stsd> VideoTrackDescription::BuildMp4Stsd() {
  auto stsd = std::make_unique<VideoStsd>();
  stsd->SetFormat(compressorType);
  stsd->SetVersion(0);
  stsd->SetRevision(0);
  stsd->SetTemporalQuality(0);
  stsd->SetSpatialQuality(0);
  stsd->SetWidth(static_cast<uint16_t>(width));
  stsd->SetHeight(static_cast<uint16_t>(height));
  stsd->SetHorizontalResolution(72);
  stsd->SetVerticalResolution(72);
  stsd->SetDataSize(0);
  stsd->SetFrameCount(1);
  stsd->SetCompressorName(compressorName);
  stsd->SetDepth(24);
  stsd->SetColorTableId(0xFFFF);
  if (compressorType == "mp4v") stsd->Add(MakeEsds(bufferSize, bitRate, 0x20));
  return stsd;
}

std::unique_ptr<Stbl> VideoTrackDescription::BuildMp4SampleTable() {
  Stts* stts = nullptr;
  auto stbl = StartTable(BuildMp4Stsd(), &stts);
  stts->defaultDelta = sampleDuration;
  if (m_type != "mpeg" && m_type != "mp4v") {
    const uint64_t n = FrameCount();
    stts->AddEntry(static_cast<uint32_t>(n), sampleDuration);
    stsz->SetSampleSize(bytesPerSample);
    stsz->SetSampleCount(static_cast<uint32_t>(n));
    stbl->sampleCount = n;
    return stbl;
  }
  const bool intraOnly = gopLength > 0 && bFramesPerGop == 0 && pFramesPerGop == 0;
  std::unique_ptr<Ctts> ctts;
  std::unique_ptr<CslgInterlaced> cslg;
  std::unique_ptr<Sdtp> sdtp;
  SyncSamples sync;
  if (!intraOnly) {
    ctts = std::make_unique<Ctts>();
    cslg = std::make_unique<CslgInterlaced>();
    cslg->endTime = 0;
    sdtp = std::make_unique<Sdtp>();
  }
  stsz->SetSampleSize(0);
  for (size_t i = 0; i < sampleSizes.size(); ++i) {
    stsz->AddSample(sampleSizes[i]);
    if (intraOnly) continue;
    const int type = i < pictureTypes.size() ? pictureTypes[i] : 0;
    switch (type) {
      case 1:
        sdtp->AddSample(0x60);
        ctts->AddAnchor();
        ctts->ResetBRun();
        sync.AddIPicture(i, iPicturesAreSync);
        break;
      case 2:
        sdtp->AddSample(0x40);
        ctts->AddAnchor();
        ctts->ResetBRun();
        break;
      case 3:
        sdtp->AddSample(0x08);
        ctts->AddBFrame();
        if (ctts->CurrentBRun() >= maxBRun) ctts->ResetBRun();
        break;
      default:
        DebugText(vlx::Format(511, L"Bad Mpeg pix type %i in index file", type));
        stsz = nullptr;
        stsc = nullptr;
        stco = nullptr;
        return nullptr;
    }
  }
  if (!intraOnly) {
    ctts->Flush();
    cslg->greatestDelta = static_cast<int32_t>(ctts->LongestBRun() * 100);
    // Without a sync-sample table every sample is a sync sample to a reader,
    // and seeks land on P and B pictures: the listed I pictures are named.
    const bool listed = !sampleSizes.empty();
    if (m_type == "mpeg") {
      // Ahead of the others: rebuild the child order.
      auto table = std::make_unique<Stbl>();
      table->Add(std::move(ctts));
      table->Add(std::move(cslg));
      if (listed) {
        table->Add(std::move(sync.stss));
        table->Add(std::move(sync.stps));
      }
      table->Add(std::move(sdtp));
      while (stbl->ChildCount() > 0) table->AddChild(stbl->RemoveChild(stbl->Child(0)));
      stbl = std::move(table);
    } else if (listed) {
      stbl->Add(std::move(sync.stss));
      stbl->Add(std::move(sync.stps));
    }
  }
  // Listed samples get their times too (a table without them plays nothing);
  // the proxy's tables stay empty.
  if (!sampleSizes.empty()) {
    for (size_t i = 0; i < stbl->ChildCount(); ++i) {
      if (auto* times = dynamic_cast<Stts*>(stbl->Child(i))) times->AddEntry(static_cast<uint32_t>(sampleSizes.size()), sampleDuration);
    }
  }
  stbl->sampleCount = sampleSizes.size();
  return stbl;
}

std::unique_ptr<Trun> VideoTrackDescription::BuildTrun() {
  auto trun = TrackDescription::BuildTrun();
  if (trun) trun->SetFirstSampleFlags(0);
  return trun;
}

// ---- sound ----

AudioTrackDescription::AudioTrackDescription(std::wstring_view name) : TrackDescription(name, kTrackSound) {
  compressorType = "sowt";
  mediaTimeScale = 48000;
  constantSize = true;
  bytesPerSample = 1;
}

uint64_t AudioTrackDescription::GetActualMediaDuration() const {
  if (stsz == nullptr || mediaTimeScale == 0 || sampleDuration == 0) return 0;
  const uint64_t scaled = (static_cast<uint64_t>(stsz->GetSampleCount()) * timeScale + mediaTimeScale - 1) / mediaTimeScale;
  return scaled / sampleDuration;
}

uint64_t AudioTrackDescription::GetMediaDuration() const {
  if (timeScale == 0) return 0;
  return FrameCount() * sampleDuration / timeScale * mediaTimeScale;
}

void AudioTrackDescription::SetupCodec() {
  if (!IsValid()) return;
  compressorName = L"MQN PCM Audio";
  if (m_type == "Pcm16") {
    compressorType = "sowt";
    bitsPerSample = 16;
  } else if (m_type == "Pcm24") {
    compressorType = "42ni";
    bitsPerSample = 24;
  } else if (m_type == "mp4a") {
    compressorType = "mp4a";
    bitsPerSample = 16;
  }
}

std::unique_ptr<Stsd> AudioTrackDescription::BuildMp4Stsd() {
  auto stsd = std::make_unique<SoundStsd>();
  stsd->SetFormat(compressorType);
  stsd->SetStsdVersion(0);
  stsd->SetChannels(static_cast<uint16_t>(channels));
  stsd->SetVersion(0);
  if (compressorType == "mp4a") {
    stsd->SetSampleSize(16);
    stsd->Add(MakeEsds(bufferSize, bitRate, 0x40));
  }
  stsd->SetSampleRate(mediaTimeScale);
  return stsd;
}

std::unique_ptr<Stbl> AudioTrackDescription::BuildMp4SampleTable() {
  Stts* stts = nullptr;
  auto stbl = StartTable(BuildMp4Stsd(), &stts);
  stts->defaultDelta = samplesPerFrame;
  uint64_t totalSamples = 0;
  for (uint32_t n : samplesPerChunk) totalSamples += n;
  if (constantSize && !samplesPerChunk.empty()) {
    if (samplesPerFrame != 0) stts->AddEntry(static_cast<uint32_t>(totalSamples / samplesPerFrame), samplesPerFrame);
    stsz->SetSampleSize(bytesPerSample);
    stsz->SetSampleCount(static_cast<uint32_t>(totalSamples));
  } else {
    for (uint32_t s : sampleSizes) stsz->AddSample(s);
    if (!sampleSizes.empty()) stts->AddEntry(static_cast<uint32_t>(sampleSizes.size()), samplesPerFrame);
  }
  stbl->sampleCount = FrameCount();
  stbl->movieDuration = GetMediaDuration();
  return stbl;
}

// ---- timecode ----

TimecodeTrackDescription::TimecodeTrackDescription(std::wstring_view name, bool mp4Form)
    : TrackDescription(name, kTrackTimecode), m_mp4Form(mp4Form) {
  bytesPerSample = mp4Form ? 8 : 4;
}

void TimecodeTrackDescription::SetupCodec() {
  if (!IsValid()) return;
  bytesPerSample = m_mp4Form ? 8 : 4;
  compressorType = m_mp4Form ? "tc12" : "tmcd";
  mediaTimeScale = timeScale;
}

std::unique_ptr<Stsd> BuildQtTimecodeStsd(uint32_t scale, int dropFrame);

std::unique_ptr<Stsd> TimecodeTrackDescription::BuildStsd() {
  if (!m_mp4Form) return BuildQtTimecodeStsd(timeScale, dropFrame);
  auto stsd = std::make_unique<Stsd>();
  stsd->SetFormat("tc12");
  stsd->SetStsdVersion(0);
  auto esds = std::make_unique<EsdsAtom>();
  esds->SetBufferSize(256);
  esds->SetMaxBitrate(256);
  esds->SetAvgBitrate(256);
  esds->SetObjectType(0xEE);
  stsd->Add(std::move(esds));
  return stsd;
}

std::unique_ptr<Stbl> TimecodeTrackDescription::BuildMp4SampleTable() {
  Stts* stts = nullptr;
  auto stbl = StartTable(BuildStsd(), &stts);
  stbl->sampleCount = FrameCount();
  stbl->movieDuration = GetMediaDuration();
  return stbl;
}

}  // namespace vlx::mp4
