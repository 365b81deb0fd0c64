// Atoms that only QuickTime movies write: user data strings (udta), the edit
// list (edts/elst), the timecode media header (gmhd: gmin, tmcd/tcmi), the
// alias data reference (alis), the layout atoms (free, wide), the PCM byte
// order (wave: frma, enda, terminator) and the initial object descriptor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mux/Atom.h"

namespace vlx::mp4 {

class Udta : public ContainerBaseAtom {
 public:
  Udta() : ContainerBaseAtom("udta") {}
};

// u16 text length in bytes, u16 language 0, the UTF-8 text.
class UdtaStrAtom : public BaseAtom {
 public:
  UdtaStrAtom(std::string_view type, std::wstring_view text);
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;

 private:
  std::string m_text;
};

#define VLX_MP4_UDTA_STRING(Name, code)                                          \
  class Name : public UdtaStrAtom {                                              \
   public:                                                                       \
    explicit Name(std::wstring_view text) : UdtaStrAtom(code, text) {}           \
  };
VLX_MP4_UDTA_STRING(Swr, "\xA9swr")
VLX_MP4_UDTA_STRING(Hst, "\xA9hst")
VLX_MP4_UDTA_STRING(Mod, "\xA9mod")
VLX_MP4_UDTA_STRING(Des, "\xA9" "des")
#undef VLX_MP4_UDTA_STRING

class Edts : public ContainerBaseAtom {
 public:
  Edts() : ContainerBaseAtom("edts") {}
};

// Entries {duration, media time, rate 1.0}; version 1 when a value needs 64 bits.
class Elst : public BaseAtom {
 public:
  Elst() : BaseAtom("elst") { m_bodySize = 8; }
  void AddEntry(uint64_t duration, uint64_t mediaTime);
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;

 private:
  bool Large() const;
  void UpdateBodySize();
  std::vector<std::pair<uint64_t, uint64_t>> m_entries;
};

class Gmhd : public ContainerBaseAtom {
 public:
  Gmhd() : ContainerBaseAtom("gmhd") {}
};

class Gmin : public BaseAtom {
 public:
  Gmin() : BaseAtom("gmin") { m_bodySize = 16; }
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;
};

class Tmcd : public ContainerBaseAtom {
 public:
  Tmcd() : ContainerBaseAtom("tmcd") {}
};

// Timecode display: font, face, size 12, colours, font name "Lucida Grande".
class Tmci : public BaseAtom {
 public:
  Tmci();
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;
};

// Alias data reference: flags 1 (the media is in this file) or an alias record.
class Alis : public BaseAtom {
 public:
  Alis();
  explicit Alis(std::vector<uint8_t> record);
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;
  const std::vector<uint8_t>& Record() const { return m_record; }

 private:
  std::vector<uint8_t> m_record;
};

// Writes only its header; the payload bytes are the caller's.
class Free : public BaseAtom {
 public:
  explicit Free(uint64_t bodySize = 0) : BaseAtom("free") { m_bodySize = bodySize; }
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override { return m_bodySize; }
};

class Wide : public BaseAtom {
 public:
  Wide() : BaseAtom("wide") {}
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override { return 0; }
};

class Wave : public ContainerBaseAtom {
 public:
  Wave() : ContainerBaseAtom("wave") {}
};

class Frma : public BaseAtom {
 public:
  explicit Frma(std::string_view format) : BaseAtom("frma"), m_format(format) { m_bodySize = 4; }
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override { return WriteFixedText(position, m_format, 4, buffer); }

 private:
  std::string m_format;
};

class Enda : public BaseAtom {
 public:
  explicit Enda(bool littleEndian) : BaseAtom("enda"), m_little(littleEndian) { m_bodySize = 2; }
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override { return WriteUInt(position, m_little ? 1 : 0, 2, buffer); }

 private:
  bool m_little;
};

// Size 8 and a type of four zero bytes.
class TerminatorAtom : public BaseAtom {
 public:
  TerminatorAtom() : BaseAtom("") {}
  uint64_t WriteHeader(uint64_t position, uint8_t* buffer) override;
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override { return 0; }
};

class IodsAtom : public BaseAtom {
 public:
  IodsAtom() : BaseAtom("iods") { m_bodySize = 13; }
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;
};

}  // namespace vlx::mp4
