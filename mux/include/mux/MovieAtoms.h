// The atoms of a movie header: ftyp, mvhd, tkhd, mdhd, hdlr, the media
// headers, dref/url, the fragment extension (mvex: mehd, trex) and the
// metadata (meta: hdlr, xml).
#pragma once

#include <string>
#include <vector>

#include "mux/Atom.h"

namespace vlx::mp4 {

class Ftyp : public BaseAtom {
 public:
  // Major brand, minor version and compatible brands, as the movie gives them.
  Ftyp(std::string major, uint32_t minor, std::vector<std::string> compatible);
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;

 private:
  std::string m_major;
  uint32_t m_minor;
  std::vector<std::string> m_compatible;
};

// "mp42", 0, "mp42": 20 bytes.
class Mpeg4Ftyp : public Ftyp {
 public:
  Mpeg4Ftyp() : Ftyp("mp42", 0, {"mp42"}) {}
};

// Common base of the header atoms that carry times. Durations and times are
// 64-bit: an atom whose values do not fit 32 bits is written in version 1.
class HdAtom : public BaseAtom {
 public:
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;

  void SetFlags(uint32_t flags) { m_flags = flags; }
  uint32_t GetFlags() const { return m_flags; }
  void SetTimeScale(uint32_t scale) { m_timeScale = scale; }
  uint32_t GetTimeScale() const { return m_timeScale; }
  void SetDuration(uint64_t duration);
  uint64_t GetDuration() const { return m_duration; }
  void SetCreationTime(uint64_t t);
  void SetModificationTime(uint64_t t);
  void SetTrackId(uint32_t id) { m_trackId = id; }
  uint32_t GetTrackId() const { return m_trackId; }
  uint8_t GetVersion() const;
  // Position of the duration field in the buffer of the last Write (0 before).
  uint64_t GetDurationOffset() const { return m_durationOffset; }

 protected:
  HdAtom(std::string_view type, uint64_t bodyV0, uint64_t bodyV1);
  // Writes the fields after the times and the duration.
  virtual uint64_t WriteTail(uint64_t position, uint8_t* buffer) = 0;
  // Writes the fields between the modification time and the duration.
  virtual uint64_t WriteBeforeDuration(uint64_t position, uint8_t* buffer) = 0;
  void UpdateBodySize();

  uint32_t m_flags = 0;
  uint32_t m_timeScale = 0;
  uint64_t m_duration = 0;
  uint64_t m_creationTime = 0;
  uint64_t m_modificationTime = 0;
  uint32_t m_trackId = 0;
  uint64_t m_durationOffset = 0;

 private:
  uint64_t m_bodyV0;
  uint64_t m_bodyV1;
};

// Transformation matrix of mvhd and tkhd (identity).
uint64_t WriteUnityMatrix(uint64_t position, uint8_t* buffer);

class Mvhd : public HdAtom {
 public:
  Mvhd() : HdAtom("mvhd", 100, 112) {}

 protected:
  uint64_t WriteBeforeDuration(uint64_t position, uint8_t* buffer) override;
  uint64_t WriteTail(uint64_t position, uint8_t* buffer) override;
};

class Tkhd : public HdAtom {
 public:
  Tkhd() : HdAtom("tkhd", 84, 96) {}
  void SetVolume(uint16_t volume) { m_volume = volume; }
  void SetWidth(uint32_t w) { m_width = w; }
  void SetHeight(uint32_t h) { m_height = h; }

 protected:
  uint64_t WriteBeforeDuration(uint64_t position, uint8_t* buffer) override;
  uint64_t WriteTail(uint64_t position, uint8_t* buffer) override;

 private:
  uint16_t m_volume = 0;
  uint32_t m_width = 0;
  uint32_t m_height = 0;
};

// ISO 639-2/T code "und" (undetermined) packed as three 5-bit letters.
constexpr uint16_t kLanguageUndetermined = 0x55C4;

class Mdhd : public HdAtom {
 public:
  Mdhd() : HdAtom("mdhd", 24, 36) {}
  void SetLanguage(uint16_t packed) { m_language = packed; }

 protected:
  uint64_t WriteBeforeDuration(uint64_t position, uint8_t* buffer) override;
  uint64_t WriteTail(uint64_t position, uint8_t* buffer) override;

 private:
  uint16_t m_language = kLanguageUndetermined;
};

// Handler kinds of SetHandlerType.
enum HandlerKind : int { kHandlerAlias = 0, kHandlerVideo = 1, kHandlerSound = 2, kHandlerTimecode = 3, kHandlerMetadata = 4 };

class Hdlr : public BaseAtom {
 public:
  // role: 1 media handler, 2 data handler, 3 metadata handler.
  Hdlr(int role, bool isMp4);
  // Fills subtype, name, flags and mask for the kind; called once.
  void SetHandlerType(int kind);
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;
  const std::string& GetSubtype() const { return m_subtype; }
  const std::string& GetName() const { return m_name; }
  void SetComponentFlagsMask(uint32_t mask) { m_flagsMask = mask; }
  void SetComponentFlags(uint32_t flags) { m_componentFlags = flags; }

 private:
  int m_role;
  bool m_isMp4;
  std::string m_componentType;
  std::string m_subtype;
  std::string m_manufacturer;
  uint32_t m_componentFlags = 0;
  uint32_t m_flagsMask = 0xFFFFFFFF;
  std::string m_name;  // UTF-8
};

class Vmhd : public BaseAtom {
 public:
  explicit Vmhd(bool isMp4);
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;

 private:
  uint16_t m_mode;
  uint16_t m_opcolor;
};

class Smhd : public BaseAtom {
 public:
  Smhd() : BaseAtom("smhd") { m_bodySize = 8; }
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;
};

// Null media header (the timecode track of an MP4 movie); a container that
// writes its own full-atom body.
class Nmhd : public ContainerBaseAtom {
 public:
  Nmhd() : ContainerBaseAtom("nmhd") { m_bodySize = 4; }
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;
};

class Dref : public ContainerBaseAtom {
 public:
  Dref() : ContainerBaseAtom("dref") { m_bodySize = 8; }
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;
  BaseAtom* AddChild(std::unique_ptr<BaseAtom> atom) override;
  uint32_t GetEntryCount() const { return m_entries; }

 private:
  uint32_t m_entries = 0;
};

// "url " with flags 1: the media data is in this file.
class Url : public BaseAtom {
 public:
  Url() : BaseAtom("url ") { m_bodySize = 4; }
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;
};

class Mehd : public BaseAtom {
 public:
  Mehd() : BaseAtom("mehd") { m_bodySize = 12; }
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;
  void SetDuration(uint64_t d) { m_duration = d; }
  // Position of the 64-bit duration in the buffer of the last Write (0 before).
  uint64_t GetDurationOffset() const { return m_durationOffset; }

 private:
  uint64_t m_duration = 0;
  uint64_t m_durationOffset = 0;
};

class Trex : public BaseAtom {
 public:
  Trex() : BaseAtom("trex") { m_bodySize = 24; }
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;
  void SetTrackId(uint32_t id) { m_trackId = id; }
  void SetDefaultDuration(uint32_t d) { m_duration = d; }
  void SetDefaultSize(uint32_t s) { m_size = s; }
  void SetDefaultFlags(uint32_t f) { m_flags = f; }

 private:
  uint32_t m_trackId = 0;
  uint32_t m_duration = 0;
  uint32_t m_size = 0;
  uint32_t m_flags = 0;
};

// A full box (version 0, flags 0) ahead of its children: the file is branded
// ISO MP4, and readers of that family take meta's first four bytes as version
// and flags.
class Meta : public ContainerBaseAtom {
 public:
  Meta() : ContainerBaseAtom("meta") { m_bodySize = 4; }
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;
};

class Xml : public BaseAtom {
 public:
  Xml() : BaseAtom("xml ") { m_bodySize = 4; }
  void SetText(std::wstring_view text);
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;

 private:
  std::string m_text;  // UTF-8
};

}  // namespace vlx::mp4
