// QuickTime forms of the track descriptions: sample descriptions with the
// picture-format atoms, sample tables from chunk lists, from the constant
// frame size or from the ".idx" media index, and the media copy of a
// self-contained movie.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mux/PictureAtoms.h"
#include "mux/QtAtoms.h"
#include "mux/TrackDescription.h"
#include "win/format.h"

namespace vlx::mp4 {

namespace {
constexpr uint32_t kVendorApple = 0x6170706C;  // "appl"

// Long-GOP composition offsets, dependency bytes and sync samples of one
// picture; false for a picture type that is not I, P or B.
struct LongGopTables {
  std::unique_ptr<Ctts> ctts = std::make_unique<Ctts>();
  std::unique_ptr<CslgInterlaced> cslg = std::make_unique<CslgInterlaced>();
  SyncSamples sync;
  std::unique_ptr<Sdtp> sdtp = std::make_unique<Sdtp>();

  bool Add(uint64_t index, int type, uint32_t maxBRun, bool iSync) {
    switch (type) {
      case 1:
        sdtp->AddSample(0x60);
        ctts->AddAnchor();
        ctts->ResetBRun();
        sync.AddIPicture(index, iSync);
        return true;
      case 2:
        sdtp->AddSample(0x40);
        ctts->AddAnchor();
        ctts->ResetBRun();
        return true;
      case 3:
        sdtp->AddSample(0x08);
        ctts->AddBFrame();
        if (maxBRun != 0 && ctts->CurrentBRun() >= maxBRun) ctts->ResetBRun();
        return true;
      default:
        DebugText(vlx::Format(511, L"Bad Mpeg pix type %i in index file", type));
        return false;
    }
  }

  void Finish(Stbl& stbl) {
    ctts->Flush();
    cslg->greatestDelta = static_cast<int32_t>(ctts->LongestBRun() * 100);
    cslg->endTime = 0;
    stbl.Add(std::move(ctts));
    stbl.Add(std::move(cslg));
    stbl.Add(std::move(sync.stss));
    stbl.Add(std::move(sync.stps));
    stbl.Add(std::move(sdtp));
  }
};
}  // namespace

// ---- media copy ----

TrackDescription::~TrackDescription() { CloseMediaCopy(); }

bool TrackDescription::Fail(std::string text) {
  m_mediaError = std::move(text);
  DebugText(vlx::Format(511, L"%s", m_mediaError));
  return false;
}

uint64_t TrackDescription::MediaFileSize() const {
  struct stat st {};
  if (m_name.empty() || ::stat(LocalMediaPath(m_name).c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

bool TrackDescription::CheckChunks() {
  if (stco == nullptr) return Fail("no chunk table");
  if (m_name.empty() || selfReference) return true;  // the media lies in the movie's own file
  const uint64_t size = MediaFileSize();
  for (size_t i = 0; i < stco->ChunkCount(); ++i) {
    const uint64_t offset = stco->GetChunkOffset(i);
    const uint64_t bytes = ChunkBytes(i);
    if (bytes == 0) return Fail("chunk " + std::to_string(i) + " of " + LocalMediaPath(m_name) + " is empty");
    if (offset > size || bytes > size - offset) {
      return Fail("chunk " + std::to_string(i) + " (" + std::to_string(bytes) + " bytes at " + std::to_string(offset) +
                  ") lies outside " + LocalMediaPath(m_name) + " (" + std::to_string(size) + " bytes)");
    }
  }
  return true;
}

HRESULT TrackDescription::OpenMediaCopy(int outputFd) {
  CloseMediaCopy();
  m_outputFd = outputFd;
  m_lastCopiedChunk = -1;
  m_copied.assign(stco != nullptr ? stco->ChunkCount() : 0, false);
  if (m_name.empty()) return S_OK;
  const std::string path = LocalMediaPath(m_name);
  m_mediaFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (m_mediaFd < 0) {
    Fail("cannot open the media file " + path + ": " + std::strerror(errno));
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  return S_OK;
}

void TrackDescription::CloseMediaCopy() {
  if (m_mediaFd >= 0) ::close(m_mediaFd);
  m_mediaFd = -1;
  m_outputFd = -1;
  m_copyBuffer.clear();
  m_copyBuffer.shrink_to_fit();
}

HRESULT TrackDescription::CopyChunk(size_t chunk, uint64_t& position) {
  if (chunk < m_copied.size() && m_copied[chunk]) return S_OK;
  if (m_mediaFd < 0 || m_outputFd < 0) {
    Fail("the media copy is not open");
    return E_UNEXPECTED;
  }
  const uint64_t offset = stco->GetChunkOffset(chunk);
  const uint64_t size = ChunkBytes(chunk);
  if (size == 0) {
    Fail("chunk " + std::to_string(chunk) + " is empty");
    return E_FAIL;
  }
  m_copyBuffer.resize(size);
  if (!ReadFileAt(m_mediaFd, m_copyBuffer.data(), size, offset)) {
    Fail("chunk " + std::to_string(chunk) + " lies outside " + LocalMediaPath(m_name));
    return E_FAIL;
  }
  if (!WriteFileAt(m_outputFd, m_copyBuffer.data(), size, position)) {
    Fail(std::string("cannot write the movie: ") + std::strerror(errno));
    return E_FAIL;
  }
  stco->SetChunkOffset(chunk, position);
  position += size;
  if (chunk >= m_copied.size()) m_copied.resize(chunk + 1, false);
  m_copied[chunk] = true;
  m_lastCopiedChunk = static_cast<int64_t>(chunk);
  return S_OK;
}

HRESULT TrackDescription::CopyMediaChunk(uint64_t sample, uint64_t& position) {
  if (stsc == nullptr || stco == nullptr) return E_UNEXPECTED;
  const int64_t chunk = stsc->GetChunkForSample(CopySampleIndex(sample));
  if (chunk < 0 || static_cast<uint64_t>(chunk) >= stco->ChunkCount()) return S_FALSE;  // past the media
  if (chunk == m_lastCopiedChunk) return S_OK;
  return CopyChunk(static_cast<size_t>(chunk), position);
}

HRESULT TrackDescription::CopyRemainingChunks(uint64_t& position) {
  if (stco == nullptr) return S_OK;
  for (size_t i = 0; i < stco->ChunkCount(); ++i) {
    const HRESULT hr = CopyChunk(i, position);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

uint64_t TrackDescription::ChunkBytes(size_t chunk) const {
  const uint64_t noted = stco->GetChunkSize(chunk);
  if (noted != 0 || stsc == nullptr || stsz == nullptr) return noted;
  uint64_t first = 0, count = 0;
  if (!stsc->GetChunkSamples(chunk, &first, &count)) return 0;
  return stsz->BytesOf(first, count);
}

uint64_t AudioTrackDescription::ChunkBytes(size_t chunk) const {
  const uint64_t noted = stco->GetChunkSize(chunk);
  if (noted != 0 || !constantSize || compressorType == "mp4a" || stsc == nullptr) return TrackDescription::ChunkBytes(chunk);
  // PCM: the table counts sample frames of all channels.
  uint64_t first = 0, count = 0;
  if (!stsc->GetChunkSamples(chunk, &first, &count)) return 0;
  return count * channels * (bitsPerSample / 8);
}

uint64_t AudioTrackDescription::CopySampleIndex(uint64_t sample) const {
  if (timeScale == 0) return sample;
  return sample * mediaTimeScale * sampleDuration / timeScale;
}

// ---- video ----

std::unique_ptr<BaseAtom> VideoTrackDescription::CreateExtensionAtom() {
  return CreateApertureAtoms({compressorType, GetAspect(), standard, width, height});
}

std::unique_ptr<Stsd> VideoTrackDescription::BuildStsd() {
  if (compressorType == "mp4v") return BuildMp4Stsd();
  // The MP4 entry with QuickTime's version, vendor and quality.
  std::unique_ptr<Stsd> entry = BuildMp4Stsd();
  auto* stsd = static_cast<VideoStsd*>(entry.get());
  stsd->SetVendor(kVendorApple);
  stsd->SetVersion(1);
  stsd->SetRevision(1);
  stsd->SetSpatialQuality(512);
  if (AddPictureAtoms({compressorType, GetAspect(), standard, width, height}, *stsd) &&
      (compressorType.rfind("hdv", 0) == 0 || compressorType.rfind("xd", 0) == 0)) {
    stsd->SetTemporalQuality(512);
  }
  return entry;
}

std::unique_ptr<Stbl> VideoTrackDescription::BuildSampleTable() {
  m_mediaError.clear();
  if (compressorType == "mp4v") return BuildMp4SampleTable();
  std::unique_ptr<Stbl> stbl;
  if (!samplesPerChunk.empty() && !chunkOffsets.empty()) {
    stbl = BuildListTable();
  } else if (constantSize) {
    stbl = BuildConstantSizeTable();
  } else {
    stbl = BuildIndexTable();
  }
  if (stbl && !CheckChunks()) stbl.reset();
  if (!stbl) stsc = nullptr, stsz = nullptr, stco = nullptr;
  return stbl;
}

std::unique_ptr<Stbl> VideoTrackDescription::BuildConstantSizeTable() {
  std::vector<uint32_t> keptChunks;
  keptChunks.swap(samplesPerChunk);  // empty here: the table makes its own chunks
  Stts* stts = nullptr;
  auto stbl = StartTable(BuildStsd(), &stts);
  samplesPerChunk.swap(keptChunks);
  const uint64_t n = FrameCount();
  const uint64_t r = rateFactor >= 1 ? static_cast<uint64_t>(rateFactor) : 1;
  stts->defaultDelta = sampleDuration;
  if (n != 0) {
    stts->AddEntry(static_cast<uint32_t>(n), sampleDuration);
    if (r > n) {
      stsc->AddEntry(1, static_cast<uint32_t>(n), 1);
    } else {
      stsc->AddEntry(1, static_cast<uint32_t>(r), 1);
      const uint64_t rest = n - (n / r) * r;
      if (rest > 0) stsc->AddEntry(static_cast<uint32_t>(n / r + 1), static_cast<uint32_t>(rest), 1);
    }
  }
  stsz->SetSampleSize(bytesPerSample);
  stsz->SetSampleCount(static_cast<uint32_t>(n));
  for (uint64_t first = 0; first < n; first += r) {
    const uint64_t frames = std::min<uint64_t>(r, n - first);
    stco->AddChunkOffset(first * bytesPerSample, frames * bytesPerSample);
  }
  chunkCount = stco->ChunkCount();
  lastChunkSize = chunkCount != 0 ? stco->GetChunkSize(chunkCount - 1) : 0;
  dataRate = static_cast<uint32_t>(bytesPerSample * r);
  stbl->sampleCount = n;
  stbl->movieDuration = n * sampleDuration;
  return stbl;
}

std::unique_ptr<Stbl> VideoTrackDescription::BuildListTable() {
  auto stbl = std::make_unique<Stbl>();
  const bool longGop = m_type == "mpeg";
  LongGopTables gop;
  uint64_t total = 0;
  for (uint32_t n : samplesPerChunk) total += n;
  auto stszAtom = CreateStsz();
  if (longGop) {
    stszAtom->SetSampleSize(0);
    if (sampleSizes.size() < total) {
      Fail("the sample list holds " + std::to_string(sampleSizes.size()) + " sizes for " + std::to_string(total) + " samples");
      return nullptr;
    }
    for (uint64_t i = 0; i < total; ++i) {
      stszAtom->AddSample(sampleSizes[i]);
      if (!gop.Add(i, i < pictureTypes.size() ? pictureTypes[i] : 0, maxBRun, iPicturesAreSync)) return nullptr;
    }
    gop.Finish(*stbl);
  } else {
    stszAtom->SetSampleSize(bytesPerSample);
    stszAtom->SetSampleCount(static_cast<uint32_t>(total));
  }
  stbl->Add(BuildStsd());
  auto stts = CreateStts();
  stts->defaultDelta = sampleDuration;
  if (total != 0) stts->AddEntry(static_cast<uint32_t>(total), sampleDuration);
  stbl->Add(std::move(stts));
  stsc = stbl->Add(CreateStsc());
  stsz = stbl->Add(std::move(stszAtom));
  stco = stbl->Add(CreateStco());
  uint64_t sample = 0;
  for (size_t i = 0; i < samplesPerChunk.size() && i < chunkOffsets.size(); ++i) {
    stsc->AddEntry(static_cast<uint32_t>(i + 1), samplesPerChunk[i], 1);
    uint64_t bytes = 0;
    for (uint32_t k = 0; k < samplesPerChunk[i]; ++k, ++sample) bytes += longGop ? sampleSizes[sample] : bytesPerSample;
    stco->AddChunkOffset(chunkOffsets[i], bytes);
    dataRate = std::max<uint32_t>(dataRate, static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX)));
  }
  chunkCount = stco->ChunkCount();
  lastChunkSize = chunkCount != 0 ? stco->GetChunkSize(chunkCount - 1) : 0;
  stbl->sampleCount = total;
  stbl->movieDuration = total * sampleDuration;
  return stbl;
}

std::unique_ptr<Stbl> VideoTrackDescription::BuildIndexTable() {
  CMediaIndexReader reader;
  const std::string indexPath = LocalMediaPath(GetIndexPath());
  if (!reader.Open(indexPath)) {
    Fail(reader.GetError());
    return nullptr;
  }
  const uint64_t n = FrameCount();
  if (reader.RecordCount() < n) {
    Fail("the media index " + indexPath + " holds " + std::to_string(reader.RecordCount()) + " records for " +
         std::to_string(n) + " frames");
    return nullptr;
  }
  const bool intraOnly = gopLength > 0 && bFramesPerGop == 0 && pFramesPerGop == 0;
  const uint64_t r = rateFactor >= 1 ? static_cast<uint64_t>(rateFactor) : 1;
  const uint64_t mediaSize = MediaFileSize();
  auto stbl = std::make_unique<Stbl>();
  LongGopTables gop;
  auto stszAtom = CreateStsz();
  auto stscAtom = CreateStsc();
  auto stcoAtom = CreateStco();
  stszAtom->SetSampleSize(0);
  uint64_t chunkStart = 0, chunkBytes = 0, chunkFrames = 0, lastSamplesPerChunk = 0;
  auto closeChunk = [&]() {
    if (chunkFrames == 0) return;
    stcoAtom->AddChunkOffset(chunkStart, chunkBytes);
    if (chunkFrames != lastSamplesPerChunk) {
      stscAtom->AddEntry(static_cast<uint32_t>(stcoAtom->ChunkCount()), static_cast<uint32_t>(chunkFrames), 1);
      lastSamplesPerChunk = chunkFrames;
    }
    dataRate = std::max<uint32_t>(dataRate, static_cast<uint32_t>(std::min<uint64_t>(chunkBytes, UINT32_MAX)));
    chunkFrames = chunkBytes = 0;
  };
  for (uint64_t i = 0; i < n; ++i) {
    MediaIndexRecord rec;
    if (!reader.ReadRecord(rec)) {
      Fail(reader.GetError().empty() ? "the media index " + indexPath + " ends early" : reader.GetError());
      return nullptr;
    }
    if (rec.size == 0) {
      Fail("frame " + std::to_string(i) + " of " + indexPath + " is empty");
      return nullptr;
    }
    if (mediaSize != 0 && (rec.offset > mediaSize || rec.size > mediaSize - rec.offset)) {
      Fail("frame " + std::to_string(i) + " of " + indexPath + " lies outside the media file");
      return nullptr;
    }
    const bool newChunk = chunkFrames == 0 || (intraOnly ? chunkFrames >= r : rec.pictureType == 1) ||
                          rec.offset != chunkStart + chunkBytes;  // samples of a chunk are contiguous
    if (newChunk) {
      closeChunk();
      chunkStart = rec.offset;
    }
    chunkBytes += rec.size;
    ++chunkFrames;
    stszAtom->AddSample(rec.size);
    if (!intraOnly && !gop.Add(i, rec.pictureType, maxBRun, iPicturesAreSync)) return nullptr;
  }
  closeChunk();
  stbl->Add(BuildStsd());
  auto stts = CreateStts();
  stts->defaultDelta = sampleDuration;
  if (n != 0) stts->AddEntry(static_cast<uint32_t>(n), sampleDuration);
  stbl->Add(std::move(stts));
  if (!intraOnly) gop.Finish(*stbl);
  stsc = stbl->Add(std::move(stscAtom));
  stsz = stbl->Add(std::move(stszAtom));
  stco = stbl->Add(std::move(stcoAtom));
  chunkCount = stco->ChunkCount();
  lastChunkSize = chunkCount != 0 ? stco->GetChunkSize(chunkCount - 1) : 0;
  stbl->sampleCount = n;
  stbl->movieDuration = n * sampleDuration;
  return stbl;
}

// ---- sound ----

std::unique_ptr<Stsd> AudioTrackDescription::BuildStsd() {
  if (compressorType == "mp4a") return BuildMp4Stsd();
  auto stsd = std::make_unique<SoundStsd>();
  stsd->SetFormat(compressorType);
  stsd->SetStsdVersion(0);
  stsd->SetChannels(static_cast<uint16_t>(channels));
  stsd->SetVersion(1);
  stsd->SetSampleRate(mediaTimeScale);
  stsd->SetSampleSize(static_cast<uint16_t>(bitsPerSample));
  // 24- and 32-bit PCM carry their byte order in a wave atom.
  int littleEndian = -1;
  std::string format = compressorType;
  if (format == "42ni") littleEndian = 1, format = "in24";
  else if (format == "in24") littleEndian = 0;
  else if (format == "23ni") littleEndian = 1, format = "in32";
  else if (format == "in32") littleEndian = 0;
  if (littleEndian >= 0) {
    stsd->SetLittleEndian(littleEndian == 1);
    stsd->SetFormat(format);
    auto wave = std::make_unique<Wave>();
    wave->Add(std::make_unique<Frma>(format));
    wave->Add(std::make_unique<Enda>(littleEndian == 1));
    wave->Add(std::make_unique<TerminatorAtom>());
    stsd->Add(std::move(wave));
  }
  return stsd;
}

std::unique_ptr<Stbl> AudioTrackDescription::BuildSampleTable() {
  m_mediaError.clear();
  if (compressorType == "mp4a") return BuildMp4SampleTable();
  Stts* stts = nullptr;
  auto stbl = StartTable(BuildStsd(), &stts);
  // StartTable knows no chunk sizes: give each chunk its bytes.
  const uint64_t frameBytes = static_cast<uint64_t>(channels) * (bitsPerSample / 8);
  auto* chunks = stco;
  stbl->RemoveChild(chunks);
  stco = stbl->Add(CreateStco());
  uint64_t total = 0, sample = 0;
  for (size_t i = 0; i < samplesPerChunk.size() && i < chunkOffsets.size(); ++i) {
    uint64_t bytes = 0;
    if (constantSize) {
      bytes = samplesPerChunk[i] * frameBytes;
    } else {
      for (uint32_t k = 0; k < samplesPerChunk[i] && sample < sampleSizes.size(); ++k) bytes += sampleSizes[sample++];
    }
    stco->AddChunkOffset(chunkOffsets[i], bytes);
    total += samplesPerChunk[i];
  }
  stts->defaultDelta = samplesPerFrame;
  if (constantSize) {
    if (samplesPerFrame != 0 && total != 0) stts->AddEntry(static_cast<uint32_t>(total / samplesPerFrame), samplesPerFrame);
    stsz->SetSampleSize(bytesPerSample);
    stsz->SetSampleCount(static_cast<uint32_t>(total));
  } else {
    for (uint32_t s : sampleSizes) stsz->AddSample(s);
    if (!sampleSizes.empty()) stts->AddEntry(static_cast<uint32_t>(sampleSizes.size()), samplesPerFrame);
  }
  chunkCount = stco->ChunkCount();
  lastChunkSize = chunkCount != 0 ? stco->GetChunkSize(chunkCount - 1) : 0;
  stbl->sampleCount = FrameCount();
  stbl->movieDuration = GetMediaDuration();
  if (!CheckChunks()) {
    stsc = nullptr, stsz = nullptr, stco = nullptr;
    return nullptr;
  }
  return stbl;
}

// ---- timecode ----

std::unique_ptr<Stsd> BuildQtTimecodeStsd(uint32_t scale, int dropFrame) {
  auto stsd = std::make_unique<TimecodeStsd>();
  stsd->SetFormat("tmcd");
  uint32_t a = scale;
  const uint32_t frameDuration = a < 101 ? 1 : 100;
  uint32_t n = a < 101 ? a : (a + 50) / 100;
  if (n == 60 || n == 50) {
    a /= 2;
    n /= 2;
  }
  stsd->timeScale = a;
  stsd->frameDuration = frameDuration;
  stsd->numberOfFrames = static_cast<uint8_t>(n);
  stsd->flags = (dropFrame != 0 ? 1u : 0u) | 2u;  // 24-hour maximum
  return stsd;
}

std::unique_ptr<Stbl> TimecodeTrackDescription::BuildSampleTable() {
  if (m_mp4Form) return BuildMp4SampleTable();
  m_mediaError.clear();
  std::vector<uint32_t> kept;
  kept.swap(samplesPerChunk);
  std::vector<uint64_t> keptOffsets;
  keptOffsets.swap(chunkOffsets);
  Stts* stts = nullptr;
  auto stbl = StartTable(BuildStsd(), &stts);
  samplesPerChunk.swap(kept);
  chunkOffsets.swap(keptOffsets);
  const uint64_t frames = FrameCount();
  stts->AddEntry(1, static_cast<uint32_t>(frames * sampleDuration));
  stsc->AddEntry(1, 1, 1);
  stsz->SetSampleSize(4);
  stsz->SetSampleCount(1);
  for (uint64_t offset : chunkOffsets) stco->AddChunkOffset(offset, 4);
  chunkCount = stco->ChunkCount();
  lastChunkSize = chunkCount != 0 ? 4 : 0;
  stbl->sampleCount = frames;  // the media header counts the frames the one sample spans
  stbl->movieDuration = frames * sampleDuration;
  if (!CheckChunks()) {
    stsc = nullptr, stsz = nullptr, stco = nullptr;
    return nullptr;
  }
  return stbl;
}

}  // namespace vlx::mp4
